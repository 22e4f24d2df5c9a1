// Windows, focus and processes of the simulated desktop.
#include <cstdio>

#include "platform/sim/sim_model.h"

namespace twk::platform::sim {
namespace {

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Window look-ups compare names without regard to (ASCII) letter case.
bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool matches(const SimWindow& w, const std::optional<std::u16string_view>& cls,
             const std::optional<std::u16string_view>& title) {
  return w.alive && (!cls || same_name(w.class_name, *cls)) && (!title || same_name(w.title, *title));
}

std::u16string cut(const std::u16string& s, std::size_t buffer_units) {
  if (buffer_units == 0) return {};
  return s.substr(0, std::min(s.size(), buffer_units - 1));
}

class SimWindows final : public WindowSystem {
 public:
  explicit SimWindows(SimModel& m) : m_(m) {}

  WindowHandle foreground_window() override {
    auto lk = m_.lock();
    return m_.window_locked(m_.foreground) ? m_.foreground : kNoWindow;
  }

  bool set_foreground_window(WindowHandle window) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kSetForeground);
    const bool allowed = m_.endure_locked(lk, hit);
    SimWindow* w = m_.window_locked(window);
    if (!allowed || !w || w->refuse_foreground) {
      m_.log_locked(JournalKind::kForeground, "foreground " + handle_text(window) + " refused");
      return false;
    }
    m_.set_foreground_locked(window);
    return true;
  }

  bool keys_reach(WindowHandle window) override {
    auto lk = m_.lock();
    return window != kNoWindow && m_.window_locked(m_.foreground) && m_.foreground == window &&
           (m_.keyboard == kNoWindow || m_.keyboard == window);
  }

  std::unique_ptr<ChangeWatch> watch_foreground(ChangeListener listener) override {
    return m_.add_watch(SimModel::Watched::kForeground, std::move(listener));
  }

  std::unique_ptr<ChangeWatch> watch_foreground_title(ChangeListener listener) override {
    return m_.add_watch(SimModel::Watched::kForegroundTitle, std::move(listener));
  }

  bool is_window(WindowHandle window) override {
    auto lk = m_.lock();
    return m_.window_locked(window) != nullptr;
  }

  bool is_window_visible(WindowHandle window) override {
    auto lk = m_.lock();
    const SimWindow* w = m_.window_locked(window);
    return w && w->visible;
  }

  WindowHandle find_window(std::optional<std::u16string_view> cls, std::optional<std::u16string_view> title) override {
    auto lk = m_.lock();
    for (const auto& [h, w] : m_.windows) {
      if (w.parent == kNoWindow && matches(w, cls, title)) return h;
    }
    return kNoWindow;
  }

  WindowHandle find_child_window(WindowHandle parent, WindowHandle after, std::optional<std::u16string_view> cls,
                                 std::optional<std::u16string_view> title) override {
    auto lk = m_.lock();
    const SimWindow* p = m_.window_locked(parent);
    if (!p) return kNoWindow;
    bool searching = after == kNoWindow;
    for (WindowHandle c : p->children) {
      if (!searching) {
        searching = c == after;
        continue;
      }
      const SimWindow* w = m_.window_locked(c);
      if (w && matches(*w, cls, title)) return c;
    }
    return kNoWindow;
  }

  ThreadProcess window_thread_process_id(WindowHandle window) override {
    auto lk = m_.lock();
    const SimWindow* w = m_.window_locked(window);
    if (!w) return {};
    return {w->tid, w->pid};
  }

  std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kGuiThreadInfo);
    if (!m_.endure_locked(lk, hit)) return std::nullopt;
    auto it = m_.threads.find(thread_id);
    if (it == m_.threads.end()) return std::nullopt;
    GuiThreadInfo info;
    info.active = m_.window_locked(it->second.active) ? it->second.active : kNoWindow;
    info.focus = m_.window_locked(it->second.focus) ? it->second.focus : kNoWindow;
    return info;
  }

  std::uint32_t current_process_id() override { return SimDesktop::kOwnPid; }

  std::optional<std::u16string> class_name(WindowHandle window, std::size_t buffer_units) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kClassName);
    if (!m_.endure_locked(lk, hit)) return std::nullopt;
    const SimWindow* w = m_.window_locked(window);
    if (!w || buffer_units == 0) return std::nullopt;
    return cut(w->class_name, buffer_units);
  }

  std::u16string window_text(WindowHandle window, std::size_t buffer_units) override {
    auto lk = m_.lock();
    const SimWindow* w = m_.window_locked(window);
    return w ? cut(w->title, buffer_units) : std::u16string();
  }

  std::optional<Rect> window_rect(WindowHandle window) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kWindowRect);
    if (!m_.endure_locked(lk, hit)) return std::nullopt;
    const SimWindow* w = m_.window_locked(window);
    if (!w) return std::nullopt;
    return w->rect;
  }

  bool set_window_rect(WindowHandle window, const Rect& rect) override {
    auto lk = m_.lock();
    SimWindow* w = m_.window_locked(window);
    if (!w) return false;
    w->rect = rect;
    m_.log_locked(JournalKind::kWindow, "window rect " + handle_text(window) + " " + std::to_string(rect.left) + "," +
                                            std::to_string(rect.top) + " " + std::to_string(rect.width()) + "x" +
                                            std::to_string(rect.height()));
    return true;
  }

  std::optional<std::uint32_t> ex_style(WindowHandle window) override {
    auto lk = m_.lock();
    const SimWindow* w = m_.window_locked(window);
    if (!w) return std::nullopt;
    return w->ex_style;
  }

  bool set_ex_style(WindowHandle window, std::uint32_t bits) override {
    auto lk = m_.lock();
    SimWindow* w = m_.window_locked(window);
    if (!w) return false;
    w->ex_style = bits;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", bits);
    m_.log_locked(JournalKind::kWindow, "window ex_style " + handle_text(window) + " " + buf);
    return true;
  }

  std::optional<std::int64_t> send_message_timeout(WindowHandle window, const WindowMessage& message,
                                                   std::chrono::milliseconds timeout) override {
    return sim_send_message(m_, window, message, timeout);
  }

 private:
  SimModel& m_;
};

class SimProcesses final : public ProcessTable {
 public:
  explicit SimProcesses(SimModel& m) : m_(m) {}

  std::optional<std::u16string> image_path(std::uint32_t pid, std::size_t buffer_units) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kProcessOpen);
    if (!m_.endure_locked(lk, hit)) return std::nullopt;
    auto it = m_.processes.find(pid);
    if (it == m_.processes.end() || !it->second.can_open) return std::nullopt;
    // The path and its terminator must fit the buffer.
    if (it->second.image.size() + 1 > buffer_units) return std::nullopt;
    return it->second.image;
  }

 private:
  SimModel& m_;
};

}  // namespace

std::unique_ptr<WindowSystem> make_sim_windows(SimModel& model) { return std::make_unique<SimWindows>(model); }
std::unique_ptr<ProcessTable> make_sim_processes(SimModel& model) { return std::make_unique<SimProcesses>(model); }

}  // namespace twk::platform::sim
