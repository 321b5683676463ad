// A small keyed workspace for the connection, verification and snapshot
// tests: a folder with an encrypted "workspace.db" holding the tovren_txn row
// and one ordinary table, its anchor sealed in an anchors folder, and the
// session's WorkspaceConnection record opened on it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/hex.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/workspace_connection.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace tovren::database::test {

namespace fs = std::filesystem;

inline constexpr std::array<std::uint8_t, 32> kKey = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
inline constexpr std::array<std::uint8_t, 32> kOtherKey = {
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
// Must equal the nonce literal in kWorkspaceSql byte for byte. SetUp puts this array in the anchor
// state while the SQL writes the row, so a change to one needs the same change to the other.
inline constexpr std::array<std::uint8_t, 16> kNonce = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// The seq column of the tovren_txn row in kWorkspaceSql holds the same 5.
inline constexpr std::uint64_t kSeq = 5;

// Creates an encrypted database at `path` keyed with `key`, runs `sql` on it.
inline void create_encrypted_database(const fs::path& path, std::span<const std::uint8_t, 32> key,
                                      std::string_view sql) {
  auto created = sqlite::Connection::open(path, {sqlite::OpenAccess::ReadWriteCreate});
  // A failed ASSERT here returns from this helper only. The test is marked failed, but the caller
  // goes on with its next statement.
  ASSERT_TRUE(created.has_value());
  // The key goes in before any SQL, so the pages that the script creates are written encrypted
  // from the start.
  ASSERT_TRUE(created->apply_key(key).has_value());
  ASSERT_TRUE(created->exec(sql).has_value()) << sql;
}

inline constexpr std::string_view kWorkspaceSql =
    "PRAGMA user_version=7; PRAGMA application_id=1234;"
    "CREATE TABLE tovren_txn(id INTEGER PRIMARY KEY, seq INTEGER NOT NULL, nonce BLOB NOT NULL) STRICT;"
    "INSERT INTO tovren_txn VALUES(1, 5, x'00112233445566778899aabbccddeeff');"
    "CREATE TABLE contact(id INTEGER PRIMARY KEY, name TEXT NOT NULL) STRICT;"
    "INSERT INTO contact VALUES(1, 'first');";

class WorkspaceFixture : public ::testing::Test {
 protected:
  // Members are initialized in the order of their declaration, not of this list: dir_, then root_,
  // which the other paths build on. The root is made canonical so that the paths contain no
  // symbolic link or relative part. SQLite creates files but not folders, so both folders must
  // exist before SetUp runs.
  WorkspaceFixture()
      : root_(fs::canonical(dir_.path())),
        ws_(root_ / "workspace"),
        db_(ws_ / "workspace.db"),
        anchors_(root_ / "anchors") {
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
  }

  // Builds the record in dependency order: the file is created and closed, reopened as the
  // session's connection, moved into the cell, and only then described in the record from
  // constants and from what the database reports.
  void SetUp() override {
    create_encrypted_database(db_, kKey, kWorkspaceSql);
    auto session = open_keyed_database_file(db_, kKey, KeyedAccess::kReadWrite);
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(apply_connection_pragmas(*session).has_value());
    cell_ = std::make_unique<durability::WorkspaceConnectionCell>(std::in_place, std::move(*session));
    // This guard is local and ends with SetUp; record() later takes a lock of its own.
    auto guard = cell_->lock();
    ASSERT_TRUE(guard.has_value());
    durability::WorkspaceConnection& record = **guard;
    record.workspace_dir = ws_;
    record.anchors_dir = anchors_;
    ASSERT_TRUE(record.data_key.assign(kKey));
    record.workspace_id.fill(0x5a);
    record.cipher_salt.fill(0xa5);
    // Seq and nonce have to agree with the stored tovren_txn row. The snapshot tests set the row's
    // seq to 6 against the 5 held here and expect WorkspaceTampered.
    record.anchor_state.committed.seq = kSeq;
    record.anchor_state.committed.nonce = kNonce;
    record.anchor_state.committed.row_count = 1;
    record.anchor_state.keymeta_generation = 1;
    // Identity and schema cookie are read back rather than repeated as constants, so they follow
    // edits to kWorkspaceSql. SQLite changes the cookie with the schema, so it is read after all
    // tables exist.
    auto identity = read_user_version_and_application_id(record.connection);
    ASSERT_TRUE(identity.has_value());
    record.expected_identity = *identity;
    auto cookie = read_schema_version(record.connection);
    ASSERT_TRUE(cookie.has_value());
    record.expected_schema_cookie = *cookie;
    // Comes last because it seals the anchor state as it stands at this moment.
    write_record_anchor(record);
  }

  // Seals the record's anchor state as the live anchor.
  static void write_record_anchor(durability::WorkspaceConnection& record) {
    write_anchor_state(record, record.anchor_state);
  }
  // Takes the state apart from the record, so a test can seal an anchor that differs from what the
  // session holds in memory. Key and folder still come from the record.
  static void write_anchor_state(durability::WorkspaceConnection& record,
                                 const durability::AnchorState& state) {
    durability::NoticeList notices;
    auto written = durability::write_anchor(platform::real_file_system(), record.anchor_key(),
                                            record.anchors_dir, state, notices, inspect_workspace_entry);
    ASSERT_TRUE(written.has_value());
  }

  // The first call locks the cell and the guard stays held until the fixture is destroyed. Later
  // calls return the same record, so a change such as setting retired remains visible through the
  // rest of the test.
  durability::WorkspaceConnection& record() { return **guard_once(); }

  // A second, independent read-write connection, as another process would use.
  sqlite::Connection other_writer() {
    auto other = open_keyed_database_file(db_, kKey, KeyedAccess::kReadWrite);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(other.has_value());
    return std::move(*other);
  }

  // Declared first and so destroyed last: the guard goes first, then the cell with its open
  // connection, and the folder only after them.
  tovren::testing::TempDir dir_;
  fs::path root_;
  fs::path ws_;
  fs::path db_;
  fs::path anchors_;
  std::unique_ptr<durability::WorkspaceConnectionCell> cell_;

 private:
  std::optional<durability::WorkspaceConnectionCell::Guard>& guard_once() {
    if (!held_) {
      auto guard = cell_->lock();
      if (guard) held_.emplace(std::move(*guard));
    }
    return held_;
  }
  std::optional<durability::WorkspaceConnectionCell::Guard> held_;
};

}  // namespace tovren::database::test
