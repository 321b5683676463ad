// The balance-chain step over staged statements: one file holding an
// account for every rule of the chain (links by outcome, rows without a
// time, absent balances, ties in time, balances beyond any fixed-width
// integer), the order of the findings, and a scratch database that is
// unavailable or cancelled.
#include "application/import/analysis/balance_chain.h"

#include <gtest/gtest.h>

#include "analysis_fixture.h"
#include "application/import/analysis/number_groups.h"

namespace tovren::analysis::test {
namespace {

using Findings = std::vector<StagedFindingRow>;

const std::string kT1 = "05/03/2024 09:07";
const std::string kT2 = "05/03/2024 09:08";
const std::string kT3 = "05/03/2024 09:09";

StatementRaw line(std::string number, std::string account, std::string time, std::string before, std::string after) {
  StatementRaw raw = plain_statement_raw(std::move(number), std::move(account));
  raw[1] = std::move(time);
  raw[7] = std::move(before);
  raw[8] = std::move(after);
  return raw;
}

StatementRaw with_cell(StatementRaw raw, std::size_t column, std::string value) {
  raw[column] = std::move(value);
  return raw;
}

StagedFindingRow chain_break(std::int64_t row, std::int64_t previous, std::string account) {
  return {row, previous, std::nullopt, std::move(account), 1, 1};
}

class BalanceChainTest : public AnalysisFixture {
 protected:
  void classify() {
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context({}, {});
      ASSERT_TRUE(classify_number_groups(scratch(), snapshot, context).has_value());
    });
  }

  AnalysisResult<std::uint64_t> check(std::function<bool()> cancelled = {}) {
    AnalysisContext context(std::move(cancelled), {});
    return check_balance_chain(scratch(), context);
  }
};

TEST_F(BalanceChainTest, EveryRuleOfTheChain) {
  const std::string huge = "1234567890123456789012345678901234567890";
  commit_statement({line("N0", "N duplicate", kT1, "100.00", "120.00")}, tovren::testing::source_file(1));
  stage({
      line("A1", "A one link", kT1, "100.00", "120.00"),                            // 2
      line("B1", "B no time", "", "100.00", "120.00"),                              // 3  invalid, no time
      line("B2", "B no time", "", "90.00", "110.00"),                               // 4
      line("C1", "C continuous", kT1, "100.00", "120.00"),                          // 5
      line("C2", "C continuous", kT2, "120.00", "140.00"),                          // 6
      line("D1", "D break", kT1, "100.00", "120.00"),                               // 7
      line("D2", "D break", kT2, "90.00", "110.00"),                                // 8  break after 7
      line("E1", "E no balance before", kT1, "100.00", "120.00"),                   // 9
      line("E2", "E no balance before", kT2, "", "130.00"),                         // 10 not compared
      line("E3", "E no balance before", kT3, "140.00", "160.00"),                   // 11 break after 10
      line("F1", "F in-file duplicate", kT1, "100.00", "120.00"),                   // 12
      line("F1", "F in-file duplicate", kT1, "100.00", "120.00"),                   // 13 skipped
      line("F2", "F in-file duplicate", kT2, "120.00", "140.00"),                   // 14
      line("G1", "G collision", kT1, "100.00", "120.00"),                           // 15
      with_cell(line("G2", "G collision", kT2, "500.00", "600.00"), 31, "a"),       // 16 collision
      with_cell(line("G2", "G collision", kT2, "500.00", "600.00"), 31, "b"),       // 17 collision
      line("G3", "G collision", kT3, "120.00", "140.00"),                           // 18
      line("H1", "H invalid link", kT1, "100.00", "120.00"),                        // 19
      with_cell(line("H2", "H invalid link", kT2, "130.00", "150.00"), 6, "USD"),   // 20 invalid, a link: break
      line("H3", "H invalid link", kT3, "150.00", "170.00"),                        // 21
      line("I1", "I invalid twice", kT1, "100.00", "120.00"),                       // 22
      with_cell(line("I2", "I invalid twice", kT2, "120.00", "140.00"), 6, "USD"),  // 23 the link of I2
      with_cell(line("I2", "I invalid twice", kT2, "120.00", "140.00"), 6, "USD"),  // 24 not a link
      line("I3", "I invalid twice", kT3, "140.00", "160.00"),                       // 25
      line("J9", "J same time", kT1, "100.00", "120.00"),                           // 26 after J10: "J10" < "J9"
      line("J10", "J same time", kT1, "80.00", "100.00"),                           // 27
      line("J11", "J same time", kT2, "120.00", "140.00"),                          // 28
      line("K1", "", kT1, "100.00", "120.00"),                                      // 29 empty account: invalid
      line("K2", "", kT2, "90.00", "110.00"),                                       // 30 and never a link
      line("L1", "L beyond 64 bits", kT1, "100.00", huge + ".00"),                  // 31
      line("L2", "L beyond 64 bits", kT2, huge + ".01", "0.00"),                    // 32 break by one cent
      line("M1", "M leading zero", kT1, "100.00", "120.00"),                        // 33
      line("M2", "M leading zero", kT2, "120.00", "140.00"),                        // 34 stored as "012000"
      line("N0", "N duplicate", kT1, "100.00", "120.00"),                           // 35 Duplicate: a link
      line("N1", "N duplicate", kT2, "130.00", "150.00"),                           // 36 break after 35
  });
  classify();
  ASSERT_TRUE(
      scratch_connection().exec("UPDATE transactions SET balance_before_minor = '012000' WHERE source_row = 34;"));
  ASSERT_EQ(verdicts()[35 - 2].outcome, 1);
  auto breaks = check();
  ASSERT_TRUE(breaks.has_value());
  const Findings expected = {chain_break(8, 7, "D break"), chain_break(11, 10, "E no balance before"),
                             chain_break(20, 19, "H invalid link"), chain_break(32, 31, "L beyond 64 bits"),
                             chain_break(36, 35, "N duplicate")};
  EXPECT_EQ(findings_of("BALANCE_CHAIN_BREAK"), expected);
  EXPECT_EQ(*breaks, expected.size());
}

TEST_F(BalanceChainTest, ALongChainIsReadInPages) {
  // 1,200 links of one account one minute apart, every balance continuing
  // the previous one except at links 500 and 1,001.
  stage({line("P0", "P", kT1, "0.00", "1.00")});
  clone_staged_row(scratch(), 2, 3, 1199,
                   {{"raw_a", "printf('P%04d', k + 1)"},
                    {"timestamp_sort_key", "202403050907 + (k + 1) / 60 * 100 + (k + 1) % 60"},
                    {"balance_before_minor", "CASE WHEN k + 1 IN (500, 1001) THEN '7' ELSE CAST(k + 1 AS TEXT) END"},
                    {"balance_after_minor", "CAST(k + 2 AS TEXT)"}});
  ASSERT_TRUE(
      scratch_connection().exec("UPDATE transactions SET balance_before_minor = '0', balance_after_minor = '1' "
                                "WHERE source_row = 2;"));
  classify();
  auto breaks = check();
  ASSERT_TRUE(breaks.has_value());
  EXPECT_EQ(findings_of("BALANCE_CHAIN_BREAK"), (Findings{chain_break(502, 501, "P"), chain_break(1003, 1002, "P")}));
}

TEST_F(BalanceChainTest, CancellationAndAnUnavailableScratchDatabaseStopTheStep) {
  stage({line("D1", "D", kT1, "100.00", "120.00"), line("D2", "D", kT2, "90.00", "110.00")});
  classify();
  auto cancelled = check([] { return true; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), AnalysisError::cancelled());
  EXPECT_TRUE(findings_of("BALANCE_CHAIN_BREAK").empty());
  scratch().set_aborted();
  auto failed = check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), AnalysisError::scratch());
}

}  // namespace
}  // namespace tovren::analysis::test
