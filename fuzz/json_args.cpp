// The call-argument reader against nlohmann-json: the same texts accepted, with values equal
// in kind and bytes all the way down, apart from the reader's own rules (a NUL byte refuses
// the text, an escaped surrogate without its partner reads as U+FFFD, and nesting deeper than
// its limit is refused).
#include <algorithm>

#include "fuzz/check.h"
#include "platform/shell/json_parse.h"
#include "tests/support/json_oracle.h"

using namespace vorel;
using shell::Json;

namespace {

std::size_t depth(const Json& j) {
  if (!j.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : j) deepest = std::max(deepest, depth(item));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::optional<Json> ours = shell::parse_json(text);
  const Json general = shell::general_verdict(text);
  if (general.is_discarded() || depth(general) > shell::kMaxJsonDepth) {
    FUZZ_CHECK(!ours);
    return 0;
  }
  FUZZ_CHECK(ours.has_value());
  FUZZ_CHECK(shell::identical(*ours, general));
  return 0;
}
