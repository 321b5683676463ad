// The scratch schema's checks and freeze triggers, and the creation of the
// scratch database with its settings and identity stamp.
#include <gtest/gtest.h>

#include <fstream>

#include "infrastructure/staging/scratch_database_schema.h"
#include "scratch_fixture.h"

namespace tovren::staging::test {
namespace {

namespace fs = std::filesystem;

// Gives 37 quoted literals, one for each raw column; without a fill they are empty strings, not
// NULL. The fill is not escaped, so it must not contain a quote.
std::string raw_values(std::string_view fill = "") {
  std::string s;
  for (int i = 0; i < 37; ++i) s += std::string(i ? ", " : "") + "'" + std::string(fill) + "'";
  return s;
}

// The names come from the schema's own list. Their number has to equal the 37 values of
// raw_values, or SQLite refuses each insert built from the two.
std::string raw_columns() {
  std::string s;
  for (const auto name : raw_column_names()) s += std::string(s.empty() ? "" : ", ") + std::string(name);
  return s;
}

// An insert of a transactions row with the given outcome and extra columns.
std::string txn_insert(int row, int outcome, std::string extra_cols = "", std::string extra_vals = "") {
  // extra_cols and extra_vals are appended as they are, so each must begin with a comma and both
  // must list the same number of items in the same order.
  return "INSERT INTO transactions (source_row, present, hidden, " + raw_columns() +
         ", outcome, dup15_raw_hash, dup15_value_hash" + extra_cols + ") VALUES (" + std::to_string(row) +
         ", 1, 0, " + raw_values() + ", " + std::to_string(outcome) + ", zeroblob(32), zeroblob(32)" +
         extra_vals + ");";
}

// The matching columns that a row of outcome 0 cannot do without; the values below follow the same
// order.
const std::string kMatchCols =
    ", match_status, match_conflict_state, match_reason, match_holder_count, match_input_variant";
const std::string kMatchVals = ", 0, 0, 'NoPhone', 0, 0";

using ScratchSchemaTest = ScratchFixture;

// These counts pin the schema: adding a table, index or trigger means changing them here. 88
// triggers less 86 freeze triggers leaves two with other names.
TEST_F(ScratchSchemaTest, CreatesEveryObjectAndStampsTheIdentity) {
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table';"), 30);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%';"), 18);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), 88);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'freeze_%';"), 86);
  EXPECT_EQ(count("PRAGMA application_id;"), kScratchApplicationId);
  EXPECT_EQ(count("PRAGMA user_version;"), 5);
  // SQLite enforces foreign keys only with this setting on; without it the cascades that delete
  // dependent rows would not run.
  EXPECT_EQ(count("PRAGMA foreign_keys;"), 1);
  // INSERT OR REPLACE fires the delete triggers of the replaced row only with this setting on;
  // without it a replace would pass them by.
  EXPECT_EQ(count("PRAGMA recursive_triggers;"), 1);
  EXPECT_EQ(count("PRAGMA temp_store;"), 2);
  // Without a journal SQLite cannot roll back, so a batch that breaks off half way cannot be
  // undone.
  EXPECT_EQ(sqlite::query_text(conn(), "PRAGMA journal_mode;").value().value(), "off");
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_list WHERE strict = 1 AND schema = 'main'"), 30);
}

TEST_F(ScratchSchemaTest, TransactionChecks) {
  // Outcome 0 demands the matching columns; outcome 5 refuses a key.
  EXPECT_NE(failure_of(txn_insert(1, 0)), "");
  // The same row number was refused just before without the matching columns, so the refusal left
  // nothing behind.
  exec(txn_insert(1, 0, kMatchCols, kMatchVals));
  EXPECT_NE(failure_of(txn_insert(2, 5, ", match_key", ", '0501234567'")), "");
  exec(txn_insert(2, 5));
  // The sort key's range, and the timestamp only together with its key.
  const std::string ts = ", interpreted_timestamp, timestamp_sort_key";
  // The lowest and highest keys are accepted: year 1000, month 01, day 01, time 0000 gives
  // 100001010000. The two refusals below lie one under and one over these bounds.
  exec(txn_insert(3, 5, ts, ", '01/01/1000 00:00', 100001010000"));
  exec(txn_insert(4, 5, ts, ", '31/12/9999 23:59', 999912312359"));
  EXPECT_NE(failure_of(txn_insert(5, 5, ts, ", '01/01/1000 00:00', 100001009999")), "");
  EXPECT_NE(failure_of(txn_insert(5, 5, ts, ", '31/12/9999 23:59', 999912312360")), "");
  EXPECT_NE(failure_of(txn_insert(5, 5, ", interpreted_timestamp", ", '01/01/2024 00:00'")), "");
  // Phones: state 0 carries a key of the key shape; states pair with reasons.
  EXPECT_NE(failure_of("INSERT INTO transaction_phones VALUES (1, 0, 0, 0, NULL);"), "");
  // A state other than 0 with no key is still refused when its reason does not belong to that
  // state.
  EXPECT_NE(failure_of("INSERT INTO transaction_phones VALUES (1, 0, 1, 6, NULL);"), "");
  EXPECT_NE(failure_of("INSERT INTO transaction_phones VALUES (1, 0, 0, 0, '0012345678');"), "");
  // The same row and phone column are accepted with a well-formed key, so the refusals above were
  // due to the values and not to a missing parent row.
  exec("INSERT INTO transaction_phones VALUES (1, 0, 0, 0, '0512345678');");
  // A cascade removes the phone rows and the side-by-side row.
  exec("INSERT INTO side_by_side_committed (source_row, committed_transaction_id, " + raw_columns() +
       ") VALUES (1, 7, " + raw_values("x") + ");");
  exec("DELETE FROM transactions WHERE source_row = 1;");
  EXPECT_EQ(count("SELECT count(*) FROM transaction_phones;"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM side_by_side_committed;"), 0);
}

TEST_F(ScratchSchemaTest, HeaderShapesAndRestorationLimits) {
  // The statement is split before the closing of the column list, so a case can append one more
  // column to head and its value to vals.
  const std::string head =
      "INSERT INTO header (singleton, source_kind, file_name, byte_size, sha256, source_identity, "
      "running_rule_version, workspace_active_rule_version, running_fingerprint, workspace_fingerprint, "
      "classified_fingerprint, sealed_revision, commit_eligible";
  const std::string vals = ") VALUES (1, 1, 'c.vcf', 1, zeroblob(32), 0, 'v', 'v', zeroblob(32), zeroblob(32), "
                           "zeroblob(32), 0, 1";
  EXPECT_NE(failure_of(head + ", title" + vals + ", 'T');"), "");
  // The first "1, 1" in vals holds singleton and source_kind; replacing it with "1, 0" changes the
  // source kind to 0, for which folded_lines is refused.
  EXPECT_NE(failure_of(head + ", folded_lines" + std::string(vals).replace(vals.find("1, 1"), 4, "1, 0") + ", 1);"),
            "");
  exec(head + vals + ");");
  // The row always has key 1, so OR REPLACE lets each case insert it anew.
  const std::string sel = "INSERT OR REPLACE INTO restoration_selection VALUES (1, ";
  EXPECT_NE(failure_of(sel + "1, 3, 50001, zeroblob(32));"), "");
  // The limit depends on the second column: 50001 is refused under 1, while under 2 the value
  // 1048576 passes and one more is refused.
  exec(sel + "2, 3, 1048576, zeroblob(32));");
  EXPECT_NE(failure_of(sel + "2, 3, 1048577, zeroblob(32));"), "");
}

TEST_F(ScratchSchemaTest, FreezeAfterSealAndAcknowledgements) {
  exec("INSERT INTO findings (code, severity, location_kind, item_count) VALUES ('ZERO_AMOUNT', 0, 1, 1);");
  // The code must already have a finding when it is added, so the finding is inserted first;
  // MATCHING_CONFLICT has none and is refused.
  exec("INSERT INTO required_acks VALUES ('ZERO_AMOUNT');");
  EXPECT_NE(failure_of("INSERT INTO required_acks VALUES ('MATCHING_CONFLICT');"), "");
  EXPECT_NE(failure_of("INSERT INTO staged_ack VALUES ('ZERO_AMOUNT', '2024-01-01T00:00:00.000+02:00');")
                .find("ACK_BEFORE_SEAL"),
            std::string::npos);
  // From here on the order is reversed: findings and required codes can no longer change, while
  // acknowledgements, refused until now, are accepted.
  exec("INSERT INTO seal VALUES (1, '2024-01-01T00:00:00.000+02:00', zeroblob(32), zeroblob(32), zeroblob(32));");
  EXPECT_NE(failure_of("UPDATE findings SET item_count = 2;").find("FROZEN_AFTER_SEAL"), std::string::npos);
  EXPECT_NE(failure_of("DELETE FROM required_acks;").find("FROZEN_AFTER_SEAL"), std::string::npos);
  EXPECT_NE(failure_of("INSERT INTO restoration_phones VALUES (1, 'App', 1, 1, '', 'Valid', 'Eligible', NULL, 1);")
                .find("SEALED_SNAPSHOT"),
            std::string::npos);
  EXPECT_NE(failure_of("DELETE FROM seal;").find("SEAL_IMMUTABLE"), std::string::npos);
  EXPECT_NE(failure_of("INSERT INTO staged_ack VALUES ('NOTHING_NEW', '2024-01-01T00:00:00.000+02:00');")
                .find("ACK_NOT_REQUIRED"),
            std::string::npos);
  // Only a required code can be acknowledged, and only once: the second insert and the later
  // change of the time are both refused.
  exec("INSERT INTO staged_ack VALUES ('ZERO_AMOUNT', '2024-01-01T00:00:00.000+02:00');");
  EXPECT_NE(failure_of("INSERT INTO staged_ack VALUES ('ZERO_AMOUNT', '2024-01-01T00:00:00.000+02:00');"), "");
  EXPECT_NE(failure_of("UPDATE staged_ack SET acknowledged_at = '2024-01-01T00:00:00.000+03:00';")
                .find("ACK_IMMUTABLE"),
            std::string::npos);
}

// Fixture for creating the database from nothing: it prepares an empty staging root that only its
// owner can enter and leaves the rest to each test.
class ScratchCreationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_ / "staging";
    fs::create_directory(root_);
    fs::permissions(root_, fs::perms::owner_all);
  }
  testing::TempDir temp_;
  fs::path root_;
};

// The bulk work's and the commit's cache bounds are left again for the
// usual 64 MiB, whichever came last; an aborted database keeps its settings.
TEST_F(ScratchSchemaTest, WiderAndNarrowerCachesReturnToTheUsualBound) {
  const auto pragma = [&](std::string_view sql) { return count(sql); };
  // A negative cache_size is a size in KiB and not a number of pages: -65536 is 64 MiB.
  EXPECT_EQ(pragma("PRAGMA cache_size;"), -65536);
  db_->widen_for_bulk_work();
  EXPECT_EQ(pragma("PRAGMA cache_size;"), -kScratchBulkCacheKib);
  EXPECT_GT(kScratchBulkCacheKib, 65536);
  db_->restore_usual_cache();
  EXPECT_EQ(pragma("PRAGMA cache_size;"), -65536);
  db_->narrow_for_commit();
  EXPECT_EQ(pragma("PRAGMA cache_size;"), -kScratchCommitCacheKib);
  db_->restore_usual_cache();
  EXPECT_EQ(pragma("PRAGMA cache_size;"), -65536);
  db_->set_aborted();
  // On an aborted database the call does nothing, so the bound stays at 64 MiB.
  db_->widen_for_bulk_work();
  EXPECT_EQ(pragma("PRAGMA cache_size;"), -65536);
}

// A negative setting counts KiB and a positive one counts pages: 16384 pages of 4096 bytes are
// exactly 64 MiB, and one page more is over the limit.
TEST(ScratchCacheLimitTest, SixtyFourMebibytes) {
  EXPECT_TRUE(cache_size_within_limit(-65536, 4096));
  EXPECT_FALSE(cache_size_within_limit(-65537, 4096));
  EXPECT_TRUE(cache_size_within_limit(16384, 4096));
  EXPECT_FALSE(cache_size_within_limit(16385, 4096));
  EXPECT_TRUE(cache_size_within_limit(0, 4096));
}

TEST_F(ScratchCreationTest, ForeignRootFailsBeforeAnythingIsOpened) {
  auto attempt = make_attempt(root_);
  // Copied before the attempt is moved away, because the comparison below needs the path.
  const fs::path folder = attempt.attempt_folder;
  auto db = create_scratch_db(std::move(attempt), temp_ / "other");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().step, CreateScratchStep::ForeignRoot);
  // A failed creation hands the attempt back inside the error, so the caller still has its folder
  // and key.
  ASSERT_NE(db.error().attempt, nullptr);
  EXPECT_EQ(db.error().attempt->attempt_folder, folder);
  EXPECT_FALSE(fs::exists(folder / "scratch.db"));
}

TEST_F(ScratchCreationTest, FolderThatIsNotADirectoryIsRefused) {
  auto attempt = make_attempt(root_);
  // The folder is replaced by a file of the same name: the path exists but cannot be opened as a
  // directory.
  fs::remove_all(attempt.attempt_folder);
  { std::ofstream(attempt.attempt_folder).put('x'); }
  auto db = create_scratch_db(std::move(attempt), root_);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().step, CreateScratchStep::FolderOpen);
}

TEST_F(ScratchCreationTest, LinkedFolderIsRefused) {
  auto attempt = make_attempt(root_);
  const fs::path real = temp_ / "elsewhere";
  fs::create_directory(real);
  fs::remove_all(attempt.attempt_folder);
  // The link leads to a proper directory, so only the link itself can be the reason for the
  // refusal.
  fs::create_directory_symlink(real, attempt.attempt_folder);
  auto db = create_scratch_db(std::move(attempt), root_);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().step, CreateScratchStep::FolderIdentity);
}

TEST_F(ScratchCreationTest, EmptyFileIsNewAndExistingFileIsReopenedOnItsStamp) {
  auto attempt = make_attempt(root_);
  { std::ofstream(attempt.attempt_folder / "scratch.db").flush(); }
  auto db = create_scratch_db(std::move(attempt), root_);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(sqlite::query_int64(*db->connection(), "SELECT count(*) FROM sqlite_master WHERE type='table'")
                .value()
                .value(),
            30);
  // Re-open under the same key: accepted only with its identity stamp.
  ASSERT_TRUE(db->connection()->exec("PRAGMA user_version = 4;"));
  const fs::path folder = db->attempt()->attempt_folder;
  AttemptDir again;
  again.attempt_folder = folder;
  again.staging_root = root_;
  // The key is copied while the first database still holds it; a record without the same key could
  // not open the file.
  ASSERT_TRUE(again.scratch_key.assign(db->attempt()->scratch_key.span()));
  // The first connection is closed before the file is opened again, so the second opening works on
  // the stored state alone.
  db->close_connection();
  auto reopened = create_scratch_db(std::move(again), root_);
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(reopened.error().step, CreateScratchStep::UserVersion);
  // The same with another application id; the returned record opens it again.
  auto record = std::move(*reopened.error().attempt);
  {
    auto raw = sqlite::Connection::open(folder / "scratch.db").value();
    // The key has to be applied before the first statement that reads the file; until then its
    // pages cannot be decrypted.
    ASSERT_TRUE(raw.apply_key(std::span<const std::uint8_t, 32>(record.scratch_key.data(), 32)));
    // user_version is put back to 5, so the application id is the only thing wrong and the next
    // failure must name that step.
    ASSERT_TRUE(raw.exec("PRAGMA user_version = 5; PRAGMA application_id = 7;"));
  }
  auto wrong_id = create_scratch_db(std::move(record), root_);
  ASSERT_FALSE(wrong_id.has_value());
  EXPECT_EQ(wrong_id.error().step, CreateScratchStep::ApplicationId);
}

}  // namespace
}  // namespace tovren::staging::test
