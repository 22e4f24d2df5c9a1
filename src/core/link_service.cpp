#include "core/link_service.h"

#include "base/strings.h"

namespace twk::core {

void LinkService::register_scheme(const std::string& scheme) {
  std::lock_guard held(m_);
  schemes_.push_back(ascii_lower(scheme));
}

bool LinkService::registered() const {
  std::lock_guard held(m_);
  return !schemes_.empty();
}

void LinkService::listen(Listener listener) {
  std::lock_guard held(m_);
  listeners_.push_back(std::move(listener));
}

std::vector<std::string> LinkService::hand_launch(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  std::vector<Listener> listeners;
  {
    std::lock_guard held(m_);
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string lower = ascii_lower(args[i]);
      for (const std::string& scheme : schemes_) {
        if (lower.size() > scheme.size() && lower.starts_with(scheme) && lower[scheme.size()] == ':') {
          links.push_back(args[i]);
          break;
        }
      }
    }
    listeners = listeners_;
  }
  // Called outside the lock: a listener may listen again.
  if (!links.empty()) {
    for (const Listener& l : listeners) l(links);
  }
  return links;
}

Status subscribe_opened_links(LinkService* service) {
  if (service == nullptr || !service->registered()) return fail("the host's link service is missing");
  service->listen([](const std::vector<std::string>& /*links*/) {
    // Read and discarded: links reach the system only through the
    // second-launch road.
  });
  return {};
}

}  // namespace twk::core
