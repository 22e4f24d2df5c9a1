#include "host/capability.h"

#include "base/json.h"

namespace twk::host {
namespace {

bool valid_operation_name(const std::string& op) {
  const auto dot = op.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == op.size()) return false;
  for (char c : op) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  }
  return true;
}

}  // namespace

bool Capability::allows(std::string_view label, std::string_view operation) const {
  auto it = grants_.find(label);
  return it != grants_.end() && it->second.find(operation) != it->second.end();
}

std::optional<std::string> Capability::page_of(std::string_view label) const {
  auto it = pages_.find(label);
  if (it == pages_.end()) return std::nullopt;
  return it->second;
}

const std::set<std::string, std::less<>>& Capability::operations_of(std::string_view label) const {
  static const std::set<std::string, std::less<>> kNone;
  auto it = grants_.find(label);
  return it == grants_.end() ? kNone : it->second;
}

std::set<std::string> Capability::labels() const {
  std::set<std::string> out;
  for (const auto& [label, _] : grants_) out.insert(label);
  return out;
}

Result<Capability> parse_capability(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return fail("capability: not a JSON object");
  const Json& j = *parsed;
  for (const char* key : {"labels", "base", "grant_columns", "grants"}) {
    if (!j.contains(key) || !j[key].is_object()) return fail(std::string("capability: missing object ") + key);
  }
  Capability c;
  for (const auto& [label, page] : j["labels"].items()) {
    if (label.empty()) return fail("capability: empty label");
    if (page.is_null()) {
      c.pages_[label] = std::nullopt;
    } else if (page.is_string()) {
      c.pages_[label] = page.get<std::string>();
    } else {
      return fail("capability: page of " + label + " must be a string or null");
    }
  }
  for (const auto& [family, ops] : j["base"].items()) {
    if (!ops.is_array()) return fail("capability: base family " + family + " must be a list");
    for (const auto& op : ops) {
      if (!op.is_string()) return fail("capability: operation names are strings");
      const std::string name = op.get<std::string>();
      if (!valid_operation_name(name) || name.rfind(family + ".", 0) != 0) {
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, on the way out of the loop
        return fail("capability: operation " + name + " is not of family " + family);
      }
      if (!c.base_.insert(name).second) return fail("capability: repeated operation " + name);
    }
  }
  std::map<std::string, std::vector<std::string>> columns;
  for (const auto& [column, ops] : j["grant_columns"].items()) {
    if (!ops.is_array() || ops.empty()) return fail("capability: column " + column + " must be a list");
    for (const auto& op : ops) {
      if (!op.is_string() || !valid_operation_name(op.get<std::string>())) {
        return fail("capability: bad operation in column " + column);
      }
      if (c.base_.count(op.get<std::string>()) != 0) {
        return fail("capability: column " + column + " repeats a base operation");
      }
      columns[column].push_back(op.get<std::string>());
    }
  }
  c.known_ = c.base_;
  for (const auto& [label, _] : c.pages_) c.grants_[label] = c.base_;
  for (const auto& [label, cols] : j["grants"].items()) {
    auto g = c.grants_.find(label);
    if (g == c.grants_.end()) return fail("capability: grants for unknown label " + label);
    if (!cols.is_array()) return fail("capability: grants of " + label + " must be a list");
    for (const auto& col : cols) {
      if (!col.is_string()) return fail("capability: grant columns are strings");
      auto it = columns.find(col.get<std::string>());
      if (it == columns.end()) return fail("capability: unknown grant column " + col.get<std::string>());
      for (const std::string& op : it->second) {
        if (!g->second.insert(op).second) {
          // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, on the way out of the loop
          return fail("capability: " + label + " is granted " + op + " twice");
        }
        c.known_.insert(op);
      }
    }
  }
  return c;
}

}  // namespace twk::host
