// The foreground application as the pages ask for it: its name and kind,
// the text it offers now (UI Automation first, then the clipboard) and the
// actions suggested for it; the suggestions alone; and whether a text is
// program code. None of these commands fails: what cannot be read gives
// empty values and the Other kind.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "capture/app_category.h"
#include "capture/capture_services.h"

namespace twk::core::commands {
class CommandTable;
}

namespace twk::capture {

// The text the application in front offers now, with its one-line label.
struct OfferedText {
  std::string text;   // trimmed; empty when nothing is offered
  std::string label;  // Selected: "...", In field: "..." or From clipboard: "..."
  bool is_selection = false;
  bool from_uia = false;
};

// UI Automation first (when detection is on, up to 800 ms with the state
// lock held, as the capture flows do), then the clipboard's text. The
// clipboard is only read, never written.
OfferedText collect_offered_text(const CaptureServices& s);

// get_app_context: {"actions", "app_category", "app_name", "detected_text",
// "has_selection", "text_preview"}. When the launcher's working text is
// empty, the offered text is collected and stored as that working text.
OrderedJson get_app_context(const CaptureServices& s);
// get_context_actions: the suggestions for the stored app context (the
// defaults when there is none).
OrderedJson get_context_actions(const CaptureServices& s);
// detect_code_context: {"is_code", "language"}; "Unknown" for a text that
// is not code.
OrderedJson detect_code_context(std::string_view text);

// Registers get_app_context (blocking: it may wait for a detection),
// get_context_actions and detect_code_context.
void register_context_commands(core::commands::CommandTable& table, const CaptureServices& services);

}  // namespace twk::capture
