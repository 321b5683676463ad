// The whole staged content of a fixed statement, analysed against a fixed
// workspace and sealed, is pinned: every row of every scratch table (the
// seal row's random confirmation token and final digest aside) and the
// seal's core digest. Work on the speed of the row sink, the findings writer,
// the analysis steps or the seal must leave both exactly as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "analysis_fixture.h"
#include "base/hex.h"
#include "base/sha256.h"

namespace tovren::analysis::test {
namespace {

StatementRaw paid(std::string number, std::string raw_o) {
  StatementRaw raw = plain_statement_raw(std::move(number));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(raw_o);
  return raw;
}

StatementRaw with(StatementRaw raw, std::size_t column, std::string text) {
  raw[column] = std::move(text);
  return raw;
}

// A row with the balances before and after it.
StatementRaw balanced(std::string number, std::string before, std::string after) {
  StatementRaw raw = plain_statement_raw(std::move(number));
  raw[7] = std::move(before);
  raw[8] = std::move(after);
  return raw;
}

class StagedContentTest : public AnalysisFixture {
 protected:
  // Every row of every table of the scratch database, each as one line with
  // its table's name, sorted; the seal row stands for its core digest alone.
  std::vector<std::string> content_lines() {
    auto tables = sqlite::query_rows(scratch_connection(),
                                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                     "'sqlite_%' ORDER BY name");
    EXPECT_TRUE(tables.has_value());
    std::vector<std::string> lines;
    for (const auto& table : tables.value()) {
      const std::string name = std::get<std::string>(table[0]);
      const std::string sql = name == "seal" ? "SELECT sealed_at, hex(core_digest) FROM seal" : "SELECT * FROM " + name;
      auto rows = sqlite::query_rows(scratch_connection(), sql);
      EXPECT_TRUE(rows.has_value()) << name;
      for (const auto& row : rows.value()) {
        std::string line = name + ":";
        for (const auto& value : row) {
          line += "|";
          if (const auto* i = std::get_if<std::int64_t>(&value)) {
            line += std::to_string(*i);
          } else if (const auto* t = std::get_if<std::string>(&value)) {
            line += "'" + *t + "'";
          } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value)) {
            line += "x" + hex_lower(*b);
          } else if (const auto* d = std::get_if<double>(&value)) {
            line += "r" + std::to_string(*d);
          } else {
            line += "-";
          }
        }
        lines.push_back(std::move(line));
      }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(StagedContentTest, AFixedStatementStagesAnalysesAndSealsToTheSameContent) {
  // The workspace: committed twins of staged numbers and contacts holding the keys of column O, one key with an active
  // resolution.
  commit_statement({plain_statement_raw("T1"), plain_statement_raw("T9"), balanced("T30", "500.00", "520.00")},
                   tovren::testing::source_file(1));
  const auto contacts =
      commit_contacts({{"Bob", {"0522222222"}}, {"Carol", {"052-222-2222"}}, {"Dan", {"0523333333", "0525555555"}}},
                      tovren::testing::source_file(3));
  activate_resolution("0522222222", contacts[1].contact_id);

  stage({
      plain_statement_raw("T1"),                        // 2  the committed twin
      plain_statement_raw("T2"),                        // 3  an in-file pair
      plain_statement_raw("T2"),                        // 4
      StatementRaw{},                                   // 5  empty
      with(plain_statement_raw("T9"), 28, "1.00"),      // 6  differs from its committed twin
      with(plain_statement_raw("T3"), 15, "0521234567"),  // 7  a phone in column P
      paid("T4", "0522222222"),                         // 8  two holders, the resolution's key
      paid("T5", "0523333333"),                         // 9  one holder
      paid("T6", "0524444444"),                         // 10 no holder
      paid("T7", ""),                                   // 11 no key
      paid("T8", "052-222-2222"),                       // 12 the same key in another form
      paid("T10", "0525555555"),                        // 13 the second phone of one holder
      paid("T11", "0522222222"),                        // 14 the resolution's key again
      with(plain_statement_raw("T12"), 1, "31/02/2024 09:07"),  // 15 no such day
      with(plain_statement_raw("T12"), 1, "31/02/2024 09:07"),  // 16 the same invalid row again
      plain_statement_raw(" "),                         // 17 a blank number
      with(plain_statement_raw("T13"), 2, "Unknown type"),     // 18
      with(plain_statement_raw("T14"), 4, "-3.5x"),     // 19 an amount that is no number
      plain_statement_raw("T15"),                       // 20 an in-file collision
      with(plain_statement_raw("T15"), 20, "note"),     // 21
      balanced("T16", "120.00", "140.00"),              // 22 the balance chain goes on
      balanced("T17", "150.00", "170.00"),              // 23 and breaks
      with(plain_statement_raw("T20"), 16, "05x1234567"),  // 24 a phone that is no phone
      plain_statement_raw("T30"),                       // 25 another line under a committed number
      with(plain_statement_raw("T21"), 6, "USD"),       // 26 another currency
  });
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  seal();
  ASSERT_EQ(staging::read_attempt_state(record()), staging::staging_state::kSealed);

  const std::vector<std::string> lines = content_lines();
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  const Sha256Digest content = sha256(std::string_view(joined));
  const std::string core = std::get<std::string>(
      sqlite::query_rows(scratch_connection(), "SELECT hex(core_digest) FROM seal").value().at(0).at(0));
  // The values main gave before the staging road was made faster.
  EXPECT_EQ(core, "1EFB7DAB7EF5A2251E678B039BC813003EF15298E2F411FCC4128E052358477C");
  EXPECT_EQ(hex_lower(content), "31a1f14f8aa4ef42d12797fbde9be6ceb42d88fe222a6e8e96a17b8a35ee7360") << joined;
  EXPECT_EQ(lines.size(), 390U);
}

}  // namespace
}  // namespace tovren::analysis::test
