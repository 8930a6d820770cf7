/*
 * Converts between UTF-8, UTF-16 and code points, and counts, cuts, trims and splits UTF-8 text.
 * All reading of UTF-8 goes through one decoding step, so the functions agree on where a character
 * ends and on how many replacements an ill-formed part yields. All writing of single code points
 * to UTF-8 goes through one encoder, which replaces surrogates and values out of range. The
 * functions that return views point into the caller's text and leave ill-formed bytes as they are.
 */
#include "platform/text/utf.h"

#include <unicode/uchar.h>

namespace vorel::text {
namespace {

struct Step {
  char32_t cp;
  std::size_t len;  // bytes consumed; at least 1
  bool valid;
};

// One step of the WHATWG UTF-8 decoder: an ill-formed sequence yields one
// U+FFFD for its maximal subpart, and the byte that broke it is read again.
Step next(std::string_view s, std::size_t i) {
  // `i` must be below s.size(). E2 82 AC builds 0x2, 0x82, then 0x20AC.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // Narrows the second byte to refuse overlong forms: E0 80 would encode a value below U+0800.
    // F0 has the same rule below, and C0 and C1 are no lead bytes at all.
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t len = 1;
  for (; need > 0; --need, ++len) {
    if (i + len >= s.size()) return {kReplacement, len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    // The offending byte is not counted in `len`: E2 82 41 gives one U+FFFD of length 2, and 41 is
    // then read as "A".
    if (b < lower || b > upper) return {kReplacement, len, false};
    // The narrowed range holds for the second byte only.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

// Calls f with each decoded code point, U+FFFD for each ill-formed part.
template <class F>
void for_each_code_point(std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = next(s, i);
    i += st.len;
    f(st.cp);
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
  if (c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, clean_from = 0;
  while (i < bytes.size()) {
    const Step st = next(bytes, i);
    if (!st.valid) {
      // Valid stretches are copied in one piece when an ill-formed part ends them; the last is
      // copied after the loop.
      out.append(bytes.substr(clean_from, i - clean_from));
      append_utf8(out, kReplacement);
      clean_from = i + st.len;
    }
    i += st.len;
  }
  out.append(bytes.substr(clean_from));
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, as no step yields more UTF-16 units than the bytes it consumes.
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t cp) {
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  });
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    // A high surrogate is joined only with a low one right after it; the extra ++i then skips that
    // second unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

// Equals utf8_to_utf16(utf8).size() without building the string.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  for_each_code_point(utf8, [&](char32_t cp) { n += cp >= 0x10000 ? 2 : 1; });
  return n;
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t n = 0;
  // An ill-formed part counts as one, as it does in decode().
  for (std::size_t i = 0; i < utf8.size(); ++n) i += next(utf8, i).len;
  return n;
}

// Cuts only between decoding steps, so no character is split; a text within the limit comes back
// whole.
std::string_view cut_code_points(std::string_view utf8, std::size_t max_code_points) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_code_points && i < utf8.size(); ++n) i += next(utf8, i).len;
  return utf8.substr(0, i);
}

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

// A decoded step is white space only when it was valid; U+FFFD from an
// invalid byte is not.
bool white_at(std::string_view s, std::size_t i, std::size_t& len) {
  const Step st = next(s, i);
  // Set whatever the answer is, since callers advance by it in both cases.
  len = st.len;
  return st.valid && is_white_space(st.cp);
}

}  // namespace

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0, len = 0;
  while (begin < utf8.size() && white_at(utf8, begin, len)) begin += len;
  // Scan forward, remembering where the last non-white run ended.
  std::size_t end = begin;
  // Goes forward because the decoder cannot step backwards. White space inside the text is kept,
  // as a later non-white character moves `end` past it; a blank text leaves `end` at `begin`, so
  // the result is empty.
  for (std::size_t i = begin; i < utf8.size(); i += len) {
    if (!white_at(utf8, i, len)) end = i + len;
  }
  return utf8.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0, len = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < utf8.size(); i += len) {
    const bool white = white_at(utf8, i, len);
    // Tokens are recorded only on leaving one, so runs of white space and white space at either
    // end give no empty tokens.
    if (white && in_token) {
      tokens.push_back(utf8.substr(start, i - start));
      in_token = false;
    } else if (!white && !in_token) {
      start = i;
      in_token = true;
    }
  }
  // A token that reaches the end of the text has no white space to close it.
  if (in_token) tokens.push_back(utf8.substr(start));
  return tokens;
}

// True for an empty text too.
bool is_blank(std::string_view utf8) {
  return trim_white_space(utf8).empty();
}

}  // namespace vorel::text
