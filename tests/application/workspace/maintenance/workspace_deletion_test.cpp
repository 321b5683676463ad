// Workspace deletion and the application-data sweep: a full deletion with
// the workspace's side files and a foreign attempt left alone; refusals that
// touch nothing; a deletion whose removal is interrupted and finished by the
// start-up sweep; the sweep's own cases; the removal retry schedule; and the
// confirmation phrases.
#include <gtest/gtest.h>

#include <fstream>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "fault_fs.h"
#include "infrastructure/durability/export_journal.h"
#include "application/workspace/maintenance/app_data_sweep.h"
#include "application/workspace/maintenance/workspace_deletion.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "infrastructure/staging/staging_marker.h"
#include "maintenance_fixture.h"
#include "platform/file_lock.h"

namespace tovren::keys::maintenance::test {
namespace {

// Missing parents are created too, but only the last folder gets the owner-only mode. For
// export-tmp/<key> that is the <key> folder. The mode replaces whatever the process's umask left.
void owner_only_folder(const fs::path& p) {
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
}

// The temporary stream is destroyed at the end of its statement, so the content is written out
// before the mode is set. An existing file is truncated; an empty `content` gives a file of zero
// length.
void plain_file(const fs::path& p, std::string_view content = "x") {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// An attempt folder with its marker (bound to `database` or to other bytes).
std::string make_attempt(const fs::path& staging, const std::optional<fs::path>& database, std::uint8_t seed) {
  // One repeated byte makes the id, so seed 0x11 gives a folder named attempt-1111... and
  // different seeds never collide within a test.
  staging::AttemptId id{};
  id.fill(seed);
  // The filler 0xee stands for some other workspace. With a database given, the binding becomes
  // the digest of its path, and this is what ties an attempt to its workspace; the folder names
  // say nothing about it.
  staging::WorkspaceBinding binding{};
  binding.fill(0xee);
  if (database) binding = *staging::canonical_path_digest(*database);
  const std::string hex = hex_lower(id);
  // The folder name and the marker carry the same id. The refusal test breaks this agreement on
  // purpose by renaming the folder.
  const fs::path folder = staging / ("attempt-" + hex);
  owner_only_folder(folder);
  const auto marker = staging::encode_staging_marker(id, binding);
  std::ofstream out(folder / "staging.marker", std::ios::binary);
  out.write(reinterpret_cast<const char*>(marker.data()), static_cast<std::streamsize>(marker.size()));
  // Closed at this point so that the buffered marker bytes are in the file before its mode changes
  // and before a deletion reads it.
  out.close();
  fs::permissions(folder / "staging.marker", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  plain_file(folder / "scratch.db");
  // The lock lies beside the attempt folder, not in it, so a removal has to deal with both. The
  // returned hex lets a test name either one.
  plain_file(staging / ("attempt-" + hex + ".lock"), "");
  return hex;
}

class DeletionTest : public MaintenanceFixture {
 protected:
  void SetUp() override {
    MaintenanceFixture::SetUp();
    cell_.reset();  // the command closed the session before deleting
    staging_ = layout_.product / "staging";
    owner_only_folder(staging_);
    // Answers for one variable only and points it at the test's own temporary folder, so the
    // deletion works there and not in the application data of the user running the tests. The
    // lambda reads layout_ at each call through `this`.
    env_.environment = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return layout_.app_data.string();
      return std::nullopt;
    };
    backend_ = std::make_unique<app::SecurityBackend>(layout_.db, app::SessionController::create(), true);
  }

  // Worked out from the database path at each call. The tests also use it after the workspace
  // folder is gone, to look for the manifest and the deleting folder.
  AppDataPaths paths() { return *appdata_paths(layout_.db); }

  fs::path staging_;
  DeletionEnvironment env_;
  std::unique_ptr<app::SecurityBackend> backend_;
};

TEST_F(DeletionTest, RemovesTheWorkspaceWithEverythingItOwns) {
  // The two attempts have the same contents and differ in id and binding. Only the one bound to
  // this database may go; the other must survive although it lies in the same staging folder.
  const std::string own = make_attempt(staging_, layout_.db, 0x11);
  const std::string foreign = make_attempt(staging_, std::nullopt, 0x22);
  // This lock is named by the path digest, the same value that is the binding in the attempt's own
  // marker.
  plain_file(staging_ / (hex_lower(*staging::canonical_path_digest(layout_.db)) + ".lock"), "");
  // A file the deletion doesn't recognise makes it refuse, as notes.txt does in the refusal test,
  // so this odd spelling has to be taken for the database's side file for the deletion to go
  // through.
  plain_file(layout_.ws / "WORKSPACE.DB-WAL", "");  // names compare lower-cased
  const std::string export_key = durability::workspace_path_key(layout_.db);
  owner_only_folder(layout_.product / "export-tmp" / export_key);

  auto deleted = delete_workspace_files(layout_.db, *backend_, env_);
  ASSERT_TRUE(deleted.has_value()) << static_cast<int>(deleted.error().kind);
  EXPECT_FALSE(fs::exists(layout_.ws));
  EXPECT_FALSE(fs::exists(layout_.anchors));
  EXPECT_FALSE(fs::exists(staging_ / ("attempt-" + own)));
  EXPECT_FALSE(fs::exists(staging_ / ("attempt-" + own + ".lock")));
  EXPECT_FALSE(fs::exists(layout_.product / "export-tmp" / export_key));
  EXPECT_TRUE(fs::exists(staging_ / ("attempt-" + foreign)));
  // The manifest and the deleting folder exist only while a deletion is under way. Either one left
  // behind would give the start-up sweep something to act on.
  EXPECT_FALSE(fs::exists(paths().manifest_path));
  EXPECT_FALSE(fs::exists(paths().deleting_dir));
  EXPECT_TRUE(backend_->deleted);
}

TEST_F(DeletionTest, RemovesTheTemporaryWorkbookOfAnInterruptedExport) {
  // An export stopped while it wrote its workbook left its journal and the
  // temporary workbook beside the destination, named as the builder names it.
  const std::string export_key = durability::workspace_path_key(layout_.db);
  owner_only_folder(layout_.product / "export-tmp" / export_key);
  // This folder is outside the application-data folder, so clearing the product folder would not
  // reach the workbook; the path in the journal leads to it.
  const fs::path documents = layout_.app_data.parent_path() / "Documents";
  fs::create_directories(documents);
  const fs::path temp = documents / "results.tovren-incomplete-0123456789abcdef0123456789abcdef.xlsx";
  plain_file(temp, "partial");
  const fs::path marker = durability::export_marker_path(layout_.product, export_key);
  // The identity is read from the file just written, so the journal describes this very file and
  // not merely its path. It therefore has to follow plain_file.
  const durability::GeneratingMarker generating{temp, r5::read_file_identity(temp).value()};
  ASSERT_TRUE(durability::write_export_journal_file(platform::real_file_system(), marker, generating).has_value());

  auto deleted = delete_workspace_files(layout_.db, *backend_, env_);
  ASSERT_TRUE(deleted.has_value()) << static_cast<int>(deleted.error().kind);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(layout_.ws));
  EXPECT_TRUE(backend_->deleted);
}

// The workbook is unnamed while it is written: the journal names the staged
// path a replacement would give it, whose staging folder exists only during
// that publication. Its absence is no reason to refuse the deletion, and a
// staging folder left with the workbook in it goes with the workbook.
class InterruptedReplacementTest : public DeletionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedReplacementTest, TheStagedWorkbookAndItsFolderGoWithTheDeletion) {
  const bool staged_there = GetParam();
  const std::string export_key = durability::workspace_path_key(layout_.db);
  owner_only_folder(layout_.product / "export-tmp" / export_key);
  const fs::path documents = layout_.app_data.parent_path() / "Documents";
  const std::string name = "results.tovren-incomplete-0123456789abcdef0123456789abcdef";
  // The folder and the workbook share one stem: Documents/<name>/<name>.xlsx.
  const fs::path staging = documents / name;
  const fs::path staged = staging / (name + ".xlsx");
  const fs::path marker = durability::export_marker_path(layout_.product, export_key);
  fs::create_directories(documents);
  // Without a staged file there is no identity to read, so the journal gets an arbitrary pair. The
  // other case replaces it with that of the real file.
  durability::FileIdentity identity{1, 2};
  if (staged_there) {
    fs::create_directory(staging);
    plain_file(staged, "partial");
    identity = r5::read_file_identity(staged).value();
  }
  ASSERT_TRUE(durability::write_export_journal_file(platform::real_file_system(), marker,
                                                    durability::GeneratingMarker{staged, identity}));
  auto deleted = delete_workspace_files(layout_.db, *backend_, env_);
  ASSERT_TRUE(deleted.has_value()) << static_cast<int>(deleted.error().kind);
  // When nothing was staged this holds from the start. That case rests on the deletion succeeding
  // and the marker going, even though the journal names a path that does not exist.
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(backend_->deleted);
}

// Bool() yields false and true, so the test runs once without the staged workbook and once with
// it.
INSTANTIATE_TEST_SUITE_P(StagedOrNot, InterruptedReplacementTest, ::testing::Bool());

TEST_F(DeletionTest, RefusalsBeforeTheRenameTouchNothing) {
  // Each case spoils one thing, expects a refusal and then puts it back. All share one workspace,
  // so an undo that left its obstacle behind would let the next case be refused for the wrong
  // reason.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    domain::SecurityErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"an unknown file in the folder", [&] { plain_file(layout_.ws / "notes.txt"); },
       [&] { fs::remove(layout_.ws / "notes.txt"); }, domain::SecurityErrorKind::Internal},
      {"a manifest left over", [&] { plain_file(paths().manifest_path, "{}"); },
       [&] { fs::remove(paths().manifest_path); }, domain::SecurityErrorKind::Internal},
      {"an attempt folder named for another id",
       [&] {
         // The marker inside still holds the id made from 0x33, while the folder is now called
         // attempt-renamed, so name and marker disagree.
         const std::string hex = make_attempt(staging_, layout_.db, 0x33);
         fs::rename(staging_ / ("attempt-" + hex), staging_ / "attempt-renamed");
       },
       [&] { fs::remove_all(staging_ / "attempt-renamed"); }, domain::SecurityErrorKind::Internal},
      {"no application-data folder", [&] { env_.environment = [](std::string_view) { return std::optional<std::string>(); }; },
       [&] {
         env_.environment = [this](std::string_view) -> std::optional<std::string> {
           return layout_.app_data.string();
         };
       },
       domain::SecurityErrorKind::Internal},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto deleted = delete_workspace_files(layout_.db, *backend_, env_);
    // Ends the test at the first deletion that goes through, since the workspace the later cases
    // need would then be gone.
    ASSERT_FALSE(deleted.has_value()) << c.what;
    EXPECT_EQ(deleted.error().kind, c.kind) << c.what;
    EXPECT_TRUE(fs::exists(layout_.db)) << c.what;
    EXPECT_FALSE(fs::exists(paths().deleting_dir)) << c.what;
    c.undo();
    // Checked after the undo because one case puts a manifest at this path itself. For the others
    // it shows that the refused deletion left none.
    EXPECT_FALSE(fs::exists(paths().manifest_path)) << c.what;
  }
  EXPECT_FALSE(backend_->deleted);

  // The instance lock held by another holder: BUSY.
  auto held = platform::lock_file_once(layout_.ws / "workspace.db.tovren-instance.lock");
  // `held` keeps the lock until the test ends, so it covers the call below. That refusal is Busy
  // where the cases above give Internal, which tells a caller that another holder is the cause.
  ASSERT_TRUE(held.has_value());
  auto busy = delete_workspace_files(layout_.db, *backend_, env_);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, domain::SecurityErrorKind::Busy);
}

TEST_F(DeletionTest, InterruptedRemovalIsFinishedByTheStartupSweep) {
  const std::string own = make_attempt(staging_, layout_.db, 0x11);
  // An import still holds the attempt's lock: the removal stops after the
  // rename.
  auto attempt_lock = platform::lock_file_once(staging_ / ("attempt-" + own + ".lock"));
  // With the lock in hand the attempt folder can't be removed, and the deletion stops half-way
  // instead of being refused at the start.
  ASSERT_TRUE(attempt_lock.has_value());
  auto deleted = delete_workspace_files(layout_.db, *backend_, env_);
  ASSERT_FALSE(deleted.has_value());
  // This kind marks a deletion past the rename: the workspace folder is gone from its place,
  // unlike after the refusals, which leave it where it was.
  EXPECT_EQ(deleted.error().kind, domain::SecurityErrorKind::DeleteIncomplete);
  EXPECT_TRUE(backend_->deleted);  // reset: the workspace counts as deleted
  EXPECT_FALSE(fs::exists(layout_.ws));
  // The renamed folder and the manifest both stay, and together they are what the sweep needs to
  // carry on. The attempt is still there because its lock was held.
  EXPECT_TRUE(fs::exists(paths().deleting_dir));
  EXPECT_TRUE(fs::exists(paths().manifest_path));
  EXPECT_TRUE(fs::exists(staging_ / ("attempt-" + own)));

  // Still busy at the next start: the manifest stays.
  auto busy = sweep_appdata(layout_.db, layout_.app_data);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), durability::R5Error::R5WriteBusy);
  EXPECT_TRUE(fs::exists(paths().manifest_path));

  // Releasing the lock is the only change between the two sweeps, so the same call now gets
  // through.
  attempt_lock->release();
  auto swept = sweep_appdata(layout_.db, layout_.app_data);
  ASSERT_TRUE(swept.has_value()) << durability::r5_error_code(swept.error());
  EXPECT_FALSE(fs::exists(paths().deleting_dir));
  EXPECT_FALSE(fs::exists(paths().manifest_path));
  EXPECT_FALSE(fs::exists(staging_ / ("attempt-" + own)));
  // The anchors lie outside the workspace folder and so did not move with the rename; the sweep
  // has to remove them separately.
  EXPECT_FALSE(fs::exists(layout_.anchors));
  // And again: nothing to do.
  EXPECT_TRUE(sweep_appdata(layout_.db, layout_.app_data).has_value());
}

TEST_F(DeletionTest, SweepCases) {
  // Nothing to do.
  EXPECT_TRUE(sweep_appdata(layout_.db, layout_.app_data).has_value());
  // A manifest beside an intact workspace folder: only the manifest goes.
  plain_file(paths().manifest_path, "not even read");
  // The text is no encoded manifest, yet the sweep succeeds: while the workspace folder is in
  // place, it has no need of the content.
  ASSERT_TRUE(sweep_appdata(layout_.db, layout_.app_data).has_value());
  EXPECT_FALSE(fs::exists(paths().manifest_path));
  EXPECT_TRUE(fs::exists(layout_.db));
  // A deleting folder without a manifest.
  owner_only_folder(paths().deleting_dir);
  // With no manifest to say what belonged to the workspace, the sweep reports the folder as
  // pending. The folder stays, and the link case below builds on it.
  auto pending = sweep_appdata(layout_.db, layout_.app_data);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error(), durability::R5Error::RecoveryPublishPending);
  // A link inside the deleting folder is never followed.
  fs::rename(layout_.ws, paths().deleting_dir / "inner");
  // The rename above takes the workspace folder from its place, so the sweep can no longer drop
  // the manifest as left over and has to work through the deleting folder. The link leads to the
  // real anchors, which would be at risk if it were followed.
  fs::create_symlink(layout_.anchors, paths().deleting_dir / "link");
  durability::Manifest manifest;
  manifest.id = workspace_id();
  // Fillers of a length the encoder accepts; they match no staging lock or export folder made
  // here, so the link remains the reason for the refusal.
  manifest.staging = std::string(64, 'a');
  manifest.export_key = std::string(16, 'b');
  plain_file(paths().manifest_path, *durability::encode_delete_manifest(manifest));
  auto linked = sweep_appdata(layout_.db, layout_.app_data);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), durability::R5Error::WorkspacePathNotContained);
  // The manifest survives the refusal, so the deletion still counts as unfinished at the next
  // start.
  EXPECT_TRUE(fs::exists(paths().manifest_path));
  EXPECT_TRUE(fs::exists(layout_.product / "anchors"));
}

TEST_F(DeletionTest, RemovalRetriesDeniedAttemptsOnItsSchedule) {
  tovren::testing::FaultFileSystem faults;
  faults.fail_always(tovren::testing::FsOp::kRemoveFile, EACCES);
  std::vector<long> waits;
  SweepEnvironment env;
  env.fs = &faults;
  // Records each wait instead of sleeping, which spares the test 775 ms and lets it compare the
  // exact schedule.
  env.sleep = [&](std::chrono::milliseconds d) { waits.push_back(static_cast<long>(d.count())); };
  plain_file(layout_.product / "stuck");
  auto removed = remove_file_retrying(layout_.product, layout_.product / "stuck", env);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), durability::R5Error::R5DurableIoFailed);
  // One first attempt and five retries. The waits double from 25 ms to 400 ms and fall between
  // attempts, so none follows the sixth.
  EXPECT_EQ(faults.calls(tovren::testing::FsOp::kRemoveFile), 6);
  EXPECT_EQ(waits, (std::vector<long>{25, 50, 100, 200, 400}));
  // Another error is not retried.
  faults.clear_faults();
  // EACCES may pass once another process lets go of the file, so it is worth waiting for; EIO ends
  // the removal at once. The file is still there, as the injected faults kept it from being
  // removed.
  faults.fail_always(tovren::testing::FsOp::kRemoveFile, EIO);
  // Still holds the five waits from the first part, which would spoil the check for none.
  waits.clear();
  EXPECT_FALSE(remove_file_retrying(layout_.product, layout_.product / "stuck", env).has_value());
  EXPECT_TRUE(waits.empty());
}

TEST(DeletePhrase, MatchesOnlyTheExactPhrasesAfterTrimming) {
  struct Case {
    std::string_view typed;
    bool matches;
  };
  // White space is trimmed at the ends only, so a doubled space inside fails, and case matters.
  // The KELVIN SIGN passes and the no-break space doesn't, which fits canonical normalisation: NFC
  // turns the sign into K but keeps the no-break space, while NFKC would make it a plain space and
  // let that phrase match.
  const Case cases[] = {
      {"DELETE WORKSPACE", true},
      {"  DELETE WORKSPACE\n", true},
      {"\xe3\x80\x80" "DELETE WORKSPACE", true},  // an ideographic space is white space
      {"DELETE WOR\xe2\x84\xaaSPACE", true},        // KELVIN SIGN
      {"DELETE  WORKSPACE", false},
      {"Delete Workspace", false},
      {"delete workspace", false},
      {kDeletePhraseArabic, true},
      {"\xd8\xa7\xd8\xad\xd8\xb0\xd9\x81\xc2\xa0\xd9\x85\xd8\xb3\xd8\xa7\xd8\xad\xd8\xa9 \xd8\xa7\xd9\x84\xd8\xb9\xd9\x85\xd9\x84",
       false},  // a no-break space between the words
      {"", false},
  };
  for (const Case& c : cases) {
    auto matched = delete_phrase_matches(c.typed);
    EXPECT_EQ(matched.has_value(), c.matches) << c.typed;
    if (!matched) {
      EXPECT_EQ(matched.error().kind, domain::SecurityErrorKind::PhraseMismatch);
    }
  }
}

}  // namespace
}  // namespace tovren::keys::maintenance::test
