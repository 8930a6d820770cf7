// JSON parsing without the reader's leniencies.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vorel::signin {

// One JSON value surrounded only by JSON white space; every byte of `text`
// counts, a NUL included. A leading byte-order mark is refused. With
// `unique_members`, so is a top-level object that names any member twice (the
// plain reader would keep the last one silently).
std::optional<nlohmann::json> parse_strict_json(std::string_view text, bool unique_members = false);

}  // namespace vorel::signin
