#include "platform/x11/x11_desktop.h"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/utf8.h"
#include "platform/diag.h"
#include "platform/terminal_keys.h"
#include "platform/x11/x11_accessibility.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_processes.h"
#include "platform/x11/x11_registry.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_terminal_selection.h"
#include "platform/x11/x11_windows.h"

namespace twk::platform::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the end waits for a burst of keys in progress to finish.
constexpr std::chrono::milliseconds kKeysEndLimit{400};

// The desktop offers no composition entry: our windows' look is the
// browser's, and no accent or window-manager attribute is set.
class NoComposition final : public WindowComposition {
 public:
  bool has_composition_entry() override { return false; }
  bool set_accent_policy(WindowHandle /*window*/, const AccentPolicy& /*accent*/) override { return false; }
  std::int32_t set_window_attribute(WindowHandle /*window*/, std::uint32_t /*attribute*/,
                                    std::uint32_t /*value*/) override {
    return -1;
  }
};

class X11Desktop final : public DesktopPlatform {
 public:
  explicit X11Desktop(std::unique_ptr<DesktopPlatform> fallback)
      : fallback_(std::move(fallback)), sim_(fallback_->desktop()) {}

  Status open(X11DesktopOptions& options) {
    auto diag = [&options](const std::string& line) {
      if (options.note) options.note(line);
    };
    auto windows = X11Windows::open(options.display, std::move(options.on_display_lost));
    if (!windows) return fail(windows.error());
    windows_ = std::move(windows).value();
    screen_ = std::make_unique<X11Screen>(windows_->connection());
    registry_ = std::make_unique<X11Registry>(sim_.registry);

    if (auto input = X11Input::open(options.display)) {
      input_ = std::move(input).value();
      if (options.loop != nullptr) input_->set_handler_loop(*options.loop);
    } else {
      diag("[x11] keys: " + input.error() + "; typed triggers, synthetic keys and global shortcuts stay simulated");
    }
    if (auto clip = open_x11_clipboard(options.display)) {
      clipboard_ = std::move(clip).value();
    } else {
      diag("[x11] clipboard: " + clip.error() + "; the clipboard stays simulated");
    }
    if (input_) {
      // Copy and paste reach a terminal through its selection (PRIMARY and
      // Shift+Insert), never as control characters for its program.
      if (auto selection = X11TerminalSelection::open(options.display, *windows_)) {
        terminal_selection_ = std::move(selection).value();
        // Whether an application took a paste: it asked for our clipboard
        // from one of its windows.
        if (clipboard_) {
          clipboard_->set_same_application(
              [terminals = terminal_selection_.get()](std::uint32_t requestor, WindowHandle window) {
                return terminals->same_client(requestor, window);
              });
        }
      } else {
        diag("[x11] terminal selection: " + selection.error() + "; terminals get no copy and no paste");
      }
      Clipboard& clipboard = clipboard_ ? *clipboard_ : sim_.clipboard;
      terminal_keys_ =
          std::make_unique<TerminalKeyboard>(*input_, *windows_, clipboard, terminal_selection_.get(), real_clock());
    }
    if (auto a11y = X11Accessibility::open(options.records)) {
      a11y_ = std::move(a11y).value();
      X11Windows* w = windows_.get();
      a11y_->set_foreground_pid([w] { return w->window_thread_process_id(w->foreground_window()).process_id; });
      a11y_->set_foreground_frame([w]() -> std::optional<X11Accessibility::ForegroundFrame> {
        const WindowHandle front = w->foreground_window();
        const auto rect = front != kNoWindow ? w->window_rect(front) : std::nullopt;
        if (!rect) return std::nullopt;
        return X11Accessibility::ForegroundFrame{utf8::from_utf16(w->window_text(front, 1024)), *rect};
      });
      windows_->set_accessibility(a11y_.get());
    } else {
      diag("[x11] accessibility: " + a11y.error() + "; other applications' text is reached through the clipboard only");
    }
    return {};
  }

  ~X11Desktop() override {
    // The window system calls into the accessibility layer: it goes first.
    if (windows_) windows_->set_accessibility(nullptr);
    // The clipboard's question goes through the terminal selection, which
    // goes before it.
    if (clipboard_) clipboard_->set_same_application(nullptr);
  }

  Desktop desktop() override {
    KeyboardInput& keyboard = terminal_keys_ ? static_cast<KeyboardInput&>(*terminal_keys_) : sim_.keyboard;
    InputHooks& hooks = input_ ? static_cast<InputHooks&>(*input_) : sim_.hooks;
    GlobalHotkeys& hotkeys = input_ ? static_cast<GlobalHotkeys&>(*input_) : sim_.hotkeys;
    Clipboard& clipboard = clipboard_ ? *clipboard_ : sim_.clipboard;
    Automation& automation = a11y_ ? static_cast<Automation&>(*a11y_) : sim_.automation;
    return Desktop{*windows_,  processes_, keyboard,   hooks,   clipboard,
                   automation, *screen_,   *registry_, hotkeys, sim_.ocr};
  }
  WindowComposition& composition() override { return composition_; }
  OwnWindows& own_windows() override { return *windows_; }

  // Lasting settings first, each piece bounded by itself: the accessibility
  // setting (its own short bus time-out), the keyboard (spare keycodes, the
  // private master), then the clipboard with the time left. The X server
  // drops our key grabs and selections with the connections.
  void end(DesktopEnding how, Instant deadline) override {
    const auto start = SteadyClock::now();
    if (a11y_) a11y_->end(how, deadline);
    if (input_) input_->end(std::min(deadline, SteadyClock::now() + kKeysEndLimit));
    // The clipboard's own ending: a read in progress is abandoned, content
    // of ours goes to a running clipboard manager, and its thread stops.
    if (clipboard_) clipboard_->end(deadline);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    diag("[desktop] the X11 desktop ended in " + std::to_string(took.count()) + " ms");
  }

 private:
  // Declared first, destroyed last: the pieces below may stand on it.
  std::unique_ptr<DesktopPlatform> fallback_;
  Desktop sim_;
  ProcProcessTable processes_;
  NoComposition composition_;
  std::unique_ptr<X11Accessibility> a11y_;
  std::unique_ptr<X11Windows> windows_;
  std::unique_ptr<X11Screen> screen_;
  std::unique_ptr<X11Registry> registry_;
  std::unique_ptr<X11Input> input_;
  std::unique_ptr<X11Selection> clipboard_;
  std::unique_ptr<X11TerminalSelection> terminal_selection_;
  std::unique_ptr<TerminalKeyboard> terminal_keys_;
};

}  // namespace

Result<std::unique_ptr<Connection>> check_x11_desktop(const std::string& display) {
  auto conn = Connection::open(display);
  if (!conn) return conn;
  xcb_connection_t* c = conn.value()->get();
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (xi == nullptr || xi->present == 0) return fail("the display has no XInput2 extension");
  auto version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool xi2 = version != nullptr && version->major_version >= 2;
  std::free(version);
  if (!xi2) return fail("the display's XInput is older than 2.2");
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) return fail("the display has no XTEST extension");
  return conn;
}

Result<std::unique_ptr<DesktopPlatform>> open_x11_desktop(X11DesktopOptions options) {
  if (!options.fallback) return fail("the X11 desktop needs its fallback pieces");
  auto desk = std::make_unique<X11Desktop>(std::move(options.fallback));
  if (auto opened = desk->open(options); !opened) return fail(opened.error());
  return std::unique_ptr<DesktopPlatform>(std::move(desk));
}

}  // namespace twk::platform::x11
