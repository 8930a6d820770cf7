// JSON parsing without the reader's leniencies.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace vorel::signin {

// One JSON value surrounded only by JSON white space. A leading byte-order mark
// is refused, and so is a top-level object that names one of the guarded
// members twice (the plain reader would keep the last one silently).
std::optional<nlohmann::json> parse_strict_json(std::string_view text,
                                                std::span<const char* const> guarded = {});

}  // namespace vorel::signin
