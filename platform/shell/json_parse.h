#pragma once
// A strict JSON parser for call arguments, which can carry megabytes of text: it accepts
// the texts that Json::parse(text, nullptr, false) accepts and gives an equal value of the
// same kinds, without the per-character cost of the general parser. Two differences: a text
// with a NUL byte anywhere is refused (the general parser ends the text at one), and an
// escaped surrogate without its partner reads as U+FFFD instead of refusing the text.
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/shell/json.h"

namespace vorel::shell {

// Arrays and objects nested deeper than this are refused, so that a hostile text cannot
// exhaust the stack here or in code that later walks the value.
inline constexpr std::size_t kMaxJsonDepth = 1024;

// The value of `text`, or nothing when the whole text is not one JSON value (optionally after
// a UTF-8 byte order mark, with whitespace around it). Integers without fraction or exponent stay
// unsigned when not negative and signed when negative, as long as they fit; all other numbers are
// floats, and one too large for a double is refused. A repeated key keeps its first place and takes
// the last value.
std::optional<Json> parse_json(std::string_view text);

}  // namespace vorel::shell
