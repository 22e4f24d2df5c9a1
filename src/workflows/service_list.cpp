#include "workflows/service_list.h"

#include <optional>
#include <string>
#include <vector>

#include "ai/account_requests.h"
#include "workflows/workflow_json.h"
#include "workflows/workflow_store.h"

namespace twk::workflows {
namespace {

std::optional<std::vector<core::Workflow>> read_service_list(const Json& value) {
  auto read = workflows_from_json(value);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

OrderedJson fetch_workflows(const ServiceListDeps& deps, bool force) {
  const platform::Instant now = deps.clock.now();
  struct Copy {
    bool fresh = false;
    ai::AccountCall call;
  };
  const Copy copy = deps.state.with([&](const core::AppState& s) {
    Copy c;
    c.fresh = !force && s.workflows_fetched_at &&
              std::chrono::duration_cast<std::chrono::seconds>(now - *s.workflows_fetched_at) < kServiceListFreshness;
    c.call = ai::AccountCall{s.http, s.auth_token};
    return c;
  });
  if (!copy.fresh && !copy.call.token.empty() && copy.call.http) {
    core::EventSink* events = &deps.events;
    auto fetched =
        deps.requests
            .run([call = copy.call, events] { return ai::fetch_workflows_remote(call, *events, read_service_list); })
            .get();
    if (fetched.ok() && fetched->has_value()) {
      (void)store_user_workflows(filter_out_default_workflows(std::move(**fetched)));
      const platform::Instant stored_at = deps.clock.now();
      deps.state.with([stored_at](core::AppState& s) { s.workflows_fetched_at = stored_at; });
    }
  }
  reload_workflows(deps.state);
  return deps.state.with([](const core::AppState& s) { return workflows_reply(s.workflows); });
}

}  // namespace twk::workflows
