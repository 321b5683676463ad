// One row's share of the financial summary, and kept totals that follow rows
// coming and going.
#include "domain/summary_totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovren::domain {
namespace {

// The labels are written as UTF-8 byte escapes, so the compared bytes do not depend on the
// encoding of the source.
const std::string kCredit = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";  // دائن
const std::string kDebit = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";   // مدين

// The defaults form a plain credit that is accepted, so each case names only the fields it
// changes.
struct Row {
  std::string e = "20.00", f = "", h = "100.00", i = "120.00", j = "", k = "", l = "", m = "", ac = "", ah = kCredit;
  // The texts j, k, l and m become the four commissions in that order: the k value is read back
  // below as commissions[1].
  SummaryRawTexts texts() const { return SummaryRawTexts{e, f, h, i, {j, k, l, m}, ac, ah}; }
};

TEST(SummaryRowTotals, CountsARowOnceOrRefusesItWhole) {
  const struct {
    const char* what;
    Row row;
    bool refused;
  } cases[] = {
      {"a plain credit", {}, false},
      {"a debit with a fee and a total", {.e = "5", .f = "5.50", .ac = "0.5", .ah = kDebit}, false},
      {"commissions", {.j = "1", .k = "0.01", .l = "2.10", .m = "3"}, false},
      {"no balance before", {.h = ""}, false},
      {"an empty amount", {.e = ""}, true},
      {"an amount with a comma", {.e = "1,00"}, true},
      {"a total with three decimals", {.f = "1.000"}, true},
      {"a fee with a sign", {.ac = "-1"}, true},
      {"a commission with a blank", {.l = " 1"}, true},
      {"a balance after with letters", {.i = "12a"}, true},
      {"the credit label with a trailing space", {.ah = kCredit + " "}, true},
      {"an amount of more digits than are added", {.e = std::string(32768, '9')}, true},
      {"an amount of as many digits as are added", {.e = std::string(32767, '9')}, false},
  };
  for (const auto& c : cases) {
    const SummaryTotals share = summary_row_totals(c.row.texts());
    // A refused row must equal empty totals with refused set to 1, so nothing read before the bad
    // field may remain in any sum.
    if (c.refused) {
      SummaryTotals refused;
      refused.refused = 1;
      EXPECT_EQ(share, refused) << c.what;
    } else {
      EXPECT_EQ(share.refused, 0u) << c.what;
      EXPECT_EQ(share.transactions, 1u) << c.what;
    }
  }
  // Sums are kept in hundredths: "5" becomes 500, "5.50" becomes 550 and a fee of "0.5" becomes
  // 50. A debit leaves the incoming side at its default.
  const SummaryTotals debit = summary_row_totals(Row{.e = "5", .f = "5.50", .ac = "0.5", .ah = kDebit}.texts());
  EXPECT_EQ(debit.incoming, DirectionTotals{});
  EXPECT_EQ(debit.outgoing.amount.text(), "500");
  EXPECT_EQ(debit.outgoing.total.text(), "550");
  EXPECT_EQ(debit.outgoing.fee.text(), "50");
  EXPECT_EQ(debit.outgoing.rows_with_total, 1u);
  EXPECT_EQ(debit.fees, (PresenceTotal{*SignedDecimal::parse("50"), 1}));
  EXPECT_EQ(debit.balance_missing, 0u);
  // An empty h is counted as a missing balance and does not refuse the row. An empty fee adds
  // neither to the fee sum nor to its count.
  const SummaryTotals commissions = summary_row_totals(Row{.h = "", .j = "1", .k = "0.01", .l = "2.10", .m = "3"}.texts());
  EXPECT_EQ(commissions.commissions[1], (PresenceTotal{*SignedDecimal::parse("1"), 1}));
  EXPECT_EQ(commissions.commissions[2].sum.text(), "210");
  EXPECT_EQ(commissions.balance_missing, 1u);
  EXPECT_EQ(commissions.fees, PresenceTotal{});
}

// Totals kept over rows lose exactly what a row added when it goes, in any
// order: taking every row away again leaves nothing.
TEST(SummaryRowTotals, TakingARowAwayUndoesAddingIt) {
  // One credit, one debit, a credit without an earlier balance, a row refused for its comma, and a
  // credit whose amount of 40 digits is far beyond 64 bits. That makes 4 transactions, 3 of them
  // incoming, and 1 refusal.
  const std::vector<Row> rows = {{},
                                 {.e = "5", .f = "5.50", .ac = "0.5", .ah = kDebit},
                                 {.h = "", .j = "1", .m = "3"},
                                 {.e = "1,00"},
                                 {.e = std::string(40, '7'), .f = std::string(41, '8') + ".5"}};
  SummaryTotals kept;
  for (const Row& row : rows) kept += summary_row_totals(row.texts());
  EXPECT_EQ(kept.transactions, 4u);
  EXPECT_EQ(kept.refused, 1u);
  EXPECT_EQ(kept.incoming.rows, 3u);
  EXPECT_EQ(kept.balance_missing, 1u);
  SummaryTotals without_debit = kept;
  // Row 1 is the only debit and the only row with a fee, so without it both of these totals must
  // be back at their defaults.
  without_debit -= summary_row_totals(rows[1].texts());
  EXPECT_EQ(without_debit.outgoing, DirectionTotals{});
  EXPECT_EQ(without_debit.fees, PresenceTotal{});
  // The order differs from the order of adding. Index 3 is the refused row, whose share has to be
  // taken away as well to bring the refusal count back to zero.
  for (const std::size_t i : {4u, 0u, 3u, 2u}) without_debit -= summary_row_totals(rows[i].texts());
  EXPECT_EQ(without_debit, SummaryTotals{});
}

}  // namespace
}  // namespace tovren::domain
