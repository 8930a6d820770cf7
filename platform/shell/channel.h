#pragma once
// The command channel's own logic, apart from the web engine: what the page-side bridge
// sends for one call, who the caller is, and the way from a call to its one answer.
#include <string>
#include <string_view>
#include <variant>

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
};

// The bridge's head of one call, `[command, address, local, raw]` as JSON, with its body.
// Nothing when the head is not of that form.
std::optional<ChannelMessage> parse_channel_head(std::string_view head, std::string_view body);

// The bridge's text for one call: the head, a line feed, then the body.
std::optional<ChannelMessage> parse_channel_message(std::string_view text);

// Tells documents apart across replacements: the origin of an address with a host,
// else the address without its fragment. Same-document moves keep the key.
std::string document_key(std::string_view url);

// The caller of `msg` from the web view of the window `label`. Local only when the
// bridge says so and the stamped address really is of the local scheme.
Caller caller_of(const ChannelMessage& msg, std::string_view label);

// The invocation body of `msg`: a JSON object, or the decoded bytes.
std::expected<std::variant<Json, RawBytes>, std::string> parse_body(const ChannelMessage& msg);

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
