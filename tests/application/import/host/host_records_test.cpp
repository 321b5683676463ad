// The attempt records and their rules without a host thread: the write rule
// of the state byte, the host status and the close check, the two channels,
// and find and cancel against an entry whose request channel the test reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "application/import/host/attempt_operations.h"
#include "application/import/host/attempt_teardown.h"
#include "application/import/host/host_channel.h"
#include "application/import/host/import_host.h"

namespace tovren::import_host::test {
namespace {

using domain::ImportError;
using namespace std::chrono_literals;

// Each case forces a start state, makes one write and checks both the returned and the resulting
// state. The return value is the state found before the call, even when the write was refused: for
// {9, 2, 9} it answers 9 and leaves 9.
TEST(AttemptStatus, AStateBelowTenNeverReplacesCancelling) {
  struct Case {
    std::uint8_t before;
    std::uint8_t set;
    std::uint8_t after;
  };
  // Only state 9 holds out, and only against numbers below 10: {9, 10, 10} and {9, 11, 11} go
  // through, and so does {11, 3, 3}. The rule is no general ban on moving back from a higher
  // state.
  const Case cases[] = {
      {0, 2, 2}, {9, 2, 9}, {9, 0, 9}, {9, 10, 10}, {9, 11, 11}, {2, 9, 9}, {5, 12, 12}, {11, 3, 3},
  };
  for (const Case& c : cases) {
    AttemptShared shared("p", 1, std::nullopt, nullptr);
    shared.state.store(c.before);
    EXPECT_EQ(set_attempt_status(shared, c.set, import_error("X")), c.before) << int(c.before) << "->" << int(c.set);
    EXPECT_EQ(shared.state.load(), c.after) << int(c.before) << "->" << int(c.set);
    // The outcome is replaced even when the state write gave up.
    EXPECT_EQ(shared.outcome->code, "X");
  }
  // A poisoned outcome mutex keeps the old outcome; the state still moves.
  AttemptShared shared("p", 1, std::nullopt, nullptr);
  set_attempt_status(shared, 2, import_error("OLD"));
  // The mutex is poisoned after the first write, so there is an old outcome to keep. State 11 with
  // the outcome still OLD shows that the two writes succeed or fail separately.
  shared.outcome_mutex.mark_poisoned();
  set_attempt_status(shared, 11, import_error("NEW"));
  EXPECT_EQ(shared.outcome->code, "OLD");
  EXPECT_EQ(shared.state.load(), 11);
}

// The status is derived from three atomics, not from the state alone. The settled flag splits
// states 5, 10 and 11 into two answers each, for example 5 into 5 and 6, so a reader needs both
// values.
TEST(AttemptStatus, HostStatusOfEveryState) {
  struct Case {
    std::uint8_t state;
    bool settled;
    bool closed;
    std::uint8_t status;
  };
  // States 12 and 13 share status 11 with a closed attempt, whatever its state byte says. The last
  // row keeps state 5, which alone would give 5, and sets only the closed flag.
  const Case cases[] = {
      {0, false, false, 1}, {1, false, false, 1}, {2, false, false, 1},  {3, false, false, 1},
      {6, false, false, 1}, {9, false, false, 1}, {7, false, false, 2},  {4, false, false, 3},
      {8, false, false, 4}, {5, false, false, 5}, {5, true, false, 6},   {10, false, false, 7},
      {10, true, false, 8}, {11, false, false, 9}, {11, true, false, 10}, {12, false, false, 11},
      {13, false, false, 11}, {5, false, true, 11},  // closed wins over committed
  };
  for (const Case& c : cases) {
    AttemptShared shared("p", 1, std::nullopt, nullptr);
    shared.state.store(c.state);
    shared.outcome_settled.store(c.settled ? 1 : 0);
    shared.closed.store(c.closed ? 1 : 0);
    EXPECT_EQ(attempt_host_status(shared), c.status) << int(c.state) << " settled " << c.settled;
  }
}

// One field drives both answers: without a phase there is no active handle either, so a case can't
// describe a job that has a handle but no phase.
class FakeOperations final : public app::OperationHostPort {
 public:
  std::optional<std::string> active_operation_handle() override { return phase ? std::optional<std::string>("op") : std::nullopt; }
  std::optional<std::uint8_t> current_job_phase() override { return phase; }
  std::uint8_t shutdown(const std::string&) override { return 0; }
  std::optional<std::uint8_t> phase;
};

// A host with an entry in its slot whose request channel the test reads.
struct Scripted {
  // The gate, the admission token, the ticket and the attempt all get the same epoch. Tests for
  // refusals change just one of them afterwards, so a difference here would make the ordinary
  // lookups fail with WORKSPACE_LOCKED.
  explicit Scripted(std::uint64_t epoch = 7) {
    auto deps = std::make_shared<ImportHostDependencies>();
    deps->gate = app::AdmissionGate::create(epoch);
    deps->admission_token = epoch;
    deps->ticket.epoch = epoch;
    gate = deps->gate;
    host = std::make_unique<ImportHost>(deps);
    auto channel = make_request_channel<HostJobBox>(kRequestChannelRoom);
    // Held in an optional so that a test can destroy the receiving end and play a host thread that
    // is gone.
    receiver.emplace(std::move(channel.receiver));
    auto shared = std::make_shared<AttemptShared>("preview", epoch, std::nullopt, nullptr);
    entry = std::make_shared<AttemptEntry>(std::move(channel.sender), std::string(48, 'a'), deps->ticket, shared);
    PoisonGuard lock(host->slot_mutex());
    host->slot() = HostSlot{HostSlot::Kind::Active, entry};
  }
  AttemptShared& shared() { return *entry->shared; }
  // Counting empties the queue: the boxes are taken out and dropped without being run. A second
  // call therefore counts just what was sent since the first.
  std::size_t queued_jobs() {
    std::size_t n = 0;
    while (receiver->try_receive()) ++n;
    return n;
  }
  const std::string handle = std::string(48, 'a');
  std::shared_ptr<app::AdmissionGate> gate;
  std::unique_ptr<ImportHost> host;
  std::optional<RequestReceiver<HostJobBox>> receiver;
  // Shared with the slot, so the test can still read the attempt's state after a close has emptied
  // the slot.
  std::shared_ptr<AttemptEntry> entry;
};

TEST(CloseCheck, DecisionsByImportStatusAndOperation) {
  using Op = std::optional<std::uint8_t>;
  struct Case {
    std::optional<std::uint8_t> state;  // none: no attempt
    bool settled;
    Op phase;
    std::uint8_t decision;
    bool stop_import;
    bool stop_operation;
  };
  // Decision 3 is the one that comes with stop flags, and the flags say which side must stop: {2,
  // phase 1} stops both. Phase 2 or 3 gives decision 1 without any stop, even for an import in
  // state 7, but state 8 gives 2 whatever the operation does.
  const Case cases[] = {
      {std::nullopt, false, Op{}, 0, false, false},
      {std::nullopt, false, Op{0}, 3, false, true},
      {std::nullopt, false, Op{2}, 1, false, false},
      {std::nullopt, false, Op{5}, 0, false, false},  // a finished job is idle
      {5, false, Op{}, 0, false, false},
      {5, true, Op{}, 4, false, false},
      {11, true, Op{1}, 3, false, true},
      {11, true, Op{3}, 1, false, false},
      {2, false, Op{}, 3, true, false},
      {2, false, Op{1}, 3, true, true},
      {7, false, Op{2}, 1, false, false},
      {4, false, Op{}, 1, false, false},
      {4, false, Op{0}, 1, false, false},
      {8, false, Op{}, 2, false, false},
      {8, false, Op{3}, 2, false, false},
  };
  for (const Case& c : cases) {
    Scripted t;
    if (c.state) {
      t.shared().state.store(*c.state);
      t.shared().outcome_settled.store(c.settled ? 1 : 0);
    } else {
      // The constructor has already filled the slot, so the case without an attempt has to empty
      // it again, under the slot's mutex.
      PoisonGuard lock(t.host->slot_mutex());
      t.host->slot() = HostSlot{};
    }
    FakeOperations ops;
    ops.phase = c.phase;
    const app::ImportCloseVerdict verdict = t.host->close_check(&ops);
    const std::string name = std::to_string(c.state.value_or(255)) + "/" + std::to_string(c.phase.value_or(255));
    EXPECT_EQ(verdict.verdict, c.decision) << name;
    EXPECT_EQ(verdict.stop_attempt, c.stop_import) << name;
    EXPECT_EQ(verdict.stop_operation, c.stop_operation) << name;
  }
  // No operation host counts as idle; a poisoned slot reads as no attempt.
  Scripted t;
  t.shared().state.store(2);
  // The free function packs the verdict into one number: the decision from bit 16 upwards, the
  // stop flags below. Decision 3 with the import's flag alone confirms that a null operation host
  // adds no stop of its own.
  EXPECT_EQ(import_host_close_check(*t.host, nullptr), (3u << 16) | kStopImportBit);
  t.host->slot_mutex().mark_poisoned();
  EXPECT_EQ(t.host->status(), 0);
  EXPECT_EQ(t.host->current_attempt_handle(), std::nullopt);
}

TEST(Channels, RequestChannelHoldsSixteenInOrder) {
  auto channel = make_request_channel<int>(16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(channel.sender.try_send(i), TrySend::Sent);
  EXPECT_EQ(channel.sender.try_send(16), TrySend::Full);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(channel.receiver.receive(), i);
  // The refused 16 is not kept anywhere: after 0 to 15 have been taken, the next value received is
  // this 17.
  EXPECT_EQ(channel.sender.try_send(17), TrySend::Sent);
  // A copy of the sender keeps the channel open; the last one gone ends it.
  std::optional<RequestSender<int>> copy(std::in_place, channel.sender);
  EXPECT_EQ(channel.receiver.receive(), 17);
  // Closing from the receiving side is enough to disconnect the senders, although both sender
  // objects still exist.
  channel.receiver.close();
  EXPECT_EQ(copy->try_send(18), TrySend::Disconnected);
}

TEST(Channels, ReceiverEndsWhenTheLastSenderGoes) {
  auto queue = make_request_channel<int>(16);
  // The sender is moved, not copied. A copy left in the queue object would keep the channel open,
  // and the join below would never return.
  std::optional<RequestSender<int>> sender(std::in_place, std::move(queue.sender));
  std::atomic<bool> ended{false};
  std::thread receiver([&] {
    while (queue.receiver.receive()) {
    }
    ended = true;
  });
  ASSERT_EQ(sender->try_send(1), TrySend::Sent);
  // Gives the thread time to take the 1 and go back to waiting, so the check shows that an empty
  // channel with a live sender does not end the loop.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ended.load());
  sender.reset();
  receiver.join();
  EXPECT_TRUE(ended.load());
}

TEST(Channels, AReplyDroppedUnsentIsToldFromOneSent) {
  {
    auto reply = make_reply_channel<int>();
    { auto gone = std::move(reply.sender); }
    // An empty optional instead of endless waiting: this is how a caller learns that its job was
    // dropped without an answer.
    EXPECT_EQ(reply.receiver.receive(), std::nullopt);
  }
  auto reply = make_reply_channel<int>();
  std::thread sender([s = std::move(reply.sender)]() mutable { s.send(5); });
  EXPECT_EQ(reply.receiver.receive(), 5);
  sender.join();
}

// Each refusal is arranged on the same entry and undone before the next, so every error has a
// single cause. Poisoning the mutex comes last because the test has no step that undoes it.
TEST(AttemptLookup, FindRefusals) {
  Scripted t;
  EXPECT_EQ(find_import_attempt(*t.host, t.handle).value(), t.entry);
  // One character short and, below, one too many: the handle must match as a whole, not as a
  // prefix or a suffix.
  EXPECT_EQ(find_import_attempt(*t.host, t.handle.substr(1)).error().code, "ATTEMPT_NOT_FOUND");
  EXPECT_EQ(find_import_attempt(*t.host, t.handle + "a").error().code, "ATTEMPT_NOT_FOUND");
  t.shared().closed.store(1);
  EXPECT_EQ(find_import_attempt(*t.host, t.handle).error().code, "ATTEMPT_NOT_FOUND");
  t.shared().closed.store(0);
  // The workspace epoch stays 7 while the entry now claims 8. The handle still matches, so the
  // answer is WORKSPACE_LOCKED and not ATTEMPT_NOT_FOUND.
  t.entry->ticket_epoch.store(8);
  const ImportError locked = find_import_attempt(*t.host, t.handle).error();
  EXPECT_EQ(locked, domain::user_message_for_code("WORKSPACE_LOCKED"));
  EXPECT_EQ(locked.message, "The workspace is not available right now.");
  t.entry->ticket_epoch.store(7);
  {
    PoisonGuard lock(t.host->slot_mutex());
    // Only the kind changes; the entry pointer stays in the slot. The lookup must go by the kind
    // and not by whether an entry is present.
    t.host->slot().kind = HostSlot::Kind::Reserved;
  }
  EXPECT_EQ(find_import_attempt(*t.host, t.handle).error().code, "ATTEMPT_NOT_FOUND");
  t.host->slot_mutex().mark_poisoned();
  const ImportError internal = find_import_attempt(*t.host, t.handle).error();
  EXPECT_EQ(internal.code, "INTERNAL_ERROR");
  EXPECT_EQ(internal.message, "The import operation could not be completed.");
  // An internal error carries its code and message only, with none of the optional details filled
  // in.
  EXPECT_FALSE(internal.cause || internal.step || internal.reason || internal.finding);
}

TEST(AttemptLookup, CancelByState) {
  struct Case {
    std::uint8_t state;
    std::string code;  // empty: success
    std::uint8_t after;
    bool requested;  // the cancel request and the settle job
  };
  // A repeated cancel in state 9 or 10 succeeds without a new request. Refused cancels still leave
  // a trace: in state 4 the caller gets COMMIT_IN_PROGRESS, yet the abandon flag is set and one
  // job is queued.
  const Case cases[] = {
      {0, "", 9, true},   {1, "", 9, true},   {2, "", 9, true},   {3, "", 9, true},
      {6, "", 9, true},   {7, "", 9, true},   {9, "", 9, false},  {10, "", 10, false},
      {4, "COMMIT_IN_PROGRESS", 4, false}, {8, "COMMIT_OUTCOME_UNKNOWN", 8, false},
      {5, "ALREADY_TERMINAL", 5, false},   {11, "ALREADY_TERMINAL", 11, false},
      {12, "ALREADY_TERMINAL", 12, false},
  };
  for (const Case& c : cases) {
    Scripted t;
    t.shared().state.store(c.state);
    auto answer = cancel_import_attempt(*t.host, t.handle);
    EXPECT_EQ(answer ? std::string() : answer.error().code, c.code) << int(c.state);
    EXPECT_EQ(t.shared().state.load(), c.after) << int(c.state);
    EXPECT_EQ(t.shared().abandon_requested.load(), 1) << int(c.state);
    // The test stores state 9 directly, so the request flag stays clear there: it is set by the
    // call that makes the move, not by the state itself.
    EXPECT_EQ(t.shared().cancelled(), c.requested) << int(c.state);
    // The discard job always, the settle job with the move to cancelling.
    EXPECT_EQ(t.queued_jobs(), c.requested ? 2u : 1u) << int(c.state);
    EXPECT_EQ(t.gate->counts().in_flight, 0u) << "the cancel's own admission is given back";
  }
}

TEST(AttemptLookup, CancelRacesTheHostThreadWithoutLosingEitherMove) {
  // The host thread keeps moving the attempt between preview and
  // acknowledged; the cancel must end in cancelling and the host's later
  // swaps (expecting 2 or 3) must fail from then on.
  Scripted t;
  // Declared after the scripted host, so it is destroyed first. A jthread requests a stop and
  // joins on destruction, so even a failed assertion in the loop ends the thread before the state
  // it uses goes away.
  std::jthread host_thread([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // A failed exchange overwrites the expected value with the state it found, so it has to be
      // set again before every attempt.
      std::uint8_t expected = attempt_state::kPreview;
      if (!t.shared().state.compare_exchange_strong(expected, attempt_state::kAcknowledged)) {
        expected = attempt_state::kAcknowledged;
        (void)t.shared().state.compare_exchange_strong(expected, attempt_state::kPreview);
      }
    }
  });
  t.shared().state.store(attempt_state::kPreview);
  // The queue is emptied after each cancel because nothing else receives here and its room is
  // limited.
  for (int i = 0; i < 200 && t.shared().state.load() != attempt_state::kCancelling; ++i) {
    ASSERT_TRUE(cancel_import_attempt(*t.host, t.handle).has_value());
    (void)t.queued_jobs();
  }
  host_thread.request_stop();
  host_thread.join();
  EXPECT_EQ(t.shared().state.load(), attempt_state::kCancelling);
  EXPECT_TRUE(t.shared().cancelled());
}

TEST(AttemptLookup, AdmissionDuringAndAfterASessionClose) {
  Scripted t;
  // A closing gate still admits the attempt operations; a drained one does
  // not.
  ASSERT_TRUE(t.gate->begin_closing());
  EXPECT_TRUE(cancel_import_attempt(*t.host, t.handle).has_value());
  // A zero wait is enough because the cancel above has already given back its admission; one still
  // held would make the drain fail.
  ASSERT_TRUE(t.gate->drain(0ms));
  // Back to a state that can be cancelled, so a cancel that slipped past the gate would show as 9
  // in the check below.
  t.shared().state.store(0);
  EXPECT_EQ(cancel_import_attempt(*t.host, t.handle).error(), domain::user_message_for_code("APP_CLOSING"));
  EXPECT_EQ(close_import_attempt(*t.host, t.handle).error(), domain::user_message_for_code("APP_CLOSING"));
  EXPECT_EQ(t.shared().state.load(), 0);
  // Another session's token.
  Scripted other(9);
  // A copy of the dependencies shares the gate and differs in the token alone: gate and entry are
  // at epoch 9, the token says 8.
  auto deps = std::make_shared<ImportHostDependencies>(*other.host->dependencies());
  deps->admission_token = 8;
  ImportHost stale(deps);
  {
    PoisonGuard lock(stale.slot_mutex());
    stale.slot() = HostSlot{HostSlot::Kind::Active, other.entry};
  }
  EXPECT_EQ(cancel_import_attempt(stale, other.handle).error().code, "WORKSPACE_LOCKED");
}

TEST(AttemptLookup, CloseRefusalsBeforeTheCloseJob) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::function<void(Scripted&)> arrange;
    std::string code;
  };
  // The first two rows are refused because of their state. The others use state 10, which can be
  // closed, so the refusal comes from the arranged fault.
  const std::vector<Case> cases = {
      {"committing", 4, [](Scripted&) {}, "COMMIT_IN_PROGRESS"},
      {"outcome unknown", 8, [](Scripted&) {}, "COMMIT_OUTCOME_UNKNOWN"},
      {"host thread gone", 10, [](Scripted& t) { t.receiver.reset(); }, "HOST_BUSY"},
      {"preview handle poisoned", 10, [](Scripted& t) { t.shared().preview_mutex.mark_poisoned(); }, "HOST_UNAVAILABLE"},
  };
  for (const Case& c : cases) {
    Scripted t;
    t.shared().state.store(c.state);
    c.arrange(t);
    auto answer = close_import_attempt(*t.host, t.handle);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().code, c.code) << c.name;
    EXPECT_EQ(t.host->status() != 0, true) << c.name << ": still in the slot";
  }
  // The job dropped unanswered (the host thread ended with it queued).
  Scripted t;
  t.shared().state.store(10);
  // The close call blocks until its job is answered or dropped, so another thread has to receive.
  // The discard job arrives first and must be taken out to reach the close job.
  std::jthread host_thread([&] {
    std::optional<HostJobBox> discard = t.receiver->receive();
    std::optional<HostJobBox> close = t.receiver->receive();
    close.reset();  // dropped without running
  });
  EXPECT_EQ(close_import_attempt(*t.host, t.handle).error().code, "HOST_UNAVAILABLE");
  host_thread.join();
}

TEST(AttemptLookup, AnAttemptWhoseHostEndedIsReleasedWithoutAJob) {
  struct Case {
    std::uint8_t state;
    std::uint8_t after;
    std::uint64_t units_after;
  };
  // State 11 moves to 12 and gives back its own unit, 2 to 1. State 8 keeps both its state and its
  // unit, so the count stays 2, although the slot is emptied in both cases.
  for (const Case c : {Case{11, 12, 1}, Case{8, 8, 2}}) {
    Scripted t;
    t.gate->add_cleanup_failure();  // another attempt's unit stays
    t.gate->add_cleanup_failure();
    t.shared().holds_gate_count.store(1);
    t.shared().state.store(c.state);
    t.shared().host_finished.store(1);
    {
      PoisonGuard lock(t.shared().permit_mutex);
      // This admission makes the in-flight count 1. It must be back at 0 after the close, so the
      // release has to let go of the permit stored in the attempt.
      t.shared().admission_permit.emplace(*t.gate->admit(7, app::admission_kind::kWriteLease));
    }
    ASSERT_TRUE(close_import_attempt(*t.host, t.handle).has_value());
    EXPECT_EQ(t.host->status(), 0);
    EXPECT_EQ(t.shared().state.load(), c.after);
    EXPECT_EQ(t.gate->counts().cleanup_failures, c.units_after) << int(c.state);
    EXPECT_EQ(t.gate->counts().in_flight, 0u);
    // A second release changes no count.
    ASSERT_TRUE(release_import_attempt(*t.host, *t.entry).has_value());
    EXPECT_EQ(t.gate->counts().cleanup_failures, c.units_after);
  }
}

TEST(AttemptShutdown, RefusalsAndTheTimeLimit) {
  Scripted t;
  t.shared().state.store(attempt_state::kCommitting);
  EXPECT_EQ(t.host->shutdown_attempt(t.handle).error().code, "COMMIT_IN_PROGRESS");
  t.shared().state.store(attempt_state::kPreview);
  const auto began = std::chrono::steady_clock::now();
  // No thread plays the host here, so the state stays at cancelling until the 60 ms run out. The
  // timeout does not take the cancel back, as the state check below shows.
  EXPECT_EQ(t.host->shutdown_attempt(t.handle, 60ms, 5ms).error().code, "HOST_UNAVAILABLE");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 60ms);
  EXPECT_EQ(t.shared().state.load(), attempt_state::kCancelling);
  // The attempt ends failed instead of cancelled, or cancelled.
  for (const std::uint8_t end : {attempt_state::kFailed, attempt_state::kCancelled}) {
    // Must come before the thread starts: the state left by the timeout is cancelling, which the
    // thread would take for its signal and write the end state too early.
    t.shared().state.store(attempt_state::kPreview);
    std::jthread host_thread([&](std::stop_token stop) {
      while (t.shared().state.load() != attempt_state::kCancelling && !stop.stop_requested()) std::this_thread::yield();
      t.shared().state.store(end);
    });
    auto stopped = t.host->shutdown_attempt(t.handle, 5s, 1ms);
    host_thread.join();
    if (end == attempt_state::kFailed) {
      // Reaching an end is not enough: a shutdown succeeds when the attempt ends cancelled, and an
      // attempt that fails on the way is reported as an error.
      EXPECT_EQ(stopped.error().code, "STAGING_UNAVAILABLE");
    } else {
      EXPECT_TRUE(stopped.has_value());
    }
  }
  t.shared().state.store(attempt_state::kFailed);
  EXPECT_EQ(t.host->shutdown_attempt(t.handle).error().code, "ALREADY_TERMINAL");
  EXPECT_EQ(t.host->shutdown_attempt(std::string(48, 'b')).error().code, "ATTEMPT_NOT_FOUND");
}

}  // namespace
}  // namespace tovren::import_host::test
