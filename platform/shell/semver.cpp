/*
 * Parses and prints semantic versions. Parsing peels the text from the right: the build part after
 * the first "+", then the pre-release after the first "-" of the rest, then three dotted numbers.
 * Two helpers check the pieces, and one bad piece rejects the whole text.
 */
#include <charconv>

#include "platform/shell/context.h"

namespace vorel::shell {
namespace {

bool numeric(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool identifiers_ok(std::string_view s, bool no_leading_zero) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      bool alnum =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') digits = false;
    }
    // Asked for by the pre-release only: "01" fails there, while "0" and "0a" pass.
    if (no_leading_zero && digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // "+" is cut first because a build part may contain "-": "1.2.3+a-b" has no pre-release.
  size_t plus = text.find('+');
  if (plus != text.npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_ok(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != text.npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers_ok(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == text.npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == text.npos) return std::nullopt;
  if (!numeric(text.substr(0, d1), v.major) ||
      !numeric(text.substr(d1 + 1, d2 - d1 - 1), v.minor) || !numeric(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace vorel::shell
