// Delivery over the simulated desktop: the capture services, a recording
// event sink, and our own windows as a small table whose operations are
// written into the desktop's journal ("note ui hide ai-result"), so tests
// can order them against keys and clipboard writes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "capture/delivery_env.h"
#include "core/events.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {

class FakeUi final : public DeliveryUi {
 public:
  explicit FakeUi(platform::sim::SimDesktop& desk) : desk_(desk) {}

  // A window with this label exists (hidden or shown).
  void open(const std::string& label, bool visible = true) {
    std::lock_guard g(m_);
    windows_[label] = visible;
    instances_[label] = ++built_;  // every opening is a new window
  }
  std::optional<bool> visible(const std::string& label) const {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  bool exists(std::string_view label) override {
    std::lock_guard g(m_);
    return windows_.count(std::string(label)) != 0;
  }
  void show(std::string_view label) override {
    act("show", label, [](bool& v) { v = true; });
  }
  void hide(std::string_view label) override {
    act("hide", label, [](bool& v) { v = false; });
  }
  void focus(std::string_view label) override {
    act("focus", label, [](bool&) {});
  }
  void close(std::string_view label) override {
    act("close", label, [](bool&) {});
    std::lock_guard g(m_);
    windows_.erase(std::string(label));
    instances_.erase(std::string(label));
  }
  WindowHandle instance(std::string_view label) override {
    std::lock_guard g(m_);
    auto it = instances_.find(std::string(label));
    return it == instances_.end() ? platform::kNoWindow : WindowHandle(it->second);
  }
  void close_instance(std::string_view label, WindowHandle which) override {
    if (instance(label) == which) close(label);
  }
  void place_on_top(std::string_view label, double x, double y) override {
    act("place " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)), label,
        [](bool&) {});
  }
  Status show_ai_result_window(const core::AiResultData& data) override {
    desk_.note("ui show_ai_result_window mode=" + data.mode);
    if (fail_result_window) return fail("Failed to create AI result window: refused");
    open("ai-result");
    return {};
  }
  LogicalArea window_monitor_area(WindowHandle) override { return area; }

  bool fail_result_window = false;
  LogicalArea area;

 private:
  template <class F>
  void act(const std::string& what, std::string_view label, F f) {
    {
      std::lock_guard g(m_);
      auto it = windows_.find(std::string(label));
      if (it == windows_.end()) return;
      f(it->second);
    }
    desk_.note("ui " + what + " " + std::string(label));
  }

  platform::sim::SimDesktop& desk_;
  mutable std::mutex m_;
  std::map<std::string, bool> windows_;
  std::map<std::string, std::uint64_t> instances_;
  std::uint64_t built_ = 0;
};

struct DeliveryRig : CaptureEnv {
  core::RecordingEventSink events;
  FakeUi ui{desk};
  DeliveryEnv env{services, &ui, &events, {}};

  // The application results go back to: the delivery target and the last
  // foreground window, with its category.
  void target(const platform::sim::SimApp& app, core::AppCategory category = core::AppCategory::kOther) {
    state.with([&](core::AppState& st) {
      st.delivery_target_window = app.window;
      st.last_foreground_window = app.window;
      st.target_category = category;
    });
  }

  // The journal lines that change something, in order: key batches,
  // clipboard writes and clears, text-changing and paste messages,
  // foreground switches and our window operations.
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (const std::string& line : desk.journal().lines()) {
      for (const char* prefix : {"keys ", "clipboard write", "clipboard clear", "msg WM_SETTEXT", "msg WM_PASTE",
                                 "msg EM_SETSEL", "foreground ", "note ui "}) {
        if (line.rfind(prefix, 0) == 0) {
          out.push_back(line.substr(0, line.find(" -> ")));
          break;
        }
      }
    }
    return out;
  }
};

}  // namespace twk::capture
