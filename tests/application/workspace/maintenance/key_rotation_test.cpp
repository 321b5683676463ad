// The rotation of the data key: a completed rotation and what it leaves on
// disk, the refusals before anything durable changes, a failure half-way
// (the session stays fenced), and the crash tests: a child process is killed
// before every durable step and the next process must open the workspace with
// exactly one of the two secrets, the old one until the database is
// published and the new one from then on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include "base/sqlite_query.h"
#include "infrastructure/database/authorizer.h"
#include "application/workspace/maintenance/key_rotation.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/key_change_reconciliation.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "commit_stop.h"
#include "maintenance_fixture.h"

namespace tovren::keys::maintenance::test {
namespace {

bool has_notice(const durability::NoticeList& notices, std::string_view code) {
  return std::any_of(notices.begin(), notices.end(), [&](const auto& n) { return n.code == code; });
}

std::size_t count_entries_starting(const fs::path& folder, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

// How the next process gets in with `password`: the live key metadata first;
// failing that, a staged one whose rotation is published (the unlock's
// sequence 1), or a staged anchor left behind (sequence 2). Answers the opened
// session or nothing.
std::unique_ptr<durability::WorkspaceConnectionCell> next_process_open(const Layout& l, std::string_view password) {
  auto live = durability::read_keymeta(l.ws, database::inspect_workspace_entry);
  if (!live) return nullptr;
  const auto secret = WorkspaceSecret::password(bytes_of(password));
  if (auto key = unwrap_workspace_key(*live, secret)) {
    durability::NoticeList notices;
    const std::span<const std::uint8_t, 32> k(key->data(), 32);
    const durability::AnchorKey anchor_key{k, live->workspace_id, live->cipher_salt};
    (void)r5::settle_staged_anchor(l.ws, l.anchors, anchor_key, *live, notices);
    if (auto cell = open_session(l, k, false)) return cell;
  }
  const fs::path pending = l.ws / durability::kPendingKeymetaFileName;
  if (!fs::exists(pending)) return nullptr;
  auto staged = durability::read_keymeta_named(l.ws, durability::kPendingKeymetaFileName,
                                               database::inspect_workspace_entry);
  if (!staged) return nullptr;
  auto key = unwrap_workspace_key(*staged, secret);
  if (!key) return nullptr;
  const std::span<const std::uint8_t, 32> k(key->data(), 32);
  const durability::AnchorKey anchor_key{k, staged->workspace_id, staged->cipher_salt};
  durability::NoticeList notices;
  if (!r5::finalize_committed_rotation(l.ws, l.anchors, anchor_key, *live, *staged, notices)) return nullptr;
  return open_session(l, k, false);
}

// The lease of a single-threaded writer on `cell`.
class OneWriter final : public r5::WriteAdmission {
 public:
  explicit OneWriter(durability::WorkspaceConnectionCell& cell) : cell_(cell) {}
  std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> acquire_write_lease() override {
    struct Lease final : r5::WriteLease {
      explicit Lease(durability::WorkspaceConnectionCell& c) : cell(c) {}
      durability::WorkspaceConnectionCell& connection() override { return cell; }
      std::uint64_t epoch() const override { return 1; }
      bool session_closing() const override { return false; }
      void count_unknown_outcome_write() override {}
      void record_session_event(r5::WriteEvent) override {}
      durability::WorkspaceConnectionCell& cell;
    };
    return std::make_unique<Lease>(cell_);
  }
  durability::WorkspaceConnectionCell& cell_;
};

class KeyRotationTest : public MaintenanceFixture {
 protected:
  KeyChangeResult rotate(const durability::KeyMeta& meta, const RotationOptions& options = {}) {
    auto guard = cell_->lock();
    EXPECT_TRUE(guard.has_value());
    return rotate_data_key(**guard, meta, bytes_of(kNewPassword), new_recovery_->digest(), options);
  }
  void SetUp() override {
    MaintenanceFixture::SetUp();
    auto key = generate_recovery_key();
    ASSERT_TRUE(key.has_value());
    new_recovery_.emplace(std::move(*key));
  }
  std::optional<RecoveryKey> new_recovery_;
};

TEST_F(KeyRotationTest, CompletedRotationPublishesNewKeyAndKeepsSessionUsable) {
  const durability::KeyMeta before = live_keymeta();
  KeyChangeResult result = rotate(before);
  ASSERT_FALSE(result.failure.has_value()) << durability::r5_error_code(*result.failure);
  EXPECT_EQ(result.outcome, KeyChangeOutcome::Complete);
  ASSERT_TRUE(result.kit_text.has_value());
  EXPECT_TRUE(result.kit_text->text().starts_with("TVKIT1:"));
  EXPECT_TRUE(has_notice(result.notices, kPredecessorRetained));
  EXPECT_TRUE(has_notice(result.notices, kKitNotDelivered));

  // The file, the key metadata and the superseded image.
  const durability::KeyMeta after = live_keymeta();
  auto salt = r5::read_cipher_salt(layout_.ws, layout_.db);
  ASSERT_TRUE(salt.has_value());
  EXPECT_NE(*salt, before.cipher_salt);
  EXPECT_EQ(*salt, after.cipher_salt);
  EXPECT_EQ(after.dek_generation, before.dek_generation + 1);
  EXPECT_EQ(after.keymeta_generation, before.keymeta_generation + 1);
  EXPECT_TRUE(fs::exists(layout_.ws / r5::superseded_keymeta_name(before.keymeta_generation)));
  EXPECT_FALSE(fs::exists(layout_.ws / kRotateNewName));
  EXPECT_FALSE(fs::exists(layout_.ws / durability::kPendingKeymetaFileName));

  // Only the new password and the new recovery key open the new metadata.
  EXPECT_FALSE(unwrap_workspace_key(after, WorkspaceSecret::password(bytes_of(kOldPassword))).has_value());
  auto opened = unwrap_workspace_key(after, WorkspaceSecret::password(bytes_of(kNewPassword)));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(recovery_key_matches(after, std::span<const std::uint8_t, 32>(opened->data(), 32),
                                   new_recovery_->digest())
                  .has_value());

  // The session runs on: its connection verifies, and the database carries
  // the new generation; the anchor keeps the predecessor until a write.
  auto guard = cell_->lock();
  ASSERT_TRUE(guard.has_value());
  durability::WorkspaceConnection& record = **guard;
  EXPECT_FALSE(record.retired);
  EXPECT_TRUE(record.anchor_state.predecessor.has_value());
  ASSERT_TRUE(database::set_workspace_authorizer(record, database::AuthorizerMode::Open).has_value());
  auto verified = database::verify_workspace_connection(record);
  EXPECT_TRUE(verified.has_value()) << durability::r5_error_code(verified.error());
  auto generation = sqlite::query_int64(record.connection, "SELECT dek_generation FROM tovren_compat WHERE id=1");
  ASSERT_TRUE(generation.has_value() && generation->has_value());
  EXPECT_EQ(**generation, static_cast<std::int64_t>(after.dek_generation));
  guard.reset();

  // The next write of the session drops the predecessor (and the old key
  // inside it) from the anchor.
  OneWriter writer(*cell_);
  auto written = r5::r5_write_transaction(writer, r5::WriteSite::W02, [](sqlite::Connection& c)
                                              -> std::expected<int, int> {
    if (!c.exec("INSERT INTO app_metadata(key, value) VALUES('after-rotation', 'x');")) return std::unexpected(1);
    return 0;
  });
  ASSERT_TRUE(written.committed());
  auto again = cell_->lock();
  EXPECT_FALSE((**again).anchor_state.predecessor.has_value());
}

TEST_F(KeyRotationTest, LeftoversOfAnEarlierRotationAreSetAsideOnce) {
  {
    std::ofstream(layout_.ws / kRotateNewName) << "left over";
    std::ofstream(layout_.ws / durability::kPendingKeymetaFileName) << "left over";
  }
  fs::permissions(layout_.ws / kRotateNewName, fs::perms::owner_read | fs::perms::owner_write);
  KeyChangeResult result = rotate(live_keymeta());
  ASSERT_FALSE(result.failure.has_value()) << durability::r5_error_code(*result.failure);
  const auto marked = std::count_if(result.notices.begin(), result.notices.end(),
                                    [](const auto& n) { return n.code == kRotationAbandonedEvidence; });
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(count_entries_starting(layout_.ws, std::string(kRotateNewName) + ".abandoned-"), 1u);
  EXPECT_EQ(count_entries_starting(layout_.ws, std::string(durability::kPendingKeymetaFileName) + ".abandoned-"),
            1u);
  for (const auto& entry : fs::directory_iterator(layout_.ws)) {
    const std::string name = entry.path().filename().string();
    const auto at = name.find(kAbandonedInfix);
    if (at != std::string::npos) {
      EXPECT_EQ(name.size() - at - kAbandonedInfix.size(), 32u) << name;
    }
  }
}

TEST_F(KeyRotationTest, CounterAtItsMaximumRefusesBeforeAnythingChanges) {
  durability::KeyMeta meta = live_keymeta();
  meta.keymeta_generation = std::numeric_limits<std::uint64_t>::max();
  const auto anchor_before = fs::last_write_time(durability::anchor_file_path(layout_.anchors, workspace_id()));
  KeyChangeResult result = rotate(meta);
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_EQ(*result.failure, durability::R5Error::CounterOverflow);
  EXPECT_EQ(result.outcome, KeyChangeOutcome::None);
  EXPECT_EQ(fs::last_write_time(durability::anchor_file_path(layout_.anchors, workspace_id())), anchor_before);
  auto guard = cell_->lock();
  EXPECT_FALSE((**guard).retired);
}

TEST_F(KeyRotationTest, MissingCompatibilityRowFailsAfterTheCopyAndFencesTheSession) {
  {
    auto guard = cell_->lock();
    durability::WorkspaceConnection& record = **guard;
    ASSERT_TRUE(database::set_workspace_authorizer(record, database::AuthorizerMode::Open).has_value());
    ASSERT_TRUE(record.connection.exec("DELETE FROM tovren_compat;").has_value());
  }
  KeyChangeResult result = rotate(live_keymeta());
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_EQ(*result.failure, durability::R5Error::WorkspaceCompatibilityRejected);
  EXPECT_EQ(result.outcome, KeyChangeOutcome::Partial);
  EXPECT_TRUE(has_notice(result.notices, kRotationIncomplete));
  auto guard = cell_->lock();
  EXPECT_TRUE((**guard).retired);
  EXPECT_TRUE(fs::exists(layout_.ws / kRotateNewName));  // a leftover, never removed
}

struct CrashCase {
  RotationStep step;
  bool new_secret;  // which password opens the workspace afterwards
};

class RotationCrashTest : public MaintenanceFixture, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RotationCrashTest, ExactlyOneSecretOpensAfterAKill) {
  const CrashCase c = GetParam();
  // The child runs the rotation on the session opened by the fixture; the
  // parent does not touch that connection again and drops it afterwards.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto meta = durability::read_keymeta(layout_.ws, database::inspect_workspace_entry);
    auto key = generate_recovery_key();
    if (!meta || !key) _exit(3);
    RotationOptions options;
    options.fault = [&](RotationStep step) {
      if (step == c.step) raise(SIGKILL);
      return false;
    };
    auto guard = cell_->lock();
    (void)rotate_data_key(**guard, *meta, bytes_of(kNewPassword), key->digest(), options);
    _exit(4);  // the kill did not happen
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  cell_.reset();

  // The old secret is tried first (an attempt that fails changes nothing).
  const bool old_opens = next_process_open(layout_, kOldPassword) != nullptr;
  const bool new_opens = next_process_open(layout_, kNewPassword) != nullptr;
  EXPECT_EQ(old_opens, !c.new_secret);
  EXPECT_EQ(new_opens, c.new_secret);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, RotationCrashTest,
    ::testing::Values(CrashCase{RotationStep::kIntentAnchor, false}, CrashCase{RotationStep::kExport, false},
                      CrashCase{RotationStep::kCopyVerified, false}, CrashCase{RotationStep::kAnnounceAnchor, false},
                      CrashCase{RotationStep::kPendingKeymeta, false}, CrashCase{RotationStep::kStagedAnchor, false},
                      CrashCase{RotationStep::kPublishDatabase, false},
                      CrashCase{RotationStep::kPublishKeymeta, true}, CrashCase{RotationStep::kPublishAnchor, true},
                      CrashCase{RotationStep::kReopen, true}));


// The rotation's re-key commits the re-encrypted copy ("workspace.db.rotate-new",
// through the export and the header and generation updates after it). A
// process stopped inside any of those commits, killed or by a power cut,
// leaves the workspace to the old password with its data, and the next
// rotation sets the torn copy and its journal aside and completes.
class RotationCommitStopTest : public MaintenanceFixture {
 protected:
  // Every connection of the test, the fixture's session included, goes
  // through the watching VFS, so that the copy the session attaches is seen.
  void SetUp() override {
    tovren::testing::register_commit_stop_vfs();
    MaintenanceFixture::SetUp();
  }
};

TEST_F(RotationCommitStopTest, AStopInsideTheCopysCommitsLeavesTheOldPassword) {
  const fs::path copy = layout_.ws / kRotateNewName;
  const fs::path pristine_ws = dir_.path() / "pristine-ws";
  const fs::path pristine_anchors = dir_.path() / "pristine-anchors";
  copy_tree(layout_.ws, pristine_ws);
  copy_tree(layout_.anchors, pristine_anchors);
  const auto rotating = [&] {
    auto meta = durability::read_keymeta(layout_.ws, database::inspect_workspace_entry);
    auto key = generate_recovery_key();
    if (!meta || !key) return 3;
    auto guard = cell_->lock();
    return rotate_data_key(**guard, *meta, bytes_of(kNewPassword), key->digest()).failure ? 5 : 0;
  };
  // The whole rotation once, counting the copy's commits; the parent's
  // session is not used again until the folders are put back.
  tovren::testing::CommitStopHarness harness(copy);
  const auto counted = harness.run(std::nullopt, rotating);
  ASSERT_TRUE(counted.exited && counted.exit_code == 0) << counted.exit_code;
  ASSERT_GE(counted.tally.commits, 1);
  cell_.reset();

  // Inside the copy's commit that writes the most pages and its last commit,
  // killed; inside the former, by a power cut.
  int biggest = 1;
  for (int c = 1; c <= std::min(counted.tally.commits, tovren::testing::CommitTally::kMaxCommits); ++c) {
    if (counted.tally.pages[c - 1] > counted.tally.pages[biggest - 1]) biggest = c;
  }
  std::vector<tovren::testing::CommitStop> stops;
  tovren::testing::CommitStop stop;
  stop.point = tovren::testing::CommitPoint::kAfterPageWrite;
  stop.commit = biggest;
  stop.count = std::max(1, (counted.tally.pages[biggest - 1] + 1) / 2);
  stops.push_back(stop);
  stop.point = tovren::testing::CommitPoint::kBeforeJournalDelete;
  stop.commit = counted.tally.commits;
  stops.push_back(stop);
  for (tovren::testing::CommitStop cut : tovren::testing::stops_inside_commit(counted.tally, biggest, true)) {
    if (cut.point == tovren::testing::CommitPoint::kBeforeDatabaseSync) stops.push_back(cut);
  }
  for (const tovren::testing::CommitStop& planned : stops) {
    SCOPED_TRACE(tovren::testing::describe(planned));
    fs::remove_all(layout_.ws);
    fs::remove_all(layout_.anchors);
    copy_tree(pristine_ws, layout_.ws);
    copy_tree(pristine_anchors, layout_.anchors);
    cell_ = open_session(layout_, kKey, false);
    ASSERT_TRUE(cell_);
    const auto ended = harness.run(planned, rotating);
    ASSERT_TRUE(ended.stopped) << "exit " << ended.exit_code << " signal " << ended.signal;
    cell_.reset();
    EXPECT_EQ(next_process_open(layout_, kNewPassword), nullptr);
    cell_ = next_process_open(layout_, kOldPassword);
    ASSERT_TRUE(cell_) << "the old password no longer opens the workspace";
    auto key = generate_recovery_key();
    ASSERT_TRUE(key.has_value());
    KeyChangeResult again = [&] {
      auto guard = cell_->lock();
      return rotate_data_key(**guard, live_keymeta(), bytes_of(kNewPassword), key->digest());
    }();
    EXPECT_FALSE(again.failure.has_value()) << durability::r5_error_code(*again.failure);
    EXPECT_TRUE(has_notice(again.notices, kRotationAbandonedEvidence));
    cell_.reset();
    EXPECT_TRUE(next_process_open(layout_, kNewPassword));
  }
}

}  // namespace
}  // namespace tovren::keys::maintenance::test
