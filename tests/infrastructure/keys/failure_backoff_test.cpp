// The back-off schedule as a table, and the throttle check, on a clock the
// test moves by hand.
#include "infrastructure/keys/failure_backoff.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovren::keys {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;

// An hour past the clock's epoch, so that a deadline counted from here cannot be confused with a
// default-constructed instant.
const MonotonicInstant kStart = MonotonicInstant{} + std::chrono::hours(1);

TEST(FailureBackoff, DelaysDoubleFrom250MsUpTo60Seconds) {
  struct Row {
    std::uint32_t failures;
    std::int64_t delay_ms;
  };
  // The delay is 250 ms times 2^(failures - 1) until the cap: the eighth failure gives 32000, and
  // the ninth would give 64000 but is held at 60000. The rows for 40 and the largest count make
  // sure the doubling cannot overflow on its way to the cap.
  const Row table[] = {
      {1, 250},    {2, 500},    {3, 1000},   {4, 2000},   {5, 4000},  {6, 8000},
      {7, 16000},  {8, 32000},  {9, 60000},  {10, 60000}, {40, 60000},
      {std::numeric_limits<std::uint32_t>::max(), 60000},
  };
  for (const Row& row : table) EXPECT_EQ(backoff_delay(row.failures).count(), row.delay_ms) << row.failures;
}

TEST(FailureBackoff, EachFailurePushesTheNextAttemptOut) {
  FailureBackoff backoff;
  MonotonicInstant now = kStart;
  const std::int64_t expected[] = {250, 500, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(throttle_after_failure(backoff, now), domain::SecurityErrorKind::WrongSecret);
    EXPECT_EQ(backoff.failed_attempts, i + 1);
    ASSERT_TRUE(backoff.next_attempt_at.has_value());
    EXPECT_EQ(*backoff.next_attempt_at - now, milliseconds(expected[i])) << i + 1;
    // Moving to the deadline itself makes the next difference the new delay alone, with nothing
    // left over from the previous one.
    now = *backoff.next_attempt_at;
  }
}

TEST(FailureBackoff, TheCounterSaturates) {
  FailureBackoff backoff;
  backoff.failed_attempts = std::numeric_limits<std::uint32_t>::max();
  // One more failure on a full counter would wrap to 0 and drop the delay back to the start of the
  // schedule.
  throttle_after_failure(backoff, kStart);
  EXPECT_EQ(backoff.failed_attempts, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(*backoff.next_attempt_at - kStart, milliseconds(60000));
}

TEST(FailureBackoff, AttemptsDuringTheDelayAreThrottled) {
  FailureBackoff backoff;
  EXPECT_TRUE(throttle_check(backoff, kStart).has_value());
  throttle_after_failure(backoff, kStart);
  throttle_after_failure(backoff, kStart);  // 500 ms from kStart

  struct Row {
    MonotonicInstant at;
    std::optional<std::uint64_t> retry_after_ms;  // nullopt: allowed
  };
  // At 1 us, 499.999 ms remain and are reported as 499. At 499'100 us the rounding would give 0,
  // which is raised to 1 because the caller is still refused. The deadline itself, 500 ms, already
  // counts as allowed.
  const Row table[] = {
      {kStart, 500},
      {kStart + microseconds(1), 499},           // whole milliseconds, rounded down
      {kStart + microseconds(499'100), 1},       // 0.9 ms left
      {kStart + microseconds(499'999), 1},       // never 0
      {kStart + milliseconds(500), std::nullopt},
      {kStart + milliseconds(501), std::nullopt},
  };
  for (const Row& row : table) {
    auto checked = throttle_check(backoff, row.at);
    if (row.retry_after_ms) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().retry_after_ms, *row.retry_after_ms);
    } else {
      EXPECT_TRUE(checked.has_value());
    }
  }
  EXPECT_EQ(backoff.failed_attempts, 2u);  // checking never counts
}

TEST(FailureBackoff, SuccessStartsTheScheduleOver) {
  FailureBackoff backoff;
  for (int i = 0; i < 5; ++i) throttle_after_failure(backoff, kStart);
  backoff.clear();
  EXPECT_FALSE(backoff.next_attempt_at.has_value());
  EXPECT_TRUE(throttle_check(backoff, kStart).has_value());
  throttle_after_failure(backoff, kStart);
  // A sixth failure in a row would wait 8000 ms, so 250 shows that the count was reset and not
  // just the deadline.
  EXPECT_EQ(*backoff.next_attempt_at - kStart, milliseconds(250));
}

TEST(FailureBackoff, TheMonotonicClockFormsAgree) {
  FailureBackoff backoff;
  throttle_after_failure(backoff);
  auto checked = throttle_check(backoff);
  // These overloads read the real clock, so the refusal holds as long as less than 250 ms pass
  // between the two calls.
  ASSERT_FALSE(checked.has_value());
  EXPECT_GE(checked.error().retry_after_ms, 1u);
  EXPECT_LE(checked.error().retry_after_ms, 250u);
}

}  // namespace
}  // namespace tovren::keys
