// Staging a restored file set beside the live workspace: what lands in the
// staging folder for each secret kind, and that a refusal leaves the
// workspace folder exactly as it was.
#include "application/workspace/restore/restore_staging.h"

#include <gtest/gtest.h>

#include "infrastructure/workspace_files/restore_file_set.h"
#include "restore_fixture.h"

namespace tovren::keys::test {
namespace {

using domain::SecurityErrorKind;

// Builds a workspace image, opens its package with one of its secrets, stages it into a live
// workspace folder, then inspects that folder on disk. Setup creates the folder empty, so whatever
// a test finds there came from staging or was planted by the test itself. The staged result owns
// its folders for as long as it lives, so checks on their contents run before it goes out of
// scope.
class RestoreStagingTest : public RestoreFixture {
 protected:
  void SetUp() override {
    // The base setup comes first because the lines below build on root_ and context_.
    RestoreFixture::SetUp();
    workspace_ = root_ / "Tovren" / "workspace";
    fs::create_directories(workspace_);
    // Staging works through the same fs and checks as opening the package does.
    staging_context_.fs = context_.fs;
    staging_context_.checks = context_.checks;
  }

  OpenedBackup open_package(const WorkspaceImage& ws, std::string_view kind, std::string_view secret) {
    auto opened = open_chosen_backup(backoff_, chosen_, choose(ws.package), kind, text_bytes(secret), context_, now_);
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }

  // Directory iteration has no defined order, so the names are sorted to compare stably. Names
  // inside subfolders are not listed.
  std::vector<std::string> workspace_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(workspace_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path workspace_;
  RestoreStagingContext staging_context_;
  durability::NoticeList notices_;
};

TEST_F(RestoreStagingTest, PasswordKindStagesThePackageUnchanged) {
  const WorkspaceImage ws = make_workspace(5, "package password");
  OpenedBackup opened = open_package(ws, kSecretKindPassword, ws.password);
  fs::path staging_dir, preserve_dir;
  {
    // The password kind passes no new password. The inner block ends the life of the staged set
    // before the final check on the folder.
    auto staged = stage_restored_file_set(staging_context_, opened, {}, workspace_, notices_);
    ASSERT_TRUE(staged.has_value()) << static_cast<int>(staged.error().kind);
    staging_dir = staged->staging.path();
    preserve_dir = staged->preserve.path();
    // Both folders sit directly inside the workspace folder.
    EXPECT_EQ(staging_dir.parent_path(), workspace_);
    EXPECT_EQ(preserve_dir.parent_path(), workspace_);
    EXPECT_TRUE(fs::is_empty(preserve_dir));
    EXPECT_EQ(staged->counts, ws.counts);
    EXPECT_TRUE(durability::keymeta_equal(staged->keymeta, ws.keymeta));
    EXPECT_EQ(read_all(staging_dir / "workspace.db"), read_all(opened.package.database_path()));
    // The expected file is written afresh from the original key data, so a change of even one byte
    // in the staged copy shows.
    const auto image = durability::write_keymeta_image(ws.keymeta);
    EXPECT_EQ(read_all(staging_dir / "workspace.keymeta"), std::vector<std::uint8_t>(image.begin(), image.end()));
    // The marker is the digest for the live workspace folder, not for the staging folder that
    // holds it.
    const auto marker = *r5::workspace_dir_digest(workspace_);
    EXPECT_EQ(read_all(staging_dir / "workspace.restore"), std::vector<std::uint8_t>(marker.begin(), marker.end()));
  }
  // Dropping the staged set leaves the workspace folder as it was.
  EXPECT_TRUE(workspace_entries().empty());
}

TEST_F(RestoreStagingTest, RecoveryKindSealsTheNewPasswordAndKeepsTheRecoveryKey) {
  const WorkspaceImage ws = make_workspace(6, "forgotten password");
  OpenedBackup opened = open_package(ws, kSecretKindRecoveryKey, ws.recovery_key);
  auto staged = stage_restored_file_set(staging_context_, opened, text_bytes("brand new"), workspace_, notices_);
  ASSERT_TRUE(staged.has_value()) << static_cast<int>(staged.error().kind);
  const durability::KeyMeta& meta = staged->keymeta;
  // Sealing a new password counts as one new generation, while the workspace id and cipher salt
  // carry over.
  EXPECT_EQ(meta.keymeta_generation, ws.keymeta.keymeta_generation + 1);
  EXPECT_EQ(meta.workspace_id, ws.keymeta.workspace_id);
  EXPECT_EQ(meta.cipher_salt, ws.keymeta.cipher_salt);
  // Parsing the staged file proves that the new key data reached the disk and not just the
  // returned object.
  auto on_disk = durability::parse_keymeta(read_all(staged->staging.path() / "workspace.keymeta"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_TRUE(durability::keymeta_equal(*on_disk, meta));

  auto by_new = unwrap_workspace_key(meta, WorkspaceSecret::password(text_bytes("brand new")));
  ASSERT_TRUE(by_new.has_value());
  // The new password must yield the original data key: only its wrapping changes, not the key
  // itself.
  EXPECT_TRUE(std::equal(ws.data_key.begin(), ws.data_key.end(), by_new->data()));
  EXPECT_EQ(unwrap_workspace_key(meta, WorkspaceSecret::password(text_bytes(ws.password))).error(),
            durability::R5Error::SecretRejected);
  auto recovery = parse_recovery_key(ws.recovery_key);
  ASSERT_TRUE(recovery.has_value());
  EXPECT_TRUE(unwrap_workspace_key(meta, recovery->as_secret()).has_value());
}

TEST_F(RestoreStagingTest, RefusalsLeaveTheWorkspaceFolderUntouched) {
  const WorkspaceImage ws = make_workspace(7, "package password");
  OpenedBackup opened = open_package(ws, kSecretKindPassword, ws.password);
  struct Case {
    const char* file;
    bool as_folder;
  };
  // A key rotation half done, and a side file that is not a plain file.
  const Case cases[] = {
      {"workspace.keymeta.pending", false},
      {"workspace.db.rotate-new", false},
      {"workspace.db-wal", true},
  };
  // The one opened package serves all three rounds, so a refusal must leave it usable for the
  // next.
  for (const Case& c : cases) {
    if (c.as_folder) {
      fs::create_directory(workspace_ / c.file);
    } else {
      write_all(workspace_ / c.file, {1, 2, 3});
    }
    auto staged = stage_restored_file_set(staging_context_, opened, {}, workspace_, notices_);
    ASSERT_FALSE(staged.has_value()) << c.file;
    EXPECT_EQ(staged.error().kind, SecurityErrorKind::Internal) << c.file;
    // Finding just the planted entry shows that no staging or preserve folder was left behind.
    EXPECT_EQ(workspace_entries(), std::vector<std::string>{c.file});
    // Clearing the obstacle keeps each round down to a single cause of refusal; remove also takes
    // the empty folder.
    fs::remove(workspace_ / c.file);
  }
}

}  // namespace
}  // namespace tovren::keys::test
