// The continuation of an attempt whose file was imported before: over a real
// workspace that holds a committed import of the same bytes, the attempt
// stops at duplicate_source; continuing it carries it on to its sealed
// preview, whose summary tells the source imported before, and a second
// continuation, or one of an attempt in any other state, is INVALID_STATE.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "application/import/host/attempt_operations.h"
#include "application/import/host/import_host.h"
#include "application/import/host/import_worker.h"
#include "application/import/preview/preview_calls.h"
#include "application/import/preview/preview_json.h"
#include "base/sha256.h"
#include "commands/import_attempt.h"
#include "commands/import_frame.h"
#include "committed_workspace.h"
#include "file_contents.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
namespace as = import_host::attempt_state;
using namespace std::chrono_literals;

class DuplicateSource : public testing::CommittedWorkspaceFixture {
 protected:
  void SetUp() override {
    CommittedWorkspaceFixture::SetUp();
    gate_ = *controller().snapshot();
    auto deps = std::make_shared<import_host::ImportHostDependencies>();
    deps->workspace_path = *ticket().session_path;
    // "<appdata>/Tovren/workspace/workspace.db": the staging root lies under
    // the same application-data folder.
    appdata_ = deps->workspace_path.parent_path().parent_path().parent_path();
    deps->ticket = ticket();
    deps->gate = gate_;
    deps->admission_token = gate_->token();
    deps->environment = [root = appdata_](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return root.string();
      return std::nullopt;
    };
    deps->cleanup_timing = staging::CleanupLockTiming{1ms, 200ms};
    deps_ = deps;
    host_ = std::make_shared<import_host::ImportHost>(deps_);
  }
  void TearDown() override {
    host_.reset();
    EXPECT_TRUE(deps_->threads->wait_idle(20s));
    CommittedWorkspaceFixture::TearDown();
  }

  std::string start(const fs::path& source) {
    {
      PoisonGuard lock(host_->slot_mutex());
      host_->slot().kind = import_host::HostSlot::Kind::Reserved;
    }
    auto permit = gate_->admit(gate_->token(), kImportOperationAdmission);
    EXPECT_TRUE(permit.has_value());
    auto spawned = import_host::spawn_import_worker(
        import_host::ImportStartRecord{*host_, source::SourceKind::Workbook, std::move(*permit), source});
    return spawned && *spawned ? **spawned : std::string();
  }

  static bool wait_state_is(const import_host::AttemptShared& shared, std::uint8_t state) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (shared.state.load() == state) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  fs::path appdata_;
  std::shared_ptr<app::AdmissionGate> gate_;
  std::shared_ptr<const import_host::ImportHostDependencies> deps_;
  std::shared_ptr<import_host::ImportHost> host_;
};

TEST_F(DuplicateSource, AContinuedAttemptIsStagedPastItsDuplicateSource) {
  const fs::path source = appdata_ / "statement.xlsx";
  fs::copy_file(fs::path(XLSX_FIXTURE_DIR) / "statement_openpyxl.xlsx", source);
  const std::string bytes = tovren::testing::whole_file_text(source);
  testing::SourceFile committed;
  committed.sha256 = sha256(std::string_view(bytes));
  committed.byte_size = bytes.size();
  commit_statement({testing::plain_statement_raw("7000001")}, committed);

  const std::string handle = start(source);
  auto found = import_host::find_import_attempt(*host_, handle);
  ASSERT_TRUE(found.has_value());
  const import_host::AttemptShared& shared = *(*found)->shared;
  ASSERT_TRUE(wait_state_is(shared, as::kDuplicateSource));
  // The status shows the stop with no preview yet.
  const auto stopped = attempt_status_json(**found);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ((*stopped)["state"], "duplicate_source");
  EXPECT_FALSE(stopped->contains("preview_handle"));

  ASSERT_TRUE(continue_duplicate_attempt(*host_, handle).has_value());
  EXPECT_EQ(continue_duplicate_attempt(*host_, handle).error().code, "INVALID_STATE");
  ASSERT_TRUE(wait_state_is(shared, as::kPreview)) << int(shared.state.load());
  EXPECT_EQ(continue_duplicate_attempt(*host_, handle).error().code, "INVALID_STATE");
  // The preview summary of the continued attempt tells the source imported
  // before inside its source.
  std::string preview;
  {
    import_host::AttemptShared& live = *(*found)->shared;
    PoisonGuard lock(live.preview_mutex);
    preview = live.preview_handle;
  }
  const auto summary = import_preview::call_preview_summary({*host_, handle, preview});
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  const json::Json reply = import_preview::preview_summary_json(*summary);
  EXPECT_EQ(reply["source"]["duplicate_source"], true);
  EXPECT_FALSE(reply.contains("duplicate_source"));
  ASSERT_TRUE(import_host::close_import_attempt(*host_, handle).has_value());
  EXPECT_EQ(continue_duplicate_attempt(*host_, handle).error().code, "ATTEMPT_NOT_FOUND");
}

}  // namespace
}  // namespace tovren::commands
