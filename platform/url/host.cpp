/*
 * Turns the host text of a URL into its one serialised form or an error. parse_host picks the
 * route: brackets lead to the IPv6 parser, an opaque host is only checked and escaped, and the
 * rest is percent-decoded and converted to an ASCII domain. That domain is then checked for
 * forbidden bytes, and one whose last label is numeric must parse as IPv4. ICU is called only for
 * domains with non-ASCII bytes or "xn--" labels, through one shared handle.
 */
#include "platform/url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/text/utf.h"
#include "platform/url/url.h"

namespace vorel::url {
namespace {

constexpr std::string_view kInvalidHost = "invalid host";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

// '%' is absent, so an opaque host may carry escapes; is_forbidden_domain adds it for domains,
// which have been decoded by then.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, which parse_ipv4 relies on when it calls back(). "1.2." gives "1",
// "2" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A value that no part may reach; keeps long digit runs from overflowing.
constexpr uint64_t kTooBig = uint64_t{1} << 33;

// The prefix chooses the radix: "0x1F" is 31, "010" is 8, and "09" fails because 9 is no octal
// digit. A bare "0x" leaves no digits and counts as 0, while an empty part is no number.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : s) {
    int d;
    if (radix == 16 && ascii::is_hex(ch)) {
      d = ascii::hex_value(ch);
    } else if (radix == 10 && ascii::is_digit(ch)) {
      d = ch - '0';
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      d = ch - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + d;
    // With the value held at 2^33, the next step stays below 2^38 and cannot wrap. The cap is
    // still above the 2^32 limit of a whole address, so a capped part is refused later.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

}  // namespace

bool ends_in_number(std::string_view s) {
  // One trailing dot is ignored, so "1.2.3.4." still counts as an address; a lone "." does not.
  if (s.ends_with('.')) {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    // All-digit labels are accepted before ipv4_number is asked, because it rejects "09". Such a
    // host must go on to parse_ipv4 and fail there instead of passing as a domain name.
    bool digits = true;
    for (char ch : last) digits = digits && ascii::is_digit(ch);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

namespace {

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string(kInvalidIpv4));
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(std::string(kInvalidIpv4));
  // The last part fills all the bytes that the others leave: below 2^32 when alone, below 256 as
  // the fourth. "127.1" has two parts, so its last may reach 2^24 - 1, and the address becomes
  // 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::unexpected(std::string(kInvalidIpv4));
  uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// Takes the text between the brackets. piece is the index of the next 16-bit group to fill, and
// compress is the index just after a "::", if one was seen.
std::expected<std::string, std::string> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, which is no hex digit or separator, so lookahead needs no
  // bounds checks.
  const auto at = [&](std::size_t i) -> int {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
  };
  const auto fail = [] { return std::unexpected(std::string(kInvalidIpv6)); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    // The "::" takes up one zero piece itself, hence the increment before the index is stored.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && ascii::is_hex(at(p))) {
      value = value * 16 + ascii::hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // A dot means that the digits just read as hex were the first decimal number of an IPv4
      // tail, so p goes back over them. The tail fills two pieces and so cannot start after piece
      // 6.
      if (length == 0) return fail();
      p -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail();
        }
        if (!ascii::is_digit(at(p))) return fail();
        while (ascii::is_digit(at(p))) {
          const unsigned n = at(p) - '0';
          if (!v4)
            v4 = n;
          else if (*v4 == 0)
            return fail();
          else
            v4 = *v4 * 10 + n;
          if (*v4 > 255) return fail();
          ++p;
        }
        // Two numbers share a piece: 192 then 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error; in "1::" the next character is the second colon,
      // which the loop top handles.
      if (at(p) == -1) return fail();
    } else if (at(p) != -1) {
      return fail();
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2" the 2 sits at index 2
    // with compress 2 and piece 3, so one swap puts it at index 7 and leaves zeros between.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from a length of 1 leaves a lone zero piece written out, and the strict comparison
    // lets the first of equal runs win.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // After an earlier piece one colon is already written, so only a run at the very start needs
      // both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (v >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written even for a zero piece.
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

const UIDNA* uts46() {
  // Opened once on first use; a failed open is remembered as null, and domain_to_ascii then
  // reports an invalid host.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // CheckBidi, CheckJoiners, nontransitional; neither STD3 rules nor DNS lengths.
    const UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// Errors that URLs do not check: hyphens (CheckHyphens off) and lengths and
// empty labels (VerifyDnsLength off).
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_idna(std::string_view domain) {
  for (unsigned char c : domain)
    if (c >= 0x80) return true;
  // A label starting "xn--", in any case.
  for (std::size_t start = 0; start < domain.size();) {
    const std::string_view label = domain.substr(start, 4);
    if (label.size() == 4 && ascii::to_lower(label[0]) == 'x' && ascii::to_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-')
      return true;
    const auto dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_idna(domain)) {
    // For plain ASCII without punycode labels UTS #46 only lower-cases.
    result.reserve(domain.size());
    for (char c : domain) result += ascii::to_lower(c);
  } else {
    const UIDNA* idna = uts46();
    if (!idna) return std::unexpected(std::string(kInvalidHost));
    const std::u16string in = text::utf8_to_utf16(domain);
    std::u16string out(in.size() * 4 + 64, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n =
          uidna_nameToASCII(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                            static_cast<int32_t>(out.size()), &info, &status);
      // On overflow ICU returns the length it needs, so the second attempt gets a buffer of that
      // size. This must come before the U_FAILURE test, which covers the overflow status too.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.assign(static_cast<std::size_t>(n) + 1, u'\0');
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
        return std::unexpected(std::string(kInvalidHost));
      out.resize(static_cast<std::size_t>(n));
      break;
    }
    for (char16_t c : out) {
      if (c >= 0x80) return std::unexpected(std::string(kInvalidHost));
      result += static_cast<char>(c);
    }
  }
  // The mapping can drop characters such as soft hyphens, so even non-empty input may end up
  // empty.
  if (result.empty()) return std::unexpected(std::string(kInvalidHost));
  return result;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque) {
  // Brackets come first because the other routes forbid '[' and ':'.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(std::string(kInvalidIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    for (unsigned char c : input)
      if (is_forbidden_host(c)) return std::unexpected(std::string(kInvalidHost));
    return percent_encode(input, EncodeSet::C0Control);
  }
  if (input.empty()) return std::unexpected(std::string(kInvalidHost));
  // Decoding and mapping can produce delimiters, so the forbidden bytes are looked for in the
  // final ASCII form: "a%2Fb" becomes "a/b" and is refused.
  const std::string domain = text::sanitize_utf8(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  for (unsigned char c : *ascii_domain)
    if (is_forbidden_domain(c)) return std::unexpected(std::string(kInvalidHost));
  if (ends_in_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace vorel::url
