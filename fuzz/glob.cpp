// Window-label globs against the C library's fnmatch: "PATTERN\0LABEL", the pattern handed
// to fnmatch with every character but "*" escaped.
#include <fnmatch.h>

#include <algorithm>
#include <string>

#include "fuzz/check.h"
#include "platform/url/glob.h"

using namespace vorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [pattern, label, has_label] = fuzz::split_at(fuzz::as_text(data, size), '\0');
  auto glob = url::Glob::compile(pattern);
  FUZZ_CHECK(glob.has_value());
  FUZZ_CHECK(glob->text() == pattern);
  if (!has_label || label.find('\0') != std::string_view::npos) return 0;
  // fnmatch backtracks at each star: keep its time bounded.
  if (pattern.size() > 64 || label.size() > 64 ||
      std::count(pattern.begin(), pattern.end(), '*') > 5)
    return 0;

  std::string escaped;
  for (char c : pattern) {
    if (c != '*') escaped += '\\';
    escaped += c;
  }
  const std::string text(label);
  FUZZ_CHECK(glob->matches(label) == (fnmatch(escaped.c_str(), text.c_str(), 0) == 0));
  return 0;
}
