#include "crypto/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace quarvel::crypto {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

void warm_up() {
  unsigned char drawn = 0;
  (void)RAND_bytes(&drawn, 1);
  (void)sha256_hex({});
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock steps over white space and stray padding and counts the
  // padding as bytes, so the text is checked here first.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(std::size_t(n) - padding);
  return out;
}

namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

constexpr int kGroupBytes = 128;

Bn bytes_number(std::string_view bytes) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), nullptr));
}

// base^exponent in the group, as big-endian bytes without leading zeros;
// empty on a failure.
std::string group_power(const BIGNUM* base, const std::array<unsigned char, 127>& exponent) {
  Bn prime(BN_get_rfc2409_prime_1024(nullptr));
  Bn power(BN_new());
  Bn secret(BN_bin2bn(exponent.data(), int(exponent.size()), nullptr));
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!prime || !power || !secret || !ctx) return {};
  BN_set_flags(secret.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(power.get(), base, secret.get(), prime.get(), ctx.get()) != 1) return {};
  std::string out(std::size_t(BN_num_bytes(power.get())), '\0');
  BN_bn2bin(power.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

SecretTransfer::SecretTransfer() {
  // 1016 random bits: below the prime, far above the group's strength.
  if (RAND_bytes(private_.data(), int(private_.size())) != 1) return;
  Bn generator(BN_new());
  if (!generator || BN_set_word(generator.get(), 2) != 1) return;
  public_ = group_power(generator.get(), private_);
}

SecretTransfer::~SecretTransfer() {
  OPENSSL_cleanse(private_.data(), private_.size());
  OPENSSL_cleanse(key_.data(), key_.size());
}

bool SecretTransfer::agree(std::string_view peer) {
  if (public_.empty() || peer.empty() || peer.size() > std::size_t(kGroupBytes)) return false;
  Bn theirs = bytes_number(peer);
  Bn prime(BN_get_rfc2409_prime_1024(nullptr));
  Bn one(BN_new());
  if (!theirs || !prime || !one || BN_set_word(one.get(), 1) != 1 || BN_sub_word(prime.get(), 1) != 1)
    return false;
  // 1 < theirs < p - 1: the other keys give away the agreed secret.
  if (BN_cmp(theirs.get(), one.get()) <= 0 || BN_cmp(theirs.get(), prime.get()) >= 0) return false;
  std::string agreed = group_power(theirs.get(), private_);
  const bool full = agreed.size() == std::size_t(kGroupBytes);
  unsigned char zeros[32] = {};
  unsigned char prk[EVP_MAX_MD_SIZE];
  unsigned char okm[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const unsigned char first = 1;
  bool ok =
      full &&
      HMAC(EVP_sha256(), zeros, int(sizeof zeros), reinterpret_cast<const unsigned char*>(agreed.data()),
           agreed.size(), prk, &length) != nullptr &&
      length == 32 && HMAC(EVP_sha256(), prk, int(length), &first, 1, okm, &length) != nullptr &&
      length == 32;
  if (ok) std::copy_n(okm, key_.size(), key_.begin());
  OPENSSL_cleanse(agreed.data(), agreed.size());
  OPENSSL_cleanse(prk, sizeof prk);
  OPENSSL_cleanse(okm, sizeof okm);
  agreed_ = ok;
  return ok;
}

std::optional<std::string> SecretTransfer::open(std::string_view iv, std::string_view sealed) const {
  if (!agreed_ || iv.size() != 16 || sealed.empty() || sealed.size() % 16 != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string out(sealed.size() + 16, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  int last = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.data(),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), to, &n, reinterpret_cast<const unsigned char*>(sealed.data()),
                              int(sealed.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), to + n, &last) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // The room past the secret held only what the cipher wrote and dropped.
  const std::size_t opened = std::size_t(n) + std::size_t(last);
  OPENSSL_cleanse(to + opened, out.size() - opened);
  out.resize(opened);
  return out;
}

}  // namespace quarvel::crypto
