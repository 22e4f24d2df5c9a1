// Fingerprints of clipboard contents: SipHash-1-3 with both keys zero. They
// tell a new text or image from the last one recorded, live only in memory,
// and are never stored or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace twk::clipboard {

// SipHash-1-3 (one compression round, three finalisation rounds) fed in
// pieces; the value is the same however the bytes are split.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  void write_u32_le(std::uint32_t value);
  void write_u64_le(std::uint64_t value);
  // The value of everything written so far; the hasher may go on.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;      // bytes not yet in a full word, little-endian
  std::size_t tail_bytes_ = 0;  // how many bytes of tail_ are set
  std::uint64_t length_ = 0;    // every byte written
};

// The text fingerprint: the UTF-8 bytes followed by one 0xFF byte.
std::uint64_t text_fingerprint(std::string_view text);

}  // namespace twk::clipboard
