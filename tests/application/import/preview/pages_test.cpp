// The accounts page (byte order of account texts, counts, first and last
// times, per-account sums, the row cap and the size budget with a text
// cursor), the side-by-side page (groups of one transaction number, the
// committed side and its differing columns, the signed cursor token, the
// seal verification) and the reply caps at their boundaries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application/import/preview/accounts_page.h"
#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/preview_json.h"
#include "application/import/preview/side_by_side.h"
#include "preview_fixture.h"

namespace tovren::import_preview::test {
namespace {

// Each letter takes two bytes in UTF-8, so arabic(150) is 300 bytes long. Byte limits can thus
// fall in the middle of a letter.
std::string arabic(std::size_t letters) {
  std::string s;
  for (std::size_t i = 0; i < letters; ++i) s += "\xD8\xA7";
  return s;
}

TEST(ReplyCaps, ExactlyTheCapPassesAndOneByteMoreIsTooLarge) {
  for (const std::size_t cap : {kMaxResponseBytes, kMaxDetailResponseBytes}) {
    // A JSON string of two-byte letters and one ASCII byte: its quotes count.
    const std::size_t letters = (cap - 3) / 2;
    // The two quotes, the letters and the filler add up to exactly cap. An odd cap of 11 gives 4
    // letters and one x; an even cap of 10 gives 3 letters and two, so the filler is never empty.
    json::Json fits = arabic(letters) + std::string(cap - 2 - 2 * letters, 'x');
    ASSERT_EQ(json::dump(fits).size(), cap);
    EXPECT_TRUE(guard_reply(fits, cap).has_value());
    // One more ASCII byte needs no escaping, so the dumped size grows by exactly one, to cap + 1.
    json::Json over = fits.get<std::string>() + "x";
    EXPECT_EQ(code_of(guard_reply(over, cap)), "RESPONSE_TOO_LARGE");
  }
}

class AccountsPageTest : public PreviewFixture {
 protected:
  // Without a cursor this asks for the first page. Every call goes through the same context_, so a
  // handle from one page can be passed to the next call.
  PreviewResult<StagedAccountsPage> page(const std::optional<std::string>& cursor = {}) {
    return query_staged_accounts_page(context_, cursor);
  }
  static std::vector<std::string> accounts(const StagedAccountsPage& p) {
    std::vector<std::string> out;
    for (const StagedAccountRow& r : p.rows) out.push_back(r.account);
    return out;
  }
};

// The account text is raw[3]. Three rows share "a", one of them a duplicate, so the test shows
// which figures span all outcomes and which cover new records alone.
TEST_F(AccountsPageTest, AccountsInByteOrderWithCountsTimesAndSums) {
  Row a(1), b(2), c(3), d(4), e(5), f(6);
  a.raw[3] = "a";
  b.raw[3] = "Z";
  c.raw[3] = "a";
  c.timestamp = "2024-03-05 09:07";
  d.raw[3] = "a";
  // The earliest time sits on the duplicate row, so a range built from new rows alone would miss
  // it. Row a sets no timestamp and does not disturb the range.
  d.timestamp = "2023-01-02 10:00";
  d.outcome = 1;
  d.related = 4;
  // The trailing blank makes this an account of its own; trimming would merge it into "a".
  e.raw[3] = "a ";
  e.outcome = 5;  // an empty row counts nowhere
  f.raw[3] = "a ";
  f.outcome = 4;
  for (const Row& r : {a, b, c, d, e, f}) add(r);
  // The sums are read from these summary rows and not added up from the staged rows. That is why
  // "Z", which has a staged row but no summary, later shows a new count of 0.
  add_sum("a", 0, 1, 0, 2, "4000", "24000", "-10");
  seal();
  auto p = page();
  ASSERT_TRUE(p.has_value()) << p.error().code;
  // "Z" is 0x5A and "a" is 0x61, so capitals come first, unlike in a case-insensitive order. "a"
  // precedes "a " because it is its prefix.
  EXPECT_EQ(accounts(*p), (std::vector<std::string>{"Z", "a", "a "}));
  EXPECT_FALSE(p->next_cursor_handle.has_value());
  const StagedAccountRow& row_a = p->rows[1];
  // The outcome picks the slot and the last number is the total: two rows in slot 0 and the
  // duplicate in slot 1 make 3. Outcome 4 fills the fifth slot for "a " below.
  EXPECT_EQ(row_a.counts, (TxnCounts{2, 1, 0, 0, 0, 3}));
  EXPECT_EQ(row_a.earliest, std::optional<std::string>("2023-01-02 10:00"));
  EXPECT_EQ(row_a.latest, std::optional<std::string>("2024-03-05 09:07"));
  EXPECT_EQ(row_a.new_.count, 2u);
  ASSERT_EQ(row_a.new_.by_direction.size(), 1u);
  EXPECT_EQ(row_a.new_.by_direction[0].fee, "-10");
  const StagedAccountRow& row_z = p->rows[0];
  EXPECT_FALSE(row_z.earliest.has_value());
  EXPECT_EQ(row_z.new_.count, 0u);  // no summaries: the empty sums
  EXPECT_EQ(p->rows[2].counts, (TxnCounts{0, 0, 0, 0, 1, 1}));
  // rfind with position 0 tests for a prefix, which pins the order of the first keys as well as
  // their values.
  EXPECT_EQ(json::dump(staged_account_row_json(row_z)).rfind("{\"account\":\"Z\",\"account_truncated\":false,\"counts\":", 0),
            0u);
}

TEST_F(AccountsPageTest, AHundredAccountsAPageAndTheCursorHoldsTheFullText) {
  const std::string long_text = arabic(150);  // 300 bytes
  for (std::uint32_t n = 1; n <= 101; ++n) {
    Row r(n);
    // Zero padding makes byte order follow the numbers: 7 becomes acc-007. Row 100 breaks the
    // pattern on purpose, so that the last account of the first page is one whose shown text is
    // cut.
    r.raw[3] = n == 100 ? "acc-099" + long_text : "acc-" + std::string(n < 10 ? "00" : n < 100 ? "0" : "") +
                                                      std::to_string(n);
    add(r);
  }
  seal();
  auto first = page();
  ASSERT_TRUE(first.has_value()) << first.error().code;
  ASSERT_EQ(first->rows.size(), 100u);
  ASSERT_TRUE(first->next_cursor_handle.has_value());
  // "acc-099" + the long text sorts right after "acc-099" and is the 100th.
  EXPECT_EQ(first->rows[99].account.size(), 255u);  // 7 + 124 letters: the cut falls inside a letter
  EXPECT_TRUE(first->rows[99].account_truncated);
  auto second = page(first->next_cursor_handle);
  ASSERT_TRUE(second.has_value()) << second.error().code;
  // The cursor has to carry the full 307 bytes. If it held the 255 bytes shown, the long account
  // would sort after its own cut text and appear again at the top of this page.
  EXPECT_EQ(accounts(*second), (std::vector<std::string>{"acc-101"}));
  EXPECT_FALSE(second->next_cursor_handle.has_value());
  // Registered handles have 48 characters, so one of 49 cannot be known.
  EXPECT_EQ(code_of(page(std::string(49, 'a'))), "CURSOR_NOT_FOUND");
  auto records = cursor_registry(context_).register_cursor("records|x|row", CursorPosition::at_offset(3));
  EXPECT_EQ(code_of(page(*records)), "CURSOR_MISMATCH");
  // The payload is right this time, but the position is an offset where this page needs a text.
  // The kind of position is checked as well as the payload.
  auto offset = cursor_registry(context_).register_cursor("accounts", CursorPosition::at_offset(3));
  EXPECT_EQ(code_of(page(*offset)), "CURSOR_MISMATCH");
}

TEST_F(AccountsPageTest, SizeBudgetEndsThePageBeforeTheAccountThatDoesNotFit) {
  // Ninety accounts stay below the cap of 100 rows, so only the byte budget can end the first
  // page.
  for (std::uint32_t n = 1; n <= 90; ++n) {
    Row r(n);
    // 3 digits and 252 bytes of letters make 255, just under the 256-byte cut, so the texts come
    // back whole and can be compared in full.
    r.raw[3] = std::to_string(100 + n) + arabic(126);
    add(r);
    // Both directions: two direction rows make each account's row long.
    add_sum(r.raw[3], 0, 1, 0, 1, "1", "1", "0");
    add_sum(r.raw[3], 1, 1, 0, 1, "1", "1", "0", 1);
  }
  seal();
  auto first = page();
  ASSERT_TRUE(first.has_value()) << first.error().code;
  ASSERT_LT(first->rows.size(), 90u);
  ASSERT_TRUE(first->next_cursor_handle.has_value());
  // The budget is recomputed here from the reply: the fixed start, then each row's JSON length
  // plus one byte for its separator.
  std::size_t used = kPageStartBytes;
  for (const StagedAccountRow& r : first->rows) used += *json_length(staged_account_row_json(r)) + 1;
  EXPECT_LE(used, kPageBudgetBytes);
  auto second = page(first->next_cursor_handle);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->rows.empty());
  // Accounts start at 101, so after k rows the next one is 100 + k + 1. A different text would
  // mean a skipped or repeated account.
  EXPECT_EQ(second->rows[0].account, std::to_string(100 + first->rows.size() + 1) + arabic(126));
  // The next row would have gone over the budget, which shows that the first page did not stop too
  // early.
  EXPECT_GT(used + *json_length(staged_account_row_json(second->rows[0])) + 1, kPageBudgetBytes);
  EXPECT_EQ(first->rows.size() + second->rows.size(), 90u);
}

TEST_F(AccountsPageTest, OnlyEmptyRowsGiveAnEmptyPage) {
  Row e(1);
  e.outcome = 5;
  add(e);
  seal();
  auto p = page();
  ASSERT_TRUE(p.has_value());
  // A page without rows is a success: rows is an empty array and the cursor key stays present as
  // null.
  EXPECT_EQ(json::dump(staged_accounts_page_json(*p)), "{\"rows\":[],\"next_cursor_handle\":null}");
}

class SideBySideTest : public PreviewFixture {
 protected:
  // The row may be any member of a group; the page covers all rows that share its transaction
  // number.
  PreviewResult<SideBySidePage> page(std::uint32_t row, const std::optional<std::string>& cursor = {}) {
    return query_side_by_side_job(context_, row, cursor);
  }
  // The insert names no columns, so the staged row, the committed id and the 37 values must follow
  // the table's column order. Values pass through sql_string_literal because some contain an
  // apostrophe.
  void add_committed(std::uint32_t row, std::int64_t id, const std::array<std::string, 37>& values) {
    std::string sql = "INSERT INTO side_by_side_committed VALUES (" + std::to_string(row) + ", " + std::to_string(id);
    for (const std::string& v : values) sql += ", " + sql_string_literal(v);
    exec(sql + ")");
  }
};

TEST_F(SideBySideTest, GroupOfFiveTakesTwoPages) {
  for (std::uint32_t n = 1; n <= 7; ++n) {
    // Rows 1 to 5 form one group and rows 6 and 7 another. The apostrophe would end an SQL literal
    // early if the number were put into a query unescaped.
    Row r(n, n <= 5 ? "O'1" : "other");
    if (n > 1 && n <= 5) {
      r.outcome = 2;
      r.first = 1;
    }
    if (n == 7) r.outcome = 5;
    add(r);
  }
  Row committed(1);
  std::array<std::string, 37> values = committed.raw;
  // The number is set to the group's own so that column 0 matches; the change to column 7 is then
  // the single difference expected.
  values[0] = "O'1";
  values[7] = "99.00";
  add_committed(1, 42, values);
  add_committed(2, 43, Row(2, "O'1").raw);
  seal();
  // Asking for row 3 still starts the page at row 1, the first of the group.
  auto first = page(3);
  ASSERT_TRUE(first.has_value()) << first.error().code;
  ASSERT_EQ(first->rows.size(), 4u);
  EXPECT_EQ(first->rows[0].source_row, 1u);
  EXPECT_EQ(first->rows[1].classification, "InFileDuplicate");
  EXPECT_EQ(first->rows[1].first_staged_row, std::optional<std::uint32_t>(1));
  ASSERT_TRUE(first->rows[0].committed.has_value());
  EXPECT_EQ(first->rows[0].committed->transaction_id, 42);
  EXPECT_EQ(first->rows[0].differing, (std::vector<std::uint8_t>{7}));
  ASSERT_TRUE(first->rows[1].committed.has_value());
  EXPECT_TRUE(first->rows[1].differing.empty());  // equal in all 37 values
  EXPECT_FALSE(first->rows[2].committed.has_value());
  ASSERT_TRUE(first->next_cursor_handle.has_value());
  // Reading the same page twice shows that a lookup does not use up the handle.
  for (int i = 0; i < 2; ++i) {
    auto second = page(3, first->next_cursor_handle);
    ASSERT_TRUE(second.has_value()) << second.error().code;
    ASSERT_EQ(second->rows.size(), 1u);
    EXPECT_EQ(second->rows[0].source_row, 5u);
    EXPECT_FALSE(second->next_cursor_handle.has_value());
  }
  // Row 4 is in the same group, yet the handle is refused: it is bound to the row that was asked
  // for, not to the group.
  EXPECT_EQ(code_of(page(4, first->next_cursor_handle)), "CURSOR_MISMATCH");  // another row's payload
  auto other = page(6);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->rows.size(), 2u);  // "other": row 6 and the empty row 7
  // An empty code stands for success, so an empty row that has a number can be asked for.
  EXPECT_EQ(code_of(page(7)), "");
}

TEST_F(SideBySideTest, GroupOfFourHasNoCursorAndValuesAreCut) {
  std::string euros;
  for (int i = 0; i < 67; ++i) euros += "\xE2\x82\xAC";  // 201 bytes
  for (std::uint32_t n = 1; n <= 4; ++n) {
    Row r(n, "N1");
    r.raw[20] = euros;
    if (n > 1) {
      r.outcome = 2;
      r.first = 1;
    }
    add(r);
  }
  seal();
  auto p = page(1);
  ASSERT_TRUE(p.has_value()) << p.error().code;
  EXPECT_EQ(p->rows.size(), 4u);
  // A full page alone does not produce a cursor; a fifth row has to exist.
  EXPECT_FALSE(p->next_cursor_handle.has_value());
  // Each euro sign takes three bytes, so 42 of them make 126 and one more would pass the 128-byte
  // limit.
  EXPECT_EQ(p->rows[0].staged[20].size(), 126u);
}

TEST_F(SideBySideTest, BadRowsAndBadSealsAreRefused) {
  add(Row(1, "   "));
  add(Row(2));
  seal();
  EXPECT_EQ(code_of(page(0)), "INVALID_FILTER");
  EXPECT_EQ(code_of(page(99)), "INVALID_FILTER");
  EXPECT_EQ(code_of(page(1)), "INVALID_FILTER");  // a number of blanks only
  // A token of another preview: the registry keeps it under the right payload.
  staging::SealRecord foreign = *context_.staging->pipeline.seal_record;
  foreign.sealed_revision = 99;
  // The row number goes into the filter digest as four bytes, highest first.
  const std::uint8_t row2[4] = {0, 0, 0, 2};
  // Since the payload matches row 2, the registry lookup succeeds and the refusal has to come from
  // comparing the token with the current seal.
  auto handle = cursor_registry(context_).register_cursor(
      "sbs|2", CursorPosition::token(encode_cursor_token(foreign, 6, 0, cursor_filter_digest(6, row2), 4)));
  EXPECT_EQ(code_of(page(2, *handle)), "CURSOR_MISMATCH");
  // A seal that does not verify is never read.
  context_.staging->pipeline.seal_record->core_digest[0] ^= 1;
  // This check stands last because the flipped bit stays in the seal record and would make the
  // earlier requests fail for the wrong reason.
  EXPECT_EQ(code_of(page(2)), "PREVIEW_UNAVAILABLE");
}

}  // namespace
}  // namespace tovren::import_preview::test
