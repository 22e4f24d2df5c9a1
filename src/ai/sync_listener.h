// Notices changes of the account data made outside this client: polls the
// own service for a map of version stamps (kind -> opaque text), and when
// the stamp of a kind changes between two polls empties that kind's local
// cache and tells the pages with "sync-update" {type}. Started once per
// process by the page's `start_sync_listener`; runs for the life of the
// process on a thread of its own that sleeps between polls.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/account_deps.h"
#include "ai/http_client.h"
#include "core/commands/command_table.h"

namespace twk::ai {

// Signed out: the token is looked at again after this long.
inline constexpr std::chrono::seconds kSyncSignedOutPeriod{10};
// Signed in: the next poll this long after the last one ended.
inline constexpr std::chrono::seconds kSyncPollPeriod{30};
// The whole of one poll request; a poll that does not end in time failed.
inline constexpr Millis kSyncPollLimit{30000};

using StampMap = std::map<std::string, std::string>;

// The stamps of a poll answer, or nullopt when it is not an object whose
// values are all strings.
std::optional<StampMap> read_stamps(std::string_view body);
// The kinds whose stamp differs between `before` and `now` (kinds only in
// one of them do not count), in key order.
std::vector<std::string> changed_kinds(const StampMap& before, const StampMap& now);

class SyncListener {
 public:
  // `poll_limit` is the limit of each poll request (shortened by tests).
  explicit SyncListener(AccountDeps deps, Millis poll_limit = kSyncPollLimit);
  SyncListener(const SyncListener&) = delete;
  SyncListener& operator=(const SyncListener&) = delete;

  // start_sync_listener. `this` must outlive the table.
  void register_commands(core::commands::CommandTable& table);
  // Starts the listener thread unless it was started before in this process.
  void start();

 private:
  void run();
  // One poll; the stamps replace `stamps` when the answer is a stamp map.
  void poll(const HttpClient& http, const std::string& token, StampMap& stamps);

  AccountDeps d_;
  Millis poll_limit_;
};

}  // namespace twk::ai
