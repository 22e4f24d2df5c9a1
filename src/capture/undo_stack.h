// The undo stack: every flow that replaces text in another application
// records (replaced text, inserted text, where the answer was pasted) here,
// and undo puts the newest replaced text on the clipboard and, where it
// finds the inserted text, pastes it over that with Ctrl+V.
//
// Undo acts only in the window the answer was pasted into, while it is in
// front; an answer that was never pasted (the result window's) is taken
// back nowhere. The field is read first (edit messages, else automation):
// the inserted text selected is pasted over with no other key; the inserted
// text just before the caret is selected back, confirmed, then pasted over;
// anything else in a readable field gets no key at all. A field that cannot
// be read has its answer selected back by its caret stops, unconfirmed, only
// when nothing can have moved its caret since the paste: no key or button
// pressed by the person but the undo shortcut's, and no other window in
// front meanwhile. Wherever undo presses no key, the replaced text waits on
// the clipboard and a notification says so.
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
#include <string>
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
// Where an answer's paste key goes now, into `window`: taken right before
// the key (or the in-place replace), with the state unlocked.
core::PasteMark paste_mark(const CaptureServices& s, WindowHandle window);
// An answer pushed before it was pasted (the result window's, pasted by its
// Insert later) gets its mark: the newest entry with this inserted text and
// no paste yet. The caller holds the AppState lock.
void mark_undo_pasted(core::AppState& state, std::string_view inserted_text, const core::PasteMark& mark);
// The number of entries that can be undone; takes the lock briefly.
std::size_t undo_depth(core::SharedState& state);

// --- undo ---

// Records the usage of an accepted undo (surface "undo", mode "undo"); may
// be empty. Called without the AppState lock.
using UndoUsage = std::function<void(std::string_view surface, std::string_view mode)>;
// Shows the person a notification; may be empty.
using UndoNotice = std::function<void(const std::string& title, const std::string& message)>;

struct UndoHooks {
  UndoUsage usage;
  UndoNotice notify;
};

// The notification of an undo that pressed no key.
inline constexpr std::string_view kUndoLeftTitle = "Original text copied";
inline constexpr std::string_view kUndoLeftMessage =
    "It could not be put back safely here. Press Ctrl+V where you want it.";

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
// created sends none and leaves the text on the clipboard. `shortcut_keys`:
// how many keys the person pressed for this undo (the undo shortcut's; none
// for a click on a button).
UndoOutcome undo_last_insertion(const CaptureServices& s, const UndoHooks& hooks = {}, std::size_t shortcut_keys = 0);

// The keys of an accelerator ("Ctrl+Shift+Z": 3).
std::size_t accelerator_key_count(std::string_view accelerator);

// get_undo_depth (the depth as a number, never fails) and undo_last (starts
// the undo on the worker "undo-last" and answers null at once).
void register_undo_commands(core::commands::CommandTable& table, const CaptureServices& services, UndoHooks hooks);

}  // namespace twk::capture
