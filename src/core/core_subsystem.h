// The core as a subsystem: quitting, the diagnostic log, notifications and
// small settings, the command layer's own small bodies, and the setup steps
// that open and close the setup (banner, crash filter, "model-ready").
#pragma once

#include <functional>
#include <memory>

#include "app/subsystem.h"
#include "base/json.h"

namespace twk::core {

struct CoreNeeds {
  // The trigger list read afresh from its file, in its JSON form (the
  // triggers subsystem's loader); `get_triggers` answers it.
  std::function<OrderedJson()> trigger_list;
};

std::unique_ptr<app::Subsystem> make_core_subsystem(const app::Wiring& wiring, CoreNeeds needs);

}  // namespace twk::core
