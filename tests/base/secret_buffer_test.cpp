// SecretBuffer: capacity is never exceeded, and every way the bytes can stop
// being owned (clear, shrink, move, destruction) leaves zeros behind.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "base/secret.h"

namespace tovren {
namespace {

// Looks at the full capacity N and not just the first size() bytes, so leftovers beyond the
// current size are found too.
template <std::size_t N>
bool all_zero(const SecretBuffer<N>& buffer) {
  return std::all_of(buffer.data(), buffer.data() + N, [](std::uint8_t b) { return b == 0; });
}

TEST(SecretBuffer, RefusesToGrowPastCapacityAndKeepsContents) {
  SecretBuffer<4> buffer;
  EXPECT_EQ(buffer.capacity(), 4u);
  EXPECT_TRUE(buffer.assign("abc"));
  // Three bytes plus two exceed four. The append is all or nothing: the d would have fitted but is
  // not kept, as the next line shows.
  EXPECT_FALSE(buffer.append("de"));
  EXPECT_EQ(buffer.text(), "abc");
  EXPECT_TRUE(buffer.push_back('d'));
  EXPECT_FALSE(buffer.push_back('e'));
  // A refused assign must leave the old text in place, so the size check has to come before the
  // wipe.
  EXPECT_FALSE(buffer.assign("abcde"));
  EXPECT_EQ(buffer.text(), "abcd");
  EXPECT_FALSE(buffer.resize(5));
  EXPECT_EQ(buffer.size(), 4u);
}

TEST(SecretBuffer, ClearShrinkAndReassignWipe) {
  SecretBuffer<8> buffer;
  ASSERT_TRUE(buffer.assign("12345678"));
  ASSERT_TRUE(buffer.resize(2));
  EXPECT_EQ(buffer.text(), "12");
  // Bytes 2 to 7 are past size() but still inside the storage that data() points to.
  EXPECT_TRUE(std::all_of(buffer.data() + 2, buffer.data() + 8, [](std::uint8_t b) { return b == 0; }));
  ASSERT_TRUE(buffer.resize(4));
  EXPECT_EQ(buffer.span()[3], 0) << "growing exposes zeros, not old bytes";
  ASSERT_TRUE(buffer.assign("12345678"));
  // A shorter text over a longer one: without a wipe, 345678 would remain behind ab.
  ASSERT_TRUE(buffer.assign("ab"));
  EXPECT_TRUE(std::all_of(buffer.data() + 2, buffer.data() + 8, [](std::uint8_t b) { return b == 0; }));
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(all_zero(buffer));
}

TEST(SecretBuffer, MoveWipesTheSource) {
  SecretBuffer<16> source;
  ASSERT_TRUE(source.assign("correct horse"));
  SecretBuffer<16> target(std::move(source));
  EXPECT_EQ(target.text(), "correct horse");
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the wipe is the contract
  EXPECT_TRUE(all_zero(source));

  SecretBuffer<16> other;
  ASSERT_TRUE(other.assign("x"));
  // Move assignment has to replace the x already held as well as wipe its source.
  other = std::move(target);
  EXPECT_EQ(other.text(), "correct horse");
  EXPECT_TRUE(all_zero(target));  // NOLINT(bugprone-use-after-move)
}

TEST(SecretBuffer, DestructionWipesTheStorage) {
  // The test owns this storage, so the bytes can be looked at once the object is gone. Placement
  // new needs the alignment to match the type's.
  alignas(SecretBuffer<32>) unsigned char storage[sizeof(SecretBuffer<32>)];
  auto* buffer = new (storage) SecretBuffer<32>();
  ASSERT_TRUE(buffer->assign("a key that must not linger here"));
  // Placement new has no matching delete, so the destructor is called by hand.
  buffer->~SecretBuffer<32>();
  const std::string_view needle = "must not linger";
  // Searches the object's whole footprint, size field and padding included.
  const std::string_view raw(reinterpret_cast<const char*>(storage), sizeof(storage));
  EXPECT_EQ(raw.find(needle), std::string_view::npos);
}

TEST(SecureWipe, ZeroesEveryByteForm) {
  std::array<std::uint8_t, 4> u{1, 2, 3, 4};
  std::array<std::byte, 2> b{std::byte{7}, std::byte{8}};
  char c[3] = {'a', 'b', 'c'};
  secure_wipe(u);
  secure_wipe(b);
  // A plain array, whose length has to come from its type.
  secure_wipe(c);
  EXPECT_EQ(u, (std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(b, (std::array<std::byte, 2>{}));
  // Without the explicit 3 the literal would be measured up to its first NUL and give an empty
  // view.
  EXPECT_EQ(std::string_view(c, 3), std::string_view("\0\0\0", 3));
}

}  // namespace
}  // namespace tovren
