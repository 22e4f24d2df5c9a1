// The workflows the user built on the own service's dashboard, pulled down
// at most once every five minutes (at once when forced) and made the user
// workflow file; the answer is always the whole list, built-ins first. A
// failed fetch (signed out, no answer, an error status, a reply that is not a
// workflow list, a refused token) keeps the file and the time of the last
// fetch, so the next call tries again.
#pragma once

#include <chrono>

#include "base/json.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/clock.h"
#include "platform/worker_pool.h"

namespace twk::workflows {

inline constexpr std::chrono::seconds kServiceListFreshness{300};

struct ServiceListDeps {
  core::SharedState& state;
  core::EventSink& events;  // "auth-expired" on a refused token
  platform::Clock& clock;   // the monotonic time of the last fetch
  platform::WorkerPool& requests;
};

// fetch_workflows: the list as a reply value.
OrderedJson fetch_workflows(const ServiceListDeps& deps, bool force);

}  // namespace twk::workflows
