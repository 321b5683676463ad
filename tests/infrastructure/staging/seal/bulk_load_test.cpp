// The bulk-load paths of staging: the indexes of `transactions` built after
// the row sink's load, the findings written in batches, and the child rows of
// the seal read alongside their parents instead of one point query per row.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "infrastructure/staging/scratch_database_schema.h"
#include "infrastructure/staging/seal_snapshot_reader.h"
#include "staging_helpers.h"

namespace tovren::staging::test {
namespace {

using domain::interpretation::StatementRow;

class BulkLoadTest : public ScratchFixture {
 protected:
  std::vector<std::vector<std::string>> schema_of(std::string_view table) {
    std::vector<std::vector<std::string>> out;
    auto rows = sqlite::query_rows(conn(), "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = '" +
                                               std::string(table) + "' ORDER BY type, name;");
    EXPECT_TRUE(rows.has_value());
    for (const auto& row : *rows) {
      std::vector<std::string> texts;
      for (const auto& value : row) {
        texts.push_back(std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "NULL");
      }
      out.push_back(std::move(texts));
    }
    return out;
  }
};

TEST_F(BulkLoadTest, TheIndexesOfTransactionsAreThoseOfTheSchemaAfterThePass) {
  const auto before = schema_of("transactions");
  std::size_t indexes = 0;
  for (const auto& object : before) indexes += object[0] == "index";
  ASSERT_EQ(indexes, transactions_indexes().size());
  ASSERT_EQ(transactions_indexes().size(), 9u);

  std::vector<StatementRow> rows;
  for (std::uint32_t n = 1; n <= 1500; ++n) rows.push_back(clean_row(n + 1, id_of(n)));
  stage_rows(*db_, rows);
  EXPECT_EQ(schema_of("transactions"), before);
  // The rebuilt indexes hold every row.
  EXPECT_EQ(count("SELECT count(*) FROM transactions INDEXED BY ix_tx_dup15_raw WHERE dup15_raw_hash IS NOT NULL;"),
            1500);
  EXPECT_EQ(count("SELECT count(*) FROM transactions INDEXED BY ix_tx_group_raw_a WHERE raw_a > '';"), 1500);
  EXPECT_EQ(sqlite::query_text(conn(), "PRAGMA integrity_check;").value(), "ok");
}

TEST_F(BulkLoadTest, FindingsAreCommittedOnEveryEnding) {
  std::vector<StatementRow> rows;
  for (std::uint32_t n = 1; n <= 1200; ++n) {
    auto row = clean_row(n + 1, id_of(n));
    row.cells[col::I] = "119.00";  // one UNRECONCILED_BALANCE finding per row
    rows.push_back(std::move(row));
  }
  {
    SinkState state(*db_);
    SinkContext context;
    context.state = &state;
    context.rules = &domain::built_in_rule_set();
    SheetRowStats stats;
    for (const auto& row : rows) ASSERT_TRUE(stage_statement_row(context, row, stats));
    ASSERT_TRUE(commit_row_sink(state));
  }
  // Cancelled after 700 rows: the findings of those rows are stored and
  // nothing is left open.
  int polls = 0;
  const std::function<bool()> cancel = [&] { return ++polls > 701; };
  EXPECT_EQ(write_statement_findings(*db_, {}, cancel, domain::built_in_rule_set()), kFindingsCancelled);
  EXPECT_TRUE(conn().is_autocommit());
  EXPECT_EQ(count("SELECT count(*) FROM findings;"), 700);
  exec("DELETE FROM findings;");

  EXPECT_EQ(write_statement_findings(*db_, {}, {}, domain::built_in_rule_set()), kFindingsDone);
  EXPECT_TRUE(conn().is_autocommit());
  EXPECT_EQ(count("SELECT count(*) FROM findings WHERE code = 'UNRECONCILED_BALANCE';"), 1200);
  EXPECT_EQ(count("SELECT min(finding_id) FROM findings;"), 1);
  EXPECT_EQ(count("SELECT max(finding_id) - min(finding_id) FROM findings;"), 1199);
}

TEST_F(BulkLoadTest, ChildRowsAnswerWhatAPointQueryPerParentAnswers) {
  // Rows 2 to 9; rows 4 and 7 have no phones (their phone cells are empty).
  std::vector<StatementRow> rows;
  for (std::uint32_t n = 2; n <= 9; ++n) {
    auto row = clean_row(n, id_of(n));
    if (n == 4 || n == 7) row.cells[col::O] = row.cells[col::P] = row.cells[col::Z] = "";
    rows.push_back(std::move(row));
  }
  stage_rows(*db_, rows);
  auto point_query = [&](std::int64_t key) {
    std::vector<std::int64_t> columns;
    auto found = sqlite::query_rows(conn(), "SELECT phone_column FROM transaction_phones WHERE source_row = " +
                                                std::to_string(key) + " ORDER BY phone_column ASC;");
    for (const auto& row : found.value()) columns.push_back(std::get<std::int64_t>(row[0]));
    return columns;
  };
  auto alongside = [&](const std::vector<std::int64_t>& keys) {
    detail::ChildRows children("SELECT * FROM transaction_phones ORDER BY source_row ASC, phone_column ASC;",
                               "source_row");
    std::map<std::int64_t, std::vector<std::int64_t>> out;
    for (const std::int64_t key : keys) {
      out[key];
      for (;;) {
        auto next = children.next_of(conn(), key);
        EXPECT_TRUE(next.has_value());
        if (!next || !*next) break;
        out[key].push_back(children.reader().integer("phone_column").value());
      }
    }
    return out;
  };
  // Every parent in order, then only some of them (the children of the
  // others are passed over), then a key beyond the last.
  for (const std::vector<std::int64_t>& keys : {std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                                std::vector<std::int64_t>{3, 4, 8}, std::vector<std::int64_t>{9, 12}}) {
    const auto got = alongside(keys);
    for (const std::int64_t key : keys) EXPECT_EQ(got.at(key), point_query(key)) << key;
  }
  EXPECT_TRUE(point_query(4).empty());
  EXPECT_FALSE(point_query(5).empty());
}

}  // namespace
}  // namespace tovren::staging::test
