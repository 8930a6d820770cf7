// The output of `reg query`: only the last word counts, so white space after it and any words
// before it change nothing, and the answer is one of the four languages or none.
#include <string>

#include "fuzz/check.h"
#include "platform/text/utf.h"
#include "src/main/setup.h"

using namespace vorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output = fuzz::as_text(data, size);
  const auto lang = app::boot_language_from_reg_output(output);
  if (lang) FUZZ_CHECK(*lang == "fa" || *lang == "en" || *lang == "ar" || lang->empty());
  FUZZ_CHECK(app::boot_language_from_reg_output(std::string(output) + " \r\n") == lang);
  if (!text::is_blank(output))
    FUZZ_CHECK(
        app::boot_language_from_reg_output(
            "\r\nHKEY_CURRENT_USER\\Software\\x\r\n    Installer Language    REG_SZ    1065 " +
            std::string(output)) == lang);
  else
    FUZZ_CHECK(!lang);
  return 0;
}
