// A session on a real workspace (a template created once, copied and
// unlocked for each test) with the import host of that session, and the
// sources the attempts read: statement workbooks built by the test archive
// writer from clean statement rows, and vCard texts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/import/host/attempt_operations.h"
#include "application/import/host/host_context.h"
#include "application/import/host/import_host.h"
#include "application/import/host/import_worker.h"
#include "lifecycle_fixture.h"
#include "statement_rows.h"
#include "workbook_builder.h"

namespace tovren::import_host::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The A1 reference of a 1-based column and a row.
inline std::string cell_ref(std::size_t column, std::uint32_t row) {
  std::string letters;
  for (std::size_t c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

// A statement workbook whose data rows (from row 3) are clean rows with the
// transaction numbers 1000001, 1000002, ... in `currency`; `header_a`
// replaces the header row's text of column A when given (a broken header).
inline std::vector<std::uint8_t> statement_workbook(std::size_t rows, std::optional<std::string> header_a = {},
                                                    const std::string& currency = "ILS") {
  std::string data = xlsx::testing::title_and_header();
  if (header_a) {
    const std::string canonical = std::string(xlsx::kStatementTitles[0]);
    const auto at = data.find(canonical);
    data.replace(at, canonical.size(), *header_a);
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const auto number = static_cast<std::uint32_t>(3 + i);
    auto row = staging::test::clean_row(number, std::to_string(1000001 + i));
    row.cells[staging::test::col::G] = currency;
    data += "<row r=\"" + std::to_string(number) + "\">";
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (!row.cells[c].empty()) data += xlsx::testing::is_cell(cell_ref(c + 1, number), row.cells[c]);
    }
    data += "</row>";
  }
  return xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(data)).zip();
}

inline std::string contact_file(std::size_t cards) {
  std::string out;
  for (std::size_t i = 0; i < cards; ++i) {
    out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Family" + std::to_string(i) + ";Given;;;\r\nFN:Given Family" +
           std::to_string(i) + "\r\nTEL;CELL:05212345" + std::to_string(10 + i % 90) + "\r\nEND:VCARD\r\n";
  }
  return out;
}

class HostFixture : public keys::test::LifecycleFixture {
 protected:
  void SetUp() override {
    LifecycleFixture::SetUp();
    copy_template(temp_.path() / "session");
    ASSERT_TRUE(unlock(kTemplatePassword).has_value()) << last_codes();
    auto gate = controller_->snapshot();
    ASSERT_TRUE(gate.has_value());
    gate_ = *gate;
    deps_ = make_dependencies();
    host_ = std::make_shared<ImportHost>(deps_);
  }

  void TearDown() override {
    host_.reset();
    EXPECT_TRUE(deps_->threads->wait_idle(20s)) << "a host thread is still running";
    // A thread is counted out of the test's count before it lets go of its
    // attempt (staging connection, key material); the process's count only
    // once nothing of it is left, which the test program, like the program,
    // must wait for before it ends.
    EXPECT_TRUE(wait_for_import_host_threads(20s)) << "a host thread still releases its attempt";
  }

  std::shared_ptr<ImportHostDependencies> make_dependencies() {
    auto deps = std::make_shared<ImportHostDependencies>();
    deps->workspace_path = database_;
    deps->ticket = *controller_->capture();
    deps->gate = gate_;
    deps->admission_token = gate_->token();
    deps->clock = [this]() -> std::expected<platform::ClockReading, platform::ClockUnavailable> {
      if (!clock_works_) return std::unexpected(platform::ClockUnavailable{});
      return platform::ClockReading{1709629200123, 120};
    };
    deps->environment = env_.environment;
    deps->cleanup_timing = staging::CleanupLockTiming{1ms, cleanup_wait_};
    if (deps_) deps->threads = deps_->threads;  // one count of every host thread of the test
    return deps;
  }

  fs::path staging_root() const { return root_ / "Tovren" / "staging"; }

  // The staging root's entries besides "cleanup.lock".
  std::vector<std::string> staging_entries() const {
    std::vector<std::string> out;
    if (!fs::exists(staging_root())) return out;
    for (const auto& e : fs::directory_iterator(staging_root())) {
      const std::string name = e.path().filename().string();
      if (name != "cleanup.lock") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path write_source(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path write_source(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return write_source(name, std::string(bytes.begin(), bytes.end()));
  }

  // Reserves the slot and spawns the attempt; answers its handle.
  std::string start(const fs::path& source, source::SourceKind kind = source::SourceKind::Workbook) {
    {
      PoisonGuard lock(host_->slot_mutex());
      host_->slot().kind = HostSlot::Kind::Reserved;
    }
    auto permit = gate_->admit(gate_->token(), app::admission_kind::kWriteLease);
    EXPECT_TRUE(permit.has_value());
    auto spawned = spawn_import_worker(ImportStartRecord{*host_, kind, std::move(*permit), source});
    EXPECT_TRUE(spawned.has_value() && spawned->has_value());
    return spawned && *spawned ? **spawned : std::string();
  }

  std::shared_ptr<AttemptEntry> entry(const std::string& handle) {
    auto found = find_import_attempt(*host_, handle);
    EXPECT_TRUE(found.has_value());
    return found ? *found : nullptr;
  }

  // Waits until the attempt's state satisfies `done` (at most 20 s).
  static bool wait_state(const AttemptShared& shared, const std::function<bool(std::uint8_t)>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (done(shared.state.load())) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  static bool wait_state_is(const AttemptShared& shared, std::uint8_t state) {
    return wait_state(shared, [state](std::uint8_t s) { return s == state; });
  }
  static std::optional<domain::ImportError> outcome(AttemptShared& shared) {
    PoisonGuard lock(shared.outcome_mutex);
    return shared.outcome;
  }
  std::uint64_t gate_units() const { return gate_->counts().cleanup_failures; }
  std::uint64_t in_flight() const { return gate_->counts().in_flight; }

  std::shared_ptr<app::AdmissionGate> gate_;
  std::shared_ptr<ImportHostDependencies> deps_;
  std::shared_ptr<ImportHost> host_;
  bool clock_works_ = true;
  std::chrono::milliseconds cleanup_wait_{200};
};

}  // namespace tovren::import_host::test
