// SHA-256 and Base64 over libcrypto.
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>

using namespace quarvel;

TEST(Crypto, Sha256OfKnownTexts) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length 3 keeps the NUL and the byte after it; a view built from the pointer alone would
  // stop at the NUL.
  EXPECT_EQ(crypto::sha256_hex(std::string_view("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138")
      << "the bytes after a NUL count";
}

TEST(Crypto, Base64RoundTripsAndRefusesWhatIsNotStandard) {
  // "f" needs two pad signs, "fo" one and "foo" none; the last entry holds a NUL and 0xff, which
  // must survive the trip.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\0\xff\x10", 3)}) {
    auto text = crypto::base64_encode(bytes);
    EXPECT_EQ(crypto::base64_decode(text), bytes) << text;
  }
  EXPECT_EQ(crypto::base64_encode("fo"), "Zm8=");
  // A refusal tests false: a missing pad, a pad before the end, blanks, a newline, the URL-safe
  // letters and surplus pads.
  for (std::string bad : {"Zm8", "Zm8=Zm8=", "Zm=8", "Z m8", "Zm8\n", "Zm-_", "====", "Zg==="})
    EXPECT_FALSE(crypto::base64_decode(bad)) << bad;
}
