// A release-signing key pair made for a test, with its public key and its
// signatures in the signing tool's file formats, as the updater reads them.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/updater.h"

namespace twk::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

struct ReleaseKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id = "KEYID-01";

  ReleaseKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // The public key file's text, base64 as the build carries it.
  std::string key_file() const {
    return base64("untrusted comment: test key\n" + base64("Ed" + key_id + std::string(pk.begin(), pk.end())) + "\n");
  }
  // The key as the updater holds it (empty when the file does not decode).
  host::UpdaterKey key() const { return host::decode_updater_key(key_file()).value_or(host::UpdaterKey{}); }

  std::string sign_raw(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }
  // The signature file of `data`, base64: over its BLAKE2b-512 digest
  // (prehashed) or over the bytes themselves (the older form).
  std::string sign(std::string_view data, bool prehashed = true,
                   const std::string& comment = "timestamp:1\tfile:t") const {
    std::string message(data);
    if (prehashed) {
      message.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    }
    const std::string sig = sign_raw(message);
    const std::string global = sign_raw(sig + comment);
    const std::string file = "untrusted comment: signature\n" + base64((prehashed ? "ED" : "Ed") + key_id + sig) +
                             "\ntrusted comment: " + comment + "\n" + base64(global) + "\n";
    return base64(file);
  }
};

}  // namespace twk::testing
