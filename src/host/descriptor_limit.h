// The process's limit on open descriptors. Every page connection holds one,
// and the usual soft limit (1,024) is far below what the system allows.
#pragma once

#include <cstdint>

namespace twk::host {

struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;  // RLIM_INFINITY shows as UINT64_MAX
};

DescriptorLimit descriptor_limit();

// Raises the soft limit to the hard one (start-up calls this once); the
// limit as it is afterwards. Fails quietly: the old limit then stays.
DescriptorLimit raise_descriptor_limit();

}  // namespace twk::host
