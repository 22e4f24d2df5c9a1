#include "clipboard/fingerprint.h"

#include <bit>

namespace twk::clipboard {
namespace {

struct Lanes {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;
};

inline void sip_round(Lanes v) {
  v.v0 += v.v1;
  v.v1 = std::rotl(v.v1, 13);
  v.v1 ^= v.v0;
  v.v0 = std::rotl(v.v0, 32);
  v.v2 += v.v3;
  v.v3 = std::rotl(v.v3, 16);
  v.v3 ^= v.v2;
  v.v0 += v.v3;
  v.v3 = std::rotl(v.v3, 21);
  v.v3 ^= v.v0;
  v.v2 += v.v1;
  v.v1 = std::rotl(v.v1, 17);
  v.v1 ^= v.v2;
  v.v2 = std::rotl(v.v2, 32);
}

inline std::uint64_t load_le(const std::uint8_t* p) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round({v0_, v1_, v2_, v3_});
  v0_ ^= m;
}

void SipHash13::write_byte(std::uint8_t byte) {
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_bytes_);
  ++length_;
  if (++tail_bytes_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_bytes_ = 0;
  }
}

void SipHash13::write(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && tail_bytes_ != 0) write_byte(bytes[i++]);
  for (; i + 8 <= bytes.size(); i += 8) {
    compress(load_le(bytes.data() + i));
    length_ += 8;
  }
  while (i < bytes.size()) write_byte(bytes[i++]);
}

void SipHash13::write(std::string_view bytes) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHash13::write_u32_le(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SipHash13::write_u64_le(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t SipHash13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round({v0, v1, v2, v3});
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round({v0, v1, v2, v3});
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t text_fingerprint(std::string_view text) {
  SipHash13 h;
  h.write(text);
  h.write_byte(0xFF);
  return h.finish();
}

}  // namespace twk::clipboard
