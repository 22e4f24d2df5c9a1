#include "capture/undo_stack.h"

#include <optional>
#include <string>
#include <utility>

#include "capture/input_lock.h"
#include "core/commands/command_table.h"
#include "core/commands/core_commands.h"

namespace twk::capture {
namespace {

using Key = platform::InputSimulator::Key;
using Modifier = platform::InputSimulator::Modifier;

constexpr std::string_view kUsageSurface = "undo";
constexpr std::string_view kUsageMode = "undo";

// Ctrl down, V clicked (as the character, mapped to the layout's key),
// Ctrl up, with the pauses between. Failures of single events are ignored:
// the text is on the clipboard for the user either way.
void paste_with_ctrl_v(const CaptureServices& s) {
  auto simulator = s.desktop.keyboard.create_simulator();
  if (!simulator) return;
  platform::InputSimulator& keys = **simulator;
  (void)keys.press(Key{Modifier::kControl});
  s.clock.sleep_for(kUndoKeyPause);
  (void)keys.click(Key{U'v'});
  s.clock.sleep_for(kUndoKeyPause);
  (void)keys.release(Key{Modifier::kControl});
}

}  // namespace

void push_undo_entry(core::AppState& state, core::UndoEntry entry) { state.push_undo(std::move(entry)); }

void push_undo_entry(core::SharedState& state, core::UndoEntry entry) {
  auto locked = state.lock();
  push_undo_entry(*locked, std::move(entry));
}

void clear_undo_stack(core::AppState& state) { state.undo_stack.clear(); }

std::size_t undo_depth(core::SharedState& state) {
  return state.with([](const core::AppState& st) { return st.undo_stack.size(); });
}

UndoOutcome undo_last_insertion(const CaptureServices& s, const UndoUsage& usage) {
  std::optional<core::UndoEntry> entry;
  {
    auto st = s.state.lock();
    const platform::Instant now = s.clock.now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - st->action_started_at);
    if (since < kUndoQuietPeriod) return UndoOutcome::kIgnored;
    // Moved before the stack is looked at: a request on an empty stack
    // starts a new quiet period too.
    st->action_started_at = now;
    if (st->undo_stack.empty()) return UndoOutcome::kEmpty;
    entry = std::move(st->undo_stack.back());
    st->undo_stack.pop_back();
  }
  // The clipboard and the keys form one input phase: a delivery that is
  // pasting right now finishes first, and nothing else writes the clipboard
  // between our write and our Ctrl+V. The state lock is released before the
  // wait, so the flow holding the input lock can still reach the state.
  if (usage) usage(kUsageSurface, kUsageMode);
  InputLock::Guard phase = s.input_lock.acquire();
  (void)s.desktop.clipboard.write_text(entry->replaced_text);
  paste_with_ctrl_v(s);
  return UndoOutcome::kUndone;
}

void register_undo_commands(core::commands::CommandTable& table, const CaptureServices& services, UndoUsage usage) {
  table.add("get_undo_depth", core::commands::CommandKind::kSync, {},
            [&state = services.state] { return static_cast<std::uint32_t>(undo_depth(state)); });
  core::register_undo_last(table, services.threads,
                           [&services, usage = std::move(usage)] { (void)undo_last_insertion(services, usage); });
}

}  // namespace twk::capture
