// Crash tests of workspace deletion: a child process runs the deletion of a
// real workspace with all its side files (attempt and quarantine folders of
// its imports with their lock and retry files, the staging lock, the export
// scratch folder and marker companion, the anchor folder) and is killed
// after each named step of the deletion (lock, manifest, rename) and before
// each removal that follows the rename. The parent then does what the next start
// does: the application-data sweep, then either the first-run path (nothing
// of the workspace may remain) or the unlock (the workspace opens with its
// password, intact, and a new deletion removes it). Which of the two depends
// only on whether the folder had been parked when the process died.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "app/startup.h"
#include "file_contents.h"
#include "infrastructure/durability/export_journal.h"
#include "application/workspace/maintenance/app_data_sweep.h"
#include "application/workspace/maintenance/workspace_deletion.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/staging_marker.h"
#include "maintenance_fixture.h"

namespace tovren::keys::maintenance::test {
namespace {

// Passes every call to the real file system; before each call that changes
// the disk (or flushes it) it counts the call and tells `before`.
class CountingFileSystem final : public platform::FileSystem {
 public:
  template <typename T>
  using Result = platform::Result<T>;
  using Status = platform::Status;

  struct Change {
    std::string op;
    fs::path path;
    fs::path other;
  };

  std::function<void(int)> before;  // the 1-based number of the change
  std::vector<Change> changes;

  Result<std::unique_ptr<platform::WritableFile>> create_new_file(const fs::path& path) override {
    note("create_new_file", path);
    return real().create_new_file(path);
  }
  Result<std::vector<std::uint8_t>> read_file(const fs::path& path, std::size_t max_bytes) override {
    return real().read_file(path, max_bytes);
  }
  Status sync_file(const fs::path& path) override {
    note("sync_file", path);
    return real().sync_file(path);
  }
  Status sync_directory(const fs::path& folder) override {
    note("sync_directory", folder);
    return real().sync_directory(folder);
  }
  Status rename_replace(const fs::path& from, const fs::path& to) override {
    note("rename_replace", from, to);
    return real().rename_replace(from, to);
  }
  Status rename_no_replace(const fs::path& from, const fs::path& to) override {
    note("rename_no_replace", from, to);
    return real().rename_no_replace(from, to);
  }
  Status remove_file(const fs::path& path) override {
    note("remove_file", path);
    return real().remove_file(path);
  }
  Status create_directory(const fs::path& path) override {
    note("create_directory", path);
    return real().create_directory(path);
  }
  Status remove_directory(const fs::path& path) override {
    note("remove_directory", path);
    return real().remove_directory(path);
  }
  Status remove_tree(const fs::path& path) override {
    note("remove_tree", path);
    return real().remove_tree(path);
  }
  Result<platform::FileLock> lock_file(const fs::path& path) override { return real().lock_file(path); }

 private:
  static platform::FileSystem& real() { return platform::real_file_system(); }
  void note(std::string op, const fs::path& path, const fs::path& other = {}) {
    changes.push_back({std::move(op), path, other});
    if (before) before(static_cast<int>(changes.size()));
  }
};

std::string text_of(int n) {
  std::array<char, 16> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n).ptr;
  return std::string(buffer.data(), end);
}

void owner_only_crash_folder(const fs::path& p) {
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
}

void plain_crash_file(const fs::path& p, std::string_view content = "x") {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// An import attempt's folder named `prefix` + id, with its marker bound to
// `database` (or to other bytes), a scratch file and its lock file.
std::string make_crash_attempt(const fs::path& staging, const std::optional<fs::path>& database, std::uint8_t seed,
                         std::string_view prefix) {
  staging::AttemptId id{};
  id.fill(seed);
  staging::WorkspaceBinding binding{};
  binding.fill(0xee);
  if (database) binding = *staging::canonical_path_digest(*database);
  const std::string hex = hex_lower(id);
  const fs::path folder = staging / (std::string(prefix) + hex);
  owner_only_crash_folder(folder);
  const auto marker = staging::encode_staging_marker(id, binding);
  {
    std::ofstream out(folder / "staging.marker", std::ios::binary);
    out.write(reinterpret_cast<const char*>(marker.data()), static_cast<std::streamsize>(marker.size()));
  }
  fs::permissions(folder / "staging.marker", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  owner_only_crash_folder(folder / "parts");
  plain_crash_file(folder / "parts" / "scratch.db");
  plain_crash_file(staging / (std::string(prefix) + hex + ".lock"), "");
  return hex;
}

// One copy of the template workspace with the side files a deletion must
// remove, and those it must leave.
struct Workspace {
  Layout layout;
  std::vector<fs::path> owned;    // outside the workspace folder, owned by it
  std::vector<fs::path> foreign;  // must survive any deletion

  AppDataPaths paths() const { return *appdata_paths(layout.db); }
};

Workspace make_workspace(const fs::path& app_data) {
  Workspace w;
  w.layout = make_layout(app_data);
  const WorkspaceTemplate& t = workspace_template();
  copy_tree(t.layout.ws, w.layout.ws);
  copy_tree(t.layout.anchors, w.layout.anchors);
  const Layout& l = w.layout;
  const fs::path staging = l.product / "staging";
  owner_only_crash_folder(staging);
  const std::string attempt = make_crash_attempt(staging, l.db, 0x11, "attempt-");
  const std::string quarantined = make_crash_attempt(staging, l.db, 0x12, "quarantine-");
  const std::string other = make_crash_attempt(staging, std::nullopt, 0x22, "attempt-");
  plain_crash_file(staging / ("retry-" + attempt + ".retry"));
  const fs::path staging_lock = staging / (hex_lower(*staging::canonical_path_digest(l.db)) + ".lock");
  plain_crash_file(staging_lock, "");
  const std::string export_key = durability::workspace_path_key(l.db);
  const fs::path scratch = l.product / "export-tmp" / export_key;
  owner_only_crash_folder(scratch);
  plain_crash_file(scratch / ".tovren-incomplete-1.xlsx");
  const fs::path companion =
      durability::marker_companion_path(durability::export_marker_path(l.product, export_key));
  plain_crash_file(companion, "{");
  w.owned = {l.anchors,
             staging / ("attempt-" + attempt),
             staging / ("attempt-" + attempt + ".lock"),
             staging / ("retry-" + attempt + ".retry"),
             staging / ("quarantine-" + quarantined),
             staging / ("quarantine-" + quarantined + ".lock"),
             staging_lock,
             scratch,
             companion};
  w.foreign = {staging / ("attempt-" + other), staging / ("attempt-" + other + ".lock"), l.product / "anchors"};
  return w;
}

DeletionEnvironment environment_for(const Layout& l) {
  DeletionEnvironment env;
  env.environment = [app_data = l.app_data.string()](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return app_data;
    return std::nullopt;
  };
  return env;
}

std::expected<void, app::SecurityCommandError> delete_now(const Layout& l, DeletionEnvironment env) {
  app::SecurityBackend backend(l.db, app::SessionController::create(), true);
  return delete_workspace_files(l.db, backend, env);
}

// The unlock of the next start: the password opens the key metadata and the
// workspace opens on its key.
bool unlocks(const Layout& l) {
  auto live = durability::read_keymeta(l.ws, database::inspect_workspace_entry);
  if (!live) return false;
  auto key = unwrap_workspace_key(*live, WorkspaceSecret::password(bytes_of(kOldPassword)));
  if (!key) return false;
  const std::span<const std::uint8_t, 32> k(key->data(), 32);
  return open_session(l, k, false) != nullptr;
}

// The name and bytes of every file under `folder`, in name order, but for
// the instance lock's file (the lock makes it, empty, and leaves it).
std::vector<std::pair<std::string, std::string>> contents_of(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == database::WorkspaceFileSet::kInstanceLock) continue;
    std::string bytes;
    if (entry.is_regular_file()) bytes = tovren::testing::whole_file_text(entry.path());
    out.emplace_back(fs::relative(entry.path(), folder).string(), std::move(bytes));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void expect_nothing_left(const Workspace& w) {
  EXPECT_FALSE(fs::exists(w.layout.ws));
  EXPECT_FALSE(fs::exists(w.paths().deleting_dir));
  EXPECT_FALSE(fs::exists(w.paths().manifest_path));
  for (const fs::path& p : w.owned) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : w.foreign) EXPECT_TRUE(fs::exists(p)) << p;
}

// A kill point: after a named step, or before the n-th change on disk.
struct KillPoint {
  std::optional<DeletionStep> step;
  int change = 0;
};

class DeletionCrashTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(workspace_template().recovery_text.empty()); }

  // Runs the deletion of `w` in a child killed at `point`, then the next
  // start. `parked` says whether the kill came after the folder was parked.
  // Before the folder is parked the deletion writes nothing in it, so a
  // workspace whose files are unchanged opens as the first one did; the
  // unlock runs once.
  void kill_and_restart(const Workspace& w, const KillPoint& point, bool parked) {
    const auto before = contents_of(w.layout.ws);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      CountingFileSystem counting;
      DeletionEnvironment env = environment_for(w.layout);
      env.sweep.fs = &counting;
      env.sweep.sleep = [](std::chrono::milliseconds) {};
      if (point.step) {
        env.step_hook = [&](DeletionStep reached) {
          if (reached == *point.step) raise(SIGKILL);
        };
      } else {
        counting.before = [&](int n) {
          if (n == point.change) raise(SIGKILL);
        };
      }
      (void)delete_now(w.layout, env);
      _exit(4);  // the kill did not happen
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // The next start checks the folders, sweeps, then looks for the
    // workspace: found, it asks for the password; not found, it offers to
    // create one.
    ASSERT_TRUE(app::verify_workspace_dir_chain(w.layout.db));
    auto swept = sweep_appdata(w.layout.db, w.layout.app_data);
    ASSERT_TRUE(swept.has_value()) << durability::r5_error_code(swept.error());
    EXPECT_FALSE(fs::exists(w.paths().manifest_path));
    EXPECT_FALSE(fs::exists(w.paths().deleting_dir));
    EXPECT_EQ(app::workspace_files_present(w.layout.db), !parked);
    if (parked) {
      // First run: nothing of the workspace remains, and the check of the
      // workspace path before a creation passes.
      expect_nothing_left(w);
      EXPECT_TRUE(sweep_appdata(w.layout.db, w.layout.app_data).has_value());
      return;
    }
    // The workspace is intact and unlocks; a new deletion then removes it.
    EXPECT_TRUE(contents_of(w.layout.ws) == before) << "the workspace folder changed";
    for (const fs::path& p : w.owned) EXPECT_TRUE(fs::exists(p)) << p;
    if (!unlocked_) {
      EXPECT_TRUE(unlocks(w.layout));
      unlocked_ = true;
    }
    auto deleted = delete_now(w.layout, environment_for(w.layout));
    ASSERT_TRUE(deleted.has_value()) << static_cast<int>(deleted.error().kind);
    expect_nothing_left(w);
  }

  tovren::testing::TempDir dir_;
  bool unlocked_ = false;
};

TEST_F(DeletionCrashTest, CrashAtEveryStepIsSettledByTheNextStart) {
  const fs::path base = fs::canonical(dir_.path());
  // A deletion that runs to the end, to learn the changes it makes and the
  // one that parks the folder.
  CountingFileSystem counting;
  int parking = 0;
  {
    const Workspace w = make_workspace(base / "dry");
    DeletionEnvironment env = environment_for(w.layout);
    env.sweep.fs = &counting;
    ASSERT_TRUE(delete_now(w.layout, env).has_value());
    expect_nothing_left(w);
    for (std::size_t i = 0; i < counting.changes.size(); ++i) {
      const auto& change = counting.changes[i];
      if (change.op.starts_with("rename") && change.path == w.layout.ws && change.other == w.paths().deleting_dir) {
        parking = static_cast<int>(i) + 1;
      }
    }
  }
  ASSERT_GT(parking, 0);
  ASSERT_GT(static_cast<int>(counting.changes.size()), parking + 1);
  ASSERT_EQ(counting.changes[static_cast<std::size_t>(parking)].op, "sync_directory");

  int run = 0;
  const auto next_workspace = [&] { return make_workspace(base / ("run-" + text_of(run++))); };
  for (DeletionStep step : {DeletionStep::kLocked, DeletionStep::kManifestCreated, DeletionStep::kManifestWritten,
                            DeletionStep::kManifestFlushed, DeletionStep::kLockReleased, DeletionStep::kRenamed,
                            DeletionStep::kRootFlushed}) {
    SCOPED_TRACE("after step " + text_of(static_cast<int>(step)));
    kill_and_restart(next_workspace(), KillPoint{step, 0}, step >= DeletionStep::kRenamed);
  }
  // The changes up to the flush of the parked folder's name are the named
  // steps above; a flush changes nothing a kill could show.
  for (int n = parking + 2; n <= static_cast<int>(counting.changes.size()); ++n) {
    const auto& change = counting.changes[static_cast<std::size_t>(n - 1)];
    if (change.op == "sync_directory") continue;
    SCOPED_TRACE("before change " + text_of(n) + ": " + change.op + " " + change.path.filename().string());
    kill_and_restart(next_workspace(), KillPoint{std::nullopt, n}, n > parking);
  }
}

}  // namespace
}  // namespace tovren::keys::maintenance::test
