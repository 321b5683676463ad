// The possible-duplicate step over staged statements and real workspaces:
// one transaction written twice in other texts (spacing, digit forms, Arabic
// and Latin digits) and which pass finds it; committed twins under other
// numbers, matched on their raw texts or on the values their raw texts give;
// the flag rule and the reference rows; digest groups that hold two contents;
// large groups written in pages; cancellation and an unavailable scratch
// database.
#include "application/import/analysis/possible_duplicates.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis_fixture.h"
#include "application/import/analysis/duplicate_values.h"
#include "application/import/analysis/number_groups.h"

namespace tovren::analysis::test {
namespace {

using Findings = std::vector<StagedFindingRow>;

const std::string kArabic123 = "\xD9\xA1\xD9\xA2\xD9\xA3";              // ١٢٣
const std::string kArabicAmount = "\xD9\xA2\xD9\xA0.\xD9\xA0\xD9\xA0";  // ٢٠.٠٠
const std::string kArabicPhone =
    "\xD9\xA0\xD9\xA5\xD9\xA2\xD9\xA1\xD9\xA2\xD9\xA3"  // ٠٥٢١٢٣
    "\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7";                 // ٤٥٦٧

constexpr std::size_t kTagColumn = 29;  // AD: a free text column that makes each case's content its own

StatementRaw tagged(std::string number, const std::string& tag) {
  StatementRaw raw = plain_statement_raw(std::move(number));
  raw[kTagColumn] = tag;
  return raw;
}

StatementRaw with_cell(StatementRaw raw, std::size_t column, std::string value) {
  raw[column] = std::move(value);
  return raw;
}

// A staged-related finding: `row` naming `related`.
StagedFindingRow staged(std::int64_t row, std::int64_t related, std::int64_t items, std::string account = "ACC-1") {
  return {row, related, std::nullopt, std::move(account), items, 1};
}

// A committed-related finding of `row`.
StagedFindingRow against(std::int64_t row, std::int64_t transaction_id, std::int64_t items) {
  return {row, std::nullopt, transaction_id, "ACC-1", items, 1};
}

Findings sorted(Findings findings) {
  std::ranges::sort(findings);
  return findings;
}

// The findings each pass wrote, and the step's counts.
struct PassFindings {
  Findings raw;
  Findings value;
  Findings committed;
  DuplicateCounts counts;
};

class PossibleDuplicatesTest : public AnalysisFixture {
 protected:
  void classify() {
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context({}, {});
      ASSERT_TRUE(classify_number_groups(scratch(), snapshot, context).has_value());
    });
  }

  // The three passes one after the other, as the step runs them.
  PassFindings run_passes() {
    PassFindings out;
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context({}, {});
      std::int64_t before = last_finding_id();
      ASSERT_TRUE(flag_raw_hash_duplicates(scratch(), context, out.counts).has_value());
      out.raw = findings_of("POSSIBLE_DUPLICATE", before);
      before = last_finding_id();
      ASSERT_TRUE(flag_value_hash_duplicates(scratch(), context, out.counts).has_value());
      out.value = findings_of("POSSIBLE_DUPLICATE", before);
      before = last_finding_id();
      ASSERT_TRUE(flag_committed_duplicates(scratch(), snapshot.connection(), context, out.counts).has_value());
      out.committed = findings_of("POSSIBLE_DUPLICATE", before);
    });
    return out;
  }

  AnalysisResult<DuplicateCounts> detect(std::function<bool()> cancelled = {}) {
    AnalysisResult<DuplicateCounts> result = std::unexpected(AnalysisError::scratch());
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context(std::move(cancelled), {});
      result = detect_possible_duplicates(scratch(), snapshot, context);
    });
    return result;
  }

  void forge(std::string_view digest, const std::string& rows, std::string_view value) {
    ASSERT_TRUE(scratch_connection().exec("UPDATE transactions SET " + std::string(digest) + " = x'" +
                                          std::string(value) + "' WHERE source_row IN (" + rows + ");"));
  }
};

enum class Pass { Raw, Value, None };

// The second line of a pair differs from the first in one cell.
struct TextFormCase {
  const char* name;
  std::size_t column;
  std::string first_text;   // the first line's cell (its number for column A)
  std::string second_text;  // the second line's cell
  Pass found_by;
};

TEST_F(PossibleDuplicatesTest, OneTransactionInOtherTextsIsFoundByThePassThatSeesIt) {
  const std::vector<TextFormCase> cases = {
      {"identical texts", kTagColumn, "", "", Pass::Raw},
      {"the number in Arabic digits", 0, "123", kArabic123, Pass::Raw},
      {"the amount without decimals", 4, "20.00", "20", Pass::Value},
      {"the amount with a leading zero", 4, "20.00", "020.00", Pass::Value},
      {"the total with one decimal", 5, "20.00", "20.0", Pass::Value},
      {"the balances without decimals", 7, "100.00", "100", Pass::Value},
      {"a zero fee against no fee", 28, "", "0.00", Pass::None},
      {"the account with a trailing blank", 3, "ACC-1", "ACC-1 ", Pass::None},
      {"a note with a trailing blank", 31, "note", "note ", Pass::None},
      {"the phone in Arabic digits", 15, "0521234567", kArabicPhone, Pass::None},
      {"the amount in Arabic digits", 4, "20.00", kArabicAmount, Pass::None},  // that line is invalid
      {"a blank inside the time", 1, "05/03/2024 09:07", "05/03/2024  09:07", Pass::None},
  };
  std::vector<StatementRaw> rows;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TextFormCase& c = cases[i];
    const std::string tag = "case " + std::to_string(i);
    StatementRaw first = tagged("P" + std::to_string(i) + "-1", tag);
    StatementRaw second = tagged("P" + std::to_string(i) + "-2", tag);
    if (c.column != kTagColumn) {
      first[c.column] = c.first_text;
      second[c.column] = c.second_text;
    }
    rows.push_back(first);
    rows.push_back(second);
  }
  stage(rows);
  classify();
  const PassFindings found = run_passes();

  Findings raw;
  Findings value;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto first = static_cast<std::int64_t>(2 + 2 * i);
    if (cases[i].found_by == Pass::None) continue;
    Findings& pass = cases[i].found_by == Pass::Raw ? raw : value;
    pass.push_back(staged(first, first + 1, 2));
    pass.push_back(staged(first + 1, first, 2));
  }
  EXPECT_EQ(sorted(found.raw), raw);
  EXPECT_EQ(sorted(found.value), value);
  EXPECT_TRUE(found.committed.empty());
  // Each pair's two findings follow each other, the lower row first.
  for (const Findings* pass : {&found.raw, &found.value}) {
    for (std::size_t i = 0; i + 1 < pass->size(); i += 2) {
      EXPECT_EQ((*pass)[i].related_staged, (*pass)[i + 1].row);
      EXPECT_LT((*pass)[i].row, (*pass)[i + 1].row);
    }
  }
  EXPECT_EQ(found.counts, (DuplicateCounts{2, 4, 12}));
  // The line with the Arabic amount is invalid, so it takes no part.
  EXPECT_EQ(scratch_count("SELECT outcome FROM transactions WHERE source_row = 23"), 4);
}

TEST_F(PossibleDuplicatesTest, AValueGroupOfTwoTextFormsFlagsEveryRowWithTheGroupCount) {
  stage({tagged("V1", "t"), with_cell(tagged("V2", "t"), 4, "20"), with_cell(tagged("V3", "t"), 4, "20")});
  classify();
  const PassFindings found = run_passes();
  // The raw pass sees rows 3 and 4; the value pass all three, in addition.
  EXPECT_EQ(found.raw, (Findings{staged(3, 4, 2), staged(4, 3, 2)}));
  EXPECT_EQ(found.value, (Findings{staged(2, 3, 3), staged(3, 2, 3), staged(4, 2, 3)}));
  EXPECT_EQ(found.counts, (DuplicateCounts{1, 1, 5}));
}

TEST_F(PossibleDuplicatesTest, TheFlagRuleAndTheReferenceRows) {
  stage({
      tagged("X", "a"), tagged("X", "a"), tagged("Y", "a"),        // 2 3 4: two numbers, three findings
      tagged("S", "b"), tagged("S", "b"),                          // 5 6: one number, nothing
      tagged("C", "c"), with_cell(tagged("C", "c"), 31, "other"),  // 7 8: a collision
      tagged("D", "c"), tagged("E", "c"),                          // 9 10: row 7's content
      tagged("F", "d"), tagged("G", "d"),                          // 11 12: one account written empty
  });
  ASSERT_TRUE(scratch_connection().exec("UPDATE transactions SET raw_d = '' WHERE source_row = 12;"));
  classify();
  ASSERT_EQ(scratch_count("SELECT outcome FROM transactions WHERE source_row = 7"), 3);
  const PassFindings found = run_passes();
  // The collision row 7 comes first in its group but is neither counted nor
  // named: row 9 is the group's first member.
  EXPECT_EQ(sorted(found.raw),
            sorted({staged(2, 3, 3), staged(3, 2, 3), staged(4, 2, 3), staged(9, 10, 2), staged(10, 9, 2)}));
  EXPECT_TRUE(found.value.empty());
  EXPECT_TRUE(found.committed.empty());
  // Rows 11 and 12 differ in their account (the digest of row 12 was not
  // refreshed): equal digests alone never make a finding.
  EXPECT_EQ(findings_of("POSSIBLE_DUPLICATE").size(), 5U);
}

TEST_F(PossibleDuplicatesTest, ADigestShowingTwoContentsIsSplitIntoClasses) {
  stage({
      tagged("R1", "x"), tagged("R2", "y"), tagged("R3", "x"),  // 2 3 4
      tagged("R4", "z"), tagged("R4", "z"),                     // 5 6: one number
      tagged("V1", "v"), with_cell(tagged("V2", "v"), 4, "20"), with_cell(tagged("V3", "v"), 4, "30.00"),  // 7 8 9
  });
  classify();
  // Rows of three raw contents under one raw digest; rows of two values
  // under one value digest.
  forge("dup15_raw_hash", "2, 3, 4, 5, 6", std::string(64, 'a'));
  forge("dup15_value_hash", "7, 8, 9", std::string(64, 'b'));
  const PassFindings found = run_passes();
  EXPECT_EQ(found.raw, (Findings{staged(2, 4, 2), staged(4, 2, 2)}));
  EXPECT_EQ(found.value, (Findings{staged(7, 8, 2), staged(8, 7, 2)}));
  EXPECT_EQ(found.counts, (DuplicateCounts{1, 1, 4}));
}

// A committed line and the staged line that repeats it under another number.
struct CommittedCase {
  const char* name;
  StatementRaw committed;  // its occurrence texts
  bool found = true;
};

TEST_F(PossibleDuplicatesTest, NewRowsAreComparedWithCommittedTwinsUnderOtherNumbers) {
  const auto committed_line = [](int i) { return tagged("K" + std::to_string(i), "case " + std::to_string(i)); };
  const std::vector<CommittedCase> cases = {
      {"identical texts", committed_line(0)},
      {"the committed amount without decimals", with_cell(committed_line(1), 4, "20")},
      {"the committed balance with a leading zero", with_cell(committed_line(2), 8, "0120.00")},
      {"the committed total with one decimal", with_cell(committed_line(3), 5, "20.0")},
      {"a committed note the staged line lacks", with_cell(committed_line(4), 31, "note"), false},
  };
  std::vector<StatementRaw> committed;
  std::vector<StatementRaw> rows;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    committed.push_back(cases[i].committed);
    rows.push_back(tagged("S" + std::to_string(i), "case " + std::to_string(i)));
  }
  commit_statement(committed, tovren::testing::source_file(1));
  stage(rows);
  classify();
  const PassFindings found = run_passes();
  EXPECT_TRUE(found.raw.empty());
  EXPECT_TRUE(found.value.empty());
  Findings expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].found)
      expected.push_back(against(static_cast<std::int64_t>(2 + i), static_cast<std::int64_t>(1 + i), 2));
  }
  EXPECT_EQ(found.committed, expected);
  EXPECT_EQ(found.counts, (DuplicateCounts{0, 0, 4}));
}

TEST_F(PossibleDuplicatesTest, TheRawLevelDecidesBeforeTheValueLevel) {
  commit_statement({tagged("K1", "a"), tagged("K2", "a"), with_cell(tagged("K3", "a"), 4, "20"),  // ids 1 2 3
                    tagged("K4", "b"), with_cell(tagged("K5", "b"), 4, "20")},                    // ids 4 5
                   tovren::testing::source_file(1));
  stage({
      tagged("S1", "a"),                        // 2: the raw twins 1 and 2; the value twin 3 is not looked for
      with_cell(tagged("S2", "b"), 4, "20.0"),  // 3: no raw twin; the value twins 4 and 5
      tagged("K4", "b"),                        // 4: a Duplicate of 4, never compared
  });
  classify();
  ASSERT_EQ(scratch_count("SELECT outcome FROM transactions WHERE source_row = 4"), 1);
  const PassFindings found = run_passes();
  EXPECT_EQ(found.committed, (Findings{against(2, 1, 3), against(2, 2, 3), against(3, 4, 3), against(3, 5, 3)}));
  // Rows 3 and 4 are one value in the file too.
  EXPECT_EQ(found.value, (Findings{staged(3, 4, 2), staged(4, 3, 2)}));
}

TEST_F(PossibleDuplicatesTest, ALargeGroupIsWrittenInPages) {
  // 1,200 copies of one line: 1,199 under one number, the last under another.
  stage({tagged("L1", "big")});
  clone_staged_row(scratch(), 2, 3, 1199, {{"raw_a", "CASE WHEN k = 1198 THEN 'L2' ELSE 'L1' END"}});
  classify();
  auto counts = detect();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (DuplicateCounts{1, 0, 1200}));
  const Findings found = findings_of("POSSIBLE_DUPLICATE");
  ASSERT_EQ(found.size(), 1200U);
  EXPECT_EQ(found[0], staged(2, 3, 1200));
  for (std::size_t i = 1; i < found.size(); ++i) {
    EXPECT_EQ(found[i], staged(static_cast<std::int64_t>(i) + 2, 2, 1200)) << i;
  }
}

TEST_F(PossibleDuplicatesTest, CancellationStopsTheStepAndKeepsItsFindings) {
  std::vector<StatementRaw> rows;
  for (int i = 0; i < 40; ++i) {
    rows.push_back(tagged("A" + std::to_string(i), std::to_string(i)));
    rows.push_back(tagged("B" + std::to_string(i), std::to_string(i)));
  }
  stage(rows);
  classify();
  const std::string written = "SELECT count(*) FROM findings WHERE code = 'POSSIBLE_DUPLICATE'";
  auto result = detect([&] { return scratch_count(written) >= 10; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), AnalysisError::cancelled());
  EXPECT_EQ(scratch_count(written), 10);
}

TEST_F(PossibleDuplicatesTest, AnUnavailableScratchDatabaseFailsTheStep) {
  stage({tagged("A", "x"), tagged("B", "x")});
  classify();
  scratch().set_aborted();
  auto result = detect();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), AnalysisError::scratch());
}

// The committed side of the value comparison, derived from raw texts alone.
TEST(CommittedValues, AreReadFromTheOccurrenceTexts) {
  const auto staged_record = [](std::optional<std::int64_t> sort_key, std::string time, std::string amount_raw,
                                std::optional<std::string> amount_minor) {
    DuplicateValueRecord r;
    r.sort_key = sort_key;
    r.time_text = std::move(time);
    r.money[0] = {std::move(amount_raw), std::move(amount_minor)};
    return r;
  };
  const auto occurrence = [](std::string time, std::string amount) {
    committed::CandidateOccurrence o;
    o.raw[1] = std::move(time);
    o.raw[4] = std::move(amount);
    return o;
  };
  struct Case {
    const char* name;
    committed::CandidateOccurrence occurrence;
    DuplicateValueRecord staged;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"statement form", occurrence("29/02/2024 10:05", "20"), staged_record(202402291005, "x", "20.00", "2000"), true},
      {"year-first leap day", occurrence("2024-02-29 10:05", "20"), staged_record(202402291005, "", "", "2000"), true},
      {"another minute", occurrence("2024-02-29 10:06", "20"), staged_record(202402291005, "", "", "2000"), false},
      {"no leap day in 2023: compared as text, against a parsed time", occurrence("2023-02-29 10:05", "20"),
       staged_record(202302281005, "2023-02-29 10:05", "", "2000"), false},
      {"no leap day in 2023: the same text without a time", occurrence("2023-02-29 10:05", "20"),
       staged_record(std::nullopt, "2023-02-29 10:05", "", "2000"), true},
      {"an unparsed amount matches only the same unparsed text", occurrence("2024-02-29 10:05", "20,00"),
       staged_record(202402291005, "", "20,00", std::nullopt), true},
      {"an unparsed amount against a parsed one", occurrence("2024-02-29 10:05", "20,00"),
       staged_record(202402291005, "", "20,00", "2000"), false},
      {"an empty amount against a parsed zero", occurrence("2024-02-29 10:05", ""),
       staged_record(202402291005, "", "", "0"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(committed_values_equal(c.occurrence, c.staged), c.equal) << c.name;
  }
}

}  // namespace
}  // namespace tovren::analysis::test
