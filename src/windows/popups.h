// The common mechanism of every pop-up and dialog: look the window up by
// its label; show an existing one again (or close it and build anew, for
// the windows that are always rebuilt); otherwise build it from its recipe,
// give it its material (backdrop or shadow, rounded corners, the
// no-activate style) and let its page-load hook show it once the page has
// loaded. Also the shared operations around it: closing the other quick
// pop-ups, bringing a dialog to the front, the page-load hooks and a delayed
// show.
//
// Builders run on tasks or worker threads, never on the event loop: each
// window operation is a message to the loop and waits for its answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/window_model.h"
#include "windows/window_env.h"
#include "windows/window_table.h"

namespace twk::windows {

// The bring-to-front sequence of a dialog: on top after 80 ms, back to
// normal 160 ms later unless the user keeps windows on top.
inline constexpr platform::Millis kRaiseOnTopDelay{80};
inline constexpr platform::Millis kRaiseSettleDelay{160};

struct PopupRequest {
  std::string label;
  // The window's own show path when it already exists (unset: nothing).
  // Not used for the windows that are always rebuilt.
  std::function<Status(const WindowRef&)> show_existing;
  // Building a new window: its own part of the recipe: size, position, title,
  // flags and colours, computed only when a window is to be built. Label,
  // page (when empty), decorations, visibility, transparency, page-load
  // hook and initialisation scripts are set by the builder.
  std::function<host::WindowRecipe()> make_recipe;
  // The no-activate style beyond the windows that always have it (the
  // actions pop-up opened to capture a selection, the clipboard panel built
  // in advance).
  bool no_activate = false;
};

struct PopupOutcome {
  WindowRef window;
  bool built = false;  // false: an existing window was shown again
};

// Runs the builder's steps in their order. A failed build answers the
// window's error prefix followed by the host's error text.
Result<PopupOutcome> create_popup(WindowEnv& env, const PopupRequest& request);

// The recipe of the small always-on-top pop-ups (typing, notification,
// voice, update card): no title, fixed size, no taskbar button, translucent
// on the Windows 11 look and opaque below.
host::WindowRecipe small_popup_recipe(WindowEnv& env, host::LogicalSize size, host::LogicalPosition position,
                                      bool focused, bool closable);

// Closes each quick pop-up (launcher, actions, clipboard panel, voice) that
// exists and is not `keep`; their close handlers run.
void close_other_popups(WindowEnv& env, std::string_view keep);

// Shows and focuses a dialog, then brings it in front of the application
// that holds the foreground on a detached thread (see kRaise*).
void show_popup_on_thread(WindowEnv& env, const WindowRef& window);

// After `delay` on a thread of its own: show, and focus when asked, or when
// `focus_asked` was set by then (a focus asked for while the window was
// still hidden, which a hidden window cannot take).
void show_window_after_delay(WindowEnv& env, const WindowRef& window, bool focus, platform::Millis delay,
                             std::shared_ptr<const std::atomic<bool>> focus_asked = nullptr);

// The page-load hook of a window kind. `focus` is the actions pop-up's
// build-time focus flag. The hooks run on the event loop.
host::PageLoadHook make_page_load_hook(WindowEnv& env, PageLoadHookKind kind, bool focus = true);

// The typing pop-up's current state as its three events, emitted to every
// page: "typing-hint", "typing-outcome", "typing-persona".
void emit_typing_state(WindowEnv& env);
// An open typing pop-up's refresh: "typing-label" with `label`, then
// "typing-outcome", "typing-persona" and "typing-hint".
void emit_typing_refresh(WindowEnv& env, std::string_view label);
// The text of an outcome code (0 to 3; any other code counts as 0): null
// for 0.
std::optional<std::string_view> typing_outcome_text(unsigned code);

}  // namespace twk::windows
