#pragma once
// The shell speaks JSON with members kept in the order they were written.
#include <nlohmann/json.hpp>

#include <string>

namespace vorel::shell {
using Json = nlohmann::ordered_json;

// `value` as compact JSON text; text in it that is not valid UTF-8 is written with U+FFFD in
// its place.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace vorel::shell
