// The write transaction's outcomes: committed, not committed (busy, failed,
// the body's error, a refused lease) and unknown at each fault point, with
// what each leaves in the database, the anchor, the record and the event.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>

#include "base/sqlite_query.h"
#include "infrastructure/database/snapshot.h"
#include "fault_fs.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

using Outcome = WriteOutcome<std::int64_t, std::string>;

class WriteTransactionTest : public WriteFixture {
 protected:
  std::int64_t contacts() {
    auto fresh = reopen();
    return sqlite::query_int64(fresh, "SELECT count(*) FROM contact")->value_or(-1);
  }
  database::TxnRow txn_on_disk() {
    auto fresh = reopen();
    return *database::read_r5_txn_row(fresh);
  }
  bool fenced() {
    return with_record([](durability::WorkspaceConnection& r) { return r.retired; });
  }
  std::vector<std::string> last_codes() { return admission_->events.back().codes; }
};

TEST_F(WriteTransactionTest, CommitMovesSequenceNonceDigestAndBothAnchors) {
  const durability::AnchorMark before = disk_anchor().committed;
  ASSERT_EQ(before.seq, 5u);
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W01, insert_contact(2, "second"));
  ASSERT_TRUE(outcome.committed());
  EXPECT_EQ(outcome.value, 2);

  const database::TxnRow row = txn_on_disk();
  EXPECT_EQ(row.seq, 6u);
  EXPECT_NE(row.nonce, before.nonce);
  const durability::AnchorState anchor = disk_anchor();
  EXPECT_EQ(anchor.committed.seq, 6u);
  EXPECT_EQ(anchor.committed.nonce, row.nonce);
  EXPECT_FALSE(anchor.pending.has_value());
  EXPECT_EQ(anchor.committed.row_count, before.row_count + 2);  // contact and its audit row
  with_record([&](durability::WorkspaceConnection& r) {
    EXPECT_TRUE(durability::anchor_state_equal(r.anchor_state, anchor));
    EXPECT_FALSE(r.retired);
    EXPECT_TRUE(r.connection.is_autocommit());
  });
  ASSERT_EQ(admission_->events.size(), 1u);
  EXPECT_EQ(admission_->events[0].outcome, kWriteOutcomeCommitted);
  EXPECT_EQ(admission_->events[0].epoch, 3u);
  EXPECT_EQ(admission_->events[0].codes, std::vector<std::string>{"WRITE_W01"});
  EXPECT_EQ(admission_->leases_out, 0);

  // The anchor was written twice: pending first, then acknowledged.
  tovren::testing::FaultFileSystem fs;
  WriteOptions options;
  options.file_system = &fs;
  ASSERT_TRUE(r5_write_transaction(*admission_, WriteSite::W02, insert_contact(3, "third"), options).committed());
  EXPECT_EQ(fs.calls(tovren::testing::FsOp::kCreateNewFile), 2);
  EXPECT_EQ(disk_anchor().committed.seq, 7u);
}

TEST_F(WriteTransactionTest, BodyErrorRollsBackAndKeepsTheConnection) {
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W04,
                                         [](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
                                           EXPECT_TRUE(c.exec("INSERT INTO contact VALUES(2, 'x');"));
                                           return std::unexpected(std::string("no"));
                                         });
  EXPECT_EQ(outcome.result, WriteResult::NotCommitted);
  EXPECT_EQ(outcome.reason, NotCommittedReason::BodyError);
  EXPECT_EQ(outcome.body_error, "no");
  EXPECT_EQ(contacts(), 1);
  EXPECT_EQ(txn_on_disk().seq, 5u);
  EXPECT_FALSE(fenced());
  EXPECT_EQ(admission_->events.back().outcome, kWriteOutcomeNotCommitted);
  EXPECT_TRUE(r5_write_transaction(*admission_, WriteSite::W04, insert_contact(2, "x")).committed());
}

TEST_F(WriteTransactionTest, DeniedStatementsFailTheWriteEvenWhenIgnored) {
  for (std::string_view sql : {"COMMIT;", "BEGIN;", "SAVEPOINT s;", "UPDATE tovren_txn SET seq=99;",
                               "DELETE FROM temp.__r5_log_2;", "CREATE TABLE extra(x);"}) {
    Outcome outcome = r5_write_transaction(*admission_, WriteSite::W05,
                                           [sql](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
                                             (void)c.exec("INSERT INTO contact VALUES(2, 'x');");
                                             (void)c.exec(sql);  // denied; the body drops the error
                                             return 0;
                                           });
    EXPECT_EQ(outcome.result, WriteResult::NotCommitted) << sql;
    EXPECT_EQ(outcome.reason, NotCommittedReason::Failed) << sql;
    EXPECT_EQ(contacts(), 1) << sql;
    EXPECT_FALSE(fenced()) << sql;
  }
  EXPECT_EQ(txn_on_disk().seq, 5u);
}

TEST_F(WriteTransactionTest, UserVersionChangeCommitsWithTheNewIdentity) {
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::Security,
                                         [](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
                                           if (!c.exec("PRAGMA user_version=8;")) return std::unexpected(std::string("pragma"));
                                           return 0;
                                         });
  ASSERT_TRUE(outcome.committed());
  with_record([](durability::WorkspaceConnection& r) { EXPECT_EQ((*r.expected_identity)[8], 8); });
  EXPECT_TRUE(r5_write_transaction(*admission_, WriteSite::W01, insert_contact(2, "x")).committed());
}

TEST_F(WriteTransactionTest, BusyDatabaseAnswersBusyWithoutFencing) {
  auto other = reopen();
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE;"));
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W06, insert_contact(2, "x"));
  EXPECT_TRUE(outcome.busy());
  EXPECT_FALSE(fenced());
  EXPECT_EQ(admission_->events.back().outcome, kWriteOutcomeNotCommitted);
  ASSERT_TRUE(other.exec("ROLLBACK;"));
  EXPECT_TRUE(r5_write_transaction(*admission_, WriteSite::W06, insert_contact(2, "x")).committed());
}

TEST_F(WriteTransactionTest, RefusedLeaseRecordsNoWriteEvent) {
  admission_->refuse = domain::LeaseRefusal::SessionBusy;
  bool ran = false;
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W07,
                                         [&](sqlite::Connection&) -> std::expected<std::int64_t, std::string> {
                                           ran = true;
                                           return 0;
                                         });
  EXPECT_EQ(outcome.reason, NotCommittedReason::LeaseRefused);
  EXPECT_EQ(outcome.refusal, domain::LeaseRefusal::SessionBusy);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(admission_->events.empty());
}

TEST_F(WriteTransactionTest, CloseBeginningDuringTheBodyFailsTheWrite) {
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W08,
                                         [&](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
                                           admission_->closing = true;
                                           return insert_contact(2, "x")(c);
                                         });
  EXPECT_EQ(outcome.result, WriteResult::NotCommitted);
  EXPECT_EQ(contacts(), 1);
  EXPECT_FALSE(fenced());
}

// A row changed by another connection is invisible to the change log; the
// write still commits, but its digest no longer matches the file's full
// digest, which is what the next open compares.
TEST_F(WriteTransactionTest, ForeignRowChangeBreaksTheDigestAgreement) {
  {
    auto other = reopen();
    ASSERT_TRUE(other.exec("INSERT INTO contact VALUES(50, 'outside');"));
  }
  ASSERT_TRUE(r5_write_transaction(*admission_, WriteSite::W09, insert_contact(2, "x")).committed());
  auto fresh = reopen();
  EXPECT_NE(full_digest_of(fresh).digest, disk_anchor().committed.digest);
}

TEST_F(WriteTransactionTest, ForeignSequenceChangeFencesBeforeTheWrite) {
  auto other = reopen();
  ASSERT_TRUE(other.exec("UPDATE tovren_txn SET seq=seq+1;"));
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W09, insert_contact(2, "x"));
  EXPECT_EQ(outcome.result, WriteResult::NotCommitted);
  EXPECT_EQ(outcome.code, R5Error::WorkspaceTampered);
  EXPECT_TRUE(fenced());
  Outcome again = r5_write_transaction(*admission_, WriteSite::W09, insert_contact(3, "y"));
  EXPECT_EQ(again.code, R5Error::R5SessionFenced);
  EXPECT_EQ(admission_->events.size(), 2u);
}

TEST_F(WriteTransactionTest, PoisonedCellFailsWithoutTouchingTheConnection) {
  try {
    auto guard = cell_->lock();
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(cell_->poisoned());
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W10, insert_contact(2, "x"));
  EXPECT_EQ(outcome.result, WriteResult::NotCommitted);
  EXPECT_EQ(outcome.reason, NotCommittedReason::Failed);
  EXPECT_EQ(admission_->events.back().codes, std::vector<std::string>{"WRITE_W10"});
}

TEST_F(WriteTransactionTest, NoticesTravelInTheEventBeforeTheTag) {
  with_record([](durability::WorkspaceConnection& r) {
    durability::push_notice_once(r.pending_notices, durability::kParentFlushAccessDenied,
                                 durability::kNoticeSkippedFlush);
    r.retired = true;  // even a write that fails at once reports them
  });
  (void)r5_write_transaction(*admission_, WriteSite::W01, insert_contact(2, "x"));
  EXPECT_EQ(last_codes(), (std::vector<std::string>{"DURABILITY_PARENT_FLUSH_ACCESS_DENIED", "WRITE_W01"}));
  with_record([](durability::WorkspaceConnection& r) { EXPECT_TRUE(r.pending_notices.empty()); });
}

TEST_F(WriteTransactionTest, DeniedFolderFlushStillCommitsAndIsReported) {
  tovren::testing::FaultFileSystem fs;
  fs.fail_always(tovren::testing::FsOp::kSyncDirectory, EACCES);
  WriteOptions options;
  options.file_system = &fs;
  ASSERT_TRUE(r5_write_transaction(*admission_, WriteSite::W02, insert_contact(2, "x"), options).committed());
  EXPECT_EQ(last_codes(), (std::vector<std::string>{"DURABILITY_PARENT_FLUSH_ACCESS_DENIED", "WRITE_W02"}));
}

class SequenceLimitTest : public WriteFixture {
  void SetUp() override { build(INT64_MAX); }
};

TEST_F(SequenceLimitTest, ExhaustedSequenceFailsWithoutFencing) {
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W01, insert_contact(2, "x"));
  EXPECT_EQ(outcome.result, WriteResult::NotCommitted);
  EXPECT_EQ(outcome.code, R5Error::R5SequenceOverflow);
  with_record([](durability::WorkspaceConnection& r) { EXPECT_FALSE(r.retired); });
}

// Each fault point: what the caller sees and what is left on disk.
struct FaultCase {
  WriteFaultPoint point;
  WriteResult result;
  bool database_has_write;
  bool anchor_pending;  // the anchor on disk still names the write as pending
};

class FaultPointTest : public WriteTransactionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultPointTest, EndsAsSpecified) {
  const FaultCase c = GetParam();
  const durability::AnchorMark before = disk_anchor().committed;
  WriteOptions options;
  options.fault = [&](WriteFaultPoint p) { return p == c.point; };
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W01, insert_contact(2, "x"), options);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(contacts(), c.database_has_write ? 2 : 1);
  EXPECT_EQ(txn_on_disk().seq, c.database_has_write ? 6u : 5u);

  const durability::AnchorState anchor = disk_anchor();
  EXPECT_EQ(anchor.committed, before);
  EXPECT_EQ(anchor.pending.has_value(), c.anchor_pending);
  if (anchor.pending) {
    // The pending mark is exactly what the write would have committed.
    EXPECT_EQ(anchor.pending->seq, 6u);
    if (c.database_has_write) {
      auto fresh = reopen();
      const DigestState full = full_digest_of(fresh);
      EXPECT_EQ(anchor.pending->digest, full.digest);
      EXPECT_EQ(anchor.pending->row_count, full.item_count);
      EXPECT_EQ(anchor.pending->nonce, database::read_r5_txn_row(fresh)->nonce);
    }
  }
  const bool unknown = c.result == WriteResult::Unknown;
  EXPECT_EQ(fenced(), unknown);
  EXPECT_EQ(admission_->unknown_writes, unknown ? 1 : 0);
  const WriteEvent& event = admission_->events.back();
  EXPECT_EQ(event.outcome, unknown ? kWriteOutcomeUnknown : kWriteOutcomeNotCommitted);
  if (unknown) {
    EXPECT_EQ(event.codes, (std::vector<std::string>{"WRITE_UNACKNOWLEDGED", "WRITE_W01"}));
    Outcome next = r5_write_transaction(*admission_, WriteSite::W02, insert_contact(3, "y"));
    EXPECT_EQ(next.code, R5Error::R5SessionFenced);
  } else {
    EXPECT_TRUE(r5_write_transaction(*admission_, WriteSite::W02, insert_contact(3, "y")).committed());
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllPoints, FaultPointTest,
    ::testing::Values(FaultCase{WriteFaultPoint::SequenceUpdate, WriteResult::NotCommitted, false, false},
                      FaultCase{WriteFaultPoint::Settle, WriteResult::NotCommitted, false, false},
                      FaultCase{WriteFaultPoint::FirstAnchor, WriteResult::NotCommitted, false, false},
                      FaultCase{WriteFaultPoint::Commit, WriteResult::Unknown, false, true},
                      FaultCase{WriteFaultPoint::SecondAnchor, WriteResult::Unknown, true, true}));

TEST_F(WriteTransactionTest, FailedAcknowledgementCheckMakesAFailedWriteUnknown) {
  WriteOptions options;
  options.fault = [](WriteFaultPoint p) { return p == WriteFaultPoint::AcknowledgementCheck; };
  Outcome outcome = r5_write_transaction(*admission_, WriteSite::W03,
                                         [](sqlite::Connection&) -> std::expected<std::int64_t, std::string> {
                                           return std::unexpected(std::string("body"));
                                         },
                                         options);
  EXPECT_TRUE(outcome.unknown());
  EXPECT_TRUE(fenced());
  EXPECT_EQ(admission_->unknown_writes, 1);
  EXPECT_EQ(last_codes(), (std::vector<std::string>{"WRITE_UNACKNOWLEDGED", "WRITE_W03"}));
}

// The anchor written before "COMMIT;" fails at one of its file steps. Before
// it reached the anchor's name (its sync, its rename) the anchor on disk is
// the one before: the write, rolled back and proved so, is not committed,
// an outcome known (no unknown write counted, no fence), and the next write
// commits. Once renamed (the folder's sync failed) the anchor names the
// write as pending, which the session's own state no longer says: the
// outcome stays unknown and the connection is fenced.
TEST_F(WriteTransactionTest, AFirstAnchorWriteThatFailsBeforeItsRenameLeavesTheWriteNotCommitted) {
  using tovren::testing::FsOp;
  const struct {
    FsOp step;
    bool renamed;
  } cases[] = {{FsOp::kSyncFile, false}, {FsOp::kRenameReplace, false}, {FsOp::kSyncDirectory, true}};
  std::int64_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    tovren::testing::FaultFileSystem fs;
    fs.fail_always(c.step);
    WriteOptions options;
    options.file_system = &fs;
    const durability::AnchorState before = disk_anchor();
    const std::int64_t contacts_before = contacts();
    const int unknown_before = admission_->unknown_writes;
    Outcome outcome = r5_write_transaction(*admission_, WriteSite::W01, insert_contact(id++, "x"), options);
    EXPECT_EQ(outcome.code, R5Error::R5DurableIoFailed);
    EXPECT_EQ(contacts(), contacts_before);
    EXPECT_EQ(disk_anchor().committed, before.committed);
    EXPECT_EQ(disk_anchor().pending.has_value(), c.renamed);
    if (c.renamed) {
      EXPECT_TRUE(outcome.unknown());
      EXPECT_EQ(admission_->unknown_writes, unknown_before + 1);
      with_record([](durability::WorkspaceConnection& r) {
        EXPECT_TRUE(r.retired);
        EXPECT_TRUE(r.anchor_state.pending.has_value());  // kept on a fenced connection
      });
      continue;
    }
    EXPECT_EQ(outcome.result, WriteResult::NotCommitted);
    EXPECT_TRUE(outcome.rolled_back);
    EXPECT_EQ(admission_->unknown_writes, unknown_before);
    EXPECT_EQ(admission_->events.back().outcome, kWriteOutcomeNotCommitted);
    EXPECT_TRUE(durability::anchor_state_equal(disk_anchor(), before));
    with_record([](durability::WorkspaceConnection& r) {
      EXPECT_FALSE(r.retired);
      EXPECT_FALSE(r.anchor_state.pending.has_value());
    });
    EXPECT_TRUE(r5_write_transaction(*admission_, WriteSite::W02, insert_contact(id++, "y")).committed());
    EXPECT_EQ(contacts(), contacts_before + 1);
  }
}

// A body may fold the change log into the write's digest as often as it
// likes: the stored digest and count agree with a full digest of the file
// afterwards, as those of a write that never folded do. The parameter's bit k
// folds after step k; bit 4 folds twice more at the end.
class FoldTest : public WriteFixture, public ::testing::WithParamInterface<unsigned> {};

TEST_P(FoldTest, StoredDigestAgreesWithTheFile) {
  const unsigned folds = GetParam();
  const std::vector<std::string_view> steps = {
      "INSERT INTO contact VALUES(2, 'second');", "UPDATE contact SET name='renamed' WHERE id=1;",
      "INSERT INTO contact VALUES(3, 'third');", "DELETE FROM contact WHERE id=2;"};
  const std::uint64_t count_before = disk_anchor().committed.row_count;
  Outcome outcome = r5_write_transaction(
      *admission_, WriteSite::W03, [&](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
        for (std::size_t k = 0; k < steps.size(); ++k) {
          if (!c.exec(steps[k])) return std::unexpected(std::string("step failed"));
          if (((folds >> k) & 1u) != 0 && !fold_change_log_so_far(c)) return std::unexpected(std::string("fold"));
        }
        if (((folds >> 4) & 1u) != 0 && (!fold_change_log_so_far(c) || !fold_change_log_so_far(c))) {
          return std::unexpected(std::string("fold"));
        }
        return 0;
      });
  ASSERT_TRUE(outcome.committed());
  const durability::AnchorMark mark = disk_anchor().committed;
  auto fresh = reopen();
  const DigestState full = full_digest_of(fresh);
  EXPECT_EQ(mark.digest, full.digest);
  EXPECT_EQ(mark.row_count, full.item_count);
  EXPECT_EQ(mark.row_count, count_before + 3);  // two contacts and their audit rows, less one contact
}

INSTANTIATE_TEST_SUITE_P(Folds, FoldTest, ::testing::Values(0u, 0b1111u, 0b0101u, 0b1000u, 0b10001u));

// A fold outside a body answers a failure and touches nothing; after a fold
// the log tables stay out of the body's reach, and a body that folded and
// then failed leaves the connection at its acknowledged state.
TEST_F(WriteTransactionTest, FoldOutsideABodyFailsAndAFoldedBodyRollsBack) {
  const auto refused = [](std::expected<void, R5Error> folded) {
    return !folded && folded.error() == R5Error::R5WriteFailed;
  };
  with_record([&](durability::WorkspaceConnection& r) { EXPECT_TRUE(refused(fold_change_log_so_far(r.connection))); });
  auto other = reopen();
  for (const bool touch_log : {true, false}) {
    Outcome outcome = r5_write_transaction(*admission_, WriteSite::W04,
                                           [&](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
                                             EXPECT_TRUE(refused(fold_change_log_so_far(other)));
                                             EXPECT_TRUE(c.exec("INSERT INTO contact VALUES(2, 'x');"));
                                             EXPECT_TRUE(fold_change_log_so_far(c));
                                             EXPECT_TRUE(c.exec("INSERT INTO contact VALUES(3, 'y');"));
                                             if (!touch_log) return std::unexpected(std::string("no"));
                                             EXPECT_FALSE(c.exec("DELETE FROM temp.__r5_log_2;"));
                                             return 0;
                                           });
    EXPECT_EQ(outcome.result, WriteResult::NotCommitted) << touch_log;
    EXPECT_EQ(outcome.reason, touch_log ? NotCommittedReason::Failed : NotCommittedReason::BodyError);
    EXPECT_FALSE(fenced());
  }
  EXPECT_TRUE(with_record([](durability::WorkspaceConnection& r) { return verify_write_acknowledged(r); }));
  EXPECT_EQ(contacts(), 1);
  ASSERT_TRUE(r5_write_transaction(*admission_, WriteSite::W04, insert_contact(2, "x")).committed());
  auto fresh = reopen();
  EXPECT_EQ(full_digest_of(fresh).digest, disk_anchor().committed.digest);
}

// A write that asks for its own page-cache bound runs with it from its
// first statement to its digest and anchors, and however it ends leaves the
// connection with the bound every keyed connection has. With reads beside
// the write the cache and its spill bound are widened to 512 MiB, unless the
// write set its own bound, which then bounds both (a large import's commit
// keeps within its memory budget).
TEST_F(WriteTransactionTest, AWriteOwnPageCacheEndsWithTheWrite) {
  const auto cache_size = [](sqlite::Connection& c) {
    return sqlite::query_int64(c, "PRAGMA cache_size")->value_or(0);
  };
  const auto cache_after = [&] {
    return with_record([&](durability::WorkspaceConnection& r) {
      EXPECT_TRUE(database::set_workspace_authorizer(r, database::AuthorizerMode::Open));
      const std::int64_t size = cache_size(r.connection);
      EXPECT_TRUE(database::set_workspace_authorizer(r, database::AuthorizerMode::Locked));
      return size;
    });
  };
  const std::int64_t usual = cache_after();
  ASSERT_EQ(usual, -65536);
  sqlite::Connection* connection = with_record([](durability::WorkspaceConnection& r) { return &r.connection; });
  const auto spill_bound = [](sqlite::Connection& c) {
    return sqlite::query_int64(c, "PRAGMA cache_spill")->value_or(0);
  };
  struct Case {
    std::int64_t kib;
    bool beside;
    bool body_fails;
    std::optional<WriteFaultPoint> fail_at;
    WriteResult result;
  };
  const Case cases[] = {
      {4096, false, false, std::nullopt, WriteResult::Committed},
      {0, false, false, std::nullopt, WriteResult::Committed},
      {4096, false, true, std::nullopt, WriteResult::NotCommitted},
      {0, true, false, std::nullopt, WriteResult::Committed},
      {4096, true, false, std::nullopt, WriteResult::Committed},
      // Last: an unknown outcome fences the session.
      {4096, false, false, WriteFaultPoint::Commit, WriteResult::Unknown},
  };
  std::int64_t id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kib) + (c.beside ? " KiB, reads beside" : " KiB"));
    admission_->reads_beside = c.beside;
    std::int64_t during = 0;
    std::int64_t spill_during = 0;
    WriteOptions options;
    options.page_cache_kib = c.kib;
    options.fault = [&](WriteFaultPoint point) {
      // The authorizer is in mode Open at every fault point after the body.
      if (point == WriteFaultPoint::FirstAnchor) {
        during = cache_size(*connection);
        spill_during = spill_bound(*connection);
      }
      return c.fail_at == point;
    };
    Outcome outcome = r5_write_transaction(*admission_, WriteSite::W04,
                                           [&](sqlite::Connection& db) -> std::expected<std::int64_t, std::string> {
                                             if (!db.exec("INSERT INTO contact VALUES(" + std::to_string(id++) +
                                                          ", 'x');")) {
                                               return std::unexpected(std::string("insert failed"));
                                             }
                                             if (c.body_fails) return std::unexpected(std::string("no"));
                                             return 0;
                                           },
                                           options);
    EXPECT_EQ(outcome.result, c.result);
    if (!c.body_fails) {
      EXPECT_EQ(during, c.kib != 0 ? -c.kib : c.beside ? -524288 : usual);
      // In pages: the larger of the cache and the spill bound.
      if (c.beside && c.kib != 0) {
        EXPECT_TRUE(spill_during > 0 && spill_during <= c.kib / 4) << spill_during;
      }
      if (c.beside && c.kib == 0) {
        EXPECT_GE(spill_during, 100000);
      }
    }
    EXPECT_EQ(cache_after(), usual);
  }
  admission_->reads_beside = false;
}

// Reads beside a write: the write lends the record's kept snapshot
// connection from its "BEGIN IMMEDIATE;" to just before its anchor, a read
// on it sees the committed state before the write, and the connection is the
// record's again afterwards. A write whose changes reached the file (its
// cache written out, as a spill does) holds the file: a read beside it is
// then unavailable (it waits for the write's end) and nothing is fenced. A
// read that finds another file under the database's name fences the session
// and the write does not commit. Without a kept connection the write opens
// one for the reads beside it.
TEST_F(WriteTransactionTest, ReadsBesideTheWriteSeeTheStateBeforeIt) {
  enum class During { Read, FlushThenRead, ReplaceFileThenRead };
  struct Case {
    const char* what;
    bool kept;  // a read kept its connection before the write
    During during;
    std::optional<database::BesideSnapshotFailure> read_fails;
    std::int64_t contacts_seen;  // by the read beside the write
    WriteResult result;
  };
  const Case cases[] = {
      {"a read beside the write", true, During::Read, std::nullopt, 1, WriteResult::Committed},
      {"the write's pages on the file", true, During::FlushThenRead, database::BesideSnapshotFailure::Unavailable,
       -1, WriteResult::Committed},
      {"another file under the name", true, During::ReplaceFileThenRead, database::BesideSnapshotFailure::Failed, -1,
       WriteResult::NotCommitted},
      {"no kept connection", false, During::Read, std::nullopt, 1, WriteResult::Committed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A workspace of its own for each case.
    admission_.reset();
    cell_.reset();
    for (const fs::path& folder : {ws_, anchors_}) {
      fs::remove_all(folder);
      fs::create_directory(folder);
    }
    build(5);
    admission_->reads_beside = true;
    with_record([&](durability::WorkspaceConnection& r) {
      if (!c.kept) return;
      auto snapshot = database::open_read_snapshot(r, nullptr, nullptr);
      ASSERT_TRUE(snapshot.has_value());
      database::keep_read_snapshot(r, std::move(*snapshot));
      ASSERT_TRUE(r.kept_snapshot.has_value());
    });
    std::optional<database::BesideSnapshotFailure> failed;
    std::int64_t seen = -1;
    Outcome outcome = r5_write_transaction(
        *admission_, WriteSite::W04, [&](sqlite::Connection& db) -> std::expected<std::int64_t, std::string> {
          if (!db.exec("INSERT INTO contact VALUES(2, 'second');")) return std::unexpected(std::string("insert"));
          if (c.during == During::FlushThenRead && sqlite3_db_cacheflush(db.native_handle()) != SQLITE_OK) {
            return std::unexpected(std::string("flush"));
          }
          if (c.during == During::ReplaceFileThenRead) {
            fs::copy_file(db_, ws_ / "copy.db");
            fs::rename(ws_ / "copy.db", db_);
          }
          auto snapshot = database::open_snapshot_beside(*cell_, nullptr, nullptr);
          if (!snapshot) {
            failed = snapshot.error();
            return 0;
          }
          seen = sqlite::query_int64(snapshot->connection(), "SELECT count(*) FROM contact")->value_or(-2);
          database::keep_snapshot_beside(*cell_, std::move(*snapshot));
          return 0;
        });
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(failed, c.read_fails);
    EXPECT_EQ(seen, c.contacts_seen);
    EXPECT_EQ(admission_->beside_opened, 1);
    EXPECT_EQ(admission_->beside_ended, admission_->beside_opened);
    // Nothing is lent any more; the record has its connection back after a
    // sound write.
    EXPECT_FALSE(cell_->with_beside_reads([](auto& beside) { return beside.has_value(); }));
    const bool replaced = c.during == During::ReplaceFileThenRead;
    EXPECT_EQ(fenced(), replaced);
    with_record([&](durability::WorkspaceConnection& r) { EXPECT_EQ(r.kept_snapshot.has_value(), !replaced); });
    if (!replaced) {
      EXPECT_EQ(contacts(), 2);
    }
  }
}

}  // namespace
}  // namespace tovren::r5::test
