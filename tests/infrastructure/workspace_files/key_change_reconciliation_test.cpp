// Key-change reconciliation on real files: the staged-anchor reader and the
// rotation checks with their refusals, the publication of the pending key
// metadata, the settlement of an anchor's pending mark, the two sequences
// that finish a committed rotation, and kill-the-child crashes at every step
// of the finalisation followed by a second run that finishes it.
#include "infrastructure/workspace_files/key_change_reconciliation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "infrastructure/durability/keymeta_file.h"
#include "base/hex.h"
#include "rotation_fixture.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

using durability::AnchorMark;
using durability::AnchorState;
using durability::NoticeList;

// Looks at the code alone, so a notice counts as present whatever else it carries and however
// often it was added. Tests that care about the number check the list's size or emptiness instead.
bool has_notice(const NoticeList& notices, std::string_view code) {
  return std::any_of(notices.begin(), notices.end(), [&](const auto& n) { return n.code == code; });
}

// Answers 0 when the file cannot be read by stat, so a missing file never compares equal to an
// existing one. A file replaced by rename shows another inode even when its bytes are the same,
// which a comparison of contents would miss.
std::uint64_t inode_of(const rfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Adds to the rotation fixture the two pieces that the plain tests and the crash tests share: one
// check of the end state and one imitation of the next unlock. An ASSERT that fails inside
// expect_finished leaves only that helper, so the calling test goes on after it.
class KeyChangeTest : public RotationFixture {
 protected:
  // The end state of a finished rotation: everything published, nothing
  // staged, the old image kept, the database verified against the anchor.
  void expect_finished() {
    EXPECT_FALSE(rfs::exists(ws_ / "workspace.keymeta.pending"));
    EXPECT_FALSE(rfs::exists(staged_path()));
    auto live_meta = durability::read_keymeta(ws_, database::inspect_workspace_entry);
    ASSERT_TRUE(live_meta.has_value());
    EXPECT_TRUE(durability::keymeta_equal(*live_meta, new_meta_));
    auto kept = durability::read_keymeta_named(ws_, "workspace.keymeta.superseded-r1",
                                               database::inspect_workspace_entry);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(durability::keymeta_equal(*kept, old_meta_));
    // The anchor is opened with the new key and must equal the staged state, so this fails both
    // when the old anchor is still live and when a different one was published in its place.
    auto live = durability::load_anchor(new_key(), anchors_, database::inspect_workspace_entry);
    ASSERT_TRUE(live.has_value()) << durability::r5_error_code(live.error());
    EXPECT_TRUE(durability::anchor_state_equal(*live, staged_));
    // The database itself is never rewritten by the finalisation; the staged
    // anchor that is now live was verified against it.
    EXPECT_EQ(read_raw(ws_ / "workspace.db"), db_bytes_);
  }

  // What the next unlock with the new secret does: sequence 1 while the
  // pending key metadata exists, else the normal-path rule (sequence 2 when
  // the live anchor does not open under the new key).
  std::expected<void, R5Error> next_unlock(NoticeList& notices) {
    // The file on disk alone selects the sequence, not anything remembered from an earlier run, so
    // a run after a crash picks up wherever the files were left.
    if (rfs::exists(ws_ / "workspace.keymeta.pending")) {
      return finalize_committed_rotation(ws_, anchors_, new_key(), old_meta_, new_meta_, notices);
    }
    // This path takes the metadata from the live file, because after publication that file is the
    // one the staged anchor has to fit. The flag that settle_staged_anchor returns is dropped:
    // false means there was nothing to settle, which is a success as well.
    auto live_meta = durability::read_keymeta(ws_, database::inspect_workspace_entry);
    if (!live_meta) return std::unexpected(live_meta.error());
    auto settled = settle_staged_anchor(ws_, anchors_, new_key(), *live_meta, notices);
    if (!settled) return std::unexpected(settled.error());
    return {};
  }
};

TEST_F(KeyChangeTest, CommittedRotationIsFinalized) {
  NoticeList notices;
  auto done = finalize_committed_rotation(ws_, anchors_, new_key(), old_meta_, new_meta_, notices);
  ASSERT_TRUE(done.has_value()) << durability::r5_error_code(done.error());
  expect_finished();
  auto live = durability::load_anchor(new_key(), anchors_, database::inspect_workspace_entry);
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(verify_workspace_copy(ws_, 2, kNewKey, *live).has_value());
  EXPECT_TRUE(has_notice(notices, kRotationFinalizedNotice));
  EXPECT_TRUE(has_notice(notices, kRecoveryKitReissueRequiredNotice));
  // Once published, a further run has nothing to do.
  NoticeList again;
  // The pending metadata and the staged anchor are gone by now, so the call must answer false and
  // add no notice. A repeated finalisation notice would tell the user of a second rotation that
  // never took place.
  auto settled = settle_staged_anchor(ws_, anchors_, new_key(), new_meta_, again);
  ASSERT_TRUE(settled.has_value());
  EXPECT_FALSE(*settled);
  EXPECT_TRUE(again.empty());
}

// Finds the size limit from both sides by the error code: 1024 bytes of 0x41 get as far as the
// magic, while 1025 of them are refused with another error. A limit moved by one byte in either
// direction changes one of the two answers.
TEST_F(KeyChangeTest, StagedAnchorSizeLimit) {
  std::vector<std::uint8_t> bytes(1024, 0x41);
  write_raw(staged_path(), bytes);
  auto read = read_pending_anchor(new_key(), anchors_, new_meta_);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), R5Error::AnchorVersionUnsupported);  // read whole, refused by its magic
  bytes.push_back(0x41);
  write_raw(staged_path(), bytes);
  read = read_pending_anchor(new_key(), anchors_, new_meta_);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), R5Error::AnchorInvalid);
  // A staged anchor that is absent has an error of its own, distinct from one that is present but
  // does not open, so a caller can tell the two states apart.
  rfs::remove(staged_path());
  read = read_pending_anchor(new_key(), anchors_, new_meta_);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), R5Error::WorkspacePathNotContained);
}

// Each case changes one part of a good staged anchor and writes it again. The expected
// RotationStale shows that the anchor opened and was refused for its content; an anchor that does
// not open gives AnchorInvalid, as the last step shows.
TEST_F(KeyChangeTest, StagedAnchorMustBeCleanForTheNewKeyMetadata) {
  struct Case {
    const char* name;
    void (*change)(AnchorState&);
  };
  // The pending case copies the committed mark, so the two marks agree and the mere presence of a
  // pending mark is what gets refused. In the same way an empty recovery record is enough.
  const Case cases[] = {
      {"announces a next digest", [](AnchorState& s) { s.next_keymeta_digest[0] = 1; }},
      {"announces a next generation", [](AnchorState& s) { s.next_keymeta_generation = 3; }},
      {"another generation", [](AnchorState& s) { s.keymeta_generation = 3; }},
      {"another digest", [](AnchorState& s) { s.keymeta_digest[5] ^= 1; }},
      {"a pending mark", [](AnchorState& s) { s.pending = s.committed; }},
      {"a recovery record", [](AnchorState& s) { s.recovery1 = durability::AnchorRecoveryRecord{}; }},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh clone, so that a change made by one case cannot be the reason
    // for the refusal of the next.
    AnchorState changed = durability::clone_anchor_state(staged_);
    c.change(changed);
    write_staged(changed);
    auto read = read_pending_anchor(new_key(), anchors_, new_meta_);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), R5Error::RotationStale) << c.name;
  }
  // The unchanged anchor is accepted again, which proves that the refusals above came from the
  // changed fields and not from the way the test writes the file.
  write_staged(staged_);
  EXPECT_TRUE(read_pending_anchor(new_key(), anchors_, new_meta_).has_value());
  // A staged anchor sealed under another key does not open.
  auto under_old = read_pending_anchor(old_key(), anchors_, new_meta_);
  ASSERT_FALSE(under_old.has_value());
  EXPECT_EQ(under_old.error(), R5Error::AnchorInvalid);
}

// The announcement is compared with the staged anchor, which has to carry a predecessor for this:
// without one the last check is stale even though the live anchor file is already gone by then.
// All the refusals share RotationStale, so the case name in the message is what tells them apart.
TEST_F(KeyChangeTest, LiveAnchorMustBeTheOneThatAnnounced) {
  struct Case {
    const char* name;
    void (*change)(AnchorState&);
  };
  // The first case raises only the committed sequence number by one. The announcement in it is
  // still intact, but the database has moved on since, so the staged anchor no longer follows
  // directly from the live one.
  const Case cases[] = {
      {"a write after the announcement", [](AnchorState& s) { s.committed.seq += 1; }},
      {"another intent", [](AnchorState& s) { (*s.password_change_intent)[0] ^= 1; }},
      {"no intent", [](AnchorState& s) { s.password_change_intent.reset(); }},
      {"announces another image", [](AnchorState& s) { s.next_keymeta_digest[0] ^= 1; }},
      {"announces another generation", [](AnchorState& s) { s.next_keymeta_generation = 5; }},
      {"a pending write", [](AnchorState& s) { s.pending = s.committed; }},
  };
  for (const Case& c : cases) {
    AnchorState changed = durability::clone_anchor_state(live_);
    c.change(changed);
    write_live(changed);
    auto checked = check_rotation_anchor(new_key(), anchors_, staged_);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), R5Error::RotationStale) << c.name;
  }
  write_live(live_);
  EXPECT_TRUE(check_rotation_anchor(new_key(), anchors_, staged_).has_value());
  // A missing live anchor is reported as a stale rotation and not as a path error: without it
  // nothing shows that this rotation was announced.
  rfs::remove(live_path());
  EXPECT_EQ(check_rotation_anchor(new_key(), anchors_, staged_).error(), R5Error::RotationStale);
  AnchorState no_predecessor = durability::clone_anchor_state(staged_);
  no_predecessor.predecessor.reset();
  EXPECT_EQ(check_rotation_anchor(new_key(), anchors_, no_predecessor).error(), R5Error::RotationStale);
}

// The live anchor has to be checked before the first file is published. If the metadata were
// renamed first, the refusal would leave a half-published rotation; here the live metadata keeps
// its bytes, and both the pending metadata and the staged anchor stay for a later run.
TEST_F(KeyChangeTest, StaleLiveAnchorPublishesNothing) {
  AnchorState changed = durability::clone_anchor_state(live_);
  changed.committed.seq += 1;
  write_live(changed);
  const auto before = read_raw(ws_ / "workspace.keymeta");
  NoticeList notices;
  auto done = finalize_committed_rotation(ws_, anchors_, new_key(), old_meta_, new_meta_, notices);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), R5Error::RotationStale);
  EXPECT_EQ(read_raw(ws_ / "workspace.keymeta"), before);
  EXPECT_TRUE(rfs::exists(ws_ / "workspace.keymeta.pending"));
  EXPECT_TRUE(rfs::exists(staged_path()));
  EXPECT_FALSE(has_notice(notices, kRotationFinalizedNotice));
}

// The old secret meets a re-keyed database: the key metadata it can prove
// the announcement of is published, the staged anchor is left for the new
// key; a live anchor that announced something else publishes nothing.
TEST_F(KeyChangeTest, OldKeyPublishesOnlyTheAnnouncedKeymeta) {
  struct Case {
    const char* name;
    void (*change)(AnchorState&);
  };
  // Here the live anchor is opened with the old key, so its own fields can be held against the old
  // metadata: a live generation of 7 is refused although the announcement itself is untouched.
  const Case cases[] = {
      {"no intent", [](AnchorState& s) { s.password_change_intent.reset(); }},
      {"announces another image", [](AnchorState& s) { s.next_keymeta_digest[0] ^= 1; }},
      {"announces another generation", [](AnchorState& s) { s.next_keymeta_generation = 5; }},
      {"another live generation", [](AnchorState& s) { s.keymeta_generation = 7; }},
      {"a pending write", [](AnchorState& s) { s.pending = s.committed; }},
  };
  // One copy taken before the loop serves all the cases, since none of them may publish. A case
  // that did would fail here and in every later comparison too.
  const auto before = read_raw(ws_ / "workspace.keymeta");
  for (const Case& c : cases) {
    AnchorState changed = durability::clone_anchor_state(live_);
    c.change(changed);
    write_live(changed);
    NoticeList notices;
    auto done = publish_announced_keymeta(platform::real_file_system(), ws_, anchors_, old_key(), old_meta_,
                                          new_meta_, notices);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error(), R5Error::RotationStale) << c.name;
    EXPECT_EQ(read_raw(ws_ / "workspace.keymeta"), before) << c.name;
  }
  write_live(live_);
  // Under the new key the live anchor does not open: nothing is proven.
  NoticeList notices;
  EXPECT_EQ(publish_announced_keymeta(platform::real_file_system(), ws_, anchors_, new_key(), old_meta_, new_meta_,
                                      notices)
                .error(),
            R5Error::RotationStale);
  // The bytes are kept from before the file is moved aside, so the comparison at the end covers
  // the move, the refused call and the successful publication together.
  const auto staged_bytes = read_raw(staged_path());
  // With the staged anchor missing, the publication is refused even under the right key and
  // announcement. Otherwise the new metadata would become live with no anchor that the new key
  // could open.
  rfs::rename(staged_path(), ws_ / "aside");
  EXPECT_EQ(publish_announced_keymeta(platform::real_file_system(), ws_, anchors_, old_key(), old_meta_, new_meta_,
                                      notices)
                .error(),
            R5Error::RotationStale);
  rfs::rename(ws_ / "aside", staged_path());
  EXPECT_EQ(read_raw(ws_ / "workspace.keymeta"), before);

  // The live anchor and the staged file are both back in their original state, so this call
  // differs from the refused ones only in what they had altered. It publishes the metadata and
  // stops there.
  ASSERT_TRUE(publish_announced_keymeta(platform::real_file_system(), ws_, anchors_, old_key(), old_meta_, new_meta_,
                                        notices));
  EXPECT_TRUE(has_notice(notices, kRotationKeymetaPublishedNotice));
  EXPECT_FALSE(rfs::exists(ws_ / "workspace.keymeta.pending"));
  EXPECT_EQ(read_raw(staged_path()), staged_bytes);
  // What the new secret then finds is the rotation's own later state.
  NoticeList next;
  // The pending metadata is gone, so this unlock goes straight to sequence 2: the live anchor is
  // still the old one and does not open under the new key, and the staged one takes its place.
  ASSERT_TRUE(next_unlock(next).has_value());
  expect_finished();
}

// A superseded copy with the right content may already be there when an earlier run stopped after
// writing it. It has to be accepted as it stands, or a second run could never get past that point.
TEST_F(KeyChangeTest, SupersededKeymetaIsKeptOrRefused) {
  const rfs::path superseded = ws_ / superseded_keymeta_name(1);
  EXPECT_EQ(superseded.filename(), "workspace.keymeta.superseded-r1");
  const auto old_image = durability::write_keymeta_image(old_meta_);
  write_raw(superseded, {old_image.begin(), old_image.end()});
  const auto inode = inode_of(superseded);
  NoticeList notices;
  ASSERT_TRUE(reconcile_keymeta_pending(platform::real_file_system(), ws_, old_meta_, new_meta_, notices));
  EXPECT_EQ(inode_of(superseded), inode);  // accepted, not rewritten
  EXPECT_FALSE(rfs::exists(ws_ / "workspace.keymeta.pending"));
}

// Each case puts a well-formed image of other metadata into one of the three places, so the
// refusal comes from comparing the content and not from a failure to parse it.
TEST_F(KeyChangeTest, KeymetaMismatchRenamesNothing) {
  struct Case {
    const char* name;
    rfs::path file;
    durability::KeyMeta content;
  };
  const Case cases[] = {
      {"superseded with other content", ws_ / "workspace.keymeta.superseded-r1",
       make_keymeta(workspace_id_, old_salt_, 1, 1, 0x70)},
      {"live is not the old image", ws_ / "workspace.keymeta", make_keymeta(workspace_id_, old_salt_, 1, 1, 0x71)},
      {"pending is not the new image", ws_ / "workspace.keymeta.pending",
       make_keymeta(workspace_id_, new_salt_, 2, 2, 0x72)},
  };
  for (const Case& c : cases) {
    // The first case leaves its foreign superseded file behind. Unless it is removed, the later
    // cases would be refused because of that file and would prove nothing about their own.
    rfs::remove_all(ws_ / "workspace.keymeta.superseded-r1");
    const auto old_image = durability::write_keymeta_image(old_meta_);
    const auto new_image = durability::write_keymeta_image(new_meta_);
    write_raw(ws_ / "workspace.keymeta", {old_image.begin(), old_image.end()});
    write_raw(ws_ / "workspace.keymeta.pending", {new_image.begin(), new_image.end()});
    const auto image = durability::write_keymeta_image(c.content);
    write_raw(c.file, {image.begin(), image.end()});
    // Read after the case's own file is in place, because in the second case the live file is the
    // one that was altered. The test asks that nothing moves, not that the old image is there.
    const auto live_before = read_raw(ws_ / "workspace.keymeta");
    NoticeList notices;
    auto done = reconcile_keymeta_pending(platform::real_file_system(), ws_, old_meta_, new_meta_, notices);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error(), R5Error::KeymetaMismatch) << c.name;
    EXPECT_TRUE(rfs::exists(ws_ / "workspace.keymeta.pending")) << c.name;
    EXPECT_EQ(read_raw(ws_ / "workspace.keymeta"), live_before) << c.name;
  }
}

// Both conditions of sequence 2 are shown in turn: the first call finds the pending metadata and
// declines with false, the second finds it published and the live anchor still closed to the new
// key. One notice list runs through all the calls, so the missing recovery-kit notice holds for
// the metadata step as well.
TEST_F(KeyChangeTest, SequenceTwoRunsOnlyWhenTheLiveAnchorDoesNotOpen) {
  NoticeList notices;
  // The pending key metadata still exists: sequence 2 is not this case.
  auto settled = settle_staged_anchor(ws_, anchors_, new_key(), new_meta_, notices);
  ASSERT_TRUE(settled.has_value());
  EXPECT_FALSE(*settled);
  ASSERT_TRUE(reconcile_keymeta_pending(platform::real_file_system(), ws_, old_meta_, new_meta_, notices));
  settled = settle_staged_anchor(ws_, anchors_, new_key(), new_meta_, notices);
  ASSERT_TRUE(settled.has_value()) << durability::r5_error_code(settled.error());
  EXPECT_TRUE(*settled);
  EXPECT_TRUE(has_notice(notices, kRotationFinalizedNotice));
  EXPECT_FALSE(has_notice(notices, kRecoveryKitReissueRequiredNotice));
  expect_finished();
}

// The database mark D against the anchor's committed mark C and pending P.
TEST(ResolveWriteIntent, SettlesOrRefusesByTheDatabaseMark) {
  // P differs from C in all four fields set here, with sequence 8 against 7 and 11 rows against
  // 10, so settling on the wrong mark shows in whichever field is compared.
  AnchorMark c;
  c.seq = 7;
  c.nonce.fill(1);
  c.digest.fill(2);
  c.row_count = 10;
  AnchorMark p = c;
  p.seq = 8;
  p.nonce.fill(3);
  p.digest.fill(4);
  p.row_count = 11;
  // Takes the mark by value, so each case alters its own copy and the shared C and P stay as they
  // are.
  auto with = [](AnchorMark m, auto f) {
    f(m);
    return m;
  };
  // With an error set, the last two fields are not looked at. Otherwise changed is the expected
  // return value, which tells whether the state was altered, and an empty notice means that none
  // may be added.
  struct Case {
    const char* name;
    bool pending;
    bool recovery;
    AnchorMark d;
    std::optional<R5Error> error;
    bool changed;
    std::string_view notice;
  };
  // The sequence number decides first: 6 lies behind C and is a rollback, 8 with nothing pending
  // or 9 with P pending lies ahead of every known mark and is stale. At a known number another
  // nonce means a fork, and the same nonce with another digest or row count means tampering. The
  // last case matches P exactly and is still refused, because a recovery record is present.
  const Case cases[] = {
      {"at C, nothing pending", false, false, c, std::nullopt, false, ""},
      {"at C, P discarded", true, false, c, std::nullopt, true, kIntentDiscardedNotice},
      {"at P, acknowledged", true, false, p, std::nullopt, true, kIntentAcknowledgedNotice},
      {"C's seq, other nonce", false, false, with(c, [](AnchorMark& m) { m.nonce[0] = 9; }),
       R5Error::WorkspaceForkDetected, false, ""},
      {"P's seq, other nonce", true, false, with(p, [](AnchorMark& m) { m.nonce[0] = 9; }),
       R5Error::WorkspaceForkDetected, false, ""},
      {"behind C", false, false, with(c, [](AnchorMark& m) { m.seq = 6; }), R5Error::WorkspaceRollbackDetected,
       false, ""},
      {"behind C with P", true, false, with(c, [](AnchorMark& m) { m.seq = 6; }),
       R5Error::WorkspaceRollbackDetected, false, ""},
      {"ahead, nothing pending", false, false, with(c, [](AnchorMark& m) { m.seq = 8; }), R5Error::AnchorStale,
       false, ""},
      {"ahead of P", true, false, with(p, [](AnchorMark& m) { m.seq = 9; }), R5Error::AnchorStale, false, ""},
      {"at P, other rows", true, false, with(p, [](AnchorMark& m) { m.row_count = 99; }),
       R5Error::WorkspaceTampered, false, ""},
      {"at C, other rows", false, false, with(c, [](AnchorMark& m) { m.digest[0] = 0; }),
       R5Error::WorkspaceTampered, false, ""},
      {"recovery record, at P", true, true, p, R5Error::WorkspaceTampered, false, ""},
  };
  for (const Case& k : cases) {
    AnchorState state;
    state.committed = c;
    if (k.pending) state.pending = p;
    if (k.recovery) state.recovery2 = durability::AnchorRecoveryRecord{};
    // Set in every case, so that an acknowledged write can be seen to clear it and a refusal to
    // leave it alone.
    state.password_change_intent = std::array<std::uint8_t, 16>{};
    const AnchorState before = durability::clone_anchor_state(state);
    NoticeList notices;
    auto result = resolve_write_intent(state, k.d, notices);
    if (k.error) {
      ASSERT_FALSE(result.has_value()) << k.name;
      EXPECT_EQ(result.error(), *k.error) << k.name;
      // A refusal must leave the whole state as it was, or a caller that keeps the state after an
      // error would carry a half-settled anchor.
      EXPECT_TRUE(durability::anchor_state_equal(state, before)) << k.name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << k.name;
    EXPECT_EQ(*result, k.changed) << k.name;
    EXPECT_FALSE(state.pending.has_value()) << k.name;
    EXPECT_EQ(notices.size(), k.notice.empty() ? 0U : 1U) << k.name;
    if (!k.notice.empty()) {
      EXPECT_EQ(notices[0].code, k.notice) << k.name;
    }
    // Acknowledging makes P the committed mark and drops the password-change intent along with the
    // pending mark. For the discarded P only the removal of the pending mark is checked.
    if (k.notice == kIntentAcknowledgedNotice) {
      EXPECT_EQ(state.committed, p);
      EXPECT_FALSE(state.password_change_intent.has_value());
    }
  }
}

// A child finalises the rotation and is killed right after one step; the
// parent then runs the next unlock's settlement, which must finish the
// rotation with nothing lost.
class RotationCrashTest : public KeyChangeTest, public ::testing::WithParamInterface<RotationFinalizeStep> {};

TEST_P(RotationCrashTest, SecondRunFinishesTheRotation) {
  const RotationFinalizeStep point = GetParam();
  // The child gets its own copy of the fixture's memory but works on the same files, so the parent
  // sees exactly what the child left on disk.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    RotationFinalizeOptions options;
    options.after_step = [&](RotationFinalizeStep step) {
      // SIGKILL cannot be caught and runs no destructors, so no clean-up follows the chosen step.
      // Writes already handed to the kernel survive it: this imitates a killed process, not a loss
      // of power.
      if (step == point) raise(SIGKILL);
    };
    NoticeList notices;
    (void)finalize_committed_rotation(ws_, anchors_, new_key(), old_meta_, new_meta_, notices, options);
    // Uses _exit so that the child neither returns into the test runner nor runs the fixture's
    // destructors on files the parent still needs.
    _exit(4);  // the kill did not happen
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Without this check a step that is never reported would pass unnoticed: the child would finish
  // the rotation by itself and the parent would find everything done. On Linux such a child shows
  // status 1024, which is exit code 4 shifted by eight bits.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  NoticeList notices;
  auto done = next_unlock(notices);
  ASSERT_TRUE(done.has_value()) << durability::r5_error_code(done.error());
  expect_finished();
  // The child's notices died with it. A kill after the anchor was published leaves the parent
  // nothing to finish and so nothing to report; after any earlier step the parent completes the
  // rotation and has to say so.
  EXPECT_EQ(has_notice(notices, kRotationFinalizedNotice), point != RotationFinalizeStep::AnchorPublished);
  // A third run changes nothing.
  NoticeList third;
  ASSERT_TRUE(next_unlock(third).has_value());
  EXPECT_TRUE(third.empty());
  expect_finished();
}

// Each step runs as a test of its own with a newly built fixture. A step added to the finalisation
// needs an entry here too, or a crash after it goes untested.
INSTANTIATE_TEST_SUITE_P(EveryStep, RotationCrashTest,
                         ::testing::Values(RotationFinalizeStep::StagedAnchorChecked,
                                           RotationFinalizeStep::CopyVerified,
                                           RotationFinalizeStep::SupersededWritten,
                                           RotationFinalizeStep::KeymetaPublished,
                                           RotationFinalizeStep::AnchorPublished));

}  // namespace
}  // namespace tovren::r5::test

namespace tovren::r5::test {
namespace {

// The recovery-kit confirmation read on a live session record.
class KitConfirmedTest : public WriteFixture {
 protected:
  // The text that counts as a confirmation is derived from the same metadata that is written to
  // disk. The two must stay in step, or the test for the exact text would fail for a reason of its
  // own.
  void SetUp() override {
    build(5, "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    const durability::KeyMeta meta = make_keymeta(std::array<std::uint8_t, 16>{}, {}, 1, 1, 0x20);
    const auto image = durability::write_keymeta_image(meta);
    write_raw(ws_ / "workspace.keymeta", {image.begin(), image.end()});
    expected_ = hex_lower(durability::encode_keymeta(meta));
  }

  // Empties the table first, so afterwards it holds one row or, without a value, none. The value
  // goes between the quotes as it is and must not contain a quote itself; the hex text used here
  // never does.
  void set_row(std::optional<std::string> value) {
    auto c = reopen();
    ASSERT_TRUE(c.exec("DELETE FROM app_metadata;").has_value());
    if (value) {
      ASSERT_TRUE(c.exec("INSERT INTO app_metadata VALUES('security_recovery_kit_confirmed', '" + *value + "');")
                      .has_value());
    }
  }

  // Borrows the fixture's connection cell and does not own it, so the cell has to outlive the
  // lease. The second check always agrees, which leaves the refusal given at the opening as the
  // only one these tests can produce.
  struct Lease final : KitStateLease {
    explicit Lease(durability::WorkspaceConnectionCell& cell) : cell_(cell) {}
    durability::WorkspaceConnectionCell& connection() override { return cell_; }
    std::expected<void, domain::LeaseRefusal> check_again() override { return {}; }
    durability::WorkspaceConnectionCell& cell_;
  };

  // Each read gets a new lease on the same cell, so a session retired by one read is still retired
  // for the next. When a refusal is passed in, no lease is made at all.
  std::expected<bool, domain::SecurityErrorKind> read(std::optional<domain::LeaseRefusal> refusal = {}) {
    return read_recovery_kit_confirmed(db_, [&]() -> std::expected<std::unique_ptr<KitStateLease>, domain::LeaseRefusal> {
      if (refusal) return std::unexpected(*refusal);
      return std::make_unique<Lease>(*cell_);
    });
  }

  bool retired() {
    return with_record([](durability::WorkspaceConnection& record) { return record.retired; });
  }

  std::string expected_;
};

TEST_F(KitConfirmedTest, ConfirmedOnlyByTheExactText) {
  set_row(std::nullopt);
  auto none = read();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  std::string off = expected_;
  // The last digit becomes 1 if it was 0 and 0 otherwise, so the text always differs in one place
  // while its length and its alphabet stay right. A prefix or length comparison would wrongly
  // accept it.
  off.back() = off.back() == '0' ? '1' : '0';
  set_row(off);
  auto differs = read();
  ASSERT_TRUE(differs.has_value());
  EXPECT_FALSE(*differs);
  set_row(expected_);
  auto confirmed = read();
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_TRUE(*confirmed);
  // Neither a missing row nor a differing one is a fault of the session: both are plain answers of
  // false and leave it usable.
  EXPECT_FALSE(retired());
}

// A write killed after SQLite created its rollback journal and before it
// wrote the journal's first byte leaves an empty journal, which SQLite never
// rolls back and the unlock lets through: it is read past like no journal,
// and the session is not fenced.
TEST_F(KitConfirmedTest, AnEmptyJournalIsNoJournal) {
  // The row has to be written before the journal is put in place, because SQLite uses that same
  // path for its own rollback journal during a write.
  set_row(expected_);
  write_raw(ws_ / "workspace.db-journal", {});
  auto confirmed = read();
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_TRUE(*confirmed);
  EXPECT_FALSE(retired());
}

TEST_F(KitConfirmedTest, RefusalsAndFencing) {
  set_row(expected_);
  // A busy session is a passing condition, so it is reported as Busy and must not fence the
  // session.
  auto busy = read(domain::LeaseRefusal::SessionBusy);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), domain::SecurityErrorKind::Busy);
  EXPECT_FALSE(retired());
  // The session's acknowledged row is not the database's: no answer, fenced.
  with_record([](durability::WorkspaceConnection& record) {
    // Changes only the session's record in memory and leaves the database file alone. One altered
    // bit of the nonce is enough for the two to disagree, even though the sequence number still
    // matches.
    record.anchor_state.committed.nonce[0] ^= 1;
    return 0;
  });
  auto fenced = read();
  ASSERT_FALSE(fenced.has_value());
  EXPECT_TRUE(retired());
  // Without the key metadata nothing is read.
  fs::remove(ws_ / "workspace.keymeta");
  EXPECT_FALSE(read().has_value());
}

}  // namespace
}  // namespace tovren::r5::test
