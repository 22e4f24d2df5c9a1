#include "host/host_ops.h"

namespace twk::host {

void HostOperations::add(std::string op, Handler handler) {
  add_async(std::move(op), [handler = std::move(handler)](const std::string& label, const Json& args,
                                                          const Done& done) { done(handler(label, args)); });
}

void HostOperations::add_async(std::string op, AsyncHandler handler) {
  std::lock_guard g(m_);
  handlers_[std::move(op)] = std::move(handler);
}

void HostOperations::run(std::string_view op, const std::string& label, const Json& args, const Done& done) const {
  AsyncHandler h;
  {
    std::lock_guard g(m_);
    auto it = handlers_.find(op);
    if (it == handlers_.end()) {
      done(fail(operation_unavailable(op)));
      return;
    }
    h = it->second;
  }
  h(label, args, done);
}

bool HostOperations::has(std::string_view op) const {
  std::lock_guard g(m_);
  return handlers_.find(op) != handlers_.end();
}

std::string operation_refused(std::string_view op, std::string_view label) {
  return "Host operation " + std::string(op) + " is not permitted for window " + std::string(label) + ".";
}

std::string operation_unavailable(std::string_view op) {
  return "Host operation " + std::string(op) + " is not available.";
}

}  // namespace twk::host
