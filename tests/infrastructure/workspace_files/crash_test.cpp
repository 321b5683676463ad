// Crash tests: a child process runs a real write on its own session record
// and is killed (SIGKILL) at one fault point; the parent then opens the file
// as the next process would and checks that the write is either fully there
// or fully absent and that the database, its full digest and the anchor on
// disk agree: the database shows the anchor's committed mark, or the pending
// mark of a write caught between the two anchor writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/sqlite_query.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

struct CrashCase {
  WriteFaultPoint point;
  bool write_landed;
  bool anchor_pending;
};

class CrashTest : public WriteFixture, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashTest, KilledWriteIsAllOrNothingAndAgreesWithItsAnchor) {
  const CrashCase c = GetParam();
  const durability::AnchorMark before = disk_anchor().committed;
  cell_.reset();  // the parent lets go of its session connection
  admission_.reset();

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto cell = open_session(ws_, anchors_);
    if (!cell) _exit(3);
    TestAdmission admission(*cell);
    WriteOptions options;
    options.fault = [&](WriteFaultPoint p) {
      if (p == c.point) raise(SIGKILL);
      return false;
    };
    (void)r5_write_transaction(admission, WriteSite::W01, insert_contact(2, "crash"), options);
    _exit(4);  // the kill did not happen
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  // The next process: a read-write open rolls a hot journal back.
  auto fresh = reopen();
  const auto contacts = sqlite::query_int64(fresh, "SELECT count(*) FROM contact")->value_or(-1);
  const auto audits = sqlite::query_int64(fresh, "SELECT count(*) FROM audit")->value_or(-1);
  EXPECT_EQ(contacts, c.write_landed ? 2 : 1);
  EXPECT_EQ(audits, c.write_landed ? 2 : 1);
  const database::TxnRow row = *database::read_r5_txn_row(fresh);
  const DigestState full = full_digest_of(fresh);

  durability::AnchorKey key{kKey, {}, {}};
  key.workspace_id.fill(0x5a);
  key.cipher_salt.fill(0xa5);
  auto anchor = durability::load_anchor(key, anchors_, database::inspect_workspace_entry);
  ASSERT_TRUE(anchor.has_value());
  EXPECT_EQ(anchor->committed, before);
  ASSERT_EQ(anchor->pending.has_value(), c.anchor_pending);
  const durability::AnchorMark& shown = c.write_landed ? *anchor->pending : anchor->committed;
  EXPECT_EQ(row.seq, shown.seq);
  EXPECT_EQ(row.nonce, shown.nonce);
  EXPECT_EQ(full.digest, shown.digest);
  EXPECT_EQ(full.item_count, shown.row_count);
}

INSTANTIATE_TEST_SUITE_P(AllPoints, CrashTest,
                         ::testing::Values(CrashCase{WriteFaultPoint::SequenceUpdate, false, false},
                                           CrashCase{WriteFaultPoint::FirstAnchor, false, false},
                                           CrashCase{WriteFaultPoint::Commit, false, true},
                                           CrashCase{WriteFaultPoint::SecondAnchor, true, true}));

// The last point is reached only on a failing write: a body error, then the
// kill during the acknowledgement check, leaves the old state everywhere.
TEST_F(CrashTest, KilledDuringTheAcknowledgementCheckLeavesTheOldState) {
  const durability::AnchorMark before = disk_anchor().committed;
  cell_.reset();
  admission_.reset();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto cell = open_session(ws_, anchors_);
    if (!cell) _exit(3);
    TestAdmission admission(*cell);
    WriteOptions options;
    options.fault = [](WriteFaultPoint p) {
      if (p == WriteFaultPoint::AcknowledgementCheck) raise(SIGKILL);
      return false;
    };
    (void)r5_write_transaction(admission, WriteSite::W01,
                               [](sqlite::Connection& conn) -> std::expected<int, int> {
                                 (void)conn.exec("INSERT INTO contact VALUES(2, 'x');");
                                 return std::unexpected(1);
                               },
                               options);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  auto fresh = reopen();
  EXPECT_EQ(sqlite::query_int64(fresh, "SELECT count(*) FROM contact")->value_or(-1), 1);
  EXPECT_EQ(database::read_r5_txn_row(fresh)->seq, before.seq);
  EXPECT_EQ(full_digest_of(fresh).digest, before.digest);
}

}  // namespace
}  // namespace tovren::r5::test
