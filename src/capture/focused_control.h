// Reading and replacing the selection of a classic edit control (Edit,
// RichEdit, Scintilla) through window messages: no clipboard, no keys, no
// UI Automation. Every message goes with a time-out; a message that fails or
// times out is no answer, and every such failure ends the operation with its
// empty answer (nothing is logged, nothing raised). A hung target costs at
// most 1.1 s for a snapshot and 2.1 s for a replace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_services.h"
#include "core/state/records.h"

namespace twk::capture {

// Longest text a snapshot takes, and longest a replace or a whole-text read
// accepts, in UTF-16 units.
inline constexpr std::size_t kSnapshotTextLimit = 65535;
inline constexpr std::size_t kReplaceTextLimit = 8388608;

// The focused control of the window's GUI thread (the foreground window for
// null) with its text and selection; none when it has no selection that is
// more than white space, or does not answer.
std::optional<core::FocusedControl> focused_control_of_foreground(const CaptureServices& s, WindowHandle window);

// Replaces the snapshot's selection inside the control when the control
// still holds the snapshot's selected text at the snapshot's offsets; the
// new text goes in with CR LF line breaks and the caret after it. False when
// the control cannot be read now: the snapshot's text is never written back
// over what the user typed since, and the caller pastes instead.
bool replace_selection_in_place(const CaptureServices& s, const core::FocusedControl& snapshot,
                                std::string_view replacement);

// The whole text of the focused edit-like control (not Scintilla), as the
// control answers it; none when blank or unreadable.
std::optional<std::string> read_focused_control_text(const CaptureServices& s, WindowHandle window);

// What surrounds the caret of a field: the text before the selection (with
// nothing selected, before the caret) and the selected text, both in the
// field's own units and line breaks. A control read one character at a time
// gives only the end of the text before.
struct CaretText {
  std::u16string before;
  std::u16string selected;  // empty: nothing selected
  bool operator==(const CaretText&) const = default;
};

// The same of the focused edit-like control of the foreground window, read
// by messages (a rich edit control's line breaks as it counts its offsets);
// a code-editor control whose text cannot be read is read one character at
// a time: at most `tail` characters before the selection and a selection of
// at most `tail` characters. None when the control cannot be asked.
std::optional<CaretText> caret_text_by_messages(const CaptureServices& s, std::size_t tail);

// The focused control when its class is edit-like ("edit" or "scintilla" in
// its lower-cased class name).
std::optional<WindowHandle> focused_edit_control(const CaptureServices& s, WindowHandle window);

bool is_richedit_class(const CaptureServices& s, WindowHandle window);
bool is_scintilla_class(const CaptureServices& s, WindowHandle window);

// Every CR LF pair becomes CR; lone CR and LF stay.
std::u16string collapse_crlf_utf16(std::u16string_view units);

// The focused edit-like control of the delivery target (the foreground
// window when none is recorded) is a Scintilla control.
bool target_focus_is_scintilla(const CaptureServices& s, WindowHandle target);

// Equal after line-ending normalisation; no trimming.
bool normalized_text_equals(std::string_view a, std::string_view b);

}  // namespace twk::capture
