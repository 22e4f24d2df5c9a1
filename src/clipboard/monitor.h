// The clipboard monitor: a long-lived worker that polls the clipboard every
// 800 ms and records new texts, and every third period (when the clipboard
// holds no text) new images, into the history. While a capture flow holds
// the pause guard its periods are skipped but still counted.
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
  // at the clipboard.
  void tick();
  // Sleeps a period and ticks, until `stop` is set (seen after a sleep) or
  // the clock shuts down.
  void run(const std::atomic<bool>& stop);

  std::uint32_t ticks() const { return ticks_; }

 private:
  void check_image();
  std::optional<std::string> source_app();

  MonitorDeps d_;
  std::uint32_t ticks_ = 0;
  std::string last_seen_text_;
  std::uint64_t last_seen_oversize_ = 0;  // fingerprint of the last text refused for its size
  std::uint64_t last_seen_image_ = 0;
};

// A running monitor thread; stop() asks it to end after its current sleep.
class MonitorThread {
 public:
  void stop() { stop_->store(true); }

 private:
  friend std::unique_ptr<MonitorThread> start_clipboard_monitor(platform::ThreadSpawner&, MonitorDeps);
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// Starts the monitor on its own thread named "clipboard-monitor"; null when
// the thread could not start (the spawner logs why).
std::unique_ptr<MonitorThread> start_clipboard_monitor(platform::ThreadSpawner& threads, MonitorDeps deps);

}  // namespace twk::clipboard
