// Random bytes and threads.
#include <pthread.h>

#include <array>
#include <atomic>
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
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fill_random({}));
}

TEST(Thread, NamesAreCutTo15Bytes) {
  EXPECT_EQ(system_thread_name("updater-deadline"), "updater-deadlin");
  EXPECT_EQ(system_thread_name("short"), "short");
  EXPECT_EQ(system_thread_name(""), "");
}

TEST(Thread, StartsWithTheGivenStackAndName) {
  std::string seen_name;
  std::size_t seen_stack = 0;
  {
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
    auto thread = Thread::start("worker", 1u << 20, [&] { ran = true; });
    ASSERT_TRUE(thread);
  }
  EXPECT_TRUE(ran);
  auto refused = Thread::start("tiny", 1, [] {});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace tovren::platform
