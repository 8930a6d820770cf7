// Window-label patterns: "*" matches any run of characters, the empty run
// included; every other character stands for itself, case-sensitively.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::url {

class Glob {
 public:
  // Every text is a valid pattern; the result type matches the other pattern
  // compilers of the grants.
  static std::expected<Glob, std::string> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> pieces_;  // the literal runs between the stars
};

}  // namespace vorel::url
