// The shared sign-in record's reader against its writer: a stored text that reads as a record
// gives a valid one, and the writer's text for it (and the array form) reads back equal.
#include <nlohmann/json.hpp>

#include "desktop-shell/shared-signin/record.h"
#include "fuzz/check.h"

using namespace vorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = signin::parse_shared_record(fuzz::as_text(data, size));
  if (!record) return 0;
  FUZZ_CHECK(record->valid());

  const std::string written = signin::shared_record_json(*record);
  FUZZ_CHECK(signin::parse_shared_record(written) == record);
  const std::string as_array =
      nlohmann::json::array({record->v, record->user_id, record->refresh_token, record->updated_at})
          .dump();
  FUZZ_CHECK(signin::parse_shared_record(as_array) == record);
  return 0;
}
