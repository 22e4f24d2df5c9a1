#include "core/render_mode.h"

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

const std::string_view kNothingRenderedMessage =
    "Tarnwick AI opened its window but could not draw anything in it.\n\n"
    "Please close Tarnwick AI and open it again. It will start in a different display mode, which fixes this on "
    "most PCs.\n\n"
    "If the window is still empty after reopening, Microsoft Edge WebView2 may be damaged on this PC. Click OK to "
    "open its download page, then install or repair it and reopen Tarnwick AI. Reinstalling Tarnwick AI itself will "
    "not help with this one.";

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

void blank_window_watchdog(const BlankWindowWatchdog& w) {
  w.clock.sleep_for(kBlankWindowWait);
  if (process_flags().main_rendered.load()) return;
  write_log_line("[window] main frontend NEVER booted after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kBlankWindowWait).count()) +
                 "s - window is up but nothing rendered (black-screen signature: check GPU compositing, WebView2 "
                 "version above, bundle load)");
  flip_render_mode_after_blank_session();
  if (w.show_dialog) {
    platform::guarded_noexcept_quietly([&w] { w.show_dialog(kNothingRenderedCaption, kNothingRenderedMessage); });
  }
  (void)w.opener.open(std::string(kRuntimeDownloadUrl));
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
