// The grants' URL patterns: "PATTERN\nADDRESS". A pattern that compiles keeps its text,
// admits the host it names, and judges an address and its parsed form alike.
#include "platform/url/url_pattern.h"
#include "fuzz/check.h"
#include "platform/url/url.h"

using namespace vorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [text, address, has_address] = fuzz::split_at(fuzz::as_text(data, size), '\n');
  auto pattern = url::UrlPattern::compile(text);
  if (!pattern) return 0;
  FUZZ_CHECK(pattern->text() == text);

  const std::string host = pattern->hostname();
  if (host.starts_with("*.")) {
    FUZZ_CHECK(pattern->matches("https://sub" + host.substr(1) + "/"));
    FUZZ_CHECK(!pattern->matches("https://" + host.substr(2) + "/"));
  } else {
    FUZZ_CHECK(pattern->matches("https://" + host + "/"));
    FUZZ_CHECK(!pattern->matches("http://" + host + "/"));
  }

  if (!has_address) return 0;
  auto parsed = url::parse(address);
  FUZZ_CHECK(pattern->matches(address) == (parsed && pattern->matches(*parsed)));
  return 0;
}
