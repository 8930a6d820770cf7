// The sign-in server's replies and the hand-off address: "BODY" is read as a reply body
// (strict JSON), and "TICKET\nADDRESS" also builds the hand-off address, which must reach the
// server's origin and carry the ticket and the address's path back unchanged.
#include <nlohmann/json.hpp>

#include "desktop-shell/shared-signin/server.h"
#include "desktop-shell/shared-signin/strict_json.h"
#include "fuzz/check.h"
#include "platform/text/utf.h"
#include "platform/url/url.h"

using namespace vorel;

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Walks the encoded text one unit at a time: a byte is either an unreserved character standing for
// itself or the start of a "%XX" triple with upper-case digits. The last check compares raw bytes,
// so ill-formed UTF-8 must survive too.
void check_component(std::string_view text) {
  const std::string encoded = signin::percent_encode_component(text);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      FUZZ_CHECK(unreserved(encoded[i]));
      continue;
    }
    // Both digits must exist before they are read; a "%" as the last or last but one character
    // fails here.
    FUZZ_CHECK(i + 2 < encoded.size());
    for (char h : encoded.substr(i + 1, 2))
      FUZZ_CHECK((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'));
    // With the loop's own step this moves past the whole triple.
    i += 2;
  }
  FUZZ_CHECK(url::percent_decode(encoded) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  auto reply = signin::parse_strict_json(body);
  if (reply) {
    FUZZ_CHECK(!body.starts_with("\xEF\xBB\xBF") && body.find('\0') == std::string_view::npos);
    // The comparison runs one way only: the plain reader may take texts the strict one refuses, so
    // nothing is checked when there is no reply.
    const auto general = nlohmann::json::parse(body, nullptr, false);
    FUZZ_CHECK(!general.is_discarded() && general == *reply);
  }

  const auto [ticket, address, has_address] = fuzz::split_at(body, '\n');
  if (!has_address) return 0;
  check_component(ticket);
  const std::string next = signin::next_path(address);
  // A path beginning with "//" would be resolved as a host name, not as a path.
  FUZZ_CHECK(next.starts_with("/") && !next.starts_with("//"));

  const std::string handoff = signin::session_handoff_url(ticket, next);
  auto parsed = url::parse(handoff);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(parsed->origin().serialize() == signin::SIGNIN_SERVER_ORIGIN);
  FUZZ_CHECK(parsed->pathname() == "/api/sso/session" && !parsed->fragment);
  // The form parser reads the decoded bytes as UTF-8, so a ticket byte FF travels as %FF but comes
  // back as U+FFFD; hence the sanitized texts here.
  const url::FormPairs expected = {{"ticket", text::sanitize_utf8(ticket)},
                                   {"next", text::sanitize_utf8(next)}};
  FUZZ_CHECK(url::parse_form(parsed->query.value_or("")) == expected);
  return 0;
}
