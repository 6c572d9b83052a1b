#pragma once
// A minisign key pair made in the test, and signatures in minisign's file format, for checking
// the updater's verification. Keys and signatures are handed over in their Base64 form, as the
// configuration and the update service carry them.
#include <sodium.h>

#include <string>

namespace brinewell::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct MinisignKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;  // 8 bytes

  MinisignKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    id.resize(8);
    randombytes_buf(id.data(), id.size());
  }

  std::string public_key() const {
    std::string key = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return base64("untrusted comment: minisign public key\n" + base64(key) + "\n");
  }

  std::string detached(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return sig;
  }

  // `prehashed` signs the BLAKE2b-512 digest ("ED"), as current minisign does; else the bytes ("Ed").
  std::string sign(std::string_view message, bool prehashed = true,
                   std::string comment = "timestamp:1765850000\tfile:update.bin",
                   std::string shown_comment = "") const {
    std::string signed_text(message);
    if (prehashed) {
      signed_text.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(signed_text.data()), signed_text.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    }
    const std::string sig = detached(signed_text);
    const std::string global = detached(sig + comment);
    if (shown_comment.empty()) shown_comment = comment;
    return base64("untrusted comment: signature from minisign secret key\n" +
                  base64((prehashed ? "ED" : "Ed") + id + sig) + "\ntrusted comment: " + shown_comment + "\n" +
                  base64(global) + "\n");
  }
};

}  // namespace brinewell::testing
