#include "platform/shell/channel.h"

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

std::optional<ChannelMessage> parse_channel_head(std::string_view head, std::string_view body) {
  std::optional<Json> parsed = parse_json(head);
  if (!parsed) return std::nullopt;
  Json& h = *parsed;
  if (!h.is_array() || h.size() != 4 || !h[0].is_string() || !h[1].is_string() ||
      !h[2].is_boolean() || !h[3].is_boolean())
    return std::nullopt;
  ChannelMessage msg;
  msg.command = std::move(h[0].get_ref<std::string&>());
  msg.url = std::move(h[1].get_ref<std::string&>());
  msg.local = h[2].get<bool>();
  msg.raw = h[3].get<bool>();
  msg.body = body;
  return msg;
}

std::optional<ChannelMessage> parse_channel_message(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  return parse_channel_head(text.substr(0, nl), text.substr(nl + 1));
}

namespace {

std::string document_key_of(std::string_view url, const url::Url* parsed) {
  if (!parsed) return std::string(url.substr(0, url.find('#')));
  if (parsed->host && !parsed->host->empty()) {
    std::string key = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) key += ":" + std::to_string(*parsed->port);
    return key;
  }
  return parsed->href(true);
}

// What a calling document's address says, worked out once: a page's calls all carry the same
// address, so the last one of this thread spares parsing it on every call.
struct AddressFacts {
  std::string url;
  std::optional<url::Url> parsed;
  std::string key;

  const url::Url* parsed_url() const { return parsed ? &*parsed : nullptr; }
};

const AddressFacts& address_facts(const std::string& url) {
  thread_local std::optional<AddressFacts> last;
  if (!last || last->url != url) {
    AddressFacts facts{url, std::nullopt, {}};
    if (auto parsed = url::parse(url)) facts.parsed = std::move(*parsed);
    facts.key = document_key_of(url, facts.parsed_url());
    last = std::move(facts);
  }
  return *last;
}

Caller caller_from(const ChannelMessage& msg, std::string_view label, const url::Url* parsed) {
  Caller caller;
  caller.window_label = std::string(label);
  caller.webview_label = std::string(label);
  caller.url = msg.url;
  caller.local = msg.local && parsed && parsed->scheme == kLocalScheme;
  return caller;
}

}  // namespace

std::string document_key(std::string_view url) {
  auto parsed = url::parse(url);
  return document_key_of(url, parsed ? &*parsed : nullptr);
}

Caller caller_of(const ChannelMessage& msg, std::string_view label) {
  return caller_from(msg, label, address_facts(msg.url).parsed_url());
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

void Channel::receive(ChannelMessage msg, std::string_view current_key, std::string_view label,
                      std::shared_ptr<Window> window, App* app, Reply reply) const {
  // The call speaks for the document that made it; once another document has taken its
  // place, it speaks for nobody.
  const AddressFacts& address = address_facts(msg.url);
  if (address.key != current_key) {
    reply.reject(replaced_document_text(msg.command));
    return;
  }
  Caller caller = caller_from(msg, label, address.parsed_url());
  if (auto granted = check_permission(authority_, msg.command, caller, address.parsed_url());
      !granted) {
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
