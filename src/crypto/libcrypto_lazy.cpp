// OpenSSL's libcrypto, opened on the first digest or signature check.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/lazy_library.hpp"

// clang-format off
#define QUARVEL_LIBCRYPTO_FUNCTIONS(F) \
  F(int, EVP_DecodeBlock, (unsigned char *a0, const unsigned char *a1, int a2), (a0, a1, a2)) \
  F(int, EVP_Digest, (const void *a0, size_t a1, unsigned char *a2, unsigned int *a3, const EVP_MD *a4, ENGINE *a5), (a0, a1, a2, a3, a4, a5)) \
  F(int, EVP_DigestFinal_ex, (EVP_MD_CTX *a0, unsigned char *a1, unsigned int *a2), (a0, a1, a2)) \
  F(int, EVP_DigestInit_ex, (EVP_MD_CTX *a0, const EVP_MD *a1, ENGINE *a2), (a0, a1, a2)) \
  F(int, EVP_DigestUpdate, (EVP_MD_CTX *a0, const void *a1, size_t a2), (a0, a1, a2)) \
  F(int, EVP_DigestVerify, (EVP_MD_CTX *a0, const unsigned char *a1, size_t a2, const unsigned char *a3, size_t a4), (a0, a1, a2, a3, a4)) \
  F(int, EVP_DigestVerifyInit, (EVP_MD_CTX *a0, EVP_PKEY_CTX **a1, const EVP_MD *a2, ENGINE *a3, EVP_PKEY *a4), (a0, a1, a2, a3, a4)) \
  F(int, EVP_EncodeBlock, (unsigned char *a0, const unsigned char *a1, int a2), (a0, a1, a2)) \
  F(void, EVP_MD_CTX_free, (EVP_MD_CTX *a0), (a0)) \
  F(EVP_MD_CTX *, EVP_MD_CTX_new, (), ()) \
  F(void, EVP_PKEY_free, (EVP_PKEY *a0), (a0)) \
  F(EVP_PKEY *, EVP_PKEY_new_raw_public_key, (int a0, ENGINE *a1, const unsigned char *a2, size_t a3), (a0, a1, a2, a3)) \
  F(const EVP_MD *, EVP_blake2b512, (), ()) \
  F(const EVP_MD *, EVP_sha256, (), ()) \
  F(int, RAND_bytes, (unsigned char *a0, int a1), (a0, a1))
// clang-format on

QUARVEL_LAZY_LIBRARY("libcrypto.so.3", QUARVEL_LIBCRYPTO_FUNCTIONS)
