// What the export tests through tovren-headless share: following a job to
// its outcome and record, the SHA-256 of a file, the export_event rows of a
// locked workspace read in the test's own process, the temporary workbooks
// left in a folder, and the workbooks as python3-openpyxl reads them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/leased_read.h"
#include "app/security_backend.h"
#include "application/workspace/lifecycle/unlock.h"
#include "base/sha256.h"
#include "committed_workspace.h"
#include "file_contents.h"
#include "headless_driver.h"

namespace tovren::views_e2e::export_steps {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

// Polls export_status until the outcome is there and, for a completed
// export, until its record is made; answers the last status.
inline J follow(e2e::Headless& program, const std::string& handle) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  J status;
  for (;;) {
    status = program.call("export_status", {{"handle", handle}});
    if (!status.contains("ok") || std::chrono::steady_clock::now() > end) return status;
    const J& outcome = status["ok"]["outcome"];
    if (!outcome.is_null() && (outcome["activity_record"].is_null() || outcome["activity_record"] == "Recorded"))
      return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string file_sha256_hex(const fs::path& path) {
  const std::string bytes = tovren::testing::whole_file_text(path);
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

inline std::string file_text(const fs::path& path) { return tovren::testing::whole_file_text(path); }

// The export_event rows of the locked workspace at `data`, read in this
// process: (file_name, lower-case hex of file_sha256, recorded_by,
// filter_json or the empty text).
inline std::vector<std::array<std::string, 4>> export_rows(const fs::path& data, const char* password) {
  std::vector<std::array<std::string, 4>> rows;
  auto controller = app::SessionController::create();
  app::SecurityBackend backend(data / "Tovren" / "workspace" / "workspace.db", controller, false);
  auto unlocked = keys::unlock_with_password(backend, testing::password_bytes(password),
                                             testing::CommittedWorkspaceFixture::lifecycle_environment(data));
  EXPECT_TRUE(unlocked.has_value()) << "the workspace did not unlock in process";
  if (!unlocked) return rows;
  const app::SessionTicket ticket = controller->capture().value();
  auto read = app::run_leased_read(ticket, "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
    auto s = snapshot.connection().prepare(
        "SELECT file_name, lower(hex(file_sha256)), recorded_by, coalesce(filter_json, '') FROM export_event "
        "ORDER BY export_id");
    while (s && s->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row)
      rows.push_back({std::string(s->column_text(0)), std::string(s->column_text(1)), std::string(s->column_text(2)),
                      std::string(s->column_text(3))});
    return std::expected<void, std::string>();
  });
  EXPECT_TRUE(read.has_value());
  if (auto guard = controller->begin_close()) (void)guard->commit();
  return rows;
}

inline std::vector<std::string> temporary_workbooks(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".tovren-incomplete-") != std::string::npos)
      names.push_back(entry.path().filename().string());
  return names;
}

// What python3-openpyxl reads from each workbook (peer_read.py, `mode`
// "openpyxl-stream" or "openpyxl"), keyed by its file name without ".xlsx".
inline J read_with_openpyxl(const std::vector<fs::path>& books, const fs::path& work,
                            const std::string& mode = "openpyxl-stream") {
  const fs::path out = work / "openpyxl.json";
  std::string command = "/usr/bin/python3 '" TOVREN_PEER_READ_SCRIPT "' " + mode + " '" + out.string() + "'";
  for (const fs::path& book : books) command += " '" + book.string() + "'";
  command += " > '" + (work / "openpyxl.log").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  if (!in) return J::object();
  return J::parse(in);
}

}  // namespace tovren::views_e2e::export_steps
