// Unpredictable values from the kernel's generator: window secrets and the
// nonces of the content security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk::host {

std::uint64_t random_u64();
// `bytes` random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);
// Compares without an early exit, so the time taken says nothing about where
// two secrets differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace twk::host
