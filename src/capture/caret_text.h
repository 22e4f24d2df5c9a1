// What surrounds the caret of the focused field in another application: the
// text before it and the selected text, read through the field's edit
// messages, else through UI Automation. Undo reads it before pressing any
// key, and a trigger fired by Enter reads it once the Enter was handled.
//
// Each read runs on a worker thread of its own and is given up after a
// bound, so a hung application (its automation never answering) costs that
// bound and nothing more.
#pragma once

#include <chrono>
#include <optional>

#include "capture/capture_services.h"
#include "capture/focused_control.h"

namespace twk::capture {

// How long one read may take before the field counts as unreadable.
inline constexpr std::chrono::milliseconds kCaretReadLimit{800};
// How long a trigger fired by Enter waits for the field to take the Enter,
// and how often it looks meanwhile.
inline constexpr std::chrono::milliseconds kEnterSettleLimit{200};
inline constexpr std::chrono::milliseconds kEnterSettlePoll{10};

// The focused element's caret surroundings through automation (text pattern
// 2, else text pattern); none when it offers neither or cannot tell. Blocks
// on a hung target: call it where a bound is kept (read_caret_text).
std::optional<CaretText> caret_text_by_automation(const CaptureServices& s);

// Edit messages first, then automation, within kCaretReadLimit; none when
// neither can read the field. `tail`: how much of the text before the caret
// the caller looks at, for a control read one character at a time.
std::optional<CaretText> read_caret_text(const CaptureServices& s, std::size_t tail);

// After the user's Enter fired a trigger: whether the field took it as a line
// break just before the caret. Waits for the field's change at most
// kEnterSettleLimit and decides on the first change; a field already ending
// in a line break needs no wait, and one that does not change within the
// limit took no line break (a one-line field, or one where Enter sends).
// None when neither edit messages nor automation can read the field.
std::optional<bool> enter_left_line_break(const CaptureServices& s);

}  // namespace twk::capture
