// What the window model needs of the bridge: a secret per built window (its
// page URL carries it, and only it opens the window's WebSocket), named
// calls into a page, and the origin the pages are served from.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace twk::host {

class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // A fresh secret for the label; any older one dies with its connection.
  virtual std::string issue_secret(const std::string& label) = 0;
  // The label's secret dies and its page is disconnected.
  virtual void revoke(const std::string& label) = 0;
  // Calls the page function registered under `name` (in place of running a
  // script in the page). Fails when the window has no connected page.
  virtual Status call_page(std::string_view label, std::string_view name, const OrderedJson& args) = 0;
  // "http://127.0.0.1:PORT"
  virtual std::string page_origin() const = 0;
};

}  // namespace twk::host
