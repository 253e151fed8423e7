#pragma once
// Digests and Base64 over OpenSSL's libcrypto (opened on first use,
// libcrypto_lazy.cpp).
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

}  // namespace quarvel::crypto
