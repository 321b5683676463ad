// The export against what another process and the machine may do to it,
// through a real tovren-headless after a user's imports:
// - a second process that may rename files in the destination folder puts
//   its own file under the temporary workbook's name, right after the
//   workbook is created or when it is last closed: that file is never
//   published, recorded or removed, and what is recorded is the file at the
//   destination, the workbook that was verified;
// - probe names planted in the shared temporary folder, and a temporary
//   folder that cannot be used, change nothing: the export creates no file
//   there;
// - a destination that is a folder, or lies in a folder that no longer
//   exists, is refused when it is chosen and when the export starts, before
//   any work;
// - the proposed file name fits the file system (cut by UTF-8 bytes), and
//   the phone column shows the key the current rules derive for a phone the
//   statement writes with dashes (read back by python3-openpyxl).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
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

TEST(ExportPublication, AFileSwappedInUnderTheTemporaryNameIsNeitherPublishedNorRecorded) {
  testing::TempDir dir;
  const fs::path data = fresh_workspace(dir);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  const std::string planted_bytes = "PK\x03\x04 not the workbook that was verified";
  std::vector<std::string> recorded_names;
  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());

  // Right after its creation: the workbook is then written, verified and
  // hashed through its own descriptor, and its name no longer denotes it.
  {
    const fs::path planted = dir / "planted-early.xlsx";
    std::ofstream(planted, std::ios::binary) << planted_bytes;
    const fs::path destination = out / "early.xlsx";
    const J chosen = choose(program, destination.string());
    ASSERT_TRUE(chosen.contains("ok")) << chosen;
    Swapper swapper(out, planted, IN_CREATE);
    const J outcome = export_to(program, chosen["ok"]["token"]);
    EXPECT_EQ(outcome, (J{{"activity_record", nullptr}, {"phase", "failed"}, {"code", "EXPORT_FAILED"}}));
    ASSERT_TRUE(swapper.swapped());
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    // The other process's file is where it put it, untouched.
    EXPECT_EQ(file_text(out / *swapper.swapped()), planted_bytes);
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

  // One record, of the bytes at its destination, which read as the export.
  const auto rows = export_steps::export_rows(data, kPassword);
  ASSERT_EQ(rows.size(), recorded_names.size());
  EXPECT_EQ(rows[0][0], "late.xlsx");
  EXPECT_EQ(rows[0][1], file_sha256_hex(out / "late.xlsx"));
  const J books = export_steps::read_with_openpyxl({out / "late.xlsx"}, dir.path());
  ASSERT_TRUE(books.contains("late")) << books;
  EXPECT_EQ(books["late"]["sheets"][0]["rows"], 42) << books;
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
// before any work: at the choice, and again at the start (the folder may
// change in between); the token then stays usable.
TEST(ExportDestination, AFolderOrAPathInAMissingFolderIsRefusedAtTheChoiceAndAtTheStart) {
  testing::TempDir dir;
  const fs::path data = fresh_workspace(dir);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  const J unsupported = e2e::error_code("EXPORT_DESTINATION_UNSUPPORTED");

  fs::create_directory(out / "a folder.xlsx");
  EXPECT_EQ(choose(program, (out / "a folder.xlsx").string()), unsupported);
  EXPECT_EQ(choose(program, (out / "gone" / "x.xlsx").string()), unsupported);

  // The folder removed after the choice.
  fs::create_directory(out / "later");
  const J later = choose(program, (out / "later" / "y.xlsx").string());
  ASSERT_TRUE(later.contains("ok")) << later;
  fs::remove(out / "later");
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", later["ok"]["token"]}, {"overwrite", true}}),
            (J{{"error", {{"code", "EXPORT_DESTINATION_UNSUPPORTED"}, {"file_name", "y.xlsx"}}}}));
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
              (J{{"error", {{"code", "EXPORT_DESTINATION_UNSUPPORTED"}, {"file_name", "z.xlsx"}}}}));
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
  const J chosen = choose(program, out.string() + "/", filter);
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
    const std::string number = cells["F" + r].value("text", "");
    const std::string phone = cells["C" + r].value("text", "");
    SCOPED_TRACE(number);
    if (number == "7399001" || number == "7399002") {
      ++seen;
      EXPECT_EQ(phone, "0597561234");
    } else {
      EXPECT_EQ(phone.size(), 10U);
    }
    if (number == "7399001") EXPECT_EQ(cells["A" + r].value("text", ""), "Amal");
  }
  EXPECT_EQ(seen, 2);

  const auto rows = export_steps::export_rows(data, kPassword);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1][0], name);
}

}  // namespace
}  // namespace export_publication_e2e
}  // namespace tovren::views_e2e
