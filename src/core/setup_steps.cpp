#include "core/setup_steps.h"

#include <algorithm>
#include <stdexcept>

#include "core/log.h"
#include "platform/guard.h"

namespace twk::core {

std::size_t setup_step_position(std::string_view name) {
  for (std::size_t i = 0; i < kSetupStepOrder.size(); ++i) {
    if (kSetupStepOrder[i] == name) return i;
  }
  return kSetupStepOrder.size();
}

std::string_view setup_step_owner(std::string_view name) {
  const std::size_t position = setup_step_position(name);
  return position < kSetupStepOwners.size() ? kSetupStepOwners[position] : std::string_view();
}

void SetupSteps::add(std::string_view name, Step step) {
  const std::size_t position = setup_step_position(name);
  if (position == kSetupStepOrder.size()) {
    throw std::logic_error("\"" + std::string(name) + "\" is not a setup step");
  }
  auto at = std::find_if(steps_.begin(), steps_.end(), [&](const Entry& e) { return e.position >= position; });
  if (at != steps_.end() && at->position == position) {
    throw std::logic_error("setup step " + std::string(name) + " added twice");
  }
  steps_.insert(at, Entry{std::string(name), position, std::move(step)});
}

std::vector<std::string> SetupSteps::names() const {
  std::vector<std::string> out;
  out.reserve(steps_.size());
  for (const Entry& e : steps_) out.push_back(e.name);
  return out;
}

Status SetupSteps::run() const {
  std::string done;
  for (const Entry& e : steps_) {
    // A step that throws fails like one that returns its error; start-up
    // reports it, so the guard writes no crash line of its own.
    const Status st = platform::flatten(platform::guarded_quietly(e.step));
    if (!st) return fail("setup step " + e.name + " failed: " + st.error());
    if (!done.empty()) done += ", ";
    done += e.name;
  }
  write_log_line("[app] setup steps run in order: " + done);
  return {};
}

void add_banner_step(SetupSteps& steps, const std::string& version, const platform::ProcessInfo& process) {
  steps.add("banner", [&version, &process]() -> Status {
    log_session_start(version, process);
    return {};
  });
}

void add_crash_filter_step(SetupSteps& steps) {
  steps.add("crash_filter", []() -> Status {
    install_crash_filter();
    return {};
  });
}

void add_model_ready_step(SetupSteps& steps, EventSink& events) {
  steps.add("model_ready", [&events]() -> Status {
    // The pages that are not listening yet miss it; nothing depends on it
    // arriving, so a failed emit is ignored.
    platform::guarded_noexcept_quietly([&events] { emit_model_ready(events); });
    return {};
  });
}

void emit_model_ready(EventSink& events) { events.emit("model-ready", OrderedJson(nullptr)); }

}  // namespace twk::core
