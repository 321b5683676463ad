// AES-256-GCM: a known-answer vector with associated data (McGrew and Viega,
// test case 16), the empty-message vector (test case 13), and the refusals.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/aead.h"
#include "base/hex.h"
#include "base/secret.h"

namespace tovren {
namespace {

// Checks sealing and opening against fixed vectors, then damages one input at a time and expects
// refusal. The shared fixture is built anew for each test that uses it, so a test may change its
// inputs freely. Sealed data is the ciphertext followed by the tag, which is why buffer sizes
// throughout differ by the tag size.
std::vector<std::uint8_t> hex(std::string_view text) { return hex_decode(text).value(); }

// Members initialise in declaration order, so sealed_hex must stay above sealed. The plaintext is
// 60 bytes, three full 16-byte blocks and a part of 12, so the partial last block is covered too;
// with the tag, sealed is 76 bytes.
class Gcm16 : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::vector<std::uint8_t> nonce = hex("cafebabefacedbaddecaf888");
  std::vector<std::uint8_t> aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  std::vector<std::uint8_t> plaintext = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  std::string sealed_hex =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b";
  std::vector<std::uint8_t> sealed = hex(sealed_hex);
};

TEST_F(Gcm16, SealsToTheKnownCiphertextAndTag) {
  std::vector<std::uint8_t> out(plaintext.size() + kAes256GcmTagSize);
  ASSERT_TRUE(aes256gcm_seal(key, nonce, aad, plaintext, out).has_value());
  EXPECT_EQ(hex_lower(out), sealed_hex);
}

TEST_F(Gcm16, OpensIntoASecretBuffer) {
  SecretBuffer<64> opened;
  // The buffer can hold 64 bytes but must be set to exactly the 60 of the plaintext, since open
  // refuses an output of another size.
  ASSERT_TRUE(opened.resize(sealed.size() - kAes256GcmTagSize));
  ASSERT_TRUE(aes256gcm_open(key, nonce, aad, sealed, opened.span()).has_value());
  EXPECT_EQ(hex_lower(opened.span()), hex_lower(plaintext));
}

TEST_F(Gcm16, RefusesAnyTamperingAndZeroesTheOutput) {
  struct Case {
    const char* name;
    // Each field is the index of the byte whose lowest bit gets flipped.
    std::size_t key_byte, nonce_byte, aad_byte, sealed_byte;  // SIZE_MAX: untouched
  };
  constexpr std::size_t no = SIZE_MAX;
  // The indexes reach the ends of the inputs: 75 is the last tag byte, 19 the last of 20
  // associated bytes, 11 the last of 12 nonce bytes.
  const std::vector<Case> cases = {
      {"tag bit", no, no, no, sealed.size() - 1},
      {"ciphertext bit", no, no, no, 0},
      {"aad bit", no, no, 19, no},
      {"nonce bit", no, 11, no, no},
      {"key bit", 0, no, no, no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case keep one flip from carrying into the next.
    auto k = key, n = nonce, a = aad, s = sealed;
    if (c.key_byte != no) k[c.key_byte] ^= 1;
    if (c.nonce_byte != no) n[c.nonce_byte] ^= 1;
    if (c.aad_byte != no) a[c.aad_byte] ^= 1;
    if (c.sealed_byte != no) s[c.sealed_byte] ^= 1;
    // The non-zero fill makes the later check meaningful: zeros can only have been written by the
    // refused open.
    std::vector<std::uint8_t> out(s.size() - kAes256GcmTagSize, 0xaa);
    auto result = aes256gcm_open(k, n, a, s, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CryptoError::AuthenticationFailed);
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0));
  }
  // Missing associated data is a change of associated data.
  std::vector<std::uint8_t> out(sealed.size() - kAes256GcmTagSize);
  EXPECT_EQ(aes256gcm_open(key, nonce, {}, sealed, out).error(), CryptoError::AuthenticationFailed);
}

TEST_F(Gcm16, InPlaceRoundTrip) {
  std::vector<std::uint8_t> buffer = plaintext;
  buffer.resize(plaintext.size() + kAes256GcmTagSize);
  std::span<std::uint8_t> all(buffer);
  // Input and output start at the same address, so sealing overwrites the plaintext as it goes and
  // puts the tag in the 16 bytes after it.
  ASSERT_TRUE(aes256gcm_seal(key, nonce, aad, all.first(plaintext.size()), all).has_value());
  EXPECT_EQ(buffer, sealed);
  ASSERT_TRUE(aes256gcm_open(key, nonce, aad, all, all.first(plaintext.size())).has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 60), plaintext);
}

TEST_F(Gcm16, RefusesWrongSizes) {
  std::vector<std::uint8_t> out(plaintext.size() + kAes256GcmTagSize);
  // One byte too few for ciphertext and tag, 75 instead of 76.
  std::vector<std::uint8_t> short_out(plaintext.size() + kAes256GcmTagSize - 1);
  const auto short_key = std::span<const std::uint8_t>(key).first(31);
  const auto long_nonce = hex("cafebabefacedbaddecaf88800");
  EXPECT_EQ(aes256gcm_seal(short_key, nonce, aad, plaintext, out).error(),
            CryptoError::InvalidArgument);
  EXPECT_EQ(aes256gcm_seal(key, long_nonce, aad, plaintext, out).error(),
            CryptoError::InvalidArgument);
  EXPECT_EQ(aes256gcm_seal(key, nonce, aad, plaintext, short_out).error(),
            CryptoError::InvalidArgument);
  // The output must fit exactly: 61 bytes for a 60-byte plaintext is refused, though there is room
  // enough.
  std::vector<std::uint8_t> plain(plaintext.size() + 1);
  EXPECT_EQ(aes256gcm_open(key, nonce, aad, sealed, plain).error(), CryptoError::InvalidArgument);
  // Fifteen bytes cannot even hold a tag, so this is a size error and not a failed authentication.
  EXPECT_EQ(aes256gcm_open(key, nonce, aad, std::span(sealed).first(15), {}).error(),
            CryptoError::InvalidArgument);
}

TEST(Gcm, EmptyMessageUnderZeroKey) {
  const std::array<std::uint8_t, 32> key{};
  const std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag{};
  // With no message the sealed output is the tag alone, and opening it takes an empty output.
  ASSERT_TRUE(aes256gcm_seal(key, nonce, {}, {}, tag).has_value());
  EXPECT_EQ(hex_lower(tag), "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_TRUE(aes256gcm_open(key, nonce, {}, tag, {}).has_value());
}

}  // namespace
}  // namespace tovren
