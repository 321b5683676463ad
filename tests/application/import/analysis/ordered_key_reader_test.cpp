// The ordered key readers of the shared-key merge: the lookahead slot is read
// once and kept until consumed, the end and a failure stay in the slot, the
// staged reader refuses an ordinal outside 32 bits, and a released reader
// starts over.
#include "application/import/analysis/ordered_key_reader.h"

#include <gtest/gtest.h>

#include "base/sqlite_connection.h"

namespace tovren::analysis {
namespace {

using committed::DatabaseFailureKind;

TEST(OrderedKeyReader, PeekKeepsTheRowUntilItIsConsumed) {
  auto c = sqlite::Connection::open(":memory:").value();
  CommittedKeyReader reader(
      c.prepare("SELECT column1, column2 FROM (VALUES ('0521111111', 4), ('0522222222', -9)) ORDER BY column1")
          .value());
  using State = KeyReaderSlot<std::int64_t>::State;
  const auto& first = peek_committed_key_row(reader);
  ASSERT_EQ(first.state, State::Row);
  EXPECT_EQ(first.row, (KeyStreamRow<std::int64_t>{"0521111111", 4}));
  EXPECT_EQ(peek_committed_key_row(reader).row.key, "0521111111");  // not read again
  reader.consume();
  EXPECT_EQ(peek_committed_key_row(reader).row, (KeyStreamRow<std::int64_t>{"0522222222", -9}));
  reader.consume();
  EXPECT_EQ(peek_committed_key_row(reader).state, State::End);
  EXPECT_EQ(peek_committed_key_row(reader).state, State::End);
  // Released, the stream starts again.
  reader.release();
  EXPECT_EQ(peek_committed_key_row(reader).row.key, "0521111111");
}

TEST(OrderedKeyReader, FailuresStayInTheSlot) {
  auto c = sqlite::Connection::open(":memory:").value();
  const std::pair<const char*, DatabaseFailureKind> cases[] = {
      {"SELECT '0521111111', 4294967296", DatabaseFailureKind::OutOfRange},
      {"SELECT '0521111111', -1", DatabaseFailureKind::OutOfRange},
      {"SELECT 521111111, 3", DatabaseFailureKind::UnexpectedType},
      {"SELECT '0521111111', '3'", DatabaseFailureKind::UnexpectedType},
  };
  using State = KeyReaderSlot<std::uint32_t>::State;
  for (const auto& [sql, kind] : cases) {
    StagedKeyReader reader(c.prepare(sql).value());
    const auto& slot = peek_staged_key_row(reader);
    ASSERT_EQ(slot.state, State::Failure) << sql;
    ASSERT_TRUE(slot.failure) << sql;
    EXPECT_EQ(slot.failure->kind, kind) << sql;
    EXPECT_EQ(peek_staged_key_row(reader).state, State::Failure) << sql;
  }
  StagedKeyReader largest(c.prepare("SELECT '0521111111', 4294967295").value());
  EXPECT_EQ(peek_staged_key_row(largest).row.id, 4294967295U);
}

}  // namespace
}  // namespace tovren::analysis
