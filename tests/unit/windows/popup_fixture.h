// The pop-up tests' fixture: the windows fixture plus an application window
// of another process in front, the window's logical geometry and the count
// of its builds.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim_desktop.h"
#include "unit/windows/windows_fixture.h"

namespace twk::windows::testing {

// Left of the primary, so the desktop's origin is negative.
inline const platform::MonitorInfo kLeft{platform::Rect::from_size(-1920, 0, 1920, 1080),
                                         platform::Rect::from_size(-1920, 0, 1920, 1040), 1.0, false};

class PopupFixture : public WindowsFixture {
 protected:
  // Another program's window in front, on the monitor that holds `rect`.
  platform::WindowHandle foreign_window(platform::Rect rect) {
    platform::sim::AppSpec spec;
    spec.exe_path = "C:\\Windows\\notepad.exe";
    spec.window_class = "Notepad";
    spec.title = "notes";
    spec.rect = rect;
    spec.control = platform::sim::ControlKind::kPlain;
    return sim_.desk.launch(spec).window;
  }
  host::WindowState state_of(const std::string& label) {
    auto s = model_.state(label);
    EXPECT_TRUE(s.has_value()) << label << " exists";
    return s.value_or(host::WindowState{});
  }
  // Outer position and inner size in logical pixels of the window's scale.
  host::LogicalPosition logical_position(const std::string& label) {
    const host::WindowState s = state_of(label);
    return {s.outer_position.x / s.scale_factor, s.outer_position.y / s.scale_factor};
  }
  host::LogicalSize logical_size(const std::string& label) {
    const host::WindowState s = state_of(label);
    return {s.inner_size.width / s.scale_factor, s.inner_size.height / s.scale_factor};
  }
  int builds(const std::string& label) {
    const auto journal = driver_.journal();
    return static_cast<int>(std::count(journal.begin(), journal.end(), "build " + label));
  }
  // Page calls to `label` since the last mark, without the label.
  void mark_page_calls() { calls_seen_ = pages_.calls().size(); }
  std::vector<std::string> page_calls_to(const std::string& label) {
    std::vector<std::string> out;
    const auto calls = pages_.calls();
    for (std::size_t i = calls_seen_; i < calls.size(); ++i) {
      const std::string& c = calls[i];
      if (c.rfind(label + " ", 0) == 0) out.push_back(c.substr(label.size() + 1));
    }
    return out;
  }
  bool log_has(const std::string& text) { return data_.log().find(text) != std::string::npos; }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : events_.emitted()) out.push_back(e.event);
    return out;
  }

 private:
  std::size_t calls_seen_ = 0;
};

}  // namespace twk::windows::testing
