/*
 * Parses text into a Url with a byte-driven state machine, and turns Url and Origin values back
 * into text. parse cleans the input and hands it to a Parser, whose run loop feeds one byte at a
 * time to step until the end marker has been handled. The states share a cursor, a buffer for the
 * component being read and the Url being built; a state hands a byte to its successor by moving
 * the cursor back. Components are stored already encoded and normalised, so the serialising
 * methods only join them.
 */
#include "platform/url/url.h"

#include "platform/base/ascii.h"
#include "platform/text/utf.h"
#include "platform/url/encode_detail.h"
#include "platform/url/host.h"

namespace vorel::url {
namespace {

// Lies outside the byte range, so it cannot be confused with input, and the ASCII class tests are
// false for it.
constexpr int kEof = -1;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii::is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The '|' form is rewritten to ':' when a path segment is stored, so stored paths are tested with
// this stricter check.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii::is_alpha(s[0]) && s[1] == ':';
}

// The letter must be a whole segment: "C:/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii::to_lower(a[i]) != ascii::to_lower(b[i])) return false;
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}

// Escaped dots count as dots, so "%2E%2e" climbs a level like ".."; Path encoding leaves '%'
// alone, so these forms reach the test intact.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, and tabs and newlines
// anywhere; ill-formed UTF-8 reads as U+FFFD.
std::string preprocess(std::string_view raw) {
  const std::string input = text::sanitize_utf8(raw);
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  // Removing tabs and newlines up front lets the states ignore them: "ht\ntp:" with a real newline
  // reads as "http:".
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Serves a single parse: run moves the result out, and the flags and buffer are not reset. base_
// is borrowed and may be null, so it must stay alive until run returns.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, std::string> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // The text starts with the byte that step is handling, and is empty at the end of input.
  std::string_view from_here() const {
    const auto from = static_cast<std::size_t>(p_);
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  // The bytes from p_ up to the next of stops (or the end), which a state
  // would otherwise take one by one.
  std::string_view run(std::string_view stops) const {
    // Callers deal with the stop bytes first, so the run holds at least one byte. An empty stops
    // matches nothing and takes all the rest.
    const auto from = static_cast<std::size_t>(p_);
    const auto end = input_.find_first_of(stops, from);
    return std::string_view(input_).substr(from, end == std::string::npos ? end : end - from);
  }
  bool special() const { return url_.is_special(); }
  void start_query() {
    url_.query = std::string();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment = std::string();
    state_ = State::Fragment;
  }
  void copy_authority_of_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // Depends on url_.scheme, so the scheme has to be set before this is asked.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  std::optional<std::string> step(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Holds in turn the scheme, the credentials, the host, the port and the current path segment.
  // Each state must leave it empty for the next, except for a drive letter passed from FileHost to
  // Path.
  std::string buffer_;
  // Signed, because a step may set it to -1 to start over; the loop in run then adds one.
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  // While set, a ':' belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::expected<Url, std::string> Parser::run() {
  // Each byte is read once, unless a step moves p_ back; the end is read once
  // more for every state that it passes through.
  const auto end = static_cast<std::ptrdiff_t>(input_.size());
  for (;; ++p_) {
    if (auto error = step(at(p_))) return std::unexpected(std::move(*error));
    // Tested after the step, so a state that steps back from the end has the end marker delivered
    // again to its successor.
    if (p_ >= end) break;
  }
  return std::move(url_);
}

// One step of the state machine for the byte c at p_; returns an error or
// nothing. A step may move p_ back to have a byte read again.
std::optional<std::string> Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (ascii::is_alpha(c)) {
        buffer_ += ascii::to_lower(static_cast<char>(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --p_;
      }
      return std::nullopt;

    case State::Scheme:
      if (ascii::is_alnum(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += ascii::to_lower(static_cast<char>(c));
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (at(p_ + 1) == '/') {
          state_ = State::PathOrAuthority;
          // Skips the first slash, so PathOrAuthority looks at the byte after it and a second
          // slash there means an authority.
          ++p_;
        } else {
          url_.opaque_path = true;
          // An opaque path lives in a single element, which the OpaquePath state appends to and
          // pathname returns without a slash.
          url_.path.assign(1, std::string());
          state_ = State::OpaquePath;
        }
      } else {
        // No colon came, so "foo/bar" had no scheme after all and is read again from its first
        // byte.
        buffer_.clear();
        state_ = State::NoScheme;
        p_ = -1;
      }
      return std::nullopt;

    case State::NoScheme:
      if (!base_) return "relative URL without a base";
      // A base with an opaque path has no segments to resolve against, so only a fragment may be
      // changed.
      if (base_->opaque_path && c != '#') return "relative URL with an opaque base";
      if (base_->opaque_path) {
        url_.scheme = base_->scheme;
        url_.path = base_->path;
        url_.opaque_path = true;
        url_.query = base_->query;
        start_fragment();
      } else {
        // A file base goes to the File state, which applies the drive letter rules.
        state_ = base_->scheme != "file" ? State::Relative : State::File;
        --p_;
      }
      return std::nullopt;

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && at(p_ + 1) == '/') {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return std::nullopt;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::Relative:
      url_.scheme = base_->scheme;
      if (is_slash(c)) {
        state_ = State::RelativeSlash;
      } else {
        // Everything is taken from the base first, then cut back as needed. Empty input keeps its
        // path and query but not its fragment.
        copy_authority_of_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // A new path drops the base query and last segment: "c" against "/a/b?q" gives "/a/c".
          url_.query.reset();
          shorten_path(url_);
          state_ = State::Path;
          --p_;
        }
      }
      return std::nullopt;

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        // A single leading slash keeps the authority of the base but starts with an empty path.
        copy_authority_of_base();
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::SpecialAuthoritySlashes:
      if (c == '/' && at(p_ + 1) == '/') {
        ++p_;
      } else {
        --p_;
      }
      state_ = State::SpecialAuthorityIgnoreSlashes;
      return std::nullopt;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return std::nullopt;

    case State::Authority:
      if (c == '@') {
        // An earlier '@' turns out to belong to the credentials: "a@b@h" gives the user name
        // "a%40b". The inserted '%' is not in the Userinfo set, so it is not escaped again.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char ch : buffer_) {
          // Only the first colon separates name from password; later ones are encoded, so "a:b:c"
          // gives the password "b%3Ac".
          if (ch == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_percent_encoded(password_token_seen_ ? url_.password : url_.username, ch,
                                 EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return "missing host";
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return "missing host";
        auto host = parse_host(buffer_, !special());
        if (!host) return host.error();
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p_;
        if (special() && buffer_.empty()) return "missing host";
        auto host = parse_host(buffer_, !special());
        if (!host) return host.error();
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::Port:
      if (ascii::is_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          // Leading zeros go before the length test, so "00080" is 80. At most five digits remain,
          // which keeps the sum within 99999.
          const auto first = buffer_.find_first_not_of('0');
          const std::string_view digits = first == std::string::npos
                                              ? std::string_view("0")
                                              : std::string_view(buffer_).substr(first);
          if (digits.size() > 5) return "port out of range";
          unsigned port = 0;
          for (char d : digits) port = port * 10 + static_cast<unsigned>(d - '0');
          if (port > 65535) return "port out of range";
          if (default_port(url_.scheme) == port)
            url_.port.reset();
          else
            url_.port = static_cast<uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        return "invalid port";
      }
      return std::nullopt;

    case State::File:
      url_.scheme = "file";
      // A file URL has a host even if it is empty, which makes href write the "//".
      url_.host = std::string();
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          url_.query.reset();
          // A drive letter makes the reference absolute, so the base path is dropped whole, not
          // just its last segment.
          if (!starts_with_windows_drive_letter(from_here()))
            shorten_path(url_);
          else
            url_.path.clear();
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_windows_drive_letter(from_here()) && !base_->path.empty() &&
              is_normalized_windows_drive_letter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
        }
        state_ = State::Path;
        --p_;
      }
      return std::nullopt;

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // Kept in the buffer: it is the first path segment.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host = std::string();
          state_ = State::PathStart;
        } else {
          // Parsed as a domain, never as opaque, since file is a special scheme. "localhost" is
          // stored as the empty host, so both spellings compare equal.
          auto host = parse_host(buffer_, false);
          if (!host) return host.error();
          if (*host == "localhost") host->clear();
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --p_;
      }
      return std::nullopt;

    case State::Path:
      if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        const bool slash = is_slash(c);
        if (is_double_dot(buffer_)) {
          shorten_path(url_);
          // A final dot segment names a directory, so an empty segment is added to keep the
          // trailing slash: "/a/b/.." becomes "/a/". With a slash after it, the next segment takes
          // that place.
          if (!slash) url_.path.emplace_back();
        } else if (is_single_dot(buffer_)) {
          if (!slash) url_.path.emplace_back();
        } else {
          // Only the first segment can be a drive; '|' is not in the Path set, so "C|" arrives
          // here unescaped and becomes "C:".
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path.push_back(std::move(buffer_));
        }
        // Needed after the move too, since a moved-from string has no guaranteed content.
        buffer_.clear();
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        }
      } else {
        const auto bytes = run(special() ? "/\\?#" : "/?#");
        append_percent_encoded(buffer_, bytes, EncodeSet::Path);
        // Leaves p_ on the last byte taken, because the loop in run adds one.
        p_ += static_cast<std::ptrdiff_t>(bytes.size()) - 1;
      }
      return std::nullopt;

    case State::OpaquePath:
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        const auto bytes = run("?#");
        // The C0Control set leaves spaces and quotes inside an opaque path as they are.
        append_percent_encoded(url_.path[0], bytes, EncodeSet::C0Control);
        p_ += static_cast<std::ptrdiff_t>(bytes.size()) - 1;
      }
      return std::nullopt;

    case State::Query:
      // The query is encoded as a whole once it ends, which is the same as
      // encoding each run as it comes.
      if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        const auto bytes = run("#");
        // The two sets differ in the single quote, which is escaped for special schemes only.
        append_percent_encoded(*url_.query, bytes,
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        p_ += static_cast<std::ptrdiff_t>(bytes.size()) - 1;
      }
      return std::nullopt;

    case State::Fragment:
      if (c != kEof) {
        // A further '#' is ordinary text here, so the run goes to the end.
        const auto bytes = run("");
        append_percent_encoded(*url_.fragment, bytes, EncodeSet::Fragment);
        p_ += static_cast<std::ptrdiff_t>(bytes.size()) - 1;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// file is special but has no default port.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// base is used only during the call; the result holds copies of what it takes from it.
std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "//" at the start of a path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  // An empty query or fragment still writes its mark here, while search() and hash() return
  // nothing for it.
  if (query) {
    out += '?';
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

Origin Url::origin() const {
  if (scheme == "blob") {
    if (auto inner = parse(pathname());
        inner && (inner->scheme == "http" || inner->scheme == "https"))
      return inner->origin();
    return {};
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    Origin o;
    o.opaque = false;
    o.scheme = scheme;
    o.host = host.value_or(std::string());
    o.port = port;
    return o;
  }
  return {};
}

std::string Url::protocol() const {
  return scheme + ":";
}

std::string Url::host_port() const {
  if (!host) return {};
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::host_serialised() const {
  return host.value_or(std::string());
}

std::string Url::port_text() const {
  return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
  // For other paths each segment gets a slash before it, so the segments "a" and "" give "/a/",
  // and no segments give an empty string.
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// An opaque origin matches nothing, not even itself, although two of them serialise to the same
// "null".
bool Origin::same_origin(const Origin& other) const {
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
         port == other.port;
}

}  // namespace vorel::url
