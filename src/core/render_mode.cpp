#include "core/render_mode.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/utf8.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_entries.h"
#include "core/settings_file.h"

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

}  // namespace

bool should_start_with_gpu() {
  const RenderModeRecord r = render_mode_form().load(SettingsFile(app_data_dir() / kRenderModeFile)).value();
  return r.attempts < kRenderAttemptLimit && r.mode == "gpu";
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
