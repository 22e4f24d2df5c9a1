#include "actions/action_runs.h"

#include "core/state/process_values.h"

namespace twk::actions {

ai::AiRequest request_credentials(const core::AppState& state) {
  ai::AiRequest r;
  r.http = state.http;
  r.auth_token = state.auth_token;
  r.byok_enabled = state.byok_enabled;
  r.byok_provider = state.byok_provider;
  r.byok_model = state.byok_model;
  r.byok_base_url = state.byok_base_url;
  r.byok_api_key = state.byok_api_key;
  return r;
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
