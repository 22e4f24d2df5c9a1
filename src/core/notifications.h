// In-app toasts: the one way to ask the pages for a toast.
#pragma once

#include <string_view>

#include "core/events.h"

namespace twk::core {

// Emits "show-toast" {type, title, message} to every window. `type` passes
// through unchanged ("info" when a page gives none; the workflow runner
// uses "error").
void emit_show_toast(EventSink& events, std::string_view type, std::string_view title, std::string_view message);

}  // namespace twk::core
