// The acknowledgements, the confirm and the outcome resolution of import
// attempts over a real workspace and a real import host: statement
// workbooks staged to their sealed previews, their required warnings
// acknowledged, committed once (a repeated confirm answers the kept outcome),
// refused with the attempt given back the state it had, and commits whose
// outcome is in doubt settled by looking their confirmation token up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "app/clock_port.h"
#include "app/leased_read.h"
#include "application/import/commit/outcome_resolution.h"
#include "application/import/commit/self_check_test_hook.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/host/import_host.h"
#include "application/import/host/import_worker.h"
#include "application/import/preview/preview_calls.h"
#include "base/sqlite_query.h"
#include "commands/import.h"
#include "commands/import_attempt.h"
#include "commands/import_cleanup.h"
#include "commands/import_frame.h"
#include "commands/import_lifecycle.h"
#include "committed_workspace.h"
#include "confirm_workbooks.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
namespace as = import_host::attempt_state;
namespace ss = staging::staging_state;
using namespace std::chrono_literals;
using import_commit::TransitionAckArgument;
using J = nlohmann::ordered_json;
using test::statement_workbook;

TransitionAckArgument given(std::int64_t head, std::string incoming) {
  return TransitionAckArgument{TransitionAckArgument::Kind::Given, head, std::move(incoming)};
}

class ImportConfirm : public testing::CommittedWorkspaceFixture {
 protected:
  void SetUp() override {
    CommittedWorkspaceFixture::SetUp();
    if (HasFatalFailure()) return;
    gate_ = *controller().snapshot();
    auto deps = std::make_shared<import_host::ImportHostDependencies>();
    deps->workspace_path = *ticket().session_path;
    appdata_ = deps->workspace_path.parent_path().parent_path().parent_path();
    deps->ticket = ticket();
    deps->gate = gate_;
    deps->admission_token = gate_->token();
    deps->environment = [root = appdata_](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return root.string();
      return std::nullopt;
    };
    deps->clock = [] { return app::SystemClock::reading(); };
    deps->cleanup_timing = staging::CleanupLockTiming{1ms, 200ms};
    deps_ = deps;
    host_ = std::make_shared<import_host::ImportHost>(deps_);
  }
  void TearDown() override {
    import_commit::set_self_check_hook({});
    host_.reset();
    EXPECT_TRUE(deps_->threads->wait_idle(20s));
    CommittedWorkspaceFixture::TearDown();
  }

  fs::path write_source(const std::string& name, const std::string& bytes) {
    const fs::path path = appdata_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Starts an attempt of `source` and waits for `state` (preview unless
  // said); answers its handle.
  std::string start(const fs::path& source, std::uint8_t state = as::kPreview,
                    source::SourceKind kind = source::SourceKind::Workbook) {
    {
      PoisonGuard lock(host_->slot_mutex());
      host_->slot().kind = import_host::HostSlot::Kind::Reserved;
    }
    auto permit = gate_->admit(gate_->token(), kImportOperationAdmission);
    EXPECT_TRUE(permit.has_value());
    auto spawned =
        import_host::spawn_import_worker(import_host::ImportStartRecord{*host_, kind, std::move(*permit), source});
    const std::string handle = spawned && *spawned ? **spawned : std::string();
    EXPECT_TRUE(wait_state_is(handle, state)) << "state " << int(state_of(handle)) << " " << error_of(handle);
    return handle;
  }

  std::shared_ptr<import_host::AttemptEntry> entry(const std::string& handle) {
    auto found = import_host::find_import_attempt(*host_, handle);
    return found ? *found : nullptr;
  }
  std::string error_of(const std::string& handle) {
    auto e = entry(handle);
    if (!e) return {};
    PoisonGuard lock(e->shared->outcome_mutex);
    return e->shared->outcome ? e->shared->outcome->code + " " + e->shared->outcome->cause.value_or("") : "";
  }
  std::uint8_t state_of(const std::string& handle) {
    auto e = entry(handle);
    return e ? e->shared->state.load() : 255;
  }
  bool wait_state_is(const std::string& handle, std::uint8_t state) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (state_of(handle) == state) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  std::string preview_of(const std::string& handle) {
    auto e = entry(handle);
    if (!e) return {};
    PoisonGuard lock(e->shared->preview_mutex);
    return e->shared->preview_handle;
  }
  // Runs `body` on the attempt's host thread and waits for it.
  void on_host(const std::string& handle, std::function<void(import_host::HostContext&)> body) {
    auto done = import_host::call_import_host<std::monostate>(
        entry(handle), import_host::JobPreamble::Base,
        [body = std::move(body)](import_host::HostContext& context) -> import_host::HostJobReply<std::monostate> {
          body(context);
          return std::monostate{};
        });
    ASSERT_TRUE(done.has_value()) << done.error().code;
  }
  std::uint8_t staging_state_of(const std::string& handle) {
    std::uint8_t state = 255;
    on_host(handle, [&](import_host::HostContext& context) {
      if (context.staging) state = staging::read_attempt_state(context.staging->record());
    });
    return state;
  }
  // The commit of this attempt is made to look interrupted: its staging
  // and its state say the outcome is in doubt, its token is kept.
  void put_in_doubt(const std::string& handle) {
    on_host(handle, [](import_host::HostContext& context) {
      import_commit::attempt_commit_record(context).pending_token = context.staging->pipeline.seal_record->confirmation_token;
      staging::ImportAttemptRecord& record = context.staging->record();
      PoisonGuard lock(record.mutex());
      record.state() = ss::kCommitOutcomeUnknown;
    });
    entry(handle)->shared->state.store(as::kUnknown);
  }

  std::expected<import_preview::AckState, domain::ImportError> ack_state(const std::string& handle) {
    return attempt_ack_state(*host_, handle, preview_of(handle));
  }
  std::expected<import_preview::AckState, domain::ImportError> acknowledge(const std::string& handle,
                                                                          domain::FindingCode code) {
    return acknowledge_attempt(*host_, handle, preview_of(handle), code);
  }
  // Acknowledges every required code.
  void acknowledge_all(const std::string& handle) {
    auto state = ack_state(handle);
    ASSERT_TRUE(state.has_value()) << state.error().code;
    for (const std::string& name : state->required) {
      auto code = domain::finding_code_from_name(name);
      ASSERT_TRUE(code.has_value());
      ASSERT_TRUE(acknowledge(handle, *code).has_value()) << name;
    }
  }
  std::expected<import_commit::CommitOutcome, domain::ImportError> confirm(
      const std::string& handle, TransitionAckArgument ack = {}, r5::WriteOptions options = {}) {
    return send_confirm_job(*host_, access_, handle, preview_of(handle), ack, std::move(options));
  }
  std::expected<import_commit::CommitOutcome, domain::ImportError> resolve(const std::string& handle,
                                                                           r5::WriteOptions options = {}) {
    return resolve_attempt_outcome(*host_, access_, handle, preview_of(handle), std::move(options));
  }
  void close(const std::string& handle) {
    auto closed = import_host::close_import_attempt(*host_, handle);
    ASSERT_TRUE(closed.has_value()) << closed.error().code;
  }

  std::int64_t workspace_int(const std::string& sql) {
    std::int64_t value = -1;
    auto done = app::run_leased_read(ticket(), "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
      auto read = sqlite::query_int64(snapshot.connection(), sql);
      if (read && read->has_value()) value = **read;
      return std::expected<void, std::string>();
    });
    EXPECT_TRUE(done.has_value());
    return value;
  }

  fs::path appdata_;
  std::shared_ptr<app::AdmissionGate> gate_;
  std::shared_ptr<const import_host::ImportHostDependencies> deps_;
  std::shared_ptr<import_host::ImportHost> host_;
  std::shared_ptr<app::WorkspaceAccessGate> access_ = std::make_shared<app::WorkspaceAccessGate>();
};

std::string code_of(const auto& result) { return result ? std::string("success") : result.error().code; }

TEST_F(ImportConfirm, RequiredWarningsAreAcknowledgedOneCodeAtATime) {
  const std::string handle = start(write_source("repeat.xlsx", statement_workbook(3, true)));
  auto before = ack_state(handle);
  ASSERT_TRUE(before.has_value()) << before.error().code;
  ASSERT_FALSE(before->required.empty());
  EXPECT_TRUE(std::is_sorted(before->required.begin(), before->required.end()));
  EXPECT_TRUE(before->acknowledged.empty());
  EXPECT_FALSE(before->complete);

  // A code the preview does not require is refused and changes nothing.
  EXPECT_EQ(code_of(acknowledge(handle, domain::FindingCode::ZeroAmount)), "ACK_NOT_REQUIRED");
  EXPECT_EQ(state_of(handle), as::kPreview);
  // The confirm refuses while any is missing; the attempt is back at preview.
  EXPECT_EQ(code_of(confirm(handle)), "ACKS_INCOMPLETE");
  EXPECT_EQ(state_of(handle), as::kPreview);

  // Acknowledged in the reverse order; both lists stay sorted.
  std::vector<std::string> reversed(before->required.rbegin(), before->required.rend());
  for (std::size_t i = 0; i < reversed.size(); ++i) {
    auto after = acknowledge(handle, *domain::finding_code_from_name(reversed[i]));
    ASSERT_TRUE(after.has_value()) << after.error().code;
    EXPECT_EQ(after->required, before->required);
    EXPECT_TRUE(std::is_sorted(after->acknowledged.begin(), after->acknowledged.end()));
    EXPECT_EQ(after->acknowledged.size(), i + 1);
    EXPECT_EQ(after->complete, i + 1 == reversed.size());
    EXPECT_EQ(state_of(handle), as::kAcknowledged);
    EXPECT_EQ(staging_state_of(handle), ss::kReady);
  }
  // A second acknowledgement writes no row and keeps the first time.
  std::string first_time;
  const auto stored = [&] {
    std::string rows;
    on_host(handle, [&](import_host::HostContext& context) {
      auto read = sqlite::query_rows(*context.staging->record().scratch()->connection(),
                                     "SELECT code, acknowledged_at FROM staged_ack ORDER BY code");
      ASSERT_TRUE(read.has_value());
      for (const auto& row : *read) rows += std::get<std::string>(row[0]) + "@" + std::get<std::string>(row[1]) + ";";
    });
    return rows;
  };
  first_time = stored();
  EXPECT_NE(first_time.find('@'), std::string::npos);
  auto again = acknowledge(handle, *domain::finding_code_from_name(before->required.front()));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *ack_state(handle));
  EXPECT_EQ(stored(), first_time);
  close(handle);
}

TEST_F(ImportConfirm, AStatementCommitsOnceAndItsFileAgainIsADuplicateSource) {
  const fs::path source = write_source("statement.xlsx", statement_workbook(3, true));
  const std::string handle = start(source);
  acknowledge_all(handle);
  const std::int64_t imports_before = workspace_int("SELECT count(*) FROM committed_import");

  auto committed = confirm(handle);
  ASSERT_TRUE(committed.has_value()) << committed.error().code;
  EXPECT_EQ(state_of(handle), as::kCommitted);
  const J reply = commit_outcome_json(*committed);
  EXPECT_FALSE(reply.contains("restoration"));
  EXPECT_EQ(reply["counts"], (J{{"records_read", 4},
                                {"new_transactions", 3},
                                {"duplicate_records", 0},
                                {"in_file_duplicates", 1},
                                {"empty_rows", 0},
                                {"collision_records", 0},
                                {"invalid_records", 0}}));
  EXPECT_EQ(reply["committed_at"].get<std::string>().size(), 29u);
  EXPECT_EQ(reply["cleanup_pending"], false);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM committed_import"), imports_before + 1);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM business_transaction WHERE transaction_number LIKE '300000%'"), 3);

  // A second confirm answers the same outcome and writes nothing.
  auto replayed = confirm(handle);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().code;
  EXPECT_EQ(commit_outcome_json(*replayed), reply);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM committed_import"), imports_before + 1);
  // The committed attempt has no acknowledgement state any more; a cancel
  // is refused, and does not cost the replay its outcome.
  const std::string after_commit = code_of(ack_state(handle));
  EXPECT_TRUE(after_commit == "ALREADY_TERMINAL" || after_commit == "NOT_SEALED") << after_commit;
  EXPECT_EQ(code_of(import_host::cancel_import_attempt(*host_, handle)), "ALREADY_TERMINAL");
  auto after_cancel = confirm(handle);
  ASSERT_TRUE(after_cancel.has_value()) << after_cancel.error().code;
  EXPECT_EQ(commit_outcome_json(*after_cancel), reply);
  close(handle);

  // The same bytes again stop at the duplicate source.
  const std::string again = start(source, as::kDuplicateSource);
  close(again);
}

TEST_F(ImportConfirm, ARefusedConfirmLeavesTheAttemptWhereTheUserCanActAgain) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2, true)));
  acknowledge_all(handle);

  // Another write holding the access gate: WORKSPACE_BUSY, state as before.
  ASSERT_TRUE(access_->try_acquire_write());
  auto busy = confirm(handle);
  access_->release_exclusive();
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), domain::user_message_for_code("WORKSPACE_BUSY"));
  EXPECT_EQ(state_of(handle), as::kAcknowledged);

  // Another preview handle never reaches the host; a stale account
  // agreement turns the preview stale, and the stale attempt is refused
  // before anything is sent, yet can still be cancelled and closed.
  EXPECT_EQ(code_of(send_confirm_job(*host_, access_, handle, std::string(48, 'a'), {})), "PREVIEW_NOT_FOUND");
  EXPECT_EQ(state_of(handle), as::kAcknowledged);
  auto stale = confirm(handle, given(1, "ACC-1"));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), domain::user_message_for_code("ACCOUNT_TRANSITION_STALE"));
  EXPECT_EQ(state_of(handle), as::kStale);
  EXPECT_EQ(staging_state_of(handle), ss::kStale);
  EXPECT_EQ(code_of(confirm(handle)), "STALE_PREVIEW");
  EXPECT_EQ(code_of(acknowledge(handle, domain::FindingCode::InFileDuplicate)), "STALE_PREVIEW");
  EXPECT_EQ(workspace_int("SELECT count(*) FROM business_transaction WHERE transaction_number LIKE '300000%'"), 0);
  EXPECT_EQ(code_of(import_host::cancel_import_attempt(*host_, handle)), "success");
  close(handle);
}

TEST_F(ImportConfirm, AReplacementOfTheCurrentAccountIsCommittedOnlyWithTheAgreementToIt) {
  commit_statement({testing::plain_statement_raw("7000001", "ACC-0")}, testing::source_file(7));
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2, false)));
  std::optional<domain::AccountPolicy> check;
  on_host(handle, [&](import_host::HostContext& context) { check = context.staging->pipeline.account_policy; });
  ASSERT_TRUE(check && check->kind == domain::AccountCheckKind::Replace && check->head_activation_id);
  acknowledge_all(handle);
  const std::uint8_t before = state_of(handle);

  // Without the agreement the commit refuses, writing nothing, and the
  // attempt is where it was before the confirm.
  auto refused = confirm(handle);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), domain::user_message_for_code("ACCOUNT_TRANSITION_REQUIRED"));
  EXPECT_EQ(state_of(handle), before);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM business_transaction WHERE transaction_number LIKE '300000%'"), 0);

  auto committed = confirm(handle, given(*check->head_activation_id, "ACC-1"));
  ASSERT_TRUE(committed.has_value()) << committed.error().code;
  EXPECT_EQ(workspace_int("SELECT count(*) FROM business_transaction WHERE transaction_number LIKE '300000%'"), 2);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM account_activation WHERE kind = 'Replacement'"), 1);
  close(handle);
}

TEST_F(ImportConfirm, ACommittedAttemptWhoseStagingWasNotLetGoKeepsItsOutcome) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2, false)));
  acknowledge_all(handle);
  // Another process holds the staging clean-up lock: the commit lands, its
  // staging stays behind, and so does the close's.
  const fs::path lock_path = appdata_ / "Tovren" / "staging" / "cleanup.lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  auto committed = confirm(handle);
  ASSERT_TRUE(committed.has_value()) << committed.error().code;
  EXPECT_TRUE(committed->cleanup_pending);
  EXPECT_EQ(gate_->counts().cleanup_failures, 1u);
  EXPECT_EQ(code_of(import_host::close_import_attempt(*host_, handle)), "CLEANUP_FAILED_RETRYABLE");
  EXPECT_EQ(code_of(retry_attempt_cleanup(*host_, handle)), "IMPORT_IN_PROGRESS");
  ::close(lock_fd);
  EXPECT_EQ(code_of(retry_attempt_cleanup(*host_, handle)), "success");
  EXPECT_EQ(gate_->counts().cleanup_failures, 0u);
  // The retries let the staging go, not the outcome: a confirm still
  // answers it.
  auto replayed = confirm(handle);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().code;
  EXPECT_EQ(commit_outcome_json(*replayed)["counts"], commit_outcome_json(*committed)["counts"]);
  close(handle);
}

TEST_F(ImportConfirm, AContactConfirmRefusedBeforeItsCommitGivesTheStateBack) {
  const fs::path cards = write_source(
      "cards.vcf",
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Levi;Dana;;;\r\nFN:Dana Levi\r\nTEL;CELL:0521234567\r\nEND:VCARD\r\n");
  const std::string handle = start(cards, as::kPreview, source::SourceKind::ContactFile);
  // An account agreement has no place in a contact import: refused on the
  // host before any commit, the attempt is not left committing.
  auto refused = confirm(handle, given(1, "ACC-1"));
  EXPECT_EQ(code_of(refused), "CONTACT_RESTORATION_CHOICE_INVALID");
  EXPECT_EQ(state_of(handle), as::kPreview);
  EXPECT_EQ(code_of(import_host::cancel_import_attempt(*host_, handle)), "success");
  close(handle);
}

TEST_F(ImportConfirm, AConfirmTakenButNeverAnsweredLeavesTheOutcomeInDoubt) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2, false)));
  acknowledge_all(handle);
  // The host thread dies inside the commit's write.
  import_commit::set_self_check_hook([](const import_commit::SelfCheckContext&) {
    throw std::runtime_error("the host thread ends here");
  });
  EXPECT_EQ(code_of(confirm(handle)), "HOST_UNAVAILABLE");
  import_commit::set_self_check_hook({});
  EXPECT_EQ(state_of(handle), as::kUnknown);
  // Neither cancelled nor taken for rolled back: the resolution is asked,
  // and with no host left to look it stays in doubt.
  EXPECT_EQ(code_of(import_host::cancel_import_attempt(*host_, handle)), "COMMIT_OUTCOME_UNKNOWN");
  // The dying host thread either has closed its channel (HOST_BUSY) or
  // drops the queued job unanswered (HOST_UNAVAILABLE): neither looks.
  const std::string unlooked = code_of(resolve(handle));
  EXPECT_TRUE(unlooked == "HOST_BUSY" || unlooked == "HOST_UNAVAILABLE") << unlooked;
  EXPECT_EQ(state_of(handle), as::kUnknown);
}

TEST_F(ImportConfirm, AnInDoubtCommitThatLandedResolvesToItsOutcome) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2, true)));
  acknowledge_all(handle);
  auto committed = confirm(handle);
  ASSERT_TRUE(committed.has_value()) << committed.error().code;
  const std::int64_t imports = workspace_int("SELECT count(*) FROM committed_import");
  const std::int64_t sequence = workspace_int("SELECT seq FROM tovren_txn");
  put_in_doubt(handle);
  // A cancel is refused; the token the resolution needs stays kept.
  EXPECT_EQ(code_of(import_host::cancel_import_attempt(*host_, handle)), "COMMIT_OUTCOME_UNKNOWN");

  auto resolved = resolve(handle);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().code;
  J expected = commit_outcome_json(*committed);
  const J found = commit_outcome_json(*resolved);
  EXPECT_EQ(found["counts"], expected["counts"]);
  EXPECT_EQ(found["committed_at"], expected["committed_at"]);
  EXPECT_FALSE(found.contains("restoration"));
  EXPECT_EQ(state_of(handle), as::kCommitted);
  EXPECT_EQ(staging_state_of(handle), ss::kCommitted);
  // The look is a write of its own and adds no import.
  EXPECT_EQ(workspace_int("SELECT seq FROM tovren_txn"), sequence + 1);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM committed_import"), imports);
  EXPECT_EQ(code_of(resolve(handle)), "INVALID_STATE");
  close(handle);
}

TEST_F(ImportConfirm, AnInDoubtCommitThatNeverLandedRollsBackAndCommitsOnceMore) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2, true)));
  acknowledge_all(handle);
  put_in_doubt(handle);
  // Resolutions that could not look leave the attempt in doubt: the access
  // gate held by another activity, a write layer that fails before the look.
  ASSERT_TRUE(access_->try_acquire_exclusive());
  auto busy = resolve(handle);
  access_->release_exclusive();
  EXPECT_EQ(code_of(busy), "WORKSPACE_BUSY");
  EXPECT_EQ(state_of(handle), as::kUnknown);
  r5::WriteOptions failing;
  failing.fault = [](r5::WriteFaultPoint point) { return point == r5::WriteFaultPoint::SequenceUpdate; };
  EXPECT_EQ(code_of(resolve(handle, failing)), "COMMIT_OUTCOME_UNKNOWN");
  EXPECT_EQ(state_of(handle), as::kUnknown);
  EXPECT_EQ(staging_state_of(handle), ss::kCommitOutcomeUnknown);

  auto rolled_back = resolve(handle);
  ASSERT_FALSE(rolled_back.has_value());
  EXPECT_EQ(rolled_back.error().code, "IMPORT_ROLLED_BACK");
  EXPECT_EQ(rolled_back.error().cause, "PERSISTENCE_FAILURE");
  EXPECT_EQ(state_of(handle), as::kRolledBack);
  EXPECT_EQ(staging_state_of(handle), ss::kReady);
  EXPECT_EQ(code_of(resolve(handle)), "INVALID_STATE");
  // The rolled-back attempt is confirmed again and lands exactly once.
  ASSERT_TRUE(confirm(handle).has_value());
  EXPECT_EQ(workspace_int("SELECT count(*) FROM business_transaction WHERE transaction_number LIKE '300000%'"), 2);
  close(handle);
}

TEST_F(ImportConfirm, ACommitWhoseAcknowledgementIsLostStaysInDoubtInItsSession) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2, false)));
  acknowledge_all(handle);
  r5::WriteOptions lost;
  lost.fault = [](r5::WriteFaultPoint point) { return point == r5::WriteFaultPoint::SecondAnchor; };
  EXPECT_EQ(code_of(confirm(handle, {}, lost)), "COMMIT_OUTCOME_UNKNOWN");
  EXPECT_EQ(state_of(handle), as::kUnknown);
  EXPECT_EQ(staging_state_of(handle), ss::kCommitOutcomeUnknown);
  // The session's connection is fenced after a write in doubt: the look
  // cannot be made here, and the answer says so instead of guessing.
  const std::string code = code_of(resolve(handle));
  EXPECT_TRUE(code == "COMMIT_OUTCOME_UNKNOWN" || code == "WORKSPACE_BUSY") << code;
  EXPECT_EQ(state_of(handle), as::kUnknown);
  EXPECT_EQ(code_of(import_host::close_import_attempt(*host_, handle)), "COMMIT_OUTCOME_UNKNOWN");
}

TEST(ImportConfirmArguments, TheAccountAgreementIsGivenOnlyInItsTwoForms) {
  using Kind = TransitionAckArgument::Kind;
  struct Case {
    const char* name;
    std::optional<J> value;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, Kind::None},
      {"null", J(nullptr), Kind::None},
      {"object", J{{"kind", "Replace"}, {"head_activation_id", 7}, {"incoming_raw_d", "ACC-2"}}, Kind::Given},
      {"keys in another order", J{{"incoming_raw_d", "ACC-2"}, {"kind", "Replace"}, {"head_activation_id", 7}},
       Kind::Given},
      {"kind as an object", J{{"kind", {{"Replace", nullptr}}}, {"head_activation_id", 7}, {"incoming_raw_d", "ACC-2"}},
       Kind::Given},
      {"array", J::array({"Replace", 7, "ACC-2"}), Kind::Given},
      {"extra key", J{{"kind", "Replace"}, {"head_activation_id", 7}, {"incoming_raw_d", "ACC-2"}, {"x", 1}},
       Kind::Unreadable},
      {"missing key", J{{"kind", "Replace"}, {"head_activation_id", 7}}, Kind::Unreadable},
      {"another kind", J{{"kind", "Establish"}, {"head_activation_id", 7}, {"incoming_raw_d", "ACC-2"}},
       Kind::Unreadable},
      {"kind object with a value", J{{"kind", {{"Replace", 1}}}, {"head_activation_id", 7}, {"incoming_raw_d", "ACC-2"}},
       Kind::Unreadable},
      {"fractional id", J{{"kind", "Replace"}, {"head_activation_id", 7.5}, {"incoming_raw_d", "ACC-2"}},
       Kind::Unreadable},
      {"id above 64 bits", J{{"kind", "Replace"}, {"head_activation_id", 9223372036854775808ull}, {"incoming_raw_d", "A"}},
       Kind::Unreadable},
      {"account as a number", J{{"kind", "Replace"}, {"head_activation_id", 7}, {"incoming_raw_d", 2}},
       Kind::Unreadable},
      {"short array", J::array({"Replace", 7}), Kind::Unreadable},
      {"a string", J("Replace"), Kind::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransitionAckArgument decoded = decode_transition_ack(c.value ? &*c.value : nullptr);
    EXPECT_EQ(decoded.kind, c.kind);
    if (c.kind == Kind::Given) {
      EXPECT_EQ(decoded.head_activation_id, 7);
      EXPECT_EQ(decoded.incoming_raw_d, "ACC-2");
    }
  }
}

TEST(ImportResolution, ALookThatNeverRanAnswersBusyOrInDoubtNeverRolledBack) {
  using R = domain::LeaseRefusal;
  struct Case {
    std::optional<R> refusal;
    bool busy;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      {R::SessionBusy, false, "WORKSPACE_BUSY"},         {std::nullopt, true, "WORKSPACE_BUSY"},
      {R::WorkspaceLocked, false, "COMMIT_OUTCOME_UNKNOWN"}, {R::SessionStaleEpoch, false, "COMMIT_OUTCOME_UNKNOWN"},
      {R::SessionClosing, false, "COMMIT_OUTCOME_UNKNOWN"},  {R::WriteUnacknowledged, false, "COMMIT_OUTCOME_UNKNOWN"},
      {R::SessionStorageFailed, false, "COMMIT_OUTCOME_UNKNOWN"}, {std::nullopt, false, "COMMIT_OUTCOME_UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal ? int(*c.refusal) : -1);
    EXPECT_EQ(import_commit::unlooked_resolution_code(c.refusal, c.busy), c.code);
  }
  for (std::string_view code : {"HOST_BUSY", "WORKSPACE_BUSY", "PREVIEW_NOT_FOUND", "ACCOUNT_TRANSITION_REQUIRED"})
    EXPECT_TRUE(is_resolution_retryable(code)) << code;
  for (std::string_view code : {"COMMIT_OUTCOME_UNKNOWN", "IMPORT_ROLLED_BACK", "HOST_UNAVAILABLE", "INVALID_STATE"})
    EXPECT_FALSE(is_resolution_retryable(code)) << code;
}

}  // namespace
}  // namespace tovren::commands
