// What the call-argument reader must give for a text, told by the general JSON reader: shared
// by its unit tests and its fuzz target.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell/json.h"

namespace vorel::shell {

// Equal in kind and value all the way down; operator== would take 0, 0u, 0.0 and -0.0 for one.
inline bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& m, const auto& n) {
        return m.first == n.first && identical(m.second, n.second);
      });
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!identical(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::number_float:
      return std::bit_cast<uint64_t>(a.get<double>()) == std::bit_cast<uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

// The value of `\uXXXX` at `at`, -1 when there is none.
inline int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int value = 0;
  for (const char c : text.substr(at + 2, 4)) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

// What the general parser gives once the argument parser's own rules are applied: a text with
// a NUL byte is refused, and each escaped surrogate without its partner becomes \ufffd. Escape
// pairs are walked everywhere, in strings or not; outside strings a backslash refuses the text
// either way.
inline Json general_verdict(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  std::string fixed;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      fixed += text[i++];
      continue;
    }
    const int unit = escaped_unit(text, i);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = escaped_unit(text, i + 6);
    std::size_t n = unit < 0 ? 2 : 6;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      n = 12;
    } else if (high || low) {
      fixed += "\\ufffd";
      i += 6;
      continue;
    }
    fixed.append(text.substr(i, n));
    i += n;
  }
  return Json::parse(fixed, nullptr, false);
}

}  // namespace vorel::shell
