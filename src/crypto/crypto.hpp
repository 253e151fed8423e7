#pragma once
// Digests and Base64 over OpenSSL's libcrypto (opened on first use,
// libcrypto_lazy.cpp).
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::crypto {

// The SHA-256 digest of the bytes, in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Nothing unless the text is standard Base64: a multiple of four characters
// of its alphabet, with "=" only as the last one or two. An empty text is no
// bytes.
std::optional<std::string> base64_decode(std::string_view text);

// Readies OpenSSL for a first random draw and digest (its configuration, its
// providers, its generator's seed: milliseconds in a fresh process), for a
// thread that would wait anyway; the library that draws next finds it done.
void warm_up();

// The Secret Service's "dh-ietf1024-sha256-aes128-cbc-pkcs7" transfer: a key
// pair in the IETF 1024-bit MODP group (generator 2), the AES-128 key that
// HKDF-SHA256 (no salt, no info) draws from the secret agreed with the
// service's public key, and a secret the service sends opened with it. Key
// material is wiped when the object ends.
class SecretTransfer {
 public:
  SecretTransfer();
  ~SecretTransfer();
  SecretTransfer(const SecretTransfer&) = delete;
  SecretTransfer& operator=(const SecretTransfer&) = delete;
  // The public key as big-endian bytes; empty when no pair could be made.
  const std::string& public_key() const { return public_; }
  // Agrees the key with the service's public key. False for a key outside
  // the group, and for an agreed secret shorter than the group's 128 bytes,
  // whose width the two ends may write differently.
  bool agree(std::string_view peer);
  // The secret sealed by AES-128-CBC with PKCS#7 padding under `iv`;
  // nothing when it does not open.
  std::optional<std::string> open(std::string_view iv, std::string_view sealed) const;

 private:
  std::array<unsigned char, 127> private_{};
  std::array<unsigned char, 16> key_{};
  std::string public_;
  bool agreed_ = false;
};

}  // namespace quarvel::crypto
