// Key slots: the envelope context and a full sealing against answers
// computed independently, round trips through both slots, the refusal of
// wrong secrets and of every altered header or slot field, and the Argon2
// bounds.
#include "infrastructure/keys/key_slots.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/hex.h"
#include "infrastructure/durability/keymeta.h"
#include "keys_test_util.h"

namespace tovren::keys {
namespace {

using durability::R5Error;
using test::byte_run;
using test::bytes_of;
using test::from_hex;

constexpr std::string_view kPassword = "correct horse";
// The lowest memory, iterations and lanes that the bounds accept, which keeps the many derivations
// in these tests cheap.
constexpr Argon2Settings kSmall{19456, 2, 1};

// The recovery-key digest of "0123456789ABCDEFGHJKMNPQRSTVWX".
const auto kDigest = from_hex<32>("ed34c988a7d3e8ef6d399313cc9a27dce0323e3c3b146b821f6de70a335dcc72");
const auto kDataKey = byte_run<32>(0xC0);

// Every field gets a run of bytes with its own start, and the generations use a different value in
// each byte. A swapped field or a wrong byte order therefore shows up directly in the expected
// hex.
SlotSealRequest request(std::span<const std::uint8_t> password = bytes_of(kPassword)) {
  return SlotSealRequest{
      .workspace_id = byte_run<16>(0xA0),
      .cipher_salt = byte_run<16>(0xB0),
      .data_key = kDataKey,
      .password = password,
      .recovery_digest = kDigest,
      .keymeta_generation = 0x0102030405060708ULL,
      .dek_generation = 0x0A0B0C0DU,
      .argon2 = kSmall,
  };
}

class KeySlotsTest : public ::testing::Test {
 protected:
  // Sealed once with the counting random source: every test opens or alters
  // a copy of it.
  static void SetUpTestSuite() {
    // The counting source hands out 0, 1, 2 and so on, which fixes both the values and the order
    // of the draws: password salt 0 to 15, password nonce 16 to 27, recovery salt 28 to 43,
    // recovery nonce 44 to 55. Drawing in another order changes every expected answer below.
    auto meta = seal_key_slots(request(), &test::fill_counting);
    ASSERT_TRUE(meta.has_value());
    // The suite owns this copy until TearDownTestSuite. It is shared by all tests of the fixture,
    // which is why sealed() hands it out as const.
    sealed_ = new KeyMeta(*meta);
  }
  static void TearDownTestSuite() {
    delete sealed_;
    sealed_ = nullptr;
  }
  static const KeyMeta& sealed() { return *sealed_; }

  // Both helpers go through unwrap_workspace_key, where the kind of the secret decides which slot
  // is opened.
  static std::expected<SecretKey, R5Error> open_password(const KeyMeta& meta, std::string_view password) {
    return unwrap_workspace_key(meta, WorkspaceSecret::password(bytes_of(password)));
  }
  static std::expected<SecretKey, R5Error> open_recovery(const KeyMeta& meta) {
    return unwrap_workspace_key(meta, WorkspaceSecret::recovery_digest(kDigest));
  }

 private:
  static KeyMeta* sealed_;
};
KeyMeta* KeySlotsTest::sealed_ = nullptr;

TEST_F(KeySlotsTest, EnvelopeContextHasTheFixedLayout) {
  // Fields carry a two-byte big-endian length, so their boundaries cannot shift: 0010 stands
  // before the 16 bytes a0 to af of the workspace id, and 0004 before 00004c00, which is 19456
  // KiB. The data key generation comes before the keymeta generation. The slot's salt and nonce
  // end the context, and the sealed key is not part of it.
  const EnvelopeContext context = envelope_context(sealed(), sealed().password_slot);
  EXPECT_EQ(hex_lower(context),
            "746f7672656e2e656e76656c6f70652e7631000854564b4d45544131000200010010a0a1a2a3a4a5a6a7a8a9aaabacadae"
            "af0010b0b1b2b3b4b5b6b7b8b9babbbcbdbebf00040a0b0c0d00080102030405060708000101000101000101000400004c"
            "000004000000020004000000010010000102030405060708090a0b0c0d0e0f000c101112131415161718191a1b");
}

TEST_F(KeySlotsTest, SealingMatchesTheIndependentlyComputedSlots) {
  const KeyMeta& meta = sealed();
  EXPECT_EQ(meta.version, 1);
  EXPECT_EQ(meta.password_slot.kind, 1);
  EXPECT_EQ(meta.password_slot.algorithm, 1);
  EXPECT_EQ(meta.password_slot.memory_kib, 19456u);
  EXPECT_EQ(meta.password_slot.iterations, 2u);
  EXPECT_EQ(meta.password_slot.parallelism, 1u);
  EXPECT_EQ(meta.password_slot.salt, byte_run<16>(0));
  EXPECT_EQ(meta.password_slot.nonce, byte_run<12>(16));
  EXPECT_EQ(meta.recovery_slot.kind, 2);
  EXPECT_EQ(meta.recovery_slot.algorithm, 2);
  // The recovery slot is not derived with Argon2, so it has no memory cost to record.
  EXPECT_EQ(meta.recovery_slot.memory_kib, 0u);
  EXPECT_EQ(meta.recovery_slot.salt, byte_run<16>(28));
  EXPECT_EQ(meta.recovery_slot.nonce, byte_run<12>(44));
  // Each sealed key is 48 bytes: the 32 bytes of the encrypted data key, then a 16-byte tag.
  EXPECT_EQ(hex_lower(meta.password_slot.sealed_key),
            "4e079be9c0ae79c3f9bd765542b3bc5a74ed433ae1de1f910511f936fb9f16d17fe5a079c144c3f760a3f9c75886874d");
  EXPECT_EQ(hex_lower(meta.recovery_slot.sealed_key),
            "172d9224d70530123547774102d769cb0f349c4335abcd6688198f20407b25482dffaa61d60254ff138f154b45323253");
  // The image the slots are stored in reads back unchanged.
  auto parsed = durability::parse_keymeta(durability::write_keymeta_image(meta));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, meta);
}

TEST_F(KeySlotsTest, KeyEncryptionKeysMatchTheIndependentDerivations) {
  // The salts are the ones the counting source gave the sealed slots, 28 onward for recovery and 0
  // onward for the password. If sealing breaks while this test passes, the fault lies after the
  // key derivation.
  auto recovery = derive_recovery_kek(kDigest, byte_run<16>(28));
  ASSERT_TRUE(recovery.has_value());
  EXPECT_EQ(hex_lower(recovery->span()), "9a4311bafca53f3c98ad2d57c36414a556c06a01eca0969bbf939c110cbef3c8");
  auto password = derive_password_kek(bytes_of(kPassword), byte_run<16>(0), kSmall);
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(hex_lower(password->span()), "d009528e639034153416ec2ac9bfb8af90924c76849d3981ba2101d4ff5b628c");
}

TEST_F(KeySlotsTest, BothSlotsOpenToTheDataKey) {
  auto by_password = open_password(sealed(), kPassword);
  ASSERT_TRUE(by_password.has_value());
  EXPECT_EQ(hex_lower(by_password->span()), hex_lower(kDataKey));
  auto by_recovery = open_recovery(sealed());
  ASSERT_TRUE(by_recovery.has_value());
  EXPECT_EQ(hex_lower(by_recovery->span()), hex_lower(kDataKey));
  // The direct call takes the digest without wrapping it in a WorkspaceSecret and must reach the
  // same key.
  auto direct = open_recovery_slot(sealed(), kDigest);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(hex_lower(direct->span()), hex_lower(kDataKey));
}

TEST_F(KeySlotsTest, WrongSecretsAreRejected) {
  // A changed capital, an added blank, an empty password and a missing last letter: the password
  // is compared exactly, with no trimming or case folding.
  for (std::string_view wrong : {"Correct horse", "correct horse ", "", "correct hors"}) {
    auto opened = open_password(sealed(), wrong);
    ASSERT_FALSE(opened.has_value()) << wrong;
    EXPECT_EQ(opened.error(), R5Error::SecretRejected) << wrong;
  }
  auto other_digest = kDigest;
  other_digest[31] ^= 1;
  auto opened = unwrap_workspace_key(sealed(), WorkspaceSecret::recovery_digest(other_digest));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), R5Error::SecretRejected);
  // A recovery secret of another length never reaches the cipher.
  const WorkspaceSecret short_secret{WorkspaceSecret::Kind::kRecoveryKey, std::span(kDigest).first(31)};
  auto refused = unwrap_workspace_key(sealed(), short_secret);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::SecretRejected);
}

// One altered field: the image still parses, and the named slot no longer opens.
struct Tamper {
  const char* name;
  std::function<void(KeyMeta&)> change;
  // When set, password_slot is not consulted for the outcome, since both slots are tried and both
  // must fail.
  bool header;  // a header field: both slots fail
  // Matters only when header is false: true means the password slot must fail, false the recovery
  // slot.
  bool password_slot;
};

TEST_F(KeySlotsTest, AnyAlteredHeaderOrSlotFieldRejectsTheSlot) {
  // The changed Argon2 figures stay within the accepted bounds, for example 19457 KiB or 3
  // iterations, so the parser has no reason to refuse them. The two generations are not inputs of
  // either key derivation; their rows show that they are authenticated together with the sealed
  // key.
  const std::vector<Tamper> cases = {
      {"workspace id", [](KeyMeta& m) { m.workspace_id[0] ^= 1; }, true, false},
      {"cipher salt", [](KeyMeta& m) { m.cipher_salt[15] ^= 0x80; }, true, false},
      {"keymeta generation", [](KeyMeta& m) { ++m.keymeta_generation; }, true, false},
      {"dek generation", [](KeyMeta& m) { ++m.dek_generation; }, true, false},
      {"password memory", [](KeyMeta& m) { ++m.password_slot.memory_kib; }, false, true},
      {"password iterations", [](KeyMeta& m) { m.password_slot.iterations = 3; }, false, true},
      {"password parallelism", [](KeyMeta& m) { m.password_slot.parallelism = 2; }, false, true},
      {"password salt", [](KeyMeta& m) { m.password_slot.salt[3] ^= 1; }, false, true},
      {"password nonce", [](KeyMeta& m) { m.password_slot.nonce[11] ^= 1; }, false, true},
      {"password sealed key", [](KeyMeta& m) { m.password_slot.sealed_key[0] ^= 1; }, false, true},
      {"password tag", [](KeyMeta& m) { m.password_slot.sealed_key[47] ^= 1; }, false, true},
      {"recovery salt", [](KeyMeta& m) { m.recovery_slot.salt[0] ^= 1; }, false, false},
      {"recovery nonce", [](KeyMeta& m) { m.recovery_slot.nonce[5] ^= 1; }, false, false},
      {"recovery sealed key", [](KeyMeta& m) { m.recovery_slot.sealed_key[20] ^= 1; }, false, false},
  };
  for (const Tamper& tamper : cases) {
    // A fresh copy for each case keeps the changes from adding up and leaves the shared image as
    // it was.
    KeyMeta meta = sealed();
    tamper.change(meta);
    // Parsing must succeed first, so that the rejection below comes from opening the slot and not
    // from a malformed image.
    EXPECT_TRUE(durability::parse_keymeta(durability::write_keymeta_image(meta)).has_value()) << tamper.name;
    if (tamper.header || tamper.password_slot) {
      auto opened = open_password(meta, kPassword);
      ASSERT_FALSE(opened.has_value()) << tamper.name;
      EXPECT_EQ(opened.error(), R5Error::SecretRejected) << tamper.name;
    }
    if (tamper.header || !tamper.password_slot) {
      auto opened = open_recovery(meta);
      ASSERT_FALSE(opened.has_value()) << tamper.name;
      EXPECT_EQ(opened.error(), R5Error::SecretRejected) << tamper.name;
    }
  }
}

TEST_F(KeySlotsTest, SwappedSealedKeysOpenNeitherSlot) {
  KeyMeta meta = sealed();
  // Ciphertext and tag move together, so each sealed key is intact in itself. It is refused
  // because the other slot has a different key encryption key and a different context.
  std::swap(meta.password_slot.sealed_key, meta.recovery_slot.sealed_key);
  EXPECT_EQ(open_password(meta, kPassword).error(), R5Error::SecretRejected);
  EXPECT_EQ(open_recovery(meta).error(), R5Error::SecretRejected);
}

TEST_F(KeySlotsTest, ASlotOfTheWrongKindIsRejected) {
  KeyMeta meta = sealed();
  // Salt, nonce and sealed key stay right and only the kind is wrong. The struct goes straight to
  // the unwrapping without passing the parser, so the unwrapping has to refuse it itself.
  meta.password_slot.kind = durability::kSlotKindRecovery;
  EXPECT_EQ(open_password(meta, kPassword).error(), R5Error::SecretRejected);
  meta = sealed();
  meta.recovery_slot.kind = durability::kSlotKindPassword;
  EXPECT_EQ(open_recovery(meta).error(), R5Error::SecretRejected);
}

TEST_F(KeySlotsTest, RecoveryKeyMatchesOnlyTheRightKeyAndDataKey) {
  EXPECT_TRUE(recovery_key_matches(sealed(), kDataKey, kDigest).has_value());
  auto other_key = kDataKey;
  other_key[7] ^= 1;
  // Here the slot opens with the right digest, but the key inside is not the one given. Below, a
  // wrong digest keeps the slot shut. Both end in RecoveryKeyMismatch, and SecretRejected does not
  // come through.
  EXPECT_EQ(recovery_key_matches(sealed(), other_key, kDigest).error(), R5Error::RecoveryKeyMismatch);
  auto other_digest = kDigest;
  other_digest[0] ^= 1;
  EXPECT_EQ(recovery_key_matches(sealed(), kDataKey, other_digest).error(), R5Error::RecoveryKeyMismatch);
}

TEST_F(KeySlotsTest, ResealingKeepsTheHeaderAndDrawsFreshSlots) {
  KeyMeta changed = sealed();
  // Resealing takes the header as it finds it and raises no generation, so the caller has to set
  // the new values beforehand.
  changed.keymeta_generation += 1;
  changed.dek_generation += 1;
  const auto new_key = byte_run<32>(0x40);
  auto other_digest = kDigest;
  other_digest[1] ^= 0xFF;
  auto resealed = reseal_key_slots(changed, new_key, bytes_of("new password"), other_digest);
  ASSERT_TRUE(resealed.has_value());
  EXPECT_EQ(resealed->workspace_id, changed.workspace_id);
  EXPECT_EQ(resealed->cipher_salt, changed.cipher_salt);
  EXPECT_EQ(resealed->keymeta_generation, changed.keymeta_generation);
  EXPECT_EQ(resealed->dek_generation, changed.dek_generation);
  // No Argon2 settings are passed to the resealing; the costs expected here are those of the
  // password slot it was given.
  EXPECT_EQ(resealed->password_slot.memory_kib, kSmall.memory_kib);
  EXPECT_EQ(resealed->password_slot.iterations, kSmall.iterations);
  EXPECT_NE(resealed->password_slot.salt, sealed().password_slot.salt);
  EXPECT_NE(resealed->recovery_slot.nonce, sealed().recovery_slot.nonce);

  auto opened = open_password(*resealed, "new password");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex_lower(opened->span()), hex_lower(new_key));
  EXPECT_EQ(open_password(*resealed, kPassword).error(), R5Error::SecretRejected);
  // The old recovery digest must fail as well, because the resealing replaced both secrets and the
  // data key.
  EXPECT_EQ(open_recovery(*resealed).error(), R5Error::SecretRejected);
  EXPECT_TRUE(recovery_key_matches(*resealed, new_key, other_digest).has_value());
}

TEST(KeySlotSealing, TwoSealingsDifferButOpenToTheSameKey) {
  auto first = seal_key_slots(request());
  auto second = seal_key_slots(request());
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // The inputs are identical and no random source is passed, so any difference comes from fresh
  // salts and nonces. A repeat would mean that random bytes were reused.
  EXPECT_NE(first->password_slot.salt, second->password_slot.salt);
  EXPECT_NE(first->password_slot.nonce, second->password_slot.nonce);
  EXPECT_NE(first->password_slot.sealed_key, second->password_slot.sealed_key);
  EXPECT_NE(first->recovery_slot.salt, second->recovery_slot.salt);
  EXPECT_NE(first->recovery_slot.sealed_key, second->recovery_slot.sealed_key);
  for (const KeyMeta* meta : {&*first, &*second}) {
    auto key = unwrap_workspace_key(*meta, WorkspaceSecret::recovery_digest(kDigest));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex_lower(key->span()), hex_lower(kDataKey));
  }
}

TEST(KeySlotSealing, FailuresOfRandomAndDerivationAreReported) {
  // The failing source must stop the sealing with an error of its own, not leave slots with
  // unfilled salts or nonces.
  auto no_random = seal_key_slots(request(), &test::fill_failing);
  ASSERT_FALSE(no_random.has_value());
  EXPECT_EQ(no_random.error(), R5Error::KeyRandomFailed);
  SlotSealRequest out_of_bounds = request();
  // One above the highest accepted count of 4. The derivation's error comes back through the
  // sealing unchanged.
  out_of_bounds.argon2.iterations = 5;
  auto refused = seal_key_slots(out_of_bounds);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::MetaKdfOutOfBounds);
}

TEST(PasswordDerivation, SettingsOutsideTheBoundsAreRefusedFirst) {
  // Most rows move one figure just past a limit: memory runs from 19456 to 262144 KiB, iterations
  // from 2 to 4 and lanes from 1 to 4. The last row checks that all zeros are not read as a
  // request for defaults.
  const std::vector<Argon2Settings> refused = {
      {19455, 2, 1}, {262145, 2, 1}, {19456, 1, 1}, {19456, 5, 1}, {19456, 2, 0}, {19456, 2, 5}, {0, 0, 0},
  };
  for (const Argon2Settings& s : refused) {
    auto kek = derive_password_kek(bytes_of(kPassword), byte_run<16>(0), s);
    ASSERT_FALSE(kek.has_value()) << s.memory_kib << "/" << s.iterations << "/" << s.parallelism;
    EXPECT_EQ(kek.error(), R5Error::MetaKdfOutOfBounds);
  }
  // The upper limits are inclusive, even when all three are reached at once.
  EXPECT_TRUE(argon2_settings_in_bounds({262144, 4, 4}));
  EXPECT_TRUE(argon2_settings_in_bounds(kCreationArgon2));
}

TEST(PasswordDerivation, MemoryThatIsNoMultipleOfTheLanesWorks) {
  // 19456 KiB over 3 lanes runs on 19452 KiB of blocks; the memory figure
  // itself enters the hash as given. Answer computed independently.
  auto kek = derive_password_kek(bytes_of(kPassword), byte_run<16>(0), {19456, 2, 3});
  ASSERT_TRUE(kek.has_value());
  EXPECT_EQ(hex_lower(kek->span()), "00234fa571d1fa571df863eb37c7118d4e1a7e8e84ab2838dacf2a4bf51068cd");
}

}  // namespace
}  // namespace tovren::keys
