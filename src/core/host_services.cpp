#include "core/host_services.h"

namespace twk::core {

std::string_view host_service_name(HostService service) {
  switch (service) {
    case HostService::kSingleInstance:
      return "single-instance";
    case HostService::kClipboard:
      return "clipboard";
    case HostService::kGlobalShortcuts:
      return "global-shortcuts";
    case HostService::kDeepLinks:
      return "deep-links";
    case HostService::kNotifications:
      return "notifications";
    case HostService::kUpdater:
      return "updater";
    case HostService::kProcess:
      return "process";
  }
  return "unknown";
}

void HostServices::provide(HostService service, std::function<Status()> register_fn) {
  fns_[static_cast<std::size_t>(service)] = std::move(register_fn);
}

Result<std::vector<HostServices::Registered>> HostServices::register_all() const {
  std::vector<Registered> out;
  for (HostService service : kHostServiceOrder) {
    const auto& fn = fns_[static_cast<std::size_t>(service)];
    if (fn) {
      if (auto st = fn(); !st) {
        return fail("could not register the " + std::string(host_service_name(service)) + " service: " + st.error());
      }
    }
    out.push_back({service, static_cast<bool>(fn)});
  }
  return out;
}

std::string describe_registered(const std::vector<HostServices::Registered>& registered) {
  std::string out;
  for (const auto& r : registered) {
    if (!out.empty()) out += ", ";
    out += host_service_name(r.service);
    if (!r.provided) out += " (absent)";
  }
  return out;
}

}  // namespace twk::core
