#include "actions/action_runs.h"

#include "core/state/process_values.h"

namespace twk::actions {

ai::AiRequest request_credentials(const core::AppState& state) {
  return ai::request_with_credentials(core::RequestContext{state.auth_token, state.byok_settings(), state.http});
}

bool may_send_request(const ai::AiRequest& c) {
  if (c.byok_enabled) return !c.auth_token.empty() || !c.byok_api_key.empty();
  return !c.auth_token.empty();
}

void set_typing_outcome(TypingOutcome outcome) {
  core::process_flags().typing_outcome.store(static_cast<std::uint8_t>(outcome));
}

OrderedJson credits_payload(std::uint32_t credits) {
  OrderedJson p = OrderedJson::object();
  p["credits"] = static_cast<std::int32_t>(credits);
  return p;
}

}  // namespace twk::actions
