// What the account clients (sign-in, credits, account commands, sync,
// feedback) are wired to.
#pragma once

#include <deque>
#include <functional>

#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/opener.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace twk::ai {

// Deletes the image file of every clipboard-history item that has one; a
// file that cannot be deleted is skipped. Called under the state lock.
using HistoryImageDeleter = std::function<void(const std::deque<core::ClipboardItem>& items)>;

struct AccountDeps {
  core::SharedState& state;
  core::EventSink& events;
  // Short-lived sign-in, poll and credit threads, and the sync listener.
  platform::ThreadSpawner& threads;
  // Where the account commands run their blocking requests.
  platform::WorkerPool& service_calls;
  // Hands addresses to the user's browser.
  platform::Opener& opener;
  // The once-per-process session-start usage event; unset: none.
  std::function<void()> session_start;
  // The clipboard history's own deleter; unset: each item's image_path is
  // removed from disk.
  HistoryImageDeleter delete_history_images;
  // Told after a sign-out emptied the stored app context (the app-context
  // tracker reads it again); unset: nobody is told.
  std::function<void()> app_context_emptied;
};

}  // namespace twk::ai
