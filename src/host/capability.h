// Which host operations the page of each window label may call. The table
// is fixed at build time (config/capability.json): a base grant that every
// label holds and further grants per label. The program's own commands are
// not part of it: every page may call every command.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk::host {

class Capability {
 public:
  bool allows(std::string_view label, std::string_view operation) const;
  bool knows_label(std::string_view label) const { return grants_.find(label) != grants_.end(); }
  // The page of a label (nullopt: the label has none).
  std::optional<std::string> page_of(std::string_view label) const;
  // Every operation the label holds, the base grant included.
  const std::set<std::string, std::less<>>& operations_of(std::string_view label) const;
  const std::set<std::string, std::less<>>& base() const { return base_; }
  // Every operation any label holds.
  const std::set<std::string, std::less<>>& known_operations() const { return known_; }
  std::set<std::string> labels() const;

  friend Result<Capability> parse_capability(std::string_view json);

 private:
  std::map<std::string, std::optional<std::string>, std::less<>> pages_;
  std::set<std::string, std::less<>> base_;
  std::set<std::string, std::less<>> known_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
};

// Reads config/capability.json: "labels" (label -> page or null), "base"
// (family -> operations, each named "{family}.{name}"), "grant_columns"
// (column -> operations) and "grants" (label -> columns). Anything
// inconsistent (an unknown label or column, an operation outside its family,
// a repeated operation) is an error, so a typo fails the build.
Result<Capability> parse_capability(std::string_view json);

}  // namespace twk::host
