// A small keyed workspace for the write-discipline tests: an encrypted
// "workspace.db" with the bootstrap tables and two ordinary tables (contact,
// whose inserts a trigger copies into audit), its anchor sealed in an anchors
// folder with the full digest, and a session record opened on it with the
// change log installed. A test admission stands in for the session's lease,
// closing flag, unknown-outcome count and event log.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace tovren::r5::test {

namespace fs = std::filesystem;

inline constexpr std::array<std::uint8_t, 32> kKey = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
inline constexpr std::array<std::uint8_t, 16> kNonce = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

inline std::string workspace_sql(std::int64_t seq) {
  return "PRAGMA user_version=7; PRAGMA application_id=1234;"
         "CREATE TABLE tovren_compat (id INTEGER PRIMARY KEY CHECK(id=1), dek_generation INTEGER NOT NULL "
         "CHECK(dek_generation>0));"
         "CREATE TABLE tovren_txn (id INTEGER PRIMARY KEY CHECK(id=1), seq INTEGER NOT NULL CHECK(seq>=0), "
         "nonce BLOB NOT NULL CHECK(typeof(nonce)='blob' AND length(nonce)=16));"
         "INSERT INTO tovren_compat VALUES(1, 1);"
         "INSERT INTO tovren_txn VALUES(1, " + std::to_string(seq) + ", x'00112233445566778899aabbccddeeff');"
         "CREATE TABLE contact(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
         "CREATE TABLE audit(id INTEGER PRIMARY KEY, contact_id INTEGER, note);"
         "CREATE TRIGGER contact_audit AFTER INSERT ON contact BEGIN "
         "INSERT INTO audit(contact_id, note) VALUES(NEW.id, 'added'); END;"
         "INSERT INTO contact VALUES(1, 'first');";
}

inline std::vector<std::uint8_t> row_key() {
  auto key = derive_row_digest_key(kKey);
  EXPECT_TRUE(key.has_value());
  return {key->span().begin(), key->span().end()};
}

// A full digest read on its own connection inside one read transaction.
inline DigestState full_digest_of(sqlite::Connection& connection) {
  auto key = row_key();
  auto digest = compute_full_workspace_digest(connection, key);
  EXPECT_TRUE(digest.has_value()) << (digest ? "" : durability::r5_error_code(digest.error()));
  return digest.value_or(DigestState{});
}

// Hands out the lease on `cell` unless told to refuse; records events.
class TestAdmission final : public WriteAdmission {
 public:
  explicit TestAdmission(durability::WorkspaceConnectionCell& cell) : cell_(cell) {}
  std::expected<std::unique_ptr<WriteLease>, domain::LeaseRefusal> acquire_write_lease() override;

  durability::WorkspaceConnectionCell& cell_;
  std::optional<domain::LeaseRefusal> refuse;
  bool closing = false;
  int unknown_writes = 0;
  int leases_out = 0;
  bool reads_beside = false;  // the lease lets reads go on beside the write
  int beside_opened = 0;      // windows opened for them
  int beside_ended = 0;   // calls of end_reads_beside
  std::vector<WriteEvent> events;
};

struct TestLease final : WriteLease {
  explicit TestLease(TestAdmission& admission) : admission_(admission) { ++admission_.leases_out; }
  ~TestLease() override { --admission_.leases_out; }
  durability::WorkspaceConnectionCell& connection() override { return admission_.cell_; }
  std::uint64_t epoch() const override { return 3; }
  bool session_closing() const override { return admission_.closing; }
  void count_unknown_outcome_write() override { ++admission_.unknown_writes; }
  void record_session_event(WriteEvent event) override { admission_.events.push_back(std::move(event)); }
  bool let_reads_beside() override {
    if (admission_.reads_beside) ++admission_.beside_opened;
    return admission_.reads_beside;
  }
  void end_reads_beside() override { ++admission_.beside_ended; }
  TestAdmission& admission_;
};

inline std::expected<std::unique_ptr<WriteLease>, domain::LeaseRefusal> TestAdmission::acquire_write_lease() {
  if (refuse) return std::unexpected(*refuse);
  return std::make_unique<TestLease>(*this);
}

// Opens the session record on an existing workspace and anchor, as the open
// path would: settings, change log, identity, schema cookie and the anchor's
// state as the acknowledged state.
inline std::unique_ptr<durability::WorkspaceConnectionCell> open_session(const fs::path& ws,
                                                                         const fs::path& anchors) {
  auto session = database::open_keyed_database_file(ws / "workspace.db", kKey, database::KeyedAccess::kReadWrite);
  if (!session || !database::apply_connection_pragmas(*session)) return nullptr;
  auto cell = std::make_unique<durability::WorkspaceConnectionCell>(std::in_place, std::move(*session));
  auto guard = cell->lock();
  durability::WorkspaceConnection& record = **guard;
  record.workspace_dir = ws;
  record.anchors_dir = anchors;
  if (!record.data_key.assign(kKey)) return nullptr;
  record.workspace_id.fill(0x5a);
  record.cipher_salt.fill(0xa5);
  auto logs = database::install_change_log(record.connection);
  if (!logs) return nullptr;
  record.change_log = std::move(*logs);
  auto identity = database::read_user_version_and_application_id(record.connection);
  auto cookie = database::read_schema_version(record.connection);
  auto state = durability::load_anchor(record.anchor_key(), anchors, database::inspect_workspace_entry);
  if (!identity || !cookie || !state) return nullptr;
  record.expected_identity = *identity;
  record.expected_schema_cookie = *cookie;
  record.anchor_state = std::move(*state);
  if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Locked)) return nullptr;
  return cell;
}

class WriteFixture : public ::testing::Test {
 protected:
  WriteFixture()
      : root_(fs::canonical(dir_.path())), ws_(root_ / "workspace"), db_(ws_ / "workspace.db"),
        anchors_(root_ / "anchors") {
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
  }

  void SetUp() override { build(5); }

  // Creates the workspace with tovren_txn at `seq`, seals its anchor from a
  // full digest and opens the session record.
  // `extra_sql` runs after the workspace statements (more tables, say).
  void build(std::int64_t seq, std::string_view extra_sql = {}) {
    {
      auto created = sqlite::Connection::open(db_, {sqlite::OpenAccess::ReadWriteCreate});
      ASSERT_TRUE(created.has_value());
      ASSERT_TRUE(created->apply_key(kKey).has_value());
      ASSERT_TRUE(created->exec(workspace_sql(seq)).has_value());
      if (!extra_sql.empty()) {
        ASSERT_TRUE(created->exec(extra_sql).has_value());
      }
      durability::AnchorState state;
      state.committed.seq = static_cast<std::uint64_t>(seq);
      state.committed.nonce = kNonce;
      const DigestState digest = full_digest_of(*created);
      state.committed.digest = digest.digest;
      state.committed.row_count = digest.item_count;
      state.keymeta_generation = 1;
      durability::AnchorKey key{kKey, {}, {}};
      key.workspace_id.fill(0x5a);
      key.cipher_salt.fill(0xa5);
      durability::NoticeList notices;
      ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), key, anchors_, state, notices,
                                           database::inspect_workspace_entry)
                      .has_value());
    }
    cell_ = open_session(ws_, anchors_);
    ASSERT_NE(cell_, nullptr);
    admission_ = std::make_unique<TestAdmission>(*cell_);
  }

  // The record, under a short-lived lock.
  template <typename F>
  auto with_record(F&& f) {
    auto guard = cell_->lock();
    EXPECT_TRUE(guard.has_value());
    return f(**guard);
  }

  durability::AnchorState disk_anchor() {
    return with_record([&](durability::WorkspaceConnection& record) {
      auto state = durability::load_anchor(record.anchor_key(), anchors_, database::inspect_workspace_entry);
      EXPECT_TRUE(state.has_value());
      return state ? std::move(*state) : durability::AnchorState{};
    });
  }

  // A fresh connection on the file, as the next process would open it.
  sqlite::Connection reopen() {
    auto other = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
    EXPECT_TRUE(other.has_value());
    return std::move(*other);
  }

  tovren::testing::TempDir dir_;
  fs::path root_;
  fs::path ws_;
  fs::path db_;
  fs::path anchors_;
  std::unique_ptr<durability::WorkspaceConnectionCell> cell_;
  std::unique_ptr<TestAdmission> admission_;
};

// A body that inserts one contact (its trigger adds an audit row).
inline auto insert_contact(std::int64_t id, std::string name) {
  return [id, name = std::move(name)](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
    auto statement = c.prepare("INSERT INTO contact(id, name) VALUES(?1, ?2)");
    if (!statement || !statement->bind_int64(1, id) || !statement->bind_text(2, name) || !statement->step()) {
      return std::unexpected(std::string("insert failed"));
    }
    return id;
  };
}

}  // namespace tovren::r5::test
