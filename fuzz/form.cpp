// Form-encoded queries and the percent-encoder: what the form parser gives serialises to a
// text that parses back to the same pairs, and the sets that encode "%" decode back to the
// bytes they were given.
#include "fuzz/check.h"
#include "platform/url/url.h"

using namespace vorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  const url::FormPairs pairs = url::parse_form(input);
  const std::string serialised = url::serialize_form(pairs);
  FUZZ_CHECK(url::parse_form(serialised) == pairs);
  FUZZ_CHECK(url::serialize_form(url::parse_form(serialised)) == serialised);

  for (const auto set : {url::EncodeSet::Component, url::EncodeSet::FormUrlencoded})
    FUZZ_CHECK(url::percent_decode(url::percent_encode(input, set)) == input);
  return 0;
}
