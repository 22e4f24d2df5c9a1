#include "host/host_ops.h"

namespace twk::host {

void HostOperations::add(std::string op, Handler handler) {
  std::lock_guard g(m_);
  handlers_[std::move(op)] = std::move(handler);
}

core::commands::Reply HostOperations::run(std::string_view op, const std::string& label, const Json& args) const {
  Handler h;
  {
    std::lock_guard g(m_);
    auto it = handlers_.find(op);
    if (it == handlers_.end()) return fail(operation_unavailable(op));
    h = it->second;
  }
  return h(label, args);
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
