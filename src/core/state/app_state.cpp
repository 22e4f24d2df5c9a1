#include "core/state/app_state.h"

namespace twk::core {

void AppState::push_undo(UndoEntry entry) {
  undo_stack.push_back(std::move(entry));
  if (undo_stack.size() > kMaxUndo) {
    undo_stack.erase(undo_stack.begin(),
                     undo_stack.begin() + static_cast<std::ptrdiff_t>(undo_stack.size() - kMaxUndo));
  }
}

ByokSettings AppState::byok_settings() const {
  ByokSettings b;
  b.api_key = byok_api_key;
  b.base_url = byok_base_url;
  b.enabled = byok_enabled;
  b.keys = byok_keys;
  b.model = byok_model;
  b.provider = byok_provider;
  return b;
}

void AppState::set_byok_settings(ByokSettings settings) {
  byok_api_key = std::move(settings.api_key);
  byok_base_url = std::move(settings.base_url);
  byok_enabled = settings.enabled;
  byok_keys = std::move(settings.keys);
  byok_model = std::move(settings.model);
  byok_provider = settings.provider;
}

RequestContext SharedState::request_context() {
  auto g = acquire();
  return RequestContext{state_.auth_token, state_.byok_settings(), state_.http};
}

std::string SharedState::auth_token() {
  auto g = acquire();
  return state_.auth_token;
}

std::shared_ptr<ai::HttpClient> SharedState::http_client() {
  auto g = acquire();
  return state_.http;
}

}  // namespace twk::core
