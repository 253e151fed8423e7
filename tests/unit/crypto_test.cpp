// SHA-256 and Base64 over libcrypto.
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>

using namespace quarvel;

TEST(Crypto, Sha256OfKnownTexts) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::sha256_hex(std::string_view("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138")
      << "the bytes after a NUL count";
}

TEST(Crypto, Base64RoundTripsAndRefusesWhatIsNotStandard) {
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\0\xff\x10", 3)}) {
    auto text = crypto::base64_encode(bytes);
    EXPECT_EQ(crypto::base64_decode(text), bytes) << text;
  }
  EXPECT_EQ(crypto::base64_encode("fo"), "Zm8=");
  for (std::string bad : {"Zm8", "Zm8=Zm8=", "Zm=8", "Z m8", "Zm8\n", "Zm-_", "====", "Zg==="})
    EXPECT_FALSE(crypto::base64_decode(bad)) << bad;
}

// The Secret Service transfer: keys in the group only, nothing opened before
// a key is agreed. Its exchange with a real service is the live keychain test's.
TEST(Crypto, SecretTransferTakesOnlyKeysInsideTheGroup) {
  crypto::SecretTransfer ours;
  const std::string& key = ours.public_key();
  ASSERT_FALSE(key.empty());
  EXPECT_LE(key.size(), 128u);
  EXPECT_FALSE(ours.open(std::string(16, '\0'), std::string(16, '\0'))) << "no key agreed yet";

  // The group's prime p (RFC 2409, second Oakley group) and its neighbours.
  const std::string p_hex =
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
      "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
      "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
  std::string p;
  for (std::size_t i = 0; i < p_hex.size(); i += 2) p += char(std::stoi(p_hex.substr(i, 2), nullptr, 16));
  std::string p_minus_1 = p;
  p_minus_1.back() = char(0xfe);
  for (const std::string& bad :
       {std::string(), std::string(1, '\0'), std::string(1, '\1'), std::string("\0\0\1", 3), p_minus_1, p,
        std::string(128, '\xff'), std::string(129, '\1')}) {
    crypto::SecretTransfer t;
    EXPECT_FALSE(t.agree(bad)) << bad.size() << " bytes";
  }

  // Two ends agree (one agreed secret in 256 is too short and refused);
  // nothing opens under a bad IV or a length that is no whole number of blocks.
  bool agreed = false;
  for (int tries = 0; tries < 4 && !agreed; ++tries) {
    crypto::SecretTransfer theirs;
    agreed = ours.agree(theirs.public_key());
  }
  EXPECT_TRUE(agreed);
  EXPECT_FALSE(ours.open(std::string(15, '\0'), std::string(16, '\0')));
  EXPECT_FALSE(ours.open(std::string(16, '\0'), std::string(17, '\0')));
  EXPECT_FALSE(ours.open(std::string(16, '\0'), ""));
}
