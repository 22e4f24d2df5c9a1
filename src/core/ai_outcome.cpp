#include "core/ai_outcome.h"

#include <mutex>

#include "base/strings.h"
#include "core/log.h"

namespace twk::core {
namespace {

std::mutex g_domain_mutex;
std::string g_domain(kDefaultServiceDomain);

}  // namespace

bool check_empty_result(const std::optional<std::string>& result) {
  if (!result || !trim(*result).empty()) return false;
  write_log_line("[action] empty-result failed: the model returned nothing usable");
  return true;
}

void set_service_domain(std::string_view domain) {
  std::lock_guard g(g_domain_mutex);
  g_domain = std::string(domain);
}

std::string service_domain() {
  std::lock_guard g(g_domain_mutex);
  return g_domain;
}

}  // namespace twk::core
