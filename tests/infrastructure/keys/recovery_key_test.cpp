// Recovery keys: the digest against an independent answer, the reading of
// typed keys, generation, the kit text layout and the wiping of the buffers
// that hold a key.
#include "infrastructure/keys/recovery_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/hex.h"
#include "infrastructure/durability/keymeta.h"
#include "keys_test_util.h"

namespace tovren::keys {
namespace {

using durability::R5Error;
using test::byte_run;

// Checks recovery keys from typed text through to the kit text, with one 30-character key and its
// known digest as the shared reference. The parsing and generation tests must both arrive at that
// pair, so the two paths are held to one fixed answer. The kit tests put the key's digest and
// sample_meta() through keymeta_kit_text and read the result back. The wiping tests build objects
// inside byte arrays of their own and search those bytes once the destructor has run. kKey spells
// the first 30 alphabet entries in order, which lets a counting random source reproduce it.
constexpr std::string_view kKey = "0123456789ABCDEFGHJKMNPQRSTVWX";
// Tied to kKey: change one and the other must be worked out again, independently of the code under
// test. Lower case matters because it is compared as text with hex_lower output.
constexpr std::string_view kKeyDigest = "ed34c988a7d3e8ef6d399313cc9a27dce0323e3c3b146b821f6de70a335dcc72";

// The salts, nonces and ids are runs with different first bytes, e.g. 1..16 against 3..18, so an
// image that mixed up two of them would not compare equal after parsing.
KeyMeta sample_meta() {
  KeyMeta meta;
  meta.workspace_id = byte_run<16>(0xA0);
  meta.cipher_salt = byte_run<16>(0xB0);
  meta.keymeta_generation = 1;
  meta.dek_generation = 1;
  meta.password_slot = {.salt = byte_run<16>(1), .sealed_key = {}, .memory_kib = 65536, .iterations = 3,
                        .parallelism = 1, .nonce = byte_run<12>(2), .kind = 1, .version = 1, .algorithm = 1};
  // Costs, kind and algorithm also differ from the password slot, so exchanged slots would show.
  meta.recovery_slot = {.salt = byte_run<16>(3), .sealed_key = {}, .memory_kib = 0, .iterations = 0,
                        .parallelism = 0, .nonce = byte_run<12>(4), .kind = 2, .version = 1, .algorithm = 2};
  return meta;
}

TEST(RecoveryKeyDigest, MatchesTheIndependentAnswer) {
  EXPECT_EQ(hex_lower(recovery_key_digest(kKey).span()), kKeyDigest);
  auto parsed = parse_recovery_key(kKey);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(hex_lower(parsed->digest()), kKeyDigest);
}

TEST(RecoveryKeyParsing, SeparatorsAndLowerCaseAreNormalised) {
  const std::string typed[] = {
      "0123456789abcdefghjkmnpqrstvwx",
      "01234-56789-ABCDE-FGHJK-MNPQR-STVWX",
      " 012345 6789ab\tcdefgh\r\njkmnpq\frstvwx ",
      "--0123456789ABCDEFGHJKMNPQRSTVWX  --",
  };
  for (const std::string& text : typed) {
    auto key = parse_recovery_key(text);
    ASSERT_TRUE(key.has_value()) << text;
    EXPECT_EQ(key->text(), kKey) << text;
    // The digest is checked besides the text: hashing the key as typed, with its hyphens or lower
    // case, could leave text() right and the digest wrong.
    EXPECT_EQ(hex_lower(key->digest()), kKeyDigest) << text;
  }
}

TEST(RecoveryKeyParsing, AnythingElseIsRefused) {
  // Several entries keep 30 characters and spoil just one, so the alphabet check has to catch
  // them, not the length. The last has 30 valid characters around a NUL, 31 bytes in all; skipping
  // the NUL like a separator would accept it. Its explicit length keeps the string from ending at
  // that NUL.
  const std::string refused[] = {
      "",
      "0123456789ABCDEFGHJKMNPQRSTVW",     // 29
      "0123456789ABCDEFGHJKMNPQRSTVWXY",   // 31
      "O123456789ABCDEFGHJKMNPQRSTVWX",    // O is not read as 0
      "I123456789ABCDEFGHJKMNPQRSTVWX",    // I is not read as 1
      "0123456789ABCDEFGHJKMNPQRSTVWl",
      "0123456789ABCDEFGHJKMNPQRSTVWu",
      "0123456789ABCDEFGHJKMNPQRSTVW_",
      "0123456789ABCDEFGHJKMNPQRSTVW\xC3\x80",
      std::string("0123456789ABCDEFGHJKMNPQ\0RSTVWX", 31),
  };
  for (const std::string& text : refused) EXPECT_FALSE(parse_recovery_key(text).has_value()) << text;
}

TEST(RecoveryKeyGeneration, UsesTheLowFiveBitsOfEachByte) {
  // Bytes 0..29 map to the first 30 alphabet entries; the high bits are dropped.
  auto key = generate_recovery_key(&test::fill_counting);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->text(), kKey);
  EXPECT_EQ(hex_lower(key->digest()), kKeyDigest);
  // 0xFF keeps 31 in its low five bits, the last of 32 entries, hence 'Z' in all 30 places.
  auto high = generate_recovery_key([](std::span<std::uint8_t> out) -> platform::Status {
    std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
    return {};
  });
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->text(), std::string(30, 'Z'));
}

TEST(RecoveryKeyGeneration, GeneratedKeysParseBackAndDiffer) {
  auto first = generate_recovery_key();
  auto second = generate_recovery_key();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Thirty characters of five bits make 150 bits, so an equal pair means a broken random source,
  // not chance.
  EXPECT_NE(first->text(), second->text());
  auto parsed = parse_recovery_key(first->text());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->text(), first->text());
  EXPECT_TRUE(std::equal(parsed->digest().begin(), parsed->digest().end(), first->digest().begin()));
}

TEST(RecoveryKeyGeneration, ARandomFailureMakesNoKey) {
  // The source fails with a platform error, which must come back as the key layer's own
  // KeyRandomFailed and not as a key made from an unfilled buffer.
  auto key = generate_recovery_key(&test::fill_failing);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), R5Error::KeyRandomFailed);
}

TEST(KitText, HasTheFixedLayout) {
  const KeyMeta meta = sample_meta();
  auto key = parse_recovery_key(kKey);
  ASSERT_TRUE(key.has_value());
  const KitText kit = keymeta_kit_text(meta, key->digest());
  const std::string_view text = kit.text();
  // 7 + 32 + 1 + 64 + 1 = 105 characters come before the image, leaving 482 hex digits for its 241
  // bytes.
  ASSERT_EQ(text.size(), 587u);
  EXPECT_EQ(text.substr(0, 7), "TVKIT1:");
  EXPECT_EQ(text.substr(7, 32), hex_lower(meta.workspace_id));
  EXPECT_EQ(text[39], ':');
  EXPECT_EQ(text.substr(40, 64), kKeyDigest);
  EXPECT_EQ(text[104], ':');
  // Hex digits contain no colon, so exactly three colons mean the parts can be split on them.
  EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 3);
  std::array<std::uint8_t, durability::kKeymetaImageSize> image{};
  ASSERT_TRUE(hex_decode_lower_exact(text.substr(105), image));
  auto parsed = durability::parse_keymeta(image);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, meta);

  // Another key over the same key metadata gives another kit text.
  auto other = parse_recovery_key("ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(keymeta_kit_text(meta, other->digest()).text(), text);
}

TEST(RecoveryKit, CarriesTheKeyKitLabelAndTime) {
  auto key = parse_recovery_key(kKey);
  ASSERT_TRUE(key.has_value());
  const KitText kit_text = keymeta_kit_text(sample_meta(), key->digest());
  RecoveryKit kit(*key, kit_text, "2026-12-15T20:40:00");
  EXPECT_EQ(kit.recovery_key(), kKey);
  EXPECT_EQ(kit.kit_text(), kit_text.text());
  EXPECT_EQ(kit.workspace_label(), "Tovren workspace");
  EXPECT_EQ(kit.created_at(), "2026-12-15T20:40:00");
  EXPECT_FALSE(kit.saved());

  // Moving must leave one holder of the key: the target answers as before, the source gives empty
  // views.
  RecoveryKit moved(std::move(kit));
  EXPECT_EQ(moved.recovery_key(), kKey);
  EXPECT_TRUE(kit.recovery_key().empty());  // NOLINT(bugprone-use-after-move): the source is wiped
  EXPECT_TRUE(kit.kit_text().empty());      // NOLINT(bugprone-use-after-move)
}

// Finds the needle at any offset, so the tests need not know where a class keeps its text or
// digest.
bool contains(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(RecoveryKeyWiping, NoCopyOfTheKeyOutlivesItsOwner) {
  auto parsed = parse_recovery_key(kKey);
  ASSERT_TRUE(parsed.has_value());
  const auto digest = test::from_hex<32>(kKeyDigest);

  // A key moved into storage of our own: after its destruction neither its
  // text nor its digest is left there.
  alignas(RecoveryKey) std::array<std::uint8_t, sizeof(RecoveryKey)> storage{};
  // The array owns the memory, so its bytes stay readable after the object is gone; the destructor
  // must then be called by hand.
  auto* placed = new (storage.data()) RecoveryKey(std::move(*parsed));
  // Both have to be found first. If the key were kept outside the object, the searches after
  // destruction would succeed without proving anything.
  ASSERT_TRUE(contains(storage, test::bytes_of(kKey)));
  ASSERT_TRUE(contains(storage, digest));
  placed->~RecoveryKey();
  EXPECT_FALSE(contains(storage, test::bytes_of(kKey)));
  EXPECT_FALSE(contains(storage, digest));

  // The moved-from key is empty and its digest zero.
  EXPECT_TRUE(parsed->text().empty());
  EXPECT_TRUE(std::all_of(parsed->digest().begin(), parsed->digest().end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(RecoveryKeyWiping, AKitLeavesNoKeyOrKitTextBehind) {
  auto key = parse_recovery_key(kKey);
  ASSERT_TRUE(key.has_value());
  const KitText kit_text = keymeta_kit_text(sample_meta(), key->digest());
  alignas(RecoveryKit) std::array<std::uint8_t, sizeof(RecoveryKit)> storage{};
  auto* placed = new (storage.data()) RecoveryKit(*key, kit_text, "t");
  ASSERT_TRUE(contains(storage, test::bytes_of(kKey)));
  // Forty characters cover the label, the workspace id and the colon after it. The needle comes
  // from kit_text, which lives outside the storage and survives the destructor.
  ASSERT_TRUE(contains(storage, test::bytes_of(kit_text.text().substr(0, 40))));
  placed->~RecoveryKit();
  EXPECT_FALSE(contains(storage, test::bytes_of(kKey)));
  EXPECT_FALSE(contains(storage, test::bytes_of(kit_text.text().substr(0, 40))));
}

}  // namespace
}  // namespace tovren::keys
