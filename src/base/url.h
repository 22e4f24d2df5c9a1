// Reading the parts of an absolute URL ("scheme://[userinfo@]host[:port]"
// followed by a path, query or fragment): our own small parser, so that
// reading a host name (the own service's, at start) does not load the
// transfer library, and so that what counts as a web address does not
// change with that library's release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

struct UrlParts {
  std::string scheme;    // lower-cased
  std::string userinfo;  // as written, without its "@"; empty when there is none
  // As written, letter case kept; an IPv6 literal keeps its brackets and
  // loses its zone ("[fe80::1%25eth0]" gives "[fe80::1]").
  std::string host;
  std::optional<std::uint16_t> port;  // none when absent or empty ("h:")
  std::string rest;                   // from the first "/", "?" or "#" after the authority, as written
};

// Fails (nullopt) on anything that is not such a URL: no scheme or no "//",
// an empty host, a host with characters a host name cannot have, a
// bracketed literal that is not an IPv6 address, a port that is not a
// number up to 65535, two "@", and any space or control character
// anywhere. Only the authority is checked; the rest is taken as it is.
std::optional<UrlParts> parse_url(std::string_view text);

}  // namespace twk
