// tovren-headless carrying a statement import to committed as a user would:
// the scripted file dialog picks a workbook written by a spreadsheet
// library, the status is polled to the preview, its records and findings are
// paged, every required warning is acknowledged, the confirm commits it and a
// second confirm answers the same outcome; the same file again stops at its
// duplicate source and, continued, holds nothing new. A commit killed
// (SIGKILL) at random moments of its confirm leaves, after the next unlock,
// the import there once or not at all, and from there it is in the
// workspace exactly once. A commit whose outcome is unknown (its disk fails
// a sync of the anchor after "COMMIT;") lets the workspace be locked and the
// program end, and the next unlock settles it; one whose anchor before
// "COMMIT;" cannot be synced is rolled back, and confirmed again it commits
// once. A close
// refused at the end of input ends the program only after the open
// attempt's thread has released the attempt's staging.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::import_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";
constexpr const char* kGeneral = "The import operation could not be completed.";
// The fixture's four records (the fifth row repeats the first).
constexpr int kRecords = 4;

J import_error(std::string_view code, std::string_view message = kGeneral) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

fs::path fixture() { return fs::path(COMMIT_FIXTURE_DIR) / "statement_commit_openpyxl.xlsx"; }

// One user's session of tovren-headless on one application-data folder.
class User {
 public:
  explicit User(const fs::path& data, std::vector<std::string> environment = {})
      : program_(data, std::move(environment)) {}
  Headless& program() { return program_; }

  J call(const std::string& command, const J& args = nullptr) { return program_.call(command, args); }

  std::string start(const fs::path& source) {
    program_.queue_dialog(source);
    const J started = call("import_start", {{"kind", "transactions"}});
    EXPECT_TRUE(started.contains("ok") && started["ok"]["attempt_handle"].is_string()) << started;
    return started.contains("ok") && started["ok"]["attempt_handle"].is_string()
               ? started["ok"]["attempt_handle"].get<std::string>()
               : std::string();
  }
  J status(const std::string& handle) { return call("import_status", {{"attemptHandle", handle}}); }
  // Polls until the state is one of `states` (at most 60 s).
  J poll(const std::string& handle, const std::vector<std::string>& states) {
    J last;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      last = status(handle);
      if (!last.contains("ok")) return last;
      const std::string state = last["ok"]["state"];
      if (std::find(states.begin(), states.end(), state) != states.end()) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
  }
  // The attempt's sealed preview: its handles as the preview commands take
  // them.
  J handles(const std::string& attempt) {
    const J sealed = poll(attempt, {"preview"});
    EXPECT_TRUE(sealed.contains("ok") && sealed["ok"]["state"] == "preview") << sealed;
    return J{{"attemptHandle", attempt}, {"previewHandle", e2e::text_member(sealed["ok"], "preview_handle")}};
  }
  J with(const J& handles, const J& extra) {
    J args = handles;
    for (const auto& item : extra.items()) args[item.key()] = item.value();
    return args;
  }
  // Acknowledges every required code; answers the last state.
  J acknowledge_all(const J& handles) {
    J state = call("import_ack_state", handles);
    EXPECT_TRUE(state.contains("ok")) << state;
    if (!state.contains("ok")) return state;
    const J required = state["ok"]["required"];
    for (const J& code : required) state = call("import_acknowledge", with(handles, {{"code", code}}));
    return state;
  }
  void close(const std::string& attempt) { EXPECT_EQ(call("import_close_attempt", {{"attemptHandle", attempt}}), ok_null()); }

  // The file again: it stops at its duplicate source; continued, its
  // preview holds every record as a duplicate and nothing new. Proves the
  // import is in the workspace exactly once.
  void expect_imported_once(const fs::path& source) {
    const std::string again = start(source);
    const J stopped = poll(again, {"duplicate_source", "preview", "failed"});
    ASSERT_EQ(stopped["ok"]["state"], "duplicate_source") << stopped;
    ASSERT_EQ(call("import_continue_duplicate", {{"attemptHandle", again}}), ok_null());
    const J args = handles(again);
    const J summary = call("import_preview", args);
    ASSERT_TRUE(summary.contains("ok")) << summary;
    EXPECT_EQ(summary["ok"]["source"]["duplicate_source"], true);
    EXPECT_EQ(summary["ok"]["counts"]["new_transactions"], 0);
    EXPECT_EQ(summary["ok"]["counts"]["duplicate_records"], kRecords);
    close(again);
  }

 private:
  Headless program_;
};

TEST(ImportCommitEndToEnd, AStatementIsImportedFromItsFileToCommitted) {
  testing::TempDir dir;
  User user(dir / "data");
  ASSERT_TRUE(user.program().started());
  ASSERT_TRUE(user.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path source = dir / "statement.xlsx";
  fs::copy_file(fixture(), source);

  // A statement whose records cannot be imported is refused at the confirm
  // and stays in its preview.
  const fs::path blocked = dir / "blocked.xlsx";
  fs::copy_file(fs::path(XLSX_FIXTURE_DIR) / "statement_openpyxl.xlsx", blocked);
  const std::string refused = user.start(blocked);
  const J refused_args = user.handles(refused);
  EXPECT_EQ(user.call("import_confirm", refused_args), import_error("BLOCKING_FINDINGS"));
  EXPECT_EQ(user.status(refused)["ok"]["state"], "preview");
  user.close(refused);

  const std::string attempt = user.start(source);
  const J args = user.handles(attempt);

  // The preview: its counts, a page of its records and of its findings.
  const J summary = user.call("import_preview", args);
  ASSERT_TRUE(summary.contains("ok")) << summary;
  EXPECT_EQ(summary["ok"]["counts"]["records_read"], kRecords + 1);
  EXPECT_EQ(summary["ok"]["counts"]["new_transactions"], kRecords);
  EXPECT_EQ(summary["ok"]["counts"]["in_file_duplicates"], 1);
  EXPECT_EQ(summary["ok"]["commit_eligible"], true);
  const J records = user.call("import_txn_records_page", args);
  ASSERT_TRUE(records.contains("ok")) << records;
  EXPECT_EQ(records["ok"]["rows"].size(), std::size_t(kRecords + 1));
  const J findings = user.call("import_findings_page", args);
  ASSERT_TRUE(findings.contains("ok")) << findings;
  EXPECT_FALSE(findings["ok"]["rows"].empty());

  // Acknowledgements: a code the preview does not ask for, a name that is
  // no code, then every required one; the confirm refuses while any is
  // missing and leaves the attempt where it was.
  const J required = user.call("import_ack_state", args);
  ASSERT_TRUE(required.contains("ok")) << required;
  ASSERT_FALSE(required["ok"]["required"].empty());
  EXPECT_EQ(required["ok"]["complete"], false);
  EXPECT_EQ(user.call("import_acknowledge", user.with(args, {{"code", "ZERO_AMOUNT"}})), import_error("ACK_NOT_REQUIRED"));
  const J unknown_code = user.call("import_acknowledge", user.with(args, {{"code", "NOT_A_CODE"}}));
  EXPECT_TRUE(unknown_code.contains("error") && !unknown_code["error"].contains("code")) << unknown_code;
  EXPECT_EQ(user.call("import_confirm", args), import_error("ACKS_INCOMPLETE"));
  EXPECT_EQ(user.status(attempt)["ok"]["state"], "preview");
  const J complete = user.acknowledge_all(args);
  ASSERT_TRUE(complete.contains("ok")) << complete;
  EXPECT_EQ(complete["ok"]["complete"], true);
  EXPECT_EQ(complete["ok"]["acknowledged"], complete["ok"]["required"]);
  EXPECT_EQ(user.status(attempt)["ok"]["state"], "acknowledged");

  // The first statement of the workspace establishes its account: there is
  // no replacement to agree to.
  const J confirmation = user.call("import_txn_confirmation", args);
  ASSERT_TRUE(confirmation.contains("ok")) << confirmation;
  EXPECT_EQ(confirmation["ok"]["account_check"]["kind"], "Establish");

  // Confirm: committed, with the import's counts; a second confirm answers
  // the same outcome; the outcome has nothing to resolve.
  const J committed = user.call("import_confirm", args);
  ASSERT_TRUE(committed.contains("ok")) << committed;
  EXPECT_EQ(committed["ok"]["counts"], (J{{"records_read", kRecords + 1},
                                          {"new_transactions", kRecords},
                                          {"duplicate_records", 0},
                                          {"in_file_duplicates", 1},
                                          {"empty_rows", 0},
                                          {"collision_records", 0},
                                          {"invalid_records", 0}}));
  EXPECT_EQ(committed["ok"]["committed_at"].get<std::string>().size(), 29u);
  EXPECT_EQ(committed["ok"]["cleanup_pending"], false);
  EXPECT_FALSE(committed["ok"].contains("restoration"));
  const J done = user.status(attempt);
  EXPECT_EQ(done["ok"]["state"], "committed") << done;
  EXPECT_EQ(done["ok"]["phase"], "committing");
  EXPECT_EQ(user.call("import_confirm", args), committed);
  EXPECT_EQ(user.call("import_resolve_outcome", args), import_error("INVALID_STATE"));
  EXPECT_EQ(user.call("import_cancel", {{"attemptHandle", attempt}}), import_error("ALREADY_TERMINAL"));
  user.close(attempt);
  EXPECT_EQ(user.call("import_confirm", args), import_error("ATTEMPT_NOT_FOUND"));

  // The same file again is a duplicate source holding nothing new; so it
  // stays after the session is locked and unlocked.
  user.expect_imported_once(source);
  ASSERT_EQ(user.call("security_lock"), ok_null());
  ASSERT_TRUE(user.call("security_unlock", {{"password", kPassword}}).contains("ok"));
  user.expect_imported_once(source);
}

// The environment of a program whose disk fails its syncs on cue: the
// preloaded shim of sync_fault_preload.c, steered by `control`.
std::vector<std::string> failing_disk(const fs::path& control) {
  // The shim comes before the sanitizer's runtime in the program's libraries.
  std::string asan = "ASAN_OPTIONS=";
  if (const char* options = std::getenv("ASAN_OPTIONS")) asan += std::string(options) + ":";
  asan += "verify_asan_link_order=0";
  return {std::string("LD_PRELOAD=") + TOVREN_SYNC_FAULT_PRELOAD, "TOVREN_TEST_SYNC_FAULT=" + control.string(),
          std::move(asan)};
}

// A workspace created through the program in the data folder `data`, then
// locked.
void create_locked_workspace(const fs::path& data) {
  User user(data);
  ASSERT_TRUE(user.program().started());
  ASSERT_TRUE(user.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  ASSERT_EQ(user.call("security_lock"), ok_null());
}

// The attempt folders left in the staging root of `data`.
int attempt_folders(const fs::path& data) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data / "Tovren" / "staging", error)) {
    if (entry.is_directory() && entry.path().filename().string().starts_with("attempt-")) ++count;
  }
  return count;
}

TEST(ImportCommitEndToEnd, ACommitWhoseOutcomeIsUnknownGivesWayToTheLockAndTheCloseAndTheNextUnlockSettlesIt) {
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  const fs::path source = dir / "statement.xlsx";
  fs::copy_file(fixture(), source);
  ASSERT_NO_FATAL_FAILURE(create_locked_workspace(pristine));
  struct Case {
    const char* name;
    int anchor_syncs_passing;  // of the commit's two anchor writes
    bool landed;               // "COMMIT;" ran
    bool lock;                 // the way out: the lock (else the end of the program's input)
  };
  const Case cases[] = {
      {"the anchor after COMMIT fails its sync; the workspace is locked", 1, true, true},
      {"the anchor after COMMIT fails its sync; the program's input ends", 1, true, false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = dir / ("run-" + std::to_string(run));
    const fs::path control = dir / ("sync-fault-" + std::to_string(run++));
    fs::copy(pristine, data, fs::copy_options::recursive);
    std::optional<User> user(std::in_place, data, failing_disk(control));
    ASSERT_TRUE(user->call("security_unlock", {{"password", kPassword}}).contains("ok"));
    const std::string attempt = user->start(source);
    const J args = user->handles(attempt);
    ASSERT_EQ(user->acknowledge_all(args)["ok"]["complete"], true);
    std::ofstream(control) << c.anchor_syncs_passing << " .anchor\n";
    EXPECT_EQ(user->call("import_confirm", args), import_error("COMMIT_OUTCOME_UNKNOWN"));
    fs::remove(control);
    // The disk works again, but the session's connection is fenced: the
    // outcome cannot be looked up in this session.
    EXPECT_EQ(user->status(attempt)["ok"]["state"], "unknown");
    EXPECT_EQ(user->call("import_resolve_outcome", args), import_error("COMMIT_OUTCOME_UNKNOWN"));
    EXPECT_EQ(user->call("import_close_attempt", {{"attemptHandle", attempt}}), import_error("COMMIT_OUTCOME_UNKNOWN"));
    if (c.lock) {
      ASSERT_EQ(user->call("security_lock"), ok_null());
      EXPECT_EQ(user->status(attempt)["error"]["code"], "WORKSPACE_LOCKED");
      // Nothing could read the attempt's staging again: it went with the
      // session.
      EXPECT_EQ(attempt_folders(data), 0);
      ASSERT_EQ(user->call("security_unlock", {{"password", kPassword}}), ok_null());
      EXPECT_EQ(user->status(attempt)["error"]["code"], "ATTEMPT_NOT_FOUND");
    } else {
      ASSERT_EQ(user->program().end_input_and_wait(), 0) << "the close at the end of input was refused";
      user.reset();
      EXPECT_EQ(attempt_folders(data), 0);
      user.emplace(data);
      ASSERT_EQ(user->call("security_unlock", {{"password", kPassword}}), ok_null());
    }

    // The unlock found the commit whole or absent: the workspace is healthy,
    // keeps nothing of the attempt for the user to take note of, and holds
    // the import once, or not at all, and then it commits now.
    const J leftovers = user->call("acknowledge_preserved_leftovers");
    EXPECT_EQ(leftovers, (J{{"ok", {{"unknown", 0}, {"cleanupFailures", 0}}}}));
    const J health = user->call("get_health_status");
    EXPECT_EQ(health["ok"]["is_healthy"], true) << health;
    const std::string again = user->start(source);
    const J first = user->poll(again, {"duplicate_source", "preview", "failed"});
    ASSERT_TRUE(first.contains("ok")) << first;
    ASSERT_EQ(first["ok"]["state"], c.landed ? "duplicate_source" : "preview") << first;
    if (!c.landed) {
      const J retry = user->handles(again);
      EXPECT_EQ(user->acknowledge_all(retry)["ok"]["complete"], true);
      const J committed = user->call("import_confirm", retry);
      ASSERT_TRUE(committed.contains("ok")) << committed;
      EXPECT_EQ(committed["ok"]["counts"]["new_transactions"], kRecords);
    }
    user->close(again);
    user->expect_imported_once(source);
  }
}

// The anchor written before "COMMIT;" cannot be synced (the disk fails it):
// the commit never reached "COMMIT;", the anchor on disk is the one before,
// and the confirm says the import was rolled back, not that its outcome is
// unknown. Once the disk works again the same attempt confirms and the
// import is there once, in this session and after the next unlock.
TEST(ImportCommitEndToEnd, ACommitWhoseAnchorBeforeCommitFailsIsRolledBackAndCommitsOnceWhenConfirmedAgain) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path source = dir / "statement.xlsx";
  const fs::path control = dir / "sync-fault";
  fs::copy_file(fixture(), source);
  ASSERT_NO_FATAL_FAILURE(create_locked_workspace(data));
  std::optional<User> user(std::in_place, data, failing_disk(control));
  ASSERT_TRUE(user->call("security_unlock", {{"password", kPassword}}).contains("ok"));
  const std::string attempt = user->start(source);
  const J args = user->handles(attempt);
  ASSERT_EQ(user->acknowledge_all(args)["ok"]["complete"], true);
  std::ofstream(control) << 0 << " .anchor\n";
  EXPECT_EQ(user->call("import_confirm", args),
            (J{{"error", {{"cause", "PERSISTENCE_FAILURE"}, {"code", "IMPORT_ROLLED_BACK"}, {"message", kGeneral}}}}));
  EXPECT_EQ(user->status(attempt)["ok"]["state"], "rolled_back");
  fs::remove(control);
  const J committed = user->call("import_confirm", args);
  ASSERT_TRUE(committed.contains("ok")) << committed;
  EXPECT_EQ(committed["ok"]["counts"]["new_transactions"], kRecords);
  user->close(attempt);
  EXPECT_EQ(user->call("get_health_status")["ok"]["is_healthy"], true);
  ASSERT_EQ(user->call("security_lock"), ok_null());
  ASSERT_EQ(user->call("security_unlock", {{"password", kPassword}}), ok_null());
  user->expect_imported_once(source);
}

// The end of input closes the program; a kept staging leftover the user has
// not taken note of refuses the close (exit status 3), and the program ends
// anyway. It ends after the open attempt's thread has let go of the
// attempt's staging: nothing of the attempt is left half removed, and the
// thread never works while the process's own objects are destroyed.
TEST(ImportProgramEnd, ACloseRefusedAtTheEndOfInputEndsAfterTheAttemptsThreadReleasedItsStaging) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path source = dir / "statement.xlsx";
  fs::copy_file(fixture(), source);
  ASSERT_NO_FATAL_FAILURE(create_locked_workspace(data));
  // An attempt folder without its marker: the unlock keeps it and counts it.
  const fs::path leftover = data / "Tovren" / "staging" / ("attempt-" + std::string(32, 'a'));
  fs::create_directories(leftover);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    User user(data);
    ASSERT_TRUE(user.call("security_unlock", {{"password", kPassword}}).contains("ok"));
    const std::string attempt = user.start(source);
    (void)user.handles(attempt);
    ASSERT_EQ(attempt_folders(data), 2);
    // Refused: exit status 3.
    ASSERT_EQ(user.program().end_input_and_wait(), 3);
    // Only the kept leftover remains: neither the attempt's folder nor its
    // quarantined form.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(data / "Tovren" / "staging")) {
      if (entry.is_directory()) left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{leftover.filename().string()});
  }
}

TEST(ImportCommitEndToEnd, ACommitKilledAtARandomMomentIsThereOnceAfterTheNextUnlock) {
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  const fs::path source = dir / "statement.xlsx";
  fs::copy_file(fixture(), source);
  ASSERT_NO_FATAL_FAILURE(create_locked_workspace(pristine));

  // A run: a copy of the workspace unlocked, the statement staged and
  // acknowledged, the confirm sent; answers the confirm's handles.
  const auto prepare = [&](User& user) -> J {
    EXPECT_TRUE(user.call("security_unlock", {{"password", kPassword}}).contains("ok"));
    const std::string attempt = user.start(source);
    const J args = user.handles(attempt);
    const J acks = user.acknowledge_all(args);
    EXPECT_EQ(acks["ok"]["complete"], true) << acks;
    return args;
  };

  // How long a confirm takes here, answer included.
  Clock::duration confirm_time{};
  {
    const fs::path data = dir / "calibration";
    fs::copy(pristine, data, fs::copy_options::recursive);
    User user(data);
    const J args = prepare(user);
    const auto sent = Clock::now();
    const J committed = user.call("import_confirm", args);
    confirm_time = Clock::now() - sent;
    ASSERT_TRUE(committed.contains("ok")) << committed;
  }
  const std::int64_t span_us = std::chrono::duration_cast<std::chrono::microseconds>(confirm_time).count();
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", a confirm takes " + std::to_string(span_us) + " us");
  std::mt19937_64 random(seed);
  // Moments over the whole confirm (its write, COMMIT and both anchors
  // among them) and a little after its answer.
  std::uniform_int_distribution<std::int64_t> moment(0, span_us + span_us / 4);

  constexpr int kRuns = 5;
  int landed = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::int64_t delay = moment(random);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay) + " us");
    const fs::path data = dir / ("run-" + std::to_string(run));
    fs::copy(pristine, data, fs::copy_options::recursive);
    {
      User user(data);
      const J args = prepare(user);
      if (HasFailure()) return;
      user.program().send("import_confirm", args);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      user.program().kill_now();
    }

    // The next program on the same folder unlocks: the database and its
    // anchor agree, whatever moment the kill met.
    User next(data);
    ASSERT_TRUE(next.call("security_unlock", {{"password", kPassword}}).contains("ok"));
    // What the start-up clean-up kept of the killed attempt does not hold
    // the session open once the user has taken note of it.
    const J leftovers = next.call("acknowledge_preserved_leftovers");
    ASSERT_TRUE(leftovers.contains("ok")) << leftovers;
    EXPECT_EQ(leftovers["ok"]["unknown"], 0);

    // The import is there once, or not at all: then it commits now, once.
    const std::string attempt = next.start(source);
    const J first = next.poll(attempt, {"duplicate_source", "preview", "failed"});
    ASSERT_TRUE(first.contains("ok")) << first;
    const std::string state = first["ok"]["state"];
    ASSERT_TRUE(state == "duplicate_source" || state == "preview") << first;
    if (state == "duplicate_source") {
      ++landed;
      next.close(attempt);
    } else {
      const J args = next.handles(attempt);
      EXPECT_EQ(next.call("import_preview", args)["ok"]["counts"]["new_transactions"], kRecords);
      EXPECT_EQ(next.acknowledge_all(args)["ok"]["complete"], true);
      const J committed = next.call("import_confirm", args);
      ASSERT_TRUE(committed.contains("ok")) << committed;
      EXPECT_EQ(committed["ok"]["counts"]["new_transactions"], kRecords);
      next.close(attempt);
    }
    next.expect_imported_once(source);
    EXPECT_EQ(next.call("security_lock"), ok_null());
  }
  std::printf("%d of %d killed commits had landed\n", landed, kRuns);
}

}  // namespace
}  // namespace tovren::import_e2e
