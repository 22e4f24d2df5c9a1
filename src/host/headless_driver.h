// A driver without any browser: it records what the model asked for and
// reports page loads the way a test wants them (after a delay, on demand,
// or never, for blank-window tests). Also used when the program runs in
// test mode, where the test harness opens the pages itself.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/window_model.h"
#include "platform/event_loop.h"

namespace twk::host {

class HeadlessDriver final : public WindowDriver {
 public:
  enum class PageLoads { kOnDemand, kAfterDelay, kNever };

  explicit HeadlessDriver(platform::EventLoop& loop, PageLoads mode = PageLoads::kOnDemand,
                          platform::Millis delay = platform::Millis(0));

  // How pages of one label load, overriding the default.
  void set_page_loads(const std::string& label, PageLoads mode, platform::Millis delay = platform::Millis(0));
  // Reports "started" then "finished" for the label's page now (on demand).
  void finish_page_load(const std::string& label);

  // "build main", "show main", "hide main", "focus main", "change main",
  // "destroy main", in order.
  std::vector<std::string> journal() const;
  void clear_journal();
  // Every URL each label was built with (the last one is current).
  std::vector<std::string> urls(const std::string& label) const;

  void attach(WindowModel& model) override { model_ = &model; }
  void built(const WindowState& window, const std::string& url) override;
  void shown(const WindowState& window) override;
  void hidden(const WindowState& window) override;
  void focused(const WindowState& window) override;
  void changed(const WindowState& window) override;
  void destroyed(const std::string& label, platform::WindowHandle handle) override;

 private:
  void record(std::string line);

  platform::EventLoop& loop_;
  WindowModel* model_ = nullptr;
  PageLoads mode_;
  platform::Millis delay_;
  mutable std::mutex m_;
  std::map<std::string, std::pair<PageLoads, platform::Millis>> per_label_;
  std::map<std::string, std::vector<std::string>> urls_;
  std::vector<std::string> journal_;
};

}  // namespace twk::host
