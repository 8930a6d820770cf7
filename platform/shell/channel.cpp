/*
 * Turns one message of the bridge into calls and takes each call to its answer.
 * parse_channel_group cuts the text into stamp, heads and bodies, channel_message joins a call
 * with its group's stamp, and Channel::receive checks document, grant and body, in that order,
 * before a command runs. AnswerBatch gathers answers into one JSON array. Bodies remain views into
 * the delivered text, so that text must stay alive until parse_body has read them.
 */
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

namespace {

// The page's numbers for its calls are safe integers of script.
constexpr std::int64_t kMaxCallId = (std::int64_t(1) << 53) - 1;

std::optional<std::int64_t> call_id(const Json& v) {
  std::int64_t id = 0;
  if (v.is_number_unsigned()) {
    // Compared while still unsigned: 2^64 - 1 would become -1 in the cast and pass the range check
    // below.
    if (v.get<std::uint64_t>() > std::uint64_t(kMaxCallId)) return std::nullopt;
    id = std::int64_t(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    id = v.get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // Negative numbers are accepted down to the mirrored bound. 2^53 itself is refused, since script
  // cannot tell it from 2^53 + 1.
  if (id < -kMaxCallId || id > kMaxCallId) return std::nullopt;
  return id;
}

// A message's stamp and heads read, with each head's place among the calls (none when the
// head was refused), so that the bodies, which follow in the heads' order, can be given out.
struct ReadHeads {
  ChannelGroup group;
  std::vector<std::optional<size_t>> places;
};

std::optional<ReadHeads> parse_stamp_and_heads(std::string_view stamp_text,
                                               std::string_view heads_text) {
  std::optional<Json> stamp = parse_json(stamp_text);
  if (!stamp || !stamp->is_array() || stamp->size() != 3 || !(*stamp)[0].is_string() ||
      !(*stamp)[1].is_string() || !(*stamp)[2].is_boolean())
    return std::nullopt;
  std::optional<Json> heads = parse_json(heads_text);
  if (!heads || !heads->is_array() || heads->empty()) return std::nullopt;

  ReadHeads read;
  ChannelGroup& group = read.group;
  group.token = std::move((*stamp)[0].get_ref<std::string&>());
  group.url = std::move((*stamp)[1].get_ref<std::string&>());
  group.local = (*stamp)[2].get<bool>();
  group.calls.reserve(heads->size());
  read.places.reserve(heads->size());
  for (Json& head : *heads) {
    std::optional<std::int64_t> id;
    if (head.is_array() && !head.empty()) id = call_id(head[0]);
    // The page's API always numbers its calls: a head without a number is no call of it.
    if (!id) return std::nullopt;
    // From here the id is known, so a bad head costs only its own call. It still gets an empty
    // place, because its body stands in the message and has to be stepped over.
    if (head.size() != 3 || !head[2].is_number_unsigned() || head[2].get<std::uint64_t>() > 1) {
      group.refused.emplace_back(*id, "malformed call");
      read.places.emplace_back();
    } else if (!head[1].is_string()) {
      group.refused.emplace_back(*id, "the command name must be a string");
      read.places.emplace_back();
    } else {
      // The index the call is about to get, so it must be taken before the push_back. Three heads
      // with the middle one refused give the places 0, none, 1.
      read.places.emplace_back(group.calls.size());
      group.calls.push_back(
          {*id, std::move(head[1].get_ref<std::string&>()), head[2].get<std::uint64_t>() == 1, {}});
    }
  }
  return read;
}

// Gives each call its body: a lone call's body is all of `bodies`; several are split at
// line feeds, which neither JSON text nor base64 holds.
std::optional<ChannelGroup> with_bodies(std::optional<ReadHeads> read, std::string_view bodies) {
  if (!read) return std::nullopt;
  const size_t count = read->places.size();
  for (size_t i = 0; i < count; i++) {
    std::string_view body = bodies;
    if (count > 1) {
      const size_t nl = bodies.find('\n');
      // Each body but the last must end at a line feed and the last must hold none, so three calls
      // need exactly two. Any other count refuses the whole message, as a body could otherwise
      // reach the wrong call.
      if ((nl == std::string_view::npos) != (i + 1 == count)) return std::nullopt;
      if (nl != std::string_view::npos) {
        body = bodies.substr(0, nl);
        bodies.remove_prefix(nl + 1);
      }
    }
    if (read->places[i]) read->group.calls[*read->places[i]].body = body;
  }
  return std::move(read->group);
}

}  // namespace

std::optional<ChannelGroup> parse_channel_group(std::string_view text) {
  const size_t stamp_end = text.find('\n');
  if (stamp_end == std::string_view::npos) return std::nullopt;
  const size_t heads_end = text.find('\n', stamp_end + 1);
  if (heads_end == std::string_view::npos) return std::nullopt;
  // For `S\nH\nB` the line feeds are at 1 and 3: the heads are one character from 2, the bodies
  // start at 4.
  return with_bodies(parse_stamp_and_heads(text.substr(0, stamp_end),
                                           text.substr(stamp_end + 1, heads_end - stamp_end - 1)),
                     text.substr(heads_end + 1));
}

std::optional<ChannelGroup> parse_channel_group(std::string_view head, std::string_view body) {
  const size_t stamp_end = head.find('\n');
  if (stamp_end == std::string_view::npos) return std::nullopt;
  auto read = parse_stamp_and_heads(head.substr(0, stamp_end), head.substr(stamp_end + 1));
  // A body sent apart can belong to one head only. A refused head counts too, so its refusal still
  // reaches the page.
  if (!read || read->places.size() != 1) return std::nullopt;
  return with_bodies(std::move(read), body);
}

// The address is copied because the group's other calls need it as well; command and ready body
// are moved out of the call, which is taken by value.
ChannelMessage channel_message(const ChannelGroup& group, ChannelCall call) {
  return ChannelMessage{std::move(call.command), call.body, call.raw, group.url, group.local,
                        std::move(call.ready)};
}

// Empty text means that the outer array has not been started. resolve(1, "") and reject(2, "no"),
// then take(), give `[[1,1,null],[2,0,"no"]]`.
void AnswerBatch::open(std::int64_t id) {
  text_ += text_.empty() ? "[[" : ",[";
  text_ += std::to_string(id);
}

void AnswerBatch::resolve(std::int64_t id, std::string_view value) {
  open(id);
  text_ += ",1,";
  // The value is inserted as it stands, so it must be one complete JSON value or it spoils the
  // whole batch. An empty one becomes null to keep the array well formed.
  text_ += value.empty() ? std::string_view("null") : value;
  text_ += ']';
}

void AnswerBatch::reject(std::int64_t id, std::string_view text) {
  open(id);
  text_ += ",0,";
  text_ += json_text(Json(text));
  text_ += ']';
}

std::string AnswerBatch::take() {
  // An empty batch gives an empty string, not `[]`.
  if (!text_.empty()) text_ += ']';
  return std::exchange(text_, {});
}

namespace {

// With a host the key is scheme, host and, if the parsed address has one, port; path and query are
// left out, so pages of one origin share a key. An address that does not parse is used as text up
// to its first `#`.
std::string document_key_of(std::string_view url, const url::Url* parsed) {
  if (!parsed) return std::string(url.substr(0, url.find('#')));
  if (parsed->host && !parsed->host->empty()) {
    std::string key = parsed->scheme;
    key += "://";
    key += *parsed->host;
    if (parsed->port) {
      key += ':';
      key += std::to_string(*parsed->port);
    }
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

// The reference, and the pointer from its parsed_url(), hold only until this thread asks for a
// different address, which overwrites the entry. Being thread_local, the entry needs no lock.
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

// A ready body wins over `raw` and `body`. Taking it leaves `ready` set but moved from, so call
// this once per message.
std::expected<std::variant<Json, RawBytes>, std::string> parse_body(ChannelMessage& msg) {
  using Body = std::variant<Json, RawBytes>;
  if (msg.ready) return std::move(*msg.ready);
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
  // The keys are compared as text, so `current_key` must have the form that document_key gives.
  if (address.key != current_key) {
    reply.reject(replaced_document_text(msg.command));
    return;
  }
  Caller caller = caller_from(msg, label, address.parsed_url());
  // Checked before parse_body, so a call without a grant is refused without its body being
  // decoded.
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
  // Moved only now, because the grant check and parse_body's error texts still read the command.
  inv.command = std::move(msg.command);
  inv.body = std::move(*body);
  inv.caller = std::move(caller);
  inv.window = std::move(window);
  inv.app = app;
  // Copied, since `reply` is still needed for the refusals below after `inv` has been given away.
  inv.reply = reply;
  if (dispatch_builtin(inv, hub_)) return;

  // Kept apart because the handler takes `inv` by move, and both refusals below name the command.
  const std::string command = inv.command;
  bool taken = false;
  try {
    if (handler_) taken = handler_(std::move(inv));
  } catch (...) {
    // An exception from the handler ends here as a refusal, so it does not pass into the caller of
    // receive.
    reply.reject("command " + command + " failed");
    return;
  }
  // Reached with `taken` false when there is no handler or it declined the command; on true the
  // answer is left to the handler.
  if (!taken) reply.reject(not_found_text(command));
}

}  // namespace vorel::shell
