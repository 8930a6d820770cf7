#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/base/free_with.h"

namespace vorel::http {
namespace {

using Clock = std::chrono::steady_clock;

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii::to_lower(x) == ascii::to_lower(y);
         });
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return ErrorKind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::BadRequest;
    default:
      return ErrorKind::Transfer;
  }
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  Owned<CURLU, curl_url_cleanup> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin o;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &o.scheme}, std::pair{CURLUPART_HOST, &o.host},
        std::pair{CURLUPART_PORT, &o.port}}) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), part, &raw, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) !=
        CURLUE_OK)
      return std::nullopt;
    Owned<char, curl_free> value(raw);
    *out = value.get();
  }
  return o;
}

std::once_flag global_once;
CURLcode global_result = CURLE_FAILED_INIT;

}  // namespace

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(c); });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

struct Transfer {
  ClientOptions options;
  Owned<CURLM, curl_multi_cleanup> multi;
  Owned<CURL, curl_easy_cleanup> easy;
  Owned<curl_slist, curl_slist_free_all> header_list;
  std::string request_body;
  std::array<char, CURL_ERROR_SIZE> errors{};

  std::vector<Header> headers;
  int status = 0;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  // From the first send of the request (redirects included); max: no total bound.
  Clock::time_point total_deadline = Clock::time_point::max();
  Clock::time_point body_deadline = Clock::time_point::max();
  std::string body;
  bool too_large = false;
  std::optional<std::expected<void, Error>> body_result;

  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
  }

  Error curl_error(CURLcode code) const {
    std::string message = errors[0] ? std::string(errors.data()) : curl_easy_strerror(code);
    return Error{kind_of(code), std::move(message)};
  }

  // Drives the transfer until done() holds, the transfer ends, or the
  // deadline passes.
  template <typename Done>
  std::expected<void, Error> pump(Clock::time_point deadline, Done done) {
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK)
        return std::unexpected(Error{ErrorKind::Transfer, curl_multi_strerror(mc)});
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (done() || finished) return {};
      auto now = Clock::now();
      if (now >= deadline) return std::unexpected(Error{ErrorKind::Timeout, "no answer in time"});
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      curl_multi_poll(multi.get(), nullptr, 0,
                      static_cast<int>(std::clamp<long long>(wait, 1, 500)), nullptr);
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (t->head_done || line.empty()) return line.size();  // trailers
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        t->status = static_cast<int>(code);
        t->head_done = true;
      }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
      t->headers.back().value += ' ';
      t->headers.back().value += trim_ows(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.push_back(Header{std::string(line.substr(0, colon)),
                                  std::string(trim_ows(line.substr(colon + 1)))});
    }
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->options.max_body_bytes && n > *t->options.max_body_bytes - t->body.size()) {
      // Anything other than n aborts the transfer.
      t->too_large = true;
      return 0;
    }
    t->body.append(data, n);
    return n;
  }
};

namespace {

std::expected<void, Error> check_request(const Request& r) {
  if (!valid_header_name(r.method))
    return std::unexpected(Error{ErrorKind::BadRequest, "invalid request method"});
  if (r.url.empty() || r.url.find('\0') != std::string::npos)
    return std::unexpected(Error{ErrorKind::BadRequest, "invalid address"});
  for (const Header& h : r.headers) {
    if (!valid_header_name(h.name))
      return std::unexpected(Error{ErrorKind::BadRequest, "invalid header name"});
    if (!valid_header_value(h.value))
      return std::unexpected(Error{ErrorKind::BadRequest, "invalid value of header " + h.name});
  }
  return {};
}

std::expected<std::unique_ptr<Transfer>, Error> start(const ClientOptions& options,
                                                      const Request& r) {
  auto t = std::make_unique<Transfer>();
  t->options = options;
  t->multi.reset(curl_multi_init());
  t->easy.reset(curl_easy_init());
  if (!t->multi || !t->easy)
    return std::unexpected(Error{ErrorKind::Setup, "cannot create a transfer"});
  CURL* e = t->easy.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, t->errors.data());
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.connect_timeout)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, t.get());
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, t.get());

  if (r.method == "GET" && !r.body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    t->request_body = r.body.value_or("");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, t->request_body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
  }

  curl_slist* list = nullptr;
  for (const Header& h : r.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return std::unexpected(Error{ErrorKind::Setup, "out of memory"});
    }
    list = next;
  }
  t->header_list.reset(list);
  if (list) set(CURLOPT_HTTPHEADER, list);
  if (!ok) return std::unexpected(Error{ErrorKind::BadRequest, "the request cannot be configured"});
  if (curl_multi_add_handle(t->multi.get(), e) != CURLM_OK)
    return std::unexpected(Error{ErrorKind::Setup, "cannot start the transfer"});
  return t;
}

}  // namespace

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
  return transfer_->status;
}

const std::vector<Header>& Response::headers() const {
  return transfer_->headers;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : transfer_->headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::expected<std::string_view, Error> Response::read_body() {
  Transfer& t = *transfer_;
  if (!t.body_result) {
    t.body_deadline = std::min(Clock::now() + t.options.body_timeout, t.total_deadline);
    // A body found too long while the head was awaited has already ended the transfer.
    std::expected<void, Error> pumped;
    if (!t.too_large) pumped = t.pump(t.body_deadline, [] { return false; });
    if (t.too_large) {
      t.body_result = std::unexpected(Error{ErrorKind::TooLarge, "the reply body is too long"});
      t.body = {};
    } else if (!pumped) {
      t.body_result = std::unexpected(pumped.error());
    } else if (t.result != CURLE_OK) {
      t.body_result = std::unexpected(t.curl_error(t.result));
    } else {
      t.body_result.emplace();
    }
  }
  if (!*t.body_result) return std::unexpected(t.body_result->error());
  return std::string_view(t.body);
}

Clock::time_point Response::body_deadline() const {
  return transfer_->body_deadline;
}

std::expected<Client, Error> Client::make(ClientOptions options) {
  std::call_once(global_once, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK)
    return std::unexpected(Error{ErrorKind::Setup, curl_easy_strerror(global_result)});
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL))
    return std::unexpected(Error{ErrorKind::Setup, "libcurl has no TLS support"});
  return Client(std::move(options));
}

std::expected<Response, Error> Client::send(const Request& request) const {
  const auto sent = Clock::now();
  const auto total_deadline =
      options_.total_timeout ? sent + *options_.total_timeout : Clock::time_point::max();
  const auto deadline = std::min(sent + options_.head_timeout, total_deadline);
  const auto first_origin = origin_of(request.url);
  Request current = request;
  for (int redirects = 0;; ++redirects) {
    if (auto checked = check_request(current); !checked) return std::unexpected(checked.error());
    auto started = start(options_, current);
    if (!started) return std::unexpected(started.error());
    std::unique_ptr<Transfer> t = std::move(*started);
    Transfer* raw = t.get();
    raw->total_deadline = total_deadline;
    if (auto pumped = raw->pump(deadline, [raw] { return raw->head_done; }); !pumped)
      return std::unexpected(pumped.error());
    if (!raw->head_done) {
      if (raw->result != CURLE_OK) return std::unexpected(raw->curl_error(raw->result));
      return std::unexpected(Error{ErrorKind::Transfer, "the reply has no head"});
    }
    if (!is_followed_redirect(raw->status)) return Response(std::move(t));

    char* location = nullptr;
    curl_easy_getinfo(raw->easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (!location || !*location) return Response(std::move(t));
    std::string next_url = location;
    if (redirects >= options_.max_redirects)
      return std::unexpected(Error{ErrorKind::Redirect, "too many redirects"});
    if (!starts_with_icase(next_url, "https://"))
      return std::unexpected(Error{ErrorKind::Redirect, "redirect to a non-https address refused"});
    auto from = origin_of(current.url), to = origin_of(next_url);
    if (options_.same_origin_redirects && (!first_origin || !to || *first_origin != *to))
      return std::unexpected(Error{ErrorKind::Redirect, "redirect to another origin refused"});

    Request next = current;
    next.url = next_url;
    bool to_get = (raw->status == 303 && current.method != "HEAD") ||
                  ((raw->status == 301 || raw->status == 302) && current.method == "POST");
    auto drop = [&next](std::string_view name) {
      std::erase_if(next.headers, [name](const Header& h) { return iequals(h.name, name); });
    };
    if (to_get) {
      next.method = "GET";
      next.body.reset();
      drop("Content-Type");
      drop("Content-Length");
    }
    if (!from || !to || *from != *to) {
      drop("Authorization");
      drop("Cookie");
      drop("Proxy-Authorization");
    }
    current = std::move(next);
  }
}

}  // namespace vorel::http
