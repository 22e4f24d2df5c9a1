// The small keyboard and clipboard routines of the typed-trigger runs:
// take a field's whole text out of it, paste a text, erase typed
// characters, collapse a selection, the "Text replaced" notification, and
// putting a removed text back after a failed run.
//
// All of them block the calling worker thread for their pauses and send
// keys to whatever has the keyboard focus. None takes the input lock: the
// run that calls them holds it for each of its key-and-clipboard phases.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "actions/action_runs.h"

namespace twk::actions {

// The callers pass erase counts from 1 to this.
inline constexpr std::size_t kMaxBackspaces = 8000;

// Takes the focused field's whole text out of it and answers it (possibly
// empty). Read through UI Automation (the state locked meanwhile, at most
// 800 ms) and removed with Ctrl+A, Delete; otherwise cut with Ctrl+A,
// Ctrl+X. Before the cut the clipboard's text is saved and the clipboard
// emptied, so a field that cuts nothing gives the empty text instead of
// what the clipboard held; the saved text then goes back on the clipboard.
std::string take_field_text(const ActionRuns& r);

// Puts the text on the clipboard and pastes it into the foreground
// application (WM_PASTE first where the application needs it, then Ctrl+V).
// Answers where the paste went, for the answer's undo entry.
core::PasteMark paste_text(const ActionRuns& r, std::string_view text);

// The window a trigger's run acts in: the one its keys were typed in, or,
// where that is not known, the one in front now.
WindowHandle trigger_window(const ActionRuns& r, WindowHandle typed_in);

// True while keys sent now reach `target`, the trigger's window: its erase
// and its answer go nowhere else. When the window closed or the person
// moved on to another one while the answer came, logs it and answers
// false; the run then types nothing and shows its answer in the result
// window.
bool typed_window_takes_keys(const ActionRuns& r, WindowHandle target);

// Presses Backspace `count` times (1 to kMaxBackspaces).
void send_backspaces(const capture::CaptureServices& s, std::size_t count);

// Presses the Right arrow once.
void press_right_arrow(const capture::CaptureServices& s);

// The "Text replaced" notification, when the undo shortcut is assigned.
void notify_text_replaced(const ActionRuns& r);

// Puts a text that a run removed back where it was, after a failure: the
// target window to the front (when it is given, exists and is not in front),
// the text on the clipboard, Ctrl+V. The text stays on the clipboard. Takes
// the input lock itself. An empty text puts nothing back.
void put_back_removed_text(const ActionRuns& r, WindowHandle target, const std::string& text);

}  // namespace twk::actions
