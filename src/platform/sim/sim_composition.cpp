// Window composition of the simulated desktop: accents and window-manager
// attributes recorded per window and journalled.
#include <cstdio>

#include "platform/sim/sim_model.h"

namespace twk::platform::sim {
namespace {

class SimComposition final : public WindowComposition {
 public:
  explicit SimComposition(SimModel& m) : m_(m) {}

  bool has_composition_entry() override {
    auto lk = m_.lock();
    return m_.composition_entry;
  }

  bool set_accent_policy(WindowHandle window, const AccentPolicy& accent) override {
    auto lk = m_.lock();
    SimWindow* w = m_.window_locked(window);
    if (!m_.composition_entry || w == nullptr) return false;
    char buf[96];
    std::snprintf(buf, sizeof buf, " state=%u flags=%u colour=0x%08X", accent.accent_state, accent.flags,
                  accent.gradient_color);
    if (!m_.accent_accepted) {
      m_.log_locked(JournalKind::kWindow, "window accent " + handle_text(window) + buf + " refused");
      return false;
    }
    w->accent = accent;
    m_.log_locked(JournalKind::kWindow, "window accent " + handle_text(window) + buf);
    return true;
  }

  std::int32_t set_window_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value) override {
    auto lk = m_.lock();
    SimWindow* w = m_.window_locked(window);
    if (w == nullptr || !m_.attributes_accepted) return -1;
    w->attributes[attribute] = value;
    m_.log_locked(JournalKind::kWindow, "window attribute " + handle_text(window) + " " + std::to_string(attribute) +
                                            "=" + std::to_string(value));
    return 0;
  }

 private:
  SimModel& m_;
};

}  // namespace

std::unique_ptr<WindowComposition> make_sim_composition(SimModel& model) {
  return std::make_unique<SimComposition>(model);
}

std::optional<std::uint32_t> SimDesktop::window_attribute(WindowHandle window, std::uint32_t attribute) const {
  auto lk = model_->lock();
  auto it = model_->windows.find(window);
  if (it == model_->windows.end()) return std::nullopt;
  auto a = it->second.attributes.find(attribute);
  if (a == it->second.attributes.end()) return std::nullopt;
  return a->second;
}

std::optional<AccentPolicy> SimDesktop::accent_policy(WindowHandle window) const {
  auto lk = model_->lock();
  auto it = model_->windows.find(window);
  if (it == model_->windows.end()) return std::nullopt;
  return it->second.accent;
}

void SimDesktop::set_composition_entry(bool available) {
  auto lk = model_->lock();
  model_->composition_entry = available;
}

void SimDesktop::set_window_attributes_accepted(bool accepted) {
  auto lk = model_->lock();
  model_->attributes_accepted = accepted;
}

void SimDesktop::set_accent_accepted(bool accepted) {
  auto lk = model_->lock();
  model_->accent_accepted = accepted;
}

}  // namespace twk::platform::sim
