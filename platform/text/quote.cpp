#include "platform/text/quote.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "platform/text/utf.h"

namespace vorel::text {
namespace {

bool needs_escape(char32_t c) {
  const auto uc = static_cast<UChar32>(c);
  switch (u_charType(uc)) {
    case U_CONTROL_CHAR:         // Cc
    case U_FORMAT_CHAR:          // Cf
    case U_SURROGATE:            // Cs
    case U_PRIVATE_USE_CHAR:     // Co
    case U_UNASSIGNED:           // Cn
    case U_LINE_SEPARATOR:       // Zl
    case U_PARAGRAPH_SEPARATOR:  // Zp
      return true;
    case U_SPACE_SEPARATOR:  // Zs
      return c != U' ';
    default:
      return u_hasBinaryProperty(uc, UCHAR_GRAPHEME_EXTEND);
  }
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

}  // namespace

std::string quote_script_string(std::string_view utf8) {
  const std::u32string cps = decode(utf8);
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\0':
        // "\0" before a digit would read as an octal escape (a syntax error in
        // strict code), so that NUL takes the long form.
        if (i + 1 < cps.size() && is_ascii_digit(cps[i + 1])) {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<char>(c));
    } else if (needs_escape(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += encode(std::u32string_view(&cps[i], 1));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vorel::text
