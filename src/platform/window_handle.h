#pragma once

#include <cstdint>

namespace twk::platform {

// An opaque native window handle; 0 means none. Handles are never reused, so
// a stale timer cannot reach a rebuilt window.
using WindowHandle = std::uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

}  // namespace twk::platform
