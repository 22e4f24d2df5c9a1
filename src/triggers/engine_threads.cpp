#include "triggers/engine_threads.h"

#include <utility>

#include "base/strings.h"
#include "core/log.h"
#include "core/state/process_values.h"
#include "platform/guard.h"

namespace twk::triggers {

TriggerEngineHandles start_trigger_engine(TriggerList triggers, const EngineSettings& settings,
                                          const EngineStart& start) {
  TriggerEngineHandles h;
  h.matches = std::make_shared<MatchChannel>(start.clock);
  h.hints = std::make_shared<HintChannel>(start.clock);
  h.enabled = std::make_shared<std::atomic<bool>>(settings.enabled);
  TriggerState state = new_trigger_state(std::move(triggers), start.clock.now());
  state.space_twice = settings.space_twice;
  set_double_space_action(state, settings.double_space_action);
  set_live_translate_language(state, settings.live_translate);
  h.state = std::make_shared<SharedTriggerState>(std::move(state));

  auto ctx = std::make_shared<ListenerContext>();
  ctx->matches = h.matches;
  ctx->hints = h.hints;
  ctx->launcher = start.launcher;
  ctx->enabled = h.enabled;
  ctx->state = h.state;
  ctx->clock = &start.clock;
  ctx->wake = std::make_shared<PollerWake>(start.clock);
  h.listener = ctx;

  platform::InputHooks* hooks = &start.hooks;
  platform::Clock* clock = &start.clock;
  start.threads.spawn("input-listener", [hooks, ctx, clock] { input_listener_thread(*hooks, ctx, *clock); });
  auto matches = h.matches;
  start.threads.spawn("trigger-timeout-poller",
                      [ctx, matches, clock] { trigger_timeout_poller_thread(ctx, matches, *clock); });
  return h;
}

void trigger_timeout_poll(ListenerContext& listener, MatchChannel& matches, platform::Clock& clock) {
  deliver_held_matches(listener);
  if (!listener.enabled->load()) return;
  std::lock_guard lock(listener.state->mutex);
  if (auto fired = trigger_take_timed_out(listener.state->state, clock.now())) {
    // Sent under the engine's lock, so no key lands between the firing and
    // the send; a closed channel discards it.
    (void)matches.send(std::move(*fired));
  }
}

bool poller_has_work(ListenerContext& listener) {
  if (!listener.held->empty()) return true;
  std::lock_guard lock(listener.state->mutex);
  return listener.state->state.pending().has_value();
}

void trigger_timeout_poller_thread(const std::shared_ptr<ListenerContext>& listener,
                                   const std::shared_ptr<MatchChannel>& matches, platform::Clock& clock) {
  for (;;) {
    // With nothing pending or held there is nothing to fire: rest until the
    // next key press instead of waking five times a second. The count is
    // read first, so a press that lands during the look still wakes it.
    if (listener->wake) {
      const std::uint64_t seen = listener->wake->count();
      if (!poller_has_work(*listener)) listener->wake->wait_past(seen);
    }
    clock.sleep_for(kPollerPeriod);
    trigger_timeout_poll(*listener, *matches, clock);
  }
}

std::string hint_popup_label(const TriggerHint& hint) {
  if (!trim(hint.text).empty()) return hint.text;
  return hint.pattern + " - keep typing";
}

void handle_trigger_hint(const TriggerThreadDeps& d, const TriggerHint& hint) {
  if (!hint.show) {
    d.events.emit("trigger-pending-clear", OrderedJson::object());
    if (core::process_flags().typing_hint_active.load()) {
      const TriggerThreadDeps* deps = &d;
      d.threads.spawn("trigger-hint-dismiss", [deps] { trigger_hint_dismiss_thread(*deps); });
    }
    return;
  }
  OrderedJson pending = OrderedJson::object();
  pending["pattern"] = hint.pattern;
  pending["description"] = hint.text;
  d.events.emit("trigger-pending", pending);
  if (d.show_typing_hint) {
    platform::guarded_noexcept("trigger-indicator", [&] { d.show_typing_hint(hint_popup_label(hint)); });
  }
}

void trigger_indicator_thread(const TriggerThreadDeps& d, const std::shared_ptr<HintChannel>& hints) {
  while (auto hint = hints->recv()) handle_trigger_hint(d, *hint);
}

void trigger_hint_dismiss_thread(const TriggerThreadDeps& d) {
  d.clock.sleep_for(kHintDismissDelay);
  const bool running = d.state.with([](core::AppState& s) { return s.action_running; });
  if (running) return;
  if (!core::process_flags().typing_hint_active.exchange(false)) return;
  if (d.close_typing_window) platform::guarded_noexcept_quietly([&] { d.close_typing_window(); });
}

bool trigger_match_may_run(const TriggerThreadDeps& d, TriggerMatch& match) {
  // A match dropped here says why in the log (never what was typed): the
  // person typed a trigger and nothing happened.
  if (d.window_in_front) {
    const std::optional<platform::WindowHandle> front = d.window_in_front();
    if (!front) {
      core::write_log_line("[trigger] dropped: a window of ours is in front");
      return false;
    }
    match.typed_in = *front;
  }
  const auto [enabled, running] = d.state.with([](const core::AppState& s) {
    return std::pair{s.triggers_enabled, s.action_running};
  });
  if (enabled && running) core::write_log_line("[trigger] dropped: an action is running");
  return enabled && !running;
}

void trigger_consumer_thread(const TriggerThreadDeps& d, const std::shared_ptr<MatchChannel>& matches) {
  while (auto match = matches->recv()) {
    if (!d.run_match || !trigger_match_may_run(d, *match)) continue;
    const TriggerThreadDeps* deps = &d;
    d.threads.spawn("trigger-exec", [deps, m = std::move(*match)] { deps->run_match(m); });
  }
}

}  // namespace twk::triggers
