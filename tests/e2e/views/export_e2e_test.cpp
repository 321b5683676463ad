// Exports through a real tovren-headless after a user's imports: the
// destination chosen with the scripted save dialog, the export started,
// followed, concluded and recorded; and the export killed (SIGKILL) at
// random moments from its start to its recorded receipt, after which the
// next start finds the complete workbook and exactly one record, or no
// file and no record, and never a temporary workbook.
//
// TOVREN_EXPORT_KILLS sets the number of kills (4 by default),
// TOVREN_EXPORT_KILL_ROWS the statement's size (600 rows by default) and
// TOVREN_EXPORT_SEED repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "committed_workspace.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace export_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "correct horse";

// Polls export_status until the outcome is there and, for a completed
// export, until its record is made; answers the last status.
J follow(Headless& program, const std::string& handle) {
  const auto end = Clock::now() + std::chrono::seconds(120);
  J status;
  for (;;) {
    status = program.call("export_status", {{"handle", handle}});
    if (!status.contains("ok") || Clock::now() > end) return status;
    const J& outcome = status["ok"]["outcome"];
    if (!outcome.is_null() && (outcome["activity_record"].is_null() || outcome["activity_record"] == "Recorded"))
      return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string file_sha256_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  Sha256 hasher;
  hasher.update(std::string_view(bytes));
  const Sha256Digest digest = hasher.finish();
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The export_event rows of the locked workspace at `data`, read in this
// process: (file_name, lower-case hex of file_sha256, recorded_by).
std::vector<std::array<std::string, 3>> export_rows(const fs::path& data) {
  std::vector<std::array<std::string, 3>> rows;
  auto controller = app::SessionController::create();
  app::SecurityBackend backend(data / "Tovren" / "workspace" / "workspace.db", controller, false);
  auto unlocked = keys::unlock_with_password(backend, testing::password_bytes(kPassword),
                                             testing::CommittedWorkspaceFixture::lifecycle_environment(data));
  EXPECT_TRUE(unlocked.has_value()) << "the workspace did not unlock in process";
  if (!unlocked) return rows;
  const app::SessionTicket ticket = controller->capture().value();
  auto read = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
    auto s = snapshot.connection().prepare(
        "SELECT file_name, lower(hex(file_sha256)), recorded_by FROM export_event ORDER BY export_id");
    while (s && s->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row)
      rows.push_back({std::string(s->column_text(0)), std::string(s->column_text(1)), std::string(s->column_text(2))});
    return std::expected<void, std::string>();
  });
  EXPECT_TRUE(read.has_value());
  if (auto guard = controller->begin_close()) (void)guard->commit();
  return rows;
}

std::vector<std::string> temporary_workbooks(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".tovren-incomplete-") != std::string::npos)
      names.push_back(entry.path().filename().string());
  return names;
}

// A workspace with one statement of `rows` rows on ACC-1 (account 1).
void make_workspace(const fs::path& data, const fs::path& dir, int rows) {
  Headless program(data);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  std::vector<tovren::testing::StatementRaw> statement;
  for (int i = 0; i < rows; ++i)
    statement.push_back(tovren::testing::merchant_row(std::to_string(7000000 + i), "0521" + std::to_string(100000 + i % 80)));
  const fs::path file = dir / "statement.xlsx";
  std::ofstream(file, std::ios::binary) << tovren::testing::statement_workbook_bytes(statement);
  ASSERT_TRUE(import_statement_file(program, file));
  ASSERT_EQ(program.call("security_lock"), ok_null());
}

const J kFilter = {{"accounts", J::array({1})}};

// Chooses `destination` for the account's results; answers the token.
std::string choose(Headless& program, const fs::path& destination) {
  program.queue_dialog(destination);
  const J chosen = program.call("export_choose_destination", {{"request", kFilter}});
  EXPECT_TRUE(chosen.contains("ok")) << chosen;
  return chosen.contains("ok") ? chosen["ok"].value("token", "") : "";
}

TEST(ExportEndToEnd, AnExportIsChosenStartedFollowedRecordedAndConcluded) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  make_workspace(data, dir.path(), 12);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const fs::path destination = out / "results.xlsx";

  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  // A cancelled dialog gives no token; a request of another shape is refused.
  EXPECT_EQ(program.call("export_choose_destination", {{"request", kFilter}}), e2e::error_code("EXPORT_CANCELLED"));
  EXPECT_EQ(program.call("export_choose_destination", {{"request", {{"kind", "import"}, {"importId", "5"}}}}),
            e2e::error_code("INVALID_FILTER"));
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", "0123"}, {"overwrite", false}}),
            e2e::error_code("EXPORT_DESTINATION_EXPIRED"));

  const std::string token = choose(program, destination);
  // Another scope than the one chosen.
  EXPECT_EQ(program.call("export_start",
                         {{"filter", {{"accounts", J::array({1})}, {"sort", "amount_descending"}}}, {"token", token},
                          {"overwrite", false}}),
            e2e::error_code("EXPORT_SCOPE_MISMATCH"));
  const J started = program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string handle = started["ok"]["handle"];
  EXPECT_EQ(handle.size(), 48U);
  const J status = follow(program, handle);
  EXPECT_EQ(status["ok"]["outcome"],
            (J{{"activity_record", "Recorded"}, {"phase", "completed"}, {"code", "EXPORT_COMPLETED"}}))
      << status;
  EXPECT_EQ(status["ok"]["total"], 12);
  EXPECT_EQ(program.call("export_cancel", {{"handle", handle}}), e2e::error_code("JOB_ALREADY_ENDED"));
  EXPECT_EQ(program.call("export_outcome", {{"handle", handle}})["ok"]["code"], "EXPORT_COMPLETED");
  EXPECT_EQ(program.call("export_outcome", {{"handle", handle}}), e2e::error_code("JOB_NOT_FOUND"));
  // The token was spent.
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}}),
            e2e::error_code("EXPORT_DESTINATION_EXPIRED"));
  // The same destination again: it exists now, and only overwrite replaces it.
  const std::string again = choose(program, destination);
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", again}, {"overwrite", false}}),
            (J{{"error", {{"code", "EXPORT_DESTINATION_EXISTS"}, {"file_name", "results.xlsx"}}}}));
  const J replaced = program.call("export_start", {{"filter", kFilter}, {"token", again}, {"overwrite", true}});
  ASSERT_TRUE(replaced.contains("ok")) << replaced;
  EXPECT_EQ(follow(program, replaced["ok"]["handle"])["ok"]["outcome"]["activity_record"], "Recorded");
  // Each outcome is taken before the next export may start.
  EXPECT_EQ(program.call("export_outcome", {{"handle", replaced["ok"]["handle"]}})["ok"]["code"], "EXPORT_COMPLETED");

  // The Arabic workbook of the same results, and the workbook of the import's
  // own rows, each to a destination of its own.
  const fs::path arabic = out / "arabic.xlsx";
  const std::string arabic_token = choose(program, arabic);
  const J arabic_started =
      program.call("export_start_arabic", {{"filter", kFilter}, {"token", arabic_token}, {"overwrite", false}});
  ASSERT_TRUE(arabic_started.contains("ok")) << arabic_started;
  EXPECT_EQ(follow(program, arabic_started["ok"]["handle"])["ok"]["outcome"]["code"], "EXPORT_COMPLETED");
  EXPECT_EQ(program.call("export_outcome", {{"handle", arabic_started["ok"]["handle"]}})["ok"]["code"],
            "EXPORT_COMPLETED");
  const fs::path imported = out / "import.xlsx";
  const J import_request = {{"kind", "import"}, {"importId", 1}};
  program.queue_dialog(imported);
  const J import_chosen = program.call("export_choose_destination", {{"request", import_request}});
  ASSERT_TRUE(import_chosen.contains("ok")) << import_chosen;
  EXPECT_EQ(program.call("export_start_import", {{"importId", 1}, {"token", token}, {"overwrite", false}}),
            e2e::error_code("EXPORT_DESTINATION_EXPIRED"));
  const J import_started = program.call(
      "export_start_import", {{"importId", 1}, {"token", import_chosen["ok"]["token"]}, {"overwrite", false}});
  ASSERT_TRUE(import_started.contains("ok")) << import_started;
  EXPECT_EQ(follow(program, import_started["ok"]["handle"])["ok"]["outcome"]["code"], "EXPORT_COMPLETED");
  EXPECT_TRUE(fs::is_regular_file(arabic));
  EXPECT_TRUE(fs::is_regular_file(imported));
  EXPECT_EQ(program.call("security_lock"), ok_null());

  const auto rows = export_rows(data);
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[1][0], "results.xlsx");
  EXPECT_EQ(rows[1][1], file_sha256_hex(destination));
  EXPECT_EQ(rows[1][2], "Export");
  EXPECT_EQ(rows[2][0], "arabic.xlsx");
  EXPECT_EQ(rows[2][1], file_sha256_hex(arabic));
  EXPECT_EQ(rows[3][0], "import.xlsx");
  EXPECT_EQ(rows[3][1], file_sha256_hex(imported));
  EXPECT_TRUE(temporary_workbooks(out).empty());
}

TEST(ExportKill, AnExportKilledAtAnyMomentIsWholeAndRecordedOnceOrAbsent) {
  const int rows = e2e::env_setting("TOVREN_EXPORT_KILL_ROWS", 600);
  const int kills = e2e::env_setting("TOVREN_EXPORT_KILLS", 4);
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  make_workspace(pristine, dir.path(), rows);
  if (::testing::Test::HasFailure()) return;
  const auto fresh = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    fs::create_directory(data / "out");
    return data;
  };

  // How long an export takes from its start to its record.
  std::int64_t took_us = 0;
  {
    const fs::path data = fresh("calibration");
    Headless program(data);
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const std::string token = choose(program, data / "out" / "results.xlsx");
    const auto start = Clock::now();
    const J started = program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}});
    ASSERT_TRUE(started.contains("ok")) << started;
    EXPECT_EQ(follow(program, started["ok"]["handle"])["ok"]["outcome"]["activity_record"], "Recorded");
    took_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  }
  const unsigned seed =
      static_cast<unsigned>(e2e::env_setting("TOVREN_EXPORT_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("an export of %d rows takes %lld us; %d kills; seed %u\n", rows, static_cast<long long>(took_us), kills,
              seed);
  std::mt19937 random(seed);
  // Every other kill lands in the export's last fifth and a little after,
  // where the workbook is verified, journalled, moved and recorded.
  std::uniform_int_distribution<std::int64_t> anywhere(0, took_us);
  std::uniform_int_distribution<std::int64_t> near_the_end(took_us * 4 / 5, took_us + took_us / 10);

  int published = 0;
  for (int i = 0; i < kills; ++i) {
    const std::int64_t delay = i % 2 == 1 ? near_the_end(random) : anywhere(random);
    SCOPED_TRACE("killed " + std::to_string(delay) + " us after the start (kill " + std::to_string(i) + ", seed " +
                 std::to_string(seed) + ")");
    const fs::path data = fresh("run-" + std::to_string(i));
    const fs::path destination = data / "out" / "results.xlsx";
    {
      Headless program(data);
      ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      const std::string token = choose(program, destination);
      program.send("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}});
      // Poll the status as the user interface does, so that the recording
      // of a finished export starts within the window.
      const auto until = Clock::now() + std::chrono::microseconds(delay);
      while (Clock::now() < until) {
        program.send("export_status", {{"handle", ""}});
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      program.kill_now();
    }
    {
      // The next start settles whatever the journal says.
      Headless program(data);
      ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      EXPECT_EQ(program.call("security_lock"), ok_null());
    }
    const auto recorded = export_rows(data);
    EXPECT_TRUE(temporary_workbooks(data / "out").empty());
    if (fs::exists(destination)) {
      ++published;
      ASSERT_EQ(recorded.size(), 1U);
      EXPECT_EQ(recorded[0][1], file_sha256_hex(destination));
    } else {
      EXPECT_TRUE(recorded.empty());
    }
    fs::remove_all(data);
  }
  std::printf("%d of %d killed exports had published\n", published, kills);
}

}  // namespace
}  // namespace export_e2e
}  // namespace tovren::views_e2e
