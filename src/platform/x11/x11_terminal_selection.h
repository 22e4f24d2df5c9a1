// The PRIMARY selection as the selection of a terminal without clipboard
// keys (xterm): what it has selected is read only while it owns PRIMARY,
// and an answer is offered in PRIMARY for its Shift+Insert. PRIMARY is a
// person's too (what a middle click pastes): once the terminal took the
// answer, it is put back as it was, the person's text served again by us
// (the application that had it selected lost it to the offer), or no owner
// when there was none.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "platform/terminal_keys.h"
#include "platform/x11/x11_clipboard.h"

namespace twk::platform::x11 {

class Connection;
class X11Windows;

// How long the terminal may take to read the answer after its paste key;
// past it PRIMARY keeps the answer (a terminal that reads it later must
// never get the person's old text instead, a command perhaps).
inline constexpr std::chrono::milliseconds kPasteTakeLimit{5000};

class X11TerminalSelection final : public TerminalSelection {
 public:
  // Fails when the display or the selection's own connection cannot be had.
  static Result<std::unique_ptr<X11TerminalSelection>> open(const std::string& display_name, X11Windows& windows);
  ~X11TerminalSelection() override;

  std::optional<std::string> selected_text(WindowHandle terminal) override;
  bool offer(std::string_view text) override;
  void pasted(WindowHandle terminal) override;

  // Whether the X window `window` is one of the application's of `app` (a
  // window of the client that made it, or of its process).
  bool same_client(std::uint32_t window, WindowHandle app);

 private:
  X11TerminalSelection(std::unique_ptr<Connection> conn, std::unique_ptr<X11Selection> primary, X11Windows& windows);
  bool owned_by(WindowHandle terminal);
  std::uint32_t owner_pid(std::uint32_t window);
  std::uint32_t primary_owner();
  void restorer_main();
  void put_back(std::uint64_t offer);

  std::unique_ptr<Connection> conn_;
  std::unique_ptr<X11Selection> primary_;
  X11Windows& windows_;

  std::mutex m_;
  std::condition_variable wake_;
  // What PRIMARY held before the first offer not yet put back: its text, or
  // none when it had no owner (or its owner gave nothing).
  std::optional<std::optional<std::string>> before_;
  std::uint64_t offers_ = 0;          // offers made so far; the last one is ours in PRIMARY
  std::uint32_t offer_sequence_ = 0;  // PRIMARY's change count right after the last offer
  // The paste that waits for the terminal to take the answer (its offer's
  // number, 0 for none), and the terminal.
  std::uint64_t waiting_offer_ = 0;
  WindowHandle waiting_terminal_ = kNoWindow;
  // The person's text we serve again after a paste, and PRIMARY's change
  // count then: an offer while it is still ours puts it back again.
  std::optional<std::string> served_back_;
  std::uint32_t served_back_sequence_ = 0;
  bool stop_ = false;
  std::thread restorer_;
};

}  // namespace twk::platform::x11
