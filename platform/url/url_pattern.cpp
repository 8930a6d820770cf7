/*
 * Turns a pattern string into a host comparison and tests addresses against it. Compiling strips
 * the scheme, one trailing slash and the wildcard in that order, then stores the parsed host, so
 * matching needs no further parsing of the pattern. An address given as text is parsed into a Url
 * first and takes the same path as one already parsed.
 */
#include "platform/url/url_pattern.h"

#include "platform/base/ascii.h"
#include "platform/url/host.h"

namespace vorel::url {
namespace {

// Letters, digits, "-", "." and "_", or non-ASCII (an IDN): nothing that URL
// Pattern reads as syntax, and nothing that ends a host.
bool is_plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c >= 0x80 || ascii::is_alnum(c) || c == '-' || c == '.' || c == '_') continue;
    return false;
  }
  return true;
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view constructor_string) {
  const auto unsupported = [&] {
    return std::unexpected("unsupported URL pattern \"" + std::string(constructor_string) + "\"");
  };
  constexpr std::string_view kPrefix = "https://";
  std::string_view rest = constructor_string;
  if (rest.size() < kPrefix.size()) return unsupported();
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (ascii::to_lower(rest[i]) != kPrefix[i]) return unsupported();
  rest.remove_prefix(kPrefix.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  UrlPattern pattern;
  pattern.text_ = std::string(constructor_string);
  if (rest.starts_with("*.")) {
    pattern.any_subdomain_ = true;
    rest.remove_prefix(2);
  }
  // Refuses an empty host, a port, a user name, a path or a second "*" before parse_host sees it.
  if (!is_plain_host(rest)) return unsupported();
  auto host = parse_host(rest, false);
  if (!host) return std::unexpected("invalid host in URL pattern \"" + pattern.text_ + "\"");
  if (pattern.any_subdomain_) {
    // A wildcard before a number would match IPv4 addresses, not subdomains.
    if (ends_in_number(*host)) return unsupported();
    // The kept dot marks a label boundary: ".a.com" matches "x.a.com" but neither "a.com" nor
    // "xa.com".
    pattern.host_ = "." + *host;
  } else {
    pattern.host_ = std::move(*host);
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  // A Url never stores its scheme's default port, so ":443" passes here and a port that is set is
  // a different one.
  if (url.scheme != "https" || url.port || !url.host) return false;
  const std::string& host = *url.host;
  if (!any_subdomain_) return host == host_;
  return host.size() >= host_.size() && host.ends_with(host_);
}

bool UrlPattern::matches(std::string_view address) const {
  auto url = parse(address);
  return url && matches(*url);
}

}  // namespace vorel::url
