// The health status command on a real workspace: a keyed database brought to
// the current schema by the open path, installed into the session controller
// and its services registry as an unlock would, and asked through the
// command's request. Also its refusals: no registry, a closing session, a
// lease held too long, a tampered snapshot (which fences the session).
#include "app/health_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../infrastructure/workspace_files/write_fixture.h"
#include "app/session_services.h"
#include "app/workspace_lease.h"
#include "app_test_support.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/workspace_files/open_workspace.h"

namespace tovren::app {
namespace {

namespace fs = std::filesystem;
using r5::test::kKey;

// These are whole serialized replies. The tests compare them as text, so the code, the message and
// the order of the keys are all checked at once.
constexpr std::string_view kLockedText = R"({"code":"WORKSPACE_LOCKED","message":"The workspace is not available right now."})";
constexpr std::string_view kUnavailable =
    R"({"code":"PERSISTENCE_UNAVAILABLE","message":"The application database is unavailable."})";
constexpr std::string_view kClosingText = R"({"code":"APP_CLOSING","message":"The application is closing."})";

// Fixed key metadata for the test workspace. Its workspace id, cipher salt and generation 1 are
// repeated by hand in create_workspace_files for the anchor, so a change here has to be made there
// too.
durability::KeyMeta test_keymeta() {
  durability::KeyMeta meta;
  meta.workspace_id.fill(0x5a);
  meta.cipher_salt.fill(0xa5);
  meta.keymeta_generation = 1;
  meta.dek_generation = 1;
  meta.password_slot.kind = durability::kSlotKindPassword;
  meta.password_slot.algorithm = durability::kSlotAlgorithmArgon2id;
  // 65536 KiB is 64 MiB. No password is derived in these tests, which open the workspace with kKey
  // directly; the parameters are only recorded in the image.
  meta.password_slot.memory_kib = 65536;
  meta.password_slot.iterations = 3;
  meta.password_slot.parallelism = 4;
  meta.recovery_slot.kind = durability::kSlotKindRecovery;
  meta.recovery_slot.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  return meta;
}

class HealthTest : public ::testing::Test {
 protected:
  // canonical resolves symbolic links in the temporary path, so the workspace and anchor folders
  // are built on an absolute path without links.
  HealthTest()
      : app(test::make_test_app()), root(fs::canonical(dir.path())), ws(root / "workspace"),
        anchors(root / "anchors") {
    fs::create_directory(ws);
    fs::create_directory(anchors);
  }
  // Shuts the application down while the fixture's members, including the temporary folder, still
  // exist.
  ~HealthTest() override { app->shutdown(); }

  void SetUp() override {
    // The migrated workspace is built once and copied into each test.
    static const tovren::testing::TempDir template_dir;
    static bool built = false;
    const fs::path template_root = fs::canonical(template_dir.path());
    if (!built) {
      fs::create_directory(template_root / "workspace");
      fs::create_directory(template_root / "anchors");
      create_workspace_files(template_root / "workspace", template_root / "anchors");
      // This open ends with true and the one in open_session with false: here the schema still has
      // to be migrated, there it is current. The result goes out of scope with this block, before
      // the files are copied.
      auto opened = r5::open_workspace(
          r5::WorkspaceOpenRequest{template_root / "workspace", template_root / "anchors", kKey, true});
      ASSERT_TRUE(opened.has_value()) << durability::r5_error_code(opened.error().code);
      built = true;
    }
    // The target folder already exists, so the copy puts the contents straight into it and not
    // into a nested folder.
    fs::copy(template_root / "workspace", ws, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(template_root / "anchors", anchors, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    open_session();
  }

  // A new workspace as creation leaves it before its first open: the
  // bootstrap tables, its key file and its anchor; the first open runs the
  // twelve migrations.
  static void create_workspace_files(const fs::path& ws, const fs::path& anchors) {
    // The order of the steps matters: the anchor written last records a digest of the database and
    // one of the key file, so both must have their final content by then.
    const fs::path db = ws / "workspace.db";
    {
      auto c = sqlite::Connection::open(db, {sqlite::OpenAccess::ReadWriteCreate});
      ASSERT_TRUE(c.has_value());
      ASSERT_TRUE(c->apply_key(kKey).has_value());
      ASSERT_TRUE(c->exec("PRAGMA encoding='UTF-8'; PRAGMA journal_mode=DELETE;").has_value());
      ASSERT_TRUE(c->exec(database::kBootstrapTablesSql).has_value());
      ASSERT_TRUE(database::create_schema_version_table(*c).has_value());
      // The 5 is the starting write counter, and the anchor's committed mark below repeats it.
      ASSERT_TRUE(c->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                          "INSERT INTO tovren_txn VALUES(1, 5, x'00112233445566778899aabbccddeeff');")
                      .has_value());
    }
    // Replaces the mode with 0600, whatever the umask left.
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    const durability::KeymetaImage image = durability::write_keymeta_image(test_keymeta());
    // The temporary stream is closed at the end of this statement, so the key file is complete
    // before anything reads it.
    std::ofstream(ws / "workspace.keymeta", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    durability::AnchorState state;
    {
      auto c = database::open_keyed_database_file(db, kKey, database::KeyedAccess::kReadWrite);
      ASSERT_TRUE(c.has_value());
      // The digest is taken inside one transaction, so it describes a single state of the
      // database. Nothing is committed; closing the connection ends the transaction.
      ASSERT_TRUE(c->exec("BEGIN;").has_value());
      const r5::DigestState digest = r5::test::full_digest_of(*c);
      state.committed = durability::AnchorMark{5, r5::test::kNonce, digest.digest, digest.item_count};
    }
    state.keymeta_generation = 1;
    state.keymeta_digest = durability::keymeta_digest(image);
    durability::AnchorKey key{kKey, {}, {}};
    key.workspace_id.fill(0x5a);
    key.cipher_salt.fill(0xa5);
    durability::NoticeList notices;
    ASSERT_TRUE(durability::write_anchor(platform::real_file_system(), key, anchors, state, notices,
                                         database::inspect_workspace_entry)
                    .has_value());
  }

  // Opens the (current) workspace and installs it as the controller's session, then
  // its services.
  void open_session() {
    auto opened = r5::open_workspace(r5::WorkspaceOpenRequest{ws, anchors, kKey, false});
    ASSERT_TRUE(opened.has_value()) << durability::r5_error_code(opened.error().code);
    // The fixture and the installed session share this cell, so write() and fenced() act on the
    // same connection the command uses.
    cell = std::shared_ptr<durability::WorkspaceConnectionCell>(std::move(opened->connection));
    const auto epoch = next_session_epoch();
    gate = AdmissionGate::create(*epoch);
    SessionController& controller = *app->session_controller();
    // The controller has to be in its opening state before install_open, and the epoch given there
    // is the one the gate was created with.
    ASSERT_TRUE(controller.begin_open());
    ASSERT_TRUE(controller.install_open(std::make_shared<OpenWorkspace>(gate, cell), ws / "workspace.db", *epoch));
    SessionBuildEnvironment env;
    // Answers the test's root for whatever variable is asked, so lookups made through it never
    // reach the real environment.
    env.environment = [this](std::string_view) -> std::optional<std::string> { return root.string(); };
    ASSERT_TRUE(install_session_services(app, controller, true, env));
  }

  std::string ask() {
    test::AnswerLog log;
    get_health_status(test::request_for(app, "get_health_status", {{"ignored", 1}}, log));
    EXPECT_EQ(log.size(), 1U);  // answered before the call returns
    // Without exactly one answer the empty text also fails the caller's comparison, and the index
    // is not used.
    return log.size() == 1 ? json::dump(log.answers()[0].value) : "";
  }

  // One committed write through the write discipline on the session's
  // connection.
  void write(const std::string& sql) {
    r5::test::TestAdmission admission(*cell);
    auto written = r5::r5_write_transaction(admission, r5::WriteSite::W02,
                                            [&](sqlite::Connection& c) -> std::expected<int, int> {
                                              // A failing statement returns an error from the
                                              // body, and the committed() check below then fails
                                              // the test.
                                              if (!c.exec(sql)) return std::unexpected(1);
                                              return 0;
                                            });
    ASSERT_TRUE(written.committed());
  }

  // A cell that refuses its lock counts as fenced, as does one whose connection is marked retired.
  bool fenced() {
    auto guard = cell->lock();
    return !guard || (*guard)->retired;
  }

  // Declared first, so the folder exists when root is resolved from it and is removed only after
  // the members below are destroyed.
  tovren::testing::TempDir dir;
  std::shared_ptr<Application> app;
  fs::path root, ws, anchors;
  std::shared_ptr<durability::WorkspaceConnectionCell> cell;
  std::shared_ptr<AdmissionGate> gate;
};

TEST_F(HealthTest, ASetUpWorkspaceIsHealthyAndTheSetupRowDecides) {
  EXPECT_EQ(ask(), R"({"is_healthy":true,"version":"1.0.0"})");
  EXPECT_EQ(gate->counts().in_flight, 0U);  // admission and lease released

  // Health depends on the exact stored value: this changed one reads as unhealthy, and so does the
  // missing row further down. Both are ordinary answers, not errors, and neither fences the
  // session.
  write("UPDATE app_metadata SET value='Healthy' WHERE key='foundation_status';");
  EXPECT_EQ(ask(), R"({"is_healthy":false,"version":"1.0.0"})");
  write("DELETE FROM app_metadata WHERE key='foundation_status';");
  EXPECT_EQ(ask(), R"({"is_healthy":false,"version":"1.0.0"})");
  EXPECT_FALSE(fenced());
}

TEST_F(HealthTest, WithoutRegistryOrWhileClosingTheSessionAnswersItsRefusal) {
  {
    // The guard is dropped at the end of this block without completing the close, which is what
    // returns the session to open for the next question.
    auto guard = app->session_controller()->begin_close();
    ASSERT_TRUE(guard);
    EXPECT_EQ(ask(), kClosingText);
  }
  EXPECT_EQ(ask(), R"({"is_healthy":true,"version":"1.0.0"})");  // rolled back to open
  // Only the registry is emptied; the controller still has its open session, yet the command
  // answers as if locked.
  app->session_services()->clear();
  EXPECT_EQ(ask(), kLockedText);
}

TEST_F(HealthTest, ALeaseHeldTooLongAnswersPersistenceUnavailable) {
  auto ticket = *app->session_controller()->capture();
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  // Another read holds it (a write would be waited out).
  std::thread holder([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead);
    ASSERT_TRUE(lease);
    // Tells the main thread that the lease is really taken; asking earlier could find it free.
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    release_workspace_lease(std::move(*lease));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Calls the check directly and not through ask(), so that the wait can be cut to 50 ms.
  auto status = check_health_status(*app->session_services(), std::chrono::milliseconds(50));
  // The holder is released and joined before the first ASSERT, because leaving the test with a
  // joinable std::thread would terminate the process.
  done = true;
  holder.join();
  ASSERT_FALSE(status);
  EXPECT_EQ(json::dump(gate_error_json(status.error())), kUnavailable);
  // The refused lease was written to the session event log.
  const auto events = app->session_controller()->session_events();
  ASSERT_FALSE(events.empty());
  // The log keeps the precise reason, SESSION_BUSY, while the caller sees only the general
  // PERSISTENCE_UNAVAILABLE.
  EXPECT_EQ(events.back().codes, std::vector<std::string>{"SESSION_BUSY"});
  EXPECT_FALSE(fenced());
}

TEST_F(HealthTest, ATamperedWriteCounterFencesTheSession) {
  {
    // A second connection raises the counter without going through the write transaction, so the
    // database no longer matches the state the session opened. The block closes this connection
    // before the command runs.
    auto other = database::open_keyed_database_file(ws / "workspace.db", kKey, database::KeyedAccess::kReadWrite);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->exec("UPDATE tovren_txn SET seq = seq + 1;").has_value());
  }
  EXPECT_EQ(ask(), kUnavailable);
  // The reply has the same text as for a busy lease, so only this check tells the two apart: here
  // the connection is given up for good.
  EXPECT_TRUE(fenced());
}

}  // namespace
}  // namespace tovren::app
