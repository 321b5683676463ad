// Budget charges, releases, settles, the budgeted growth of vectors and the
// amortised growth request.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "parser/common/budgeted_growth.h"
#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_budget.h"

namespace tovren {
namespace {

// Checks the bookkeeping of memory charges. MemoryBudget holds the shared used, peak and limit
// values, while the owner of a buffer holds its own charged count, and reserving, settling and
// releasing move the two together. The tests compare both numbers after successes and refusals. A
// refused reserve changes neither, but a refused settle gives the old charge back.
TEST(MemoryBudgetTest, ChargeRefusesOverLimitOverflowAndPoisonWithoutChange) {
  MemoryBudget b(100);
  ASSERT_TRUE(charge_budget(b, 60));
  EXPECT_EQ(b.used, 60u);
  EXPECT_EQ(b.peak, 60u);
  // 60 + 41 is one over the limit. The later charge of 40 lands exactly on 100 and is accepted.
  auto refused = charge_budget(b, 41);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().limit, 100u);
  // Added without a check, 60 + UINT64_MAX would wrap to 59 and look as if it fitted.
  EXPECT_FALSE(charge_budget(b, UINT64_MAX));
  EXPECT_EQ(b.used, 60u);
  EXPECT_FALSE(b.poisoned);
  ASSERT_TRUE(charge_budget(b, 40));
  release_budget_bytes(b, 90);
  EXPECT_EQ(b.used, 10u);
  EXPECT_EQ(b.peak, 100u);
}

TEST(MemoryBudgetTest, OverReleasePoisonsForeverButFittingReservesStillSucceed) {
  MemoryBudget b(1000);
  std::vector<std::uint8_t> buf;
  std::uint64_t charged = 0;
  ASSERT_TRUE(reserve_budgeted(b, buf, charged, 40, 1));
  // More than the 40 in use, so nothing is subtracted and the budget is poisoned, yet the caller's
  // count is still set to zero.
  std::uint64_t bogus = 100;
  release_budget_charge(b, bogus);  // 100 > used 40
  EXPECT_TRUE(b.poisoned);
  EXPECT_EQ(b.used, 40u);
  EXPECT_EQ(bogus, 0u);
  // 960 bytes are free, so the refusal comes from the poison and not from the limit.
  EXPECT_FALSE(charge_budget(b, 1));
  EXPECT_TRUE(reserve_budgeted(b, buf, charged, 40, 1));   // fits capacity
  EXPECT_FALSE(reserve_budgeted(b, buf, charged, 41, 1));  // needs a charge
  EXPECT_EQ(charged, 40u);
}

TEST(BudgetedGrowthTest, ExactFitAndOneMoreWithTenBytesOfRoom) {
  MemoryBudget b(110);
  ASSERT_TRUE(charge_budget(b, 100));
  {
    std::vector<std::uint8_t> buf;
    std::uint64_t charged = 0;
    ASSERT_TRUE(reserve_budgeted(b, buf, charged, 10, 1));
    EXPECT_EQ(b.used, 110u);
    EXPECT_EQ(charged, 10u);
    EXPECT_EQ(buf.capacity(), 10u);
    // The vector's destructor knows nothing of the budget. Without this release used would stay at
    // 110, and the second half would start with no room instead of ten bytes.
    release_budget_charge(b, charged);
  }
  std::vector<std::uint8_t> buf;
  std::uint64_t charged = 0;
  auto r = reserve_budgeted(b, buf, charged, 11, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().limit, 110u);
  EXPECT_EQ(b.used, 100u);
  EXPECT_EQ(charged, 0u);
  // No capacity means the refusal came before any allocation.
  EXPECT_EQ(buf.capacity(), 0u);
}

TEST(BudgetedGrowthTest, OverflowingCountsChargeNothing) {
  MemoryBudget b(UINT64_MAX);
  std::vector<std::uint64_t> buf(1);
  std::uint64_t charged = 8;
  EXPECT_FALSE(reserve_budgeted(b, buf, charged, UINT64_MAX, 8));
  // With the one element already held this makes 2^61 elements, and at 8 bytes each that is 2^64,
  // one past the largest count. The limit is UINT64_MAX, so it is the arithmetic that has to
  // refuse.
  EXPECT_FALSE(reserve_budgeted(b, buf, charged, (std::uint64_t{1} << 61) - 1, 8));
  EXPECT_EQ(b.used, 0u);
  EXPECT_EQ(charged, 8u);
}

TEST(BudgetedGrowthTest, ClearedBufferKeepsCapacityAndCharge) {
  MemoryBudget b(1000);
  std::vector<std::uint8_t> buf;
  std::uint64_t charged = 0;
  ASSERT_TRUE(reserve_budgeted(b, buf, charged, 100, 1));
  buf.assign(100, 7);
  buf.clear();
  // 60 fits the capacity of 100 that clear left in place, so nothing is charged. The next request
  // raises the charge to 150 in total and does not add 150 to the 100.
  ASSERT_TRUE(reserve_budgeted(b, buf, charged, 60, 1));
  EXPECT_EQ(b.used, 100u);
  ASSERT_TRUE(reserve_budgeted(b, buf, charged, 150, 1));
  EXPECT_EQ(buf.capacity(), 150u);
  EXPECT_EQ(charged, 150u);
  EXPECT_EQ(b.used, 150u);
}

TEST(BudgetedGrowthTest, NominalElementSizeIsCharged) {
  MemoryBudget b(1000);
  std::vector<std::uint8_t> records;  // one byte stored, 64 charged per element
  std::uint64_t charged = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reserve_one_when_full(b, records, charged, 64));
    records.push_back(0);
  }
  // The charge follows the element size passed in, not sizeof: three records cost 192 although
  // they store three bytes.
  EXPECT_EQ(charged, 3u * 64u);
  EXPECT_EQ(b.used, 3u * 64u);
}

TEST(BudgetedGrowthTest, SettleUpRefusedReturnsWholeCharge) {
  MemoryBudget b(100);
  std::uint64_t charged = 0;
  ASSERT_TRUE(settle_budget_charge(b, charged, 80));
  // Going from 80 to 120 needs 40 more with 20 left. The refusal hands back the 80 as well, so the
  // caller must treat its buffer as no longer charged.
  EXPECT_FALSE(settle_budget_charge(b, charged, 120));
  EXPECT_EQ(charged, 0u);
  EXPECT_EQ(b.used, 0u);
  ASSERT_TRUE(settle_budget_charge(b, charged, 50));
  // Settling from 50 down to 20 returns 30 to the budget.
  ASSERT_TRUE(settle_budget_charge(b, charged, 20));
  EXPECT_EQ(b.used, 20u);
}

// room is what is left under the limit and charged what the buffer has already cost, both in
// bytes. length, needed and expected count elements of size bytes.
struct GrowthCase {
  std::uint64_t room, length, needed, size, charged;
  std::uint64_t expected;
};

TEST(BudgetedGrowthTest, AmortisedRequest) {
  // With ample room a buffer asks for as many elements again as it holds, 5,000 for 5,000 and 4
  // for 4, and an empty one for the 1 it needs. A room of 2,100 cuts the request to 1,600. It does
  // not drop below needed: with room 50 the answer is still 100, which a charge would then refuse.
  const GrowthCase cases[] = {
      {1'000'000, 5'000, 100, 1, 5'000, 5'000},
      {2'100, 5'000, 100, 1, 5'000, 1'600},
      {1'000'000, 0, 1, 8, 0, 1},
      {1'000'000, 1, 1, 8, 8, 1},
      {1'000'000, 4, 1, 8, 32, 4},
      {50, 5'000, 100, 1, 5'000, 100},  // no headroom: exactly what is needed
  };
  for (const auto& c : cases) {
    MemoryBudget b(1'000'000'000);
    ASSERT_TRUE(charge_budget(b, b.limit - c.room));
    EXPECT_EQ(budgeted_growth_request(b, c.length, c.needed, c.size, c.charged), c.expected)
        << "room " << c.room << " length " << c.length;
  }
  MemoryBudget b(1'000'000);
  // The last argument caps the total number of elements, so 5,000 held and a cap of 6,000 leave
  // 1,000 to ask for.
  EXPECT_EQ(budgeted_growth_request(b, 5'000, 100, 1, 5'000, 6'000), 1'000u);  // capped
}

TEST(BudgetedGrowthTest, XlsxFormCarriesLocationAndLimit) {
  MemoryBudget b(10);
  std::vector<std::uint8_t> buf;
  std::uint64_t charged = 0;
  auto r = reserve_budgeted(b, buf, charged, 11, 1, XlsxLocation::at_part("xl/workbook.xml"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, FindingCode::ResourceLimitExceeded);
  // The error names the budget's limit of 10, not the 11 bytes asked for.
  EXPECT_TRUE(r.error().is_limit(10, LimitKind::MemoryBudget));
  EXPECT_EQ(r.error().location, XlsxLocation::at_part("xl/workbook.xml"));
}

}  // namespace
}  // namespace tovren
