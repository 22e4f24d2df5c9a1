// The hash of the embedded file table: 64-bit FNV-1a over the path with a
// seed mixed in first. The build step that generates the table and the
// program that reads it must agree on it, so both include this header.
#pragma once

#include <cstdint>
#include <string_view>

namespace twk::host {

constexpr std::uint64_t asset_path_hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // Final avalanche so that the low bits depend on every byte.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace twk::host
