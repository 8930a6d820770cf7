// Host parsing for the URL parser and the URL patterns.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vorel::url {

// Parses a host as it appears between "//" and the port or path, and returns
// its serialised form: "[v6]", dotted IPv4, an ASCII domain, or (when opaque,
// for schemes that are not special) the percent-encoded opaque host. The error
// is the reason.
std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque);

// True when an ASCII domain would be read as an IPv4 address (its last label
// is a number).
bool ends_in_number(std::string_view ascii_domain);

// Domain to ASCII (UTS #46 as URLs use it); fails on errors that URLs keep.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

}  // namespace vorel::url
