// The process's limit on open descriptors. Every page connection holds one,
// and the usual soft limit (1,024) is far below what the system allows.
#pragma once

#include <cstddef>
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

// How many connections without a window secret the page server keeps open
// before it closes the oldest, for a process allowed `limit` descriptors:
// what is left after the pages' bridges and the program's own files, at
// most kMostUnprovedConnections. Oldest first, a cap of N outlasts a flood
// of R new connections a second for N / R seconds: a page that connects
// during the flood has that long to send its request.
inline constexpr std::size_t kMostUnprovedConnections = 65536;
std::size_t unproved_connection_cap(std::uint64_t limit);

}  // namespace twk::host
