// The clipboard monitor: a long-lived worker that polls the clipboard every
// 800 ms and records new texts, and every third period (when the clipboard
// holds no text) new images, into the history. While a capture flow holds
// the pause guard its periods are skipped but still counted. Once a tick has
// seen the whole content it rests until the desktop announces a change
// (where it can), then ticks at the next period boundary: the entries and
// their timing are those of plain polling, without its idle wake-ups.
//
// It never holds the state lock while it reads the clipboard, encodes or
// writes a file. What it cannot take (an oversized text, an image that is
// empty, short, too large or fails to save) is skipped with one log line,
// and the history keeps what it had.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/image_folder.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/resting_poll.h"
#include "platform/threads.h"

namespace twk::clipboard {

inline constexpr std::chrono::milliseconds kMonitorPeriod{800};
inline constexpr std::uint32_t kImageCheckEvery = 3;  // periods
// Longer texts are not recorded: every entry travels to the pages in each
// reply of the history commands.
inline constexpr std::size_t kMaxRecordedTextBytes = std::size_t{1} * 1024 * 1024;
inline constexpr std::string_view kMonitorThreadName = "clipboard-monitor";

struct MonitorDeps {
  platform::Clipboard& clipboard;
  platform::Clock& clock;
  core::SharedState& state;
  const ImageFolder& images;
  // Told of every recorded entry (publish_history); null: no page is served.
  core::EventSink* events = nullptr;
};

class ClipboardMonitor {
 public:
  explicit ClipboardMonitor(MonitorDeps deps) : d_(deps) {}

  // One period's work, after its sleep: count it, then (unless paused) look
  // at the clipboard. True when it saw all there is to see: the text, or
  // that there is none and (an image check period) the image or that there
  // is none. A paused tick, a clipboard that could not be read or an image
  // check still to come keep the monitor polling.
  bool tick();
  // Waits a period (or rests, see above) and ticks, until `stop` is set
  // (seen after a wait) or the clock shuts down. `poll` is the monitor's
  // pause; its notice() ends a rest (the stop request uses it).
  void run(const std::atomic<bool>& stop, platform::RestingPoll& poll);

  std::uint32_t ticks() const { return ticks_; }

 private:
  // False when the image could not be read although the clipboard holds one.
  bool check_image();
  std::optional<std::string> source_app();

  MonitorDeps d_;
  std::uint32_t ticks_ = 0;
  std::string last_seen_text_;
  std::uint64_t last_seen_oversize_ = 0;  // fingerprint of the last text refused for its size
  std::uint64_t last_seen_image_ = 0;
};

// A running monitor thread; stop() asks it to end after its current wait.
class MonitorThread {
 public:
  explicit MonitorThread(platform::Clock& clock) : shared_(std::make_shared<Shared>(clock)) {}
  void stop();

 private:
  friend std::unique_ptr<MonitorThread> start_clipboard_monitor(platform::ThreadSpawner&, MonitorDeps);
  struct Shared {
    explicit Shared(platform::Clock& clock) : poll(clock, kMonitorPeriod) {}
    std::atomic<bool> stop{false};
    platform::RestingPoll poll;
  };
  std::shared_ptr<Shared> shared_;
};

// Starts the monitor on its own thread named "clipboard-monitor"; null when
// the thread could not start (the spawner logs why).
std::unique_ptr<MonitorThread> start_clipboard_monitor(platform::ThreadSpawner& threads, MonitorDeps deps);

}  // namespace twk::clipboard
