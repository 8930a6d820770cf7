#pragma once
// The shell speaks JSON with members kept in the order they were written.
#include <nlohmann/json.hpp>

namespace vorel::shell {
using Json = nlohmann::ordered_json;
}  // namespace vorel::shell
