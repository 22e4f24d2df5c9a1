// The typed-trigger runner: the one entry from a fired trigger to its
// effect. It records the use, refuses to work while nobody is signed in,
// announces the trigger to the pages and dispatches on the trigger's
// action: the AI modes and translation go to the mode-trigger runs, free
// instructions to the natural-language trigger, and the rest (a custom
// instruction, a calculation, a conversion, a web search, a reminder) run
// here.
//
// Runs on the match's own "trigger-exec" thread and blocks it. Every key and
// clipboard phase holds the input lock, so runs that overlap never
// interleave their keys; the lock is never held across a request.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "actions/action_runs.h"
#include "base/json.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "triggers/trigger_engine.h"

namespace twk::actions {

struct TriggerRunDeps {
  const ActionRuns& runs;
  // Opens the search pages with the system's default handler.
  platform::Opener& opener;
  // The reminder's system notification.
  platform::Notifier& notifier;
  // The AI clients' usage events ("action_used"); unset: none are sent.
  std::function<void(std::string_view event, Json properties)> send_usage;
};

// The usage label of a trigger: the action id of an AI mode,
// "translate:{language}", "custom_prompt", "natural", or "utility".
std::string trigger_usage_label(const triggers::TriggerAction& action);

// Every UTF-8 byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode_query(std::string_view text);

// The address a web-search trigger opens: the map search for "maps", the
// video search for "youtube", the web search for any other engine name
// (compared exactly).
std::string search_url(std::string_view engine, std::string_view text);

// The message of a calculation that could not be worked out.
std::string calculation_failed_message(std::string_view typed);

// Runs one fired match by its action's kind. A match whose window (the one
// in front when it was taken) is no longer in front is dropped unrun; a
// run's erase and answer go only to the window in front at its start (see
// typed_window_takes_keys).
void run_trigger(const TriggerRunDeps& d, const triggers::TriggerMatch& match);

// The body of a "trigger-exec" thread: run_trigger, with an escaping
// exception turned into a "[crash]" line.
void trigger_exec_thread(const TriggerRunDeps& d, const triggers::TriggerMatch& match);

}  // namespace twk::actions
