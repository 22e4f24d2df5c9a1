#include "core/state/process_values.h"

namespace twk::core {
namespace {

// Never destroyed: threads use them until the process ends.
ProcessFlags* g_flags = new ProcessFlags();
PendingUpdate* g_pending_update = new PendingUpdate();

}  // namespace

ProcessFlags& process_flags() { return *g_flags; }
PendingUpdate& pending_update() { return *g_pending_update; }

void PendingUpdate::set(std::string version, std::string notes) {
  std::lock_guard g(m_);
  offer_ = Offer{std::move(version), std::move(notes)};
}

std::optional<PendingUpdate::Offer> PendingUpdate::get() const {
  std::lock_guard g(m_);
  return offer_;
}

void reset_process_values_for_tests() {
  ProcessFlags& f = process_flags();
  f.main_rendered = false;
  f.actions_center_next = false;
  f.actions_popup_opening = false;
  f.actions_capture_active = 0;
  f.typing_generation = 0;
  f.typing_hint_active = false;
  f.typing_outcome = 0;
  f.typing_persona_active = false;
  PendingUpdate& u = pending_update();
  std::lock_guard g(u.m_);
  u.offer_.reset();
}

}  // namespace twk::core
