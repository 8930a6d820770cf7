// UTF-8 / UTF-16 conversion and Unicode white space handling.
//
// Invalid UTF-8 is never an error here: each maximal subpart of an ill-formed
// sequence counts as one U+FFFD (the WHATWG decoder's rule, which ICU follows
// too). Counts and cuts treat the input as if it had been sanitised first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The input with every ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Invalid UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// Number of UTF-16 code units of the (sanitised) text.
std::size_t utf16_length(std::string_view utf8);
// Number of code points of the (sanitised) text.
std::size_t code_point_count(std::string_view utf8);
// The longest prefix holding at most max_code_points code points; never splits
// a sequence.
std::string_view cut_code_points(std::string_view utf8, std::size_t max_code_points);

// Code points of the text; invalid UTF-8 becomes U+FFFD.
std::u32string decode(std::string_view utf8);
// Surrogates and values above U+10FFFF become U+FFFD.
std::string encode(std::u32string_view code_points);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without leading and trailing White_Space. Invalid bytes are not
// white space and are kept as they are.
std::string_view trim_white_space(std::string_view utf8);
// The non-empty runs of text between White_Space.
std::vector<std::string_view> split_white_space(std::string_view utf8);
// True when the text is empty or only White_Space.
bool is_blank(std::string_view utf8);

}  // namespace vorel::text
