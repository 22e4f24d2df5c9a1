#include "host/headless_driver.h"

namespace twk::host {

HeadlessDriver::HeadlessDriver(platform::EventLoop& loop, PageLoads mode, platform::Millis delay)
    : loop_(loop), mode_(mode), delay_(delay) {}

void HeadlessDriver::set_page_loads(const std::string& label, PageLoads mode, platform::Millis delay) {
  std::lock_guard g(m_);
  per_label_[label] = {mode, delay};
}

void HeadlessDriver::finish_page_load(const std::string& label) {
  if (model_ == nullptr) return;
  model_->page_load(label, PageLoadEvent::kStarted);
  model_->page_load(label, PageLoadEvent::kFinished);
}

void HeadlessDriver::record(std::string line) {
  std::lock_guard g(m_);
  journal_.push_back(std::move(line));
}

std::vector<std::string> HeadlessDriver::journal() const {
  std::lock_guard g(m_);
  return journal_;
}

void HeadlessDriver::clear_journal() {
  std::lock_guard g(m_);
  journal_.clear();
}

std::vector<std::string> HeadlessDriver::urls(const std::string& label) const {
  std::lock_guard g(m_);
  auto it = urls_.find(label);
  return it == urls_.end() ? std::vector<std::string>{} : it->second;
}

void HeadlessDriver::built(const WindowState& window, const std::string& url) {
  PageLoads mode;
  platform::Millis delay;
  {
    std::lock_guard g(m_);
    urls_[window.label].push_back(url);
    journal_.push_back("build " + window.label);
    auto it = per_label_.find(window.label);
    mode = it == per_label_.end() ? mode_ : it->second.first;
    delay = it == per_label_.end() ? delay_ : it->second.second;
  }
  if (mode != PageLoads::kAfterDelay || model_ == nullptr) return;
  // Only the window built now: a rebuilt window of the same label has
  // another handle and gets its own load.
  WindowModel* model = model_;
  const std::string label = window.label;
  const platform::WindowHandle handle = window.handle;
  loop_.post_after(delay, [model, label, handle] {
    auto state = model->state(label);
    if (!state || state->handle != handle) return;
    model->page_load(label, PageLoadEvent::kStarted);
    model->page_load(label, PageLoadEvent::kFinished);
  });
}

void HeadlessDriver::shown(const WindowState& window) { record("show " + window.label); }
void HeadlessDriver::hidden(const WindowState& window) { record("hide " + window.label); }
void HeadlessDriver::focused(const WindowState& window) { record("focus " + window.label); }
void HeadlessDriver::changed(const WindowState& window) { record("change " + window.label); }
void HeadlessDriver::destroyed(const std::string& label, platform::WindowHandle) { record("destroy " + label); }

}  // namespace twk::host
