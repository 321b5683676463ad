// The key-metadata codec and file reads: round trips, every check of the
// strict reader with its code, a flip of every byte of a valid image, and
// the file reads with missing, empty, oversized and refused files.
#include "infrastructure/durability/keymeta.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/framing.h"
#include "base/hex.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/durability/keymeta_file.h"
#include "temp_dir.h"
#include "test_inspector.h"

namespace tovren::durability {
namespace {

namespace fs = std::filesystem;

// The fields hold counting bytes with different starts, so two fields exchanged by the codec would
// show up in a comparison. The recovery slot's memory, iterations and parallelism stay at their
// defaults, because the reader refuses a value of 1 in any of them.
KeyMeta sample_keymeta() {
  KeyMeta meta;
  for (std::size_t i = 0; i < 16; ++i) {
    meta.workspace_id[i] = static_cast<std::uint8_t>(0x10 + i);
    meta.cipher_salt[i] = static_cast<std::uint8_t>(0x30 + i);
  }
  // All eight bytes differ, which makes a wrong byte order visible in the layout test. It also
  // lets a flip move the number down or up: the first byte 01 can become 00, the second byte 02
  // can become 03.
  meta.keymeta_generation = 0x0102030405060708ULL;
  meta.dek_generation = 0x0a0b0c0d;
  KeySlot& p = meta.password_slot;
  p.kind = kSlotKindPassword;
  p.algorithm = kSlotAlgorithmArgon2id;
  p.memory_kib = 65536;
  p.iterations = 3;
  p.parallelism = 4;
  KeySlot& r = meta.recovery_slot;
  r.kind = kSlotKindRecovery;
  r.algorithm = kSlotAlgorithmRecoveryHkdf;
  for (std::size_t i = 0; i < 16; ++i) {
    p.salt[i] = static_cast<std::uint8_t>(0x50 + i);
    r.salt[i] = static_cast<std::uint8_t>(0x70 + i);
  }
  for (std::size_t i = 0; i < 12; ++i) {
    p.nonce[i] = static_cast<std::uint8_t>(0x90 + i);
    r.nonce[i] = static_cast<std::uint8_t>(0xa0 + i);
  }
  for (std::size_t i = 0; i < kSealedKeySize; ++i) {
    p.sealed_key[i] = static_cast<std::uint8_t>(0xb0 + i);
    r.sealed_key[i] = static_cast<std::uint8_t>(i);
  }
  return meta;
}

std::vector<std::uint8_t> sample_image() {
  const KeymetaImage image = write_keymeta_image(sample_keymeta());
  return {image.begin(), image.end()};
}

// Writes the value big-endian, as the image stores its numbers: 19455 is 0x00004bff and becomes 00
// 00 4b ff. The four bytes from the offset must already exist, since nothing is resized here.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Offsets of the two slots. The header takes 55 bytes and each slot 93, so the second slot starts
// at 55 + 93 = 148 and the image ends at 148 + 93 = 241.
constexpr std::size_t kPassword = 55;
constexpr std::size_t kRecovery = 148;

TEST(KeymetaTest, ImageRoundTripsAndHasTheFixedLayout) {
  const std::vector<std::uint8_t> image = sample_image();
  ASSERT_EQ(image.size(), 241u);
  EXPECT_EQ(hex_lower(std::span(image).first(10)), "54564b4d45544131" "0001");  // "TVKMETA1", 00 01
  // Bytes 42 to 54: the four-byte data key generation comes before the eight-byte key metadata
  // generation, and the last byte is the slot count, 2.
  EXPECT_EQ(hex_lower(std::span(image).subspan(42, 13)), "0a0b0c0d" "0102030405060708" "02");
  // Slot kind, slot version and algorithm take one byte each, then come memory (65536 is
  // 0x00010000), iterations and parallelism with four bytes each. The salt and nonce fill the next
  // 28 bytes, which puts the sealed length at 43 within the slot.
  EXPECT_EQ(hex_lower(std::span(image).subspan(kPassword, 15)), "010101" "00010000" "00000003" "00000004");
  EXPECT_EQ(hex_lower(std::span(image).subspan(kPassword + 43, 2)), "0030");
  EXPECT_EQ(hex_lower(std::span(image).subspan(kRecovery, 3)), "020102");

  auto parsed = parse_keymeta(image);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(keymeta_equal(*parsed, sample_keymeta()));
  const KeymetaImage again = write_keymeta_image(*parsed);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), image.begin(), image.end()));
  // A digest taken from the record must equal the one taken from the file's bytes. That holds
  // because a record has one image; the next line pins the digest as plain SHA-256 over the whole
  // image.
  EXPECT_EQ(encode_keymeta(*parsed), keymeta_digest(image));
  EXPECT_EQ(keymeta_digest(image), sha256(image));

  KeyMeta other = *parsed;
  // Index 47 is the last byte of the last field, so a comparison that stopped one byte early would
  // be caught here.
  other.recovery_slot.sealed_key[47] ^= 1;
  EXPECT_FALSE(keymeta_equal(*parsed, other));
}

// Several images break two rules at once, and the expected code tells which check runs first: size
// before magic, then version before the exact length. Reordering the reader's checks changes these
// answers.
TEST(KeymetaTest, ChecksAnswerTheirCodesInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; their auto parameter
    // is settled when they convert to this type.
    void (*edit)(std::vector<std::uint8_t>&);
    R5Error code;
  };
  const Case cases[] = {
      {"4097 bytes", [](auto& b) { b.resize(4097, 0); }, R5Error::MetaTooLarge},
      {"4097 bytes of garbage", [](auto& b) { b.assign(4097, 0xff); }, R5Error::MetaTooLarge},
      {"54 bytes", [](auto& b) { b.resize(54); }, R5Error::MetaMalformed},
      {"empty", [](auto& b) { b.clear(); }, R5Error::MetaMalformed},
      {"other magic", [](auto& b) { b[7] = '2'; }, R5Error::MetaMalformed},
      {"version 2", [](auto& b) { b[9] = 2; }, R5Error::MetaUnsupportedVersion},
      {"version 2 and too short", [](auto& b) { b[9] = 2; b.resize(60); }, R5Error::MetaUnsupportedVersion},
      {"version 0x0100", [](auto& b) { b[8] = 1; b[9] = 0; }, R5Error::MetaUnsupportedVersion},
      {"one byte short", [](auto& b) { b.pop_back(); }, R5Error::MetaMalformed},
      {"one byte over", [](auto& b) { b.push_back(0); }, R5Error::MetaMalformed},
      {"count 3, two slots", [](auto& b) { b[54] = 3; }, R5Error::MetaMalformed},
      {"count 0, header only", [](auto& b) { b[54] = 0; b.resize(55); }, R5Error::MetaMalformed},
      {"count 1, one slot", [](auto& b) { b[54] = 1; b.resize(148); }, R5Error::MetaMalformed},
      {"count 3, three slots", [](auto& b) {
         b[54] = 3;
         // The slot is copied out first because a vector must not be given iterators into itself
         // as the source of an insert. The result has 241 + 93 = 334 bytes, so the length fits a
         // count of 3 and the count itself is what gets refused.
         std::vector<std::uint8_t> slot(b.begin() + kRecovery, b.end());
         b.insert(b.end(), slot.begin(), slot.end());
       }, R5Error::MetaMalformed},
      {"count 255, too short", [](auto& b) { b[54] = 255; }, R5Error::MetaMalformed},
      {"slot version 2", [](auto& b) { b[kPassword + 1] = 2; }, R5Error::MetaUnsupportedAlgorithm},
      {"recovery slot version 0", [](auto& b) { b[kRecovery + 1] = 0; }, R5Error::MetaUnsupportedAlgorithm},
      {"memory 19455", [](auto& b) { put_u32(b, kPassword + 3, 19455); }, R5Error::MetaKdfOutOfBounds},
      {"memory 262145", [](auto& b) { put_u32(b, kPassword + 3, 262145); }, R5Error::MetaKdfOutOfBounds},
      {"iterations 1", [](auto& b) { put_u32(b, kPassword + 7, 1); }, R5Error::MetaKdfOutOfBounds},
      {"iterations 5", [](auto& b) { put_u32(b, kPassword + 7, 5); }, R5Error::MetaKdfOutOfBounds},
      {"parallelism 0", [](auto& b) { put_u32(b, kPassword + 11, 0); }, R5Error::MetaKdfOutOfBounds},
      {"parallelism 5", [](auto& b) { put_u32(b, kPassword + 11, 5); }, R5Error::MetaKdfOutOfBounds},
      {"password slot, algorithm 2", [](auto& b) { b[kPassword + 2] = 2; }, R5Error::MetaUnsupportedAlgorithm},
      {"recovery slot, algorithm 1", [](auto& b) { b[kRecovery + 2] = 1; }, R5Error::MetaUnsupportedAlgorithm},
      {"recovery slot, memory 1", [](auto& b) { put_u32(b, kRecovery + 3, 1); }, R5Error::MetaUnsupportedAlgorithm},
      {"recovery slot, iterations 1", [](auto& b) { put_u32(b, kRecovery + 7, 1); }, R5Error::MetaUnsupportedAlgorithm},
      {"recovery slot, parallelism 1", [](auto& b) { put_u32(b, kRecovery + 11, 1); }, R5Error::MetaUnsupportedAlgorithm},
      {"slot kind 3", [](auto& b) { b[kRecovery] = 3; }, R5Error::MetaUnsupportedAlgorithm},
      {"slot kind 0", [](auto& b) { b[kPassword] = 0; }, R5Error::MetaUnsupportedAlgorithm},
      {"sealed length 47", [](auto& b) { b[kPassword + 44] = 47; }, R5Error::MetaMalformed},
      {"sealed length 49", [](auto& b) { b[kRecovery + 44] = 49; }, R5Error::MetaMalformed},
      {"sealed length 0x0130", [](auto& b) { b[kRecovery + 43] = 1; }, R5Error::MetaMalformed},
      {"slots swapped", [](auto& b) {
         // Exchanges the two 93-byte slots whole. Each one is still valid in itself, so the
         // refusal comes from their order: password first, recovery second.
         std::swap_ranges(b.begin() + kPassword, b.begin() + kRecovery, b.begin() + kRecovery);
       }, R5Error::MetaMalformed},
      {"two password slots", [](auto& b) {
         std::copy(b.begin() + kPassword, b.begin() + kRecovery, b.begin() + kRecovery);
       }, R5Error::MetaMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh image, so no edit carries over into the next one.
    std::vector<std::uint8_t> bytes = sample_image();
    c.edit(bytes);
    auto parsed = parse_keymeta(bytes);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.code);
  }
}

// The accepted side of the out-of-bounds cases above: 19456 passes where 19455 fails, and 262144
// passes where 262145 fails. The first tuple has the three lowest values together, the second the
// three highest.
TEST(KeymetaTest, KdfBoundsAreInclusive) {
  for (const auto& [memory, iterations, parallelism] :
       {std::tuple{19456u, 2u, 1u}, std::tuple{262144u, 4u, 4u}}) {
    std::vector<std::uint8_t> bytes = sample_image();
    put_u32(bytes, kPassword + 3, memory);
    put_u32(bytes, kPassword + 7, iterations);
    put_u32(bytes, kPassword + 11, parallelism);
    auto parsed = parse_keymeta(bytes);
    ASSERT_TRUE(parsed) << memory;
    EXPECT_EQ(parsed->password_slot.memory_kib, memory);
  }
}

// The code a flip at `at` must be refused with: the parser's own for the
// structural bytes; for the free fields (ids, salts, nonces, sealed keys,
// generations) the binding to the anchor that recorded the original image.
R5Error code_for_flip_at(std::size_t at, const std::vector<std::uint8_t>& flipped) {
  // Offset 54 is the slot count. It has to be picked out here, because the later test for the rest
  // of the header would also match it and answer with the binding's code.
  if (at < 8 || at == 54) return R5Error::MetaMalformed;
  if (at < 10) return R5Error::MetaUnsupportedVersion;
  // The generation is compared as a number with the recorded one, so the code depends on the
  // direction of the change. With mask 0x01, byte 46 goes from 01 to 00 and reads as a rollback;
  // byte 47 goes from 02 to 03 and reads as a stale anchor.
  if (at >= 46 && at < 54) {
    return read_be_u64(std::span(flipped).subspan(46)) < sample_keymeta().keymeta_generation
               ? R5Error::WorkspaceRollbackDetected
               : R5Error::AnchorStale;
  }
  // What remains of the header is the workspace id, the cipher salt and the data key generation,
  // bytes 10 to 45. The parser takes any value there, so the changed digest is what gives the flip
  // away.
  if (at < kPassword) return R5Error::KeymetaMismatch;
  const bool password = at < kRecovery;
  // Position within the slot, so that one set of rules serves both: byte 150 is 150 - 148 = 2, the
  // algorithm byte of the recovery slot.
  const std::size_t in_slot = at - (password ? kPassword : kRecovery);
  if (in_slot < 3) return R5Error::MetaUnsupportedAlgorithm;
  // The recovery slot has to keep its three cost fields at zero, so a flip in them is refused as
  // an algorithm fault and not as a bounds fault.
  if (in_slot < 15 && !password) return R5Error::MetaUnsupportedAlgorithm;
  // A flipped cost field of the password slot may still be in range. Mask 0x01 turns iterations 3
  // into 2, which parses and then fails the digest; it turns parallelism 4 into 5, which the
  // parser itself refuses.
  if (in_slot < 15) {
    const auto slot = std::span(flipped).subspan(kPassword);
    const std::uint32_t memory = read_be_u32(slot.subspan(3));
    const std::uint32_t iterations = read_be_u32(slot.subspan(7));
    const std::uint32_t lanes = read_be_u32(slot.subspan(11));
    const bool in_bounds = memory >= 19456 && memory <= 262144 && iterations >= 2 && iterations <= 4 &&
                           lanes >= 1 && lanes <= 4;
    return in_bounds ? R5Error::KeymetaMismatch : R5Error::MetaKdfOutOfBounds;
  }
  if (in_slot == 43 || in_slot == 44) return R5Error::MetaMalformed;
  return R5Error::KeymetaMismatch;
}

TEST(KeymetaTest, EveryFlippedByteIsRefusedWithItsCode) {
  const std::vector<std::uint8_t> image = sample_image();
  AnchorState recorded;
  recorded.keymeta_generation = sample_keymeta().keymeta_generation;
  recorded.keymeta_digest = keymeta_digest(image);
  // The unchanged image must bind first. Otherwise the refusals in the loop could come from a
  // badly built anchor state and would prove nothing about the flips.
  ASSERT_TRUE(check_keymeta_binding(*parse_keymeta(image), recorded));
  for (std::size_t at = 0; at < image.size(); ++at) {
    // Lowest bit, highest bit and all bits: small and large changes of a number take different
    // branches of code_for_flip_at. No mask is zero, so the byte does change each time.
    for (std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xff}}) {
      std::vector<std::uint8_t> bytes = image;
      bytes[at] ^= mask;
      const R5Error expected = code_for_flip_at(at, bytes);
      auto parsed = parse_keymeta(bytes);
      R5Error got{};
      if (parsed) {
        // A field the parser cannot judge: the record changed, and so did its digest.
        const KeymetaImage again = write_keymeta_image(*parsed);
        // Writing the parsed record back must give the flipped bytes. A parser that ignored or
        // normalised a byte would hide the change from the digest, and this is where it would
        // show.
        ASSERT_TRUE(std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) << at;
        auto bound = check_keymeta_binding(*parsed, recorded);
        ASSERT_FALSE(bound) << "byte " << at << " accepted";
        got = bound.error();
      } else {
        got = parsed.error();
      }
      // The codes are compared as integers so that a failure prints numbers. The mask is widened
      // too, since a uint8_t would be streamed as a character.
      ASSERT_EQ(static_cast<int>(got), static_cast<int>(expected)) << "byte " << at << " mask " << int{mask};
    }
  }
}

class KeymetaFileTest : public ::testing::Test {
 protected:
  // Opening for output empties an existing file, so a later write replaces the content: the
  // 241-byte image written after the 100000 bytes leaves no tail behind. The stream closes on
  // return, before a reader opens the file.
  void write(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  tovren::testing::TempDir dir_;
  EntryInspector inspect_ = testing::test_inspector();
};

TEST_F(KeymetaFileTest, ReadsTheFilesOfAWorkspaceFolder) {
  const std::vector<std::uint8_t> image = sample_image();
  write(dir_ / "workspace.keymeta", image);
  write(dir_ / "workspace.keymeta.pending", image);
  auto live = read_keymeta(dir_.path(), inspect_);
  ASSERT_TRUE(live);
  EXPECT_TRUE(keymeta_equal(*live, sample_keymeta()));
  auto pending = read_keymeta_named(dir_.path(), kPendingKeymetaFileName, inspect_);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(keymeta_equal(*pending, sample_keymeta()));

  // No workspace.db exists in this folder. The call uses the database path for its name and its
  // folder, and answers with the digest of the key metadata beside it, as lowercase hex.
  auto digest = load_keymeta_for_database(dir_ / "workspace.db", inspect_);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, hex_lower(keymeta_digest(image)));
}

TEST_F(KeymetaFileTest, MissingEmptyOversizedAndRefusedFiles) {
  // The two readers differ on a missing file. The live name has a code of its own, while a read by
  // name passes on what the entry check says.
  auto missing = read_keymeta(dir_.path(), inspect_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), R5Error::MetaMissing);
  auto missing_named = read_keymeta_named(dir_.path(), kPendingKeymetaFileName, inspect_);
  ASSERT_FALSE(missing_named);
  EXPECT_EQ(missing_named.error(), R5Error::WorkspacePathNotContained);  // the entry check's code

  write(dir_ / "workspace.keymeta", {});
  write(dir_ / "workspace.keymeta.pending", {});
  // An empty live file counts as missing, but an empty pending file goes to the parser and fails
  // there as too short. Callers that tell the two codes apart rely on this.
  EXPECT_EQ(read_keymeta(dir_.path(), inspect_).error(), R5Error::MetaMissing);
  EXPECT_EQ(read_keymeta_named(dir_.path(), kPendingKeymetaFileName, inspect_).error(), R5Error::MetaMalformed);

  std::vector<std::uint8_t> huge(100000, 0);
  write(dir_ / "workspace.keymeta", huge);
  // The zeros have no valid magic either, so this answer shows that the size is judged before the
  // content.
  EXPECT_EQ(read_keymeta(dir_.path(), inspect_).error(), R5Error::MetaTooLarge);

  write(dir_ / "workspace.keymeta", sample_image());
  // The file on disk is valid at this point, so the refusal can come from the inspector alone, and
  // its code must arrive unchanged.
  EXPECT_EQ(read_keymeta(dir_.path(), testing::test_inspector(R5Error::WorkspaceUnsupportedSidecar)).error(),
            R5Error::WorkspaceUnsupportedSidecar);

  // A second hard link makes the file unsafe to trust.
  fs::create_hard_link(dir_ / "workspace.keymeta", dir_ / "other-name");
  // Name and bytes are as before; what changed is the link count, now 2, where the inspector
  // accepts a regular file with exactly 1.
  EXPECT_EQ(read_keymeta(dir_.path(), inspect_).error(), R5Error::WorkspacePathNotContained);
}

TEST_F(KeymetaFileTest, LoadForDatabaseChecksTheNameFirst) {
  for (const char* name : {"Workspace.db", "workspace.DB", "workspace.db ", "workspace.sqlite"}) {
    // This inspector would refuse with WorkspaceTampered. Getting kWorkspaceUnsupported instead
    // proves that the name is compared before the disk is looked at, and that case and a trailing
    // space count.
    auto loaded = load_keymeta_for_database(dir_ / name, testing::test_inspector(R5Error::WorkspaceTampered));
    ASSERT_FALSE(loaded) << name;
    EXPECT_EQ(loaded.error().kind, KeymetaLoadRefusal::kWorkspaceUnsupported);
  }
  // The name is right here, but the path is relative and names no folder to look in, which gets a
  // refusal kind of its own.
  EXPECT_EQ(load_keymeta_for_database("workspace.db", inspect_).error().kind,
            KeymetaLoadRefusal::kWorkspaceUnreadable);
  auto missing = load_keymeta_for_database(dir_ / "workspace.db", inspect_);
  ASSERT_FALSE(missing);
  // With kind kKeymeta the error also carries the reader's code, so a caller has to look at the
  // kind before the code.
  EXPECT_EQ(missing.error().kind, KeymetaLoadRefusal::kKeymeta);
  EXPECT_EQ(missing.error().code, R5Error::MetaMissing);
}

}  // namespace
}  // namespace tovren::durability
