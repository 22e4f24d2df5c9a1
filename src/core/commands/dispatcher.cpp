#include "core/commands/dispatcher.h"

#include <atomic>
#include <memory>

#include "platform/diag.h"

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

void run_command(const Command& command, const Payload& payload, OnceReply& reply) {
  try {
    reply.send(command.invoke(payload));
  } catch (const std::exception& e) {
    platform::diag("[crash] command " + command.name + " failed: " + e.what());
    reply.send(fail("Something went wrong. Please try again."));
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Dispatcher::Dispatcher(const CommandTable& table, platform::WorkerPool& tasks, platform::WorkerPool& blocking)
    : table_(table), tasks_(tasks), blocking_(blocking) {}

bool Dispatcher::invoke(std::string_view name, Payload payload, ReplyFn reply) {
  const Command* command = table_.find(name);
  if (command == nullptr) return false;
  auto once = std::make_shared<OnceReply>(std::move(reply));
  switch (command->kind) {
    case CommandKind::kSync:
      run_command(*command, payload, *once);
      break;
    case CommandKind::kAsync:
    case CommandKind::kBlocking: {
      auto& pool = command->kind == CommandKind::kAsync ? tasks_ : blocking_;
      pool.submit([command, payload = std::move(payload), once] { run_command(*command, payload, *once); });
      break;
    }
  }
  return true;
}

}  // namespace twk::core::commands
