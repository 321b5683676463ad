// The restore file set on real folders: the owner-only anchor tree, the
// restored folder and the restore marker with their partner rules, the
// checkpoint name rule, publication with its stash, and the session-side
// state snapshot and connection swap.
#include "infrastructure/workspace_files/restore_file_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "base/sqlite_query.h"
#include "file_contents.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

// Binary mode keeps the bytes exact and truncation makes a second call replace the text, which the
// settling test uses to spoil and mend a stashed file. An ofstream creates the file but not its
// parent folder, so the folder has to exist first.
void put(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string get(const fs::path& path) { return tovren::testing::whole_file_text(path); }

// Masking with perms::all keeps the special bits as well as the nine access bits, so comparing
// with owner_all is an exact test for 0700: one extra bit for group or others fails it.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// Gives a test two sibling folders under one temporary root, one standing in for the
// application-data folder and one for the workspace, plus an environment reader that points at the
// first.
class RestoreFileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Path equality compares text, not the files behind it. Resolving links here lets the expected
    // paths built from base_ match those the code returns, even where the system's temporary
    // folder is reached through a link.
    base_ = fs::canonical(dir_.path());
    app_data_ = base_ / "appdata";
    fs::create_directory(app_data_);
    ws_ = base_ / "workspace";
    fs::create_directory(ws_);
    // Sixteen equal bytes give the folder name "5a" repeated sixteen times, 32 characters, through
    // hex_lower.
    id_.fill(0x5a);
    // Answers one variable and reports any other name as unset, so code that reads through env_ is
    // led to the temporary tree and not to the real user's folder.
    env_ = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return app_data_.string();
      return std::nullopt;
    };
  }

  // Returns a new record for the same anchor folder on every call. Tests need a new one per
  // attempt because create_restored_dir and read_restore_marker change anchor_dir in the record
  // they are given. A failure is noted and an empty record returned, so the test goes on.
  AnchorDirRecord prepared() {
    auto record = prepare_anchor_dir(platform::real_file_system(), env_, id_);
    EXPECT_TRUE(record.has_value());
    return record ? std::move(*record) : AnchorDirRecord{};
  }

  // Takes bytes of whatever length and replaces the earlier marker whole, so a test can write one
  // that is too short or too long.
  void write_marker(std::span<const std::uint8_t> bytes) {
    std::ofstream out(ws_ / "workspace.restore", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  tovren::testing::TempDir dir_;
  fs::path base_, app_data_, ws_;
  std::array<std::uint8_t, 16> id_{};
  platform::EnvironmentReader env_;
};

TEST_F(RestoreFileSetTest, AnchorTreeIsCreatedOwnerOnly) {
  AnchorDirRecord record = prepared();
  const fs::path expected = app_data_ / "Tovren" / "anchors" / hex_lower(id_);
  EXPECT_EQ(record.anchor_dir, expected);
  // Both levels below the product folder have to be exactly 0700; the product folder's own bits
  // are left to the next test.
  EXPECT_EQ(mode_of(expected.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(expected), fs::perms::owner_all);
  // A second preparation reuses it.
  EXPECT_EQ(prepared().anchor_dir, expected);
}

TEST_F(RestoreFileSetTest, LevelsOthersMayWriteToAreRefusedAndReadableOnesMadeOwnerOnly) {
  const fs::path anchor_dir = prepared().anchor_dir;
  const fs::path anchors = anchor_dir.parent_path();
  // One level is loosened at a time while the other stays 0700, so a refusal can only come from
  // the level under test.
  for (const fs::path& level : {anchors, anchor_dir}) {
    SCOPED_TRACE(level.filename().string());
    // What a copy or an archive tool leaves: nobody else could write to it.
    for (const fs::perms readable : {fs::perms::group_read | fs::perms::group_exec,
                                     fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec}) {
      // Replaces the bits rather than adding to them: the two rounds set 0750 and 0755, and
      // preparation has to succeed and bring both back to 0700.
      fs::permissions(level, fs::perms::owner_all | readable);
      EXPECT_TRUE(prepare_anchor_dir(platform::real_file_system(), env_, id_).has_value());
      EXPECT_EQ(mode_of(level), fs::perms::owner_all);
    }
    // The modes here are 0770 and 0703. The second grants write without read, so the write bit
    // alone has to be enough for a refusal.
    for (const fs::perms writable : {fs::perms::group_all, fs::perms::others_write | fs::perms::others_exec}) {
      fs::permissions(level, fs::perms::owner_all | writable);
      auto refused = prepare_anchor_dir(platform::real_file_system(), env_, id_);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), R5Error::AnchorRootUnprotected);
      // A refusal leaves the bits as they were found: a level others could write to is not
      // tightened and then accepted.
      EXPECT_EQ(mode_of(level), fs::perms::owner_all | writable);
    }
    // Back to 0700 before the loop moves on; otherwise the next level would be refused because of
    // this one.
    fs::permissions(level, fs::perms::owner_all);
  }
  // The product folder itself is not examined for its permission bits.
  fs::permissions(app_data_ / "Tovren", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                            fs::perms::group_exec | fs::perms::others_exec);
  EXPECT_TRUE(prepare_anchor_dir(platform::real_file_system(), env_, id_).has_value());
  // No application-data folder at all.
  platform::EnvironmentReader none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // With the variable unset there is no root to build on, and the caller gets the same error as
  // for an unprotected level.
  auto unset = prepare_anchor_dir(platform::real_file_system(), none, id_);
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error(), R5Error::AnchorRootUnprotected);
}

TEST_F(RestoreFileSetTest, RestoreMarkerAndRestoredFolderGoTogether) {
  AnchorDirRecord record = prepared();
  const fs::path anchor_dir = record.anchor_dir;
  // Neither: the record is unchanged.
  ASSERT_TRUE(read_restore_marker(record, ws_).has_value());
  EXPECT_EQ(record.anchor_dir, anchor_dir);

  AnchorDirRecord restored = prepared();
  // On success the record is redirected from the anchor folder to a child of it, named after the
  // digest of the workspace folder. That ties the restored folder to one workspace location.
  ASSERT_TRUE(create_restored_dir(platform::real_file_system(), restored, ws_).has_value());
  auto digest = workspace_dir_digest(ws_);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(restored.anchor_dir, anchor_dir / ("restored-" + hex_lower(*digest)));
  EXPECT_EQ(mode_of(restored.anchor_dir), fs::perms::owner_all);

  // The folder without its marker.
  AnchorDirRecord probe = prepared();
  // create_restored_dir makes the folder but not the marker, so at this point one partner stands
  // alone and the read has to fail rather than fall back to the plain anchor folder.
  EXPECT_EQ(read_restore_marker(probe, ws_).error(), R5Error::AnchorMissing);

  // Markers that do not hold this folder's digest.
  std::vector<std::uint8_t> good(digest->begin(), digest->end());
  std::vector<std::uint8_t> short_marker(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> long_marker = good;
  long_marker.push_back(0);
  // The digest of another folder has the right form, so this marker can be refused only for its
  // value, whereas the other two are wrong by one byte in length.
  auto other_digest = workspace_dir_digest(base_);
  ASSERT_TRUE(other_digest.has_value());
  std::vector<std::uint8_t> other(other_digest->begin(), other_digest->end());
  for (const auto& bytes : {short_marker, long_marker, other}) {
    write_marker(bytes);
    // A new record for each marker, so that a change made by one read cannot carry over into the
    // next.
    probe = prepared();
    auto read = read_restore_marker(probe, ws_);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), R5Error::WorkspacePathNotContained);
  }

  write_marker(good);
  probe = prepared();
  ASSERT_TRUE(read_restore_marker(probe, ws_).has_value());
  // With both partners present, reading the marker redirects the record to the same folder that
  // create_restored_dir chose.
  EXPECT_EQ(probe.anchor_dir, restored.anchor_dir);

  // A restored folder others may read is made owner-only again; one they
  // may write to is refused; then the marker without its folder.
  fs::permissions(restored.anchor_dir, fs::perms::owner_all | fs::perms::others_read);
  probe = prepared();
  ASSERT_TRUE(read_restore_marker(probe, ws_).has_value());
  EXPECT_EQ(mode_of(restored.anchor_dir), fs::perms::owner_all);
  fs::permissions(restored.anchor_dir, fs::perms::owner_all | fs::perms::others_all);
  probe = prepared();
  EXPECT_EQ(read_restore_marker(probe, ws_).error(), R5Error::AnchorRootUnprotected);
  // Creating over an existing folder follows the same rule as reading: 0707 is refused, while 0740
  // below is accepted and tightened to 0700.
  AnchorDirRecord again = prepared();
  EXPECT_EQ(create_restored_dir(platform::real_file_system(), again, ws_).error(), R5Error::AnchorRootUnprotected);
  fs::permissions(restored.anchor_dir, fs::perms::owner_all | fs::perms::group_read);
  again = prepared();
  ASSERT_TRUE(create_restored_dir(platform::real_file_system(), again, ws_).has_value());
  EXPECT_EQ(mode_of(restored.anchor_dir), fs::perms::owner_all);
  // The good marker is still in the workspace, so this is the reverse of the earlier case, and a
  // missing partner gives AnchorMissing either way round.
  fs::remove_all(restored.anchor_dir);
  probe = prepared();
  EXPECT_EQ(read_restore_marker(probe, ws_).error(), R5Error::AnchorMissing);
}

TEST(CheckpointFileName, Forms) {
  // The letter a is a hex digit in both cases, so the upper-case name differs from a good one in
  // case alone. Dropping one character below gives 31 digits, one short of the required 32.
  const std::string hex(32, 'a');
  const std::string upper(32, 'A');
  struct Case {
    std::string name;
    bool expected;
  };
  const Case cases[] = {
      {"checkpoint-" + hex + ".db", true},
      {"checkpoint-" + hex + ".record", true},
      {"checkpoint-" + upper + ".db", false},
      {"checkpoint-" + hex + ".tmp", false},
      {"checkpoint-" + hex.substr(1) + ".db", false},
      {"checkpoint-" + hex + ".db.x", false},
      {"other-" + hex + ".db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_checkpoint_file_name(fs::path("/a") / c.name), c.expected) << c.name;
}

// The old set has a journal and the prepared set has none. The journal must still leave the
// workspace, or it would lie beside a database it does not belong to.
TEST_F(RestoreFileSetTest, PublicationStashesThenReplaces) {
  const fs::path prepared_dir = base_ / "prepared";
  const fs::path stash = base_ / "stash";
  fs::create_directory(prepared_dir);
  fs::create_directory(stash);
  put(ws_ / "workspace.db", "old db");
  put(ws_ / "workspace.keymeta", "old meta");
  put(ws_ / "workspace.db-journal", "old journal");
  put(prepared_dir / "workspace.db", "new db");
  put(prepared_dir / "workspace.keymeta", "new meta");
  put(prepared_dir / "workspace.restore", "marker");
  const fs::path anchor_dir = base_ / "anchor";
  fs::create_directory(anchor_dir);

  PublicationContext context;
  context.prepared_dir = prepared_dir;
  context.stash_dir = stash;
  context.workspace_dir = ws_;
  context.anchor_path = anchor_dir / "x.anchor";
  context.anchor_bytes = {1, 2, 3};
  durability::NoticeList notices;
  ASSERT_TRUE(publish_restored_file_set(platform::real_file_system(), context, notices).has_value());
  // The list names what was really moved, in a fixed order. There was no old workspace.restore, so
  // it is absent here, but it appears in the second run below, when the first run has published
  // one.
  EXPECT_EQ(context.stashed, (std::vector<std::string>{"workspace.db", "workspace.keymeta", "workspace.db-journal"}));
  EXPECT_TRUE(context.stashed_flag);
  EXPECT_EQ(get(stash / "workspace.db"), "old db");
  EXPECT_EQ(get(stash / "workspace.db-journal"), "old journal");
  EXPECT_EQ(get(ws_ / "workspace.db"), "new db");
  EXPECT_EQ(get(ws_ / "workspace.keymeta"), "new meta");
  EXPECT_EQ(get(ws_ / "workspace.restore"), "marker");
  EXPECT_FALSE(fs::exists(ws_ / "workspace.db-journal"));
  EXPECT_EQ(get(context.anchor_path), std::string("\x01\x02\x03", 3));

  // A missing prepared file fails after the stash, which is reported.
  PublicationContext broken = context;
  broken.stashed.clear();
  broken.stashed_flag = false;
  // The first stash still holds the old set, so this run gets a folder of its own.
  broken.stash_dir = base_ / "stash2";
  fs::create_directory(broken.stash_dir);
  auto failed = publish_restored_file_set(platform::real_file_system(), broken, notices);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), BackupError::Internal);
  // The flag and the list have to be filled in even on failure, since they tell the caller which
  // files now lie in the stash and have to be put back.
  EXPECT_TRUE(broken.stashed_flag);
  EXPECT_EQ(broken.stashed, (std::vector<std::string>{"workspace.db", "workspace.keymeta", "workspace.restore"}));
}

TEST_F(RestoreFileSetTest, PublicationRecordIsReadBackExactlyOrRefused) {
  PublicationRecord record;
  record.stage = PublicationRecord::Stage::kCommitted;
  record.workspace_id = id_;
  record.staging_id.fill(0x11);
  record.made_restored_dir = true;
  // Slots 0 and 3 are filled and 1 and 2 left empty, so the round trip also shows that a gap
  // between stashed files keeps its place.
  record.stashed[0].emplace();
  record.stashed[0]->fill(0xab);
  record.stashed[3].emplace();
  record.stashed[3]->fill(0xcd);
  record.previous_anchor = std::vector<std::uint8_t>{1, 2, 3, 4};
  const std::vector<std::uint8_t> bytes = encode_publication_record(record);
  auto read = parse_publication_record(bytes);
  ASSERT_TRUE(read.has_value());
  // Encoding the parsed record again and comparing bytes covers every encoded field at once,
  // including those not checked by name below.
  EXPECT_EQ(encode_publication_record(*read), bytes);
  EXPECT_TRUE(read->made_restored_dir);
  EXPECT_FALSE(read->stashed[1].has_value());
  EXPECT_EQ(read->previous_anchor, record.previous_anchor);

  // Any byte changed, a byte more or less: refused.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<std::uint8_t> changed = bytes;
    // Flipping the lowest bit changes the byte whatever its value. A digest byte going from 0xab
    // to 0xaa is still a plausible digest byte, so the parser cannot rely on range checks of
    // single fields.
    changed[i] ^= 0x01;
    EXPECT_EQ(parse_publication_record(changed).error(), R5Error::RecoveryPublishInconsistent) << i;
  }
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(parse_publication_record(longer).has_value());
  EXPECT_FALSE(parse_publication_record(std::span(bytes).first(bytes.size() - 1)).has_value());
  // A planned record names no stash and no anchor bytes.
  record.stage = PublicationRecord::Stage::kPlanned;
  // The encoder does not enforce this rule; the parser does. The record still carries two stash
  // digests and the previous anchor from above, which contradict the planned stage.
  EXPECT_FALSE(parse_publication_record(encode_publication_record(record)).has_value());
}

// A stopped restore's stash (committed record, the restored set half
// published, the restored anchor folder made for it) is undone; folders
// of a restore stopped before its plan go; a link in such a folder, or a
// record that does not read, stops the settling with nothing changed.
TEST_F(RestoreFileSetTest, InterruptedRestoresAreSettled) {
  // The same hex text names the staging folder and is decoded into record.staging_id below; the
  // two must agree for the record to refer to this folder.
  const std::string staging_hex(32, 'b');
  const fs::path stash = ws_ / (".tovren-backup-" + std::string(32, 'a'));
  const fs::path staging = ws_ / (".tovren-backup-" + staging_hex);
  // Holds a copied file but has no record pointing to it: the restore that stopped before its
  // plan.
  const fs::path early = ws_ / (".tovren-backup-" + std::string(32, 'c'));
  for (const fs::path& folder : {stash, staging, early}) fs::create_directory(folder);
  put(stash / "workspace.db", "old db");
  put(stash / "workspace.keymeta", "old meta");
  put(early / "workspace.db", "copy");
  put(ws_ / "workspace.db", "new db");  // renamed in; the key metadata not yet
  put(ws_ / "workspace.keymeta", "old meta");
  put(ws_ / "workspace.restore", "marker");
  AnchorDirRecord anchors = prepared();
  auto restored = restored_file_name(anchors.anchor_dir, ws_);
  ASSERT_TRUE(restored.has_value());
  fs::create_directory(*restored);
  put(*restored / (hex_lower(id_) + ".anchor"), "new anchor");

  PublicationRecord record;
  record.stage = PublicationRecord::Stage::kCommitted;
  record.workspace_id = id_;
  ASSERT_TRUE(hex_decode_lower_exact(staging_hex, record.staging_id));
  // States that the restore itself made the restored anchor folder, so undoing it may remove that
  // folder. The plain anchor folder above it has to survive, as checked at the end.
  record.made_restored_dir = true;
  // Slot 0 is the database and slot 1 the key metadata, with the digests of the texts put in the
  // stash above. The other slots stay empty, so the marker in the workspace has no old copy and
  // has to go.
  for (std::size_t i : {0u, 1u}) {
    const Sha256Digest digest = sha256(std::string_view(i == 0 ? "old db" : "old meta"));
    record.stashed[i].emplace();
    std::copy(digest.begin(), digest.end(), record.stashed[i]->begin());
  }
  const auto write_record = [&](const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(stash / kPublicationRecordName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  auto& real = platform::real_file_system();
  durability::NoticeList notices;

  // Refusals first: nothing changes.
  std::vector<std::uint8_t> bad = encode_publication_record(record);
  // The altered record does not parse, and settling passes on the same error that
  // parse_publication_record gives.
  bad[8] = 3;
  write_record(bad);
  EXPECT_EQ(settle_interrupted_restores(real, env_, ws_, notices).error(), R5Error::RecoveryPublishInconsistent);
  // The good record goes back first, so the link is the only remaining reason to refuse. It sits
  // in the folder without a record, which shows that such folders are also examined before
  // anything is undone.
  write_record(encode_publication_record(record));
  fs::create_symlink(ws_ / "workspace.db", early / "link");
  EXPECT_EQ(settle_interrupted_restores(real, env_, ws_, notices).error(), R5Error::WorkspacePathNotContained);
  fs::remove(early / "link");
  // The recorded digest is that of "old meta", so this content no longer matches. Putting it back
  // would replace the workspace's file with one the record does not vouch for.
  put(stash / "workspace.keymeta", "changed");  // a stash that is not whole is not used
  EXPECT_EQ(settle_interrupted_restores(real, env_, ws_, notices).error(), R5Error::RecoveryPublishInconsistent);
  put(stash / "workspace.keymeta", "old meta");
  // Checked after all three refusals: the half-published database and the restored anchor folder
  // are both still in place.
  EXPECT_EQ(get(ws_ / "workspace.db"), "new db");
  EXPECT_TRUE(fs::exists(*restored));

  ASSERT_TRUE(settle_interrupted_restores(real, env_, ws_, notices).has_value());
  EXPECT_EQ(get(ws_ / "workspace.db"), "old db");
  EXPECT_EQ(get(ws_ / "workspace.keymeta"), "old meta");
  EXPECT_FALSE(fs::exists(ws_ / "workspace.restore"));
  EXPECT_FALSE(fs::exists(*restored));
  EXPECT_TRUE(fs::exists(anchors.anchor_dir));
  for (const fs::path& folder : {stash, staging, early}) EXPECT_FALSE(fs::exists(folder)) << folder;
  auto has = [&](std::string_view code) {
    return std::any_of(notices.begin(), notices.end(), [&](const auto& n) { return n.code == code; });
  };
  EXPECT_TRUE(has(kInterruptedRestoreUndone));
  EXPECT_TRUE(has(kRestoreLeftoversRemoved));
  // Settled: a second run finds nothing.
  durability::NoticeList again;
  ASSERT_TRUE(settle_interrupted_restores(real, env_, ws_, again).has_value());
  EXPECT_TRUE(again.empty());
}

TEST_F(RestoreFileSetTest, TemporaryFolderAndExclusiveFile) {
  auto temp = create_backup_temp_dir(platform::real_file_system(), base_);
  ASSERT_TRUE(temp.has_value());
  const std::string name = temp->filename().string();
  EXPECT_EQ(name.substr(0, 15), ".tovren-backup-");
  // The prefix is 15 characters and 32 more follow, 47 in all, the same form as the leftover
  // folders in the settling test.
  EXPECT_EQ(name.size(), 15U + 32U);
  auto file = create_file_exclusive(platform::real_file_system(), *temp / "workspace.db");
  ASSERT_TRUE(file.has_value());
  // The name is taken by the file just made, so a second exclusive creation has to fail instead of
  // opening or emptying it.
  EXPECT_EQ(create_file_exclusive(platform::real_file_system(), *temp / "workspace.db").error(),
            BackupError::Internal);
  EXPECT_EQ(create_backup_temp_dir(platform::real_file_system(), fs::path("relative")).error(),
            BackupError::Internal);
  EXPECT_TRUE(probe_file_openable(*temp, *temp / "workspace.db").has_value());
  EXPECT_FALSE(probe_file_openable(*temp, *temp / "missing").has_value());
}

class SessionSwapTest : public WriteFixture {};

TEST_F(SessionSwapTest, SnapshotThenRetire) {
  // Taken while the connection still works, and compared with the anchor on disk: the session's
  // committed state and the stored one have to agree.
  auto snapshot = read_fenced_session_state(*cell_);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->committed, disk_anchor().committed);
  auto retired = retire_session_connection(*cell_);
  ASSERT_TRUE(retired.has_value()) << durability::r5_error_code(retired.error());
  with_record([](durability::WorkspaceConnection& record) {
    // After retirement the record still exists, but a plain count on its connection fails. The
    // 32-byte data key stays in it.
    EXPECT_FALSE(sqlite::query_int64(record.connection, "SELECT count(*) FROM contact").has_value());
    EXPECT_TRUE(record.data_key.size() == 32);
    return 0;
  });
  // A poisoned record is fenced.
  try {
    // The guard is destroyed while the exception unwinds the stack, and that is what poisons the
    // record; the catch only keeps the exception from ending the test.
    auto guard = cell_->lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(read_fenced_session_state(*cell_).error(), R5Error::R5SessionFenced);
  EXPECT_EQ(retire_session_connection(*cell_).error(), R5Error::R5SessionFenced);
}

}  // namespace
}  // namespace tovren::r5::test
