// The front-end commands of the clipboard history and its images, and the
// sign-out hook that empties the history.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/clipboard.h"
#include "platform/clock.h"

namespace twk::capture {
class InputLock;
}

namespace twk::clipboard {

// The wait between putting an image on the clipboard and pasting it.
inline constexpr std::chrono::milliseconds kImagePasteSettle{120};

inline constexpr std::string_view kImageGoneMessage = "That image is no longer in the history.";

// The event that keeps a loaded clipboard panel current, and its window.
inline constexpr std::string_view kHistoryUpdateEvent = "clipboard-update";
inline constexpr std::string_view kHistoryPanelLabel = "clipboard";

// Sends the clipboard panel the whole history, as get_clipboard_history
// answers it, after a change. The list is read under the state lock and
// sent after it. `events` null (no page is ever served): nothing to tell.
void publish_history(core::SharedState& state, core::EventSink* events);

struct HistoryCommandDeps {
  core::SharedState& state;
  platform::Clipboard& clipboard;
  platform::Clock& clock;
  // Sends a usage event with its properties; unset: dropped.
  std::function<void(std::string_view event, Json properties)> usage;
  // Hides the clipboard panel, brings back the window the user was in and
  // types Ctrl+V, taking the input lock itself; unset: the image is left on
  // the clipboard.
  std::function<void()> refocus_and_paste;
  // Held around the clipboard write; null: none.
  capture::InputLock* input_lock = nullptr;
  // Where pin, remove and clear announce the new list (publish_history).
  core::EventSink* events = nullptr;
};

// The history and image commands, registered as the catalogue kinds them.
void register_history_commands(core::commands::CommandTable& table, const HistoryCommandDeps& deps);

// The picture of the history entry with this id, read back from its file.
// Errors: kImageGoneMessage, "Could not read the image: ...", "Could not
// decode the image: ...".
Result<platform::ClipboardImage> load_history_image(core::SharedState& state, std::uint64_t id);

// The image of an entry back on the clipboard. Errors: those of
// load_history_image, "Could not copy the image: {clipboard's message}".
Status copy_clipboard_image(const HistoryCommandDeps& deps, std::uint64_t id);
// The usage event first, then the copy, a 120 ms pause and the paste.
Status paste_clipboard_image(const HistoryCommandDeps& deps, std::uint64_t id);

// Signing out: every entry and every image file (pinned ones too) go, and
// both fingerprints return to 0, in one step under the state lock; then the
// panel hears of the empty list.
void empty_history_for_sign_out(core::SharedState& state, core::EventSink* events);

}  // namespace twk::clipboard
