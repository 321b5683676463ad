// A workspace caught in the middle of a committed key rotation, as a crash
// right after the re-keyed database was moved into place leaves it:
// "workspace.db" is the rotated database (real schema, keyed by the new key,
// data-key generation 2), "workspace.keymeta" still holds the old image M,
// "workspace.keymeta.pending" the new image M2, the live anchor (under the
// old key) announces M2 with a password-change intent, and the staged anchor
// "<id>.anchor.pending" (under the new key) describes the rotated database
// with the predecessor block.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "file_contents.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/key_change_reconciliation.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace tovren::r5::test {

namespace rfs = std::filesystem;

// Lays out a half-finished rotation on disk for one test and keeps the matching values in memory
// to compare with. A template made once per process supplies the database bytes and their mark;
// build() copies them into a fresh folder, reads the new cipher salt back from that copy, makes
// both metadata images from the salts, and then both anchors from the images. That order is
// needed, because the new image and new_key() depend on the salt and the anchors carry values
// computed from the images. A test can then alter live_ or staged_ and pass it to write_live or
// write_staged to replace one anchor.
inline constexpr std::array<std::uint8_t, 32> kOldKey = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Runs from 71 to 102 while the old key runs from 1 to 32, so the two have no byte value in common
// and a mix-up of keys cannot pass unnoticed.
inline constexpr std::array<std::uint8_t, 32> kNewKey = {
    71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
    87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102};

inline void write_raw(const rfs::path& path, const std::vector<std::uint8_t>& bytes) {
  // Truncation matters when a test overwrites a file with shorter content: no tail of the old
  // bytes is left behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_raw(const rfs::path& path) { return tovren::testing::whole_file_bytes(path); }

// A key-metadata image with well-formed slots; `seed` varies the slot bytes.
inline durability::KeyMeta make_keymeta(const std::array<std::uint8_t, 16>& workspace_id,
                                        const std::array<std::uint8_t, 16>& cipher_salt, std::uint64_t generation,
                                        std::uint32_t dek_generation, std::uint8_t seed) {
  durability::KeyMeta meta;
  meta.workspace_id = workspace_id;
  meta.cipher_salt = cipher_salt;
  meta.keymeta_generation = generation;
  meta.dek_generation = dek_generation;
  meta.password_slot.kind = durability::kSlotKindPassword;
  meta.password_slot.algorithm = durability::kSlotAlgorithmArgon2id;
  meta.password_slot.memory_kib = durability::kMinMemoryKib;
  meta.password_slot.iterations = 2;
  meta.password_slot.parallelism = 1;
  // The four fills are seed, seed + 1, seed + 2 and seed + 3. Seed 0x10 gives 0x10 to 0x13 and
  // seed 0x40 gives 0x40 to 0x43, so the old and new images share no slot bytes. The sealed keys
  // are plain fill, not the result of sealing a data key.
  meta.password_slot.salt.fill(seed);
  meta.password_slot.sealed_key.fill(static_cast<std::uint8_t>(seed + 1));
  meta.recovery_slot.kind = durability::kSlotKindRecovery;
  meta.recovery_slot.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  meta.recovery_slot.salt.fill(static_cast<std::uint8_t>(seed + 2));
  meta.recovery_slot.sealed_key.fill(static_cast<std::uint8_t>(seed + 3));
  return meta;
}

// Creates an encrypted workspace database with the real schema at `db`.
inline void create_real_workspace(const rfs::path& db, std::span<const std::uint8_t, 32> key,
                                  std::uint32_t dek_generation) {
  auto created = sqlite::Connection::open(db, {sqlite::OpenAccess::ReadWriteCreate});
  ASSERT_TRUE(created.has_value());
  // The key is applied before the first table is created, so the schema is written encrypted from
  // the start.
  ASSERT_TRUE(created->apply_key(key).has_value());
  ASSERT_TRUE(database::create_workspace_schema(*created).has_value());
  // The generation stored here must be the one later passed to mark_of_database; the template uses
  // 2 for both. The 4 is the number build() also puts in old_mark_.seq.
  ASSERT_TRUE(created->exec("INSERT INTO tovren_compat VALUES(1, " + std::to_string(dek_generation) +
                            ");"
                            "INSERT INTO tovren_txn VALUES(1, 4, x'00112233445566778899aabbccddeeff');")
                  .has_value());
}

// The mark a database shows under `key`.
inline durability::AnchorMark mark_of_database(const rfs::path& db, std::span<const std::uint8_t, 32> key,
                                               std::uint32_t dek_generation) {
  auto c = database::open_keyed_database_file(db, key, database::KeyedAccess::kReadOnly);
  EXPECT_TRUE(c.has_value());
  auto result = check_database_integrity(*c, key, dek_generation);
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. A failed
  // integrity check marks the test as failed and yields a default mark.
  EXPECT_TRUE(result.has_value());
  if (!result) return {};
  return {result->txn.seq, result->txn.nonce, result->digest.digest, result->digest.item_count};
}

// The rotated database is built and checked once per process and copied
// into every test's folder (its cipher salt travels with the file).
struct RotatedTemplate {
  std::vector<std::uint8_t> bytes;
  durability::AnchorMark mark;
};

inline const RotatedTemplate& rotated_template() {
  // A local static is initialised on the first call, even with several threads, and later calls
  // return the same object. Callers get a const reference and must copy what they want to change.
  static const RotatedTemplate made = [] {
    RotatedTemplate t;
    tovren::testing::TempDir dir;
    const rfs::path db = rfs::canonical(dir.path()) / "workspace.db";
    create_real_workspace(db, kNewKey, 2);
    t.mark = mark_of_database(db, kNewKey, 2);
    // Read after both helpers have returned and their connections are gone. Holding the bytes in
    // memory frees the template from the temporary folder, which goes out of scope here.
    t.bytes = read_raw(db);
    return t;
  }();
  return made;
}

class RotationFixture : public ::testing::Test {
 protected:
  RotationFixture()
      : root_(rfs::canonical(dir_.path())), ws_(root_ / "workspace"), anchors_(root_ / "anchors") {
    rfs::create_directory(ws_);
    rfs::create_directory(anchors_);
    // Distinct fills, so an id, salt or intent used in the wrong place compares unequal.
    workspace_id_.fill(0x5a);
    old_salt_.fill(0xa5);
    intent_.fill(0x1e);
  }

  // The work is done here and not in the constructor, because the ASSERT macros return from the
  // function and a constructor does not allow that.
  void SetUp() override { build(); }

  void build() {
    const rfs::path db = ws_ / "workspace.db";
    const RotatedTemplate& rotated = rotated_template();
    // The template is made once, so if making it failed in an earlier test it stays empty; this
    // stops every later test before it writes an empty database.
    ASSERT_FALSE(rotated.bytes.empty());
    write_raw(db, rotated.bytes);
    db_bytes_ = rotated.bytes;
    // The salt was not chosen by the fixture, so it has to come from the copied file. It must be
    // set before new_meta_ is made and before new_key() is used.
    auto salt = read_cipher_salt(ws_, db);
    ASSERT_TRUE(salt.has_value());
    new_salt_ = *salt;

    old_meta_ = make_keymeta(workspace_id_, old_salt_, 1, 1, 0x10);
    new_meta_ = make_keymeta(workspace_id_, new_salt_, 2, 2, 0x40);
    const auto old_image = durability::write_keymeta_image(old_meta_);
    const auto new_image = durability::write_keymeta_image(new_meta_);
    write_raw(ws_ / "workspace.keymeta", {old_image.begin(), old_image.end()});
    write_raw(ws_ / "workspace.keymeta.pending", {new_image.begin(), new_image.end()});

    // No old database exists on disk, so this mark is made up. It only has to be the same in the
    // live anchor and in the predecessor block.
    old_mark_.seq = 4;
    old_mark_.nonce.fill(0x33);
    old_mark_.digest.fill(0x44);
    old_mark_.row_count = 9;

    live_ = durability::AnchorState{};
    live_.committed = old_mark_;
    live_.keymeta_generation = 1;
    // The anchors take the result of encode_keymeta, while the files above hold the result of
    // write_keymeta_image.
    live_.keymeta_digest = durability::encode_keymeta(old_meta_);
    live_.next_keymeta_generation = 2;
    live_.next_keymeta_digest = durability::encode_keymeta(new_meta_);
    live_.password_change_intent = intent_;
    durability::NoticeList notices;
    ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), old_key(), anchors_, live_, notices,
                                         database::inspect_workspace_entry)
                    .has_value());

    staged_ = durability::AnchorState{};
    // The mark measured on the template, so it fits the database copied into this folder.
    staged_.committed = rotated.mark;
    staged_.keymeta_generation = 2;
    staged_.keymeta_digest = durability::encode_keymeta(new_meta_);
    staged_.password_change_intent = intent_;
    durability::AnchorPredecessor before;
    before.mark = old_mark_;
    before.keymeta_generation = 1;
    before.keymeta_digest = durability::encode_keymeta(old_meta_);
    // Old key and old salt together, plus the workspace id, are what old_key() is made of.
    ASSERT_TRUE(before.data_key.assign(kOldKey));
    before.cipher_salt = old_salt_;
    staged_.predecessor = std::move(before);
    write_staged(staged_);
  }

  void write_staged(const durability::AnchorState& state) {
    // Sealed and written directly to the pending path, whereas write_live goes through
    // write_anchor with the anchor folder.
    auto sealed = durability::seal_anchor(new_key(), state);
    ASSERT_TRUE(sealed.has_value());
    write_raw(staged_path(), *sealed);
  }

  void write_live(const durability::AnchorState& state) {
    durability::NoticeList notices;
    ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), old_key(), anchors_, state, notices,
                                         database::inspect_workspace_entry)
                    .has_value());
  }

  durability::AnchorKey old_key() const { return {kOldKey, workspace_id_, old_salt_}; }
  // Built from the members at each call; before build() has read the salt it would carry zeros.
  durability::AnchorKey new_key() const { return {kNewKey, workspace_id_, new_salt_}; }
  rfs::path staged_path() const { return pending_anchor_path(anchors_, workspace_id_); }
  rfs::path live_path() const { return durability::anchor_file_path(anchors_, workspace_id_); }

  // Must stay declared before the paths: members are initialised in declaration order, and root_
  // is computed from dir_, ws_ and anchors_ from root_.
  tovren::testing::TempDir dir_;
  rfs::path root_, ws_, anchors_;
  std::array<std::uint8_t, 16> workspace_id_{}, old_salt_{}, new_salt_{}, intent_{};
  durability::KeyMeta old_meta_, new_meta_;
  durability::AnchorMark old_mark_;
  durability::AnchorState live_, staged_;
  std::vector<std::uint8_t> db_bytes_;  // the rotated database as published
};

}  // namespace tovren::r5::test
