// Opening the workspace: a current workspace opens untouched; an older one is
// migrated one sequenced write per version, each after a verified encrypted
// checkpoint; a new one is built from version 0 without checkpoints; a
// rolled-back, forked or tampered database, a foreign key and a stale key file
// are refused; failures inside a migration step end as the write discipline
// says (confirmed roll-back, unknown outcome, fenced record); and a child
// killed in the middle of a write or a migration leaves a workspace that the
// next open settles and brings to the current schema.
#include "infrastructure/workspace_files/open_workspace.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/sqlite_query.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_currency.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "write_fixture.h"
#include "../database/contact_rows.h"

namespace tovren::r5::test {
namespace {

constexpr std::uint64_t kStartSeq = 5;

durability::KeyMeta workspace_keymeta(std::uint64_t generation) {
  durability::KeyMeta meta;
  meta.workspace_id.fill(0x5a);
  meta.cipher_salt.fill(0xa5);
  meta.keymeta_generation = generation;
  meta.dek_generation = 1;
  durability::KeySlot& p = meta.password_slot;
  p.kind = durability::kSlotKindPassword;
  p.algorithm = durability::kSlotAlgorithmArgon2id;
  p.memory_kib = 65536;
  p.iterations = 3;
  p.parallelism = 4;
  durability::KeySlot& r = meta.recovery_slot;
  r.kind = durability::kSlotKindRecovery;
  r.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  return meta;
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A keyed database file at schema version `version` (bootstrap rows at
// kStartSeq), built once per version and copied into each test.
const fs::path& template_at(std::int32_t version) {
  static const tovren::testing::TempDir dir;
  static std::map<std::int32_t, fs::path> built;
  auto found = built.find(version);
  if (found != built.end()) return found->second;
  const fs::path db = dir.path() / ("v" + std::to_string(version) + ".db");
  auto c = sqlite::Connection::open(db, {sqlite::OpenAccess::ReadWriteCreate});
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c->apply_key(kKey).has_value());
  EXPECT_TRUE(c->exec("PRAGMA encoding='UTF-8'; PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; "
                      "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;")
                  .has_value());
  EXPECT_TRUE(c->exec(database::kBootstrapTablesSql).has_value());
  EXPECT_TRUE(database::create_schema_version_table(*c).has_value());
  auto list = database::embedded_migration_list();
  EXPECT_TRUE(list.has_value());
  for (std::int32_t v = 1; v <= version; ++v) {
    auto applied = database::apply_migration(*c, (*list)[static_cast<std::size_t>(v - 1)]);
    EXPECT_TRUE(applied.has_value()) << "migration " << v << ": " << (applied ? "" : applied.error().display_text());
  }
  EXPECT_TRUE(c->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                      "INSERT INTO tovren_txn VALUES(1, " + std::to_string(kStartSeq) +
                      ", x'00112233445566778899aabbccddeeff');")
                  .has_value());
  return built.emplace(version, db).first->second;
}

durability::AnchorKey anchor_key() {
  durability::AnchorKey key{kKey, {}, {}};
  key.workspace_id.fill(0x5a);
  key.cipher_salt.fill(0xa5);
  return key;
}

// The database's own mark: its counter row and its full keyed digest.
durability::AnchorMark database_mark(const fs::path& db) {
  auto c = database::open_keyed_database_file(db, kKey, database::KeyedAccess::kReadWrite);
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c->exec("BEGIN;").has_value());
  const DigestState digest = full_digest_of(*c);
  const database::TxnRow row = database::read_r5_txn_row(*c).value_or(database::TxnRow{});
  return durability::AnchorMark{row.seq, row.nonce, digest.digest, digest.item_count};
}

std::size_t count_code(const durability::NoticeList& notices, std::string_view code) {
  return static_cast<std::size_t>(
      std::count_if(notices.begin(), notices.end(), [&](const auto& n) { return n.code == code; }));
}

std::size_t checkpoint_files(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("checkpoint-")) ++count;
  }
  return count;
}

class OpenWorkspaceTest : public ::testing::Test {
 public:  // the refusal table spoils the workspace through these
  OpenWorkspaceTest()
      : root_(fs::canonical(dir_.path())), ws_(root_ / "workspace"), db_(ws_ / "workspace.db"),
        anchors_(root_ / "anchors") {
    fs::create_directory(ws_);
    fs::create_directory(anchors_);
  }

  // The workspace at `version`, with its key file and its anchor sealed from
  // the database's own mark.
  void build(std::int32_t version) {
    fs::copy_file(template_at(version), db_, fs::copy_options::overwrite_existing);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::owner_write);
    const durability::KeymetaImage image = durability::write_keymeta_image(workspace_keymeta(3));
    write_bytes(ws_ / "workspace.keymeta", image);
    durability::AnchorState state;
    state.committed = database_mark(db_);
    state.keymeta_generation = 3;
    state.keymeta_digest = durability::keymeta_digest(image);
    write_anchor_state(state);
  }

  void write_anchor_state(const durability::AnchorState& state) {
    durability::NoticeList ignored;
    ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), anchor_key(), anchors_, state, ignored,
                                         database::inspect_workspace_entry)
                    .has_value());
  }

  durability::AnchorState disk_anchor() {
    auto state = durability::load_anchor(anchor_key(), anchors_, database::inspect_workspace_entry);
    EXPECT_TRUE(state.has_value());
    return state ? std::move(*state) : durability::AnchorState{};
  }

  std::expected<OpenedWorkspace, WorkspaceOpenFailure> open(bool new_workspace = false,
                                                           const OpenWorkspaceOptions& options = {},
                                                           std::span<const std::uint8_t, 32> key = kKey) {
    return open_workspace(WorkspaceOpenRequest{ws_, anchors_, key, new_workspace}, options);
  }

  // The workspace on disk is current, and database and anchor agree.
  void expect_current_and_anchored() {
    {
      auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly);
      ASSERT_TRUE(c.has_value());
      EXPECT_TRUE(database::check_schema_current(*c).has_value());
    }
    const durability::AnchorState anchor = disk_anchor();
    EXPECT_FALSE(anchor.pending.has_value());
    EXPECT_EQ(anchor.committed, database_mark(db_));
  }

  tovren::testing::TempDir dir_;
  fs::path root_, ws_, db_, anchors_;
};

std::string code_of(const std::expected<OpenedWorkspace, WorkspaceOpenFailure>& opened) {
  return opened ? "ok" : std::string(durability::r5_error_code(opened.error().code));
}

TEST_F(OpenWorkspaceTest, CurrentWorkspaceOpensUntouchedAndTakesWrites) {
  build(kCurrentSchemaVersion);
  auto opened = open();
  ASSERT_TRUE(opened.has_value()) << code_of(opened);
  EXPECT_TRUE(opened->notices.empty());
  EXPECT_EQ(opened->migration_outcome, kMigrationNothingWritten);
  EXPECT_EQ(checkpoint_files(anchors_), 0u);
  EXPECT_EQ(disk_anchor().committed.seq, kStartSeq);

  // The record is ready for the write discipline.
  TestAdmission admission(*opened->connection);
  auto written = r5_write_transaction(admission, WriteSite::W02, [](sqlite::Connection& c) -> std::expected<int, int> {
    if (!c.exec("INSERT INTO app_metadata(key, value) VALUES('probe', 'x');")) return std::unexpected(1);
    return 0;
  });
  EXPECT_TRUE(written.committed());
  opened->connection.reset();
  EXPECT_EQ(disk_anchor().committed.seq, kStartSeq + 1);
  expect_current_and_anchored();
}

struct UpgradeCase {
  std::int32_t from;
  bool new_workspace;
  std::int32_t to = kCurrentSchemaVersion;  // OpenWorkspaceOptions::schema_version
};

class UpgradeTest : public OpenWorkspaceTest, public ::testing::WithParamInterface<UpgradeCase> {};

// "version step/steps stage", each stage once however often it was told.
std::vector<std::string> stages_of(const std::vector<MigrationProgress>& told) {
  std::vector<std::string> stages;
  for (const MigrationProgress& p : told) {
    const char* stage = p.stage == MigrationStage::Checkpoint     ? "checkpoint"
                        : p.stage == MigrationStage::Verification ? "verification"
                                                                  : "migration";
    std::string line = std::to_string(p.version) + " " + std::to_string(p.step) + "/" + std::to_string(p.steps) + " " +
                       stage;
    if (stages.empty() || stages.back() != line) stages.push_back(std::move(line));
  }
  return stages;
}

TEST_P(UpgradeTest, EachMigrationIsOneSequencedWriteAfterItsCheckpoint) {
  const UpgradeCase c = GetParam();
  build(c.from);
  std::vector<MigrationProgress> told;
  OpenWorkspaceOptions options;
  options.schema_version = c.to;
  options.progress = [&](const MigrationProgress& p) { told.push_back(p); };
  auto opened = open(c.new_workspace, options);
  ASSERT_TRUE(opened.has_value()) << code_of(opened);
  const std::size_t steps = static_cast<std::size_t>(c.to - c.from);
  // Each step told its stages in order, with its place among the steps.
  std::vector<std::string> expected;
  for (std::int32_t version = c.from + 1; version <= c.to; ++version) {
    const std::string step =
        std::to_string(version) + " " + std::to_string(version - c.from) + "/" + std::to_string(steps) + " ";
    if (!c.new_workspace) expected.push_back(step + "checkpoint");
    expected.push_back(step + "migration");
    expected.push_back(step + "verification");
  }
  EXPECT_EQ(stages_of(told), expected);
  // Each checkpoint told its five parts in order.
  std::map<std::int32_t, std::vector<std::int64_t>> parts;
  for (const MigrationProgress& p : told) {
    if (p.stage != MigrationStage::Checkpoint) continue;
    EXPECT_EQ(p.total, 5);
    parts[p.version].push_back(p.done);
  }
  EXPECT_EQ(parts.size(), c.new_workspace ? 0u : steps);
  for (const auto& [version, done] : parts) EXPECT_EQ(done, (std::vector<std::int64_t>{0, 1, 2, 3, 4})) << version;
  const std::size_t checkpoints = c.new_workspace ? 0 : steps;
  EXPECT_EQ(count_code(opened->notices, kCheckpointVerifiedNotice), checkpoints);
  EXPECT_EQ(opened->notices.size(), checkpoints);
  EXPECT_EQ(checkpoint_files(anchors_), 2 * checkpoints);
  EXPECT_EQ(opened->migration_outcome, kMigrationCommitted);
  {
    auto guard = opened->connection->lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE((*guard)->retired);
    EXPECT_EQ((*guard)->anchor_state.committed.seq, kStartSeq + steps);
  }
  opened->connection.reset();
  EXPECT_EQ(disk_anchor().committed.seq, kStartSeq + steps);
  if (c.to != kCurrentSchemaVersion) {
    // Made as the program of that version made it.
    auto conn = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly);
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(database::verify_schema_against_migrations(*conn).value_or(-1), c.to);
    return;
  }
  expect_current_and_anchored();
  // A second open finds nothing to do, and tells nothing.
  told.clear();
  OpenWorkspaceOptions following;
  following.progress = options.progress;
  auto again = open(false, following);
  ASSERT_TRUE(again.has_value()) << code_of(again);
  EXPECT_TRUE(again->notices.empty());
  EXPECT_EQ(again->migration_outcome, kMigrationNothingWritten);
  EXPECT_TRUE(told.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeTest,
                         ::testing::Values(UpgradeCase{9, false}, UpgradeCase{11, false}, UpgradeCase{0, true},
                                           UpgradeCase{0, true, 11}));

// A workspace whose contact changes were committed under version 11 opens and
// takes the rebuild of its contact-change tables as one checkpointed write
// (and the committed views' derived state, then each import's accounts, then
// each account's kept money, then the mark of every transaction, then the
// marks of imports, then the once-per-import row checks, then the index of
// each import's rows, as the next ones): every batch and matching
// record is still there and still sealed.
TEST_F(OpenWorkspaceTest, ContactChangesOfAVersion11WorkspaceSurviveItsUpgrade) {
  namespace rows = database::testing::contact_rows;
  build(11);
  {
    auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->exec("PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; BEGIN;" + rows::create_bob() +
                        rows::create_second() + "COMMIT;")
                    .has_value());
  }
  durability::AnchorState state = disk_anchor();
  state.committed = database_mark(db_);
  write_anchor_state(state);

  auto opened = open();
  ASSERT_TRUE(opened.has_value()) << code_of(opened);
  EXPECT_EQ(opened->migration_outcome, kMigrationCommitted);
  EXPECT_EQ(count_code(opened->notices, kCheckpointVerifiedNotice), 8u);
  opened->connection.reset();
  expect_current_and_anchored();
  auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly);
  ASSERT_TRUE(c.has_value());
  const auto count = [&](const char* sql) { return sqlite::query_int64(*c, sql)->value_or(-1); };
  EXPECT_EQ(count("SELECT count(*) FROM contact_change_batch"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM contact_change_evaluation"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM contact_effective"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type='trigger' AND tbl_name IN "
                  "('contact_change_batch','contact_change_evaluation')"),
            10);
}

TEST_F(OpenWorkspaceTest, ExistingWorkspacesTooOldToCheckpointAreRefusedUntouched) {
  const std::vector<std::pair<std::int32_t, R5Error>> cases = {
      {0, R5Error::WorkspaceCompatibilityRejected},
      {1, R5Error::EncryptedRecoveryCapabilityUnavailable},
      {6, R5Error::EncryptedRecoveryCapabilityUnavailable},
  };
  for (const auto& [version, code] : cases) {
    SCOPED_TRACE(version);
    build(version);
    const durability::AnchorMark before = disk_anchor().committed;
    auto opened = open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, code);
    EXPECT_EQ(opened.error().migration_outcome, kMigrationNothingWritten);
    EXPECT_EQ(checkpoint_files(anchors_), 0u);
    EXPECT_EQ(disk_anchor().committed, before);
    EXPECT_EQ(database_mark(db_), before);
  }
}

TEST_F(OpenWorkspaceTest, RolledBackForkedTamperedAndForeignWorkspacesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(OpenWorkspaceTest&)> spoil;
    R5Error code;
    std::array<std::uint8_t, 32> key = kKey;
  };
  const std::vector<Case> cases = {
      {"rolled back: an older copy put back after a write",
       [](OpenWorkspaceTest& t) {
         const fs::path saved = t.root_ / "saved.db";
         fs::copy_file(t.db_, saved, fs::copy_options::overwrite_existing);
         {
           auto opened = t.open();
           ASSERT_TRUE(opened.has_value()) << code_of(opened);
           TestAdmission admission(*opened->connection);
           auto w = r5_write_transaction(admission, WriteSite::W02, [](sqlite::Connection& c) -> std::expected<int, int> {
             if (!c.exec("INSERT INTO app_metadata(key, value) VALUES('later', 'x');")) return std::unexpected(1);
             return 0;
           });
           ASSERT_TRUE(w.committed());
         }
         fs::rename(saved, t.db_);
       },
       R5Error::WorkspaceRollbackDetected},
      {"forked: the same sequence under another nonce",
       [](OpenWorkspaceTest& t) {
         auto c = database::open_keyed_database_file(t.db_, kKey, database::KeyedAccess::kReadWrite);
         ASSERT_TRUE(c->exec("UPDATE tovren_txn SET nonce=x'ffffffffffffffffffffffffffffffff';").has_value());
       },
       R5Error::WorkspaceForkDetected},
      {"tampered: a row changed outside the write discipline",
       [](OpenWorkspaceTest& t) {
         auto c = database::open_keyed_database_file(t.db_, kKey, database::KeyedAccess::kReadWrite);
         ASSERT_TRUE(c->exec("INSERT INTO app_metadata(key, value) VALUES('sneaked', 'x');").has_value());
       },
       R5Error::WorkspaceTampered},
      {"ahead of its anchor with no write pending",
       [](OpenWorkspaceTest& t) {
         auto c = database::open_keyed_database_file(t.db_, kKey, database::KeyedAccess::kReadWrite);
         ASSERT_TRUE(c->exec("UPDATE tovren_txn SET seq=seq+1;").has_value());
       },
       R5Error::AnchorStale},
      {"key file of an earlier generation",
       [](OpenWorkspaceTest& t) {
         write_bytes(t.ws_ / "workspace.keymeta", durability::write_keymeta_image(workspace_keymeta(2)));
       },
       R5Error::WorkspaceRollbackDetected},
      {"anchor missing",
       [](OpenWorkspaceTest& t) {
         fs::remove(durability::anchor_file_path(t.anchors_, anchor_key().workspace_id));
       },
       R5Error::AnchorMissing},
      {"wrong data key", [](OpenWorkspaceTest&) {}, R5Error::KeyRejected, [] {
         std::array<std::uint8_t, 32> other = kKey;
         other[0] ^= 1;
         return other;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(kCurrentSchemaVersion);
    c.spoil(*this);
    auto opened = open(false, {}, c.key);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(durability::r5_error_code(opened.error().code), durability::r5_error_code(c.code));
  }
}

// The record of a workspace one step short of the current version, opened by
// hand so that the step itself can be steered.
class MigrationStepTest : public OpenWorkspaceTest {
 protected:
  void SetUp() override {
    build(kCurrentSchemaVersion - 1);
    cell_ = open_session(ws_, anchors_);
    ASSERT_NE(cell_, nullptr);
  }

  std::expected<void, R5Error> run(const OpenWorkspaceOptions& options) {
    return open_workspace_connection(*cell_, false, notices_, outcome_, options);
  }

  bool retired() {
    auto guard = cell_->lock();
    return !guard || (*guard)->retired;
  }

  std::unique_ptr<durability::WorkspaceConnectionCell> cell_;
  durability::NoticeList notices_;
  std::uint8_t outcome_ = 0;
};

TEST_F(MigrationStepTest, BodyThatRollsBackFailsTheStepAndLeavesTheConnectionUsable) {
  OpenWorkspaceOptions options;
  options.after_body = [](durability::WorkspaceConnection& record, std::int32_t) {
    ASSERT_TRUE(database::set_workspace_authorizer(record, database::AuthorizerMode::Open).has_value());
    ASSERT_TRUE(record.connection.exec("ROLLBACK;").has_value());
  };
  auto result = run(options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), R5Error::WorkspaceTampered);
  EXPECT_EQ(outcome_, kMigrationNothingWritten);
  EXPECT_FALSE(retired());
  EXPECT_EQ(disk_anchor().committed, database_mark(db_));
  // The same record then migrates normally.
  auto again = run({});
  ASSERT_TRUE(again.has_value()) << durability::r5_error_code(again.error());
  EXPECT_EQ(outcome_, kMigrationCommitted);
  cell_.reset();
  expect_current_and_anchored();
}

TEST_F(MigrationStepTest, DeniedActionInTheBodyIsTampering) {
  OpenWorkspaceOptions options;
  options.after_body = [](durability::WorkspaceConnection& record, std::int32_t) {
    (void)record.connection.exec("BEGIN;");  // refused by the authorizer, which raises the flag
  };
  auto result = run(options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), R5Error::WorkspaceTampered);
  EXPECT_FALSE(retired());
  EXPECT_EQ(outcome_, kMigrationNothingWritten);
}

struct UnknownOutcomeCase {
  const char* name;
  OpenWorkspaceOptions options;
};

TEST_F(MigrationStepTest, CommitStageFailuresFenceTheRecordAndTheNextOpenSettlesThem) {
  // Each case runs on a fresh workspace one step short of the current version.
  std::vector<UnknownOutcomeCase> cases(3);
  cases[0].name = "the body commits the transaction itself";
  cases[0].options.after_body = [](durability::WorkspaceConnection& record, std::int32_t) {
    ASSERT_TRUE(database::set_workspace_authorizer(record, database::AuthorizerMode::Open).has_value());
    ASSERT_TRUE(record.connection.exec("COMMIT;").has_value());
  };
  cases[1].name = "the second anchor write fails";
  cases[1].options.fault = [](MigrationFaultPoint p, std::int32_t) { return p == MigrationFaultPoint::SecondAnchor; };
  cases[2].name = "the first anchor write fails";
  cases[2].options.fault = [](MigrationFaultPoint p, std::int32_t) { return p == MigrationFaultPoint::FirstAnchor; };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (i > 0) SetUp();
    notices_.clear();
    outcome_ = 0;
    auto result = run(cases[i].options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), R5Error::R5SessionFenced);
    EXPECT_EQ(outcome_, kMigrationUnacknowledged);
    ASSERT_GE(notices_.size(), 2u);
    EXPECT_EQ(notices_[notices_.size() - 2].code, kConnectionRetiredNotice);
    EXPECT_EQ(notices_.back().code, kWriteUnacknowledgedNotice);
    EXPECT_TRUE(retired());
    // A retired record is never touched again.
    durability::NoticeList later;
    std::uint8_t later_outcome = 0;
    EXPECT_EQ(open_workspace_connection(*cell_, false, later, later_outcome).error(), R5Error::R5SessionFenced);
    EXPECT_TRUE(later.empty());
    cell_.reset();

    if (i == 0) {
      // A commit that skipped the anchor: the database is ahead of it.
      auto reopened = open();
      ASSERT_FALSE(reopened.has_value());
      EXPECT_EQ(reopened.error().code, R5Error::AnchorStale);
    } else if (i == 1) {
      // The anchor's pending mark is what the database holds: the next open
      // acknowledges it and finds the schema current.
      auto reopened = open();
      ASSERT_TRUE(reopened.has_value()) << code_of(reopened);
      EXPECT_EQ(count_code(reopened->notices, kIntentAcknowledgedNotice), 1u);
      reopened->connection.reset();
      expect_current_and_anchored();
    } else {
      // Nothing reached the disk: database and anchor are as before.
      const durability::AnchorState anchor = disk_anchor();
      EXPECT_FALSE(anchor.pending.has_value());
      EXPECT_EQ(anchor.committed, database_mark(db_));
      EXPECT_EQ(anchor.committed.seq, kStartSeq);
    }
    fs::remove_all(anchors_);
    fs::create_directory(anchors_);
  }
}

// Kill-the-child tests: the child runs a real write (or a migration) through
// the open path and dies at one fault point; the parent reopens through the
// open path as the next process would.
template <typename ChildBody>
void run_killed_child(ChildBody body) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    body();
    _exit(4);  // the kill did not happen
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

struct WriteCrashCase {
  WriteFaultPoint point;
  bool write_landed;
  std::string_view settled;  // the notice of the settled intent, if any
};

class WriteCrashTest : public OpenWorkspaceTest, public ::testing::WithParamInterface<WriteCrashCase> {};

TEST_P(WriteCrashTest, NextOpenFindsTheWriteWholeOrAbsentAndSettlesTheAnchor) {
  const WriteCrashCase c = GetParam();
  build(kCurrentSchemaVersion);
  run_killed_child([&] {
    auto opened = open();
    if (!opened) _exit(3);
    TestAdmission admission(*opened->connection);
    WriteOptions options;
    options.fault = [&](WriteFaultPoint p) {
      if (p == c.point) raise(SIGKILL);
      return false;
    };
    (void)r5_write_transaction(admission, WriteSite::W02, [](sqlite::Connection& conn) -> std::expected<int, int> {
      if (!conn.exec("INSERT INTO app_metadata(key, value) VALUES('crash', 'x');")) return std::unexpected(1);
      return 0;
    }, options);
  });

  auto reopened = open();
  ASSERT_TRUE(reopened.has_value()) << code_of(reopened);
  if (c.settled.empty()) {
    EXPECT_TRUE(reopened->notices.empty());
  } else {
    EXPECT_EQ(count_code(reopened->notices, c.settled), 1u);
  }
  reopened->connection.reset();
  auto conn = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadOnly);
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(sqlite::query_int64(*conn, "SELECT count(*) FROM app_metadata WHERE key='crash'")->value_or(-1),
            c.write_landed ? 1 : 0);
  conn->close();
  EXPECT_EQ(disk_anchor().committed.seq, kStartSeq + (c.write_landed ? 1 : 0));
  expect_current_and_anchored();
}

INSTANTIATE_TEST_SUITE_P(
    AllPoints, WriteCrashTest,
    // The points before the first anchor write leave nothing to settle (the
    // write-transaction crash tests cover them); a pending mark left by a kill
    // before "COMMIT;" is discarded by the migration crash test below.
    ::testing::Values(WriteCrashCase{WriteFaultPoint::SecondAnchor, true, kIntentAcknowledgedNotice}));

class MigrationCrashTest : public OpenWorkspaceTest, public ::testing::WithParamInterface<MigrationFaultPoint> {};

TEST_P(MigrationCrashTest, UpgradeKilledMidwayIsFinishedByTheNextOpen) {
  const MigrationFaultPoint point = GetParam();
  build(kCurrentSchemaVersion - 1);
  run_killed_child([&] {
    OpenWorkspaceOptions options;
    options.fault = [&](MigrationFaultPoint p, std::int32_t version) {
      if (version == kCurrentSchemaVersion && p == point) raise(SIGKILL);
      return false;
    };
    (void)open(false, options);
  });
  auto reopened = open();
  ASSERT_TRUE(reopened.has_value()) << code_of(reopened);
  const bool landed = point == MigrationFaultPoint::SecondAnchor;
  EXPECT_EQ(reopened->migration_outcome, landed ? kMigrationNothingWritten : kMigrationCommitted);
  EXPECT_EQ(count_code(reopened->notices, landed ? kIntentAcknowledgedNotice : kIntentDiscardedNotice), 1u);
  reopened->connection.reset();
  EXPECT_EQ(disk_anchor().committed.seq, kStartSeq + 1);
  expect_current_and_anchored();
}

INSTANTIATE_TEST_SUITE_P(AllPoints, MigrationCrashTest,
                         // A kill after "COMMIT;" is settled as in the write crash test.
                         ::testing::Values(MigrationFaultPoint::Commit));

}  // namespace
}  // namespace tovren::r5::test
