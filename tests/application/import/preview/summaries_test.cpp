// The transaction summary (counts by every dimension, the label tallies and
// their limits, the phones, the cross-account sums, kept once per attempt)
// and the findings summary and page (the derived and the stored findings in
// one order, the keyset cursor across rows and phases).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/findings_queries.h"
#include "application/import/preview/preview_json.h"
#include "application/import/preview/txn_sums.h"
#include "application/import/preview/txn_summary.h"
#include "preview_fixture.h"

namespace tovren::import_preview::test {
namespace {

// Each test stages rows and sums first, then calls seal(), then queries through context_. An
// untouched Row counts as new and raises no finding, so a test sets just the fields whose effect
// it checks.
class TxnSummaryTest : public PreviewFixture {};

// Gives a pointer into the list itself, so it is good only while the summary lives. Null means
// that the value has no entry at all, which differs from an entry whose counts are zero.
const ValueCounts* value(const std::vector<ValueCounts>& list, std::string_view name) {
  for (const ValueCounts& v : list)
    if (v.value == name) return &v;
  return nullptr;
}

// Outcomes 1, 3, 4 and 5 stand for duplicate, collision, invalid and empty. Rows a and f stay new,
// so the counts read 2 new, 1 duplicate, 0 in-file duplicates, 1 collision, 1 invalid, total 5;
// the empty row e shows up in empty_rows and nowhere in the total.
TEST_F(TxnSummaryTest, CountsEveryDimensionAndKeepsTheResult) {
  Row a(1), b(2), c(3), d(4), e(5), f(6);
  b.outcome = 1;
  b.related = 9;
  b.raw[3] = "acc-1";  // differs only in case: another account
  c.outcome = 3;
  // With no parsed type the row is tallied under "Unknown", and its raw text in cell 2 becomes the
  // label shown beside that count.
  c.txn_type.reset();
  c.raw[2] = "Refund";
  c.direction.reset();
  d.outcome = 4;
  // With ils at 0 the row goes to "Other", and raw cell 6 supplies the currency label.
  d.ils = 0;
  d.raw[6] = "USD";
  e.outcome = 5;  // never counted
  // The trailing space makes this a third account next to "ACC-1" and "acc-1": account texts are
  // compared exactly, with neither trimming nor case folding.
  f.raw[3] = "ACC-1 ";
  f.status = 0;
  f.conflict = 3;
  for (const Row& r : {a, b, c, d, e, f}) add(r);
  // The first column decides whether a line belongs to this summary: the two lines with 1 come
  // back as phone counts, and the line with 0 and its 9 is left out.
  exec("INSERT INTO phone_summaries VALUES (1, 0, 0, 4), (1, 1, 3, 2), (0, 0, 0, 9)");
  add_sum("ACC-1", 0, 1, 0, 1, "2000", "12000", "-3");
  // The amount is 2^64, one more than an unsigned 64-bit integer holds. It has to come back digit
  // for digit, so amounts must stay decimal text or a wider type all the way through.
  add_sum("ACC-1 ", 1, 0, 3, 1, "18446744073709551616", "0", "0");
  seal();
  auto summary = query_txn_summary(context_);
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  EXPECT_EQ(summary->classification, (TxnCounts{2, 1, 0, 1, 1, 5}));
  EXPECT_EQ(summary->empty_rows, 1u);
  // a, c and d share the default account, b and f have one each, and the empty row e adds none.
  EXPECT_EQ(summary->accounts_total, 3u);
  ASSERT_EQ(summary->types.size(), 4u);
  EXPECT_EQ(value(summary->types, "Unknown")->counts, (TxnCounts{0, 0, 0, 1, 0, 1}));
  EXPECT_EQ(value(summary->directions, "Unrecognized")->counts.total, 1u);
  EXPECT_EQ(value(summary->currencies, "Other")->counts, (TxnCounts{0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(value(summary->match_statuses, "NotEvaluated")->counts.total, 2u);
  EXPECT_EQ(value(summary->match_statuses, "Matched")->counts.total, 1u);
  EXPECT_EQ(value(summary->conflict_states, "NeedsReview")->counts.total, 1u);
  ASSERT_EQ(summary->unknown_type_labels.rows.size(), 1u);
  EXPECT_EQ(summary->unknown_type_labels.rows[0].label, "Refund");
  ASSERT_EQ(summary->other_currency_labels.rows.size(), 1u);
  EXPECT_EQ(summary->other_currency_labels.rows[0].label, "USD");
  EXPECT_EQ(summary->phones, (std::vector<PhoneCount>{{"Valid", "Eligible", 4}, {"Invalid", "NoDigits", 2}}));
  EXPECT_EQ(summary->accounts_with_new, 2u);
  // The count is the total of the two stored sums, 1 + 1, and agrees with the two new rows a and
  // f.
  EXPECT_EQ(summary->new_.count, 2u);
  ASSERT_EQ(summary->new_.by_direction.size(), 2u);
  EXPECT_EQ(summary->new_.by_direction[1].amount, "18446744073709551616");
  EXPECT_EQ(summary->new_.by_direction[0].fee, "-3");
  const std::string text = json::dump(txn_summary_json(*summary));
  // rfind with position 0 can match only at the start, so this pins the order of the leading keys
  // as well as their values.
  EXPECT_EQ(text.rfind("{\"classification\":{\"new\":2,\"duplicate\":1,\"in_file_duplicate\":0,\"collision\":1,"
                       "\"invalid\":1,\"total\":5},\"empty_rows\":1,\"accounts_total\":3,\"account_label_source\":\"D\"",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"cross_account\":{\"scope\":\"cross_account\",\"accounts_with_new\":2,\"new\":{\"count\":2"),
            std::string::npos);
  // Kept: the second request reads nothing (a broken connection would fail it).
  record().scratch()->set_aborted();
  auto again = query_txn_summary(context_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *summary);
  // After the stores are reset it is read again.
  context_.preview_stores.clear();
  // The connection is still aborted, so this failure proves two things: clearing the stores
  // dropped the kept summary, and the equal answer above came from memory and not from the
  // database.
  EXPECT_EQ(code_of(query_txn_summary(context_)), "PREVIEW_UNAVAILABLE");
}

// The value lists have a fixed length, with zero counts for values that no row has, so a reader
// can rely on each entry being there. Labels and direction sums list only what occurred and are
// empty here.
TEST_F(TxnSummaryTest, NoCountedRowsStillListEveryValue) {
  Row e(1);
  e.outcome = 5;
  add(e);
  seal();
  auto summary = query_txn_summary(context_);
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  EXPECT_EQ(summary->classification, TxnCounts{});
  EXPECT_EQ(summary->accounts_total, 0u);
  EXPECT_EQ(summary->empty_rows, 1u);
  EXPECT_EQ(summary->types.size(), 4u);
  EXPECT_EQ(summary->directions.size(), 3u);
  EXPECT_EQ(summary->currencies.size(), 2u);
  EXPECT_EQ(summary->match_statuses.size(), 6u);
  EXPECT_EQ(summary->conflict_states.size(), 5u);
  EXPECT_TRUE(summary->unknown_type_labels.rows.empty());
  EXPECT_FALSE(summary->unknown_type_labels.truncated);
  EXPECT_TRUE(summary->new_.by_direction.empty());
}

// Two limits apply. A text over 1024 bytes goes straight to "other" without taking one of the 64
// places, and a kept text is cut to at most 128 bytes for display. The places fill up with the y
// text, the Arabic text and t100 to t161: 1 + 1 + 62 = 64.
TEST_F(TxnSummaryTest, LabelTallyKeepsSixtyFourTextsOfAtMost1024Bytes) {
  std::uint32_t n = 0;
  // Adds one row of unknown type with the given raw text. The shared counter gives each row its
  // own number.
  const auto unknown = [&](std::string text) {
    Row r(++n);
    r.txn_type.reset();
    r.raw[2] = std::move(text);
    add(r);
  };
  unknown(std::string(1025, 'x'));  // never a row of its own
  unknown(std::string(1024, 'y'));
  std::string arabic;
  for (int i = 0; i < 100; ++i) arabic += "\xD8\xA7";
  unknown("a" + arabic);  // 201 bytes: the cut falls inside a letter
  for (int i = 0; i < 62; ++i) unknown("t" + std::to_string(100 + i));
  unknown("z-65th");
  unknown("z-65th");
  unknown("t100");  // a text of the full map keeps counting
  unknown("");      // the empty text is a text like any other, turned away when full
  seal();
  auto summary = query_txn_summary(context_);
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  const LabelRows& labels = summary->unknown_type_labels;
  ASSERT_EQ(labels.rows.size(), 64u);
  EXPECT_TRUE(labels.truncated);
  EXPECT_EQ(labels.other.total, 4u);  // 1025 bytes, two of the 65th, the empty text
  // Searched by prefix, because the stored label is cut and no longer equals the text that was
  // added.
  const auto arabic_row = std::find_if(labels.rows.begin(), labels.rows.end(),
                                       [](const LabelRow& r) { return r.label.rfind("a\xD8", 0) == 0; });
  ASSERT_NE(arabic_row, labels.rows.end());
  // Byte 0 is "a" and each letter takes two bytes, so a cut at 128 would keep the first half of
  // the 64th letter. Backing up to a letter boundary leaves 1 + 63 * 2 = 127 bytes and valid
  // UTF-8.
  EXPECT_EQ(arabic_row->label.size(), 127u);
  EXPECT_TRUE(arabic_row->label_truncated);
  const auto t100 = std::find_if(labels.rows.begin(), labels.rows.end(), [](const LabelRow& r) { return r.label == "t100"; });
  ASSERT_NE(t100, labels.rows.end());
  EXPECT_EQ(t100->counts.total, 2u);
  const auto y = std::find_if(labels.rows.begin(), labels.rows.end(), [](const LabelRow& r) { return r.label[0] == 'y'; });
  ASSERT_NE(y, labels.rows.end());
  // One-byte characters can be cut anywhere, so this label uses the full 128 bytes.
  EXPECT_EQ(y->label.size(), 128u);
}

// The rows and the stored sum both say one new transaction while the header is made to say two.
// The summary is refused, and nothing may be kept, or later requests would be answered from a
// result that failed its check.
TEST_F(TxnSummaryTest, HeaderThatDisagreesFailsAndKeepsNothing) {
  add(Row(1));
  add_sum("ACC-1", 0, 1, 0, 1, "1", "1", "0");
  seal("UPDATE header SET txn_new = 2");
  EXPECT_EQ(code_of(query_txn_summary(context_)), "PREVIEW_UNAVAILABLE");
  EXPECT_FALSE(kept_preview_results(context_).summary.has_value());
}

TEST_F(TxnSummaryTest, AStoredNumberOutsideItsTableFails) {
  add(Row(1));
  // SQLite enforces the table's CHECK constraints on insert, so they are switched off for this one
  // statement to get the 4 in. The query must then reject the number itself when it finds no name
  // for it.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("INSERT INTO phone_summaries VALUES (1, 4, 0, 1)");
  exec("PRAGMA ignore_check_constraints = OFF");
  seal();
  EXPECT_EQ(code_of(query_txn_summary(context_)), "PREVIEW_UNAVAILABLE");
}

class FindingsTest : public PreviewFixture {
 protected:
  // Collision rows 2 and 5 (a clean row collides: one finding each), an
  // invalid row 3 with two blocking findings, an invalid row 4 with none.
  void stage_blocked_rows() {
    // Outcome 3 alone yields a collision finding. For outcome 4 the raw cells are examined again:
    // the bad date and the bad amount of row 3 give one finding each, while row 4 has clean cells
    // and falls back to BLOCKING_FINDINGS.
    Row clean(1), collision(2), two(3), none(4), again(5);
    collision.outcome = 3;
    two.outcome = 4;
    two.raw[1] = "not a date";
    two.raw[4] = "abc";
    none.outcome = 4;
    again.outcome = 3;
    for (const Row& r : {clean, collision, two, none, again}) add(r);
  }
  // Flattens a page to "CODE@row" texts so that order can be compared in one go; a finding on the
  // file as a whole has no row and prints "-".
  std::vector<std::string> codes(const FindingsPage& page) {
    std::vector<std::string> out;
    for (const FindingRow& r : page.rows) out.push_back(r.code + "@" + (r.row ? std::to_string(*r.row) : "-"));
    return out;
  }
};

// The stored findings are added out of order on purpose. Severity 0 is Warning and 1 is Info, and
// row 0 means the whole file. Within one severity the expected codes run alphabetically.
TEST_F(FindingsTest, SummaryPutsDerivedEntriesFirstThenWarningsThenInfo) {
  stage_blocked_rows();
  add_finding("ZERO_AMOUNT", 1, 1);
  add_finding("POSSIBLE_DUPLICATE", 0, 1, std::nullopt, 3);
  add_finding("POSSIBLE_DUPLICATE", 0, 2, std::nullopt, 2);
  add_finding("DUPLICATE_SOURCE_FILE", 0, 0);
  seal();
  auto summary = query_findings_summary(context_);
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  const FindingsSummary want = {
      {"RecordBlocking", "BLOCKING_FINDINGS", 1, 1},
      {"RecordBlocking", "INVALID_DATE", 1, 1},
      {"RecordBlocking", "INVALID_MONETARY_VALUE", 1, 1},
      {"RecordBlocking", "TRANSACTION_ID_COLLISION", 2, 2},
      {"Warning", "DUPLICATE_SOURCE_FILE", 1, 1},
      {"Warning", "POSSIBLE_DUPLICATE", 2, 2},
      {"Info", "ZERO_AMOUNT", 1, 1},
  };
  EXPECT_EQ(*summary, want);
  EXPECT_EQ(json::dump(findings_summary_json({want[0]})),
            "[{\"severity\":\"RecordBlocking\",\"code\":\"BLOCKING_FINDINGS\",\"findings\":1,\"items\":1}]");
}

// Every member of a set of equal records has a finding carrying the set's
// size, and a record equal to committed transactions has one finding per
// match carrying their count plus one: the group's places are the flagged
// records, each once, where every other code sums its item counts.
TEST_F(FindingsTest, SummaryCountsAPossibleDuplicateOncePerRecord) {
  for (std::uint32_t row = 1; row <= 5; ++row) add(Row(row));
  // Rows 1 to 3, one set of three.
  for (int row = 1; row <= 3; ++row) add_finding("POSSIBLE_DUPLICATE", 0, row, std::nullopt, 3);
  // Row 4 against two committed transactions.
  add_finding("POSSIBLE_DUPLICATE", 0, 4, std::nullopt, 3);
  add_finding("POSSIBLE_DUPLICATE", 0, 4, std::nullopt, 3);
  // Another code still sums: two places in row 5, then one more.
  add_finding("ZERO_AMOUNT", 1, 5, std::nullopt, 2);
  add_finding("ZERO_AMOUNT", 1, 5, std::nullopt, 1);
  seal();
  auto summary = query_findings_summary(context_);
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  // The five duplicate findings carry 3 each, 15 if summed, but they flag only rows 1 to 4, hence
  // 4 items. ZERO_AMOUNT sums its counts: 2 + 1 = 3.
  const FindingsSummary want = {
      {"Warning", "POSSIBLE_DUPLICATE", 5, 4},
      {"Info", "ZERO_AMOUNT", 2, 3},
  };
  EXPECT_EQ(*summary, want);
}

TEST_F(FindingsTest, EmptyPreviewGivesAnEmptySummaryAndPage) {
  add(Row(1));
  seal();
  auto summary = query_findings_summary(context_);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(json::dump(findings_summary_json(*summary)), "[]");
  auto page = query_findings_page(context_, std::nullopt);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(json::dump(findings_page_json(*page)), "{\"rows\":[],\"next_cursor_handle\":null}");
}

// A code in lower case is not accepted as a spelling of ZERO_AMOUNT. Both queries fail as a whole
// instead of skipping the entry.
TEST_F(FindingsTest, AStoredCodeThatIsNoFindingCodeFailsBoth) {
  add(Row(1));
  add_finding("zero_amount", 1, 1);
  seal();
  EXPECT_EQ(code_of(query_findings_summary(context_)), "PREVIEW_UNAVAILABLE");
  EXPECT_EQ(code_of(query_findings_page(context_, std::nullopt)), "PREVIEW_UNAVAILABLE");
}

// Derived findings run by row number, and by check within a row. Stored ones follow by severity,
// so ZERO_AMOUNT on row 1 comes after the collision on row 5. This differs from the summary, which
// groups the derived entries by code.
TEST_F(FindingsTest, PageListsDerivedThenStoredFindingsInOrder) {
  stage_blocked_rows();
  add_finding("ZERO_AMOUNT", 1, 1, 5);
  add_finding("DUPLICATE_SOURCE_FILE", 0, 0);
  seal();
  auto page = query_findings_page(context_, std::nullopt);
  ASSERT_TRUE(page.has_value()) << page.error().code;
  EXPECT_EQ(codes(*page), (std::vector<std::string>{"TRANSACTION_ID_COLLISION@2", "INVALID_DATE@3",
                                                    "INVALID_MONETARY_VALUE@3", "BLOCKING_FINDINGS@4",
                                                    "TRANSACTION_ID_COLLISION@5", "DUPLICATE_SOURCE_FILE@-",
                                                    "ZERO_AMOUNT@1"}));
  EXPECT_FALSE(page->next_cursor_handle.has_value());
  EXPECT_EQ(page->rows[5].location, "file");
  EXPECT_EQ(page->rows[6].location, "row");
  EXPECT_EQ(page->rows[6].column, std::optional<std::uint32_t>(5));
  EXPECT_EQ(page->rows[6].severity, "Info");
  EXPECT_EQ(json::dump(finding_row_json(page->rows[3])),
            "{\"code\":\"BLOCKING_FINDINGS\",\"severity\":\"RecordBlocking\",\"location\":\"row\",\"row\":4,"
            "\"column\":null,\"count\":1,\"reason\":\"invalid_classification\"}");
}

// There are 99 + 2 + 2 = 103 findings and a page holds 100, so the first page ends between the two
// findings of row 100. The cursor must therefore remember the place inside the row; the row number
// alone would lose or repeat one.
TEST_F(FindingsTest, CursorsResumeInsideARowAndAcrossThePhases) {
  // 99 collision rows, then row 100 with two blocking findings, then stored ones.
  for (std::uint32_t n = 1; n <= 99; ++n) {
    Row r(n);
    r.outcome = 3;
    add(r);
  }
  Row two(100);
  two.outcome = 4;
  two.raw[1] = "not a date";
  two.raw[4] = "abc";
  add(two);
  add_finding("POSSIBLE_DUPLICATE", 0, 1);
  add_finding("ZERO_AMOUNT", 1, 2);
  seal();
  auto first = query_findings_page(context_, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().code;
  ASSERT_EQ(first->rows.size(), 100u);
  EXPECT_EQ(first->rows.back().code, "INVALID_DATE");
  ASSERT_TRUE(first->next_cursor_handle.has_value());
  // Reading a page does not use up its cursor: the same handle gives the same rows twice.
  for (int i = 0; i < 2; ++i) {
    auto second = query_findings_page(context_, first->next_cursor_handle);
    ASSERT_TRUE(second.has_value()) << second.error().code;
    EXPECT_EQ(codes(*second),
              (std::vector<std::string>{"INVALID_MONETARY_VALUE@100", "POSSIBLE_DUPLICATE@1", "ZERO_AMOUNT@2"}));
    EXPECT_FALSE(second->next_cursor_handle.has_value());
  }
  EXPECT_EQ(code_of(query_findings_page(context_, std::string(48, 'f'))), "CURSOR_NOT_FOUND");
  // A registry cursor is no findings cursor.
  auto other = cursor_registry(context_).register_cursor("accounts", CursorPosition::after_text("x"));
  EXPECT_EQ(code_of(query_findings_page(context_, *other)), "CURSOR_NOT_FOUND");
  // The lookup comes before the state: an unknown cursor while committing.
  record().state() = staging::staging_state::kCommitting;
  EXPECT_EQ(code_of(query_findings_page(context_, std::string(48, 'f'))), "CURSOR_NOT_FOUND");
  // This handle is registered, so it passes the lookup and reaches the state check. The record
  // stays in the committing state from here on, so page reads that should succeed belong above.
  EXPECT_EQ(code_of(query_findings_page(context_, first->next_cursor_handle)), "COMMIT_IN_PROGRESS");
}

// The 150 duplicates are alike in severity, code and row, so the cursor needs something finer to
// tell them apart. Page one holds HIDDEN_CONTENT and 99 duplicates, leaving 51 and ZERO_AMOUNT,
// which sorts last although it was added first.
TEST_F(FindingsTest, StoredFindingsResumeInsideOneCode) {
  add(Row(1));
  add_finding("ZERO_AMOUNT", 1, 1);
  for (int i = 0; i < 150; ++i) add_finding("POSSIBLE_DUPLICATE", 0, 1);
  add_finding("HIDDEN_CONTENT", 0, 0);
  seal();
  auto first = query_findings_page(context_, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().code;
  ASSERT_EQ(first->rows.size(), 100u);
  EXPECT_EQ(first->rows[0].code, "HIDDEN_CONTENT");
  auto second = query_findings_page(context_, first->next_cursor_handle);
  ASSERT_TRUE(second.has_value()) << second.error().code;
  ASSERT_EQ(second->rows.size(), 52u);  // the last 51 duplicates, then the Info finding
  EXPECT_EQ(second->rows[50].code, "POSSIBLE_DUPLICATE");
  EXPECT_EQ(second->rows[51].code, "ZERO_AMOUNT");
  EXPECT_FALSE(second->next_cursor_handle.has_value());
}

// A full page alone is no reason for a cursor: one is given only when a further finding exists, so
// a caller never follows it to an empty page.
TEST_F(FindingsTest, ExactlyAHundredFindingsGiveNoCursor) {
  for (std::uint32_t n = 1; n <= 100; ++n) {
    Row r(n);
    r.outcome = 3;
    add(r);
  }
  seal();
  auto page = query_findings_page(context_, std::nullopt);
  ASSERT_TRUE(page.has_value()) << page.error().code;
  EXPECT_EQ(page->rows.size(), 100u);
  EXPECT_FALSE(page->next_cursor_handle.has_value());
}

}  // namespace
}  // namespace tovren::import_preview::test
