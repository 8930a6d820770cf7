// The sign-in server's four calls and the ticket hand-off address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace vorel::signin {

// The panel host's https origin: no path, no trailing slash.
inline constexpr std::string_view SIGNIN_SERVER_ORIGIN = "https://" VOREL_PANEL_HOST;

inline constexpr std::string_view kSigninUserAgent = "VorelDesktop-Signin/0.1.0";

enum class NetFailure : std::uint8_t {
  Refused,      // 401 or 403
  Unavailable,  // no usable reply: not sent, no connection, time-out, other status
  BadReply,     // a 2xx reply whose body or members are unusable
};

// The HTTP client of the sign-in calls and the origin they go to.
struct SigninHttp {
  http::Client client;
  std::string origin{SIGNIN_SERVER_ORIGIN};
};

// The replies are small JSON objects; a longer body is a BadReply.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

// Connect 4 s, reply head 8 s, body 8 s, the sign-in User-Agent, bodies up to
// kMaxReplyBytes, no redirect off the server's origin; falls back to the plain
// client defaults (30 s in all), and ends the process when no client can be made.
SigninHttp signin_http_client();

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

struct RefreshedTokens {
  std::string token;
  std::string refresh_token;
};

// 401/403: Refused; other non-2xx: Unavailable (body unread); else the body as
// one JSON value, or BadReply.
std::expected<nlohmann::json, NetFailure> read_json_reply(http::Response& reply);

std::expected<std::string, NetFailure> mint_ticket(const SigninHttp& http,
                                                   std::string_view access_token);
std::expected<ClientSession, NetFailure> redeem_ticket(const SigninHttp& http,
                                                       std::string_view ticket);
std::expected<RefreshedTokens, NetFailure> refresh_session(const SigninHttp& http,
                                                           std::string_view refresh_token);
// Ends the session everywhere; the reply is not looked at and nothing is
// reported.
void logout_session(const SigninHttp& http, std::string_view refresh_token);

// Each byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The path, query and fragment of an address or path, beginning with exactly
// one "/".
std::string next_path(std::string_view address);

std::string session_handoff_url(std::string_view ticket, std::string_view next,
                                std::string_view origin = SIGNIN_SERVER_ORIGIN);

}  // namespace vorel::signin
