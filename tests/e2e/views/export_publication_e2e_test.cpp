// The export against what another process and the machine may do to it,
// through a real tovren-headless after a user's imports:
// - the workbook has no name until its publication: no temporary name ever
//   appears in the destination folder, so a second process that renames
//   files there has nothing to swap; one that acts at the workbook's last
//   close finds it in place, and what is recorded is the file at the
//   destination, the workbook that was verified;
// - another user's process allowed to rename files in a shared destination
//   folder swaps every temporary name and the staging folder of a
//   replacement for its own, again and again, over many exports with and
//   without overwrite: its file never ends up under the user's name, and a
//   replaced file is either the verified workbook or the user's earlier
//   file (TOVREN_SWAP_TRIALS sets the trials of each kind, 12 by default);
// - probe names planted in the shared temporary folder, and a temporary
//   folder that cannot be used, change nothing: the export creates no file
//   there;
// - a destination that is a folder (also the answer "/"), lies in a folder
//   that no longer exists, has a name or path too long for the file system,
//   or lies where no file can be made (/proc) is refused when it is chosen
//   and when the export starts, before any work, saying why; a name chosen
//   without ".xlsx" gets it;
// - the proposed file name fits the file system (cut by UTF-8 bytes), and
//   the phone column shows the key the current rules derive for a phone the
//   statement writes with dashes (read back by python3-openpyxl).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/utf8.h"
#include "export_steps.h"
#include "headless_driver.h"
#include "journal_watch.h"
#include "imported_workspace.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace export_publication_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using e2e::ok_null;
using export_steps::file_sha256_hex;
using export_steps::file_text;
using export_steps::follow;

constexpr const char* kPassword = "correct horse";
constexpr const char* kDashed = "059-756-1234";
const J kFilter = {{"accounts", J::array({1})}};

// A workspace of one contact file (Amal, 0597561234) and one statement on
// ACC-1 (account 1) of 40 rows: a credit whose column O writes Amal's
// number with dashes, a debit whose column AE does, and 38 others.
const fs::path& pristine_workspace() {
  static testing::TempDir dir;
  static std::optional<fs::path> made;
  if (made) return *made;
  const fs::path data = dir / "pristine";
  Headless program(data);
  EXPECT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path cards = dir / "contacts.vcf";
  std::ofstream(cards, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;Amal;;;\r\nFN:Amal\r\n"
                                            "TEL;CELL:0597561234\r\nEND:VCARD\r\n";
  EXPECT_TRUE(import_contacts_file(program, cards));
  std::vector<tovren::testing::StatementRaw> statement;
  statement.push_back(tovren::testing::merchant_row("7399001", kDashed));
  statement.push_back(tovren::testing::merchant_row("7399002", "0521100000", "ACC-1", false));
  statement.back()[30] = kDashed;  // AE
  for (int i = 0; i < 38; ++i)
    statement.push_back(tovren::testing::merchant_row(std::to_string(7300000 + i), "0521" + std::to_string(100000 + i % 9)));
  const fs::path file = dir / "statement.xlsx";
  std::ofstream(file, std::ios::binary) << tovren::testing::statement_workbook_bytes(statement);
  EXPECT_TRUE(import_statement_file(program, file));
  EXPECT_EQ(program.call("security_lock"), ok_null());
  made = data;
  return *made;
}

// A copy of the pristine workspace with an empty folder "out" beside it.
fs::path fresh_workspace(const testing::TempDir& dir) {
  const fs::path& pristine = pristine_workspace();
  const fs::path data = dir / "data";
  fs::copy(pristine, data, fs::copy_options::recursive);
  fs::create_directory(dir / "out");
  return data;
}

// Chooses `destination` (a path ending in "/" keeps the proposed name in
// that folder) for `request`; answers the reply.
J choose(Headless& program, const std::string& destination, const J& request = kFilter) {
  program.queue_dialog(fs::path(destination));
  return program.call("export_choose_destination", {{"request", request}});
}

// Starts the export of `token` and follows it to its outcome.
J export_to(Headless& program, const std::string& token, bool overwrite = false, const J& filter = kFilter) {
  const J started = program.call("export_start", {{"filter", filter}, {"token", token}, {"overwrite", overwrite}});
  EXPECT_TRUE(started.contains("ok")) << started;
  if (!started.contains("ok")) return started;
  const J status = follow(program, started["ok"]["handle"]);
  EXPECT_EQ(program.call("export_outcome", {{"handle", started["ok"]["handle"]}})["ok"], status["ok"]["outcome"]);
  return status["ok"]["outcome"];
}

// Another process's hand in a folder: on the first event of `mask` that
// names a temporary workbook, it moves its own file `planted` under that
// name, as any process allowed to rename files in the folder can.
class Swapper {
 public:
  Swapper(fs::path folder, fs::path planted, std::uint32_t mask)
      : folder_(std::move(folder)), planted_(std::move(planted)), mask_(mask) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder_.c_str(), mask_), 0);
    thread_ = std::thread([this] { run(); });
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  ~Swapper() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // The temporary name the file was moved to, once it was.
  std::optional<std::string> swapped() const {
    std::lock_guard lock(mutex_);
    return swapped_;
  }

 private:
  void run() {
    alignas(inotify_event) char buffer[8192];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || (event->mask & mask_) == 0) continue;
        const std::string name(event->name);
        if (name.find(".tovren-incomplete-") == std::string::npos) continue;
        std::lock_guard lock(mutex_);
        if (!swapped_ && std::rename(planted_.c_str(), (folder_ / name).c_str()) == 0) swapped_ = name;
      }
    }
  }

  const fs::path folder_;
  const fs::path planted_;
  const std::uint32_t mask_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> swapped_;
  std::thread thread_;
};

// The names created in a folder while it is watched.
class CreationWatch {
 public:
  explicit CreationWatch(const fs::path& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  }
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;
  ~CreationWatch() { close(fd_); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return out;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len > 0) out.emplace_back(event->name);
      }
    }
  }

 private:
  int fd_ = -1;
};

TEST(ExportPublication, TheWorkbookHasNoNameBeforeItsPublicationAndNothingSwappedInIsPublished) {
  testing::TempDir dir;
  const fs::path data = fresh_workspace(dir);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  const std::string planted_bytes = "PK\x03\x04 not the workbook that was verified";
  std::vector<std::string> recorded_names;
  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());

  // From its creation to its publication the workbook has no name: the only
  // name the export makes in the folder is the destination, so a process
  // that swaps temporary names finds none.
  {
    const fs::path planted = dir / "planted-early.xlsx";
    std::ofstream(planted, std::ios::binary) << planted_bytes;
    const fs::path destination = out / "early.xlsx";
    const J chosen = choose(program, destination.string());
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    const CreationWatch watch(out);
    Swapper swapper(out, planted, IN_CREATE);
    const J outcome = export_to(program, chosen["ok"]["token"]);
    EXPECT_EQ(outcome, (J{{"activity_record", "Recorded"}, {"phase", "completed"}, {"code", "EXPORT_COMPLETED"}}));
    EXPECT_FALSE(swapper.swapped());
    EXPECT_EQ(watch.names(), std::vector<std::string>{"early.xlsx"});
    EXPECT_EQ(file_text(destination).substr(0, 2), "PK");
    EXPECT_NE(file_text(destination), planted_bytes);
    EXPECT_EQ(file_text(planted), planted_bytes);
    recorded_names.push_back("early.xlsx");
  }

  // At its last close: by then the workbook is in place, so the name that
  // is swapped (if any) is no longer the workbook's.
  {
    const fs::path planted = dir / "planted-late.xlsx";
    std::ofstream(planted, std::ios::binary) << planted_bytes;
    const fs::path destination = out / "late.xlsx";
    const J chosen = choose(program, destination.string());
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    Swapper swapper(out, planted, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    const J outcome = export_to(program, chosen["ok"]["token"]);
    EXPECT_EQ(outcome, (J{{"activity_record", "Recorded"}, {"phase", "completed"}, {"code", "EXPORT_COMPLETED"}}));
    EXPECT_NE(file_text(destination), planted_bytes);
    EXPECT_EQ(file_text(destination).substr(0, 2), "PK");
    const fs::path planted_now = swapper.swapped() ? out / *swapper.swapped() : planted;
    EXPECT_EQ(file_text(planted_now), planted_bytes);
    recorded_names.push_back("late.xlsx");
  }
  EXPECT_EQ(program.call("security_lock"), ok_null());

  // One record each, of the bytes at its destination, which read as the
  // export.
  const auto rows = export_steps::export_rows(data, kPassword);
  ASSERT_EQ(rows.size(), recorded_names.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], recorded_names[i]);
    EXPECT_EQ(rows[i][1], file_sha256_hex(out / recorded_names[i]));
  }
  const J books = export_steps::read_with_openpyxl({out / "late.xlsx"}, dir.path());
  ASSERT_TRUE(books.contains("late")) << books;
  EXPECT_EQ(books["late"]["sheets"][0]["rows"], 42) << books;
}

// Another user's process (the test drops to the account "nobody" when it
// runs as root) in a destination folder both may write: on every name that
// looks like a temporary workbook it renames one of its own files over it,
// and a folder that looks like an export's staging folder it tries to enter
// (to put its file under the staged name; only as another user, whom the
// folder refuses) and renames aside, putting one of its own in its place
// with its file under the staged name. It runs in a child process, reaching
// the folder through a descriptor opened before it dropped its rights,
// until told to stop, and reports what it did.
class SharedFolderAdversary {
 public:
  struct Report {
    int swaps = 0;            // its files renamed over temporary names
    int staging_seen = 0;     // staging folders of the program seen made
    int staging_refused = 0;  // ... that refused it entry
    int staging_replaced = 0; // ... renamed aside and replaced by its own
  };

  SharedFolderAdversary(const fs::path& folder, const std::string& bytes) {
    int ready[2];
    int results[2];
    if (pipe(ready) != 0 || pipe(results) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(results[0]);
      _exit(run(folder, bytes, ready[1], results[1]));
    }
    close(ready[1]);
    close(results[1]);
    results_ = results[0];
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the adversary did not start";
    close(ready[0]);
  }
  SharedFolderAdversary(const SharedFolderAdversary&) = delete;
  SharedFolderAdversary& operator=(const SharedFolderAdversary&) = delete;
  ~SharedFolderAdversary() { (void)stop(); }

  Report stop() {
    Report report;
    if (pid_ <= 0) return report;
    kill(pid_, SIGTERM);
    if (read(results_, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) report = Report{};
    int status = 0;
    waitpid(pid_, &status, 0);
    close(results_);
    pid_ = -1;
    return report;
  }

  // Whether it runs as another user than the program (only root can).
  static bool another_user() { return geteuid() == 0; }

 private:
  static volatile sig_atomic_t stopping_;

  static int run(const fs::path& folder, const std::string& bytes, int ready, int results) {
    signal(SIGTERM, [](int) { stopping_ = 1; });
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 2;
    const bool other_user = another_user();
    if (other_user && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(dir);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, by_descriptor.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return 4;
    const char go = 1;
    if (write(ready, &go, 1) != 1) return 5;
    close(ready);
    Report report;
    int planted = 0;
    // Its file, made under a name of its own, then renamed to `at`.
    const auto plant = [&](const std::string& at) {
      const std::string file = ".adversary-" + std::to_string(++planted);
      const int fd = openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return false;
      const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      close(fd);
      return written && renameat(dir, file.c_str(), dir, at.c_str()) == 0;
    };
    std::vector<std::string> own_folders;
    alignas(inotify_event) char buffer[8192];
    while (!stopping_) {
      pollfd events{watch, POLLIN, 0};
      if (poll(&events, 1, 5) <= 0) continue;
      const ssize_t n = read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const std::string name(event->name);
        if (name.find(".tovren-incomplete-") == std::string::npos || name.starts_with(".adversary")) continue;
        if ((event->mask & IN_ISDIR) == 0) {
          // Again and again: each new temporary name gets its file.
          if (plant(name)) ++report.swaps;
          continue;
        }
        if (auto own = std::find(own_folders.begin(), own_folders.end(), name); own != own_folders.end()) {
          own_folders.erase(own);
          continue;
        }
        ++report.staging_seen;
        const std::string staged = name + "/" + name + ".xlsx";
        if (other_user) {
          if (faccessat(dir, name.c_str(), W_OK | X_OK, 0) != 0 && errno == EACCES) ++report.staging_refused;
          else if (plant(staged)) ++report.swaps;
        }
        const std::string aside = ".adversary-aside-" + std::to_string(++planted);
        if (renameat(dir, name.c_str(), dir, aside.c_str()) == 0 && mkdirat(dir, name.c_str(), 0777) == 0) {
          own_folders.push_back(name);
          if (plant(staged)) ++report.staging_replaced;
        }
      }
    }
    return write(results, &report, sizeof report) == static_cast<ssize_t>(sizeof report) ? 0 : 6;
  }

  pid_t pid_ = -1;
  int results_ = -1;
};
volatile sig_atomic_t SharedFolderAdversary::stopping_ = 0;

TEST(ExportPublication, AnotherUsersProcessSwappingEveryTemporaryNameNeverGetsItsFilePublished) {
  const int trials = e2e::env_setting("TOVREN_SWAP_TRIALS", 12);
  testing::TempDir dir;
  const fs::path data = fresh_workspace(dir);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "shared";
  fs::create_directory(out);
  // A folder both users may write (no sticky bit: either may rename the
  // other's files in it).
  fs::permissions(out, fs::perms::all);
  const std::string planted = "PK\x03\x04 the adversary's file";
  const std::string earlier = "the user's earlier file";
  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  SharedFolderAdversary adversary(out, planted);
  int completed = 0;
  int replaced = 0;
  for (int trial = 0; trial < 2 * trials; ++trial) {
    const bool overwrite = trial % 2 == 1;
    SCOPED_TRACE((overwrite ? "replacing, trial " : "new file, trial ") + std::to_string(trial / 2));
    const fs::path destination = out / ("trial-" + std::to_string(trial) + ".xlsx");
    if (overwrite) {
      std::ofstream(destination, std::ios::binary) << earlier;
      fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write);
    }
    const J chosen = choose(program, destination.string());
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    EXPECT_EQ(chosen["ok"]["exists"], overwrite);
    const J outcome = export_to(program, chosen["ok"]["token"], overwrite);
    const std::string at_destination = file_text(destination);
    EXPECT_NE(at_destination, planted) << outcome;
    if (outcome["code"] == "EXPORT_COMPLETED") {
      ++completed;
      EXPECT_EQ(at_destination.substr(0, 2), "PK");
      if (overwrite) ++replaced;
    } else if (overwrite) {
      EXPECT_EQ(at_destination, earlier) << outcome;
    } else {
      EXPECT_FALSE(fs::exists(destination)) << outcome;
    }
  }
  const SharedFolderAdversary::Report report = adversary.stop();
  std::printf("%d of %d exports completed (%d replacing a file); the adversary saw %d staging folders, was refused "
              "%d, replaced %d, swapped %d names\n",
              completed, 2 * trials, replaced, report.staging_seen, report.staging_refused, report.staging_replaced,
              report.swaps);
  // The adversary saw the staging folder of each replacement and nothing
  // else to swap; as another user it could not enter one.
  EXPECT_EQ(report.staging_seen, trials);
  if (SharedFolderAdversary::another_user()) {
    EXPECT_EQ(report.swaps, 0);
  }
  EXPECT_EQ(program.call("security_lock"), ok_null());
  // Every completed export is recorded with the bytes at its destination.
  const auto rows = export_steps::export_rows(data, kPassword);
  EXPECT_EQ(static_cast<int>(rows.size()), completed);
  for (const auto& row : rows) EXPECT_EQ(row[1], file_sha256_hex(out / row[0]));
}

TEST(ExportScratch, ProbeNamesInTheSharedTemporaryFolderAndAnUnusableOneChangeNothing) {
  testing::TempDir dir;
  const fs::path data = fresh_workspace(dir);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  const fs::path shared = dir / "shared-tmp";
  fs::create_directory(shared);
  Headless program(data, {"TMPDIR=" + shared.string()});
  ASSERT_TRUE(program.started());
  // Another local user's names, made before any export of this process.
  for (int n = 0; n < 64; ++n)
    std::ofstream(shared / (".tovren-worksheet-probe-" + std::to_string(program.pid()) + "-" + std::to_string(n)));
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  {
    const J chosen = choose(program, (out / "planted.xlsx").string());
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    const CreationWatch watch(shared);
    EXPECT_EQ(export_to(program, chosen["ok"]["token"])["code"], "EXPORT_COMPLETED");
    EXPECT_EQ(watch.names(), std::vector<std::string>{});
  }
  // The temporary folder replaced by a file: not a folder any more.
  fs::remove_all(shared);
  std::ofstream(shared) << "not a folder";
  {
    const J chosen = choose(program, (out / "unusable.xlsx").string());
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    EXPECT_EQ(export_to(program, chosen["ok"]["token"])["code"], "EXPORT_COMPLETED");
  }
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_TRUE(fs::is_regular_file(out / "planted.xlsx"));
  EXPECT_TRUE(fs::is_regular_file(out / "unusable.xlsx"));
}

// A destination the export could only fail on at its very end is refused
// before any work: at the choice, saying why, and again at the start (the
// folder may change in between); the token then stays usable. A name chosen
// without the extension gets it.
TEST(ExportDestination, DestinationsThatCanNeverBeWrittenAreRefusedAtTheChoiceAndAtTheStart) {
  testing::TempDir dir;
  const fs::path data = fresh_workspace(dir);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const auto unsupported = [](std::string_view detail, std::optional<std::string> file_name) {
    J error = {{"code", "EXPORT_DESTINATION_UNSUPPORTED"}};
    if (file_name) error["file_name"] = *file_name;
    error["detail"] = detail;
    return J{{"error", error}};
  };

  fs::create_directory(out / "a folder.xlsx");
  const std::string long_name = std::string(251, 'n') + ".xlsx";
  fs::path deep = out;
  while (deep.native().size() < 4096) deep /= std::string(200, 'd');
  const struct {
    const char* what;
    std::string answer;
    J reply;
  } refused[] = {
      {"a folder", (out / "a folder.xlsx").string(), unsupported("not_a_file", "a folder.xlsx")},
      {"a folder named without the extension", (out / "a folder").string(), unsupported("not_a_file", "a folder.xlsx")},
      {"the root folder", "/", unsupported("not_a_file", std::nullopt)},
      {"a folder given with a separator", out.string() + "/", unsupported("not_a_file", std::nullopt)},
      {"a missing folder", (out / "gone" / "x.xlsx").string(), unsupported("folder_missing", "x.xlsx")},
      {"a name of 256 bytes", (out / long_name).string(), unsupported("name_too_long", long_name)},
      {"a path of 4096 bytes", (deep / "x.xlsx").string(), unsupported("path_too_long", "x.xlsx")},
      {"a file under /proc", "/proc/self/x.xlsx", unsupported("folder_unsupported", "x.xlsx")},
      // No system call can take the name past its NUL (only a scripted
      // dialog gives one).
      {"a name with a NUL", (out / std::string("a\0b.xlsx", 8)).string(), unsupported("name_not_text", std::nullopt)},
      {"a folder with a NUL", (out / std::string("in\0side", 7) / "x.xlsx").string(),
       unsupported("name_not_text", std::nullopt)},
  };
  for (const auto& c : refused) EXPECT_EQ(choose(program, c.answer), c.reply) << c.what;
  fs::create_directory(out / "a folder");  // named as the answer above, which was refused as a folder
  EXPECT_EQ(choose(program, (out / "a folder").string()), unsupported("not_a_file", "a folder"));

  // A bare name gets ".xlsx"; one that shows as ".xlsx" behind a direction
  // override gets it too.
  const std::string override_name = "report\u202Exslx.exe";
  for (const std::string& name : {std::string("keep"), override_name}) {
    const J chosen = choose(program, (out / name).string());
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    EXPECT_EQ(chosen["ok"]["file_name"], name + ".xlsx");
    EXPECT_EQ(export_to(program, chosen["ok"]["token"])["code"], "EXPORT_COMPLETED");
    EXPECT_EQ(file_text(out / (name + ".xlsx")).substr(0, 2), "PK");
    EXPECT_FALSE(fs::exists(out / name));
  }

  // The folder removed after the choice.
  fs::create_directory(out / "later");
  const J later = choose(program, (out / "later" / "y.xlsx").string());
  ASSERT_TRUE(later.contains("ok")) << later;
  fs::remove(out / "later");
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", later["ok"]["token"]}, {"overwrite", true}}),
            unsupported("folder_missing", "y.xlsx"));
  fs::create_directory(out / "later");
  EXPECT_EQ(export_to(program, later["ok"]["token"])["code"], "EXPORT_COMPLETED");

  // A folder made at the destination after the choice is never replaced,
  // with overwrite or without.
  const J folder = choose(program, (out / "z.xlsx").string());
  ASSERT_TRUE(folder.contains("ok")) << folder;
  EXPECT_EQ(folder["ok"]["exists"], false);
  fs::create_directory(out / "z.xlsx");
  for (const bool overwrite : {false, true}) {
    EXPECT_EQ(program.call("export_start",
                           {{"filter", kFilter}, {"token", folder["ok"]["token"]}, {"overwrite", overwrite}}),
              unsupported("not_a_file", "z.xlsx"));
  }
  EXPECT_TRUE(fs::is_directory(out / "z.xlsx"));
  EXPECT_EQ(program.call("security_lock"), ok_null());
  EXPECT_EQ(export_steps::temporary_workbooks(out), std::vector<std::string>{});
}

// The workbook's phone column shows the ten-digit key the current rules
// derive for a phone the statement writes with dashes, as for every other
// row; and the proposed name of an export whose label and account part are
// long (the account's label in a script of three bytes a character) stays
// within 199 bytes, cut between whole characters, so that the file and its
// temporary workbook can be made.
TEST(ExportWorkbook, ThePhoneColumnShowsTheCurrentKeyAndTheProposedNameFits) {
  testing::TempDir dir;
  const fs::path data = fresh_workspace(dir);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const J phones = choose(program, (out / "phones.xlsx").string());
  ASSERT_TRUE(phones.contains("ok")) << phones;
  EXPECT_EQ(export_to(program, phones["ok"]["token"])["code"], "EXPORT_COMPLETED");

  std::string label;
  for (int i = 0; i < 60; ++i) label += "\xE6\xBC\xA2";  // 漢
  ASSERT_TRUE(program.call("account_label_set", {{"accountId", 1}, {"label", label}}).contains("ok"));
  const J filter = {{"accounts", J::array({1})},
                    {"statuses", J::array({"Matched", "Unmatched", "Conflict", "NotMatchable", "NotApplicable"})}};
  program.queue_suggested_name_in(out);
  const J chosen = program.call("export_choose_destination", {{"request", filter}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen;
  const std::string name = chosen["ok"]["file_name"];
  EXPECT_LE(name.size(), 199U) << name;
  EXPECT_TRUE(domain::is_valid_utf8(name)) << name;
  EXPECT_TRUE(name.starts_with("كشف تورن - \xE6\xBC\xA2")) << name;
  EXPECT_TRUE(name.find(" - مطابق، غير مطابق، ") != std::string::npos) << name;
  EXPECT_TRUE(name.ends_with(" - 2024-03-05.xlsx")) << name;
  EXPECT_EQ(name.find("\xEF\xBF\xBD"), std::string::npos) << name;
  EXPECT_EQ(export_to(program, chosen["ok"]["token"], false, filter)["code"], "EXPORT_COMPLETED");
  EXPECT_EQ(program.call("security_lock"), ok_null());
  std::error_code ec;
  EXPECT_TRUE(fs::is_regular_file(out / name, ec)) << ec.message();

  // Column C of "الحركات" by transaction number (column F).
  const J books = export_steps::read_with_openpyxl({out / "phones.xlsx"}, dir.path(), "openpyxl");
  ASSERT_TRUE(books.contains("phones")) << books;
  const J& sheets = books["phones"]["sheets"];
  ASSERT_EQ(sheets.size(), 3U) << books;
  const J& cells = sheets[0]["cells"];
  int seen = 0;
  for (int row = 2; row <= 41; ++row) {
    const std::string r = std::to_string(row);
    const std::string number = e2e::text_member(cells["F" + r], "text");
    const std::string phone = e2e::text_member(cells["C" + r], "text");
    SCOPED_TRACE(number);
    if (number == "7399001" || number == "7399002") {
      ++seen;
      EXPECT_EQ(phone, "0597561234");
    } else {
      EXPECT_EQ(phone.size(), 10U);
    }
    if (number == "7399001") {
      EXPECT_EQ(e2e::text_member(cells["A" + r], "text"), "Amal");
    }
  }
  EXPECT_EQ(seen, 2);

  const auto rows = export_steps::export_rows(data, kPassword);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1][0], name);
}

}  // namespace
}  // namespace export_publication_e2e
}  // namespace tovren::views_e2e
