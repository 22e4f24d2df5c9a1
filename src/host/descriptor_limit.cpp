#include "host/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace twk::host {
namespace {

std::uint64_t to_u64(rlim_t v) {
  return v == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
}

}  // namespace

DescriptorLimit descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return {};
  return {to_u64(r.rlim_cur), to_u64(r.rlim_max)};
}

DescriptorLimit raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    // Some kernels refuse "unlimited" as a descriptor count; nr_open (1M)
    // is then the most a process may have.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && r.rlim_max == RLIM_INFINITY) {
      raised.rlim_cur = 1u << 20;
      (void)::setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  return descriptor_limit();
}

std::size_t unproved_connection_cap(std::uint64_t limit) {
  // Kept back: the pages' proved connections, the browser's pipes, log and
  // settings files, network requests, the display: a few hundred, or an
  // eighth of a large limit.
  const std::uint64_t reserve = std::max<std::uint64_t>(384, limit / 8);
  const std::uint64_t left = limit > reserve ? limit - reserve : 0;
  // Even a tiny limit keeps room for a few pages loading at once.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 32, kMostUnprovedConnections));
}

}  // namespace twk::host
