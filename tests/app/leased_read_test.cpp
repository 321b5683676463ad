// The leased read: the lease refusal reaches the reader as a session code and
// the event log, a poisoned or failing session connection answers the
// reader's own code (a failed snapshot open fences the session), and the
// lease ends on every path.
#include "app/leased_read.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "app_test_support.h"
#include "base/sqlite_connection.h"
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::app {
namespace {

constexpr std::string_view kFailure = "VIEW_READ_FAILED";

struct LeasedReadFixture : ::testing::Test {
  std::shared_ptr<SessionController> controller = SessionController::create();
  std::shared_ptr<durability::WorkspaceConnectionCell> cell = std::make_shared<durability::WorkspaceConnectionCell>(
      std::in_place, sqlite::Connection::open(":memory:").value());
  std::shared_ptr<AdmissionGate> gate;
  SessionTicket ticket;
  bool read_ran = false;

  LeasedReadFixture() {
    EXPECT_TRUE(controller->begin_open());
    const auto epoch = *next_session_epoch();
    gate = AdmissionGate::create(epoch);
    EXPECT_TRUE(controller->install_open(std::make_shared<OpenWorkspace>(gate, cell), "/ws/workspace.db", epoch));
    ticket = controller->capture().value();
  }

  std::expected<void, std::string> read() {
    return run_leased_read(ticket, kFailure, [this](database::ReadSnapshot&) -> std::expected<void, std::string> {
      read_ran = true;
      return {};
    });
  }

  std::expected<void, std::string> read_with(const LeasedReadOptions& options) {
    return run_leased_read(
        ticket, kFailure,
        [this](database::ReadSnapshot&) -> std::expected<void, std::string> {
          read_ran = true;
          return {};
        },
        options);
  }

  void expect_lease_ended() {
    EXPECT_EQ(gate->counts().in_flight, 0U);
    EXPECT_FALSE(lease_occupancy(*controller).held);
  }
};

TEST_F(LeasedReadFixture, ARefusedLeaseAnswersTheSessionCodeAndIsRecorded) {
  // Another read holds the lease past this one's wait (a write would be
  // waited out).
  auto writer = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(writer);
  std::expected<void, std::string> got;
  std::thread([&] {
    got = run_leased_read(
        ticket, kFailure, [](database::ReadSnapshot&) -> std::expected<void, std::string> { return {}; },
        LeasedReadOptions{nullptr, nullptr, std::chrono::milliseconds(20), nullptr});
  }).join();
  EXPECT_EQ(got.error(), "WORKSPACE_BUSY");
  const auto events = controller->session_events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].codes, (std::vector<std::string>{"SESSION_BUSY"}));
  release_workspace_lease(std::move(*writer));

  ASSERT_TRUE(controller->begin_close()->commit());
  EXPECT_EQ(read().error(), "APP_CLOSING");
  EXPECT_FALSE(read_ran);
}

// With the session's access gate named, a read takes a shared hold first:
// while a writer holds the gate it answers WORKSPACE_BUSY at once, takes no
// lease and records nothing; otherwise the hold ends with the read.
TEST_F(LeasedReadFixture, AReadUnderTheAccessGateIsRefusedAtOnceWhileAWriterHoldsIt) {
  auto access = std::make_shared<WorkspaceAccessGate>();
  LeasedReadOptions options = committed_read_options(access);
  EXPECT_TRUE(options.stop_hook && !options.stop_hook->stopped());
  ASSERT_TRUE(options.rule_set);
  EXPECT_EQ(options.rule_set->rule_version(), "v2-reviewed");
  options.stop_hook = nullptr;
  options.rule_set = nullptr;
  {
    AccessGateHold writer(access, AccessGateHold::Mode::Exclusive);
    ASSERT_TRUE(writer.held());
    EXPECT_EQ(read_with(options), std::unexpected(std::string("WORKSPACE_BUSY")));
    EXPECT_FALSE(read_ran);
    EXPECT_TRUE(controller->session_events().empty());
    expect_lease_ended();
  }
  // Without a writer the hold is taken and given back on every path (here
  // the in-memory session cannot open a snapshot).
  EXPECT_EQ(read_with(options), std::unexpected(std::string(kFailure)));
  EXPECT_EQ(access->shared_holders(), 0U);
  EXPECT_FALSE(access->exclusive_held());
  expect_lease_ended();
}

TEST_F(LeasedReadFixture, APoisonedConnectionAnswersTheReadersCodeWithoutFencing) {
  try {
    auto held = cell->lock();
    ASSERT_TRUE(held);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(cell->poisoned());
  EXPECT_EQ(read().error(), kFailure);
  EXPECT_FALSE(read_ran);
  expect_lease_ended();
}

TEST_F(LeasedReadFixture, ASnapshotThatCannotOpenFencesTheSession) {
  // The in-memory connection is not a workspace: its verification fails.
  EXPECT_EQ(read().error(), kFailure);
  EXPECT_FALSE(read_ran);
  {
    auto record = cell->lock();
    ASSERT_TRUE(record);
    EXPECT_TRUE((*record)->retired);
  }
  expect_lease_ended();
  EXPECT_TRUE(controller->session_events().empty());
}

TEST(LeasedRead, ASessionWithoutConnectionAnswersTheReadersCode) {
  auto controller = SessionController::create();
  auto gate = test::open_test_session(*controller);
  const SessionTicket ticket = controller->capture().value();
  auto got = run_leased_read(ticket, kFailure,
                             [](database::ReadSnapshot&) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(got.error(), kFailure);
  auto value = read_with_snapshot<int>(
      ticket, kFailure, [](database::ReadSnapshot&) -> std::expected<int, std::string> { return 1; });
  EXPECT_EQ(value.error(), kFailure);
  EXPECT_EQ(gate->counts().in_flight, 0U);
}

}  // namespace
}  // namespace tovren::app
