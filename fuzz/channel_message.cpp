// The command channel's call messages, as the page-side bridge sends them: the head's fields
// survive a round trip, the body reads as a JSON object or raw bytes, the caller is local only
// for a local-scheme address the bridge vouched for, and a document keeps its key across moves
// to a fragment.
#include "fuzz/check.h"
#include "platform/shell/channel.h"
#include "platform/url/url.h"

using namespace vorel;
using shell::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto msg = shell::parse_channel_message(text);
  if (!msg) return 0;
  // The body is read where it lies: the rest of the message.
  FUZZ_CHECK(msg->body.data() + msg->body.size() == text.data() + text.size());
  FUZZ_CHECK(text.ends_with(msg->body));

  // The bridge writes the head with JSON.stringify; the reader's texts are UTF-8, so they
  // write back as they came.
  const std::string again_text =
      Json::array({msg->command, msg->url, msg->local, msg->raw}).dump() + "\n" +
      std::string(msg->body);
  auto again = shell::parse_channel_message(again_text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->command == msg->command && again->url == msg->url &&
             again->local == msg->local && again->raw == msg->raw && again->body == msg->body);

  auto body = shell::parse_body(*msg);
  if (body && !msg->raw) FUZZ_CHECK(std::get<Json>(*body).is_object());
  if (!body) FUZZ_CHECK(body.error().find(msg->command) != std::string::npos);

  const shell::Caller caller = shell::caller_of(*msg, "main");
  if (caller.local) {
    FUZZ_CHECK(msg->local);
    auto parsed = url::parse(msg->url);
    FUZZ_CHECK(parsed && parsed->scheme == shell::kLocalScheme);
  }

  // A move within the document changes only the fragment.
  const std::string_view address = msg->url;
  if (address.find('#') == std::string_view::npos &&
      (address.empty() || static_cast<unsigned char>(address.back()) > 0x20)) {
    const std::string key = shell::document_key(address);
    FUZZ_CHECK(shell::document_key(std::string(address) + "#" + msg->command) == key);
  }
  return 0;
}
