#include "base/url.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace twk {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A dotted IPv4 address: four decimal numbers up to 255.
bool ipv4_ok(std::string_view s) {
  int parts = 0;
  for (std::string_view part : split(s, '.')) {
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++parts;
  }
  return parts == 4;
}

// Counts the 16-bit groups of one side of an IPv6 address ("" has none);
// -1 when a group is not 1-4 hex digits. Only the address's last group
// (`may_end_in_ipv4`) may be a dotted IPv4 address, which counts as two.
int ipv6_groups(std::string_view side, bool may_end_in_ipv4) {
  if (side.empty()) return 0;
  const std::vector<std::string_view> groups = split(side, ':');
  int count = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string_view g = groups[i];
    if (may_end_in_ipv4 && i + 1 == groups.size() && g.find('.') != std::string_view::npos) {
      if (!ipv4_ok(g)) return -1;
      count += 2;
    } else if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), is_hex)) {
      return -1;
    } else {
      ++count;
    }
  }
  return count;
}

// Eight groups, or fewer with one "::" standing for at least one zero group.
bool ipv6_ok(std::string_view s) {
  const std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) return ipv6_groups(s, true) == 8;
  if (s.find("::", gap + 1) != std::string_view::npos) return false;
  const std::string_view tail = s.substr(gap + 2);
  // The groups before the gap never end the address, so never in IPv4.
  const int before = ipv6_groups(s.substr(0, gap), false);
  const int after = ipv6_groups(tail, true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

// Letters, digits, "-", ".", "_", "~", and bytes of non-ASCII (a UTF-8
// international name): nothing that could end the host or change what it
// means ("%", "\", "@", ":", sub-delimiters).
bool host_name_ok(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
           static_cast<unsigned char>(c) >= 0x80;
  });
}

// Digits only, at most 65535; an empty port is allowed and means none.
bool read_port(std::string_view text, std::optional<std::uint16_t>& port) {
  if (text.empty()) return true;
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) return false;
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  UrlParts out;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  if (text.substr(colon + 1, 2) != "//") return std::nullopt;
  out.scheme = ascii_lower(scheme);

  std::string_view authority = text.substr(colon + 3);
  const std::size_t end = authority.find_first_of("/?#");
  if (end != std::string_view::npos) {
    out.rest = std::string(authority.substr(end));
    authority = authority.substr(0, end);
  }
  if (authority.find('\\') != std::string_view::npos) return std::nullopt;
  const std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    out.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }

  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view address = authority.substr(1, close - 1);
    // A zone ("%25eth0", or a bare "%eth0" as some write it) names a local
    // interface; it is not part of the address.
    address = address.substr(0, address.find('%'));
    if (!ipv6_ok(address)) return std::nullopt;
    out.host = "[" + std::string(address) + "]";
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !read_port(after.substr(1), out.port))) return std::nullopt;
    return out;
  }
  const std::size_t port_colon = authority.find(':');
  const std::string_view host = authority.substr(0, port_colon);
  if (!host_name_ok(host)) return std::nullopt;
  if (port_colon != std::string_view::npos && !read_port(authority.substr(port_colon + 1), out.port)) {
    return std::nullopt;
  }
  out.host = std::string(host);
  return out;
}

}  // namespace twk
