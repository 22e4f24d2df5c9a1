// An environment of variables held in memory.
#pragma once

#include <map>
#include <string>

#include "core/render_mode.h"

namespace twk::testing {

class MapEnvironment final : public core::Environment {
 public:
  std::map<std::string, std::string> vars;
  std::string set_error;  // non-empty: every set fails with it

  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  Status set(const std::string& name, const std::string& value) override {
    if (!set_error.empty()) return fail(set_error);
    vars[name] = value;
    return {};
  }
};

}  // namespace twk::testing
