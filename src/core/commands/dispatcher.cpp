#include "core/commands/dispatcher.h"

#include <atomic>
#include <memory>

#include "platform/guard.h"

namespace twk::core::commands {
namespace {

// Sends the first reply only; a call whose job is dropped without replying
// (the pool stopped) gets an error instead of silence.
class OnceReply {
 public:
  explicit OnceReply(ReplyFn fn) : fn_(std::move(fn)) {}
  ~OnceReply() { send(fail("The command could not run.")); }
  void send(Reply r) {
    if (!sent_.exchange(true) && fn_) fn_(std::move(r));
  }

 private:
  ReplyFn fn_;
  std::atomic<bool> sent_{false};
};

constexpr const char* kFailed = "Something went wrong. Please try again.";

// The one catch point of command bodies: a body that throws is logged as the
// crash of "command {name}" and answered with the general sentence, never
// with the exception's text. The payload is the command's to take apart:
// large texts are moved into the body's arguments, not copied.
void run_command(const Command& command, Payload& payload, OnceReply& reply) {
  const Status ran = platform::guarded("command " + command.name, [&] { reply.send(command.invoke_taking(payload)); });
  if (!ran) reply.send(fail(kFailed));
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Dispatcher::Dispatcher(const CommandTable& table, platform::WorkerPool& tasks, platform::WorkerPool& blocking)
    : table_(table), tasks_(tasks), blocking_(blocking) {}

Dispatcher::Dispatcher(const CommandTable& table, platform::WorkerPool& tasks, platform::WorkerPool& blocking,
                       platform::EventLoop& loop)
    : table_(table), tasks_(tasks), blocking_(blocking), loop_(&loop) {}

std::function<void()> Dispatcher::bind_sync(const Command& command, Payload payload, ReplyFn reply,
                                            std::size_t message_bytes) {
  auto once = std::make_shared<OnceReply>(std::move(reply));
  Result<BoundBody> bound = fail(kFailed);
  if (!platform::guarded("command " + command.name, [&] { bound = command.bind(payload); })) bound = fail(kFailed);
  if (!bound) {
    once->send(fail(bound.error()));
    return {};
  }
  // What the reading left of the payload is freed here, with it.
  payload = Json();
  const bool large = message_bytes >= kLargeCallBytes;
  return [this, &command, body = std::move(*bound), once, large]() mutable {
    Reply out = fail(kFailed);
    if (!platform::guarded("command " + command.name, [&] { out = body(); })) out = fail(kFailed);
    if (!large) {
      once->send(std::move(out));
      return;
    }
    // A large call's arguments (left in the body when it took them by
    // reference) and its reply are big: freeing them and writing the reply
    // would hold the loop.
    tasks_.submit([body = std::move(body), once, out = std::move(out)]() mutable { once->send(std::move(out)); });
  };
}

bool Dispatcher::invoke(std::string_view name, Payload payload, ReplyFn reply, std::size_t message_bytes) {
  const Command* command = table_.find(name);
  if (command == nullptr) return false;
  if (command->kind == CommandKind::kSync && loop_ != nullptr && !loop_->on_loop_thread()) {
    // A call delivered off the loop (the page server's threads) still runs
    // its body on the loop; a loop that has ended drops the task and the
    // reply becomes the could-not-run error.
    if (auto job = bind_sync(*command, std::move(payload), std::move(reply), message_bytes))
      loop_->post(std::move(job));
    return true;
  }
  auto once = std::make_shared<OnceReply>(std::move(reply));
  switch (command->kind) {
    case CommandKind::kSync:
      run_command(*command, payload, *once);
      break;
    case CommandKind::kAsync:
    case CommandKind::kBlocking: {
      auto& pool = command->kind == CommandKind::kAsync ? tasks_ : blocking_;
      pool.submit([command, payload = std::move(payload), once]() mutable { run_command(*command, payload, *once); });
      break;
    }
  }
  return true;
}

}  // namespace twk::core::commands
