// The services of the desktop host, registered at start-up in a fixed
// order: single instance first, so that a second launch is handed over
// before anything else of the second process starts; then clipboard access,
// global shortcuts, links of the product's scheme, notifications, the
// updater and process control. The host subsystem provides each service;
// one that is not provided yet is recorded as absent, never stood in for.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace twk::core {

enum class HostService {
  kSingleInstance,
  kClipboard,
  kGlobalShortcuts,
  kDeepLinks,
  kNotifications,
  kUpdater,
  kProcess,
};

inline constexpr std::array<HostService, 7> kHostServiceOrder = {
    HostService::kSingleInstance, HostService::kClipboard, HostService::kGlobalShortcuts, HostService::kDeepLinks,
    HostService::kNotifications,  HostService::kUpdater,   HostService::kProcess};

std::string_view host_service_name(HostService service);

class HostServices {
 public:
  // `register_fn` registers the service with the host; its error ends
  // start-up. Providing a service twice replaces the first.
  void provide(HostService service, std::function<Status()> register_fn);

  struct Registered {
    HostService service;
    bool provided;
  };
  // Registers every provided service in the fixed order and answers what was
  // done, or the first error ("could not register the {name} service: {error}").
  Result<std::vector<Registered>> register_all() const;

 private:
  std::array<std::function<Status()>, kHostServiceOrder.size()> fns_;
};

// "single-instance, clipboard (absent), ..." for the log.
std::string describe_registered(const std::vector<HostServices::Registered>& registered);

}  // namespace twk::core
