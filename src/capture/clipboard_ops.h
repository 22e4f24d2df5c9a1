// One-step clipboard and keystroke operations on the foreground application,
// with no read-back: the paste window message of the trigger deliveries,
// typing as Unicode key events, copying the user's selection for the
// launcher, and pasting an entry of the clipboard panel; plus the bodies of
// the commands write_and_paste and copy_result.
//
// All block the calling worker thread for their pauses. Phases (holding the
// input lock): copy_selection_from_foreground, paste_clipboard_into_foreground,
// write_and_paste. wm_paste_to_target and type_text are steps of a caller's
// phase and take nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "capture/capture_services.h"
#include "capture/delivery_env.h"

namespace twk::capture {

using namespace std::chrono_literals;
inline constexpr auto kTypedCharacterPause = 5ms;
inline constexpr auto kCopyRefocusSettle = 200ms;
inline constexpr auto kCopyClipboardClear = 30ms;
inline constexpr auto kCopyModifierSettle = 100ms;
inline constexpr auto kCopyChordStep = 30ms;
inline constexpr auto kCopySettle = 200ms;
inline constexpr auto kSelectAllSettle = 100ms;
inline constexpr auto kPanelPasteRefocus = 220ms;
inline constexpr auto kPanelPasteChordStep = 50ms;
inline constexpr auto kWriteBeforePaste = 80ms;

inline constexpr std::string_view kNothingToCopyResult = "Nothing to copy.";

// WM_PASTE (500 ms time-out) to the foreground window's render widget child,
// else to the foreground window; nothing without a foreground window.
void wm_paste_to_target(const CaptureServices& s);

// One batch of a Unicode key down and up per UTF-16 unit (two for a
// character outside the Basic Multilingual Plane), and 5 ms after each
// character. NUL characters are not typed.
void type_text(const CaptureServices& s, std::string_view text);

struct CopiedSelection {
  std::string text;
  bool select_all = false;  // the text came from Ctrl+A, Ctrl+C
  bool operator==(const CopiedSelection&) const = default;
};

// Copies the selection of the last foreground application with Ctrl+C (and,
// when allowed and nothing was selected, Ctrl+A first). The user's earlier
// clipboard content is written back once the copy is read, and the
// clipboard-history monitor is paused meanwhile, so the copy is never
// recorded.
CopiedSelection copy_selection_from_foreground(const CaptureServices& s, bool allow_select_all);

// Hides the clipboard panel, brings the last foreground application back and
// sends Ctrl+V through the input simulator. Nothing is typed when the
// simulator cannot be made, or when the window in front is not that
// application (it closed, or one of our windows stayed in front).
void paste_clipboard_into_foreground(const DeliveryEnv& env);

// write_and_paste: a usage event, the text on the clipboard, 80 ms, then the
// paste above. Never fails.
void write_and_paste(const DeliveryEnv& env, std::string_view text);

// copy_result: "Nothing to copy." for a blank text; else the text (with the
// HTML when it is not blank) on the clipboard.
Status copy_result(const CaptureServices& s, std::string_view text, const std::optional<std::string>& html);

}  // namespace twk::capture
