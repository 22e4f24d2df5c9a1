// Every window of the system by label: its page, the error prefix of a
// failed build, the page-load hook it is built with, and its material (the
// translucent backdrop on the Windows 11 look, shadow, corners, the page's
// initialisation script).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "host/build_config.h"

namespace twk::windows {

// The page-load hook a window is built with.
enum class PageLoadHookKind {
  kNone,
  kShowOnPageLoad,  // on finished: show, then focus
  kShowDialog,      // on finished: show_popup_on_thread
  kUpdate,          // on finished: show (no focus)
  kResult,          // on finished: log "[window] ai-result painted", then show (no focus)
  kActions,         // on finished: show; focus only when built with focus
  kTyping,          // on started and on finished: the three typing events
};

// What a window gets on the Windows 11 look (build 22000 or later).
enum class Backdrop {
  kNone,
  kAtBuild,          // right after the build
  kAfterFirstPaint,  // not at the build: the clipboard panel applies it once its page has painted
};

// What a window gets below build 22000.
enum class PlainLook { kNothing, kNoShadow };

enum class InitScript {
  kNone,
  kAcrylic,  // the acrylic script, on the Windows 11 look only
  kFlag,     // the flag script, always
};

// When a window asks for rounded corners after its build.
enum class Corners : std::uint8_t {
  kNone,
  kAlways,
  kWindows11,  // on the Windows 11 look only (the clipboard panel)
};

struct WindowKind {
  std::string_view label{};
  std::string_view page{};          // empty: no page ("preview")
  std::string_view error_prefix{};  // empty: not built by a pop-up builder
  PageLoadHookKind hook = PageLoadHookKind::kNone;
  Backdrop backdrop = Backdrop::kNone;
  PlainLook plain = PlainLook::kNothing;
  std::string_view backdrop_log{};  // followed by true or false
  InitScript script = InitScript::kNone;
  Corners corners = Corners::kAlways;
  bool no_activate = false;     // always built with the no-activate and tool-window styles
  bool always_rebuilt = false;  // an existing window is closed and built anew
  // Window and page background set again after the backdrop.
  std::optional<host::Rgba> background_after_backdrop{};
};

// The translucent pop-ups' colours on the Windows 11 look, and the opaque
// one of the dialogs (and of most pop-ups below build 22000).
inline constexpr host::Rgba kTranslucentBackground{26, 27, 31, 237};
inline constexpr host::Rgba kTranslucentOpaqueBackground{26, 27, 31, 255};
inline constexpr host::Rgba kDialogBackground{27, 28, 32, 255};
// The small always-on-top pop-ups (typing, notification, voice, update):
// translucent on the Windows 11 look, opaque below.
inline constexpr host::Rgba popup_background(bool windows11) {
  return windows11 ? kTranslucentBackground : kDialogBackground;
}

// nullptr for an unknown label.
const WindowKind* find_window_kind(std::string_view label);

// The quick pop-ups that close each other, in the order they are closed.
inline constexpr std::array<std::string_view, 4> kQuickPopups = {"palette", "actions", "clipboard", "voice"};

inline constexpr std::string_view kMainLabel = "main";

}  // namespace twk::windows
