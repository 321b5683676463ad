// The similar-accounts step over staged statements and real workspaces: one
// file whose account texts meet committed accounts in every way the fold key
// allows or refuses (case, surrounding blanks, inner blanks, Latin letters
// outside ASCII, other scripts), the order and placement of the findings,
// cancellation and an unavailable scratch database.
#include "application/import/analysis/similar_accounts.h"

#include <gtest/gtest.h>

#include "analysis_fixture.h"

namespace tovren::analysis::test {
namespace {

using Findings = std::vector<StagedFindingRow>;

const std::string kKelvinSign = "\xE2\x84\xAA";       // U+212A
const std::string kLongS = "\xC5\xBF";                // U+017F
const std::string kFullwidthA = "\xEF\xBC\xA1";       // U+FF21
const std::string kFullwidthSmallA = "\xEF\xBD\x81";  // U+FF41
const std::string kCapitalOmega = "\xCE\xA9";         // U+03A9
const std::string kSmallOmega = "\xCF\x89";           // U+03C9

StagedFindingRow at_row(std::int64_t row, std::string account, std::int64_t items) {
  return {row, std::nullopt, std::nullopt, std::move(account), items, 1};
}
StagedFindingRow at_file(std::string account, std::int64_t items) {
  return {0, std::nullopt, std::nullopt, std::move(account), items, 0};
}

class SimilarAccountsTest : public AnalysisFixture {
 protected:
  AnalysisResult<std::uint64_t> detect(std::function<bool()> cancelled = {}) {
    AnalysisResult<std::uint64_t> result = std::unexpected(AnalysisError::scratch());
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context(std::move(cancelled), {});
      result = detect_similar_accounts(scratch(), snapshot, context);
    });
    return result;
  }

  // One committed import per account text.
  void commit_accounts(const std::vector<std::string>& accounts) {
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      commit_statement({plain_statement_raw("C" + std::to_string(i), accounts[i])},
                       tovren::testing::source_file(static_cast<std::uint8_t>(i + 1)));
    }
  }

  void stage_accounts(const std::vector<std::string>& accounts) {
    std::vector<StatementRaw> rows;
    for (std::size_t i = 0; i < accounts.size(); ++i)
      rows.push_back(plain_statement_raw("S" + std::to_string(i), accounts[i]));
    stage(rows);
  }
};

TEST_F(SimilarAccountsTest, AccountTextsThatFoldTogetherAreReportedOncePerText) {
  commit_accounts({"Alpha", "Beta", "BETA", "gamma", "Eps", "EPS", "Zeta  One", kSmallOmega + "mega", "kelvin",
                   kFullwidthSmallA + "cc", "acc", "star"});
  stage_accounts({
      "Alpha",                 // 2  equal to a committed text, nothing else folds to it
      "Beta",                  // 3  equal to one committed text while another folds to it
      "Gamma ",                // 4  differs in case and a trailing blank
      "Delta",                 // 5  two staged variants, nothing committed
      "DELTA",                 // 6
      "Delta",                 // 7  (its first row is 5)
      "Zeta One",              // 8  one blank inside against two: another account
      kCapitalOmega + "mega",  // 9  Greek letters keep their case
      kKelvinSign + "elvin",   // 10 the Kelvin sign folds to k
      kFullwidthA + "cc",      // 11 a fullwidth capital folds to the fullwidth small letter only
      "   ",                   // 12 blank: ignored
      "",                      // 13 empty: ignored
      kLongS + "tar",          // 14 the long s folds to s
  });
  auto written = detect();
  ASSERT_TRUE(written.has_value());
  // Families in ascending key order, their texts in ascending byte order.
  const Findings expected = {
      at_file("BETA", 2),
      at_row(3, "Beta", 2),  // beta
      at_row(6, "DELTA", 2),
      at_row(5, "Delta", 2),  // delta
      at_row(4, "Gamma ", 2),
      at_file("gamma", 2),  // gamma
      at_file("kelvin", 2),
      at_row(10, kKelvinSign + "elvin", 2),  // kelvin
      at_file("star", 2),
      at_row(14, kLongS + "tar", 2),  // star
      at_row(11, kFullwidthA + "cc", 2),
      at_file(kFullwidthSmallA + "cc", 2),  // fullwidth a
  };
  EXPECT_EQ(findings_of("SIMILAR_ACCOUNT_IDENTITIES"), expected);
  EXPECT_EQ(*written, expected.size());
  // The work table is emptied by the next run, which finds the same again.
  auto again = detect();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, expected.size());
  EXPECT_EQ(first_staged_row_of_account(scratch(), "EPS").value(), std::nullopt);
  EXPECT_EQ(first_staged_row_of_account(scratch(), "Delta").value(), std::optional<std::uint32_t>(5));
}

TEST_F(SimilarAccountsTest, AFamilyLargerThanAPageIsCountedWhole) {
  // 600 staged texts of one key: "abcdefghij" with the letters of the bits
  // of k in capitals.
  stage_accounts({"abcdefghij"});
  std::string variant;
  for (int bit = 0; bit < 10; ++bit) {
    const char small = static_cast<char>('a' + bit);
    variant += std::string(bit == 0 ? "" : " || ") + "(CASE WHEN (k >> " + std::to_string(bit) + ") & 1 THEN '" +
               static_cast<char>(small - 32) + "' ELSE '" + small + "' END)";
  }
  clone_staged_row(scratch(), 2, 3, 599, {{"raw_d", variant}, {"raw_a", "'S' || k"}});
  ASSERT_TRUE(scratch_connection().exec("UPDATE transactions SET raw_d = 'ABCDEFGHIJ' WHERE source_row = 2;"));
  auto written = detect();
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, 600U);
  EXPECT_EQ(scratch_count("SELECT count(DISTINCT account) FROM findings WHERE code = 'SIMILAR_ACCOUNT_IDENTITIES' "
                          "AND item_count = 600 AND location_kind = 1 AND row = (SELECT min(source_row) FROM "
                          "transactions t WHERE t.raw_d = findings.account)"),
            600);
  // In ascending byte order of the texts.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM findings a JOIN findings b ON b.finding_id = a.finding_id + 1 "
                          "WHERE b.account <= a.account"),
            0);
}

TEST_F(SimilarAccountsTest, CancellationAndAnUnavailableScratchDatabaseStopTheStep) {
  stage_accounts({"Delta", "DELTA", "delta"});
  const std::string written = "SELECT count(*) FROM findings WHERE code = 'SIMILAR_ACCOUNT_IDENTITIES'";
  auto cancelled = detect([&] { return scratch_count(written) >= 1; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), AnalysisError::cancelled());
  EXPECT_EQ(scratch_count(written), 3);  // the family's page is written before the next tick
  scratch().set_aborted();
  auto failed = detect();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), AnalysisError::scratch());
}

}  // namespace
}  // namespace tovren::analysis::test
