// Known-answer tests of HKDF-SHA-256 (RFC 5869) and Argon2id (RFC 9106 and
// the reference implementation's vectors), and their argument refusals.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/argon2id.h"
#include "base/hex.h"
#include "base/hkdf.h"

namespace tovren {
namespace {


// Derives keys from published inputs and compares the results, then probes the limits on each
// argument. Refusals are expected to report an invalid argument, and where the output is inspected
// it must have been zeroed. This helper builds the runs of consecutive bytes that the HKDF vectors
// use.
std::vector<std::uint8_t> range(std::uint8_t first, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// okm is lowercase hex, and its length also decides how many bytes are asked for.
struct HkdfCase {
  const char* name;
  std::vector<std::uint8_t> ikm, salt, info;
  std::string okm;
};

TEST(Hkdf, Rfc5869Cases1To3) {
  const std::vector<HkdfCase> cases = {
      {"basic", std::vector<std::uint8_t>(22, 0x0b), range(0x00, 13), range(0xf0, 10),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", range(0x00, 80), range(0x60, 80), range(0xb0, 80),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"no salt, no info", std::vector<std::uint8_t>(22, 0x0b), {}, {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const HkdfCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two hex digits make a byte: the first case's 84 digits ask for 42 bytes, more than one
    // 32-byte HMAC block, so expansion has to chain a second one.
    std::vector<std::uint8_t> out(c.okm.size() / 2);
    ASSERT_TRUE(hkdf_sha256(c.ikm, c.salt, c.info, out).has_value());
    EXPECT_EQ(hex_lower(out), c.okm);
  }
}

// HMAC pads a short key with zeros to its block size, so an absent salt and 32 zero bytes give the
// same key.
TEST(Hkdf, NoSaltEqualsThirtyTwoZeroBytes) {
  const std::vector<std::uint8_t> ikm(32, 0x42);
  const std::array<std::uint8_t, 32> zeros{};
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(hkdf_sha256(ikm, {}, range(0x61, 16), a).has_value());
  ASSERT_TRUE(hkdf_sha256(ikm, zeros, range(0x61, 16), b).has_value());
  EXPECT_EQ(a, b);
}

TEST(Hkdf, RefusesOutputLengthsOutsideTheRfcAndEmptyKeyMaterial) {
  const std::vector<std::uint8_t> ikm(32, 1);
  // RFC 5869 allows at most 255 blocks of 32 bytes, 8160 in all. The fill lets the check below
  // tell a zeroed output from an untouched one.
  std::vector<std::uint8_t> too_long(kHkdfSha256MaxOutput + 1, 0xaa);
  EXPECT_EQ(hkdf_sha256(ikm, {}, {}, too_long).error(), CryptoError::InvalidArgument);
  EXPECT_EQ(too_long[0], 0) << "a refused output is zeroed";
  // The limit itself is still accepted, which pins the boundary from both sides.
  std::vector<std::uint8_t> max(kHkdfSha256MaxOutput);
  EXPECT_TRUE(hkdf_sha256(ikm, {}, {}, max).has_value());
  EXPECT_EQ(hkdf_sha256(ikm, {}, {}, std::span<std::uint8_t>{}).error(),
            CryptoError::InvalidArgument);
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(hkdf_sha256({}, {}, {}, out).error(), CryptoError::InvalidArgument);
}

TEST(Argon2id, Rfc9106Section53Vector) {
  const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03),
      ad(12, 0x04);
  std::array<std::uint8_t, 32> tag{};
  // The keyed form also takes a secret and associated data, which this vector needs. Its 32 KiB
  // for 4 lanes is exactly the minimum of 8 KiB per lane.
  ASSERT_TRUE(argon2id_derive_keyed(password, salt, secret, ad,
                                    Argon2Params{.memory_kib = 32, .iterations = 3, .lanes = 4},
                                    tag)
                  .has_value());
  EXPECT_EQ(hex_lower(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, RawHashOfPasswordAndSalt) {
  const std::string_view password = "password", salt = "somesalt";
  std::array<std::uint8_t, 32> tag{};
  // The plain form has no secret or associated data; this run uses 64 MiB, two passes and one
  // lane.
  ASSERT_TRUE(argon2id_derive(
                  {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                  {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()},
                  Argon2Params{.memory_kib = 65536, .iterations = 2, .lanes = 1}, tag)
                  .has_value());
  EXPECT_EQ(hex_lower(tag), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(Argon2id, RefusesWhatArgon2CannotRun) {
  struct Case {
    const char* name;
    Argon2Params params;
    std::size_t salt_size;
    std::size_t out_size;
  };
  // Params are memory, iterations and lanes. Each row breaks one limit and keeps the others: 31
  // KiB would do for one lane but falls one short of the 32 that 4 lanes need.
  const std::vector<Case> cases = {
      {"memory below 8 KiB per lane", {7, 1, 1}, 16, 32},
      {"memory below 8 KiB per lane, 4 lanes", {31, 1, 4}, 16, 32},
      {"zero iterations", {64, 0, 1}, 16, 32},
      {"zero lanes", {64, 1, 0}, 16, 32},
      {"salt shorter than 8 bytes", {64, 1, 1}, 7, 32},
      {"output shorter than 4 bytes", {64, 1, 1}, 16, 3},
  };
  const std::vector<std::uint8_t> password(8, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> salt(c.salt_size, 's');
    std::vector<std::uint8_t> out(c.out_size, 0xaa);
    auto result = argon2id_derive(password, salt, c.params, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CryptoError::InvalidArgument);
    // Zeroing holds for refused outputs too small to be valid, such as the 3-byte one.
    for (std::uint8_t b : out) EXPECT_EQ(b, 0);
  }
}

}  // namespace
}  // namespace tovren
