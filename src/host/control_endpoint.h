// The test control channel's door in the host: a second WebSocket address
// beside the bridge, "/__twk/control?s=SECRET", through which a test drives
// the simulated desktop as a user would. It exists only in test mode: the
// host admits a connection there only when it runs in test mode, an
// endpoint is set, the request passes the same Host and Origin checks as
// the bridge, and the endpoint knows the secret.
//
// Threads: accept runs on the network thread, handle on the connection's
// message thread (in order per connection). Both may be called from several
// connections at once.
#pragma once

#include <string>
#include <string_view>

namespace twk::host {

inline constexpr std::string_view kControlPath = "/__twk/control";

class ControlEndpoint {
 public:
  virtual ~ControlEndpoint() = default;
  // True when `secret` is this channel's secret (compared in constant time).
  virtual bool accept(std::string_view secret) const = 0;
  // One request message in, its one reply out (both JSON texts).
  virtual std::string handle(std::string_view message) = 0;
};

// The secret of an address "PATH?...s=SECRET...", or empty when the path
// differs or no secret is given.
std::string query_secret(std::string_view target, std::string_view path);

}  // namespace twk::host
