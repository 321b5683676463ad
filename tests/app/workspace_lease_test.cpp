// The workspace lease: first-come order of readers and their bounded wait,
// writers that wait for readers but never for another writer, the reservation
// of the writes, refusals by epoch and state, the admission permit
// each lease holds, the refusal record and the session check's codes.
#include "app/workspace_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/session_events.h"
#include "app_test_support.h"

namespace tovren::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kShortWait = 50ms;
constexpr auto kLongWait = 10s;

// The refusal of one acquisition (nullopt: granted; the lease is released at
// once).
std::optional<LeaseRefusal> refusal_of(const SessionTicket& ticket, std::uint8_t mode,
                                       std::optional<std::chrono::milliseconds> wait = std::nullopt) {
  auto lease = acquire_workspace_lease(ticket, mode, wait);
  if (lease) return std::nullopt;
  return lease.error();
}

// The refusal of a write under `reservation` that may wait kShortWait.
std::optional<LeaseRefusal> refusal_of_reserved(const SessionTicket& ticket, const WriteReservation& reservation) {
  auto lease = acquire_workspace_lease(ticket, kLeaseModeWrite, kShortWait, &reservation);
  if (lease) return std::nullopt;
  return lease.error();
}

struct LeaseFixture : ::testing::Test {
  std::shared_ptr<SessionController> controller = SessionController::create();
  std::shared_ptr<AdmissionGate> gate = test::open_test_session(*controller);
  SessionTicket ticket = controller->capture().value();

  // Polls until `n` threads wait in the queue (a test helper, not a timing
  // assertion: it gives up after 10 s).
  void wait_for_waiters(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + kLongWait;
    while (lease_occupancy(*controller).waiting != n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(lease_occupancy(*controller).waiting, n);
  }
};

TEST_F(LeaseFixture, GrantHoldsAPermitUntilReleased) {
  auto lease = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->epoch(), ticket.epoch);
  EXPECT_EQ(lease->mode(), kLeaseModeRead);
  EXPECT_EQ(lease->workspace(), controller->open_workspace());
  EXPECT_EQ(gate->counts().in_flight, 1U);
  EXPECT_TRUE(lease_occupancy(*controller).held);
  release_workspace_lease(std::move(*lease));
  EXPECT_EQ(gate->counts().in_flight, 0U);
  EXPECT_FALSE(lease_occupancy(*controller).held);
}

TEST_F(LeaseFixture, AHolderThatThrowsStillEndsItsLease) {
  try {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeWrite);
    ASSERT_TRUE(lease);
    EXPECT_EQ(gate->counts().in_flight, 1U);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(gate->counts().in_flight, 0U);
  EXPECT_FALSE(lease_occupancy(*controller).held);
  EXPECT_TRUE(acquire_workspace_lease(ticket, kLeaseModeWrite));
  EXPECT_EQ(gate->counts().in_flight, 0U);
}

TEST_F(LeaseFixture, AskingTwiceOnOneThreadIsBusy) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  EXPECT_EQ(acquire_workspace_lease(ticket, kLeaseModeRead, kLongWait).error(), LeaseRefusal::SessionBusy);
  EXPECT_EQ(acquire_workspace_lease(ticket, kLeaseModeWrite).error(), LeaseRefusal::SessionBusy);
  EXPECT_EQ(lease_occupancy(*controller).waiting, 0U);
  EXPECT_EQ(gate->counts().in_flight, 1U);
}

TEST_F(LeaseFixture, ReadersAreGrantedInArrivalOrder) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  std::mutex order_mutex;
  std::vector<int> order;
  auto reader = [&](int id) {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kLongWait);
    ASSERT_TRUE(lease);
    std::lock_guard lock(order_mutex);
    order.push_back(id);
  };
  std::thread first(reader, 1);
  wait_for_waiters(1);
  std::thread second(reader, 2);
  wait_for_waiters(2);
  std::thread third(reader, 3);
  wait_for_waiters(3);
  release_workspace_lease(std::move(*held));
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gate->counts().in_flight, 0U);
  EXPECT_EQ(lease_occupancy(*controller).waiting, 0U);
}

TEST_F(LeaseFixture, AReaderIsGrantedWhenTheHolderReleasesInTime) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeWrite);
  ASSERT_TRUE(held);
  std::expected<void, LeaseRefusal> got = std::unexpected(LeaseRefusal::WorkspaceLocked);
  std::thread reader([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kLongWait);
    if (lease) got = {};
    else got = std::unexpected(lease.error());
  });
  wait_for_waiters(1);
  release_workspace_lease(std::move(*held));
  reader.join();
  EXPECT_TRUE(got);
}

TEST_F(LeaseFixture, AReaderWhoseWaitRunsOutIsBusyAndLeavesTheQueue) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  std::optional<LeaseRefusal> got;
  std::thread reader([&] { got = refusal_of(ticket, kLeaseModeRead, kShortWait); });
  reader.join();
  EXPECT_EQ(got, LeaseRefusal::SessionBusy);
  EXPECT_EQ(lease_occupancy(*controller).waiting, 0U);
  EXPECT_EQ(gate->counts().in_flight, 1U);
}

TEST_F(LeaseFixture, AnExpiredWaiterDoesNotBlockTheOneBehindIt) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  std::expected<void, LeaseRefusal> early = {}, late = std::unexpected(LeaseRefusal::WorkspaceLocked);
  std::thread impatient([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, 200ms);
    if (!lease) early = std::unexpected(lease.error());
  });
  wait_for_waiters(1);
  std::thread patient([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kLongWait);
    if (lease) late = {};
  });
  impatient.join();
  wait_for_waiters(1);
  release_workspace_lease(std::move(*held));
  patient.join();
  EXPECT_EQ(early.error(), LeaseRefusal::SessionBusy);
  EXPECT_TRUE(late);
}

TEST_F(LeaseFixture, AWriterWaitsForTheReadersInFrontButNotForAnotherWriter) {
  // Free lease: granted at once; a second writer is refused at once, also
  // with the writers' whole wait before it.
  {
    auto writer = acquire_workspace_lease(ticket, kLeaseModeWrite);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->mode(), kLeaseModeWrite);
    std::optional<LeaseRefusal> other;
    const auto asked = std::chrono::steady_clock::now();
    std::thread([&] { other = refusal_of(ticket, kLeaseModeWrite, kLongWait); }).join();
    EXPECT_EQ(other, LeaseRefusal::SessionBusy);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kLongWait / 2);
  }
  // A reader holds it and another waits: a writer queues behind both and is
  // granted after them; a second writer meanwhile is refused at once, and a
  // reader that comes later queues behind the writer.
  std::vector<std::string> order;
  std::mutex order_mutex;
  const auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  std::thread waiting_reader([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kLongWait);
    if (lease) note("reader");
  });
  wait_for_waiters(1);
  std::thread writer([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeWrite, kLongWait);
    if (lease) note("writer");
  });
  wait_for_waiters(2);
  std::optional<LeaseRefusal> second;
  const auto asked = std::chrono::steady_clock::now();
  std::thread([&] { second = refusal_of(ticket, kLeaseModeWrite, kLongWait); }).join();
  EXPECT_EQ(second, LeaseRefusal::SessionBusy);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kLongWait / 2);
  std::thread late_reader([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kLongWait);
    if (lease) note("late reader");
  });
  wait_for_waiters(3);
  release_workspace_lease(std::move(*held));
  waiting_reader.join();
  writer.join();
  late_reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"reader", "writer", "late reader"}));

  // A reader that outlasts the writer's wait makes it busy, and the writer
  // leaves the queue; given no time, a writer does not wait at all.
  auto outlasting = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(outlasting);
  std::optional<LeaseRefusal> timed_out;
  std::thread([&] { timed_out = refusal_of(ticket, kLeaseModeWrite, kShortWait); }).join();
  EXPECT_EQ(timed_out, LeaseRefusal::SessionBusy);
  EXPECT_EQ(lease_occupancy(*controller).waiting, 0U);
  std::optional<LeaseRefusal> no_time;
  std::thread([&] { no_time = refusal_of(ticket, kLeaseModeWrite, 0ms); }).join();
  EXPECT_EQ(no_time, LeaseRefusal::SessionBusy);
  release_workspace_lease(std::move(*outlasting));
}

// A reservation of the writes holds every other writer back and lets reads
// go on; its holder's own write waits its turn behind the readers in front of
// it; one reservation at a time; dropped, writes go on; one of an earlier
// session holds the next session's writes back no longer.
TEST_F(LeaseFixture, AWriteReservationKeepsOtherWritersOutAndLetsReadsGoOn) {
  auto reserved = reserve_workspace_writes(ticket);
  ASSERT_TRUE(reserved);
  EXPECT_TRUE(reserved->held());
  EXPECT_EQ(reserve_workspace_writes(ticket).error(), LeaseRefusal::SessionBusy);
  EXPECT_EQ(refusal_of(ticket, kLeaseModeWrite), LeaseRefusal::SessionBusy);
  EXPECT_EQ(refusal_of(ticket, kLeaseModeRead), std::nullopt);
  // The holder's write queues behind a reader and is granted when it leaves.
  auto reader = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(reader);
  std::optional<LeaseRefusal> own = LeaseRefusal::WorkspaceLocked;
  std::thread writer([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeWrite, kLongWait, &*reserved);
    own = lease ? std::nullopt : std::optional<LeaseRefusal>(lease.error());
    if (lease) {
      EXPECT_EQ(lease->mode(), kLeaseModeWrite);
      // A reader that comes later waits behind it past its own wait, and is
      // answered once the write ends; one asked after the reservation's end
      // waits as long as it asked to only.
      std::optional<LeaseRefusal> later = LeaseRefusal::WorkspaceLocked;
      std::thread late([&] { later = refusal_of(ticket, kLeaseModeRead, kShortWait); });
      wait_for_waiters(1);
      std::this_thread::sleep_for(4 * kShortWait);
      EXPECT_EQ(lease_occupancy(*controller).waiting, 1U);
      release_workspace_lease(std::move(*lease));
      late.join();
      EXPECT_EQ(later, std::nullopt);
    }
  });
  wait_for_waiters(1);
  release_workspace_lease(std::move(*reader));
  writer.join();
  EXPECT_EQ(own, std::nullopt);
  // Its wait is bounded like a reader's.
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  std::optional<LeaseRefusal> waited;
  std::thread([&] { waited = refusal_of_reserved(ticket, *reserved); }).join();
  EXPECT_EQ(waited, LeaseRefusal::SessionBusy);
  release_workspace_lease(std::move(*held));

  reserved->release();
  EXPECT_FALSE(reserved->held());
  EXPECT_EQ(refusal_of(ticket, kLeaseModeWrite), std::nullopt);
  {
    // Any write is waited out the same way, reserved or not.
    auto plain_writer = acquire_workspace_lease(ticket, kLeaseModeWrite);
    ASSERT_TRUE(plain_writer);
    std::optional<LeaseRefusal> plain = LeaseRefusal::WorkspaceLocked;
    std::thread late([&] { plain = refusal_of(ticket, kLeaseModeRead, kShortWait); });
    wait_for_waiters(1);
    std::this_thread::sleep_for(4 * kShortWait);
    EXPECT_EQ(lease_occupancy(*controller).waiting, 1U);
    release_workspace_lease(std::move(*plain_writer));
    late.join();
    EXPECT_EQ(plain, std::nullopt);
  }
  auto again = reserve_workspace_writes(ticket);
  ASSERT_TRUE(again);
  WriteReservation moved = std::move(*again);
  EXPECT_TRUE(moved.held());
  EXPECT_EQ(refusal_of(ticket, kLeaseModeWrite), LeaseRefusal::SessionBusy);

  // A new session: the old reservation holds nothing back and its end leaves
  // the new session's own reservation alone.
  ASSERT_TRUE(controller->begin_close()->commit());
  ASSERT_TRUE(controller->reset_if_idle());
  (void)test::open_test_session(*controller);
  const SessionTicket next = controller->capture().value();
  EXPECT_EQ(refusal_of(next, kLeaseModeWrite), std::nullopt);
  auto fresh = reserve_workspace_writes(next);
  ASSERT_TRUE(fresh);
  moved.release();
  EXPECT_EQ(refusal_of(next, kLeaseModeWrite), LeaseRefusal::SessionBusy);
  EXPECT_EQ(reserve_workspace_writes(ticket).error(), LeaseRefusal::SessionStaleEpoch);
}

// The security writes wait out the short reads in front of them, within
// their bound; a reader that outlasts it still makes them busy, and a
// refusal other than busy is answered at once.
TEST_F(LeaseFixture, ASecurityWriterWaitsOutTheReadersInFrontOfIt) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release_workspace_lease(std::move(*held));
  });
  auto writer = take_write_lease_after_readers(ticket, kLongWait);
  releaser.join();
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->mode(), kLeaseModeWrite);
  release_workspace_lease(std::move(*writer));

  auto reader = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(reader);
  std::optional<LeaseRefusal> busy;
  std::thread([&] {
    auto lease = take_write_lease_after_readers(ticket, kShortWait);
    if (!lease) busy = lease.error().refusal;
  }).join();
  EXPECT_EQ(busy, LeaseRefusal::SessionBusy);
  release_workspace_lease(std::move(*reader));

  SessionTicket stale = ticket;
  stale.epoch += 1;
  const auto started = std::chrono::steady_clock::now();
  auto refused = take_write_lease_after_readers(stale, kLongWait);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().refusal, LeaseRefusal::SessionStaleEpoch);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(LeaseFixture, AWaitingReaderIsRefusedWhenTheSessionStartsClosing) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  std::optional<LeaseRefusal> got;
  std::thread reader([&] { got = refusal_of(ticket, kLeaseModeRead, kLongWait); });
  wait_for_waiters(1);
  auto guard = controller->begin_close();
  ASSERT_TRUE(guard);
  reader.join();
  EXPECT_EQ(got, LeaseRefusal::SessionClosing);
  EXPECT_EQ(lease_occupancy(*controller).waiting, 0U);
  EXPECT_EQ(acquire_workspace_lease(ticket, kLeaseModeWrite).error(), LeaseRefusal::SessionClosing);
  // The held lease keeps the drain from finishing: the close rolls back.
  EXPECT_EQ(guard->commit(20ms).error(), LeaseRefusal::SessionBusy);
  EXPECT_EQ(controller->state(), SessionState::Open);
  release_workspace_lease(std::move(*held));
  EXPECT_TRUE(acquire_workspace_lease(ticket, kLeaseModeRead));
}

TEST(WorkspaceLease, RefusalsByEpochAndState) {
  auto controller = SessionController::create();
  SessionTicket orphan{controller, nullptr, 1};
  EXPECT_EQ(acquire_workspace_lease(orphan, kLeaseModeRead).error(), LeaseRefusal::SessionStaleEpoch);

  (void)test::open_test_session(*controller);
  const SessionTicket first = controller->capture().value();
  ASSERT_TRUE(controller->begin_close()->commit());
  EXPECT_EQ(acquire_workspace_lease(first, kLeaseModeRead).error(), LeaseRefusal::SessionClosing);
  EXPECT_EQ(check_workspace_lease(*controller, first.epoch).error(), LeaseRefusal::SessionClosing);

  ASSERT_TRUE(controller->reset_if_idle());
  (void)test::open_test_session(*controller);
  const SessionTicket second = controller->capture().value();
  EXPECT_EQ(acquire_workspace_lease(first, kLeaseModeRead).error(), LeaseRefusal::SessionStaleEpoch);
  EXPECT_EQ(check_workspace_lease(*controller, first.epoch).error(), LeaseRefusal::SessionStaleEpoch);
  EXPECT_TRUE(check_workspace_lease(*controller, second.epoch));
  EXPECT_TRUE(acquire_workspace_lease(second, kLeaseModeRead));

  SessionTicket gone{std::weak_ptr<SessionController>{}, nullptr, second.epoch};
  EXPECT_EQ(acquire_workspace_lease(gone, kLeaseModeRead).error(), LeaseRefusal::WorkspaceLocked);
}

TEST(WorkspaceLease, RefusedAdmissionIsClosing) {
  // A gate of another token refuses admission: the lease is refused and the
  // session check tells the workspace is not this session's.
  auto controller = SessionController::create();
  ASSERT_TRUE(controller->begin_open());
  const auto epoch = *next_session_epoch();
  auto foreign = AdmissionGate::create(epoch + 1000);
  ASSERT_TRUE(controller->install_open(std::make_shared<OpenWorkspace>(foreign), "/ws/workspace.db", epoch));
  const SessionTicket ticket = controller->capture().value();
  EXPECT_EQ(acquire_workspace_lease(ticket, kLeaseModeRead).error(), LeaseRefusal::SessionClosing);
  EXPECT_FALSE(lease_occupancy(*controller).held);
  EXPECT_EQ(foreign->counts().in_flight, 0U);
  EXPECT_EQ(check_workspace_lease(*controller, epoch).error(), LeaseRefusal::WorkspaceLocked);
}

TEST_F(LeaseFixture, CheckFollowsTheGate) {
  EXPECT_TRUE(check_workspace_lease(*controller, ticket.epoch));
  EXPECT_EQ(check_workspace_lease(*controller, ticket.epoch + 1).error(), LeaseRefusal::SessionStaleEpoch);
  {
    auto guard = controller->begin_close();
    ASSERT_TRUE(guard);
    EXPECT_EQ(check_workspace_lease(*controller, ticket.epoch).error(), LeaseRefusal::SessionClosing);
  }
  EXPECT_TRUE(check_workspace_lease(*controller, ticket.epoch));
}

TEST_F(LeaseFixture, ARefusedLeaseIsWrittenToTheEventLogBeforeTheCallerFails) {
  auto held = acquire_workspace_lease(ticket, kLeaseModeRead);
  ASSERT_TRUE(held);
  LeaseFailure failure;
  std::thread([&] {
    auto got = take_workspace_lease(ticket, kLeaseModeWrite, kShortWait);
    ASSERT_FALSE(got);
    failure = got.error();
  }).join();
  EXPECT_EQ(failure.refusal, LeaseRefusal::SessionBusy);
  EXPECT_EQ(failure.codes, (std::vector<std::string>{"SESSION_BUSY"}));
  const auto events = controller->session_events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].epoch, ticket.epoch);
  EXPECT_EQ(events[0].outcome, kEventOutcomeNotCommitted);
  EXPECT_EQ(events[0].codes, (std::vector<std::string>{"SESSION_BUSY"}));

  // A granted lease writes nothing.
  release_workspace_lease(std::move(*held));
  EXPECT_TRUE(take_workspace_lease(ticket, kLeaseModeWrite));
  EXPECT_EQ(controller->session_events().size(), 1U);

  // Without a controller only the codes come back.
  SessionTicket gone{std::weak_ptr<SessionController>{}, nullptr, ticket.epoch};
  EXPECT_EQ(record_lease_refusal(gone, LeaseRefusal::SessionClosing), (std::vector<std::string>{"SESSION_CLOSING"}));
}

// Readers queued behind a write that outlasts their waits are all granted,
// in their order, once it ends: the time behind the write does not count,
// each one's wait starts again when the write ends.
TEST_F(LeaseFixture, ReadersBehindAWriteAreAllAnsweredAfterIt) {
  auto writer = acquire_workspace_lease(ticket, kLeaseModeWrite);
  ASSERT_TRUE(writer);
  constexpr std::size_t kReaders = 4;
  std::mutex order_mutex;
  std::vector<std::size_t> order;
  std::vector<std::optional<LeaseRefusal>> refusals(kReaders, LeaseRefusal::WorkspaceLocked);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, 10 * kShortWait);
      refusals[i] = lease ? std::nullopt : std::optional<LeaseRefusal>(lease.error());
      if (!lease) return;
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      std::this_thread::sleep_for(kShortWait / 5);
    });
    wait_for_waiters(i + 1);
  }
  std::this_thread::sleep_for(20 * kShortWait);  // twice the readers' wait
  EXPECT_EQ(lease_occupancy(*controller).waiting, kReaders);
  release_workspace_lease(std::move(*writer));
  for (std::thread& reader : readers) reader.join();
  for (std::size_t i = 0; i < kReaders; ++i) EXPECT_EQ(refusals[i], std::nullopt) << "reader " << i;
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(lease_occupancy(*controller).waiting, 0U);
  EXPECT_EQ(gate->counts().in_flight, 0U);
}

// A read lease asked on a thread of its own (beside a write when asked so),
// released as soon as it is granted.
class AskedRead {
 public:
  enum : int { kWaiting = 0, kBeside = 1, kGranted = 2, kRefused = 3 };
  AskedRead(const SessionTicket& ticket, LeaseBeside beside)
      : thread_([this, ticket, beside] {
          auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kShortWait, nullptr, beside);
          state_ = !lease ? kRefused : lease->beside() ? kBeside : kGranted;
        }) {}
  ~AskedRead() {
    if (thread_.joinable()) thread_.join();
  }
  AskedRead(const AskedRead&) = delete;
  AskedRead& operator=(const AskedRead&) = delete;
  int state() const { return state_.load(); }
  int joined() {
    if (thread_.joinable()) thread_.join();
    return state_.load();
  }

 private:
  std::atomic<int> state_{kWaiting};
  std::thread thread_;
};

// Who is let in beside a write at once: only a reader that asked for it,
// while the holding writer lets reads beside it and nobody reads beside it
// yet; every other waits, and is granted (never refused) once what it waits
// for ends.
TEST_F(LeaseFixture, AReaderIsLetInBesideAWriteOnlyWhenTheWriterLetsIt) {
  struct Case {
    const char* what;
    bool opened;          // the writer lets reads beside it
    bool closed_again;    // ... and has stopped them
    bool another_beside;  // a reader reads beside it already
    LeaseBeside asked;
    bool at_once;
  };
  const Case cases[] = {
      {"a reader that asks, the window open", true, false, false, LeaseBeside::Read, true},
      {"a reader that does not ask", true, false, false, LeaseBeside::No, false},
      {"the window never opened", false, false, false, LeaseBeside::Read, false},
      {"the window closed again", true, true, false, LeaseBeside::Read, false},
      {"another reader beside the write", true, false, true, LeaseBeside::Read, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto writer = acquire_workspace_lease(ticket, kLeaseModeWrite);
    ASSERT_TRUE(writer);
    if (c.opened) let_reads_beside(*writer);
    if (c.closed_again) end_reads_beside(*writer);
    // The reader beside the write holds its lease on a thread of its own
    // until it is let go (a thread identity is not reused while it runs).
    std::atomic<int> first{0};  // 1 beside, 2 anything else
    std::atomic<bool> let_go{false};
    std::thread first_reader;
    if (c.another_beside) {
      first_reader = std::thread([&] {
        auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kShortWait, nullptr, LeaseBeside::Read);
        first = lease && lease->beside() ? 1 : 2;
        while (!let_go.load()) std::this_thread::sleep_for(1ms);
      });
      while (first.load() == 0) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(first.load(), 1);
    }
    AskedRead asked(ticket, c.asked);
    const auto until = std::chrono::steady_clock::now() + kLongWait;
    while (asked.state() == AskedRead::kWaiting && lease_occupancy(*controller).waiting == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    if (c.at_once) {
      EXPECT_EQ(asked.joined(), AskedRead::kBeside);
    } else {
      // It waits past its own wait while the write runs.
      std::this_thread::sleep_for(2 * kShortWait);
      EXPECT_EQ(asked.state(), AskedRead::kWaiting);
    }
    let_go = true;
    if (first_reader.joinable()) first_reader.join();
    release_workspace_lease(std::move(*writer));
    EXPECT_NE(asked.joined(), AskedRead::kRefused);
    EXPECT_EQ(gate->counts().in_flight, 0U);
    EXPECT_FALSE(lease_occupancy(*controller).beside);
  }
}

// The writer's end of the reads beside it waits for the one reading beside
// it; a reader that comes meanwhile waits for the write's end and is
// granted after it, not beside it; the writer's release ends the window
// too; and a reader beside the write that could not read there stops it for
// the rest of that write.
TEST_F(LeaseFixture, TheWriterStopsTheReadsBesideItBeforeItsCommit) {
  auto writer = acquire_workspace_lease(ticket, kLeaseModeWrite);
  ASSERT_TRUE(writer);
  let_reads_beside(*writer);
  // The reader beside it holds its lease on its own thread until let go.
  std::atomic<int> beside{0};  // 1 beside, 2 anything else
  std::atomic<bool> let_go{false};
  std::thread beside_reader([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kShortWait, nullptr, LeaseBeside::Read);
    // Asked again on its thread, it is busy, as any re-entry is.
    if (lease) {
      EXPECT_EQ(acquire_workspace_lease(ticket, kLeaseModeRead, kShortWait, nullptr, LeaseBeside::Read).error(),
                LeaseRefusal::SessionBusy);
    }
    beside = lease && lease->beside() ? 1 : 2;
    while (!let_go.load()) std::this_thread::sleep_for(1ms);
  });
  while (beside.load() == 0) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(beside.load(), 1);
  EXPECT_TRUE(lease_occupancy(*controller).beside);
  std::atomic<bool> ended{false};
  std::thread closer([&] {
    end_reads_beside(*writer);
    ended = true;
  });
  std::this_thread::sleep_for(2 * kShortWait);
  EXPECT_FALSE(ended.load()) << "the writer did not wait for the reader beside it";
  AskedRead late(ticket, LeaseBeside::Read);
  wait_for_waiters(1);
  let_go = true;
  beside_reader.join();
  closer.join();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(lease_occupancy(*controller).beside);
  std::this_thread::sleep_for(2 * kShortWait);
  EXPECT_EQ(late.state(), AskedRead::kWaiting);  // behind the write, past its wait
  release_workspace_lease(std::move(*writer));
  EXPECT_EQ(late.joined(), AskedRead::kGranted);

  // A window its writer did not close ends with the writer's lease.
  {
    auto next = acquire_workspace_lease(ticket, kLeaseModeWrite);
    ASSERT_TRUE(next);
    let_reads_beside(*next);
  }
  auto after = acquire_workspace_lease(ticket, kLeaseModeWrite);
  ASSERT_TRUE(after);
  {
    AskedRead asked(ticket, LeaseBeside::Read);
    wait_for_waiters(1);
    // Refused by a reader beside it, the window stays shut for that write.
    let_reads_beside(*after);
    EXPECT_EQ(asked.joined(), AskedRead::kBeside);
  }
  std::thread([&] {
    auto lease = acquire_workspace_lease(ticket, kLeaseModeRead, kShortWait, nullptr, LeaseBeside::Read);
    ASSERT_TRUE(lease && lease->beside());
    refuse_reads_beside(*lease);
  }).join();
  AskedRead shut_out(ticket, LeaseBeside::Read);
  wait_for_waiters(1);
  std::this_thread::sleep_for(2 * kShortWait);
  EXPECT_EQ(shut_out.state(), AskedRead::kWaiting);
  release_workspace_lease(std::move(*after));
  EXPECT_EQ(shut_out.joined(), AskedRead::kGranted);
  EXPECT_EQ(gate->counts().in_flight, 0U);
}

TEST(WorkspaceLease, SessionCheckOutcomeCodes) {
  struct Case {
    LeaseRefusal refusal;
    std::optional<std::string_view> code;
  };
  const Case cases[] = {
      {LeaseRefusal::WorkspaceLocked, "WORKSPACE_LOCKED"},
      {LeaseRefusal::SessionStaleEpoch, "WORKSPACE_LOCKED"},
      {LeaseRefusal::SessionBusy, "WORKSPACE_BUSY"},
      {LeaseRefusal::SessionClosing, "APP_CLOSING"},
      {LeaseRefusal::WriteUnacknowledged, std::nullopt},
      {LeaseRefusal::SessionStorageFailed, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_check_outcome_code(c.refusal), c.code) << domain::lease_refusal_code(c.refusal);
  }
}

}  // namespace
}  // namespace tovren::app
