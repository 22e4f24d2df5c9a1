// The two ways of telling the user something outside a page's own content:
// a system notification (toast) and an in-app toast shown by the pages.
#pragma once

#include <string_view>

#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/notifier.h"

namespace twk::core {

// Shows a system notification with this title and body. When
// `respect_switch` is set and the user's notifications switch is off, shows
// nothing. What the notifier reports is ignored. Callable from any thread;
// the state lock is released before the notifier is called.
void show_system_notification(platform::Notifier& notifier, SharedState& state, std::string_view title,
                              std::string_view body, bool respect_switch);

// Emits "show-toast" {type, title, message} to every window. `type` passes
// through unchanged ("info" when a page gives none; the workflow runner
// uses "error").
void emit_show_toast(EventSink& events, std::string_view type, std::string_view title, std::string_view message);

}  // namespace twk::core
