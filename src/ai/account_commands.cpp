#include "ai/account_commands.h"

#include "ai/account_requests.h"

namespace twk::ai {
namespace {

using core::commands::CommandKind;
using Cache = std::optional<std::pair<std::string, platform::Instant>>;

// The token and the client, copied under one short lock.
AccountCall copy_call(core::SharedState& state) {
  return state.with([](core::AppState& s) { return AccountCall{s.http, s.auth_token}; });
}

// Runs a blocking request on the service-call pool and waits for it.
template <class F>
auto on_pool(const AccountDeps& d, F fn) {
  return d.service_calls.run(std::move(fn)).get();
}

// A list read with its cache: answered from a fresh entry, else from the
// service; a non-empty answer is stored with the time. `fetch` answers the
// list's text or a failure.
template <class Fetch>
Result<std::string> cached_read(const AccountDeps& d, Cache core::AppState::*cache, bool use_cache, bool need_sign_in,
                                Fetch fetch) {
  platform::Clock& clock = d.threads.clock();
  AccountCall call;
  {
    auto s = d.state.lock();
    if (use_cache && cache_fresh((*s).*cache, clock.now())) return ((*s).*cache)->first;
    call = AccountCall{s->http, s->auth_token};
  }
  if (need_sign_in && call.token.empty()) return std::string(kEmptyList);
  if (!call.http) return std::string(kEmptyList);
  auto got = on_pool(d, [call, &d, fetch] { return Result<std::string>(fetch(call, d.events)); });
  if (!got.ok()) return fail("Task error: " + got.error());
  if (!got.value().ok()) return fail(got.value().error());
  std::string text = std::move(got).value().value();
  if (text != kEmptyList) {
    auto s = d.state.lock();
    (*s).*cache = std::make_pair(text, clock.now());
  }
  return text;
}

// The three mode writes: refused while signed out, and the modes cache
// emptied once the request has run, whatever its outcome.
template <class T, class Request>
Result<T> mode_write(const AccountDeps& d, Request request) {
  const AccountCall call = copy_call(d.state);
  if (call.token.empty()) return fail(std::string(kSignInFirst));
  if (!call.http) return fail("Network error: no HTTP client");
  auto done = on_pool(d, [call, request] { return request(call); });
  if (!done.ok()) return fail("Task error: " + done.error());
  d.state.with([](core::AppState& s) { s.modes_cache.reset(); });
  return std::move(done).value();
}

}  // namespace

bool cache_fresh(const Cache& entry, platform::Instant now) {
  if (!entry) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry->second);
  return age < kAccountCacheLife;
}

void register_account_commands(core::commands::CommandTable& table, const AccountDeps& deps) {
  const AccountDeps* d = &deps;

  table.add("fetch_shortcuts", CommandKind::kAsync, {},
            [d]() { return cached_read(*d, &core::AppState::shortcuts_cache, true, true, fetch_shortcuts_remote); });

  table.add("fetch_modes", CommandKind::kAsync, {"refresh"}, [d](std::optional<bool> refresh) {
    // No sign-in test: signed out, the request goes without the token header.
    return cached_read(*d, &core::AppState::modes_cache, !refresh.value_or(false), false, fetch_custom_modes);
  });

  table.add("save_shortcuts", CommandKind::kAsync, {"shortcuts"}, [d](Json shortcuts) {
    const AccountCall call = copy_call(d->state);
    if (call.token.empty() || !call.http) return false;
    auto saved =
        on_pool(*d, [call, shortcuts = std::move(shortcuts)] { return save_shortcuts_remote(call, shortcuts); });
    const bool ok = saved.ok() && saved.value();
    if (ok) d->state.with([](core::AppState& s) { s.shortcuts_cache.reset(); });
    return ok;
  });

  table.add("create_mode", CommandKind::kAsync, {"label", "prompt"},
            [d](std::string label, std::string prompt) -> Result<std::string> {
              return mode_write<std::string>(
                  *d, [label = std::move(label), prompt = std::move(prompt)](const AccountCall& call) {
                    return post_custom_mode(call, label, prompt);
                  });
            });

  table.add("update_mode", CommandKind::kAsync, {"id", "label", "prompt"},
            [d](std::string id, std::string label, std::string prompt) -> Result<std::string> {
              return mode_write<std::string>(
                  *d, [id = std::move(id), label = std::move(label), prompt = std::move(prompt)](
                          const AccountCall& call) { return update_custom_mode(call, id, label, prompt); });
            });

  table.add("delete_mode", CommandKind::kAsync, {"id"}, [d](std::string id) -> Status {
    auto done = mode_write<bool>(*d, [id = std::move(id)](const AccountCall& call) -> Result<bool> {
      if (auto st = delete_custom_mode(call, id); !st) return fail(st.error());
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  });
}

}  // namespace twk::ai
