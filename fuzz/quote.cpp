// Script string quoting against a reader of script string literals and ICU's character
// properties: the literal is valid UTF-8, reads back as the text with U+FFFD for each
// ill-formed part, and shows no character raw that is not printable.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>

#include "fuzz/check.h"
#include "platform/text/quote.h"

using namespace vorel;

namespace {

bool shown_raw_ok(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

// The code points of a double-quoted literal in the escapes the quoting uses; nothing when
// it is not such a literal (or a script would read it otherwise, as "\0" before a digit).
std::optional<std::u32string> read_literal(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  const auto* s = reinterpret_cast<const uint8_t*>(q.data());
  const auto end = static_cast<int32_t>(q.size() - 1);
  std::u32string out;
  for (int32_t i = 1; i < end;) {
    UChar32 c;
    U8_NEXT(s, i, end, c);
    if (c < 0) return std::nullopt;
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      if (!shown_raw_ok(c) && !(c >= 0x20 && c <= 0x7E)) return std::nullopt;
      out.push_back(static_cast<char32_t>(c));
      continue;
    }
    if (i >= end) return std::nullopt;
    const char e = static_cast<char>(s[i++]);
    switch (e) {
      case '"':
      case '\\':
        out.push_back(static_cast<char32_t>(e));
        break;
      case 't':
        out.push_back(U'\t');
        break;
      case 'r':
        out.push_back(U'\r');
        break;
      case 'n':
        out.push_back(U'\n');
        break;
      case '0':
        if (i < end && s[i] >= '0' && s[i] <= '9') return std::nullopt;
        out.push_back(U'\0');
        break;
      case 'u': {
        if (i >= end || s[i] != '{') return std::nullopt;
        uint32_t v = 0;
        int digits = 0;
        for (++i; i < end && s[i] != '}'; ++i, ++digits) {
          const char h = static_cast<char>(s[i]);
          if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'))) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
          if (v > 0x10FFFF) return std::nullopt;
        }
        if (i >= end || digits == 0) return std::nullopt;
        ++i;
        out.push_back(static_cast<char32_t>(v));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string quoted = text::quote_script_string(text);

  const auto read = read_literal(quoted);
  FUZZ_CHECK(read.has_value());
  std::u32string expected;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  for (int32_t i = 0; i < static_cast<int32_t>(size);) {
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(size), c);
    expected.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  FUZZ_CHECK(*read == expected);
  return 0;
}
