#include "app/delivery_ui.h"

#include "windows/placement.h"
#include "windows/result_window.h"

namespace twk::app {
namespace {

class WindowDeliveryUi final : public capture::DeliveryUi {
 public:
  explicit WindowDeliveryUi(windows::WindowEnv& env) : env_(env) {}

  bool exists(std::string_view label) override { return windows::WindowRef::find(env_, label).has_value(); }
  void show(std::string_view label) override {
    if (auto w = windows::WindowRef::find(env_, label)) (void)w->show();
  }
  void hide(std::string_view label) override {
    if (auto w = windows::WindowRef::find(env_, label)) (void)w->hide();
  }
  void close(std::string_view label) override {
    if (auto w = windows::WindowRef::find(env_, label)) (void)w->close();
  }
  platform::WindowHandle instance(std::string_view label) override {
    auto w = windows::WindowRef::find(env_, label);
    return w ? w->handle() : platform::kNoWindow;
  }
  // A reference to the very window: its operations fail once the label
  // names another.
  void close_instance(std::string_view label, platform::WindowHandle which) override {
    (void)windows::WindowRef(env_, std::string(label), which).close();
  }
  void focus(std::string_view label) override {
    if (auto w = windows::WindowRef::find(env_, label)) (void)w->set_focus();
  }
  // The host keeps an always-on-top window above the others without
  // activating it, which is what the native topmost call did.
  void place_on_top(std::string_view label, double x, double y) override {
    auto w = windows::WindowRef::find(env_, label);
    if (!w) return;
    (void)w->set_position(host::LogicalPosition{x, y});
    (void)w->set_always_on_top(true);
  }
  Status show_ai_result_window(const core::AiResultData& data) override {
    return windows::show_ai_result_window(env_, data);
  }
  capture::LogicalArea window_monitor_area(platform::WindowHandle window) override {
    const windows::LogicalRect r = windows::window_monitor_logical_rect(env_, window);
    return {r.x, r.y, r.width, r.height};
  }

 private:
  windows::WindowEnv& env_;
};

}  // namespace

std::unique_ptr<capture::DeliveryUi> make_delivery_ui(windows::WindowEnv& env) {
  return std::make_unique<WindowDeliveryUi>(env);
}

}  // namespace twk::app
