// The undo stack: every flow that replaces text in another application
// records (replaced text, inserted text) here, and undo puts the newest
// replaced text on the clipboard and, where it finds the inserted text,
// pastes it over that with Ctrl+V into whatever has the keyboard focus then.
// The field is read first (edit messages, else automation): the inserted
// text selected is pasted over with no other key; the inserted text just
// before the caret is selected back, confirmed, then pasted over; anything
// else in a readable field gets no key at all (the replaced text waits on
// the clipboard); a field that cannot be read gets the paste at the caret.
//
// Writers push under the AppState lock they already hold for the rest of
// their bookkeeping (one critical section), so the bound of 20 holds for
// every writer. Undo shares `action_started_at` with the capture-and-run
// flow: a request less than 500 ms after that instant is ignored, and an
// accepted one moves the instant (so an action right after an undo is
// refused as busy).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "capture/capture_services.h"
#include "core/state/app_state.h"
#include "core/state/records.h"

namespace twk::core::commands {
class CommandTable;
}

namespace twk::capture {

// Entries kept; a push beyond it drops the oldest.
inline constexpr std::size_t kUndoLimit = core::AppState::kMaxUndo;
// Requests closer than this to `action_started_at` are ignored.
inline constexpr std::chrono::milliseconds kUndoQuietPeriod{500};
// The longest inserted text that undo selects back before its paste, in
// caret stops (one Left press each); a longer one is pasted over at the caret.
inline constexpr std::size_t kUndoSelectLimit = 2000;
// Pause after Ctrl goes down and after V, before Ctrl goes up.
inline constexpr std::chrono::milliseconds kUndoKeyPause{20};
// How long undo waits for the answer selected back to show in the field
// (a busy application takes its Shift+Left presses a while after they are
// sent), read again every kUndoKeyPause; past it the caret goes back.
inline constexpr std::chrono::milliseconds kUndoSelectConfirmLimit{1000};
// The undo shortcut fires while its keys are still down: undo waits at most
// this long for them to be let go before it reads the field or presses a
// key, polling every kUndoKeyPause, and once they were down, lets the
// application take the release for kUndoAfterRelease.
inline constexpr std::chrono::milliseconds kUndoReleaseLimit{2000};
inline constexpr std::chrono::milliseconds kUndoAfterRelease{50};

// --- the stack (writers) ---

// Appends `entry` on top and drops the oldest entries beyond the limit.
// The caller holds the AppState lock (pass the locked state).
void push_undo_entry(core::AppState& state, core::UndoEntry entry);
// The same, taking the lock itself for the push alone.
void push_undo_entry(core::SharedState& state, core::UndoEntry entry);
// Empties the stack (sign-out). The caller holds the AppState lock.
void clear_undo_stack(core::AppState& state);
// The number of entries that can be undone; takes the lock briefly.
std::size_t undo_depth(core::SharedState& state);

// --- undo ---

// Records the usage of an accepted undo (surface "undo", mode "undo"); may
// be empty. Called without the AppState lock.
using UndoUsage = std::function<void(std::string_view surface, std::string_view mode)>;

// What one request did (for the callers' tests and diagnostics; the pages
// get nothing back).
enum class UndoOutcome {
  kIgnored,  // within the quiet period: nothing changed
  kEmpty,    // accepted on an empty stack: only `action_started_at` moved
  kUndone,   // the newest entry was popped and its replaced text pasted
};

// Undoes the newest entry. Blocks its thread for about 40 ms plus the wait
// for the input lock, the clipboard write and the field's read (at most
// kCaretReadLimit each): run it on a thread of its own.
// A failed clipboard write still sends the keys; a simulator that cannot be
// created sends none and leaves the text on the clipboard.
UndoOutcome undo_last_insertion(const CaptureServices& s, const UndoUsage& usage = {});

// get_undo_depth (the depth as a number, never fails) and undo_last (starts
// the undo on the worker "undo-last" and answers null at once).
void register_undo_commands(core::commands::CommandTable& table, const CaptureServices& services, UndoUsage usage);

}  // namespace twk::capture
