#include "clipboard/monitor.h"

#include "clipboard/fingerprint.h"
#include "clipboard/history_commands.h"
#include "clipboard/history_store.h"
#include "clipboard/images.h"
#include "core/log.h"

namespace twk::clipboard {

std::optional<std::string> ClipboardMonitor::source_app() {
  return d_.state.with([](core::AppState& s) -> std::optional<std::string> {
    if (!s.app_context) return std::nullopt;
    return s.app_context->app;
  });
}

bool ClipboardMonitor::tick() {
  ++ticks_;
  if (d_.state.with([](core::AppState& s) { return s.clipboard_monitor_paused; })) return false;

  auto read = d_.clipboard.read_text();
  if (!read || read->empty()) {
    // A text that is there but could not be read is tried again next period.
    const bool text_seen = read.ok() || !d_.clipboard.has_format(platform::clip_format::kUnicodeText);
    if (ticks_ % kImageCheckEvery != 0) return false;
    return check_image() && text_seen;
  }
  std::string text = std::move(read).value();
  if (text.size() > kMaxRecordedTextBytes) {
    // Said once per text; the last seen text is left, so no copy of it is kept.
    const std::uint64_t fingerprint = text_fingerprint(text);
    if (fingerprint == last_seen_oversize_) return true;
    last_seen_oversize_ = fingerprint;
    last_seen_text_.clear();
    core::write_log_line("[clipboard] text of " + std::to_string(text.size()) + " bytes not recorded: above " +
                         std::to_string(kMaxRecordedTextBytes) + " bytes");
    return true;
  }
  last_seen_oversize_ = 0;
  if (text == last_seen_text_) return true;
  last_seen_text_ = text;
  auto app = source_app();
  const std::int64_t now = d_.clock.wall_ms();
  const bool added = d_.state.with(
      [&](core::AppState& s) { return add_text_clip(s.clipboard_history, std::move(text), std::move(app), now); });
  if (added) publish_history(d_.state, d_.events);
  return true;
}

bool ClipboardMonitor::check_image() {
  auto read = d_.clipboard.read_image();
  if (!read) return !d_.clipboard.has_format(platform::clip_format::kDib);
  const platform::ClipboardImage image = std::move(read).value();
  if (auto ok = check_clip_image(image.width, image.height, image.rgba.size()); !ok) {
    // The same broken image stays on the clipboard: said once.
    const std::uint64_t fingerprint = clip_image_fingerprint(image.rgba, image.width, image.height);
    if (fingerprint != last_seen_image_) {
      core::write_log_line("[clipboard] image not recorded: " + ok.error());
    }
    last_seen_image_ = fingerprint;
    return true;
  }
  const std::uint64_t fingerprint = clip_image_fingerprint(image.rgba, image.width, image.height);
  if (fingerprint == last_seen_image_) return true;
  // Not tried again until the clipboard's image changes, whatever the save gives.
  last_seen_image_ = fingerprint;
  auto saved = save_clip_image(d_.images, d_.clock.wall_ms(), image.rgba, image.width, image.height);
  if (!saved) {
    core::write_log_line("[clipboard] image not recorded: " + saved.error());
    return true;
  }
  auto app = source_app();
  const std::int64_t now = d_.clock.wall_ms();
  const bool added = d_.state.with([&](core::AppState& s) {
    return add_image_clip(s.clipboard_history, fingerprint, std::move(saved->path), std::move(saved->thumb),
                          image.width, image.height, std::move(app), now);
  });
  if (added) publish_history(d_.state, d_.events);
  return true;
}

void ClipboardMonitor::run(const std::atomic<bool>& stop, platform::RestingPoll& poll) {
  poll.set_watch(d_.clipboard.watch_changes(poll.listener()));
  struct Unwatch {  // the listener ends with the loop, whatever ends it
    platform::RestingPoll& poll;
    ~Unwatch() { poll.set_watch(nullptr); }
  } unwatch{poll};
  bool settled = false;
  while (true) {
    // Periods spent resting count as ticks that found nothing new, so image
    // checks keep their every-third-period rhythm.
    ticks_ += static_cast<std::uint32_t>(poll.wait(settled) - 1);
    if (stop.load()) return;
    settled = tick();
  }
}

void MonitorThread::stop() {
  shared_->stop.store(true);
  shared_->poll.notice();
}

std::unique_ptr<MonitorThread> start_clipboard_monitor(platform::ThreadSpawner& threads, MonitorDeps deps) {
  auto handle = std::make_unique<MonitorThread>(deps.clock);
  const bool started = threads.spawn(std::string(kMonitorThreadName), [deps, shared = handle->shared_] {
    ClipboardMonitor monitor(deps);
    monitor.run(shared->stop, shared->poll);
  });
  if (!started) return nullptr;
  return handle;
}

}  // namespace twk::clipboard
