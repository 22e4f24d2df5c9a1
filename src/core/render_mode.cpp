#include "core/render_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/utf8.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_entries.h"
#include "core/settings_file.h"
#include "core/state/process_values.h"
#include "platform/guard.h"

namespace twk::core {

namespace {

struct RenderModeRecord {
  std::uint64_t attempts = 0;
  std::string mode;
};

const SettingsForm<RenderModeRecord>& render_mode_form() {
  // A count that is missing, negative, fractional or not a number counts as
  // no attempt.
  static const auto form = SettingsForm<RenderModeRecord>()
                               .entry("attempts", &RenderModeRecord::attempts, std::uint64_t{0})
                               .entry("mode", &RenderModeRecord::mode, std::string());
  return form;
}

// The two writers (the boot report and the watchdog) each read and then
// write the file; this keeps one whole read-and-write from meeting the
// other's (the file's own lock is taken by each read and each write).
std::mutex& render_mode_writers() {
  static std::mutex m;
  return m;
}

SettingsFile render_mode_file() { return SettingsFile(app_data_dir() / kRenderModeFile); }

// Compact, keys in lexicographic order: {"attempts":1,"mode":"gpu"}.
std::string render_mode_record(std::uint64_t attempts, std::string_view mode) {
  return "{\"attempts\":" + std::to_string(attempts) + ",\"mode\":\"" + std::string(mode) + "\"}";
}

bool gpu_from(const std::optional<RenderModeRecord>& r) {
  return r && r->attempts < kRenderAttemptLimit && r->mode == "gpu";
}

}  // namespace

std::string nothing_rendered_message(std::string_view next_mode) {
  const std::string_view next = next_mode == "gpu"
                                    ? "The next start uses GPU rendering, which fixes this on some PCs."
                                    : "The next start uses software rendering, which fixes this on most PCs.";
  return "Tarnwick AI opened its window, but its pages did not paint.\n\n"
         "Please close Tarnwick AI and open it again. " +
         std::string(next);
}

std::int64_t PageLoadProgress::stamp() const {
  // Never 0, which means "not yet".
  const auto ns = std::chrono::duration_cast<platform::Nanos>(clock_.now().time_since_epoch()).count();
  return ns == 0 ? 1 : ns;
}

void PageLoadProgress::page_requested() {
  const std::int64_t now = stamp();
  std::int64_t none = 0;
  (void)first_.compare_exchange_strong(none, now);
  latest_.store(now);
}

void PageLoadProgress::browser_window_found() { page_requested(); }

void PageLoadProgress::page_activity() {
  if (first_.load() == 0) return;
  latest_.store(stamp());
}

std::optional<platform::Instant> PageLoadProgress::at(const std::atomic<std::int64_t>& ns) const {
  const std::int64_t v = ns.load();
  if (v == 0) return std::nullopt;
  return platform::Instant(std::chrono::duration_cast<platform::Instant::duration>(platform::Nanos(v)));
}

bool should_start_with_gpu() { return gpu_from(render_mode_form().load(render_mode_file())); }

void frontend_ready() {
  process_flags().main_rendered.store(true);
  const SettingsFile file = render_mode_file();
  {
    // The watchdog may flip the file right now.
    std::lock_guard held(render_mode_writers());
    std::error_code ec;
    if (fs::symlink_status(file.path(), ec).type() != fs::file_type::not_found && !ec) {
      const bool gpu = gpu_from(render_mode_form().load(file));
      (void)file.write_text(render_mode_record(0, gpu ? "gpu" : "nogpu"));
    }
  }
  log_frontend_booted("main");
}

std::string flip_render_mode_after_blank_session() {
  const SettingsFile file = render_mode_file();
  std::string record;
  std::string mode;
  std::uint64_t count = 1;
  {
    std::lock_guard held(render_mode_writers());
    const auto r = render_mode_form().load(file);
    // A count that is not an unsigned integer was read as 0: the next is 1.
    if (r) count = r->attempts == UINT64_MAX ? r->attempts : r->attempts + 1;
    mode = gpu_from(r) ? "nogpu" : "gpu";
    record = render_mode_record(count, mode);
    (void)file.write_text(record);
  }
  write_log_line("[render] nothing rendered this session; next launch will use " + mode + " (attempt " +
                 std::to_string(count) + ")");
  return record;
}

namespace {

std::string whole_seconds(platform::Nanos d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Logs the blank start, flips the stored mode and shows the dialog, which
// names the rendering the next start will use.
void declare_blank(const BlankWindowWatchdog& w, platform::Nanos waited) {
  write_log_line("[window] main frontend NEVER booted after " + whole_seconds(waited) +
                 "s - window is up but nothing rendered (black-screen signature: check GPU compositing, WebView2 "
                 "version above, bundle load)");
  flip_render_mode_after_blank_session();
  if (w.show_dialog) {
    const std::string message = nothing_rendered_message(should_start_with_gpu() ? "gpu" : "nogpu");
    platform::guarded_noexcept_quietly([&w, &message] { w.show_dialog(kNothingRenderedCaption, message); });
  }
}

bool rendered() { return process_flags().main_rendered.load(); }

}  // namespace

void blank_window_watchdog(const BlankWindowWatchdog& w) {
  const platform::Instant started = w.clock.now();
  w.clock.sleep_for(kBlankWindowWait);
  if (rendered()) return;
  const auto first = w.progress != nullptr ? w.progress->first_sign() : std::nullopt;
  if (!first) {
    declare_blank(w, w.clock.now() - started);
    return;
  }
  // The browser got its window up or asked for the page: it is loading,
  // slowly. Not a reason to change how the next start renders.
  write_log_line("[window] main frontend still loading after " + whole_seconds(kBlankWindowWait) +
                 "s (first sign of loading after " + whole_seconds(*first - started) +
                 "s) - a slow start, render mode kept");
  for (;;) {
    if (rendered()) return;
    const platform::Instant now = w.clock.now();
    const platform::Instant quiet_until = w.progress->latest_activity().value_or(*first) + kBlankWindowWait;
    const platform::Instant deadline = std::min(quiet_until, started + kSlowStartLimit);
    if (now >= deadline) break;
    w.clock.sleep_for(std::min<platform::Nanos>(deadline - now, kSlowStartCheck));
  }
  if (!rendered()) declare_blank(w, w.clock.now() - started);
}

bool start_blank_window_watchdog(platform::ThreadSpawner& threads, BlankWindowWatchdog w) {
  return threads.spawn("blank-window-watchdog", [w = std::move(w)] { blank_window_watchdog(w); });
}

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Status ProcessEnvironment::set(const std::string& name, const std::string& value) {
  // Called at start-up before any thread exists (core/startup.h, step 1).
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {  // NOLINT(concurrency-mt-unsafe): no other thread yet
    return fail(std::generic_category().message(errno));
  }
  return {};
}

std::string browser_args_without_gpu(const std::optional<std::string>& inherited) {
  static const std::string kSwitch = "--disable-gpu";
  if (!inherited || inherited->empty() || !utf8::valid(*inherited)) return kSwitch;
  return *inherited + " " + kSwitch;
}

std::vector<std::string> chromium_render_switches(const std::optional<std::string>& browser_args) {
  if (!browser_args) return {};
  std::string_view rest = *browser_args;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    if (rest.substr(0, end) == "--disable-gpu") return {"--disable-gpu", "--disable-gpu-compositing"};
    rest.remove_prefix(end);
  }
  return {};
}

Result<bool> apply_render_mode(Environment& env) {
  if (should_start_with_gpu()) {
    write_log_line("[render] starting with GPU acceleration (previous mode failed to render)");
    return true;
  }
  if (auto st = env.set(kBrowserArgsVariable, browser_args_without_gpu(env.get(kBrowserArgsVariable))); !st) {
    return fail(st.error());
  }
  return false;
}

}  // namespace twk::core
