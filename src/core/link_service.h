// The host's link service: links of the product's own scheme that the
// system hands the program. A second launch's arguments are handed to it
// first (single_instance.h); it announces the links among them on
// kOpenedLinksEvent to its listeners, in the back end only (a sign-in link
// carries a token, and no page needs it). The setup step's listener reads
// the list and discards it: a sign-in link is acted on only by the
// second-launch road, so an opened link never signs anyone in by itself.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace twk::core {

inline constexpr std::string_view kOpenedLinksEvent = "deep-link://new-url";

class LinkService {
 public:
  using Listener = std::function<void(const std::vector<std::string>& links)>;

  // Registers the scheme whose links it announces (start-up's host
  // services); until then it is not there for the setup step to take.
  void register_scheme(const std::string& scheme);
  bool registered() const;

  // Adds a listener of kOpenedLinksEvent.
  void listen(Listener listener);

  // A launch's argument list (the program first): the arguments after it
  // that are links of a registered scheme (compared without case), in their
  // order, announced to every listener when there is one. Answers them.
  std::vector<std::string> hand_launch(const std::vector<std::string>& args);

 private:
  mutable std::mutex m_;
  std::vector<std::string> schemes_;
  std::vector<Listener> listeners_;
};

// The "links" setup step: takes the link service and subscribes the
// listener that discards what it announces. A service that is missing or
// was never registered fails the step, which ends start-up.
Status subscribe_opened_links(LinkService* service);

}  // namespace twk::core
