#include "core/render_mode.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/utf8.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_file.h"

namespace twk::core {

bool should_start_with_gpu() {
  const SettingsFile file(app_data_dir() / kRenderModeFile);
  const std::optional<Json> json = file.read_json();
  if (!json || !json->is_object()) return false;
  // A count that is missing, negative, fractional or not a number does not count.
  auto attempts = json->find("attempts");
  if (attempts != json->end() && attempts->is_number_unsigned() &&
      attempts->get<std::uint64_t>() >= kRenderAttemptLimit) {
    return false;
  }
  auto mode = json->find("mode");
  return mode != json->end() && mode->is_string() && mode->get_ref<const std::string&>() == "gpu";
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
