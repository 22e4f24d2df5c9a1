// The CLIPBOARD selection of an X11 display behind the platform's clipboard
// interface, served and read by a thread of its own with its own connection
// and an invisible window.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clipboard.h"

namespace twk::platform::x11 {

// Fails when the display or the XFixes extension cannot be had. Destroying
// it hands content of ours to a clipboard manager when one runs.
Result<std::unique_ptr<Clipboard>> open_x11_clipboard(const std::string& display_name);

inline constexpr std::string_view kClipboardSelection = "CLIPBOARD";

// Another selection (PRIMARY) served and read the same way; only CLIPBOARD
// is handed to a clipboard manager at the end.
Result<std::unique_ptr<Clipboard>> open_x11_selection(const std::string& display_name, std::string_view selection);

}  // namespace twk::platform::x11
