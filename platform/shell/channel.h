#pragma once
// The command channel's own logic, apart from the web engine: what the page-side bridge
// sends for one call, who the caller is, and the way from a call to its one answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/shell/events.h"
#include "platform/shell/shell.h"
#include "resources/channel_names.h"

namespace vorel::shell {

// The embedded front end is served on this scheme; its pages are the Local origin.
inline constexpr std::string_view kLocalScheme = resources::kLocalScheme;
inline constexpr std::string_view kLocalHost = resources::kLocalHost;

// "vorel-app://localhost/" + page.
std::string local_page_url(std::string_view page);

// One call as the bridge stamped it.
struct ChannelMessage {
  std::string command;
  // The arguments as JSON text, or base64 of raw bytes when `raw`. It points into the message
  // the web view delivered, which outlives the call's receipt: a large body is read where it
  // lies instead of being copied first.
  std::string_view body;
  bool raw = false;
  std::string url;     // the calling document's own address
  bool local = false;  // the bridge's view: the document is of the local scheme
  // The body already read where the engine held it; then `body` is not read.
  std::optional<std::variant<Json, RawBytes>> ready;
};

// One call of a message from the bridge, as the page's API made it.
struct ChannelCall {
  std::int64_t id = 0;  // the page's number for the call, given back with its answer
  std::string command;
  bool raw = false;
  std::string_view body;  // points into the message, as ChannelMessage::body
  std::optional<std::variant<Json, RawBytes>> ready;  // as ChannelMessage::ready
};

// One message from the bridge: the stamp of the document that made its calls, and the calls.
struct ChannelGroup {
  std::string token;  // the document's own mark, which answers that come later carry
  std::string url;
  bool local = false;
  std::vector<ChannelCall> calls;
  // Calls whose number can be answered but whose head is not of the form: refused, each with
  // its reason.
  std::vector<std::pair<std::int64_t, std::string>> refused;
};

// The bridge's message: the stamp `[token, address, local]` as JSON, a line feed, the calls'
// heads `[[id, command, kind], ...]` as JSON (kind 0 for JSON text, 1 for base64 of raw bytes)
// and each call's body after a line feed; a lone call's body is all that follows its head.
// Nothing when the stamp or the heads are not of that form, or the bodies do not match them.
std::optional<ChannelGroup> parse_channel_group(std::string_view text);

// The same, with one large body sent apart: `head` is the stamp, a line feed and the heads.
std::optional<ChannelGroup> parse_channel_group(std::string_view head, std::string_view body);

// The per-call message that the channel receives, for one call of `group`.
ChannelMessage channel_message(const ChannelGroup& group, ChannelCall call);

// Answers for the page's API, as it reads them: `[[id, 1, value] or [id, 0, error text], ...]`
// as JSON text.
class AnswerBatch {
 public:
  // `value` is the reply's JSON text.
  void resolve(std::int64_t id, std::string_view value);
  void reject(std::int64_t id, std::string_view text);
  bool empty() const { return text_.empty(); }
  // The batch's text; the batch is empty again.
  std::string take();

 private:
  void open(std::int64_t id);
  std::string text_;
};

// Tells documents apart across replacements: the origin of an address with a host,
// else the address without its fragment. Same-document moves keep the key.
std::string document_key(std::string_view url);

// The caller of `msg` from the web view of the window `label`. Local only when the
// bridge says so and the stamped address really is of the local scheme.
Caller caller_of(const ChannelMessage& msg, std::string_view label);

// The invocation body of `msg`: a JSON object, or the decoded bytes (a ready body is taken out
// of `msg`).
std::expected<std::variant<Json, RawBytes>, std::string> parse_body(ChannelMessage& msg);

// Refusal for a call whose document has been replaced since it was made.
std::string replaced_document_text(std::string_view command);

class Channel {
 public:
  Channel(const PermissionAuthority& authority, EventHub& hub, InvokeHandler handler)
      : authority_(authority), hub_(hub), handler_(std::move(handler)) {}

  // One call from the web view of `window` (null when it belongs to no window) labelled
  // `label`, whose current document has the key `current_key`. Answers through `reply`
  // exactly once: the grant check, then the shell's own commands, then the handler,
  // then not found.
  void receive(ChannelMessage msg, std::string_view current_key, std::string_view label,
               std::shared_ptr<Window> window, App* app, Reply reply) const;

 private:
  const PermissionAuthority& authority_;
  EventHub& hub_;
  InvokeHandler handler_;
};

}  // namespace vorel::shell
