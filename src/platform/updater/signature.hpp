#pragma once
// Signatures of update archives, in the minisign format: Ed25519 over the
// archive (or over its BLAKE2b-512 hash, minisign's default), plus a global
// signature over the trusted comment. The built-in key and the manifest's
// signature are both Base64 texts of the files minisign writes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarvel::platform::updater {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the Base64 text of a minisign public key file; throws SignatureError.
PublicKey parse_public_key(std::string_view base64_text);

// Checks `file` against the Base64 text of its minisign signature file;
// returns the trusted comment, throws SignatureError when anything is off.
std::string verify_file(const std::filesystem::path& file, std::string_view signature_base64,
                        const PublicKey& key);

// Strict Base64 (standard alphabet, padded); throws SignatureError naming `what`.
std::string decode_base64(std::string_view text, std::string_view what);

}  // namespace quarvel::platform::updater
