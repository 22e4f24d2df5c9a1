#include "capture/clipboard_ops.h"

#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/delivery.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/message_timeouts.h"
#include "platform/input.h"

namespace twk::capture {
namespace {

using Sim = platform::InputSimulator;
namespace wm = platform::wm;

WindowHandle last_foreground(const CaptureServices& s) {
  return s.state.with([](core::AppState& st) { return st.last_foreground_window; });
}

// Brings the last foreground application back when one of our own windows
// (or none) is in front, then waits `settle`. Another application in front
// is where the person is now: the tracker names a switch a moment after it
// happened, and bringing its last one back would act on the window the
// person just left.
void bring_back_last_foreground(const CaptureServices& s, WindowHandle last, platform::Nanos settle) {
  const WindowHandle front = s.desktop.windows.foreground_window();
  if (last == platform::kNoWindow || last == front) return;
  if (front != platform::kNoWindow && !is_own_process_window(s, front)) return;
  if (s.desktop.windows.is_window(last)) s.desktop.windows.set_foreground_window(last);
  s.clock.sleep_for(settle);
}

// Ctrl held around one click of a character, with the given pause on either
// side of the click.
void ctrl_click(Sim& sim, char32_t key, const CaptureServices& s, platform::Nanos step) {
  (void)sim.press(Sim::Modifier::kControl);
  s.clock.sleep_for(step);
  (void)sim.click(key);
  s.clock.sleep_for(step);
  (void)sim.release(Sim::Modifier::kControl);
}

std::string read_clipboard_text(const CaptureServices& s) { return s.desktop.clipboard.read_text().value_or(""); }

// The user's clipboard before a copy: its text, else its picture.
struct SavedClipboard {
  std::optional<std::string> text;
  std::optional<platform::ClipboardImage> image;
};

SavedClipboard save_clipboard(const CaptureServices& s) {
  SavedClipboard saved;
  if (auto text = s.desktop.clipboard.read_text(); text.ok()) {
    saved.text = std::move(text).value();
  } else if (auto image = s.desktop.clipboard.read_image(); image.ok()) {
    saved.image = std::move(image).value();
  }
  return saved;
}

void restore_clipboard(const CaptureServices& s, const SavedClipboard& saved) {
  if (saved.text) {
    (void)s.desktop.clipboard.write_text(*saved.text);
  } else if (saved.image) {
    (void)s.desktop.clipboard.write_image(*saved.image);
  } else {
    (void)s.desktop.clipboard.clear();
  }
}

// The clipboard's text if it changed since `emptied` (its sequence number
// after the copy's emptying), else nothing: an emptying that failed leaves
// the text the clipboard held before, which a copy that never landed must
// not pass off as the selection.
std::string copied_since(const CaptureServices& s, std::uint32_t emptied) {
  if (s.desktop.clipboard.sequence_number() == emptied) return {};
  return read_clipboard_text(s);
}

CopiedSelection copy_with_simulator(const CaptureServices& s, bool allow_select_all, std::uint32_t emptied) {
  auto made = s.desktop.keyboard.create_simulator();
  if (!made.ok()) return {copied_since(s, emptied), true};
  Sim& sim = *made.value();
  for (Sim::Modifier m : {Sim::Modifier::kControl, Sim::Modifier::kShift, Sim::Modifier::kAlt}) {
    (void)sim.release(m);
  }
  s.clock.sleep_for(kCopyModifierSettle);
  ctrl_click(sim, U'c', s, kCopyChordStep);
  s.clock.sleep_for(kCopySettle);
  std::string copy = copied_since(s, emptied);
  if (!trim(copy).empty()) return {std::move(copy), false};
  if (!allow_select_all) return {};
  ctrl_click(sim, U'a', s, kCopyChordStep);
  s.clock.sleep_for(kSelectAllSettle);
  ctrl_click(sim, U'c', s, kCopyChordStep);
  s.clock.sleep_for(kCopySettle);
  return {copied_since(s, emptied), true};
}

// The panel paste with the input lock held.
void paste_clipboard_locked(const DeliveryEnv& env) {
  const CaptureServices& s = env.capture;
  env.hide_if_open(kClipboardPanelLabel);
  const WindowHandle last = last_foreground(s);
  bring_back_last_foreground(s, last, kPanelPasteRefocus);
  const WindowHandle front = s.desktop.windows.foreground_window();
  if (front == platform::kNoWindow || is_own_process_window(s, front)) return;
  if (last != platform::kNoWindow && front != last) return;
  auto made = s.desktop.keyboard.create_simulator();
  if (!made.ok()) return;
  ctrl_click(*made.value(), U'v', s, kPanelPasteChordStep);
}

}  // namespace

void wm_paste_to_target(const CaptureServices& s) {
  const WindowHandle front = s.desktop.windows.foreground_window();
  if (front == platform::kNoWindow) return;
  const WindowHandle widget = s.desktop.windows.find_child_window(front, platform::kNoWindow, kRenderWidgetClass, {});
  const WindowHandle target = widget != platform::kNoWindow ? widget : front;
  s.desktop.windows.send_message_timeout(target, platform::WindowMessage{wm::kPaste, 0, 0, nullptr, nullptr},
                                         kClipboardMessageTimeout);
}

void type_text(const CaptureServices& s, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = utf8::decode(text, i);
    if (cp == 0) continue;
    std::string one;
    utf8::append(one, cp);
    for (char16_t unit : utf8::to_utf16(one)) {
      platform::KeyInput down;
      down.scan = static_cast<std::uint16_t>(unit);
      down.flags = platform::key_flag::kUnicode;
      platform::KeyInput up = down;
      up.flags |= platform::key_flag::kKeyUp;
      send_keys(s, {down, up});
    }
    s.clock.sleep_for(kTypedCharacterPause);
  }
}

CopiedSelection copy_selection_from_foreground(const CaptureServices& s, bool allow_select_all) {
  auto phase = s.input_lock.acquire();
  bring_back_last_foreground(s, last_foreground(s), kCopyRefocusSettle);
  wait_modifiers_released(s);
  auto pause = pause_clipboard_monitor(s);
  const SavedClipboard saved = save_clipboard(s);
  (void)s.desktop.clipboard.write_text("");
  const std::uint32_t emptied = s.desktop.clipboard.sequence_number();
  s.clock.sleep_for(kCopyClipboardClear);
  CopiedSelection copied = copy_with_simulator(s, allow_select_all, emptied);
  restore_clipboard(s, saved);
  return copied;
}

void paste_clipboard_into_foreground(const DeliveryEnv& env) {
  auto phase = env.capture.input_lock.acquire();
  paste_clipboard_locked(env);
}

void write_and_paste(const DeliveryEnv& env, std::string_view text) {
  if (env.hooks.usage) env.hooks.usage("action_used", Json{{"mode", "paste"}, {"surface", "clipboard"}});
  auto phase = env.capture.input_lock.acquire();
  // A clipboard held by another program keeps its old content: pasting now
  // would put that into the application instead.
  if (!write_clipboard(env.capture, text)) return;
  env.capture.clock.sleep_for(kWriteBeforePaste);
  paste_clipboard_locked(env);
}

Status copy_result(const CaptureServices& s, std::string_view text, const std::optional<std::string>& html) {
  if (trim(text).empty()) return fail(std::string(kNothingToCopyResult));
  std::optional<std::string_view> fragment;
  if (html) fragment = *html;
  write_clipboard(s, text, fragment);
  return {};
}

}  // namespace twk::capture
