// Quoting of text as a double-quoted script string literal.
#pragma once

#include <string>
#include <string_view>

namespace vorel::text {

// `utf8` as a double-quoted script string literal whose value is the text.
// Double quote, backslash, tab, CR, LF and NUL get their short escapes;
// printable ASCII stays as it is; any other character stays as it is unless it
// is not printable (general category Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs other
// than the space) or is Grapheme_Extend, which become \u{hex} in lower case.
// Invalid UTF-8 is first replaced by U+FFFD, so the result is always valid
// UTF-8 and holds no raw control character.
std::string quote_script_string(std::string_view utf8);

}  // namespace vorel::text
