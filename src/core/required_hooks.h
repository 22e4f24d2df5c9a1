// The calls a subsystem leaves for the composition to fill, and the check
// start-up makes of them. A call left empty would silently drop the road it
// belongs to (an answer never shown, a notification never raised), so each
// subsystem names the calls its roads need and the program refuses to start
// while one of them is unbound, naming it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace twk::core {

class RequiredHooks {
 public:
  // Records one call by its name ("owner.group.call"); bound when the
  // callable holds a target (a function object or a non-null pointer).
  template <class Hook>
  void add(std::string_view name, const Hook& hook) {
    entries_.emplace_back(std::string(name), static_cast<bool>(hook));
  }

  // Every recorded name, in the order recorded.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, bound] : entries_) out.push_back(name);
    return out;
  }

  std::vector<std::string> unbound() const {
    std::vector<std::string> out;
    for (const auto& [name, bound] : entries_) {
      if (!bound) out.push_back(name);
    }
    return out;
  }

  // "unbound hook: a, b" when any is unbound.
  Status check() const {
    const auto missing = unbound();
    if (missing.empty()) return {};
    std::string text = missing.size() == 1 ? "unbound hook: " : "unbound hooks: ";
    for (std::size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : ", ") + missing[i];
    return fail(std::move(text));
  }

 private:
  std::vector<std::pair<std::string, bool>> entries_;
};

}  // namespace twk::core
