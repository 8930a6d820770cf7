// The URL patterns of the permission grants: a subset of WHATWG URL Pattern
// constructor strings, "https://HOST" (one exact host) and "https://*.DOMAIN"
// (any host under DOMAIN, at any depth, but not DOMAIN itself), each with an
// optional trailing "/". Matching follows URL Pattern semantics for these
// forms: the host given without a port admits only the scheme's default port,
// and user name, password, path, query and fragment may be anything.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace vorel::url {

class UrlPattern {
 public:
  // Any constructor string outside the subset is an error, so a grant never
  // silently admits more (or less) than its text says.
  static std::expected<UrlPattern, std::string> compile(std::string_view constructor_string);

  bool matches(const Url& url) const;
  // The address is parsed first; one that does not parse matches nothing.
  bool matches(std::string_view address) const;

  const std::string& text() const { return text_; }

  // The compiled components, written as URL Pattern writes them.
  std::string_view protocol() const { return "https"; }
  std::string_view username() const { return "*"; }
  std::string_view password() const { return "*"; }
  std::string hostname() const { return any_subdomain_ ? "*" + host_ : host_; }
  std::string_view port() const { return ""; }
  std::string_view pathname() const { return "*"; }
  std::string_view search() const { return "*"; }
  std::string_view hash() const { return "*"; }

 private:
  std::string text_;
  std::string host_;  // the exact host, or ".DOMAIN" for any subdomain
  bool any_subdomain_ = false;
};

}  // namespace vorel::url
