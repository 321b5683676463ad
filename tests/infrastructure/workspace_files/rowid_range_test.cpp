// Splitting the rowids of a table into ranges: every rowid falls in exactly
// one range, the ranges follow each other in order, and the rowids 1 to the
// highest are shared about evenly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "infrastructure/workspace_files/rowid_range.h"

namespace tovren::r5::test {
namespace {

TEST(RowidRangeTest, RangesFollowEachOtherAndShareTheRowidsEvenly) {
  struct Case {
    std::int64_t highest;
    std::size_t count;
    std::size_t ranges;
  };
  const std::vector<Case> cases = {
      {100000, 13, 13}, {100000, 1, 1}, {100000, 0, 1}, {5, 5, 5},       {4, 5, 1},
      {0, 4, 1},        {-3, 4, 1},     {7, 2, 2},      {INT64_MAX, 32, 32},
  };
  for (const Case& c : cases) {
    const std::vector<RowidRange> ranges = split_rowids(c.highest, c.count);
    ASSERT_EQ(ranges.size(), c.ranges) << c.highest << " / " << c.count;
    EXPECT_EQ(ranges.front().first, INT64_MIN);
    EXPECT_EQ(ranges.back().last, INT64_MAX);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      ASSERT_LE(ranges[i - 1].first, ranges[i - 1].last);
      EXPECT_EQ(ranges[i].first, ranges[i - 1].last + 1) << c.highest << " / " << c.count << " at " << i;
    }
    if (ranges.size() < 2) continue;
    // Between the first range's end and the last range's start, every range
    // holds the same number of rowids, give or take one.
    const std::int64_t share = c.highest / static_cast<std::int64_t>(c.count);
    EXPECT_GE(ranges.front().last, share);
    for (std::size_t i = 1; i + 1 < ranges.size(); ++i) {
      const std::int64_t size = ranges[i].last - ranges[i].first + 1;
      EXPECT_TRUE(size == share || size == share + 1) << c.highest << " / " << c.count << " at " << i;
    }
    EXPECT_LE(ranges.back().first, c.highest);
  }
}

}  // namespace
}  // namespace tovren::r5::test
