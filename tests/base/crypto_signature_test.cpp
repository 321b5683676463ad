// Ed25519 verification (RFC 8032, test 1) and BLAKE2b-512 known answers.
#include <gtest/gtest.h>

#include "base/ed25519.h"
#include "base/hex.h"

namespace tovren {
namespace {

// Verifies a published signature, checks that a changed message or signature fails, and compares
// two hashes with known answers. This helper turns hex into the fixed-size arrays used for key and
// signature.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex) {
  const auto bytes = *hex_decode(hex);
  std::array<std::uint8_t, N> out{};
  // The hex must decode to no more than N bytes; fewer would leave zeros at the end.
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(Ed25519, Rfc8032TestOne) {
  const auto key = fixed<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto signature = fixed<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(key, {}, signature));
  const std::uint8_t one = 0;
  // The signature covers the empty message, so even one added byte must fail.
  EXPECT_FALSE(ed25519_verify(key, std::span(&one, 1), signature));
  signature[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(key, {}, signature));
}

TEST(Blake2b512, KnownAnswers) {
  EXPECT_EQ(hex_lower(blake2b512({})),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b14"
            "48b755d56f701afe9be2ce");
  // A byte array has no terminating zero, so exactly three bytes are hashed.
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(hex_lower(blake2b512(abc)),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8db"
            "f1925ab92386edd4009923");
}

}  // namespace
}  // namespace tovren
