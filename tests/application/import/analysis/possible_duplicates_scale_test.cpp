// The possible-duplicate step stays linear in the number of staged rows when
// every row shares a digest with one other row: a file of 100,000 rows in
// pairs (identical lines under two numbers, and forged raw and value digest
// collisions of differing lines) against one of 10,000 rows built the same
// way. The work is measured in virtual-machine instructions of the engine on
// both connections, not in time, so the check does not depend on the machine.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "analysis_fixture.h"
#include "application/import/analysis/possible_duplicates.h"

namespace tovren::analysis::test {
namespace {

// Counts the engine's virtual-machine instructions, in steps of 100, while
// it is installed on the connections.
class WorkCounter {
 public:
  WorkCounter(sqlite::Connection& a, sqlite::Connection& b) : handles_{a.native_handle(), b.native_handle()} {
    for (sqlite3* handle : handles_) sqlite3_progress_handler(handle, 100, &WorkCounter::count, &steps_);
  }
  ~WorkCounter() {
    for (sqlite3* handle : handles_) sqlite3_progress_handler(handle, 0, nullptr, nullptr);
  }
  WorkCounter(const WorkCounter&) = delete;
  WorkCounter& operator=(const WorkCounter&) = delete;
  std::uint64_t steps() const { return steps_; }

 private:
  static int count(void* steps) {
    ++*static_cast<std::uint64_t*>(steps);
    return 0;
  }
  std::array<sqlite3*, 2> handles_;
  std::uint64_t steps_ = 0;
};

class DuplicateScaleTest : public AnalysisFixture {
 protected:
  // Stages one line through the row sink and clones it by SQL into `rows`
  // new rows (source rows 3 on), pair by pair: pair p is rows 2p+3 and 2p+4
  // under the numbers "N<row>". Pairs with p % 3 == 0 are the same line twice
  // (both digests shared); p % 3 == 1 differ in one note but share the raw
  // digest; p % 3 == 2 differ in one note but share the value digest. Every
  // row then counts as New. The template row itself is removed.
  void stage_pairs(staging::ScratchDb& db, std::int64_t rows) {
    stage_into(db, {plain_statement_raw("TEMPLATE")});
    clone_staged_row(
        db, 2, 3, rows,
        {{"raw_a", "'N' || (k + 3)"},
         {"raw_ad", "'pair ' || (k / 2)"},
         {"raw_af", "CASE WHEN (k / 2) % 3 <> 0 AND k % 2 = 1 THEN 'other' ELSE '' END"},
         {"dup15_raw_hash",
          "CAST(CASE WHEN (k / 2) % 3 = 2 THEN printf('R%031d', k) ELSE printf('r%031d', k / 2) END AS BLOB)"},
         {"dup15_value_hash",
          "CAST(CASE WHEN (k / 2) % 3 = 1 THEN printf('V%031d', k) ELSE printf('v%031d', k / 2) END AS BLOB)"}});
    ASSERT_TRUE(db.connection()->exec(
        "DELETE FROM transaction_phones WHERE source_row = 2; DELETE FROM transactions WHERE source_row = 2; "
        "UPDATE transactions SET outcome = 0, match_status = 4, match_conflict_state = 0, "
        "match_reason = 'TypeHasNoMatchingField', match_holder_count = 0, match_input_variant = 0;"));
  }

  // Runs the step on `db`; answers its counts and the work it cost.
  std::pair<DuplicateCounts, std::uint64_t> detect_counting_work(staging::ScratchDb& db) {
    std::pair<DuplicateCounts, std::uint64_t> out;
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context({}, {});
      WorkCounter work(*db.connection(), snapshot.connection());
      auto counts = detect_possible_duplicates(db, snapshot, context);
      ASSERT_TRUE(counts.has_value());
      out = {*counts, work.steps()};
    });
    return out;
  }
};

TEST_F(DuplicateScaleTest, TheWorkGrowsLinearlyWithTheRows) {
  staging::ScratchDb small = new_scratch(0x11);
  stage_pairs(small, 10'000);
  stage_pairs(scratch(), 100'000);
  const auto [small_counts, small_work] = detect_counting_work(small);
  const auto [large_counts, large_work] = detect_counting_work(scratch());

  // One pair in three is the same line under two numbers; the forged
  // collisions are found to be different lines and give nothing.
  EXPECT_EQ(small_counts, (DuplicateCounts{1667, 0, 3334}));
  EXPECT_EQ(large_counts, (DuplicateCounts{16667, 0, 33334}));
  EXPECT_EQ(scratch_count("SELECT count(*) FROM findings WHERE code = 'POSSIBLE_DUPLICATE' AND item_count = 2 AND "
                          "related_staged_row = row + CASE WHEN row % 2 = 1 THEN 1 ELSE -1 END"),
            33334);
  // Ten times the rows cost about ten times the work; a pass that compared
  // every row with every other would cost about a hundred times.
  const double ratio = static_cast<double>(large_work) / static_cast<double>(small_work);
  EXPECT_GT(ratio, 8.0);
  EXPECT_LT(ratio, 12.0) << small_work << " " << large_work;
}

}  // namespace
}  // namespace tovren::analysis::test
