// The restore plan on real files: publication over a live file set and its
// roll-back, and the process killed at every step of staging, planning and
// publication: afterwards the previous files are either in place or whole in
// the preserve folder, and once the publication finished the restored
// workspace opens with its anchor.
#include "application/workspace/restore/restore_publication.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "infrastructure/workspace_files/open_workspace.h"
#include "restore_fixture.h"

namespace tovren::keys::test {
namespace {

// Forwards to the real file system and kills the process at the n-th step
// that changes or flushes the disk (0: never). Counts the steps it passed.
class KillingFileSystem final : public platform::FileSystem {
 public:
  explicit KillingFileSystem(int kill_at) : kill_at_(kill_at) {}
  int steps() const { return steps_; }

  platform::Result<std::unique_ptr<platform::WritableFile>> create_new_file(const fs::path& path) override {
    step();
    return real().create_new_file(path);
  }
  platform::Result<std::vector<std::uint8_t>> read_file(const fs::path& path, std::size_t max) override {
    return real().read_file(path, max);
  }
  platform::Status sync_file(const fs::path& path) override { return step(), real().sync_file(path); }
  platform::Status sync_directory(const fs::path& folder) override { return step(), real().sync_directory(folder); }
  platform::Status rename_replace(const fs::path& from, const fs::path& to) override {
    return step(), real().rename_replace(from, to);
  }
  platform::Status rename_no_replace(const fs::path& from, const fs::path& to) override {
    return step(), real().rename_no_replace(from, to);
  }
  platform::Status remove_file(const fs::path& path) override { return step(), real().remove_file(path); }
  platform::Status create_directory(const fs::path& path) override { return step(), real().create_directory(path); }
  platform::Status remove_directory(const fs::path& path) override { return step(), real().remove_directory(path); }
  platform::Status remove_tree(const fs::path& path) override { return step(), real().remove_tree(path); }
  platform::Result<platform::FileLock> lock_file(const fs::path& path) override { return real().lock_file(path); }

 private:
  static platform::FileSystem& real() { return platform::real_file_system(); }
  void step() {
    ++steps_;
    if (steps_ == kill_at_) raise(SIGKILL);
  }
  int kill_at_;
  int steps_ = 0;
};

class RestorePlanTest : public RestoreFixture {
 protected:
  void SetUp() override {
    RestoreFixture::SetUp();
    app_data_ = root_ / "appdata";
    workspace_ = app_data_ / "Tovren" / "workspace";
    fs::create_directories(workspace_);
    environment_ = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return app_data_.string();
      return std::nullopt;
    };
    live_ = make_workspace(21, "live password");
    fs::copy_file(live_.database, workspace_ / "workspace.db");
    const auto image = durability::write_keymeta_image(live_.keymeta);
    write_all(workspace_ / "workspace.keymeta", std::vector<std::uint8_t>(image.begin(), image.end()));
    write_all(workspace_ / "workspace.db-wal", {9, 9, 9});
    before_ = snapshot();
    package_ = make_workspace(22, "package password");
  }

  // Every regular file directly in the workspace folder, with its bytes.
  std::map<std::string, std::vector<std::uint8_t>> snapshot() const {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(workspace_)) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = read_all(entry.path());
    }
    return files;
  }

  // Stage, plan and publish the opened package over the live set through
  // `files`.
  bool restore_through(KillingFileSystem& files, const OpenedBackup* opened, int* publish_from = nullptr) {
    RestoreStagingContext staging{&files, context_.checks, nullptr};
    durability::NoticeList notices;
    auto staged = stage_restored_file_set(staging, *opened, {}, workspace_, notices);
    if (!staged) return false;
    auto plan = prepare_restore_plan(files, environment_, std::move(*staged), opened->key(), workspace_, notices);
    if (!plan) return false;
    (void)publish_from;
    if (!publish_restore_plan(files, *plan, notices)) return false;
    plan->settled = true;
    // The publication is complete; the test's kill points end before the
    // scratch folders are removed.
    plan->staged.staging.keep();
    plan->staged.preserve.keep();
    raise(SIGKILL);
    return true;
  }

  // Whether the restored workspace opens under its anchor.
  bool restored_opens() {
    auto record = r5::prepare_anchor_dir(platform::real_file_system(), environment_, package_.keymeta.workspace_id);
    if (!record || !r5::read_restore_marker(*record, workspace_)) return false;
    r5::WorkspaceOpenRequest request{workspace_, record->anchor_dir,
                                     std::span<const std::uint8_t, 32>(package_.data_key), false};
    return r5::open_workspace(request).has_value();
  }

  // Whether every previous file is in place, or whole in a preserve folder.
  bool previous_files_kept() const {
    const auto now = snapshot();
    for (const auto& [name, bytes] : before_) {
      const auto it = now.find(name);
      if (it != now.end() && it->second == bytes) continue;
      bool preserved = false;
      for (const auto& entry : fs::directory_iterator(workspace_)) {
        if (entry.is_directory() && fs::exists(entry.path() / name) && read_all(entry.path() / name) == bytes) {
          preserved = true;
        }
      }
      if (!preserved) return false;
    }
    return true;
  }

  // The dry run: stage, plan and publish, then answer (no kill at the end).
  bool restore_through_counting(KillingFileSystem& files, const OpenedBackup* opened, int* publish_from) {
    RestoreStagingContext staging{&files, context_.checks, nullptr};
    durability::NoticeList notices;
    auto staged = stage_restored_file_set(staging, *opened, {}, workspace_, notices);
    if (!staged) return false;
    auto plan = prepare_restore_plan(files, environment_, std::move(*staged), opened->key(), workspace_, notices);
    if (!plan) return false;
    *publish_from = files.steps() + 1;
    if (!publish_restore_plan(files, *plan, notices)) return false;
    plan->settled = true;
    plan->staged.staging.keep();
    plan->staged.preserve.keep();
    return true;
  }

  void reset_files() {
    for (const auto& entry : fs::directory_iterator(workspace_)) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : before_) write_all(workspace_ / name, bytes);
    fs::remove_all(app_data_ / "Tovren" / "anchors");
  }

  std::string describe() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(workspace_)) {
      text += entry.path().lexically_relative(workspace_).string() + " ";
    }
    return text;
  }

  fs::path app_data_, workspace_;
  platform::EnvironmentReader environment_;
  WorkspaceImage live_, package_;
  std::map<std::string, std::vector<std::uint8_t>> before_;
};

TEST_F(RestorePlanTest, PublicationReplacesTheSetAndTheRollBackPutsItBack) {
  auto opened = open_chosen_backup(backoff_, chosen_, choose(package_.package), kSecretKindPassword,
                                   text_bytes(package_.password), context_, now_);
  ASSERT_TRUE(opened.has_value());
  platform::FileSystem& files = platform::real_file_system();
  RestoreStagingContext staging{&files, context_.checks, nullptr};
  durability::NoticeList notices;
  auto staged = stage_restored_file_set(staging, *opened, {}, workspace_, notices);
  ASSERT_TRUE(staged.has_value());
  auto plan = prepare_restore_plan(files, environment_, std::move(*staged), opened->key(), workspace_, notices);
  ASSERT_TRUE(plan.has_value()) << static_cast<int>(plan.error().kind);
  EXPECT_EQ(snapshot(), before_);  // planning changes no live file
  ASSERT_TRUE(publish_restore_plan(files, *plan, notices).has_value());
  EXPECT_TRUE(plan->committed);
  EXPECT_EQ(read_all(workspace_ / "workspace.db"), read_all(opened->package.database_path()));
  EXPECT_FALSE(fs::exists(workspace_ / "workspace.db-wal"));
  EXPECT_TRUE(restored_opens());

  ASSERT_TRUE(roll_back_restore_plan(files, *plan, notices).has_value());
  EXPECT_TRUE(plan->settled);
  EXPECT_EQ(snapshot(), before_);
}

TEST_F(RestorePlanTest, KilledAtAnyStepNothingOfThePreviousFilesIsLost) {
  // The package is opened once (the key derivation is the slow part); the
  // killed children inherit it.
  auto opened = open_chosen_backup(backoff_, chosen_, choose(package_.package), kSecretKindPassword,
                                   text_bytes(package_.password), context_, now_);
  ASSERT_TRUE(opened.has_value());
  // A dry run in a child counts the steps up to the end of the publication
  // and reports where the publication starts, through a pipe.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t dry = fork();
  ASSERT_GE(dry, 0);
  if (dry == 0) {
    KillingFileSystem counting(0);
    int publish_from = 0;
    std::array<int, 2> report{0, 0};
    auto ok = restore_through_counting(counting, &*opened, &publish_from);
    report = {ok ? publish_from : 0, counting.steps()};
    (void)!write(pipe_fds[1], report.data(), sizeof(report));
    _exit(0);
  }
  std::array<int, 2> report{0, 0};
  ASSERT_EQ(read(pipe_fds[0], report.data(), sizeof(report)), static_cast<ssize_t>(sizeof(report)));
  int dry_status = 0;
  waitpid(dry, &dry_status, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  const int publish_from = report[0];
  const int steps = report[1];
  ASSERT_GT(publish_from, 1);
  ASSERT_GT(steps, publish_from);
  reset_files();
  int published_runs = 0;
  // A few steps of the staging and planning (they touch only the staging
  // folder beside the workspace; each killed run copies and checks the whole
  // database, so they are sampled), and every step of the publication, where
  // the workspace's own files are swapped.
  std::vector<int> kill_points;
  for (int k = 1; k < publish_from; k += std::max(1, publish_from / 2)) kill_points.push_back(k);
  for (int k = publish_from; k <= steps; ++k) kill_points.push_back(k);
  for (int kill_at : kill_points) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillingFileSystem killing(kill_at);
      _exit(restore_through(killing, &*opened) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kill_at;
    // Either every previous file is still there (in place or in the
    // preserve folder) or the restored set is complete and opens.
    const bool kept = previous_files_kept();
    const bool complete = snapshot().count("workspace.db-wal") == 0 && fs::exists(workspace_ / "workspace.restore");
    if (complete) ++published_runs;
    EXPECT_TRUE(kept || (complete && restored_opens())) << "killed at step " << kill_at << ": " << describe();
    reset_files();
  }
  EXPECT_GT(published_runs, 0);
}

}  // namespace
}  // namespace tovren::keys::test
