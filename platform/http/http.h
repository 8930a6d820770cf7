// Blocking HTTP client over libcurl.
//
// A request is sent and its reply's head (status and headers) awaited within
// one bound; the body is read afterwards, on demand, within a second bound, so
// a caller can drop a reply unread. TLS is always verified, proxies come from
// the environment (http_proxy, https_proxy, no_proxy, ...), and redirects are
// followed to https addresses only.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
};

struct ClientOptions {
  // Bound on establishing the connection; none leaves it to the head bound.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // From sending the request to having the reply's status and headers.
  std::chrono::milliseconds head_timeout{30000};
  // From starting to read the body to having all of it.
  std::chrono::milliseconds body_timeout{30000};
  // From sending the request to having all of the body, on top of the two
  // bounds above; none: each of them holds on its own.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A longer body fails with TooLarge and is read no further; none: no limit.
  std::optional<std::size_t> max_body_bytes;
  // Empty: no User-Agent header.
  std::string user_agent;
  int max_redirects = 10;
  // Refuse a redirect to any other origin than the request's, so that no
  // request body (a POST repeated on 307/308) reaches another host.
  bool same_origin_redirects = false;
};

enum class ErrorKind {
  Setup,       // the client library cannot be initialised
  BadRequest,  // the request cannot be formed (bad method, header or address)
  Connect,     // resolving or connecting failed
  Tls,         // the TLS handshake or certificate check failed
  Timeout,     // a bound ran out
  Redirect,    // a redirect to a non-https address or a refused origin, or too many redirects
  TooLarge,    // the body is longer than the client's limit
  Transfer,    // any other failure while sending or receiving
};

struct Error {
  ErrorKind kind;
  std::string message;
};

struct Transfer;

// A reply whose head has arrived. Dropping it abandons the rest of the body.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const std::vector<Header>& headers() const;
  // The value of the first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  // Reads the whole body within the client's body bound. Only the first call
  // reads; later calls give the same result. The text lives in the reply.
  std::expected<std::string_view, Error> read_body();
  // The time by which the body had to be read; set by the first read_body, so a
  // caller can count its own work on the body within the same bound.
  std::chrono::steady_clock::time_point body_deadline() const;

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

class Client {
 public:
  // Fails when libcurl cannot be initialised or lacks TLS support.
  static std::expected<Client, Error> make(ClientOptions options);

  // Usable from any thread; every call opens its own connection.
  std::expected<Response, Error> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// True when the text is a valid header name (an HTTP token).
bool valid_header_name(std::string_view name);
// True when the text may stand as a header value: no control characters
// other than horizontal tab.
bool valid_header_value(std::string_view value);

}  // namespace vorel::http
