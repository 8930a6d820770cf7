#include "platform/shell/json_parse.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorel::shell {
namespace {

using uchar = unsigned char;

// Up to this many members a repeated key is looked for by a plain walk; beyond, by a hash.
constexpr std::size_t kLinearMembers = 16;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The first byte from p on that needs a look of its own inside a string: '"', '\\', a
// control character or a byte of a multibyte character; `end` when there is none.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // As signed bytes, control characters and bytes from 0x80 up are both below ' '.
  auto hits = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                        _mm_cmplt_epi8(v, space));
  };
  // Runs are often short: look at one block before going on four at a time.
  if (end - p >= 16) {
    if (const int mask = _mm_movemask_epi8(hits(p))) return p + __builtin_ctz(mask);
    p += 16;
  }
  while (end - p >= 64) {
    const __m128i a = hits(p), b = hits(p + 16), c = hits(p + 32), d = hits(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    p += 64;
  }
  while (end - p >= 16) {
    if (const int mask = _mm_movemask_epi8(hits(p))) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end) {
    const uchar c = static_cast<uchar>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

// The length of the well-formed UTF-8 character at p, whose first byte is from 0x80 up;
// 0 when it is ill-formed (overlong, a surrogate, beyond U+10FFFF or cut short).
std::size_t utf8_length(const uchar* p, const uchar* end) {
  const uchar c = p[0];
  std::size_t n;
  uchar low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < n || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return n;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char s[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 2);
  } else if (cp < 0x10000) {
    const char s[] = {static_cast<char>(0xE0 | (cp >> 12)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 3);
  } else {
    const char s[] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 4);
  }
}

// The four hex digits at p as a number, -1 when they are not four hex digits.
int hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return -1;
    value = value << 4 | digit;
  }
  return value;
}

// A float the fast conversion reports out of range: it may still be finite (a value that
// underflows to a subnormal or zero), which the C library tells.
double strtod_c(const char* begin, const char* end) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  const std::string text(begin, end);
  if (c_locale == locale_t{}) return HUGE_VAL;  // refused rather than read in another locale
  return strtod_l(text.c_str(), nullptr, c_locale);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> run() {
    // A byte order mark is allowed only whole and only first.
    if (p_ < end_ && static_cast<uchar>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<uchar>(p_[1]) != 0xBB || static_cast<uchar>(p_[2]) != 0xBF)
        return std::nullopt;
      p_ += 3;
    }
    skip_space();
    Json out;
    if (!value(out, 0)) return std::nullopt;
    skip_space();
    // The whole text is the value: a NUL byte after it is text like any other.
    if (p_ != end_) return std::nullopt;
    return out;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(Json& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out = Json::value_t::string;
        return string(out.get_ref<std::string&>());
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number(out);
      default:
        return false;
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // p_ at the opening quote.
  bool string(std::string& out) {
    const char* p = p_ + 1;
    const char* run = p;  // start of the text not yet copied to `out`
    for (;;) {
      p = skip_plain(p, end_);
      if (p == end_) return false;
      const uchar c = static_cast<uchar>(*p);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(p - run));
        p_ = p + 1;
        return true;
      }
      if (c >= 0x80) {
        // Well-formed multibyte characters stay in the run and are copied with it.
        const auto* u = reinterpret_cast<const uchar*>(p);
        const auto* uend = reinterpret_cast<const uchar*>(end_);
        do {
          const std::size_t n = utf8_length(u, uend);
          if (n == 0) return false;
          u += n;
        } while (u < uend && *u >= 0x80);
        p = reinterpret_cast<const char*>(u);
        continue;
      }
      if (c != '\\') return false;  // a control character
      out.append(run, static_cast<std::size_t>(p - run));
      p = escape(p + 1, out);
      if (!p) return false;
      run = p;
    }
  }

  // p just after a backslash; the position after the escape, null when it is not one.
  const char* escape(const char* p, std::string& out) {
    if (p == end_) return nullptr;
    switch (*p) {
      case '"':
      case '\\':
      case '/':
        out += *p;
        return p + 1;
      case 'b':
        out += '\b';
        return p + 1;
      case 'f':
        out += '\f';
        return p + 1;
      case 'n':
        out += '\n';
        return p + 1;
      case 'r':
        out += '\r';
        return p + 1;
      case 't':
        out += '\t';
        return p + 1;
      case 'u':
        break;
      default:
        return nullptr;
    }
    int cp = hex4(p + 1, end_);
    if (cp < 0) return nullptr;
    p += 5;
    // Page scripts cut strings by UTF-16 units, so a pair may arrive split: a surrogate
    // without its partner stands for U+FFFD, as when the page's text is decoded.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
      const int low = end_ - p >= 2 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2, end_) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        p += 6;
      } else {
        cp = 0xFFFD;  // whatever follows is read on its own
      }
    }
    append_utf8(out, static_cast<uint32_t>(cp));
    return p;
  }

  bool number(Json& out) {
    const char* start = p_;
    const char* p = p_;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end_) return false;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p < end_ && is_digit(*p)) ++p;
    } else {
      return false;
    }
    bool integer = true;
    if (p < end_ && *p == '.') {
      ++p;
      if (p == end_ || !is_digit(*p)) return false;
      while (p < end_ && is_digit(*p)) ++p;
      integer = false;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !is_digit(*p)) return false;
      while (p < end_ && is_digit(*p)) ++p;
      integer = false;
    }
    p_ = p;
    // Integers that do not fit fall back to a float, as in the general parser.
    if (integer && !negative) {
      uint64_t u;
      if (std::from_chars(start, p, u).ec == std::errc()) {
        out = u;
        return true;
      }
    } else if (integer) {
      int64_t i;
      if (std::from_chars(start, p, i).ec == std::errc()) {
        out = i;
        return true;
      }
    }
    double d;
    const auto converted = std::from_chars(start, p, d);
    if (converted.ec == std::errc::result_out_of_range)
      d = strtod_c(start, p);
    else if (converted.ec != std::errc() || converted.ptr != p)
      return false;
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
  }

  bool array(Json& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    out = Json::value_t::array;
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(items.emplace_back(), depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool object(Json& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    // Members are gathered apart first: the object's own list holds constant keys, so each
    // of its growths would copy every member.
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_map<std::string, std::size_t> index;  // filled once there are many
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out = Json::value_t::object;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      Json item;
      if (!value(item, depth)) return false;
      put(members, index, std::move(key), std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    out = Json::value_t::object;
    auto& object = out.get_ref<Json::object_t&>();
    object.reserve(members.size());
    for (auto& [key, item] : members) object.emplace_back(std::move(key), std::move(item));
    return true;
  }

  // A repeated key keeps its first place and takes the new value.
  static void put(std::vector<std::pair<std::string, Json>>& members,
                  std::unordered_map<std::string, std::size_t>& index, std::string&& key,
                  Json&& item) {
    if (members.size() < kLinearMembers) {
      for (auto& [k, v] : members) {
        if (k == key) {
          v = std::move(item);
          return;
        }
      }
    } else {
      if (index.empty())
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      const auto [it, fresh] = index.try_emplace(key, members.size());
      if (!fresh) {
        members[it->second].second = std::move(item);
        return;
      }
    }
    members.emplace_back(std::move(key), std::move(item));
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  return Parser(text).run();
}

}  // namespace vorel::shell
