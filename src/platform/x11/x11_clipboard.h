// The CLIPBOARD selection of an X11 display behind the platform's clipboard
// interface, served and read by a thread of its own with its own connection
// and an invisible window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/clipboard.h"

namespace twk::platform::x11 {

// Fails when the display or the XFixes extension cannot be had. Destroying
// it hands content of ours to a clipboard manager when one runs.
class X11Selection;
Result<std::unique_ptr<X11Selection>> open_x11_clipboard(const std::string& display_name);

inline constexpr std::string_view kClipboardSelection = "CLIPBOARD";

// A selection of ours as other clients take it.
class X11Selection : public Clipboard {
 public:
  // The windows other clients took our current content into (a conversion
  // of one of our targets; TARGETS and TIMESTAMP do not count), oldest
  // first, the first few only; started afresh with each content we offer.
  virtual std::vector<std::uint32_t> content_takers() = 0;
  // Whether a window that took our content (a requestor) belongs to the
  // application of `window`: taken_by asks it, and answers none while it is
  // unset. It may ask the display; it is never called on the selection's
  // own thread.
  using SameApplication = std::function<bool(std::uint32_t requestor, WindowHandle window)>;
  virtual void set_same_application(SameApplication test) = 0;
  // Gives the selection up while we own it: it has no owner afterwards.
  virtual Status release() = 0;
};

// Another selection (PRIMARY) served and read the same way; only CLIPBOARD
// is handed to a clipboard manager at the end.
Result<std::unique_ptr<X11Selection>> open_x11_selection(const std::string& display_name, std::string_view selection);

}  // namespace twk::platform::x11
