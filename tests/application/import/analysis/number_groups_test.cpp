// The number groups of a staged statement against committed transactions:
// one file holding every kind of group, the copies for the side-by-side view,
// the IN_FILE_DUPLICATE findings and their pages, groups with invalid rows,
// and cancellation between pages.
#include "application/import/analysis/number_groups.h"

#include <gtest/gtest.h>

#include "analysis_fixture.h"
#include "application/import/analysis/scratch_access.h"

namespace tovren::analysis::test {
namespace {

// Tests stage rows, run the classification and compare what it left in the scratch database. The
// first staged row is source row 2, so entry i of a staged list is row i + 2. Outcomes are read as
// numbers: 0 new, 1 duplicate of a committed transaction, 2 duplicate within the file, 3
// collision, 4 invalid, 5 empty.
class NumberGroupsTest : public AnalysisFixture {
 protected:
  // Runs the whole step on one read snapshot. The result starts as a scratch error, so a snapshot
  // callback that never ran would show as a failure and not as success.
  AnalysisResult<void> classify(std::function<bool()> cancelled = {}) {
    AnalysisResult<void> result = std::unexpected(AnalysisError::scratch());
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context(std::move(cancelled), {});
      result = classify_number_groups(scratch(), snapshot, context);
    });
    return result;
  }

  // Marks staged rows invalid, as staging does for a row with a
  // record-blocking finding.
  void mark_invalid(const std::string& rows) {
    // The match columns are cleared together with the outcome, the same shape the tests expect on
    // rows of outcome 3, 4 and 5. The list is pasted into the IN clause, so it must be row numbers
    // separated by commas. A failed assertion here returns only from this helper, not from the
    // calling test.
    ASSERT_TRUE(scratch_connection().exec(
        "UPDATE transactions SET outcome = 4, match_status = NULL, match_conflict_state = NULL, match_reason = NULL, "
        "match_holder_count = NULL, match_input_variant = NULL WHERE source_row IN (" + rows + ");"));
  }

  std::int64_t side_by_side(std::int64_t row) {
    return scratch_count("SELECT count(*) FROM side_by_side_committed WHERE source_row = " + std::to_string(row));
  }
};

// The row is taken by value, so the caller's row keeps its cells. Columns count from zero: 1 is
// column B and 28 is column AC.
StatementRaw with_cell(StatementRaw raw, std::size_t column, std::string value) {
  raw[column] = std::move(value);
  return raw;
}

TEST_F(NumberGroupsTest, EveryKindOfGroupGetsItsOutcome) {
  // The committed rows get transaction ids in this order, C1 as 1 and C2 as 2; the expectations
  // below rely on it.
  commit_statement({plain_statement_raw("C1"), plain_statement_raw("C2")}, tovren::testing::source_file(1));
  const StatementRaw c1 = plain_statement_raw("C1");
  stage({
      plain_statement_raw("N1"),                                    // 2  new
      plain_statement_raw("N2"),                                    // 3  new
      plain_statement_raw("N2"),                                    // 4  in-file duplicate of 3
      plain_statement_raw("N3"),                                    // 5  collision (column B differs)
      with_cell(plain_statement_raw("N3"), 1, "06/03/2024 09:07"),  // 6  collision
      c1,                                                           // 7  duplicate of committed 1
      c1,                                                           // 8  in-file duplicate of 7
      with_cell(plain_statement_raw("C2"), 28, "1.00"),             // 9  collision with the committed twin
      plain_statement_raw("   "),                                   // 10 blank number: invalid
      plain_statement_raw(""),                                      // 11 empty number: invalid
      StatementRaw{},                                               // 12 empty row, untouched
      plain_statement_raw("001"),                                   // 13 new
      plain_statement_raw("1"),                                     // 14 new: another number
      plain_statement_raw("N6 "),                                   // 15 new: the trailing blank counts
      plain_statement_raw("N6"),                                    // 16 new
  });
  ASSERT_TRUE(classify().has_value());
  // A verdict holds source row, outcome, related committed transaction and first staged row. Row 8
  // names row 7, not transaction 1: only the first row of a group links to the committed one. In a
  // collision no row leads, so 5 and 6 both get outcome 3 and name nothing.
  EXPECT_EQ(verdicts(), (std::vector<RowVerdict>{{2, 0, {}, {}},
                                                 {3, 0, {}, {}},
                                                 {4, 2, {}, 3},
                                                 {5, 3, {}, {}},
                                                 {6, 3, {}, {}},
                                                 {7, 1, 1, {}},
                                                 {8, 2, {}, 7},
                                                 {9, 3, {}, {}},
                                                 {10, 4, {}, {}},
                                                 {11, 4, {}, {}},
                                                 {12, 5, {}, {}},
                                                 {13, 0, {}, {}},
                                                 {14, 0, {}, {}},
                                                 {15, 0, {}, {}},
                                                 {16, 0, {}, {}}}));
  // Each pair is the later row and then the first row of its group. The pair of C1 comes before
  // that of N2 although its rows stand later in the file, so the expected order is not row order.
  EXPECT_EQ(in_file_findings(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{8, 7}, {4, 3}}));
  EXPECT_EQ(scratch_count("SELECT count(*) FROM findings WHERE code='IN_FILE_DUPLICATE' AND severity=0 AND "
                          "location_kind=1 AND item_count=1 AND reason_code IS NULL AND card_ordinal IS NULL AND "
                          "field_ordinal IS NULL AND related_committed_transaction_id IS NULL AND account IS NULL"),
            2);
  // Copies of the committed texts beside every row of a committed number.
  EXPECT_EQ(side_by_side(7) + side_by_side(8) + side_by_side(9), 3);
  // Together with the sum above, this shows that no other row has a copy. Rows 5 and 6 collide
  // only with each other, so there is no committed text to put beside them.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM side_by_side_committed"), 3);
  // The verdict of row 9 names no transaction, so this table is where its committed counterpart
  // can be found.
  EXPECT_EQ(scratch_count("SELECT committed_transaction_id FROM side_by_side_committed WHERE source_row = 9"), 2);
  // The staged row 9 holds 1.00 in column AC, while committed C2 has it empty. An empty text here
  // proves that the copy was taken from the committed side.
  EXPECT_EQ(sqlite::query_text(scratch_connection(), "SELECT raw_ac FROM side_by_side_committed WHERE source_row = 9")
                .value(),
            "");
  // The neutral match decision on the rows that may be committed, none on
  // the others.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM transactions WHERE outcome IN (0, 1, 2) AND match_status = 4 AND "
                          "match_conflict_state = 0 AND match_reason = 'TypeHasNoMatchingField' AND "
                          "match_holder_count = 0 AND match_input_variant = 0 AND match_key IS NULL"),
            9);
  // Rows 5, 6 and 9 collide, 10 and 11 are invalid and 12 is empty, which makes six. With the nine
  // rows counted above, all fifteen staged rows are covered.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM transactions WHERE outcome IN (3, 4, 5) AND match_status IS NULL AND "
                          "match_reason IS NULL AND match_input_variant IS NULL"),
            6);
}

// A lone new row keeps the values the row sink staged it with and is not
// written again; a first row whose stored values differ from a new first
// row's in any one column gets them all written.
TEST_F(NumberGroupsTest, ALoneNewRowIsWrittenOnlyWhereItsStoredValuesDiffer) {
  // The values of a new row in the order of the column list below, joined by bars, with a dash for
  // null.
  const char* const kNewRow = "0|-|-|4|0|TypeHasNoMatchingField|-|0|-|0|-|-";
  const std::string columns =
      "outcome, related_committed_transaction_id, first_staged_row, match_status, match_conflict_state, match_reason, "
      "match_attributed_contact, match_holder_count, match_key, match_input_variant, match_input_reason, "
      "match_input_key";
  // Each entry is the SET list of an UPDATE applied to one staged row before the classification.
  // Entry i changes row i + 2, so the empty entry leaves row 2 as staged and the last one changes
  // row 11.
  const std::vector<std::string> differences = {
      "",  // as staged
      "match_status = 0",
      "match_conflict_state = 1",
      "match_reason = 'NoHolder'",
      "match_attributed_contact = 7",
      "match_holder_count = 2",
      "match_key = '0599000001'",
      "match_input_variant = 2, match_input_key = '0599000001'",
      "match_input_variant = 1, match_input_reason = 1",
      "outcome = 3, match_status = NULL, match_conflict_state = NULL, match_reason = NULL, match_holder_count = NULL, "
      "match_input_variant = NULL",
  };
  std::vector<StatementRaw> rows;
  // Every row has a number of its own, so each is the first and only row of its group.
  for (std::size_t i = 0; i < differences.size(); ++i) rows.push_back(plain_statement_raw("L" + std::to_string(i)));
  stage(rows);
  for (std::size_t i = 0; i < differences.size(); ++i) {
    SCOPED_TRACE(i);
    // The staged row must already hold the values of a new row. Otherwise, leaving row 2 unwritten
    // could not give the right result.
    ASSERT_EQ(row_lines(*sqlite::query_rows(scratch_connection(), "SELECT " + columns +
                                                                      " FROM transactions WHERE source_row = " +
                                                                      std::to_string(i + 2))),
              std::vector<std::string>{kNewRow});
    // The empty entry has to be skipped, since an UPDATE with nothing after SET is not valid SQL.
    if (!differences[i].empty()) {
      ASSERT_TRUE(scratch_connection().exec("UPDATE transactions SET " + differences[i] +
                                            " WHERE source_row = " + std::to_string(i + 2)));
    }
  }
  // The rows the classification writes, as a temporary trigger sees them.
  ASSERT_TRUE(scratch_connection().exec(
      "CREATE TEMP TABLE written(source_row INTEGER); CREATE TEMP TRIGGER written_rows AFTER UPDATE ON "
      "transactions BEGIN INSERT INTO written VALUES (NEW.source_row); END;"));
  // The trigger was created after the manual updates, so it logs only the writes of this call. It
  // fires even when an UPDATE stores the values already there, so a needless rewrite of row 2
  // would be logged too.
  ASSERT_TRUE(classify().has_value());
  std::vector<std::string> rewritten;
  // Starts at 1 to leave out row 2. The log must hold rows 3 to 11 once each, so a row written
  // twice, or column by column, fails the comparison.
  for (std::size_t i = 1; i < differences.size(); ++i) rewritten.push_back(std::to_string(i + 2));
  EXPECT_EQ(row_lines(*sqlite::query_rows(scratch_connection(), "SELECT source_row FROM written ORDER BY rowid")),
            rewritten);
  ASSERT_TRUE(scratch_connection().exec("DROP TRIGGER written_rows; DROP TABLE written;"));
  EXPECT_EQ(row_lines(*sqlite::query_rows(scratch_connection(), "SELECT " + columns + " FROM transactions ORDER BY "
                                                                                      "source_row")),
            std::vector<std::string>(differences.size(), kNewRow));
}

TEST_F(NumberGroupsTest, GroupsHoldingInvalidRowsAreSettledRowByRow) {
  commit_statement({plain_statement_raw("C1"), plain_statement_raw("C2")}, tovren::testing::source_file(1));
  // An x in the cell at index 4 makes staging itself mark rows 10, 11 and 12 invalid. The other
  // rows are staged valid, and some of them are marked invalid below.
  stage({plain_statement_raw("A"), plain_statement_raw("A"), plain_statement_raw("A"),               // 2 3 4
         plain_statement_raw("B"), plain_statement_raw("B"),                                         // 5 6
         plain_statement_raw("C1"), plain_statement_raw("C1"), plain_statement_raw("C1"),            // 7 8 9
         with_cell(plain_statement_raw("D"), 4, "x"), with_cell(plain_statement_raw("D"), 4, "x"),  // 10 11
         with_cell(plain_statement_raw("E"), 4, "x"),                                                // 12 alone
         plain_statement_raw("C2")});  // 13 alone, its number committed
  mark_invalid("3, 5, 9, 13");
  // Four rows marked by hand and three by staging. Row 6 is not among them, so its outcome 4 below
  // comes from the classification.
  ASSERT_EQ(scratch_count("SELECT count(*) FROM transactions WHERE outcome = 4"), 7);  // 10, 11, 12 by staging
  ASSERT_TRUE(classify().has_value());
  // The first row decides for the group. Row 2 is valid, so row 4 is its duplicate while row 3
  // stays invalid. Row 5 is invalid, so row 6 becomes invalid too instead of taking the lead. Row
  // 13 stays invalid although its number is committed.
  EXPECT_EQ(verdicts(), (std::vector<RowVerdict>{{2, 0, {}, {}},
                                                 {3, 4, {}, {}},
                                                 {4, 2, {}, 2},
                                                 {5, 4, {}, {}},
                                                 {6, 4, {}, {}},
                                                 {7, 1, 1, {}},
                                                 {8, 2, {}, 7},
                                                 {9, 4, {}, {}},
                                                 {10, 4, {}, {}},
                                                 {11, 4, {}, {}},
                                                 {12, 4, {}, {}},
                                                 {13, 4, {}, {}}}));
  // Every later row has its finding, invalid or not; a row alone has none.
  EXPECT_EQ(in_file_findings(),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 2}, {4, 2}, {6, 5}, {8, 7}, {9, 7}, {11, 10}}));
  // The invalid row of a committed number still gets its committed texts.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM side_by_side_committed WHERE source_row = 13"), 1);
}

TEST_F(NumberGroupsTest, FindingsOfALargeGroupAreWrittenInPages) {
  // One first row and 501 duplicates, one more than the 500 findings the next test stops after, so
  // a second page is needed for the last one.
  std::vector<StatementRaw> rows(502, plain_statement_raw("BIG"));
  stage(rows);
  ASSERT_TRUE(classify().has_value());
  EXPECT_EQ(scratch_count("SELECT count(*) FROM transactions WHERE outcome = 2 AND first_staged_row = 2"), 501);
  const auto findings = in_file_findings();
  ASSERT_EQ(findings.size(), 501U);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    // Finding i belongs to row i + 3, because row 2 is the first of the group; the last, at i =
    // 500, is row 503. Checking each one shows that no row is skipped or repeated where the pages
    // meet.
    EXPECT_EQ(findings[i], std::make_pair(static_cast<std::int64_t>(i) + 3, std::int64_t{2}));
  }
}

TEST_F(NumberGroupsTest, CancellationBetweenPagesKeepsTheEarlierFindings) {
  std::vector<StatementRaw> rows(502, plain_statement_raw("BIG"));
  stage(rows);
  const std::string written = "SELECT count(*) FROM findings WHERE code = 'IN_FILE_DUPLICATE'";
  // The callback asks the findings table itself, so cancellation starts exactly when 500 findings
  // are stored and the first page can still be written.
  AnalysisContext context([&] { return scratch_count(written) >= 500; }, {});
  auto done = record_in_file_duplicate_findings(scratch(), context, "BIG", 2);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, AnalysisError::Kind::Cancelled);
  // The count is neither 0 nor 501: a cancelled run keeps the page it has written and does not
  // start the next.
  EXPECT_EQ(scratch_count(written), 500);
}

TEST_F(NumberGroupsTest, AnUnavailableScratchDatabaseWritesNothing) {
  stage({plain_statement_raw("A")});
  scratch().set_aborted();
  auto done = classify();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, AnalysisError::Kind::Scratch);
  // The single-row writers are also called directly, because a classification that fails early
  // need not reach them.
  EXPECT_EQ(set_row_outcome(scratch(), 2, StagedOutcome::New, {}, {}).error().kind, AnalysisError::Kind::Scratch);
  EXPECT_EQ(insert_in_file_duplicate_finding(scratch(), 2, 2).error().kind, AnalysisError::Kind::Scratch);
}

// The held row updates the steps write many to a statement: every row ends
// with the values its own UPDATE would leave, a row held again keeps its
// later values, a batch larger than one statement is written whole, and a
// value the table refuses fails the flush.
TEST_F(NumberGroupsTest, HeldRowUpdatesLeaveWhatTheirOwnUpdatesWould) {
  std::vector<StatementRaw> rows;
  for (int i = 0; i < 70; ++i) rows.push_back(plain_statement_raw("H" + std::to_string(i)));
  stage(rows);
  ASSERT_TRUE(classify().has_value());
  using Value = scratch::RowUpdateBatch::Value;
  // In SQLite the columns of a VALUES list are named column1, column2 and so on. The SET list
  // starts at column2 because the row number is passed apart from the three values.
  scratch::RowUpdateBatch batch(
      "match_reason = v.column2, match_attributed_contact = v.column3, rowgen_hash = v.column4", 3);
  Sha256Digest digest{};
  digest[0] = 7;
  struct Held {
    std::int64_t row;
    std::string reason;
    std::optional<std::int64_t> contact;
    bool digest;
  };
  std::vector<Held> held;
  for (std::int64_t row = 2; row <= 71; ++row) {
    // The two conditions give all four mixes of null and value: row 2 has contact and digest, row
    // 3 neither, row 5 only a contact, row 6 only a digest.
    held.push_back({row, "R" + std::to_string(row), row % 3 ? std::optional(row) : std::nullopt, row % 2 == 0});
  }
  // Row 5 was first held with contact 5, so the later null must overwrite it and not count as no
  // change.
  held.push_back({5, "again", std::nullopt, false});  // held again within the first 64
  held.push_back({70, "later", 9, true});             // held again after a full batch
  for (const Held& h : held) {
    const Value contact = h.contact ? Value(*h.contact) : Value();
    const Value hash = h.digest ? Value(digest) : Value();
    ASSERT_TRUE(batch.add(scratch(), h.row, {Value(h.reason), contact, hash}).has_value());
  }
  // Rows are still waiting after the last add, so a caller that leaves out the flush loses them.
  EXPECT_FALSE(batch.empty());
  ASSERT_TRUE(batch.flush(scratch()).has_value());
  EXPECT_TRUE(batch.empty());
  std::map<std::int64_t, Held> last;
  // The last entry of a row replaces the earlier ones, as separate UPDATEs run in order would
  // leave it. A plain insert would keep the first.
  for (const Held& h : held) last.insert_or_assign(h.row, h);
  for (const auto& [row, h] : last) {
    const std::string where = " FROM transactions WHERE source_row = " + std::to_string(row);
    EXPECT_EQ(sqlite::query_text(scratch_connection(), "SELECT match_reason" + where).value(), h.reason) << row;
    // Null is read as -1 on both sides; none of the contacts written here has that value.
    EXPECT_EQ(scratch_count("SELECT ifnull(match_attributed_contact, -1)" + where), h.contact.value_or(-1)) << row;
    // The digest is 07 followed by 31 zero bytes, so its hex text is 07 and 62 zeros. A row held
    // without a digest must give an empty text.
    EXPECT_EQ(scratch_count("SELECT ifnull(hex(rowgen_hash), '') = '" + std::string(h.digest ? "07" : "") +
                            std::string(h.digest ? 62 : 0, '0') + "'" + where),
              1)
        << row;
  }
  // The batch accepts the contact -1 when it is added; the table refuses it only when the flush
  // writes, so the error appears there.
  ASSERT_TRUE(batch.add(scratch(), 2, {Value("ok"), Value(std::int64_t{-1}), Value()}).has_value());
  EXPECT_EQ(batch.flush(scratch()).error().kind, AnalysisError::Kind::Scratch);
  // One value where the batch was built for three: the add itself must report the error, without
  // waiting for a flush.
  EXPECT_EQ(batch.add(scratch(), 3, {Value("too few")}).error().kind, AnalysisError::Kind::Scratch);
}

}  // namespace
}  // namespace tovren::analysis::test
