// The records and group pages: every filter field and its refusals, the
// index each filter and sort names, paging by 100 with a next cursor, the
// size budget at its exact boundary, the cursor payloads, and the staged
// record's cut cells, findings, amounts and match.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application/import/preview/preview_json.h"
#include "application/import/preview/accounts_page.h"
#include "application/import/preview/records_page.h"
#include "application/import/preview/txn_summary.h"
#include "preview_fixture.h"

namespace tovren::import_preview::test {
namespace {

// Runs the page jobs directly on the fixture's context, with no host or host thread between the
// test and the query.
class RecordsPageTest : public PreviewFixture {
 protected:
  PreviewResult<RecordsPage> page(const RecordFilter& filter, RecordSort sort = RecordSort::Row,
                                  const std::optional<std::string>& cursor = {}) {
    return run_records_page_job(context_, filter, sort, cursor);
  }
  // Keeps the page's order, so comparing the result checks the sort as well as the selection.
  static std::vector<std::uint32_t> rows_of(const RecordsPage& p) {
    std::vector<std::uint32_t> out;
    for (const StagedRecord& r : p.rows) out.push_back(r.source_row);
    return out;
  }
  // Reads the first page only. A refused page fails the test here and returns no rows, so a case
  // that expects an empty list cannot pass by error.
  std::vector<std::uint32_t> rows_for(const RecordFilter& filter, RecordSort sort = RecordSort::Row) {
    auto p = page(filter, sort);
    EXPECT_TRUE(p.has_value()) << p.error().code;
    return p ? rows_of(*p) : std::vector<std::uint32_t>{};
  }
  // Each letter takes two bytes in UTF-8: 128 letters make 256 bytes and 150 make 300.
  static std::string arabic(std::size_t letters) {
    std::string s;
    for (std::size_t i = 0; i < letters; ++i) s += "\xD8\xA7";
    return s;
  }
};

TEST_F(RecordsPageTest, EachFilterFieldSelectsItsRows) {
  // Row 1 keeps the defaults apart from a phone; the others each differ in the fields that the
  // cases below filter on.
  Row r1(1), r2(2), r3(3), r4(4), r5(5), r6(6), r7(7);
  r2.outcome = 2;
  r2.first = 1;
  r2.raw[3] = "ACC-2";
  // With no stored type, the text in raw[2] is the label that unknown_type_label is compared with.
  r2.txn_type.reset();
  r2.raw[2] = "Refund";
  r2.direction = 1;
  // A row not in ILS takes its currency label from raw[6].
  r3.ils = 0;
  r3.raw[6] = "USD";
  r3.status = 0;
  r3.conflict = 1;
  r3.timestamp = "2024-03-05 09:07";
  // An empty row is listed only when the filter asks for that classification. It also lacks a
  // type, a direction and a match, yet it is absent from the "Unknown", "Unrecognized" and
  // "NotEvaluated" results.
  r4.outcome = 5;
  r4.txn_type.reset();
  r4.direction.reset();
  r5.direction.reset();
  r5.txn_type = 1;
  r5.timestamp = "2023-01-01 00:00";
  // An empty account is a value of its own: the filter "" selects this row, while an absent filter
  // selects every account.
  r6.raw[3] = "";
  r7.outcome = 4;
  r7.txn_type.reset();
  r7.raw[2] = "Refund";
  for (const Row& r : {r1, r2, r3, r4, r5, r6, r7}) add(r);
  // Row 1 answers the "Valid" filter and row 3 the "NoDigits" one. Row 5 has a phone that neither
  // filter may pick up.
  exec("INSERT INTO transaction_phones VALUES (1, 0, 0, 0, '0521234567'), (3, 1, 1, 3, NULL), (5, 0, 2, 9, NULL)");
  seal();
  const auto with = [](auto setter) {
    RecordFilter f;
    setter(f);
    return f;
  };
  using V = std::vector<std::uint32_t>;
  // Each case sets one field or a legal pair, and the fields of a pair are joined by "and". A
  // valid phone with reason "NoDigits" is therefore an accepted filter that finds nothing, not a
  // refused one.
  const std::pair<RecordFilter, V> cases[] = {
      {RecordFilter{}, V{1, 2, 3, 5, 6, 7}},
      {with([](RecordFilter& f) { f.classification = "Empty"; }), V{4}},
      {with([](RecordFilter& f) { f.classification = "InFileDuplicate"; }), V{2}},
      {with([](RecordFilter& f) { f.account = "ACC-2"; }), V{2}},
      {with([](RecordFilter& f) { f.account = ""; }), V{6}},
      {with([](RecordFilter& f) { f.transaction_type = "Unknown"; }), V{2, 7}},
      {with([](RecordFilter& f) { f.transaction_type = "Administration"; }), V{5}},
      {with([](RecordFilter& f) { f.unknown_type_label = "Refund"; }), V{2, 7}},
      {with([](RecordFilter& f) {
         f.transaction_type = "Unknown";
         f.unknown_type_label = "Refund";
       }),
       V{2, 7}},
      {with([](RecordFilter& f) { f.direction = "Debit"; }), V{2}},
      {with([](RecordFilter& f) { f.direction = "Unrecognized"; }), V{5}},
      {with([](RecordFilter& f) { f.currency = "Other"; }), V{3}},
      {with([](RecordFilter& f) { f.currency_label = "USD"; }), V{3}},
      {with([](RecordFilter& f) { f.match_status = "Matched"; }), V{3}},
      {with([](RecordFilter& f) { f.match_status = "NotEvaluated"; }), V{7}},
      {with([](RecordFilter& f) { f.conflict_state = "Unresolved"; }), V{3}},
      {with([](RecordFilter& f) { f.phone_state = "Valid"; }), V{1}},
      {with([](RecordFilter& f) { f.phone_reason = "NoDigits"; }), V{3}},
      {with([](RecordFilter& f) {
         f.phone_state = "Valid";
         f.phone_reason = "NoDigits";
       }),
       V{}},
      {with([](RecordFilter& f) { f.number = staging::test::id_of(5); }), V{5}},
  };
  for (const auto& [filter, want] : cases) {
    // Used only in the failure message, where its text shows which filter of the table went wrong.
    auto payload = records_cursor_payload(filter, RecordSort::Row);
    EXPECT_EQ(rows_for(filter), want) << *payload;
  }
  // Sort by time: rows without a timestamp first, then by time.
  EXPECT_EQ(rows_for(RecordFilter{}, RecordSort::Time), (V{1, 2, 6, 7, 5, 3}));
  // Rows 1 and 7 have no timestamp and tie, so they come first in row order. Then 5 with key
  // 202301010000 precedes 3 with 202403050907. Row 2 has another account, row 6 an empty one, and
  // row 4 is an empty row.
  EXPECT_EQ(rows_for(with([](RecordFilter& f) { f.account = "ACC-1"; }), RecordSort::Time), (V{1, 7, 5, 3}));
}

TEST_F(RecordsPageTest, InvalidFiltersAreRefused) {
  add(Row(1));
  seal();
  const auto with = [](auto setter) {
    RecordFilter f;
    setter(f);
    return f;
  };
  // Names must match exactly, so "empty" and "none" fail. A type label goes only with the unknown
  // type and a currency label not with ILS. An account may be neither 1025 bytes long nor contain
  // a NUL byte. The last case pairs a number with the time sort; the test above accepts a number
  // under the row sort.
  const std::pair<RecordFilter, RecordSort> cases[] = {
      {with([](RecordFilter& f) { f.classification = "empty"; }), RecordSort::Row},
      {with([](RecordFilter& f) { f.transaction_type = "Pay to merchant"; }), RecordSort::Row},
      {with([](RecordFilter& f) {
         f.transaction_type = "Administration";
         f.unknown_type_label = "x";
       }),
       RecordSort::Row},
      {with([](RecordFilter& f) {
         f.currency = "ILS";
         f.currency_label = "USD";
       }),
       RecordSort::Row},
      {with([](RecordFilter& f) { f.account = std::string(1025, 'a'); }), RecordSort::Row},
      {with([](RecordFilter& f) { f.account = std::string("a\0b", 3); }), RecordSort::Row},
      {with([](RecordFilter& f) { f.phone_reason = "Unknown"; }), RecordSort::Row},
      {with([](RecordFilter& f) { f.conflict_state = "none"; }), RecordSort::Row},
      {with([](RecordFilter& f) { f.number = "1"; }), RecordSort::Time},
  };
  for (const auto& [filter, sort] : cases)
    EXPECT_EQ(code_of(page(filter, sort)), "INVALID_FILTER") << *records_cursor_payload(filter, sort);
  // 1024 bytes is the longest account accepted, one less than the refused case above. That no row
  // matches is not an error.
  RecordFilter longest;
  longest.account = std::string(1024, 'a');
  EXPECT_TRUE(page(longest).has_value());
  EXPECT_FALSE(record_sort_from_argument(std::string("Time")).has_value());
}

TEST_F(RecordsPageTest, PagesOfAHundredWithAResumingCursor) {
  // 102 rows, of which the default listing shows 101 because row 50 is empty: one more than a page
  // holds.
  for (std::uint32_t i = 1; i <= 102; ++i) {
    Row r(i, std::to_string(i));
    // Small records: the row cap decides, not the size budget.
    for (std::size_t c = 1; c < 37; ++c) r.raw[c].clear();
    // Drops the two amounts that the constructor fills in.
    r.amounts = {};
    r.txn_type.reset();
    r.direction.reset();
    // An empty text, not an unset value; unset, add() would store "NoHolder" and make each record
    // longer.
    r.match_reason = "";
    if (i == 50) r.outcome = 5;
    // An in-file duplicate stays in the default listing but leaves the "New" filter, which brings
    // that filter to exactly 100 rows.
    if (i == 101) {
      r.outcome = 2;
      r.first = 1;
    }
    add(r);
  }
  seal();
  auto first = page(RecordFilter{});
  ASSERT_TRUE(first.has_value()) << first.error().code;
  ASSERT_EQ(first->rows.size(), 100u);
  // The hundredth listed row is 101 and not 100, since row 50 is skipped. Only row 102 is left for
  // the second page.
  EXPECT_EQ(first->rows.back().source_row, 101u);
  ASSERT_TRUE(first->next_cursor_handle.has_value());
  // Using a cursor does not consume it, so a repeated request can be answered again.
  for (int i = 0; i < 2; ++i) {  // the same handle gives the same page
    auto second = page(RecordFilter{}, RecordSort::Row, first->next_cursor_handle);
    ASSERT_TRUE(second.has_value()) << second.error().code;
    EXPECT_EQ(rows_of(*second), (std::vector<std::uint32_t>{102}));
    EXPECT_FALSE(second->next_cursor_handle.has_value());
  }
  // The cursor is bound to the filter and the sort.
  RecordFilter other;
  // A real handle with another filter or sort is a mismatch, told apart from a handle that was
  // never registered.
  other.account = "ACC-1";
  EXPECT_EQ(code_of(page(other, RecordSort::Row, first->next_cursor_handle)), "CURSOR_MISMATCH");
  EXPECT_EQ(code_of(page(RecordFilter{}, RecordSort::Time, first->next_cursor_handle)), "CURSOR_MISMATCH");
  EXPECT_EQ(code_of(page(RecordFilter{}, RecordSort::Row, std::string(49, 'a'))), "CURSOR_NOT_FOUND");
  // The cursor wins over a bad filter.
  RecordFilter bad;
  // The direction would be refused by itself, so getting the cursor's error shows that the handle
  // is looked up before the filter is judged.
  bad.direction = "Up";
  EXPECT_EQ(code_of(page(bad, RecordSort::Row, std::string(48, 'a'))), "CURSOR_NOT_FOUND");
  // Exactly 100 matching rows: no cursor.
  RecordFilter all_new;
  // 102 rows less the empty row 50 and the duplicate row 101 leave 100. A full page alone must not
  // yield a cursor, which would lead to an empty page.
  all_new.classification = "New";
  auto exact = page(all_new, RecordSort::Row, std::nullopt);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->rows.size(), 100u);
  EXPECT_FALSE(exact->next_cursor_handle.has_value());
}

// A cursor is tied to its payload. If null and "" looked alike there, a cursor of the unfiltered
// listing could resume the listing of the empty account.
TEST_F(RecordsPageTest, EmptyAndAbsentFieldsMakeDifferentPayloads) {
  RecordFilter absent, empty;
  empty.account = "";
  const auto a = records_cursor_payload(absent, RecordSort::Row);
  const auto e = records_cursor_payload(empty, RecordSort::Row);
  // Fixes the whole text: the query's name, every filter field in a set order with null for the
  // absent ones, and the sort.
  EXPECT_EQ(*a,
            "records|{\"classification\":null,\"account\":null,\"transaction_type\":null,\"unknown_type_label\":null,"
            "\"direction\":null,\"currency\":null,\"currency_label\":null,\"match_status\":null,\"conflict_state\":"
            "null,\"phone_state\":null,\"phone_reason\":null,\"number\":null}|row");
  EXPECT_NE(*a, *e);
  EXPECT_NE(e->find("\"account\":\"\""), std::string::npos);
}

// Rows 1-6 carry 37 cells of 128 Arabic letters; row 7 is padded so that the
// running size meets the budget exactly, then by one byte more.
TEST_F(RecordsPageTest, SizeBudgetHoldsAtItsExactBoundary) {
  // Columns 0 and 3 keep the row's own number and account. The other 35 cells get 256 bytes each,
  // the most a record shows uncut, so about 8960 bytes of cells per record.
  const auto big_row = [&](std::uint32_t n) {
    Row r(n);
    for (std::size_t c = 0; c < 37; ++c)
      if (c != 0 && c != 3) r.raw[c] = arabic(128);
    return r;
  };
  // Every build starts a new database under its own seed, and the six big rows are the same each
  // time. Only the padding of row 7 changes the total.
  const auto build = [&](std::uint8_t seed, std::size_t padding) {
    rebuild(seed);
    for (std::uint32_t n = 1; n <= 6; ++n) add(big_row(n));
    Row last(7);
    // Fills one cell after another up to 256 bytes. Anything beyond that would be cut from the
    // record and no longer add to its length. The letter p needs no escaping in JSON, so one byte
    // of padding is one byte of record.
    for (std::size_t c = 1; c < 37 && padding > 0; ++c) {
      if (c == 3) continue;
      const std::size_t add_bytes = std::min<std::size_t>(padding, 256 - last.raw[c].size());
      last.raw[c] += std::string(add_bytes, 'p');
      padding -= add_bytes;
    }
    // If the cells could not hold all the padding, the sizes worked out below would not be met.
    ASSERT_EQ(padding, 0u);
    add(last);
    seal();
  };
  // A first build without padding, used only to measure how long the records are.
  build(2, 0);
  auto probe = page(RecordFilter{});
  ASSERT_TRUE(probe.has_value()) << probe.error().code;
  // The size is counted as the page's fixed start plus each record's JSON length and one byte more
  // per record.
  std::size_t used = kPageStartBytes;
  for (std::size_t i = 0; i < 6; ++i) used += *json_length(staged_record_json(probe->rows[i])) + 1;
  std::size_t last_length = 0;
  // Row 7 may or may not have fitted on the probe's first page, so its length is taken from
  // wherever it landed.
  if (probe->rows.size() == 7) {
    last_length = *json_length(staged_record_json(probe->rows[6]));
  } else {
    auto rest = page(RecordFilter{}, RecordSort::Row, probe->next_cursor_handle);
    last_length = *json_length(staged_record_json(rest->rows[0]));
  }
  // Keeps the unsigned subtraction below from wrapping: with used at least one below the budget,
  // room is zero or more.
  ASSERT_LT(used, kPageBudgetBytes);
  const std::size_t room = kPageBudgetBytes - used - 1;  // the longest seventh record that fits
  // Padding can only lengthen row 7, so its bare length must not already exceed the room.
  ASSERT_GE(room, last_length);
  // Row 7 is now exactly room bytes long, and used + room + 1 equals the budget. A page that meets
  // the budget exactly is allowed.
  build(3, room - last_length);
  auto fits = page(RecordFilter{});
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->rows.size(), 7u);
  EXPECT_FALSE(fits->next_cursor_handle.has_value());
  // One byte more puts the total one over the budget, so row 7 moves to the next page and a cursor
  // appears although only six rows are listed.
  build(4, room - last_length + 1);
  auto over = page(RecordFilter{});
  ASSERT_TRUE(over.has_value());
  ASSERT_EQ(over->rows.size(), 6u);
  ASSERT_TRUE(over->next_cursor_handle.has_value());
  auto next = page(RecordFilter{}, RecordSort::Row, over->next_cursor_handle);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(rows_of(*next), (std::vector<std::uint32_t>{7}));
}

TEST_F(RecordsPageTest, RecordCutsCellsAndListsItsFindings) {
  Row r1(1);
  // Exactly at the limit of 256 bytes, so it is shown whole and not marked as truncated.
  r1.raw[16] = std::string(256, 'q');
  r1.raw[17] = std::string(257, 'r');
  // 257 bytes, with a two-byte letter across the limit. The cut must not split that letter, so it
  // falls back to 255 bytes.
  r1.raw[18] = std::string(255, 's') + "\xD8\xA7";
  // 300 bytes. Here 256 falls between two letters, so the account keeps 128 whole ones.
  r1.raw[3] = arabic(150);
  // Stored amounts are normalised for display: leading zeros go, and a negative zero loses its
  // sign.
  r1.amounts[0] = "0012";
  r1.amounts[8] = "-0";
  r1.match_key = "0521234567";
  r1.status = 0;
  r1.holder_count = 1;
  Row collision(2);
  // No finding is stored for this row; the collision finding expected below is derived from the
  // outcome.
  collision.outcome = 3;
  Row invalid(3);
  invalid.outcome = 4;  // its cells raise no blocking finding
  Row many(4);
  many.outcome = 4;
  // An invalid row whose amount cell explains the refusal gets a finding on that cell, in place of
  // the general BLOCKING_FINDINGS that row 3 receives.
  many.raw[4] = "abc";  // the amount does not parse
  Row warned(5);
  for (const Row& r : {r1, collision, invalid, many, warned}) add(r);
  // A record lists at most 16 findings, so 17 stored ones are cut by one.
  for (int i = 0; i < 17; ++i) add_finding("POSSIBLE_DUPLICATE", 0, 5, 1, 2, "raw");
  // These 16 would just fit, but the derived finding comes first and pushes the last of them out.
  for (int i = 0; i < 16; ++i) add_finding("ZERO_AMOUNT", 1, 3);
  seal();
  auto p = page(RecordFilter{});
  ASSERT_TRUE(p.has_value()) << p.error().code;
  ASSERT_EQ(p->rows.size(), 5u);
  const StagedRecord& a = p->rows[0];
  EXPECT_EQ(a.raw[16].size(), 256u);
  EXPECT_EQ(a.raw[17].size(), 256u);
  EXPECT_EQ(a.raw[18].size(), 255u);
  // These are zero-based cell indexes, while a finding's column counts from 1: raw[4] is reported
  // as column 5. Cell 16 is missing here because it fits exactly.
  EXPECT_EQ(a.raw_truncated, (std::vector<std::uint8_t>{3, 17, 18}));
  EXPECT_EQ(a.account.size(), 256u);
  EXPECT_TRUE(a.account_truncated);
  EXPECT_EQ(a.interpreted.amount, std::optional<std::string>("12"));
  EXPECT_EQ(a.interpreted.fee, std::optional<std::string>("0"));
  ASSERT_TRUE(a.match.has_value());
  EXPECT_EQ(a.match->status, "Matched");
  EXPECT_EQ(a.match->key, std::optional<std::string>("0521234567"));
  const StagedRecord& b = p->rows[1];
  ASSERT_FALSE(b.findings.empty());
  EXPECT_EQ(b.findings[0].code, "TRANSACTION_ID_COLLISION");
  EXPECT_EQ(b.findings[0].column, std::optional<std::uint32_t>(1));
  // The match columns of a collision are NULL, so the record carries no match at all, not one with
  // empty fields.
  EXPECT_FALSE(b.match.has_value());
  const StagedRecord& c = p->rows[2];
  ASSERT_EQ(c.findings.size(), 16u);  // BLOCKING_FINDINGS and 15 of the 16 stored
  EXPECT_EQ(c.findings[0].code, "BLOCKING_FINDINGS");
  EXPECT_EQ(c.findings[0].reason, std::optional<std::string>("invalid_classification"));
  EXPECT_TRUE(c.findings_truncated);
  const StagedRecord& d = p->rows[3];
  ASSERT_FALSE(d.findings.empty());
  EXPECT_EQ(d.findings[0].code, "INVALID_MONETARY_VALUE");
  EXPECT_EQ(d.findings[0].column, std::optional<std::uint32_t>(5));
  const StagedRecord& e = p->rows[4];
  EXPECT_EQ(e.findings.size(), 16u);
  EXPECT_TRUE(e.findings_truncated);
  EXPECT_EQ(e.findings[0].severity, "Warning");
  EXPECT_EQ(e.findings[0].column, std::optional<std::uint32_t>(1));
  EXPECT_EQ(e.findings[0].count, 2u);
  const std::string text = json::dump(staged_record_json(a));
  // The list stands directly before the interpreted values, and a record with no cut cell leaves
  // the key out, as the next check shows.
  EXPECT_NE(text.find("\"raw_truncated\":[3,17,18],\"interpreted\":"), std::string::npos);
  EXPECT_EQ(json::dump(staged_record_json(b)).find("raw_truncated"), std::string::npos);
}

// One stored amount that cannot be read fails the whole page. The row is neither skipped nor shown
// without its amount.
TEST_F(RecordsPageTest, AnAmountThatIsNotADecimalFailsThePage) {
  Row r(1);
  r.amounts[0] = "12a";
  add(r);
  seal();
  EXPECT_EQ(code_of(page(RecordFilter{})), "PREVIEW_UNAVAILABLE");
}

// The other side of the limit: 16 findings are listed in full, and the flag is set only when one
// is left out.
TEST_F(RecordsPageTest, SixteenStoredFindingsAreNotTruncated) {
  add(Row(1));
  for (int i = 0; i < 16; ++i) add_finding("ZERO_AMOUNT", 1, 1);
  add_finding("zero_amount", 1, 2);  // no such row: never read
  seal();
  auto p = page(RecordFilter{});
  ASSERT_TRUE(p.has_value()) << p.error().code;
  EXPECT_EQ(p->rows[0].findings.size(), 16u);
  EXPECT_FALSE(p->rows[0].findings_truncated);
}

TEST_F(RecordsPageTest, GroupPageListsTheRowsOfOneDuplicateHash) {
  Row a(1), b(2), c(3), d(4), e(5);
  // Rows 1, 3 and 4 share the raw hash, and rows 3 and 5 the value hash. Row 3 is in both groups,
  // so the basis decides which one is listed.
  for (Row* r : {&a, &c, &d}) r->raw_hash = "group";
  d.outcome = 5;
  c.value_hash = "values";
  e.value_hash = "values";
  for (const Row& r : {a, b, c, d, e}) add(r);
  seal();
  const auto group = [&](std::string basis, std::uint32_t row, std::optional<std::string> cursor = {}) {
    return run_group_page_job(context_, GroupSelector{std::move(basis), row}, cursor);
  };
  auto raw = group("raw", 3);
  ASSERT_TRUE(raw.has_value()) << raw.error().code;
  EXPECT_EQ(rows_of(*raw), (std::vector<std::uint32_t>{1, 3}));
  // Row 4 is empty and so not listed itself, but its hash still names the group.
  auto empty_row = group("raw", 4);
  ASSERT_TRUE(empty_row.has_value());
  EXPECT_EQ(rows_of(*empty_row), (std::vector<std::uint32_t>{1, 3}));
  auto value = group("value", 5);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(rows_of(*value), (std::vector<std::uint32_t>{3, 5}));
  // The basis is matched by exact case, and a row that is not staged is refused as a filter, not
  // answered with an empty group.
  EXPECT_EQ(code_of(group("Raw", 3)), "INVALID_FILTER");
  EXPECT_EQ(code_of(group("raw", 99)), "INVALID_FILTER");
  // A cursor of the raw group is no cursor of the value group.
  auto handle = cursor_registry(context_).register_cursor("group|3|raw", CursorPosition::at_offset(1));
  // Offset 1 skips the first member, row 1, and leaves row 3. The payload holds the row and the
  // basis, so the same handle does not fit the value group.
  auto resumed = group("raw", 3, *handle);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(rows_of(*resumed), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(code_of(group("value", 3, *handle)), "CURSOR_MISMATCH");
  // A text position (an accounts cursor) under the same payload is refused.
  auto text = cursor_registry(context_).register_cursor("group|3|raw", CursorPosition::after_text("x"));
  EXPECT_EQ(code_of(group("raw", 3, *text)), "CURSOR_MISMATCH");
}

TEST_F(RecordsPageTest, APlanWithoutItsIndexFailsClosed) {
  add(Row(1));
  // Removed before sealing, so that the queries relying on these indexes can no longer get the
  // plan they require. They must then fail, not fall back to a slower scan.
  exec("DROP INDEX ix_tx_outcome");
  exec("DROP INDEX ix_tx_account_time");
  seal();
  RecordFilter by_class;
  by_class.classification = "New";
  EXPECT_EQ(code_of(page(by_class)), "PREVIEW_UNAVAILABLE");
  EXPECT_TRUE(page(RecordFilter{}).has_value());  // rowid order needs no index
  // The account summary and the accounts page hold to the same rule as the records page.
  EXPECT_EQ(code_of(query_txn_summary(context_)), "PREVIEW_UNAVAILABLE");
  EXPECT_EQ(code_of(query_staged_accounts_page(context_, std::nullopt)), "PREVIEW_UNAVAILABLE");
}

TEST_F(RecordsPageTest, StagingStatesGateThePages) {
  add(Row(1));
  seal();
  // The state is set by hand on an otherwise unchanged sealed preview, so only the state can cause
  // the refusal.
  record().state() = staging::staging_state::kCommitting;
  EXPECT_EQ(code_of(page(RecordFilter{})), "COMMIT_IN_PROGRESS");
  // A stale attempt can still be read, unlike one that is being committed.
  record().state() = staging::staging_state::kStale;
  EXPECT_TRUE(page(RecordFilter{}).has_value());
}

}  // namespace
}  // namespace tovren::import_preview::test
