// URL parsing and serialisation by the WHATWG URL rules, the same rules the web
// engine applies, so that what the shell decides about an address holds for the
// page the engine actually shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorel::url {

// The percent-encode sets of the URL rules. Path contains Query, and each set
// after Path contains the one before it.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// Percent-encodes every byte of the set (non-ASCII bytes are in every set).
// With space_as_plus a space becomes "+" instead.
std::string percent_encode(std::string_view bytes, EncodeSet set, bool space_as_plus = false);
// Decodes each "%" followed by two hex digits; anything else is copied.
std::string percent_decode(std::string_view bytes);

// "ftp", "file", "http", "https", "ws", "wss".
bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialised
  std::optional<uint16_t> port;

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
  // An opaque origin is the same as no other origin.
  bool same_origin(const Origin& other) const;
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: "[v6]" for IPv6, dotted IPv4, domain, opaque
  std::optional<uint16_t> port;     // never the scheme's default port
  std::vector<std::string> path;    // segments; an opaque path is path[0] alone
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const { return is_special_scheme(scheme); }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }

  std::string href(bool exclude_fragment = false) const;
  Origin origin() const;

  // The URL API's getters.
  std::string protocol() const;         // "https:"
  std::string host_port() const;        // host, and ":port" when there is one
  std::string host_serialised() const;  // host, or "" when there is none
  std::string port_text() const;        // "" when there is none
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"
};

// Parses input, relative to base when given. The error is the reason, short
// (e.g. "invalid host", "relative URL without a base").
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form(std::string_view input);
std::string serialize_form(const FormPairs& pairs);

}  // namespace vorel::url
