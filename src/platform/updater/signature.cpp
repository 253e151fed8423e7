/*
 * Checks a downloaded file against a minisign signature, using a minisign public key; both arrive
 * as Base64 of the whole files. parse_public_key pulls the key id and the Ed25519 key out of the
 * key file. verify_file splits the signature file into its four lines and matches the key ids. It
 * then verifies the file, either whole or as its BLAKE2b-512 digest depending on the algorithm
 * tag, and finally verifies the global signature over the signature bytes and the comment.
 * OpenSSL's EVP interface does all the hashing and Ed25519 checks.
 */
#include "platform/updater/signature.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "base/utf8.hpp"
#include "crypto/crypto.hpp"

namespace quarvel::platform::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyBytes = 2 + 8 + 32;        // algorithm, key id, Ed25519 key
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;  // algorithm, key id, Ed25519 signature
constexpr std::size_t kEd25519Signature = 64;

// Splits on newlines and drops one trailing carriage return per line; a final newline adds no
// empty line, because the loop stops once the rest is empty.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// minisign shows key ids as the little-endian number in hexadecimal.
std::string key_id_text(const std::uint8_t* id) {
  // Walks the eight bytes from the last to the first, two hex digits each: bytes 01 02 03 04 05 06
  // 07 08 print as 0807060504030201.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

// Always checks exactly kEd25519Signature bytes at `signature`. It returns false on a mismatch but
// throws when OpenSSL cannot build the key or the context. Ed25519 takes no separate digest, hence
// the null digest at init and the one-shot EVP_DigestVerify.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature, const std::uint8_t* message,
                    std::size_t length) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) throw SignatureError("Cannot set up the signature check");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw SignatureError("Cannot set up the signature check");
  return EVP_DigestVerify(ctx.get(), signature, kEd25519Signature, message, length) == 1;
}

std::vector<std::uint8_t> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SignatureError("Cannot read the downloaded update");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw SignatureError("Cannot read the downloaded update");
  return bytes;
}

// Streams the file in 64 KiB blocks. The last, short read sets the stream's fail state and ends
// the loop, yet its gcount bytes are still hashed; only a bad stream counts as a read error.
std::vector<std::uint8_t> blake2b512(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SignatureError("Cannot read the downloaded update");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    throw SignatureError("Cannot set up the signature check");
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(in.gcount()));
  }
  if (in.bad()) throw SignatureError("Cannot read the downloaded update");
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  digest.resize(length);
  return digest;
}

}  // namespace

std::string decode_base64(std::string_view text, std::string_view what) {
  text = trim_ascii_space(text);
  // An empty or all-space text is refused outright instead of being decoded.
  auto bytes = text.empty() ? std::nullopt : crypto::base64_decode(text);
  if (!bytes) throw SignatureError(std::string(what) + " is not valid Base64");
  return std::move(*bytes);
}

PublicKey parse_public_key(std::string_view base64_text) {
  const std::string file = decode_base64(base64_text, "The update public key");
  std::string_view key_line;
  // The key is the first non-empty line that is not the untrusted comment; when there is none,
  // key_line stays empty and the decode below fails.
  for (auto line : lines(file)) {
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  std::string raw;
  try {
    raw = decode_base64(key_line, "The update public key");
  } catch (const SignatureError&) {
    throw SignatureError("The update public key is not a minisign public key");
  }
  // Expects 42 bytes starting with the "Ed" tag: bytes 2 to 9 are the key id and bytes 10 to 41
  // the key.
  if (raw.size() != kKeyBytes || raw.compare(0, 2, "Ed") != 0)
    throw SignatureError("The update public key is not a minisign Ed25519 public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

std::string verify_file(const std::filesystem::path& file, std::string_view signature_base64,
                        const PublicKey& key) {
  const std::string text = decode_base64(signature_base64, "The update signature");
  const auto parts = lines(text);
  const auto malformed = [] { return SignatureError("The update signature is not a minisign signature"); };
  // parts[0] must be the untrusted comment, parts[1] the signature, parts[2] the trusted comment
  // and parts[3] the global signature; any lines past the fourth are ignored.
  if (parts.size() < 4 || !parts[0].starts_with(kUntrusted) || !parts[2].starts_with(kTrusted))
    throw malformed();
  std::string signature, global;
  try {
    signature = decode_base64(parts[1], "The update signature");
    global = decode_base64(parts[3], "The update signature");
  } catch (const SignatureError&) {
    throw malformed();
  }
  if (signature.size() != kSignatureBytes || global.size() != kEd25519Signature) throw malformed();
  // The "ED" tag means the file's BLAKE2b-512 digest was signed, and "Ed" means the whole file
  // was; any other tag is refused.
  const bool prehashed = signature.compare(0, 2, "ED") == 0;
  if (!prehashed && signature.compare(0, 2, "Ed") != 0)
    throw SignatureError("The update signature uses an unknown algorithm");

  const auto* sig = reinterpret_cast<const std::uint8_t*>(signature.data());
  // Key ids are compared before the file is read, so a mismatch reports both ids without hashing
  // anything.
  if (std::memcmp(sig + 2, key.key_id.data(), 8) != 0)
    throw SignatureError("The update was signed with another key (key id " + key_id_text(sig + 2) +
                         ", expected " + key_id_text(key.key_id.data()) + ")");

  const std::vector<std::uint8_t> message = prehashed ? blake2b512(file) : read_whole(file);
  if (!ed25519_verify(key, sig + 10, message.data(), message.size()))
    throw SignatureError("The update's signature does not match the downloaded file");

  // The trusted comment is signed together with the signature itself.
  std::string_view comment = parts[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment text, without its
  // "trusted comment: " prefix.
  std::string signed_comment(signature.data() + 10, kEd25519Signature);
  signed_comment.append(comment);
  if (!ed25519_verify(key, reinterpret_cast<const std::uint8_t*>(global.data()),
                      reinterpret_cast<const std::uint8_t*>(signed_comment.data()), signed_comment.size()))
    throw SignatureError("The update signature's trusted comment has been altered");
  return std::string(comment);
}

}  // namespace quarvel::platform::updater
