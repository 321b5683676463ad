// Random bytes and threads.
#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/random.h"
#include "platform/thread.h"

namespace tovren::platform {
namespace {

TEST(Random, FillsLargeAndEmptyBuffers) {
  auto a = random_bytes<1024>();
  auto b = random_bytes<1024>();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Two independent draws of 1024 bytes are equal with a probability of 2^-8192, so equal arrays
  // mean that a buffer was not filled.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fill_random({}));
}

TEST(Thread, NamesAreCutTo15Bytes) {
  // Linux keeps a thread name in 16 bytes with its ending null. "updater-deadline" has 16
  // characters, so its last one goes.
  EXPECT_EQ(system_thread_name("updater-deadline"), "updater-deadlin");
  EXPECT_EQ(system_thread_name("short"), "short");
  EXPECT_EQ(system_thread_name(""), "");
}

TEST(Thread, StartsWithTheGivenStackAndName) {
  std::string seen_name;
  std::size_t seen_stack = 0;
  {
    // The lambda writes both locals without a lock; they may be read only after join(), which
    // orders its writes before the checks.
    auto thread = Thread::start("updater-deadline", 8u << 20, [&] {
      std::array<char, 16> name{};
      ::pthread_getname_np(::pthread_self(), name.data(), name.size());
      seen_name = name.data();
      pthread_attr_t attr;
      if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &seen_stack);
        ::pthread_attr_destroy(&attr);
      }
    });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->joinable());
    thread->join();
    EXPECT_FALSE(thread->joinable());
  }
  EXPECT_EQ(seen_name, "updater-deadlin");
  EXPECT_GE(seen_stack, std::size_t{8} << 20);
}

TEST(Thread, DestructionJoinsAndTooSmallAStackIsRefused) {
  std::atomic<bool> ran{false};
  {
    // Nothing joins here: the end of the block destroys the thread, which has to wait for the
    // lambda because it writes to `ran`.
    auto thread = Thread::start("worker", 1u << 20, [&] { ran = true; });
    ASSERT_TRUE(thread);
  }
  EXPECT_TRUE(ran);
  auto refused = Thread::start("tiny", 1, [] {});
  EXPECT_FALSE(refused);
}

// A program confined to some processors (taskset, a cgroup) counts only
// those, whatever the machine has.
TEST(Thread, UsableCoresFollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
  std::size_t first = 0;  // the macros take a processor's number as a size_t
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(usable_cores(), 1u);
  // The mask belongs to the calling thread and outlives the test, so later tests in this process
  // would stay on one processor without this.
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
}

}  // namespace
}  // namespace tovren::platform
