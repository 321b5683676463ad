// Known-answer tests of SHA-256, HMAC-SHA-256, SipHash-2-4-128 and the
// constant-time compare.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/ct.h"
#include "base/hex.h"
#include "base/hmac.h"
#include "base/sha256.h"
#include "base/siphash.h"

namespace tovren {
namespace {

// Compares each primitive with published answers, and the streaming forms with their one-shot
// forms. The streaming objects are reused after finish, which must leave them ready for a new
// message. SipHash is also checked length by length against OpenSSL, since a single vector would
// not reach the different message tails.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, FipsVectors) {
  EXPECT_EQ(hex_lower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(sha256(std::string_view{})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // At 56 bytes the message leaves no room in its 64-byte block for the padding byte and the
  // 8-byte length, so a second block is needed.
  EXPECT_EQ(hex_lower(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, StreamEqualsOneShotAndRestartsAfterFinish) {
  // One million 'a' fed in uneven pieces (FIPS 180-2 appendix B.3).
  Sha256 hash;
  // 997 is no multiple of the 64-byte block, so the pieces end at shifting places within a block.
  const std::string block(997, 'a');
  std::size_t fed = 0;
  while (fed + block.size() <= 1000000) {
    hash.update(block);
    fed += block.size();
  }
  // After 1003 pieces 999991 bytes are in, and the last 9 complete the million.
  hash.update(std::string(1000000 - fed, 'a'));
  EXPECT_EQ(hex_lower(hash.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  // After finish the same object hashes a fresh message.
  hash.update("a");
  // An empty update between two others must change nothing.
  hash.update(std::span<const std::uint8_t>{});
  hash.update("bc");
  EXPECT_EQ(hash.finish(), sha256("abc"));

  // The finish above left the object fresh, so the moved-to object starts a new message.
  Sha256 moved = std::move(hash);
  moved.update("abc");
  EXPECT_EQ(moved.finish(), sha256("abc"));
}

TEST(Sha256, PiecesOfEverySizeHashAsTheWholeMessage) {
  // Small pieces are gathered and large ones go straight through; any mix,
  // in any order, hashes the concatenation.
  std::string message;
  // Steps of 7 visit all 26 letters before repeating, and that period does not line up with
  // 64-byte blocks, so misplaced bytes alter the hash.
  for (int i = 0; i < 5000; ++i) message.push_back(static_cast<char>('a' + (i * 7) % 26));
  // Each list is repeated until the message is used up. The sizes lie around the 64-byte block and
  // around 512, and mix small with large.
  for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{
           {1}, {8, 1, 3}, {63, 64, 65}, {64}, {65}, {500, 1, 12}, {511, 513}, {2, 700, 5, 60, 4096}}) {
    Sha256 hash;
    std::size_t at = 0;
    for (std::size_t k = 0; at < message.size(); ++k) {
      // The last piece is cut to what remains: with pieces of 64, 78 of them cover 4992 bytes and
      // the last has 8.
      const std::size_t n = std::min(sizes[k % sizes.size()], message.size() - at);
      hash.update(std::string_view(message).substr(at, n));
      at += n;
    }
    EXPECT_EQ(hash.finish(), sha256(message)) << sizes.front();
    hash.update("abc");  // nothing gathered is left over from the message
    EXPECT_EQ(hash.finish(), sha256("abc"));
  }
}

TEST(HmacSha256, Rfc4231Cases1And2) {
  const std::vector<std::uint8_t> key1(20, 0x0b);
  EXPECT_EQ(hex_lower(hmac_sha256(key1, bytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_lower(hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HmacSha256, EmptyKeyAndStreaming) {
  // HMAC takes an empty key, which is padded to a full block like other short ones.
  EXPECT_EQ(hex_lower(hmac_sha256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");

  HmacSha256 mac(bytes("Jefe"));
  mac.update("what do ya ");
  mac.update(bytes("want for nothing?"));
  const HmacSha256Tag first = mac.finish();
  EXPECT_EQ(first, hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?")));
  // finish() restarts under the same key.
  mac.update("what do ya want for nothing?");
  EXPECT_EQ(mac.finish(), first);
}

// OpenSSL's SipHash with a 16-byte output, for comparison.
SipHash128Tag openssl_siphash128(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> data) {
  SipHash128Tag tag{};
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EXPECT_NE(mac, nullptr);
  // A fatal assertion cannot be used in a function that returns a value, so the helper reports the
  // failure and returns the zero tag itself.
  if (mac == nullptr) return tag;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The parameter list keeps a pointer to size, so size must outlive the init call.
  unsigned int size = 16;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  std::size_t length = 0;
  // The chain stops at the first failed step, so no later call runs on a context that was not set
  // up.
  const bool done = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                    EVP_MAC_final(ctx, tag.data(), &length, tag.size()) == 1 && length == tag.size();
  EXPECT_TRUE(done);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return tag;
}

// The reference's first vector (key 00..0f, the empty message), then every
// message length 0 to 130 (bytes 00, 01, ... as in the reference's list)
// under that key and under another one, against OpenSSL's SipHash; the words
// are the tag's halves.
TEST(SipHash128, ReferenceVectorAndOpenSslAgree) {
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const SipHash128 reference_key(key);
  EXPECT_EQ(hex_lower(reference_key.hash({})), "a3817f04ba25a8e66df67214c7550293");
  std::array<std::uint8_t, 16> other{};
  // The cast keeps the low byte: for i = 7 the product is 259, the xor gives 0x1f3, and 0xf3 is
  // stored.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(0xf0 ^ (i * 37));
  const SipHash128 other_key(other);
  std::vector<std::uint8_t> message;
  // The message grows at the end of each round, so round 3 hashes 00 01 02. The lengths pass
  // through every remainder modulo the 8-byte word many times.
  for (std::size_t length = 0; length <= 130; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(reference_key.hash(message), openssl_siphash128(key, message));
    EXPECT_EQ(other_key.hash(message), openssl_siphash128(other, message));
    const SipHash128Tag tag = other_key.hash(message);
    const std::array<std::uint64_t, 2> words = other_key.hash_words(message);
    for (std::size_t i = 0; i < 16; ++i) {
      // The words map to the tag in little-endian order: byte 9 is bits 8 to 15 of words[1].
      EXPECT_EQ(tag[i], static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8))));
    }
    message.push_back(static_cast<std::uint8_t>(length));
  }
  // Differing results show that the key matters, which the comparisons within one key do not.
  EXPECT_NE(reference_key.hash(message), other_key.hash(message));
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const std::vector<std::uint8_t> a{1, 2, 3, 4};
  const std::vector<std::uint8_t> same{1, 2, 3, 4};
  const std::vector<std::uint8_t> last_differs{1, 2, 3, 5};
  const std::vector<std::uint8_t> prefix{1, 2, 3};
  EXPECT_TRUE(constant_time_equal(a, same));
  EXPECT_FALSE(constant_time_equal(a, last_differs));
  // A prefix is unequal whichever side is shorter, so the lengths must count as well as the shared
  // bytes.
  EXPECT_FALSE(constant_time_equal(a, prefix));
  EXPECT_FALSE(constant_time_equal(prefix, a));
  EXPECT_TRUE(constant_time_equal({}, {}));
  EXPECT_FALSE(constant_time_equal({}, a));
}

}  // namespace
}  // namespace tovren
