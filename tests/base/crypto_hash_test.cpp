// Known-answer tests of SHA-256, HMAC-SHA-256 and the constant-time compare.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ct.h"
#include "base/hex.h"
#include "base/hmac.h"
#include "base/sha256.h"

namespace tovren {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, FipsVectors) {
  EXPECT_EQ(hex_lower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(sha256(std::string_view{})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, StreamEqualsOneShotAndRestartsAfterFinish) {
  // One million 'a' fed in uneven pieces (FIPS 180-2 appendix B.3).
  Sha256 hash;
  const std::string block(997, 'a');
  std::size_t fed = 0;
  while (fed + block.size() <= 1000000) {
    hash.update(block);
    fed += block.size();
  }
  hash.update(std::string(1000000 - fed, 'a'));
  EXPECT_EQ(hex_lower(hash.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  // After finish the same object hashes a fresh message.
  hash.update("a");
  hash.update(std::span<const std::uint8_t>{});
  hash.update("bc");
  EXPECT_EQ(hash.finish(), sha256("abc"));

  Sha256 moved = std::move(hash);
  moved.update("abc");
  EXPECT_EQ(moved.finish(), sha256("abc"));
}

TEST(Sha256, PiecesOfEverySizeHashAsTheWholeMessage) {
  // Small pieces are gathered and large ones go straight through; any mix,
  // in any order, hashes the concatenation.
  std::string message;
  for (int i = 0; i < 5000; ++i) message.push_back(static_cast<char>('a' + (i * 7) % 26));
  for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{
           {1}, {8, 1, 3}, {63, 64, 65}, {64}, {65}, {500, 1, 12}, {511, 513}, {2, 700, 5, 60, 4096}}) {
    Sha256 hash;
    std::size_t at = 0;
    for (std::size_t k = 0; at < message.size(); ++k) {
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

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const std::vector<std::uint8_t> a{1, 2, 3, 4};
  const std::vector<std::uint8_t> same{1, 2, 3, 4};
  const std::vector<std::uint8_t> last_differs{1, 2, 3, 5};
  const std::vector<std::uint8_t> prefix{1, 2, 3};
  EXPECT_TRUE(constant_time_equal(a, same));
  EXPECT_FALSE(constant_time_equal(a, last_differs));
  EXPECT_FALSE(constant_time_equal(a, prefix));
  EXPECT_FALSE(constant_time_equal(prefix, a));
  EXPECT_TRUE(constant_time_equal({}, {}));
  EXPECT_FALSE(constant_time_equal({}, a));
}

}  // namespace
}  // namespace tovren
