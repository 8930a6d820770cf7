// Percent-encoding and application/x-www-form-urlencoded.
#include <array>
#include <cstdint>

#include "platform/base/ascii.h"
#include "platform/text/utf.h"
#include "platform/url/encode_detail.h"
#include "platform/url/url.h"

namespace vorel::url {
namespace {

constexpr bool in_any(unsigned char c, const char* extra) {
  // The loop stops at the terminating NUL, so byte 0 can never match here; the sets catch it
  // through in_c0 instead.
  for (; *extra; ++extra)
    if (static_cast<unsigned char>(*extra) == c) return true;
  return false;
}

// Everything from 0x7F up counts, so each byte of a multi-byte UTF-8 sequence is escaped in every
// set.
constexpr bool in_c0(unsigned char c) {
  return c < 0x20 || c > 0x7E;
}
constexpr bool in_query(unsigned char c) {
  return in_c0(c) || in_any(c, " \"#<>");
}
constexpr bool in_path(unsigned char c) {
  return in_query(c) || in_any(c, "?`{}");
}
constexpr bool in_userinfo(unsigned char c) {
  return in_path(c) || in_any(c, "/:;=@[\\]^|");
}
constexpr bool in_component(unsigned char c) {
  return in_userinfo(c) || in_any(c, "$%&+,");
}

// The definition that make_sets tabulates. Query, Path, Userinfo and Component build on one
// another, so a byte added to a narrower one spreads to the wider ones.
constexpr bool in_set_slow(unsigned char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control:
      return in_c0(c);
    case EncodeSet::Fragment:
      return in_c0(c) || in_any(c, " \"<>`");
    case EncodeSet::Query:
      return in_query(c);
    case EncodeSet::SpecialQuery:
      return in_query(c) || c == '\'';
    case EncodeSet::Path:
      return in_path(c);
    case EncodeSet::Userinfo:
      return in_userinfo(c);
    case EncodeSet::Component:
      return in_component(c);
    case EncodeSet::FormUrlencoded:
      return in_component(c) || in_any(c, "!'()~");
  }
  return true;
}

// Bit n of kSets[c] tells whether byte c is in the set numbered n.
constexpr std::array<uint8_t, 256> make_sets() {
  // An entry of eight bits has room for sets numbered 0 to 7. FormUrlencoded must stay the highest
  // number, because the inner loop ends there.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    for (int set = 0; set <= static_cast<int>(EncodeSet::FormUrlencoded); ++set)
      if (in_set_slow(static_cast<unsigned char>(c), static_cast<EncodeSet>(set)))
        t[c] |= static_cast<uint8_t>(1u << set);
  return t;
}

constexpr auto kSets = make_sets();

bool in_set(unsigned char c, EncodeSet set) {
  return kSets[c] & (1u << static_cast<int>(set));
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

// A '%' is only in Component and FormUrlencoded, so an escape already present in a path or query
// passes through unchanged.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set,
                            bool space_as_plus) {
  for (unsigned char c : bytes) {
    // Tested before the set, since FormUrlencoded contains the space and would give "%20".
    if (space_as_plus && c == ' ') {
      out += '+';
    } else if (in_set(c, set)) {
      const char escape[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 0xF]};
      out.append(escape, 3);
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string percent_encode(std::string_view bytes, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(bytes.size());
  append_percent_encoded(out, bytes, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // An escape cut short by the end or lacking two hex digits is copied as it stands. "%2F" gives
    // 2 * 16 + 15 = 47, a slash. The output is not scanned again, so "%2541" ends as "%41".
    if (bytes[i] == '%' && i + 2 < bytes.size() && ascii::is_hex(bytes[i + 1]) &&
        ascii::is_hex(bytes[i + 2])) {
      out +=
          static_cast<char>(ascii::hex_value(bytes[i + 1]) * 16 + ascii::hex_value(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

FormPairs parse_form(std::string_view input) {
  FormPairs pairs;
  const auto decode = [](std::string_view s) {
    std::string plus(s);
    // Plus signs are replaced before the escapes are decoded, so "a+b%2Bc" reads as "a b+c" and
    // the escaped plus survives.
    for (char& c : plus)
      if (c == '+') c = ' ';
    return text::sanitize_utf8(percent_decode(plus));
  };
  std::size_t start = 0;
  // After the last piece start is size + 1, which ends the loop. Empty pieces, as in "a&&b", add
  // no pair.
  while (start <= input.size()) {
    auto amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view seq = input.substr(start, amp - start);
    start = amp + 1;
    if (seq.empty()) continue;
    // Only the first '=' separates: "a=b=c" gives the value "b=c".
    const auto eq = seq.find('=');
    if (eq == std::string_view::npos)
      pairs.emplace_back(decode(seq), std::string());
    else
      pairs.emplace_back(decode(seq.substr(0, eq)), decode(seq.substr(eq + 1)));
  }
  return pairs;
}

std::string serialize_form(const FormPairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += percent_encode(text::sanitize_utf8(name), EncodeSet::FormUrlencoded, true);
    out += '=';
    out += percent_encode(text::sanitize_utf8(value), EncodeSet::FormUrlencoded, true);
  }
  return out;
}

}  // namespace vorel::url
