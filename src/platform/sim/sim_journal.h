// The ordered record of every effect on the simulated desktop, each with its
// virtual time, so tests can assert sequences ("Delete before the request",
// "hide before Ctrl+V"). Each line begins with a word naming its kind:
//
//   keys +Ctrl +V -V -Ctrl            one injected input batch (+ down, - up;
//                                     U+00E9 a Unicode event; /ext extended)
//   user keys +Shift +A -A -Shift     keys the simulated user pressed
//   user mouse 0x201                  a mouse event of the user
//   msg EM_GETSEL #4112 -> 196610     a window message and its answer
//                                     ("-> timeout", "-> failed", "-> no window")
//   clipboard write_text "abc"        clipboard opens, closes, reads, writes
//   foreground #4112                  foreground switches ("... refused")
//   window close #4112                window operations
//   effect paste "abc" field 3        what an application did with input
//   uia focused element 7             automation queries
//   sleep 30ms                        pauses of the threads (journal_sleeps)
//   hook keyboard installed           hook installs and removals
//   registry set ...                  registry writes
//   hotkey register Ctrl+Shift+A      global hotkey registrations ("... refused")
//   user hotkey Ctrl+Shift+A pressed  hotkeys the simulated user presses
//   screen capture ...                screen reads
//   ocr recognize 40x10 -> "text"     text recognition
//   note ...                          anything a test or another layer adds
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/window_handle.h"

namespace twk::platform::sim {

enum class JournalKind {
  kKeys,
  kUser,
  kMessage,
  kClipboard,
  kForeground,
  kWindow,
  kEffect,
  kUia,
  kSleep,
  kHook,
  kRegistry,
  kHotkey,
  kScreen,
  kNote,
};

struct JournalEntry {
  Nanos at{0};  // virtual time since the desktop was made
  JournalKind kind = JournalKind::kNote;
  std::string text;
  std::string thread;  // the system name of the thread that caused it
};

// How the journal writes a window handle: "#4112".
std::string handle_text(WindowHandle h);

class SimJournal {
 public:
  void add(Nanos at, JournalKind kind, std::string text);
  // Keeps only the newest `entries` from now on (0, the default: all). The
  // running program bounds its journal: its pollers write to it at rest
  // for as long as it runs, and only its test channel ever reads it.
  void keep_newest(std::size_t entries);

  std::vector<JournalEntry> entries() const;
  std::vector<std::string> lines() const;
  std::vector<std::string> lines(std::initializer_list<JournalKind> kinds) const;
  // Index (into entries()) of the first entry at or after `from` whose text
  // starts with `prefix`.
  std::optional<std::size_t> find(std::string_view prefix, std::size_t from = 0) const;
  bool contains(std::string_view prefix) const { return find(prefix).has_value(); }
  std::size_t count(std::string_view prefix) const;
  std::size_t size() const;
  void clear();
  // Every entry on its own line with its time, for failure messages.
  std::string dump() const;

 private:
  mutable std::mutex m_;
  std::deque<JournalEntry> entries_;
  std::size_t limit_ = 0;  // 0: no limit
};

}  // namespace twk::platform::sim
