// Runs a page's command call: finds the command, reads its arguments and runs
// its body on the thread its kind prescribes, and sends exactly one reply.
// Sync bodies run on the event-loop thread: inline when the call arrives
// there, else posted to the loop in arrival order (without a loop, on the
// calling thread); a call posted to the loop has its arguments read before,
// on the calling thread, so a large message costs the loop only its body. Async bodies run on the task pool; the
// blocking sync bodies on the one serial blocking worker, in arrival order, so that a waiting body never holds the
// event loop. A body that throws is logged as a crash and answered with an error; the dispatcher logs nothing else.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/commands/command_table.h"
#include "platform/event_loop.h"
#include "platform/worker_pool.h"

namespace twk::core::commands {

using ReplyFn = std::function<void(Reply)>;

// "Command {} not found", the name exactly as sent.
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, platform::WorkerPool& tasks, platform::WorkerPool& blocking);
  Dispatcher(const CommandTable& table, platform::WorkerPool& tasks, platform::WorkerPool& blocking,
             platform::EventLoop& loop);

  // False when no command has this name; the caller then replies with
  // command_not_found. Otherwise `reply` is called exactly once: before this
  // returns for a sync command called on the loop thread, later for the
  // others (an error when the loop or pool ended before running it).
  // `message_bytes`: the size of the call as it arrived (see bind_sync).
  bool invoke(std::string_view name, Payload payload, ReplyFn reply, std::size_t message_bytes = 0);

  // A sync call that arrives off the loop, taken apart on the calling
  // thread: the arguments are read here, so that the job returned runs only
  // the body on the loop. When they cannot be read the error is replied here
  // and the job is empty. From kLargeCallBytes of `message_bytes` on, the
  // job also leaves the reply's writing and the freeing of the spent
  // arguments to the task pool. A job dropped unrun replies the could-not-run
  // error.
  static constexpr std::size_t kLargeCallBytes = std::size_t{1} << 20;
  std::function<void()> bind_sync(const Command& command, Payload payload, ReplyFn reply, std::size_t message_bytes);

  const CommandTable& table() const { return table_; }

 private:
  const CommandTable& table_;
  platform::WorkerPool& tasks_;
  platform::WorkerPool& blocking_;
  platform::EventLoop* loop_ = nullptr;
};

}  // namespace twk::core::commands
