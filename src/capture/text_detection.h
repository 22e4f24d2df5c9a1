// Text around the keyboard focus of the foreground application, read
// through UI Automation: the selection when there is one, else the caret's
// paragraph, else the whole field. Automation calls can block for long on a
// busy or hung target, so each detection runs on a short-lived thread of its
// own and the caller waits at most a fixed time; a late answer is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "capture/capture_services.h"
#include "capture/text_context.h"
#include "platform/automation.h"

namespace twk::core::commands {
class CommandTable;
}

namespace twk::capture {

// The handle the callers pass to a detection; the detection needs nothing
// from it.
struct UiaDetector {};

// How long the capture flows and detect_text wait, and the paste-failure
// check.
inline constexpr std::chrono::milliseconds kDetectionLimit{800};
inline constexpr std::chrono::milliseconds kShortDetectionLimit{400};

// Runs a detection on the thread "uia-text-detect" and waits for it at most
// `limit`; NoField when no answer came in time. The thread is never joined:
// a detection that outlives the wait ends on its own and its answer is
// dropped. Callers may hold the AppState lock meanwhile: the detection never
// takes it.
TextContext detect_text_with_timeout(const CaptureServices& s, const UiaDetector& detector,
                                     std::chrono::milliseconds limit);

// The detection itself, on the calling thread (blocking).
TextContext detect_focused_text_uia(const CaptureServices& s);

// FullField with the pattern's document text, or NoField.
TextContext uia_document_text(platform::AutomationElement& element, std::int32_t pattern);
// Selection with the first selected range's text, or NoField.
TextContext uia_selection_text(platform::AutomationElement& element, std::int32_t pattern);
// The first text found below the focused element (at most 50 elements,
// depth under 5, siblings before children).
std::optional<TextContext> uia_walk_focused(platform::AutomationClient& client, const platform::ElementPtr& focused);

// The environment switch TARNWICK_UIA_TREE_WALKER, read afresh on each call:
// on for "1", "true" or "yes" (any ASCII case, blanks around ignored).
bool uia_tree_walker_enabled();

// detect_text: the JSON TextContext of the focused element, with the
// AppState lock held during the detection (up to 800 ms); never fails.
OrderedJson detect_text(const CaptureServices& s);

// Registers the commands of text capture: detect_text (a blocking command).
void register_capture_commands(core::commands::CommandTable& table, const CaptureServices& services);

}  // namespace twk::capture
