// The command channel's messages, as the page-side bridge sends them: the stamp and the calls'
// heads survive a round trip, every body lies inside the message, a body reads as a JSON object
// or raw bytes, the caller is local only for a local-scheme address the bridge vouched for, and
// a document keeps its key across moves to a fragment.
#include <algorithm>

#include "fuzz/check.h"
#include "platform/shell/channel.h"
#include "platform/url/url.h"

using namespace vorel;
using shell::Json;

namespace {

// The bridge's text for `group`, as it would have written it.
std::string written(const shell::ChannelGroup& group) {
  Json heads = Json::array();
  std::string bodies;
  for (const auto& call : group.calls) {
    heads.push_back(Json::array({call.id, call.command, call.raw ? 1 : 0}));
    bodies += '\n';
    bodies += call.body;
  }
  return Json::array({group.token, group.url, group.local}).dump() + "\n" + heads.dump() + bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto group = shell::parse_channel_group(text);
  if (!group) return 0;
  FUZZ_CHECK(!group->calls.empty() || !group->refused.empty());
  for (const auto& call : group->calls) {
    // A body is read where it lies, inside the message.
    FUZZ_CHECK(call.body.data() >= text.data() &&
               call.body.data() + call.body.size() <= text.data() + text.size());
    if (group->calls.size() + group->refused.size() > 1)
      FUZZ_CHECK(call.body.find('\n') == std::string_view::npos);
  }

  // The bridge and the page write with JSON.stringify; the reader's texts are UTF-8, so a
  // message without refused heads writes back as it came.
  if (group->refused.empty() &&
      std::all_of(group->calls.begin(), group->calls.end(),
                  [](const auto& c) { return c.body.find('\n') == std::string_view::npos; })) {
    const std::string again_text = written(*group);
    auto again = shell::parse_channel_group(again_text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->token == group->token && again->url == group->url &&
               again->local == group->local && again->calls.size() == group->calls.size());
    for (size_t i = 0; i < group->calls.size(); i++) {
      const auto &a = again->calls[i], &b = group->calls[i];
      FUZZ_CHECK(a.id == b.id && a.command == b.command && a.raw == b.raw && a.body == b.body);
    }
  }

  shell::AnswerBatch batch;
  for (const auto& [id, why] : group->refused) batch.reject(id, why);
  for (const auto& call : group->calls) {
    shell::ChannelMessage msg = shell::channel_message(*group, call);
    auto body = shell::parse_body(msg);
    if (body && !msg.raw) FUZZ_CHECK(std::get<Json>(*body).is_object());
    if (!body) FUZZ_CHECK(body.error().find(msg.command) != std::string::npos);
    if (body)
      batch.resolve(call.id, msg.raw ? std::string("null")
                                     : std::get<Json>(*body).dump(-1, ' ', false,
                                                                  Json::error_handler_t::replace));
    else
      batch.reject(call.id, body.error());

    const shell::Caller caller = shell::caller_of(msg, "main");
    if (caller.local) {
      FUZZ_CHECK(msg.local);
      auto parsed = url::parse(msg.url);
      FUZZ_CHECK(parsed && parsed->scheme == shell::kLocalScheme);
    }
  }
  // The answers are one JSON text, with one entry for each call.
  const Json answers = Json::parse(batch.take(), nullptr, false);
  FUZZ_CHECK(answers.is_array() && answers.size() == group->calls.size() + group->refused.size());

  // A move within the document changes only the fragment.
  const std::string_view address = group->url;
  if (address.find('#') == std::string_view::npos &&
      (address.empty() || static_cast<unsigned char>(address.back()) > 0x20)) {
    const std::string key = shell::document_key(address);
    FUZZ_CHECK(shell::document_key(std::string(address) + "#" + group->token) == key);
  }
  return 0;
}
