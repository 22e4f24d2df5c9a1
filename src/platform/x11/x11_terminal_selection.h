// The PRIMARY selection as the selection of a terminal without clipboard
// keys (xterm): what it has selected is read only while it owns PRIMARY,
// and an answer is offered in PRIMARY for its Shift+Insert.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/terminal_keys.h"

namespace twk::platform::x11 {

class Connection;
class X11Windows;

class X11TerminalSelection final : public TerminalSelection {
 public:
  // Fails when the display or the selection's own connection cannot be had.
  static Result<std::unique_ptr<X11TerminalSelection>> open(const std::string& display_name, X11Windows& windows);
  ~X11TerminalSelection() override;

  std::optional<std::string> selected_text(WindowHandle terminal) override;
  bool offer(std::string_view text) override;

 private:
  X11TerminalSelection(std::unique_ptr<Connection> conn, std::unique_ptr<Clipboard> primary, X11Windows& windows);
  bool owned_by(WindowHandle terminal);
  std::uint32_t owner_pid(std::uint32_t window);

  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Clipboard> primary_;
  X11Windows& windows_;
};

}  // namespace twk::platform::x11
