// The host's own operations that pages call through the bridge (window
// operations, the app version, the updater and the process).
// Each runs on the event loop after the capability allowed it for the
// calling window's label; the label is passed in so that an operation acts
// on the caller's own window.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/commands/command_table.h"

namespace twk::host {

class HostOperations {
 public:
  using Handler = std::function<core::commands::Reply(const std::string& label, const Json& args)>;
  using Done = std::function<void(core::commands::Reply)>;
  // Answers through `done`, once, from any thread (work that waits on the
  // network starts elsewhere and answers when it ends).
  using AsyncHandler = std::function<void(const std::string& label, const Json& args, const Done& done)>;

  // Replaces an earlier handler of the same operation.
  void add(std::string op, Handler handler);
  void add_async(std::string op, AsyncHandler handler);
  // Runs the operation and hands its answer to `done`; an operation without
  // a handler is not available here.
  void run(std::string_view op, const std::string& label, const Json& args, const Done& done) const;
  bool has(std::string_view op) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, AsyncHandler, std::less<>> handlers_;
};

// "Host operation {op} is not permitted for window {label}."
std::string operation_refused(std::string_view op, std::string_view label);
// "Host operation {op} is not available."
std::string operation_unavailable(std::string_view op);

}  // namespace twk::host
