/*
 * Talks to the sign-in server with JSON POST requests and builds the URL that hands a session over
 * to a web page. An access token buys a ticket, and a ticket buys a client session; a refresh
 * token is exchanged for a new pair of tokens or ends the session. Requests go through post, and
 * where the answer matters, call passes it to read_json_reply, which sorts failures into Refused,
 * Unavailable and BadReply. The exchange functions then copy the strings they need out of the
 * parsed reply.
 */
#include "desktop-shell/shared-signin/server.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "desktop-shell/shared-signin/strict_json.h"
#include "platform/text/utf.h"

namespace vorel::signin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Ends the process at once: _Exit runs no destructors or atexit handlers. Being noreturn, it lets
// signin_http_client end without a return value.
[[noreturn]] void fatal(std::string_view message) {
  std::string line = std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// Compact, members in ascending byte order of their names (std::map order).
std::string body_text(const json& body) {
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<http::Response, NetFailure> post(const SigninHttp& http, std::string_view path,
                                               const json& body,
                                               std::optional<std::string_view> bearer = {}) {
  http::Request request;
  request.method = "POST";
  request.url = http.origin + std::string(path);
  request.headers.push_back({"Content-Type", "application/json"});
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + std::string(*bearer)});
  request.body = body_text(body);
  // A header value that cannot be sent (a control character) fails here,
  // before any connection.
  auto reply = http.client.send(request);
  // Every send failure becomes Unavailable, whatever its cause. A reply with an error status is
  // still a success at this level; read_json_reply judges the status.
  if (!reply) return std::unexpected(NetFailure::Unavailable);
  return std::move(*reply);
}

std::expected<json, NetFailure> call(const SigninHttp& http, std::string_view path,
                                     const json& body,
                                     std::optional<std::string_view> bearer = {}) {
  auto reply = post(http, path, body, bearer);
  if (!reply) return std::unexpected(reply.error());
  return read_json_reply(*reply);
}

// The pointer leads into the object and lasts only as long as it does, so callers copy the text
// before their reply goes away. A value that is not an object gives null, which lets callers pass
// a reply of any JSON type.
const std::string* string_member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

SigninHttp signin_http_client() {
  http::ClientOptions options;
  options.connect_timeout = 4s;
  options.head_timeout = 8s;
  options.body_timeout = 8s;
  options.user_agent = std::string(kSigninUserAgent);
  options.max_body_bytes = kMaxReplyBytes;
  // The requests carry tokens and tickets in their bodies.
  options.same_origin_redirects = true;
  // If the tuned options are refused, a second client is tried with plain ones. These must repeat
  // the body limit and the redirect rule, which would otherwise be lost on that path.
  if (auto client = http::Client::make(options)) return SigninHttp{std::move(*client)};

  // The plain defaults: 30 s for the whole call.
  http::ClientOptions plain;
  plain.head_timeout = 30s;
  plain.body_timeout = 30s;
  plain.total_timeout = 30s;
  plain.max_body_bytes = kMaxReplyBytes;
  plain.same_origin_redirects = true;
  if (auto client = http::Client::make(plain)) return SigninHttp{std::move(*client)};
  fatal("cannot build the sign-in HTTP client");
}

std::expected<json, NetFailure> read_json_reply(http::Response& reply) {
  int status = reply.status();
  // The status decides before the body is read: 401 and 403 mean Refused, while others outside 200
  // to 299, such as 500, mean Unavailable.
  if (status == 401 || status == 403) return std::unexpected(NetFailure::Refused);
  if (status < 200 || status > 299) return std::unexpected(NetFailure::Unavailable);
  auto body = reply.read_body();
  if (!body) return std::unexpected(NetFailure::BadReply);
  auto value = parse_strict_json(*body);
  // The parse counts within the body's bound.
  if (!value || std::chrono::steady_clock::now() > reply.body_deadline())
    return std::unexpected(NetFailure::BadReply);
  return std::move(*value);
}

std::expected<std::string, NetFailure> mint_ticket(const SigninHttp& http,
                                                   std::string_view access_token) {
  auto reply = call(http, "/api/sso/ticket", json{{"panel", "pelu-desktop"}}, access_token);
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  // A ticket under 16 bytes counts as a malformed reply, just like a missing one.
  if (!ticket || ticket->size() < 16) return std::unexpected(NetFailure::BadReply);
  return *ticket;
}

std::expected<ClientSession, NetFailure> redeem_ticket(const SigninHttp& http,
                                                       std::string_view ticket) {
  auto reply = call(http, "/api/sso/client-session", json{{"ticket", ticket}});
  if (!reply) return std::unexpected(reply.error());
  // The id sits one level down, in "user", while both tokens are top-level members. If user is
  // missing or not an object, the pointer stays null and the reply is refused below.
  const json* user = nullptr;
  if (reply->is_object()) {
    auto it = reply->find("user");
    if (it != reply->end() && it->is_object()) user = &*it;
  }
  const std::string* id = user ? string_member(*user, "id") : nullptr;
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return std::unexpected(NetFailure::BadReply);
  return ClientSession{*id, *token, *refresh};
}

std::expected<RefreshedTokens, NetFailure> refresh_session(const SigninHttp& http,
                                                           std::string_view refresh_token) {
  auto reply = call(http, "/api/auth/refresh", json{{"refreshToken", refresh_token}});
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  // Both tokens are required, so a reply with just a new access token is a BadReply and the caller
  // gets neither.
  if (!token || !refresh) return std::unexpected(NetFailure::BadReply);
  return RefreshedTokens{*token, *refresh};
}

void logout_session(const SigninHttp& http, std::string_view refresh_token) {
  // The reply, if any, is dropped unread.
  (void)post(http, "/api/auth/logout", json{{"everywhere", true}, {"refreshToken", refresh_token}});
}

std::string percent_encode_component(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Must be unsigned: a byte from 0x80 up would be negative as a signed char, and c >> 4 would
  // index before kHex. The byte 0xC3 gives "%C3", and a space gives "%20".
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string next_path(std::string_view address) {
  std::string_view s = text::trim_white_space(address);
  if (auto sep = s.find("://"); sep != std::string_view::npos) s.remove_prefix(sep + 3);
  auto at = s.find_first_of("/?#");
  std::string result;
  if (at == std::string_view::npos)
    result = "/";
  else if (s[at] == '/')
    result = std::string(s.substr(at));
  else
    result = "/" + std::string(s.substr(at));
  std::size_t slashes = 0;
  while (result.size() - slashes >= 2 && result[slashes] == '/' && result[slashes + 1] == '/')
    ++slashes;
  return result.substr(slashes);
}

std::string session_handoff_url(std::string_view ticket, std::string_view next,
                                std::string_view origin) {
  // Encoding keeps next a single parameter: "/a?b=1&c=2" becomes "%2Fa%3Fb%3D1%26c%3D2", so its
  // "&" does not start another one. The origin is inserted as it is.
  return std::string(origin) + "/api/sso/session?ticket=" + percent_encode_component(ticket) +
         "&next=" + percent_encode_component(next);
}

}  // namespace vorel::signin
