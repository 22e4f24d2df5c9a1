// The typed-trigger engine at work: the engine state with its two channels,
// the input-listener thread and the time-out poller (started together), and
// the two readers of the channels, the trigger indicator (hints) and the
// trigger consumer (fired matches).
//
// The poller fires a pending match once the user has paused typing; the
// indicator shows and clears the hint of a pending match, in the pages
// through events and near the caret through the typing pop-up; the consumer
// drops a match that must not run (one of our windows in front, typed
// triggers off, another action running) and runs each of the others on a
// "trigger-exec" thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/clock.h"
#include "platform/hooks.h"
#include "platform/threads.h"
#include "triggers/input_listener.h"
#include "triggers/trigger_engine.h"

namespace twk::triggers {

inline constexpr platform::Millis kPollerPeriod{200};
inline constexpr platform::Millis kHintDismissDelay{250};

// What start_trigger_engine returns: the engine's state and switch, and the
// receiving ends of its channels.
struct TriggerEngineHandles {
  std::shared_ptr<MatchChannel> matches;
  std::shared_ptr<HintChannel> hints;
  std::shared_ptr<std::atomic<bool>> enabled;
  TriggerStateHandle state;
  std::shared_ptr<ListenerContext> listener;
};

// The settings the engine starts with.
struct EngineSettings {
  bool enabled = true;
  bool space_twice = true;
  std::optional<std::string> double_space_action;
  std::optional<std::string> live_translate;
};

struct EngineStart {
  platform::InputHooks& hooks;
  platform::Clock& clock;
  platform::ThreadSpawner& threads;
  // Escape closing the launcher; null: Escape only resets the engine.
  std::shared_ptr<LauncherEscape> launcher;
};

// Builds the state and the channels, and starts the input-listener thread
// ("input-listener") and "trigger-timeout-poller".
TriggerEngineHandles start_trigger_engine(TriggerList triggers, const EngineSettings& settings,
                                          const EngineStart& start);

// What the indicator and the consumer reach outside the engine. Every call
// may be left unset; each says what that means.
struct TriggerThreadDeps {
  platform::Clock& clock;
  platform::ThreadSpawner& threads;
  core::SharedState& state;
  core::EventSink& events;
  // The window in front, none while it is one of this system's own (a match
  // is then dropped); unset: no window is known.
  std::function<std::optional<platform::WindowHandle>()> window_in_front;
  // Runs one match to its end (the body of a "trigger-exec" thread); unset:
  // matches are dropped.
  std::function<void(const TriggerMatch&)> run_match;
  // Shows the typing pop-up as a trigger hint with this label; must return
  // without waiting for the window. Unset: nothing.
  std::function<void(const std::string& label)> show_typing_hint;
  // Closes (destroys) the typing pop-up when it exists. Unset: nothing.
  std::function<void()> close_typing_window;
};

// One round of the poller: passes on matches the hook held back and, with
// triggers on, fires the pending match after a pause of 2.5 s.
void trigger_timeout_poll(ListenerContext& listener, MatchChannel& matches, platform::Clock& clock);
// True while a match is held back or pending (something the poller acts on).
bool poller_has_work(ListenerContext& listener);
// Every kPollerPeriod while it has work; with a wake in the listener's
// context it rests from the last round without work to the next key press.
// Forever (until the clock shuts down).
void trigger_timeout_poller_thread(const std::shared_ptr<ListenerContext>& listener,
                                   const std::shared_ptr<MatchChannel>& matches, platform::Clock& clock);

// The popup label of a shown hint: its text, or "{pattern} - keep typing"
// when the text trims to nothing.
std::string hint_popup_label(const TriggerHint& hint);

void handle_trigger_hint(const TriggerThreadDeps& d, const TriggerHint& hint);
void trigger_indicator_thread(const TriggerThreadDeps& d, const std::shared_ptr<HintChannel>& hints);
void trigger_hint_dismiss_thread(const TriggerThreadDeps& d);

// The consumer's decision for one match: true when it runs. Stamps the
// match with the window in front.
bool trigger_match_may_run(const TriggerThreadDeps& d, TriggerMatch& match);
void trigger_consumer_thread(const TriggerThreadDeps& d, const std::shared_ptr<MatchChannel>& matches);

}  // namespace twk::triggers
