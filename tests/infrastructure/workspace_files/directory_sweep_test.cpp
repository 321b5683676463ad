// The start-up sweep and the interrupted-write recovery on real folders: each
// leftover kind kept, removed or refused; the journal walk; a real hot journal
// (taken from a write in progress) rolled back on the private copy, published
// and retired; a recovery cut short after each durable rename resumed from
// its anchor; faults on cue through the fault file system.
#include "infrastructure/workspace_files/directory_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "commit_stop.h"
#include "fault_fs.h"
#include "file_contents.h"
#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

using durability::AnchorState;
using durability::NoticeList;
using tovren::testing::FaultFileSystem;
using tovren::testing::FsOp;

std::vector<std::uint8_t> read_all(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Compares the code alone and ignores the notice's other field. Several tests pass one list
// through many calls, so a hit means that the notice was raised at some time since the list was
// made.
bool has_notice(const NoticeList& notices, std::string_view code) {
  return std::any_of(notices.begin(), notices.end(), [&](const auto& n) { return n.code == code; });
}

// Sixteen bytes as 32 lower-case digits. The same id names a private folder and its announcement,
// and that shared id is what makes the two a pair.
const std::string kHex = "00112233445566778899aabbccddeeff";

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolves links in the system's temp path first, so that a refusal for a link can only come
    // from a link the test made.
    root_ = fs::canonical(dir_.path());
    ws_ = root_ / "ws";
    anchors_ = root_ / "anchors";
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
    // SetUp makes folders and names only. The files, and the values of salt_, key_, anchor_ and
    // original_, do not exist until make_workspace has run, so any test that needs a key calls it
    // first.
    db_ = ws_ / "workspace.db";
    journal_ = ws_ / "workspace.db-journal";
  }

  // A keyed workspace with the real schema; its anchor is sealed from the
  // integrity check's mark.
  void make_workspace() {
    {
      // The block closes this connection before the file is read as bytes, so the image below is
      // the finished database.
      auto created = sqlite::Connection::open(db_, {sqlite::OpenAccess::ReadWriteCreate});
      ASSERT_TRUE(created.has_value());
      ASSERT_TRUE(created->apply_key(kKey).has_value());
      ASSERT_TRUE(database::create_workspace_schema(*created).has_value());
      ASSERT_TRUE(
          created->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                        "INSERT INTO tovren_txn VALUES(1, 4, x'00112233445566778899aabbccddeeff');"));
    }
    // An encrypted file starts with its 16-byte salt in the clear. The salt completes key_, and
    // key_ is needed to seal the anchor, so this order cannot change.
    const std::vector<std::uint8_t> image = read_all(db_);
    std::copy(image.begin(), image.begin() + 16, salt_.begin());
    key_ = {kKey, workspace_id_, salt_};
    meta_.dek_generation = 1;
    // The read-only open leaves the file as it is, so the image taken above still holds when it
    // becomes original_.
    auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly);
    ASSERT_TRUE(c.has_value());
    auto result = check_database_integrity(*c, kKey, 1);
    ASSERT_TRUE(result.has_value());
    anchor_.committed = {result->txn.seq, result->txn.nonce, result->digest.digest, result->digest.item_count};
    write_anchor(anchor_);
    original_ = image;
  }

  // Uses a notice list of its own, so that preparing an anchor adds nothing to the list a test
  // examines.
  void write_anchor(const AnchorState& state) {
    NoticeList n;
    ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), key_, anchors_, state, n,
                                         database::inspect_workspace_entry));
  }

  // Reads the anchor back from disk, as the next start would. Tests use it to tell what was really
  // stored from what a call left in the state it was handed.
  AnchorState load() {
    auto state = durability::load_anchor(key_, anchors_, database::inspect_workspace_entry);
    EXPECT_TRUE(state.has_value());
    return std::move(*state);
  }

  // Leaves "workspace.db" with a hot journal: both files as they were on disk
  // during a write whose changes had spilled into the database file.
  void make_hot_journal() {
    // The snapshot folder lies beside the workspace and anchor folders, not in them, so the sweep
    // and the scans do not meet it.
    const fs::path snap = root_ / "snap";
    fs::create_directory(snap);
    {
      auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
      ASSERT_TRUE(c.has_value());
      // Two cached pages cannot hold 60 rows of 3000 bytes, about 180,000 bytes, so SQLite has to
      // write changed pages to the database before any commit, and it syncs the journal before
      // that. The sequence 5 belongs to this unfinished write; a right recovery brings back 4.
      ASSERT_TRUE(
          c->exec("PRAGMA cache_size=2; BEGIN IMMEDIATE; CREATE TABLE junk(x);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60) "
                  "INSERT INTO junk SELECT randomblob(3000) FROM n;"
                  "UPDATE tovren_txn SET seq=5;"));
      ASSERT_TRUE(fs::exists(journal_));
      // Both files are copied while the transaction is open, because the rollback below restores
      // the database and ends the journal.
      fs::copy_file(db_, snap / "workspace.db");
      fs::copy_file(journal_, snap / "workspace.db-journal");
      ASSERT_TRUE(c->exec("ROLLBACK;"));
    }
    // Put back only after the block has closed the connection. The database is overwritten, while
    // the journal's copy expects its name to be free, so a test has to remove any journal of its
    // own before it calls this.
    fs::copy_file(snap / "workspace.db", db_, fs::copy_options::overwrite_existing);
    fs::copy_file(snap / "workspace.db-journal", journal_);
    fs::remove_all(snap);
    // Makes sure that pages did spill. If the file still equalled original_, a recovery that did
    // nothing would pass the tests too.
    ASSERT_NE(read_all(db_), original_);
  }

  // The mark of the live database, checked with a read-only open.
  bool live_matches_anchor() { return verify_recovered_database(ws_, db_, key_, 1, anchor_, false).has_value(); }

  tovren::testing::TempDir dir_;
  fs::path root_, ws_, anchors_, db_, journal_;
  std::array<std::uint8_t, 16> workspace_id_ = {7, 7, 7, 7};
  std::array<std::uint8_t, 16> salt_{};
  RecoveryKey key_;
  durability::KeyMeta meta_;
  AnchorState anchor_;
  // The database bytes as make_workspace left them. Equality with them means that the file was not
  // touched, which is stricter than matching the anchor, since a rolled-back file is encrypted
  // afresh.
  std::vector<std::uint8_t> original_;
};

TEST_F(SweepTest, LeftoversRemovedOrKeptByWhereTheyAre) {
  // The same id is used in both folders on purpose. The copy in the workspace goes although an
  // announcement with its id exists, because an announcement protects only a folder beside it
  // among the anchors.
  fs::create_directory(ws_ / (".r5-recover-" + kHex));
  write_bytes(ws_ / (".r5-recover-" + kHex) / "workspace.db", {1});
  fs::create_directory(anchors_ / (".r5-recover-" + kHex));  // announced: kept
  // One byte is no valid record, and the sweep still keeps the folder, so it goes by the
  // announcement's name here and leaves the content to the later scan.
  write_bytes(anchors_ / ("recovery-" + kHex + ".record"), {1});
  const std::string orphan = ".r5-recover-ffeeddccbbaa99887766554433221100";
  fs::create_directory(anchors_ / orphan);
  fs::create_directory(ws_ / ".tovren-open-snapshot-1");
  // A plain file this time, where the workspace has a folder: both forms of the old snapshot are
  // removed, in both places.
  write_bytes(anchors_ / ".tovren-open-snapshot-x", {2});
  write_bytes(ws_ / "workspace.keymeta", {3});
  // A near miss: ".r5-recovery-note" shares the letters of ".r5-recover-" but not its last hyphen.
  // A looser prefix test would delete or refuse it.
  write_bytes(ws_ / ".r5-recovery-note", {4});

  NoticeList notices;
  ASSERT_TRUE(sweep_startup_leftovers(platform::real_file_system(), ws_, anchors_, notices));
  EXPECT_FALSE(fs::exists(ws_ / (".r5-recover-" + kHex)));
  EXPECT_TRUE(fs::exists(anchors_ / (".r5-recover-" + kHex)));
  EXPECT_FALSE(fs::exists(anchors_ / orphan));
  EXPECT_FALSE(fs::exists(ws_ / ".tovren-open-snapshot-1"));
  EXPECT_FALSE(fs::exists(anchors_ / ".tovren-open-snapshot-x"));
  EXPECT_TRUE(fs::exists(ws_ / "workspace.keymeta"));
  EXPECT_TRUE(fs::exists(ws_ / ".r5-recovery-note"));
  EXPECT_TRUE(has_notice(notices, kOrphanPrivateCopyRemoved));
  EXPECT_TRUE(has_notice(notices, kLegacySnapshotRemoved));
  EXPECT_FALSE(has_notice(notices, kStartupSweepFailed));
}

TEST_F(SweepTest, RefusedNamesStopTheSweepBeforeAnyRemoval) {
  struct Case {
    const char* name;
    std::function<void()> make;
    R5Error error;
  };
  const std::vector<Case> cases = {
      {"upper-case digits", [&] { fs::create_directory(anchors_ / ".r5-recover-00112233445566778899AABBCCDDEEFF"); },
       R5Error::WorkspacePathNotContained},
      {"31 digits", [&] { fs::create_directory(ws_ / ".r5-recover-00112233445566778899aabbccddeef"); },
       R5Error::WorkspacePathNotContained},
      {"link inside a private copy",
       [&] {
         // The folder's own name is well formed, so only the link inside can cause the refusal;
         // the sweep therefore has to look into a private copy before it deletes the tree.
         fs::create_directory(ws_ / (".r5-recover-" + kHex));
         fs::create_symlink(root_, ws_ / (".r5-recover-" + kHex) / "workspace.db");
       },
       R5Error::WorkspacePathNotContained},
      {"linked snapshot", [&] { fs::create_directory_symlink(root_, ws_ / ".tovren-open-snapshot-z"); },
       R5Error::WorkspacePathNotContained},
  };
  for (const Case& c : cases) {
    fs::remove_all(ws_);
    fs::remove_all(anchors_);
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
    // A leftover that the sweep would normally remove. It is still there after each refusal, which
    // shows that the names in both folders are checked before the first deletion.
    fs::create_directory(ws_ / ".tovren-open-snapshot-keep");
    c.make();
    NoticeList notices;
    auto swept = sweep_startup_leftovers(platform::real_file_system(), ws_, anchors_, notices);
    ASSERT_FALSE(swept.has_value()) << c.name;
    EXPECT_EQ(swept.error(), c.error) << c.name;
    EXPECT_TRUE(has_notice(notices, kStartupSweepFailed)) << c.name;
    EXPECT_TRUE(fs::exists(ws_ / ".tovren-open-snapshot-keep")) << c.name;
  }
}

TEST_F(SweepTest, FailedRemovalIsReported) {
  fs::create_directory(ws_ / ".tovren-open-snapshot-1");
  FaultFileSystem faults;
  // Only the removal of trees fails, so the checks of the names still pass. The answer is then the
  // I/O error and not the containment error of a refused name.
  faults.fail_always(FsOp::kRemoveTree);
  NoticeList notices;
  auto swept = sweep_startup_leftovers(faults, ws_, anchors_, notices);
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error(), R5Error::R5DurableIoFailed);
  EXPECT_TRUE(has_notice(notices, kStartupSweepFailed));
}

TEST_F(SweepTest, JournalPresenceAndMoveChecks) {
  write_bytes(db_, {1});
  // No journal is a value, 0, and not an error; for a journal that is there, the value is its
  // length in bytes.
  EXPECT_EQ(journal_present(ws_, db_).value(), 0u);
  write_bytes(journal_, std::vector<std::uint8_t>(77, 1));
  EXPECT_EQ(journal_present(ws_, db_).value(), 77u);
  fs::remove(journal_);
  // The target is a real file in the same folder and the link is refused all the same.
  fs::create_symlink(db_, journal_);
  EXPECT_EQ(journal_present(ws_, db_).error(), R5Error::WorkspacePathNotContained);
  fs::remove(journal_);

  NoticeList notices;
  auto& real = platform::real_file_system();
  // The folder of the target has to exist already, and the move does not create it. The next check
  // leaves out the source instead, with the same code, and the last one shows that a deeper folder
  // is fine once it exists.
  EXPECT_EQ(move_into_place(real, ws_, db_, anchors_, anchors_ / "missing" / "x", notices).error(),
            R5Error::WorkspacePathNotContained);
  EXPECT_EQ(move_into_place(real, ws_, ws_ / "absent", anchors_, anchors_ / "x", notices).error(),
            R5Error::WorkspacePathNotContained);
  fs::create_directory(anchors_ / "sub");
  ASSERT_TRUE(move_into_place(real, ws_, db_, anchors_, anchors_ / "sub" / "x", notices));
  EXPECT_TRUE(fs::exists(anchors_ / "sub" / "x"));
  EXPECT_FALSE(fs::exists(db_));
}

TEST_F(SweepTest, JournalWalkRules) {
  make_workspace();
  make_hot_journal();
  const std::vector<std::uint8_t> good = read_all(journal_);
  // The untouched journal has to pass first; otherwise the refusals below would say nothing about
  // the changes that are meant to cause them.
  ASSERT_TRUE(verify_rollback_journal(ws_, journal_, salt_)) << "a real hot journal";

  // Each call starts again from the good bytes, so changes do not add up. It leaves the changed
  // journal on disk, which is why the good one is written back before the salt check at the end.
  auto with = [&](auto change) {
    std::vector<std::uint8_t> bytes = good;
    change(bytes);
    write_bytes(journal_, bytes);
    return verify_rollback_journal(ws_, journal_, salt_);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    R5Error error;
  };
  // The changes aim at fields of the journal header, all big-endian: the magic in bytes 0 to 7,
  // the record count in 8 to 11, the database's first size in 16 to 19, the sector size in 20 to
  // 23 and the page size in 24 to 27. Setting byte 26 to 0x20 turns a page size of 4096 into 8192,
  // and 0x03 in byte 23 turns a sector of 512 into 515.
  const std::vector<Case> cases = {
      {"four bytes", [](auto& b) { b.resize(4); }, R5Error::RecoveryVerifyFailed},
      {"page size", [](auto& b) { b[26] = 0x20; }, R5Error::RecoveryVerifyFailed},
      {"sector not a power of two", [](auto& b) { b[23] = 0x03; }, R5Error::RecoveryVerifyFailed},
      {"no initial size", [](auto& b) { b[16] = b[17] = b[18] = b[19] = 0; }, R5Error::RecoveryVerifyFailed},
      {"last record cut short",
       [](auto& b) {
         auto be32 = [&](std::size_t at) {
           return (std::size_t{b[at]} << 24) | (std::size_t{b[at + 1]} << 16) | (std::size_t{b[at + 2]} << 8) |
                  b[at + 3];
         };
         // A record is a 4-byte page number, a page of 4096 bytes and a 4-byte checksum, 4104 in
         // all. With a sector of 512 and 3 records the full length is 12824, and the journal is
         // cut to 12823, one byte short of what its count claims.
         b.resize(be32(20) + be32(8) * 4104 - 1);
       },
       R5Error::RecoveryVerifyFailed},
      {"another magic: no record", [](auto& b) { b[0] ^= 1; }, R5Error::RecoveryVerifyFailed},
      {"super-journal",
       [](auto& b) {
         // SQLite ends a journal that names a super-journal with these eight bytes, the same as
         // its header magic. Finding them at the end is enough for the refusal, which has its own
         // code.
         b.insert(b.end(), {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7});
       },
       R5Error::RecoverySuperjournalRejected},
  };
  for (const Case& c : cases) {
    auto walked = with(c.change);
    ASSERT_FALSE(walked.has_value()) << c.name;
    EXPECT_EQ(walked.error(), c.error) << c.name;
  }
  // Every page-1 image must carry the cipher salt.
  std::array<std::uint8_t, 16> other = salt_;
  // The journal is good here and only the expected salt differs. The first page's image begins
  // with the salt in the clear, so a journal from another database is found out without decrypting
  // it.
  other[0] ^= 1;
  write_bytes(journal_, good);
  EXPECT_EQ(verify_rollback_journal(ws_, journal_, other).error(), R5Error::RecoveryVerifyFailed);
}

TEST_F(SweepTest, HotJournalRecoveredPublishedAndRetired) {
  make_workspace();
  make_hot_journal();
  NoticeList notices;
  // This copy is loaded from disk, and publish_recovery updates it along with the stored anchor;
  // the comparison with load() further down checks that the two still agree.
  AnchorState anchor = load();
  // Sweep, scan, then journal: the sweep clears orphans first, so what the scan finds afterwards
  // has an announcement to explain it.
  ASSERT_TRUE(sweep_startup_leftovers(platform::real_file_system(), ws_, anchors_, notices));
  ASSERT_TRUE(scan_recovery_copies(anchors_, key_));
  ASSERT_GT(journal_present(ws_, db_).value(), 0u);
  auto published = publish_recovery(platform::real_file_system(), ws_, anchors_, key_, meta_, anchor, false, notices);
  ASSERT_TRUE(published.has_value()) << durability::r5_error_code(published.error());

  EXPECT_FALSE(fs::exists(journal_));
  // Pages are encrypted afresh when written back, so the bytes differ; the
  // content must match the anchor.
  EXPECT_TRUE(live_matches_anchor());
  ASSERT_TRUE(anchor.recovery1.has_value());
  // All file names of a recovery follow from its id, so the anchor's record is enough to find them
  // again after a restart.
  const RecoveryPaths paths = recovery_paths(anchor.recovery1->id, ws_, anchors_);
  // The files as they were found are kept, with the announcement, until the recovery is retired.
  // The private database is gone because it was moved into place, not copied.
  EXPECT_TRUE(fs::exists(paths.pre_db));
  EXPECT_TRUE(fs::exists(paths.pre_journal));
  EXPECT_TRUE(fs::exists(paths.announcement));
  EXPECT_FALSE(fs::exists(paths.private_db));
  EXPECT_TRUE(anchor_state_equal(load(), anchor));
  EXPECT_FALSE(has_notice(notices, kUserAuthorizedZeroJournal));

  // The resumption of a published state 6 only verifies.
  ASSERT_TRUE(recover_interrupted_write(platform::real_file_system(), ws_, anchors_, key_, meta_, anchor, notices));

  // The caller moves the recovery to the second record; retirement clears it.
  anchor.recovery2 = anchor.recovery1;
  // The record has to leave the first place as it enters the second, and the anchor is written
  // before the next call, so that disk and memory tell the same story.
  anchor.recovery1.reset();
  write_anchor(anchor);
  ASSERT_TRUE(recover_interrupted_write(platform::real_file_system(), ws_, anchors_, key_, meta_, anchor, notices));
  // Retirement clears the record in the state it was handed and in the stored anchor, and removes
  // both set-aside files, the private folder and the announcement.
  auto retired = retire_recovery_copy(platform::real_file_system(), ws_, anchors_, key_, anchor, notices);
  ASSERT_TRUE(retired.has_value()) << durability::r5_error_code(retired.error());
  EXPECT_FALSE(anchor.recovery2.has_value());
  EXPECT_FALSE(load().recovery2.has_value());
  EXPECT_FALSE(fs::exists(paths.pre_db));
  EXPECT_FALSE(fs::exists(paths.pre_journal));
  EXPECT_FALSE(fs::exists(paths.private_dir));
  EXPECT_FALSE(fs::exists(paths.announcement));
  EXPECT_TRUE(has_notice(notices, kRecoveryRetired));
  // Nothing is left to retire by now, and the call still succeeds, so a caller may repeat it.
  EXPECT_TRUE(retire_private_copies(platform::real_file_system(), anchors_, key_, false, false, notices));
  EXPECT_TRUE(live_matches_anchor());
}

TEST_F(SweepTest, ZeroJournalNeedsAuthorisation) {
  make_workspace();
  // The magic is zero but a record count is there: not the header SQLite
  // writes before its first sync.
  std::vector<std::uint8_t> zero_magic(512, 0);
  // Byte 11 is the lowest byte of the record count, so the header claims one record while its
  // magic is all zero.
  zero_magic[11] = 1;
  write_bytes(journal_, zero_magic);
  NoticeList notices;
  AnchorState anchor = load();
  auto refused = publish_recovery(platform::real_file_system(), ws_, anchors_, key_, meta_, anchor, false, notices);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::RecoveryVerifyFailed);

  // The same journal, which the refusal left in place, is accepted once the flag is true. The
  // notice records that this was authorised.
  auto accepted = publish_recovery(platform::real_file_system(), ws_, anchors_, key_, meta_, anchor, true, notices);
  ASSERT_TRUE(accepted.has_value()) << durability::r5_error_code(accepted.error());
  EXPECT_EQ(anchor.recovery1->kind, 1);
  EXPECT_TRUE(has_notice(notices, kUserAuthorizedZeroJournal));
  EXPECT_FALSE(fs::exists(journal_));
  // The database was not changed in this test, so it has to match the anchor whatever the journal
  // claimed.
  EXPECT_TRUE(live_matches_anchor());
}

// A write cut short before SQLite first synced its journal: the header still
// has no magic and no record count, and the database file was never touched.
// At every length of that journal the start-up sets it aside whole and the
// database opens against its anchor.
TEST_F(SweepTest, JournalCutBeforeItsFirstSyncIsSetAsideAtEveryLength) {
  make_workspace();
  std::vector<std::uint8_t> unsynced;
  {
    // No small cache is set here, unlike in make_hot_journal, so the change stays in memory and
    // SQLite has no reason yet to sync the journal. The bytes are read before the rollback, which
    // ends the journal.
    auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->exec("BEGIN IMMEDIATE; UPDATE tovren_txn SET seq=5;"));
    unsynced = read_all(journal_);
    ASSERT_TRUE(c->exec("ROLLBACK;"));
  }
  ASSERT_GE(unsynced.size(), 512u + 4104u);  // the header's sector and a record
  // Twelve bytes cover the magic and the record count, the two fields that SQLite fills in only
  // when it syncs the journal.
  ASSERT_TRUE(std::all_of(unsynced.begin(), unsynced.begin() + 12, [](std::uint8_t b) { return b == 0; }));
  ASSERT_EQ(read_all(db_), original_);

  // Every length is a journal without records; the whole start-up recovery
  // runs at the header's edges and around every record boundary (the rest
  // differs only in how many record bytes are there).
  std::vector<std::size_t> full_runs;
  // Lengths 1 to 13 end inside, at and just past the twelve bytes of magic and count; 27 and 28
  // lie at the end of the header's fields.
  for (std::size_t length = 1; length <= 13; ++length) full_runs.push_back(length);
  full_runs.insert(full_runs.end(), {27, 28});
  // Steps through the record boundaries: 512, then 4616, then 8720, each with the length one below
  // and one above. For a journal of 4616 bytes that gives 511, 512, 513, 4615 and 4616, and the
  // length check leaves out 4617. Duplicates do no harm, since the list is only searched.
  for (std::size_t edge = 512; edge <= unsynced.size(); edge += 4104) {
    for (std::size_t length : {edge - 1, edge, edge + 1}) {
      if (length <= unsynced.size()) full_runs.push_back(length);
    }
  }
  full_runs.push_back(unsynced.size());
  auto& real = platform::real_file_system();
  write_bytes(journal_, unsynced);
  // Runs downwards because each round shortens the file left by the one before. It stops at 1: an
  // empty journal is a different case, which the start-up test covers.
  for (std::size_t length = unsynced.size(); length >= 1; --length) {
    SCOPED_TRACE(length);
    fs::resize_file(journal_, length);
    // Compares the whole result with true, so an error fails here just as a false would.
    ASSERT_EQ(journal_without_records(ws_, db_), true);
    if (std::find(full_runs.begin(), full_runs.end(), length) == full_runs.end()) continue;
    const std::vector<std::uint8_t> cut(unsynced.begin(), unsynced.begin() + static_cast<std::ptrdiff_t>(length));
    NoticeList notices;
    std::optional<AnchorState> anchor = load();
    auto recovered = recover_workspace_at_startup(real, ws_, anchors_, key_, meta_, anchor, notices);
    ASSERT_TRUE(recovered.has_value()) << durability::r5_error_code(recovered.error());
    ASSERT_FALSE(fs::exists(journal_));
    // Setting a journal aside is not a recovery: the anchor gets no record, and nothing has to be
    // resumed or retired later.
    EXPECT_FALSE(anchor->recovery1.has_value());
    EXPECT_TRUE(has_notice(notices, kUnsyncedJournalSetAside));
    // The end of the new name is not fixed, so the file is found by its prefix. Exactly one may
    // match, which is why each round removes its own.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(ws_)) {
      if (entry.path().filename().string().starts_with("workspace.db-journal.abandoned-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_all(aside[0]), cut);
    ASSERT_EQ(read_all(db_), original_);
    fs::remove(aside[0]);
    // The start-up moved the journal away, so it is written back at its present length; the next
    // round's resize needs an existing file.
    write_bytes(journal_, cut);
  }
  fs::remove(journal_);
  EXPECT_TRUE(live_matches_anchor());  // the file is the one the anchor sealed, byte for byte
  // Once SQLite wrote the magic and the count, the journal has records.
  std::vector<std::uint8_t> synced = unsynced;
  constexpr std::array<std::uint8_t, 8> kMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::copy(kMagic.begin(), kMagic.end(), synced.begin());
  synced[11] = 1;
  write_bytes(journal_, synced);
  EXPECT_EQ(journal_without_records(ws_, db_), false);
  // Has to go before make_hot_journal opens the database: with its magic and count in place,
  // SQLite would treat this journal as a hot one and act on it.
  fs::remove(journal_);

  // A journal whose header SQLite did sync goes to the rollback as before.
  make_hot_journal();
  NoticeList notices;
  std::optional<AnchorState> anchor = load();
  ASSERT_TRUE(recover_workspace_at_startup(real, ws_, anchors_, key_, meta_, anchor, notices));
  // The opposite outcome to the rounds above: a synced journal leads to a recovery record and no
  // set-aside notice.
  EXPECT_TRUE(anchor->recovery1.has_value());
  EXPECT_FALSE(has_notice(notices, kUnsyncedJournalSetAside));
}

TEST_F(SweepTest, TemporariesOfCutShortWritesAreRemoved) {
  const std::string hex16 = "0123456789abcdef";
  // A temporary counts as one only if a name comes before ".tmp-", exactly 16 lower-case hex
  // digits follow and it is a plain file. Each entry that has to stay breaks one of these rules.
  const std::vector<fs::path> removed = {ws_ / ("workspace.keymeta.tmp-" + hex16),
                                         anchors_ / ("0505050505.anchor.tmp-" + hex16)};
  const std::vector<fs::path> kept = {ws_ / ("workspace.keymeta.tmp-" + hex16.substr(1)),   // 15 digits
                                      ws_ / ("workspace.keymeta.tmp-0123456789ABCDEF"),      // upper case
                                      anchors_ / (".tmp-" + hex16)};                          // no name before
  for (const fs::path& path : removed) write_bytes(path, {1});
  for (const fs::path& path : kept) write_bytes(path, {1});
  fs::create_directory(ws_ / ("folder.tmp-" + hex16));                                     // not a file
  // The link points to a file that does not exist here, so the check below asks is_symlink; exists
  // would follow the link and answer false. The sweep leaves this link alone and still succeeds,
  // while a linked snapshot stops it.
  fs::create_symlink(ws_ / "workspace.keymeta", anchors_ / ("link.anchor.tmp-" + hex16));  // a link
  NoticeList notices;
  ASSERT_TRUE(sweep_startup_leftovers(platform::real_file_system(), ws_, anchors_, notices));
  for (const fs::path& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_directory(ws_ / ("folder.tmp-" + hex16)));
  EXPECT_TRUE(fs::is_symlink(anchors_ / ("link.anchor.tmp-" + hex16)));
  EXPECT_TRUE(has_notice(notices, kDurableTemporaryRemoved));
}

// Renames of a publication, in order: the announcement, the anchor with the
// recovery, journal set aside, database set aside, recovered copy in place.
TEST_F(SweepTest, CutShortAfterEachRenameIsResumed) {
  // The failing rename is number n, so the ones before it have taken effect. With 3, the anchor
  // carries the recovery and both live files are in place; with 4, the journal is set aside; with
  // 5, the database is too, and the workspace has none until the recovery is resumed.
  for (int n : {3, 4, 5}) {
    SCOPED_TRACE(n);
    fs::remove_all(ws_);
    fs::remove_all(anchors_);
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
    make_workspace();
    make_hot_journal();
    FaultFileSystem faults;
    faults.fail_nth(FsOp::kRenameReplace, n);
    NoticeList notices;
    AnchorState anchor = load();
    auto cut = publish_recovery(faults, ws_, anchors_, key_, meta_, anchor, false, notices);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), R5Error::R5DurableIoFailed);
    // The notice goes with a failure after the anchor took the recovery; a failure before that
    // point does not raise it, as the test with the failing folder shows.
    EXPECT_TRUE(has_notice(notices, kRecoveryPublishPendingNotice));

    // Loaded again from disk, because the next process has nothing else to go by than the stored
    // anchor and the files.
    AnchorState resumed = load();
    ASSERT_TRUE(resumed.recovery1.has_value());
    NoticeList next;
    auto recovered = recover_interrupted_write(platform::real_file_system(), ws_, anchors_, key_, meta_, resumed, next);
    ASSERT_TRUE(recovered.has_value()) << durability::r5_error_code(recovered.error());
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_TRUE(live_matches_anchor());
  }
}

// A write stopped inside its "COMMIT;" (after its first page write, SQLite
// refuses the file on its own: its first page already counts the pages the
// commit adds; before the journal's deletion, the file holds the write
// whole). With the anchor written before "COMMIT;" (the write pending), both
// are rolled back to the committed mark; a found counter row that is neither
// the committed nor the pending write's is refused and leaves the live files.
TEST_F(SweepTest, AWriteStoppedInsideItsCommitIsRecoveredWhenTheAnchorCarriesIt) {
  // The same sixteen bytes as in the SQL below, so a pending mark with sequence 5 names exactly
  // the write that was stopped. With 6 it names a write that the file does not show.
  const std::array<std::uint8_t, 16> pending_nonce = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  struct Case {
    const char* name;
    tovren::testing::CommitPoint point;
    int count;
    std::uint64_t pending_seq;  // the write the anchor carries as pending
    bool recovered;
  };
  const Case cases[] = {
      {"first page written", tovren::testing::CommitPoint::kAfterPageWrite, 1, 5, true},
      {"every page written", tovren::testing::CommitPoint::kBeforeJournalDelete, 1, 5, true},
      {"another write pending", tovren::testing::CommitPoint::kBeforeJournalDelete, 1, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ws_);
    fs::remove_all(anchors_);
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
    make_workspace();
    tovren::testing::CommitStopHarness harness(db_);
    tovren::testing::CommitStop stop;
    stop.point = c.point;
    stop.count = c.count;
    const auto ended = harness.run(stop, [&] {
      auto w = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
      // The return values 3 and 4 tell a failed open from a failed statement; the assertion on
      // ended.stopped prints the code if the stop did not happen.
      if (!w || !database::apply_connection_pragmas(*w)) return 3;
      // 400 values of 600 hex digits come to about 240,000 characters, so the commit adds many
      // pages, and a stop after the first page write leaves the file half changed.
      const bool ran = w->exec(
          "BEGIN IMMEDIATE;"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
          "INSERT INTO app_metadata SELECT 'key' || i, hex(randomblob(300)) FROM n;"
          "UPDATE tovren_txn SET seq=5, nonce=x'09090909090909090909090909090909';"
          "COMMIT;").has_value();
      return ran ? 0 : 4;
    });
    ASSERT_TRUE(ended.stopped) << ended.exit_code;
    ASSERT_EQ(ended.tally.commits, 1);
    const std::vector<std::uint8_t> found_db = read_all(db_);
    const std::vector<std::uint8_t> found_journal = read_all(journal_);

    AnchorState anchor = load();
    // The digest is left blank and the count is a filler, and the first two cases still recover,
    // so a found write is recognised by its sequence and nonce and not by the pending digest.
    anchor.pending = durability::AnchorMark{c.pending_seq, pending_nonce, {}, 1};
    write_anchor(anchor);
    NoticeList notices;
    auto published = publish_recovery(platform::real_file_system(), ws_, anchors_, key_, meta_, anchor, false, notices);
    if (c.recovered) {
      ASSERT_TRUE(published.has_value()) << durability::r5_error_code(published.error());
      EXPECT_FALSE(fs::exists(journal_));
      // The comparison uses anchor_, which still holds sequence 4, so success means that the write
      // with sequence 5 was undone and not completed.
      EXPECT_TRUE(live_matches_anchor());
    } else {
      ASSERT_FALSE(published.has_value());
      EXPECT_EQ(published.error(), R5Error::RecoveryVerifyFailed);
      // A refusal changes nothing: both live files keep their bytes and the stored anchor gets no
      // recovery record, so the evidence is there for the next attempt.
      EXPECT_EQ(read_all(db_), found_db);
      EXPECT_EQ(read_all(journal_), found_journal);
      EXPECT_FALSE(load().recovery1.has_value());
    }
  }
}

TEST_F(SweepTest, FailureBeforeTheAnchorDiscardsThePrivateCopy) {
  make_workspace();
  make_hot_journal();
  FaultFileSystem faults;
  // The private folder cannot be made, so the publication ends before its first rename and before
  // the anchor knows of it. The code is therefore RecoveryCopyFailed and not the durable I/O
  // error.
  faults.fail_always(FsOp::kCreateDirectory);
  NoticeList notices;
  AnchorState anchor = load();
  auto failed = publish_recovery(faults, ws_, anchors_, key_, meta_, anchor, false, notices);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), R5Error::RecoveryCopyFailed);
  EXPECT_FALSE(has_notice(notices, kRecoveryPublishPendingNotice));
  EXPECT_FALSE(anchor.recovery1.has_value());
  EXPECT_TRUE(fs::exists(journal_));
  auto scan = scan_recovery_copies(anchors_, key_);
  ASSERT_TRUE(scan.has_value());
  // An empty scan means that no private folder and no announcement stayed behind, so the next
  // start can begin the recovery anew.
  EXPECT_TRUE(scan->empty());
}

TEST_F(SweepTest, TamperedSetAsideCopyIsInconsistent) {
  make_workspace();
  make_hot_journal();
  FaultFileSystem faults;
  faults.fail_nth(FsOp::kRenameReplace, 4);  // stops with the journal set aside
  NoticeList notices;
  AnchorState anchor = load();
  ASSERT_FALSE(publish_recovery(faults, ws_, anchors_, key_, meta_, anchor, false, notices));
  AnchorState resumed = load();
  const RecoveryPaths paths = recovery_paths(resumed.recovery1->id, ws_, anchors_);
  std::vector<std::uint8_t> pj = read_all(paths.pre_journal);
  // One flipped bit leaves the length as it was, so the set-aside copy has to be checked by
  // content before the recovery goes on.
  pj.back() ^= 1;
  write_bytes(paths.pre_journal, pj);
  EXPECT_EQ(
      recover_interrupted_write(platform::real_file_system(), ws_, anchors_, key_, meta_, resumed, notices).error(),
      R5Error::RecoveryPublishInconsistent);
}

TEST_F(SweepTest, ScanRefusesWhatNoRecoveryExplains) {
  make_workspace();
  // An announcement of exactly 1024 bytes is opened (and is no anchor record);
  // one of 1025 bytes is refused unread.
  const fs::path announcement = anchors_ / ("recovery-" + kHex + ".record");
  write_bytes(announcement, std::vector<std::uint8_t>(1024, 0x41));
  EXPECT_EQ(scan_recovery_copies(anchors_, key_).error(), R5Error::AnchorVersionUnsupported);
  write_bytes(announcement, std::vector<std::uint8_t>(1025, 0x41));
  EXPECT_EQ(scan_recovery_copies(anchors_, key_).error(), R5Error::AnchorInvalid);
  fs::remove(announcement);

  // A private folder without its announcement.
  fs::create_directory(anchors_ / (".r5-recover-" + kHex));
  EXPECT_EQ(scan_recovery_copies(anchors_, key_).error(), R5Error::RecoveryPublishInconsistent);

  // An announced private folder with a foreign file.
  AnchorState announced = durability::clone_anchor_state(anchor_);
  durability::AnchorRecoveryRecord record;
  // The id in the record has to be the one in the file names, so it is decoded from the same
  // digits.
  ASSERT_TRUE(hex_decode_lower_exact(kHex, record.id));
  announced.recovery1 = record;
  auto sealed = durability::seal_anchor(key_, announced);
  ASSERT_TRUE(sealed.has_value());
  // An announcement is itself a sealed anchor with the recovery in its first record. The private
  // folder made above is still there, and this file turns it from unexplained into announced.
  write_bytes(announcement, *sealed);
  ASSERT_TRUE(scan_recovery_copies(anchors_, key_).has_value());
  write_bytes(anchors_ / (".r5-recover-" + kHex) / "notes.txt", {1});
  EXPECT_EQ(scan_recovery_copies(anchors_, key_).error(), R5Error::WorkspaceUnsupportedSidecar);
  fs::remove(anchors_ / (".r5-recover-" + kHex) / "notes.txt");

  // Retiring announced copies needs both records empty.
  NoticeList notices;
  // The two flags say whether the first and the second recovery record are in use. One true flag
  // is enough for a refusal, since the copies may still be needed to finish that recovery.
  EXPECT_EQ(retire_private_copies(platform::real_file_system(), anchors_, key_, true, false, notices).error(),
            R5Error::RecoveryPublishPending);
  ASSERT_TRUE(retire_private_copies(platform::real_file_system(), anchors_, key_, false, false, notices));
  EXPECT_FALSE(fs::exists(announcement));
  EXPECT_FALSE(fs::exists(anchors_ / (".r5-recover-" + kHex)));
  EXPECT_TRUE(has_notice(notices, kPrivateCopyRetired));
}

TEST_F(SweepTest, StartupDecidesFromDatabaseAndAnchor) {
  make_workspace();
  auto& real = platform::real_file_system();
  NoticeList notices;
  std::optional<AnchorState> none;
  // The database is there but no anchor was passed in, and that is refused even though no journal
  // calls for a recovery.
  EXPECT_EQ(recover_workspace_at_startup(real, ws_, anchors_, key_, meta_, none, notices).error(),
            R5Error::AnchorMissing);

  // An empty journal: nothing runs, the caller's checks decide.
  write_bytes(journal_, {});
  std::optional<AnchorState> anchor = load();
  ASSERT_TRUE(recover_workspace_at_startup(real, ws_, anchors_, key_, meta_, anchor, notices));
  EXPECT_TRUE(fs::exists(journal_));
  EXPECT_FALSE(anchor->recovery1.has_value());
  // make_hot_journal copies its journal to this name without overwriting, so the empty one has to
  // go first.
  fs::remove(journal_);

  // A hot journal is recovered.
  make_hot_journal();
  ASSERT_TRUE(recover_workspace_at_startup(real, ws_, anchors_, key_, meta_, anchor, notices));
  EXPECT_TRUE(anchor->recovery1.has_value());
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_TRUE(live_matches_anchor());

  // No database and no first recovery record.
  fs::remove(db_);
  // With this record set, a missing database could be a publication cut short between its last two
  // renames. Once it is cleared, nothing explains the gap, and the answer is KeyDbMissing.
  anchor->recovery1.reset();
  EXPECT_EQ(recover_workspace_at_startup(real, ws_, anchors_, key_, meta_, anchor, notices).error(),
            R5Error::KeyDbMissing);
  // Without an anchor the answer is the same, so a missing database is reported ahead of a missing
  // anchor.
  EXPECT_EQ(recover_workspace_at_startup(real, ws_, anchors_, key_, meta_, none, notices).error(),
            R5Error::KeyDbMissing);
}

}  // namespace
}  // namespace tovren::r5::test
