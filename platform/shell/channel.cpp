#include "platform/shell/channel.h"

#include <array>
#include <optional>
#include <utility>

#include "platform/shell/builtin_commands.h"
#include "platform/shell/json_parse.h"
#include "platform/text/base64.h"
#include "platform/url/url.h"

namespace vorel::shell {

std::string local_page_url(std::string_view page) {
  std::string url(kLocalScheme);
  url += "://";
  url += kLocalHost;
  url += '/';
  url += page;
  return url;
}

std::optional<ChannelMessage> parse_channel_message(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  Json head = Json::parse(text.substr(0, nl), nullptr, false);
  if (!head.is_array() || head.size() != 4 || !head[0].is_string() || !head[1].is_string() ||
      !head[2].is_boolean() || !head[3].is_boolean())
    return std::nullopt;
  ChannelMessage msg;
  msg.command = head[0].get<std::string>();
  msg.url = head[1].get<std::string>();
  msg.local = head[2].get<bool>();
  msg.raw = head[3].get<bool>();
  msg.body = std::string(text.substr(nl + 1));
  return msg;
}

std::string document_key(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return std::string(url.substr(0, url.find('#')));
  if (parsed->host && !parsed->host->empty()) {
    std::string key = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) key += ":" + std::to_string(*parsed->port);
    return key;
  }
  return parsed->href(true);
}

Caller caller_of(const ChannelMessage& msg, std::string_view label) {
  Caller caller;
  caller.window_label = std::string(label);
  caller.webview_label = std::string(label);
  caller.url = msg.url;
  if (msg.local) {
    auto parsed = url::parse(msg.url);
    caller.local = parsed && parsed->scheme == kLocalScheme;
  }
  return caller;
}

std::expected<std::variant<Json, RawBytes>, std::string> parse_body(const ChannelMessage& msg) {
  using Body = std::variant<Json, RawBytes>;
  if (msg.raw) {
    auto bytes = text::decode_base64_strict(msg.body);
    if (!bytes)
      return std::unexpected("invalid args for command `" + msg.command + "`: " + bytes.error());
    return Body(std::move(*bytes));
  }
  std::optional<Json> body = parse_json(msg.body);
  if (!body || !body->is_object())
    return std::unexpected("invalid args for command `" + msg.command +
                           "`: the arguments must be a JSON object");
  return Body(std::move(*body));
}

std::string replaced_document_text(std::string_view command) {
  return "command " + std::string(command) + ": the calling page has been replaced";
}

namespace {

// A page's calls all carry the same address: the last key of this thread spares a parse
// of it per call.
const std::string& cached_document_key(const std::string& url) {
  thread_local std::optional<std::pair<std::string, std::string>> last;
  if (!last || last->first != url) last.emplace(url, document_key(url));
  return last->second;
}

}  // namespace

void Channel::receive(ChannelMessage msg, std::string_view current_key, std::string_view label,
                      std::shared_ptr<Window> window, App* app, Reply reply) const {
  // The call speaks for the document that made it; once another document has taken its
  // place, it speaks for nobody.
  if (cached_document_key(msg.url) != current_key) {
    reply.reject(replaced_document_text(msg.command));
    return;
  }
  Caller caller = caller_of(msg, label);
  if (auto granted = check_permission(authority_, msg.command, caller); !granted) {
    reply.reject(granted.error());
    return;
  }
  auto body = parse_body(msg);
  if (!body) {
    reply.reject(body.error());
    return;
  }

  Invocation inv;
  inv.command = std::move(msg.command);
  inv.body = std::move(*body);
  inv.caller = std::move(caller);
  inv.window = std::move(window);
  inv.app = app;
  inv.reply = reply;
  if (dispatch_builtin(inv, hub_)) return;

  const std::string command = inv.command;
  bool taken = false;
  try {
    if (handler_) taken = handler_(std::move(inv));
  } catch (...) {
    reply.reject("command " + command + " failed");
    return;
  }
  if (!taken) reply.reject(not_found_text(command));
}

}  // namespace vorel::shell
