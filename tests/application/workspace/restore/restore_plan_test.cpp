// The restore plan on real files: publication over a live file set and its
// roll-back, a plan refused or rolled back, and the process killed at steps
// of staging, at every step of planning and of publication. After every kill
// the next start settles the folder, and then the workspace that was there
// before opens with its password, or the restored one with its own; no
// restored anchor folder or scratch folder is left without its restore.
// Three starting points: a workspace never restored, a workspace restored
// before from a package of the same workspace (its anchor is the one the
// plan replaces), and a first run with no workspace.
#include "application/workspace/restore/restore_publication.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/security_backend.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "app/session_controller.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/workspace_files/integrity_check.h"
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

// Waits for a child; true when SIGKILL ended it.
bool killed(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What was in the workspace folder before the restore.
enum class Previous { kNone, kPlain, kRestored };

struct Scene {
  const char* name;
  Previous previous;
};

const Scene kScenes[] = {
    {"over a workspace never restored", Previous::kPlain},
    {"over a workspace restored before from the same workspace", Previous::kRestored},
    {"on a first run", Previous::kNone},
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
    package_ = make_workspace(22, "package password");
    later_ = make_workspace(22, "later password", 9);  // the same workspace, a later state
  }

  // Every regular file directly in the workspace folder, with its bytes.
  std::map<std::string, std::vector<std::uint8_t>> snapshot() const {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(workspace_)) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = read_all(entry.path());
    }
    return files;
  }

  // `image` as a plain workspace in the folder: its database, key metadata
  // and a sealed anchor in its own anchor folder.
  void install_plain(const WorkspaceImage& image) {
    fs::copy_file(image.database, workspace_ / "workspace.db");
    const auto meta = durability::write_keymeta_image(image.keymeta);
    write_all(workspace_ / "workspace.keymeta", std::vector<std::uint8_t>(meta.begin(), meta.end()));
    auto record = r5::prepare_anchor_dir(platform::real_file_system(), environment_, image.keymeta.workspace_id);
    ASSERT_TRUE(record.has_value());
    auto connection = r5::open_database_copy_readonly(image.database, image.data_key);
    ASSERT_TRUE(connection.has_value());
    auto integrity = r5::check_database_integrity(*connection, image.data_key, image.keymeta.dek_generation);
    ASSERT_TRUE(integrity.has_value());
    durability::AnchorState state;
    state.committed = {integrity->txn.seq, integrity->txn.nonce, integrity->digest.digest, integrity->digest.item_count};
    state.keymeta_generation = image.keymeta.keymeta_generation;
    state.keymeta_digest = durability::encode_keymeta(image.keymeta);
    const durability::AnchorKey key{image.data_key, image.keymeta.workspace_id, image.keymeta.cipher_salt};
    durability::NoticeList notices;
    ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), key, record->anchor_dir, state, notices,
                                         database::inspect_workspace_entry)
                    .has_value());
  }

  std::expected<OpenedBackup, app::SecurityCommandError> open(const WorkspaceImage& image) {
    return open_chosen_backup(backoff_, chosen_, choose(image.package), kSecretKindPassword, text_bytes(image.password),
                              context_, now_);
  }

  // The whole restore of `opened` through `files`, up to the unlock.
  bool restore_through(platform::FileSystem& files, const OpenedBackup& opened) {
    RestoreStagingContext staging{&files, context_.checks, nullptr};
    durability::NoticeList notices;
    auto staged = stage_restored_file_set(staging, opened, {}, workspace_, notices);
    if (!staged) return false;
    auto plan = prepare_restore_plan(files, environment_, std::move(*staged), opened.key(), workspace_, notices);
    if (!plan || !publish_restore_plan(files, *plan, notices)) return false;
    plan->settled = true;
    return true;
  }

  // The starting point of a scene; answers the package to restore and the
  // password that opens the workspace before it (empty: none).
  std::pair<const WorkspaceImage*, std::string> set_scene(Previous previous) {
    for (const auto& entry : fs::directory_iterator(app_data_)) fs::remove_all(entry.path());
    fs::create_directories(workspace_);
    switch (previous) {
      case Previous::kNone:
        return {&package_, ""};
      case Previous::kPlain:
        install_plain(live_);
        return {&package_, live_.password};
      case Previous::kRestored: {
        auto opened = open(package_);
        EXPECT_TRUE(opened.has_value());
        EXPECT_TRUE(restore_through(platform::real_file_system(), *opened));
        EXPECT_TRUE(opens_with(package_.password)) << codes_;
        return {&later_, package_.password};
      }
    }
    return {nullptr, ""};
  }

  // Whether the workspace folder unlocks with `password`, as the unlock
  // command runs it (the session is closed again).
  bool opens_with(const std::string& password) {
    auto controller = app::SessionController::create();
    app::SecurityBackend backend(workspace_ / "workspace.db", controller, false);
    LifecycleEnvironment env;
    env.environment = environment_;
    auto unlocked = unlock_workspace(backend, workspace_ / "workspace.db",
                                     WorkspaceSecret::password(text_bytes(password)), std::nullopt, env);
    codes_.clear();
    for (const auto& event : controller->session_events()) {
      for (const std::string& code : event.codes) codes_ += code + " ";
    }
    if (!unlocked) return false;
    auto guard = controller->begin_close();
    EXPECT_TRUE(guard.has_value() && guard->commit().has_value());
    return true;
  }

  // What the next start does: the folder settled under the instance lock.
  bool next_start() {
    durability::NoticeList notices;
    LifecycleEnvironment env;
    env.environment = environment_;
    auto settled = settle_workspace_folder(workspace_ / "workspace.db", notices, env);
    if (!settled) codes_ = durability::r5_error_code(settled.error());
    return settled.has_value();
  }

  bool has_scratch_folder() const {
    for (const auto& entry : fs::directory_iterator(workspace_)) {
      if (entry.path().filename().string().starts_with(".tovren-backup-")) return true;
    }
    return false;
  }

  bool has_restored_folder(const WorkspaceImage& image) const {
    const fs::path anchors = app_data_ / "Tovren" / "anchors" / hex_lower(image.keymeta.workspace_id);
    if (!fs::exists(anchors)) return false;
    for (const auto& entry : fs::directory_iterator(anchors)) {
      if (entry.path().filename().string().starts_with("restored-")) return true;
    }
    return false;
  }

  // The names of every folder and file of the workspace and anchor folders
  // and the bytes of the files (the instance lock file, which carries no
  // state, left out), digested.
  std::string folder_state() const {
    std::vector<std::string> items;
    for (const fs::path& top : {workspace_, app_data_ / "Tovren" / "anchors"}) {
      if (!fs::exists(top)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().lexically_relative(app_data_).string();
        if (name.ends_with(".tovren-instance.lock")) continue;
        if (entry.is_directory()) {
          items.push_back(name + "/");
        } else {
          const auto bytes = read_all(entry.path());
          items.push_back(name + ":" + hex_lower(sha256(std::span<const std::uint8_t>(bytes))));
        }
      }
    }
    std::sort(items.begin(), items.end());
    std::string joined;
    for (const std::string& item : items) joined += item + "\n";
    return hex_lower(sha256(std::string_view(joined)));
  }

  // After a kill, a refusal or a roll-back, and the next start: the previous
  // workspace opens with its password, or the restored one with its own.
  // With nothing before, the folder holds no workspace (and no restored
  // anchor folder) or the restored one. Never neither; nothing left over.
  // A folder byte for byte like one that already opened with a password is
  // not unlocked again (the unlock of the same bytes gives the same answer).
  void expect_one_opens(const WorkspaceImage& restored, const std::string& previous_password,
                        const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(next_start()) << codes_ << describe();
    EXPECT_FALSE(has_scratch_folder()) << describe();
    const std::string state = folder_state();
    if (std::find(opened_states_.begin(), opened_states_.end(), state) != opened_states_.end()) return;
    if (previous_password.empty() && !fs::exists(workspace_ / "workspace.db") &&
        !fs::exists(workspace_ / "workspace.keymeta")) {
      EXPECT_FALSE(has_restored_folder(restored)) << describe();
      return;
    }
    if (!previous_password.empty() && opens_with(previous_password)) {
      opened_states_.push_back(state);
      return;
    }
    const std::string previous_codes = codes_;
    const bool opened = opens_with(restored.password);
    EXPECT_TRUE(opened) << "previous: " << previous_codes << "restored: " << codes_ << describe();
    if (opened) opened_states_.push_back(state);
  }

  std::string describe() const {
    std::string text = " files:";
    for (const auto& entry : fs::recursive_directory_iterator(app_data_)) {
      text += " " + entry.path().lexically_relative(app_data_).string();
    }
    return text;
  }

  // The application-data folder as it is now, kept under `name` / put back.
  void save(const std::string& name) {
    const fs::path copy = root_ / ("saved-" + name);
    fs::remove_all(copy);
    fs::copy(app_data_, copy, fs::copy_options::recursive);
  }
  void put_back(const std::string& name) {
    fs::remove_all(app_data_);
    fs::copy(root_ / ("saved-" + name), app_data_, fs::copy_options::recursive);
  }

  // Runs `work` in a child with a file system that kills it at step
  // `kill_at` (0: counts only); answers the steps it passed when it ended
  // without being killed, -1 when it was killed.
  template <typename Work>
  int in_child(int kill_at, Work&& work) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      KillingFileSystem files(kill_at);
      const int steps = work(files) ? files.steps() : -2;
      (void)!write(pipe_fds[1], &steps, sizeof(steps));
      _exit(0);
    }
    close(pipe_fds[1]);
    int steps = -1;
    const bool reported = read(pipe_fds[0], &steps, sizeof(steps)) == static_cast<ssize_t>(sizeof(steps));
    close(pipe_fds[0]);
    if (killed(child)) return -1;
    EXPECT_TRUE(reported);
    return steps;
  }

  fs::path app_data_, workspace_;
  platform::EnvironmentReader environment_;
  WorkspaceImage live_, package_, later_;
  std::string codes_;
  std::vector<std::string> opened_states_;  // folder states that opened with a password
};

TEST_F(RestorePlanTest, PublicationReplacesTheSetAndTheRollBackPutsItBack) {
  install_plain(live_);
  write_all(workspace_ / "workspace.db-wal", {9, 9, 9});
  const auto before = snapshot();
  auto opened = open(package_);
  ASSERT_TRUE(opened.has_value());
  platform::FileSystem& files = platform::real_file_system();
  RestoreStagingContext staging{&files, context_.checks, nullptr};
  durability::NoticeList notices;
  auto staged = stage_restored_file_set(staging, *opened, {}, workspace_, notices);
  ASSERT_TRUE(staged.has_value());
  auto plan = prepare_restore_plan(files, environment_, std::move(*staged), opened->key(), workspace_, notices);
  ASSERT_TRUE(plan.has_value()) << static_cast<int>(plan.error().kind);
  EXPECT_EQ(snapshot(), before);  // planning changes no live file
  ASSERT_TRUE(publish_restore_plan(files, *plan, notices).has_value());
  EXPECT_TRUE(plan->committed);
  EXPECT_EQ(read_all(workspace_ / "workspace.db"), read_all(opened->package.database_path()));
  EXPECT_FALSE(fs::exists(workspace_ / "workspace.db-wal"));

  ASSERT_TRUE(roll_back_restore_plan(files, *plan, notices).has_value());
  EXPECT_TRUE(plan->settled);
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(has_restored_folder(package_));
}

// A plan refused before its publication (the take-over of the session, the
// exclusive-workspace check) and a publication rolled back: in each starting
// point the previous workspace opens afterwards, and the restored anchor
// folder the plan made is gone with it.
TEST_F(RestorePlanTest, RefusedOrRolledBackPlanLeavesThePreviousWorkspaceOpenable) {
  for (const Scene& scene : kScenes) {
    for (const bool published : {false, true}) {
      SCOPED_TRACE(std::string(scene.name) + (published ? ", rolled back" : ", refused"));
      const auto [restoring, previous_password] = set_scene(scene.previous);
      auto opened = open(*restoring);
      ASSERT_TRUE(opened.has_value());
      platform::FileSystem& files = platform::real_file_system();
      RestoreStagingContext staging{&files, context_.checks, nullptr};
      durability::NoticeList notices;
      auto staged = stage_restored_file_set(staging, *opened, {}, workspace_, notices);
      ASSERT_TRUE(staged.has_value());
      {
        auto plan = prepare_restore_plan(files, environment_, std::move(*staged), opened->key(), workspace_, notices);
        ASSERT_TRUE(plan.has_value());
        ASSERT_TRUE(has_restored_folder(*restoring));
        if (published) {
          ASSERT_TRUE(publish_restore_plan(files, *plan, notices).has_value());
          ASSERT_TRUE(roll_back_restore_plan(files, *plan, notices).has_value());
        }
      }  // the plan is dropped here, as a refusal drops it
      EXPECT_FALSE(has_scratch_folder()) << describe();
      if (scene.previous != Previous::kRestored) {
        EXPECT_FALSE(has_restored_folder(*restoring)) << describe();
      }
      if (scene.previous == Previous::kNone) {
        EXPECT_FALSE(fs::exists(workspace_ / "workspace.db")) << describe();
      } else {
        EXPECT_TRUE(opens_with(previous_password)) << codes_ << describe();
      }
    }
  }
}

// One instance per scene: the kill runs of the scenes are independent of each
// other, and as separate tests they can run side by side.
class RestorePlanKillTest : public RestorePlanTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RestorePlanKillTest, KilledAtAnyStepThePreviousOrTheRestoredWorkspaceOpens) {
  const Scene& scene = kScenes[GetParam()];
  SCOPED_TRACE(scene.name);
  const auto [restoring_image, previous_password] = set_scene(scene.previous);
  const WorkspaceImage& restoring = *restoring_image;
  opened_states_.clear();
  // The package is opened once (the key derivation is the slow part); the
  // killed children inherit it.
  auto opened = open(restoring);
  ASSERT_TRUE(opened.has_value());
  save("before");

  // Staging touches only its own folders beside the workspace; a few of its
  // steps (each killed run copies and checks the whole database).
  const int staging_steps = in_child(0, [&](platform::FileSystem& files) {
    RestoreStagingContext staging{&files, context_.checks, nullptr};
    durability::NoticeList notices;
    return stage_restored_file_set(staging, *opened, {}, workspace_, notices).has_value();
  });
  ASSERT_GT(staging_steps, 2);
  put_back("before");
  for (const int kill_at : {1, staging_steps / 2, staging_steps}) {
    EXPECT_EQ(in_child(kill_at,
                       [&](platform::FileSystem& files) {
                         RestoreStagingContext staging{&files, context_.checks, nullptr};
                         durability::NoticeList notices;
                         return stage_restored_file_set(staging, *opened, {}, workspace_, notices).has_value();
                       }),
              -1);
    expect_one_opens(restoring, previous_password, "killed while staging, step " + std::to_string(kill_at));
    put_back("before");
  }

  // Every step of the planning, where the restored anchor folder is made.
  RestoreStagingContext real_staging{&platform::real_file_system(), context_.checks, nullptr};
  durability::NoticeList notices;
  auto staged = stage_restored_file_set(real_staging, *opened, {}, workspace_, notices);
  ASSERT_TRUE(staged.has_value());
  save("staged");
  auto plan_in = [&](platform::FileSystem& files) {
    durability::NoticeList child_notices;
    auto plan = prepare_restore_plan(files, environment_, std::move(*staged), opened->key(), workspace_,
                                     child_notices);
    if (!plan) return false;
    plan->settled = true;
    plan->staged.staging.keep();
    plan->staged.preserve.keep();
    return true;
  };
  const int planning_steps = in_child(0, plan_in);
  ASSERT_GT(planning_steps, 2);
  for (int kill_at = 1; kill_at <= planning_steps; ++kill_at) {
    put_back("staged");
    EXPECT_EQ(in_child(kill_at, plan_in), -1);
    expect_one_opens(restoring, previous_password, "killed while planning, step " + std::to_string(kill_at));
  }

  // Every step of the publication, from the plan made once here.
  put_back("staged");
  auto plan = prepare_restore_plan(platform::real_file_system(), environment_, std::move(*staged), opened->key(),
                                   workspace_, notices);
  ASSERT_TRUE(plan.has_value());
  save("planned");
  auto publish_in = [&](platform::FileSystem& files) {
    durability::NoticeList child_notices;
    if (!publish_restore_plan(files, *plan, child_notices)) return false;
    plan->settled = true;  // stopped before the unlock of the restored workspace
    plan->staged.staging.keep();
    plan->staged.preserve.keep();
    return true;
  };
  const int publishing_steps = in_child(0, publish_in);
  ASSERT_GT(publishing_steps, 2);
  expect_one_opens(restoring, previous_password, "stopped after the publication");
  EXPECT_TRUE(opens_with(restoring.password)) << codes_;
  for (int kill_at = 1; kill_at <= publishing_steps; ++kill_at) {
    put_back("planned");
    EXPECT_EQ(in_child(kill_at, publish_in), -1);
    expect_one_opens(restoring, previous_password, "killed while publishing, step " + std::to_string(kill_at));
  }
  plan->settled = true;
  plan->staged.staging.keep();
  plan->staged.preserve.keep();
}

INSTANTIATE_TEST_SUITE_P(Scenes, RestorePlanKillTest, ::testing::Range<std::size_t>(0, std::size(kScenes)));

}  // namespace
}  // namespace tovren::keys::test
