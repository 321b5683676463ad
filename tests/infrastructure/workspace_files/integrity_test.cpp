// The integrity check on a real workspace schema: a sound file reports its
// counter row and the same full digest as the digest itself; a flipped byte
// in an encrypted page, a wrong data-key generation and a schema that the
// migrations do not make are refused; the file is never changed and the
// connection keeps its own page-cache size. The real schema also takes the
// change log. An index entry that does not match its row is found by the
// index lookups alone and refused like any other unsound file, as is each
// kind of index fault, a partial index's entry for a row outside its
// condition included; the statement tables' indexes are proved one by one. Derived state of the committed views
// that differs from its recomputation is refused too, whether the check runs
// in pieces on the helper connections or whole on the caller's.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "../database/import_rows.h"
#include "file_contents.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/workspace_files/index_entry_check.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "statement_import_summaries.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    db_ = root_ / "workspace.db";
    auto created = sqlite::Connection::open(db_, {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->apply_key(kKey).has_value());
    ASSERT_TRUE(database::create_workspace_schema(*created).has_value());
    ASSERT_TRUE(created->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                              "INSERT INTO tovren_txn VALUES(1, 4, x'00112233445566778899aabbccddeeff');"));
  }

  sqlite::Connection open() {
    auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  static std::int64_t cache_size(sqlite::Connection& c) {
    auto size = c.prepare("PRAGMA cache_size");
    EXPECT_TRUE(size.has_value());
    auto row = size->step();
    EXPECT_TRUE(row.has_value() && *row == sqlite::StepResult::Row);
    return size->column_int64(0);
  }

  static std::string first_text(sqlite::Connection& c, std::string_view sql) {
    auto statement = c.prepare(sql);
    EXPECT_TRUE(statement.has_value());
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row == sqlite::StepResult::Row);
    return std::string(statement->column_text(0));
  }

  std::vector<char> bytes() {
    const std::string text = tovren::testing::whole_file_text(db_);
    return {text.begin(), text.end()};
  }

  // Puts an image of the file in place of the database.
  void put(const std::vector<char>& image) {
    std::ofstream out(db_, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }

  tovren::testing::TempDir dir_;
  fs::path root_;
  fs::path db_;
};

TEST_F(IntegrityTest, SoundFileReportsItsRowAndFullDigest) {
  auto c = open();
  ASSERT_TRUE(c.exec("PRAGMA cache_size=-3000;"));
  auto result = check_database_integrity(c, kKey, 1);
  EXPECT_EQ(cache_size(c), -3000);
  ASSERT_TRUE(result.has_value()) << durability::r5_error_code(result.error());
  EXPECT_FALSE(result->whole_check_ran);
  EXPECT_EQ(result->txn.seq, 4u);
  EXPECT_EQ(result->txn.nonce, kNonce);
  EXPECT_EQ(result->digest, full_digest_of(c));
  EXPECT_TRUE(c.is_autocommit());

  auto logs = database::install_change_log(c);
  ASSERT_TRUE(logs.has_value()) << durability::r5_error_code(logs.error());
  EXPECT_GT(logs->size(), 10u);
}

// Tables of a few hundred rows are digested on the helper connections and
// their indexes checked one by one; the answer is the digest of one reader.
TEST_F(IntegrityTest, LargerTablesGiveTheSameDigestAndRow) {
  {
    auto c = open();
    ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                       "INSERT INTO app_metadata SELECT 'key ' || i, 'value ' || (i % 7) FROM n;"));
    auto planned = plan_index_checks(c, "app_metadata");
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(planned->indexes.size(), 1u);
  }
  auto c = open();
  auto result = check_database_integrity(c, kKey, 1);
  ASSERT_TRUE(result.has_value()) << durability::r5_error_code(result.error());
  EXPECT_EQ(result->txn.seq, 4u);
  EXPECT_EQ(result->digest, full_digest_of(c));
  EXPECT_GT(result->digest.item_count, 600u);
}

// A table of many thousand rows is digested on the helpers in ranges of its
// rowids, a row below the first rowid and one far above the others included:
// the parts add up to the digest of one reader.
TEST_F(IntegrityTest, LargeTableDigestedInRangesGivesTheSameDigest) {
  {
    auto c = open();
    ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                       "INSERT INTO app_metadata SELECT 'key ' || i, 'value ' || (i % 7) FROM n;"
                       "INSERT INTO app_metadata(rowid, key, value) VALUES(-9, 'below', 'v'), (-1, 'just below', 'v');"));
  }
  auto c = open();
  auto result = check_database_integrity(c, kKey, 1);
  ASSERT_TRUE(result.has_value()) << durability::r5_error_code(result.error());
  EXPECT_EQ(result->digest, full_digest_of(c));
  EXPECT_GT(result->digest.item_count, 20002u);
}

// The statement tables' indexes (expressions, unique keys, several columns,
// partial ones) are all checked one by one.
TEST_F(IntegrityTest, TransactionIndexesArePlannedOneByOne) {
  auto c = open();
  auto planned = plan_index_checks(c, "business_transaction");
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->indexes.size(), 9u);
  for (const char* table : {"transaction_occurrence", "match_result", "phone_entry", "phone_evaluation"}) {
    EXPECT_TRUE(plan_index_checks(c, table).has_value()) << table;
  }
}

TEST_F(IntegrityTest, RefusalsLeaveTheFileUnchanged) {
  {
    auto c = open();
    const std::int64_t own_cache = cache_size(c);
    auto wrong_generation = check_database_integrity(c, kKey, 2);
    EXPECT_EQ(cache_size(c), own_cache);
    ASSERT_FALSE(wrong_generation.has_value());
    EXPECT_EQ(wrong_generation.error(), R5Error::WorkspaceCompatibilityRejected);
    EXPECT_TRUE(c.is_autocommit());
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("CREATE TABLE stray(x);"));
    auto foreign = check_database_integrity(c, kKey, 1);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error(), R5Error::WorkspaceCompatibilityRejected);
  }
  // One flipped byte inside the second encrypted page.
  std::vector<char> image = bytes();
  ASSERT_GT(image.size(), 8192u);
  image[4096 + 100] = static_cast<char>(image[4096 + 100] ^ 0x01);
  put(image);
  auto c = open();
  auto corrupt = check_database_integrity(c, kKey, 1);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error(), R5Error::RecoveryVerifyFailed);
  EXPECT_EQ(bytes(), image);
}

// The pages of the freelist are authenticated like every other page: with
// free pages, a sound file is proved by the check's pieces, and a flipped
// byte in a free page or in the freelist's trunk page, or bytes after the
// file's last page (a whole page or a part of one), make it refused,
// unchanged.
TEST_F(IntegrityTest, FreePagesAndBytesAfterTheLastPageAreAuthenticated) {
  constexpr std::size_t kPage = 4096;
  std::int64_t trunk = 0;
  std::int64_t leaf = 0;
  {
    auto c = open();
    ASSERT_TRUE(c.exec("CREATE TABLE scratch(x);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                       "INSERT INTO scratch SELECT randomblob(600) FROM n;"
                       "DROP TABLE scratch;"));
    const auto page_of = [&c](std::int64_t number) {
      auto read = c.prepare("SELECT data FROM sqlite_dbpage('main') WHERE pgno=?1");
      EXPECT_TRUE(read.has_value() && read->bind_int64(1, number));
      auto row = read->step();
      EXPECT_TRUE(row.has_value() && *row == sqlite::StepResult::Row);
      const std::span<const std::uint8_t> data = read->column_blob(0);
      return std::vector<std::uint8_t>(data.begin(), data.end());
    };
    const auto be32 = [](const std::vector<std::uint8_t>& page, std::size_t at) {
      return static_cast<std::int64_t>((std::uint32_t{page[at]} << 24) | (std::uint32_t{page[at + 1]} << 16) |
                                       (std::uint32_t{page[at + 2]} << 8) | page[at + 3]);
    };
    const std::vector<std::uint8_t> first = page_of(1);
    ASSERT_EQ(first.size(), kPage);
    ASSERT_GT(be32(first, 36), 50);  // free pages
    trunk = be32(first, 32);
    const std::vector<std::uint8_t> listing = page_of(trunk);
    ASSERT_GT(be32(listing, 4), 0);
    leaf = be32(listing, 8);
  }
  {
    auto c = open();
    auto sound = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(sound.has_value()) << durability::r5_error_code(sound.error());
    EXPECT_FALSE(sound->whole_check_ran);
    EXPECT_EQ(sound->digest, full_digest_of(c));
  }
  const std::vector<char> original = bytes();
  ASSERT_EQ(original.size() % kPage, 0u);
  struct Case {
    const char* name;
    std::function<void(std::vector<char>&)> damage;
  };
  const auto flip = [](std::int64_t page) {
    return [page](std::vector<char>& image) {
      const std::size_t at = static_cast<std::size_t>(page - 1) * kPage + 200;
      image[at] = static_cast<char>(image[at] ^ 0x01);
    };
  };
  const std::vector<Case> cases = {
      {"a byte of a free page", flip(leaf)},
      {"a byte of the freelist's trunk page", flip(trunk)},
      {"a page after the last one",
       [](std::vector<char>& image) { image.insert(image.end(), image.end() - kPage, image.end()); }},
      {"half a page after the last one",
       [](std::vector<char>& image) { image.insert(image.end(), image.end() - kPage, image.end() - kPage / 2); }},
  };
  for (const Case& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    std::vector<char> image = original;
    damaged.damage(image);
    put(image);
    {
      auto c = open();
      auto refused = check_database_integrity(c, kKey, 1);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), R5Error::RecoveryVerifyFailed);
    }
    EXPECT_EQ(bytes(), image);
  }
}

// A committed statement import of `rows` transactions (import 1), its rows
// varied so that every index of the statement tables is searched out of
// rowid order.
std::string statement_rows(int rows) {
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(rows) + ") ";
  std::string occurrence_cells;
  for (int i = 7; i < 33; ++i) occurrence_cells += ",''";
  return "INSERT INTO source_file VALUES(1,zeroblob(32),100,'TransactionsXlsx',1);"
         "INSERT INTO account VALUES(1,'Merchant',1);" +
         n +
         "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, introduced_import_id, "
         "introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, "
         "interpretation_rule_version, other_fields_raw_hash, other_fields_value_hash) "
         "SELECT i, 'T' || i, 1, 1, i, printf('2025-%02d-%02d %02d:%02d', i % 12 + 1, i % 28 + 1, i % 24, i % 60), "
         "'Administration', 'دائن', 'ILS', CAST((i * 7919) % 100000 + 1 AS TEXT), NULL, 'v1-reviewed', randomblob(32), "
         "randomblob(32) FROM n;" +
         n + "INSERT INTO transaction_occurrence SELECT i, 1, i + 2, i, 'New', 'T' || i, "
         "printf('%02d/%02d/2025 %02d:%02d', i % 28 + 1, i % 12 + 1, i % 24, i % 60), 'Administration', 'Merchant', "
         "printf('%d.%02d', ((i * 7919) % 100000 + 1) / 100, ((i * 7919) % 100000 + 1) % 100), '', 'ILS'" +
         occurrence_cells + ", 'دائن', '', '', '' FROM n;" +
         n +
         "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
         "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, reason, "
         "attributed_contact_id, holder_count, explicitly_stale, evaluated_at) SELECT i, NULL, NULL, NULL, NULL, NULL, " +
         std::string(database::testing::kFingerprintV1) +
         ", zeroblob(32), 'v1-reviewed', 'NotApplicable', NULL, 'TypeHasNoMatchingField', NULL, 0, 0, "
         "'2025-03-01T14:05:09.123+02:00' FROM n;" +
         tovren::testing::statement_import_summaries_sql("1") +
         "INSERT INTO account_activation VALUES(1,1,NULL,'FirstImport',1,'2025-03-01T14:06:00.000+02:00');" +
         database::testing::statement_seal(1, rows, rows);
}

// The digest read in parts on the helper connections and the caller's (the
// statement tables' and, in ranges of its rowids, a table of many thousand
// rows) equals the digest of one reader, on the workspace and on a copy of
// it whose rows were changed behind the program's back (a value changed, a
// row removed, one added): the copy's digest is its own, not the original's.
// On a copy with a flipped byte in the large table's pages neither answers a
// digest.
TEST_F(IntegrityTest, DigestInPartsEqualsTheDigestOfOneReader) {
  {
    auto c = open();
    auto filled = c.exec("BEGIN;" + statement_rows(1500) +
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                         "INSERT INTO app_metadata SELECT 'key ' || i, 'value ' || (i % 7) FROM n;");
    ASSERT_TRUE(filled.has_value()) << filled.error().message;
    // The committed views' derived state follows, as a write transaction
    // settles it.
    ASSERT_TRUE(database::settle_transaction_views(c).has_value());
    ASSERT_TRUE(c.exec("COMMIT;"));
  }
  DigestState original;
  {
    auto c = open();
    auto sound = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(sound.has_value()) << durability::r5_error_code(sound.error());
    EXPECT_EQ(sound->digest, full_digest_of(c));
    EXPECT_FALSE(sound->whole_check_ran);
    original = sound->digest;
  }
  const fs::path copy = root_ / "copy" / "workspace.db";
  fs::create_directories(copy.parent_path());
  fs::copy_file(db_, copy);
  auto open_copy = [&copy] {
    auto c = database::open_keyed_database_file(copy, kKey, database::KeyedAccess::kReadWrite);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  };
  {
    auto c = open_copy();
    auto changed = c.exec(
        "BEGIN; UPDATE match_result SET evaluated_at='2025-03-01T14:05:09.124+02:00' WHERE transaction_id=700;"
        "UPDATE app_metadata SET value='changed' WHERE key='key 15000';"
        "DELETE FROM app_metadata WHERE key='key 9000'; INSERT INTO app_metadata VALUES('added', 'value');");
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    ASSERT_TRUE(database::settle_transaction_views(c).has_value());
    ASSERT_TRUE(c.exec("COMMIT;"));
  }
  {
    auto c = open_copy();
    auto changed = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(changed.has_value()) << durability::r5_error_code(changed.error());
    EXPECT_EQ(changed->digest, full_digest_of(c));
    EXPECT_NE(changed->digest.digest, original.digest);
    EXPECT_EQ(changed->digest.item_count, original.item_count);
  }
  // A byte of a page near the end of the file, where the last rows of the
  // large table were written.
  std::vector<char> image;
  {
    const std::string text = tovren::testing::whole_file_text(copy);
    image.assign(text.begin(), text.end());
  }
  ASSERT_GT(image.size(), 40u * 4096u);
  const std::size_t flipped = image.size() - 3 * 4096 + 700;
  image[flipped] = static_cast<char>(image[flipped] ^ 0x10);
  {
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  auto c = open_copy();
  auto corrupt = check_database_integrity(c, kKey, 1);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error(), R5Error::RecoveryVerifyFailed);
  ASSERT_TRUE(c.exec("BEGIN;"));
  auto key = row_key();
  auto sequential = compute_full_workspace_digest(c, key);
  ASSERT_FALSE(sequential.has_value());
  EXPECT_EQ(sequential.error(), R5Error::DigestReadFailed);
  // The failed read may have ended the transaction already.
  (void)c.exec("ROLLBACK;");
}

// The index's entry is built from another definition and the stored
// definition is then put back: the schema text, the page structure and every
// entry count are sound (the whole-file quick check passes), and only the
// lookup of the row in its index fails.
TEST_F(IntegrityTest, IndexEntryThatDoesNotMatchItsRowIsRefused) {
  std::string definition;
  {
    auto c = open();
    auto imported = c.exec("BEGIN;" + database::testing::statement_import(true));
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    ASSERT_TRUE(database::settle_transaction_views(c).has_value());
    ASSERT_TRUE(c.exec("COMMIT;"));
    auto sound = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(sound.has_value()) << durability::r5_error_code(sound.error());
    definition = first_text(c, "SELECT sql FROM sqlite_schema WHERE name='ix_tx_time'");
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE INDEX ix_tx_time ON "
                       "business_transaction(transaction_number, interpreted_at)' WHERE name='ix_tx_time';"));
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("REINDEX ix_tx_time;"));
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" +
                       database::testing::sql_text(definition) + " WHERE name='ix_tx_time';"));
  }
  auto c = open();
  EXPECT_EQ(first_text(c, "SELECT sql FROM sqlite_schema WHERE name='ix_tx_time'"), definition);
  EXPECT_EQ(first_text(c, "PRAGMA quick_check"), "ok");
  EXPECT_NE(first_text(c, "PRAGMA integrity_check"), "ok");
  const std::vector<char> image = bytes();
  auto refused = check_database_integrity(c, kKey, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::RecoveryVerifyFailed);
  EXPECT_TRUE(c.is_autocommit());
  EXPECT_EQ(bytes(), image);
}

// Each kind of index fault the entries' proof must see, built into the
// statement tables' indexes of a committed import of 1,500 transactions (the
// index rebuilt under another definition, then its own definition put
// back), makes the check refuse the file, unchanged: an entry with another
// key, an entry whose rowid column holds another value, an entry missing,
// and a partial index holding an entry for a row outside its condition,
// which SQLite's own check passes.
TEST_F(IntegrityTest, EveryKindOfIndexFaultIsRefused) {
  {
    auto c = open();
    auto filled = c.exec("BEGIN;" + statement_rows(1500));
    ASSERT_TRUE(filled.has_value()) << filled.error().message;
    ASSERT_TRUE(database::settle_transaction_views(c).has_value());
    ASSERT_TRUE(c.exec("COMMIT;"));
    auto sound = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(sound.has_value()) << durability::r5_error_code(sound.error());
    EXPECT_FALSE(sound->whole_check_ran);
  }
  const std::vector<char> pristine = bytes();
  struct Case {
    const char* index;
    const char* built;
    bool sqlite_refuses;
  };
  const Case cases[] = {
      {"ix_tx_account_time", "CREATE INDEX ix_tx_account_time ON business_transaction(account_id, transaction_number, "
                             "interpreted_at)", true},
      {"ix_tx_possible_raw", "CREATE INDEX ix_tx_possible_raw ON business_transaction(other_fields_raw_hash, account_id)",
       true},
      {"ix_tx_amount", "CREATE INDEX ix_tx_amount ON business_transaction(length(amount_minor), amount_minor, "
                       "interpreted_at, transaction_number) WHERE transaction_id != 700", true},
      {"ix_match_key", "CREATE INDEX ix_match_key ON match_result(normalized_key, transaction_id) WHERE normalized_key "
                       "IS NOT NULL OR transaction_id = 700", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.index);
    put(pristine);
    std::string definition;
    {
      auto c = open();
      definition = first_text(c, "SELECT sql FROM sqlite_schema WHERE name='" + std::string(each.index) + "'");
      ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" +
                         database::testing::sql_text(each.built) + " WHERE name='" + each.index + "';"));
    }
    {
      auto c = open();
      ASSERT_TRUE(c.exec("REINDEX " + std::string(each.index) + ";"));
    }
    {
      auto c = open();
      ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" +
                         database::testing::sql_text(definition) + " WHERE name='" + each.index + "';"));
    }
    auto c = open();
    EXPECT_EQ(first_text(c, "PRAGMA integrity_check") == "ok", !each.sqlite_refuses);
    const std::vector<char> image = bytes();
    auto refused = check_database_integrity(c, kKey, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), R5Error::RecoveryVerifyFailed);
    EXPECT_TRUE(c.is_autocommit());
    EXPECT_EQ(bytes(), image);
  }
}

// The committed views' derived state is proved equal to its recomputation: a
// stored row, a count, a missing or extra row, a mark left over, a wrong
// count of an import's accounts and a wrong kept sum of an account's money
// each make the file refused, unchanged.
TEST_F(IntegrityTest, DerivedStateThatDiffersFromItsRecomputationIsRefused) {
  {
    auto c = open();
    ASSERT_TRUE(c.exec("BEGIN;" + database::testing::statement_import(true)));
    ASSERT_TRUE(database::settle_transaction_views(c).has_value());
    ASSERT_TRUE(c.exec("COMMIT;"));
    ASSERT_EQ(first_text(c, "SELECT count(*) FROM transaction_view_state"), "1");
    ASSERT_EQ(first_text(c, "SELECT group_concat(occurrences) FROM import_view_account"), "1");
    ASSERT_EQ(first_text(c, "SELECT incoming_amount FROM account_summary_state"), "100");
    auto sound = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(sound.has_value()) << durability::r5_error_code(sound.error());
    ASSERT_TRUE(c.exec("PRAGMA journal_mode=MEMORY;"));
    auto alone = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(alone.has_value()) << durability::r5_error_code(alone.error());
  }
  const std::vector<char> pristine = bytes();
  const char* corruptions[] = {
      "UPDATE transaction_view_state SET is_break=1-is_break;",
      "UPDATE transaction_view_state SET is_current=1-is_current;",
      "UPDATE transaction_view_state SET match_status='Matched';",
      "UPDATE transaction_view_state SET account_id=account_id+1;",
      "UPDATE transaction_view_state SET transaction_type='Pay to merchant';",
      "UPDATE transaction_view_state SET direction=direction||'x';",
      "UPDATE transaction_view_state SET conflict_state='Resolved';",
      "UPDATE transaction_view_state SET sale_ready=1-sale_ready;",
      "UPDATE transaction_view_state SET review_kind='Approved';",
      "UPDATE account_view_count SET transactions=transactions+1;",
      "DELETE FROM account_view_count;",
      "DELETE FROM transaction_view_state;",
      "INSERT INTO transaction_view_state SELECT transaction_id+1,account_id,transaction_type,direction,match_status,"
      "conflict_state,sale_ready,review_kind,is_current,is_break FROM transaction_view_state;",
      // A row far beyond every transaction id.
      "INSERT INTO transaction_view_state SELECT transaction_id+1000000,account_id,transaction_type,direction,"
      "match_status,conflict_state,sale_ready,review_kind,is_current,is_break FROM transaction_view_state;",
      "INSERT INTO view_pending_transaction SELECT transaction_id FROM transaction_view_state;",
      "INSERT INTO view_pending_key VALUES('0521234567');",
      "INSERT INTO view_pending_every_transaction VALUES(1);",
      // Each import's accounts.
      "UPDATE import_view_account SET occurrences=occurrences+1;",
      "UPDATE import_view_account SET account_id=account_id+1;",
      "DELETE FROM import_view_account;",
      "INSERT INTO import_view_account SELECT import_id+1,account_id,occurrences FROM import_view_account;",
      // Each account's kept money.
      "UPDATE account_summary_state SET incoming_rows=incoming_rows+1;",
      "UPDATE account_summary_state SET incoming_amount=incoming_amount||'0';",
      "DELETE FROM account_summary_state;",
      "INSERT INTO summary_pending_import VALUES(1,0,1);",
      // A statement import's rows left unchecked (only a write without its
      // reference checks can leave the mark behind).
      "PRAGMA foreign_keys=OFF; INSERT INTO statement_rows_unchecked VALUES(1,1,-1); PRAGMA foreign_keys=ON;",
      "PRAGMA foreign_keys=OFF; INSERT INTO change_log_bulk_rows VALUES('match_result',1,''); PRAGMA foreign_keys=ON;",
  };
  // Each damage is refused whether the check runs in pieces on the helper
  // connections or, on a connection that helpers cannot share (its journal
  // in memory), whole on the caller's.
  for (const bool helpers : {true, false}) {
    for (const char* corruption : corruptions) {
      SCOPED_TRACE(std::string(helpers ? "in pieces: " : "on the caller alone: ") + corruption);
      put(pristine);
      auto c = open();
      ASSERT_TRUE(c.exec(corruption));
      if (!helpers) {
        ASSERT_TRUE(c.exec("PRAGMA journal_mode=MEMORY;"));
      }
      const std::vector<char> image = bytes();
      auto refused = check_database_integrity(c, kKey, 1);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), R5Error::RecoveryVerifyFailed);
      EXPECT_TRUE(c.is_autocommit());
      EXPECT_EQ(bytes(), image);
    }
  }
}

}  // namespace
}  // namespace tovren::r5::test
