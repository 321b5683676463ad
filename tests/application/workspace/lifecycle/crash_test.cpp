// A child process is killed (SIGKILL) at each durable step of a workspace
// creation and of the password-only re-key; the next process then starts
// again on the same folders. A creation killed before it finished is undone
// by the next start (the location is empty again and can be created anew). A re-key killed at any step leaves a workspace that
// unlocks with the secret in force at that step, with its data intact.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "app/workspace_lease.h"
#include "base/sqlite_query.h"
#include "application/workspace/lifecycle/password_rekey.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "infrastructure/workspace_files/directory_sweep.h"
#include "commit_stop.h"
#include "lifecycle_fixture.h"

namespace tovren::keys::test {
namespace {

using domain::SecurityErrorKind;
namespace fs = std::filesystem;

// Waits for a child that must have been killed by SIGKILL.
void expect_killed(pid_t child) {
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

bool anchor_files_left(const fs::path& root) {
  const fs::path anchors = root / "Tovren" / "anchors";
  if (!fs::exists(anchors)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(anchors)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".anchor") != std::string::npos) return true;
  }
  return false;
}

class CreationCrash : public LifecycleFixture {};

TEST_F(CreationCrash, KilledCreationIsUndoneAtTheNextStart) {
  struct Case {
    const char* name;
    std::optional<LifecycleStep> step;  // none: a kill inside migration 4's commit
  };
  const Case cases[] = {
      {"marker written", LifecycleStep::CreateMarkerWritten},
      {"database created", LifecycleStep::CreateDatabaseCreated},
      {"key metadata written", LifecycleStep::CreateKeymetaWritten},
      {"first anchor", LifecycleStep::CreateFirstAnchor},
      {"bootstrap committed", LifecycleStep::CreateCommitted},
      {"second anchor", LifecycleStep::CreateSecondAnchor},
      {"inside a migration", std::nullopt},
  };
  // Every child runs at once, each in its own application-data folder.
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    use_root(temp_.path() / ("case" + std::to_string(i)));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const Case& c = cases[i];
      if (c.step) {
        env_.step_hook = [step = *c.step](LifecycleStep reached) {
          if (reached == step) raise(SIGKILL);
        };
      } else {
        env_.open_options.fault = [](r5::MigrationFaultPoint point, std::int32_t version) {
          if (point == r5::MigrationFaultPoint::Commit && version == 4) raise(SIGKILL);
          return false;
        };
      }
      RecoveryKey key = std::move(*generate_recovery_key());
      (void)create_workspace_session(*backend_, bytes_of(kTemplatePassword), key, "2026-01-02T03:04:05",
                                     domain::built_in_rule_set(), env_);
      _exit(4);  // the kill did not happen
    }
    children.push_back(child);
  }
  for (const pid_t child : children) expect_killed(child);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    use_root(temp_.path() / ("case" + std::to_string(i)));
    const fs::path dir = database_.parent_path();
    auto unlocked = unlock(kTemplatePassword);
    // The next start undid the creation: no workspace file, no anchor.
    EXPECT_FALSE(unlocked.has_value());
    EXPECT_TRUE(any_event_has(kCreationUndoneNotice)) << last_codes();
    EXPECT_NE(last_codes().find("META_MISSING"), std::string::npos) << last_codes();
    for (const char* name : {"workspace.db", "workspace.db-journal", "workspace.keymeta", "workspace.creating"}) {
      EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    EXPECT_FALSE(anchor_files_left(root_));
  }

  // An undone location can be created again and then unlocks.
  use_root(temp_.path() / "case4");
  advance(std::chrono::seconds(2));
  RecoveryKey key = fresh_key();
  create("another password", key);
  lock_session();
  EXPECT_TRUE(unlock("another password").has_value()) << last_codes();
}

class InterruptedWriteCrash : public LifecycleFixture {};

// A write killed just before its "COMMIT;": SQLite has journalled the pages
// but not yet synced the journal, so the journal's header holds no record
// count and the database file is untouched. The next unlock sets the journal
// aside, discards the anchor's pending mark and opens the data as committed.
TEST_F(InterruptedWriteCrash, WriteKilledBeforeItsJournalSyncUnlocks) {
  copy_template(temp_.path() / "case");
  const fs::path journal = database_.parent_path() / "workspace.db-journal";
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (!unlock(kTemplatePassword)) _exit(3);
    auto ticket = controller_->capture();
    if (!ticket) _exit(5);
    SessionWriteAdmission admission(std::move(*ticket));
    r5::WriteOptions options;
    options.fault = [](r5::WriteFaultPoint point) {
      if (point == r5::WriteFaultPoint::Commit) raise(SIGKILL);
      return false;
    };
    (void)r5::r5_write_transaction(
        admission, r5::WriteSite::Security,
        [](sqlite::Connection& connection) -> std::expected<int, int> {
          if (!connection.exec("INSERT INTO app_metadata(key, value) VALUES('interrupted', 'write')")) {
            return std::unexpected(1);
          }
          return 1;
        },
        options);
    _exit(4);
  }
  expect_killed(child);
  std::vector<char> head(12, 1);
  {
    std::ifstream in(journal, std::ios::binary);
    ASSERT_TRUE(in.read(head.data(), static_cast<std::streamsize>(head.size())));
  }
  ASSERT_EQ(head, std::vector<char>(12, 0)) << "the journal was synced: not the case under test";

  ASSERT_TRUE(unlock(kTemplatePassword).has_value()) << last_codes();
  EXPECT_TRUE(any_event_has(r5::kUnsyncedJournalSetAside)) << last_codes();
  EXPECT_TRUE(any_event_has("R5_INTENT_DISCARDED")) << last_codes();
  EXPECT_FALSE(fs::exists(journal));
  auto ticket = controller_->capture();
  ASSERT_TRUE(ticket.has_value());
  auto lease = app::acquire_workspace_lease(*ticket, app::kLeaseModeRead);
  ASSERT_TRUE(lease.has_value());
  {
    auto guard = lease->workspace()->connection->lock();
    ASSERT_TRUE(guard.has_value());
    auto rows = sqlite::query_int64((**guard).connection, "SELECT count(*) FROM app_metadata WHERE key='interrupted'");
    ASSERT_TRUE(rows.has_value() && rows->has_value());
    EXPECT_EQ(**rows, 0);
  }
  app::release_workspace_lease(std::move(*lease));
}

// A write stopped inside its "COMMIT;", killed or by a power cut: after the
// journal's sync, after its first, a middle and its last page write, before
// the database's sync and before the journal's deletion. The journal is hot
// each time; the next unlock rolls it back on a private copy, proves the copy
// against the anchor and publishes it: the workspace opens without the write,
// and the next write commits. Power cuts at random moments of the whole
// write leave it there whole or not at all.
TEST_F(InterruptedWriteCrash, WriteStoppedInsideItsCommitUnlocksWithoutIt) {
  const auto writing = [&](bool stopped) -> int {
    if (stopped && !unlock(kTemplatePassword)) return 3;
    auto ticket = controller_->capture();
    if (!ticket) return 5;
    SessionWriteAdmission admission(std::move(*ticket));
    // Rows enough that the commit writes a few hundred pages and grows the file.
    auto outcome = r5::r5_write_transaction(
        admission, r5::WriteSite::Security, [](sqlite::Connection& connection) -> std::expected<int, int> {
          if (!connection.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500) "
                               "INSERT INTO app_metadata(key, value) SELECT 'stopped ' || i, printf('%.300c', 'v') "
                               "FROM n")) {
            return std::unexpected(1);
          }
          return 1;
        });
    return outcome.committed() ? 0 : 6;
  };
  const auto rows_written = [&]() -> std::int64_t {
    auto ticket = controller_->capture();
    EXPECT_TRUE(ticket.has_value());
    auto lease = app::acquire_workspace_lease(*ticket, app::kLeaseModeRead);
    EXPECT_TRUE(lease.has_value());
    std::int64_t rows = -1;
    {
      auto guard = lease->workspace()->connection->lock();
      auto read = sqlite::query_int64((**guard).connection,
                                      "SELECT count(*) FROM app_metadata WHERE key LIKE 'stopped %'");
      if (read && *read) rows = **read;
    }
    app::release_workspace_lease(std::move(*lease));
    return rows;
  };

  copy_template(temp_.path() / "counted");
  tovren::testing::CommitTally tally;
  {
    tovren::testing::CommitStopHarness harness(database_);
    const auto counted = harness.run(std::nullopt, [&] { return writing(true); });
    ASSERT_TRUE(counted.exited && counted.exit_code == 0) << counted.exit_code;
    ASSERT_EQ(counted.tally.commits, 1);
    tally = counted.tally;
    std::printf("the write: %d commit(s), %d page writes, %d file operations\n", tally.commits, tally.pages[0],
                tally.operations);
    ASSERT_GT(tally.operations, 0);
  }
  std::vector<tovren::testing::CommitStop> stops = tovren::testing::stops_inside_commit(tally, 1);
  for (const auto& cut : tovren::testing::stops_inside_commit(tally, 1, true)) {
    if (cut.point == tovren::testing::CommitPoint::kAfterPageWrite ||
        cut.point == tovren::testing::CommitPoint::kBeforeDatabaseSync) {
      stops.push_back(cut);
    }
  }
  // And power cuts at random moments of the whole write (after a random one
  // of its file operations): the write is then there whole or not at all.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> operation(1, tally.operations);
  for (int i = 0; i < 3; ++i) {
    tovren::testing::CommitStop cut;
    cut.point = tovren::testing::CommitPoint::kAfterOperation;
    cut.count = operation(random);
    cut.power_cut = true;
    stops.push_back(cut);
  }
  // Every child at once, each in its own application-data folder.
  std::vector<std::unique_ptr<tovren::testing::CommitStopHarness>> harnesses;
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    copy_template(temp_.path() / ("stopped-" + std::to_string(i)));
    harnesses.push_back(std::make_unique<tovren::testing::CommitStopHarness>(database_));
    children.push_back(harnesses.back()->start(stops[i], [&] { return writing(true); }));
  }
  for (std::size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE(tovren::testing::describe(stops[i]) + " (seed " + std::to_string(seed) + ")");
    const bool inside = stops[i].point != tovren::testing::CommitPoint::kAfterOperation;
    const auto ended = harnesses[i]->finish(children[i]);
    ASSERT_TRUE(ended.stopped) << "exit " << ended.exit_code << " signal " << ended.signal;
    use_root(temp_.path() / ("stopped-" + std::to_string(i)));
    if (inside) {
      ASSERT_TRUE(fs::exists(database_.parent_path() / "workspace.db-journal"));
    }

    ASSERT_TRUE(unlock(kTemplatePassword).has_value()) << last_codes();
    EXPECT_FALSE(fs::exists(database_.parent_path() / "workspace.db-journal"));
    const std::int64_t found = rows_written();
    if (inside) {
      EXPECT_TRUE(any_event_has("R5_INTENT_DISCARDED")) << last_codes();
      EXPECT_EQ(found, 0);
    } else {
      EXPECT_TRUE(found == 0 || found == 1500) << found;
    }
    if (found == 0) {
      EXPECT_EQ(writing(false), 0);
    }
    EXPECT_EQ(rows_written(), 1500);
  }
}

// An unlock whose migration is stopped inside its "COMMIT;": killed after
// the journal's sync, after its first, a middle and its last page write,
// before the database's sync and before the journal's deletion, and by a
// power cut after those page writes. A migration changes the schema, so the pages the commit wrote
// may hold a schema the rolled-back state does not: the next unlock still
// rolls the journal back, finds the workspace whole at its older version and
// migrates it again.
TEST_F(InterruptedWriteCrash, MigrationStoppedInsideItsCommitUnlocksAndMigratesAgain) {
  const fs::path older = temp_.path() / "older";
  use_root(older);
  env_.open_options.schema_version = r5::kCurrentSchemaVersion - 1;
  create("older password", fresh_key());
  lock_session();
  env_.open_options.schema_version = r5::kCurrentSchemaVersion;
  const auto copy_older = [&](const std::string& name) {
    fs::copy(older, temp_.path() / name, fs::copy_options::recursive);
    use_root(temp_.path() / name);
  };
  const auto schema_version = [&]() -> std::int64_t {
    auto ticket = controller_->capture();
    EXPECT_TRUE(ticket.has_value());
    auto lease = app::acquire_workspace_lease(*ticket, app::kLeaseModeRead);
    EXPECT_TRUE(lease.has_value());
    std::int64_t version = -1;
    {
      auto guard = lease->workspace()->connection->lock();
      auto read = sqlite::query_int64((**guard).connection, "SELECT max(version) FROM schema_version");
      if (read && *read) version = **read;
    }
    app::release_workspace_lease(std::move(*lease));
    return version;
  };

  copy_older("counted");
  tovren::testing::CommitTally tally;
  {
    tovren::testing::CommitStopHarness harness(database_);
    const auto counted = harness.run(std::nullopt, [&] { return unlock("older password") ? 0 : 3; });
    ASSERT_TRUE(counted.exited && counted.exit_code == 0) << counted.exit_code;
    ASSERT_GE(counted.tally.commits, 1);
    tally = counted.tally;
    std::printf("the migration's commit: %d page writes\n", tally.pages[0]);
  }
  std::vector<tovren::testing::CommitStop> stops = tovren::testing::stops_inside_commit(tally, 1);
  for (const auto& cut : tovren::testing::stops_inside_commit(tally, 1, true)) {
    if (cut.point == tovren::testing::CommitPoint::kAfterPageWrite) stops.push_back(cut);
  }
  std::vector<std::unique_ptr<tovren::testing::CommitStopHarness>> harnesses;
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    copy_older("stopped-" + std::to_string(i));
    harnesses.push_back(std::make_unique<tovren::testing::CommitStopHarness>(database_));
    children.push_back(harnesses.back()->start(stops[i], [&] { return unlock("older password") ? 0 : 3; }));
  }
  for (std::size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE(tovren::testing::describe(stops[i]));
    const auto ended = harnesses[i]->finish(children[i]);
    ASSERT_TRUE(ended.stopped) << "exit " << ended.exit_code << " signal " << ended.signal;
    use_root(temp_.path() / ("stopped-" + std::to_string(i)));
    ASSERT_TRUE(unlock("older password").has_value()) << last_codes();
    EXPECT_TRUE(any_event_has("R5_INTENT_DISCARDED")) << last_codes();
    EXPECT_EQ(schema_version(), r5::kCurrentSchemaVersion);
    EXPECT_FALSE(fs::exists(database_.parent_path() / "workspace.db-journal"));
  }
}

class RekeyCrash : public LifecycleFixture {};

TEST_F(RekeyCrash, KilledRekeyUnlocksWithTheSecretInForce) {
  struct Case {
    const char* name;
    LifecycleStep step;
    bool new_in_force;
  };
  const Case cases[] = {
      {"announced", LifecycleStep::RekeyAnnounced, false},
      {"key metadata replaced", LifecycleStep::RekeyKeymetaWritten, true},
      {"finished", LifecycleStep::RekeyFinished, true},
  };
  constexpr std::string_view kNewPassword = "new password";
  const std::string new_key_text = [] {
    RecoveryKey key = std::move(*generate_recovery_key());
    return std::string(key.text());
  }();

  std::vector<pid_t> children;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    copy_template(temp_.path() / ("case" + std::to_string(i)));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      if (!unlock(kTemplatePassword)) _exit(3);
      auto ticket = controller_->capture();
      if (!ticket) _exit(5);
      auto lease = app::acquire_workspace_lease(*ticket, app::kLeaseModeWrite);
      if (!lease) _exit(6);
      auto guard = lease->workspace()->connection->lock();
      if (!guard) _exit(7);
      env_.step_hook = [step = cases[i].step](LifecycleStep reached) {
        if (reached == step) raise(SIGKILL);
      };
      const WorkspaceSecret old_secret = WorkspaceSecret::password(bytes_of(kTemplatePassword));
      RecoveryKey new_key = std::move(*parse_recovery_key(new_key_text));
      (void)rewrap_data_key(**guard, &old_secret, bytes_of(kNewPassword), new_key.digest(), env_);
      _exit(4);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) expect_killed(child);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    use_root(temp_.path() / ("case" + std::to_string(i)));
    const std::string_view in_force = c.new_in_force ? kNewPassword : kTemplatePassword;
    const std::string_view stale = c.new_in_force ? kTemplatePassword : kNewPassword;
    auto refused = unlock(stale);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SecurityErrorKind::WrongSecret);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(unlock(in_force).has_value()) << last_codes();

    // Nothing lost: the rule state written at creation is there, and the
    // database still matches its anchor.
    EXPECT_TRUE(check_password(*backend_, WorkspaceSecret::password(bytes_of(in_force)), env_).has_value());
    auto ticket = controller_->capture();
    ASSERT_TRUE(ticket.has_value());
    auto lease = app::acquire_workspace_lease(*ticket, app::kLeaseModeRead);
    ASSERT_TRUE(lease.has_value());
    {
      auto guard = lease->workspace()->connection->lock();
      ASSERT_TRUE(guard.has_value());
      auto version = sqlite::query_text((**guard).connection,
                                        "SELECT active_rule_version FROM workspace_state WHERE singleton=1");
      ASSERT_TRUE(version.has_value() && version->has_value());
      EXPECT_EQ(**version, domain::kCurrentRuleVersion);
    }
    app::release_workspace_lease(std::move(*lease));
    lock_session();

    // The recovery key of the surviving key metadata opens it too.
    if (c.step == LifecycleStep::RekeyKeymetaWritten) {
      RecoveryKey key = std::move(*parse_recovery_key(new_key_text));
      EXPECT_TRUE(unlock_with_recovery_key(*backend_, key, bytes_of("after the crash"), env_).has_value())
          << last_codes();
    }
  }
}

}  // namespace
}  // namespace tovren::keys::test
