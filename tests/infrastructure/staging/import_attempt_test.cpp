// Find, cancel, close and release of an import attempt against a gate and a
// host thread that the tests script: the answers by state, the admission
// refusals, the host thread's answers and failures, and what each leaves on
// the attempt and the host.
#include "infrastructure/staging/import_attempt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <vector>

namespace tovren::staging::test {
namespace {

using domain::AdmissionError;
using domain::ImportError;

// Drives find, cancel, close and release on an ImportAttempt whose gate and host thread are
// replaced by TestGate and TestChannel. A World wires them together under token 7 with the attempt
// already holding one permit, so in_flight starts at 1 and falls to 0 when the attempt lets go.
// Tests arrange the shared state block, make a call, then read the answer, the block and what gate
// and channel recorded. The channel answers inside send, in the caller's thread; the race test
// alone starts a second thread.
class TestGate final : public AttemptAdmissionGate {
 public:
  // A hold counted by lifetime: in_flight goes up on construction and down on destruction. It
  // keeps a reference to the gate, so the gate must outlive it.
  struct Permit final : AttemptGatePermit {
    explicit Permit(TestGate& gate) : gate_(gate) { ++gate_.in_flight; }
    ~Permit() override { --gate_.in_flight; }
    TestGate& gate_;
  };

  explicit TestGate(std::uint64_t token) : token_(token) {}
  std::expected<std::unique_ptr<AttemptGatePermit>, AdmissionError> admit(std::uint64_t token,
                                                                          std::uint8_t kind) override {
    // Recorded before the checks, so kinds also lists requests that are refused.
    kinds.push_back(kind);
    // The token is looked at first: a wrong one on a drained gate gives WorkspaceLocked, not
    // AppClosing.
    if (token != token_) return std::unexpected(AdmissionError::WorkspaceLocked);
    if (drained) return std::unexpected(AdmissionError::AppClosing);
    return std::make_unique<Permit>(*this);
  }
  void remove_cleanup_failure() override {
    if (cleanup_failures > 0) --cleanup_failures;
  }

  std::uint64_t token_;
  bool drained = false;
  int in_flight = 0;
  int cleanup_failures = 0;
  std::vector<std::uint8_t> kinds;
};

// The host thread, run inline: wake-ups are counted; a close job is handed
// to `on_close`, which answers it (or drops it).
class TestChannel final : public AttemptHostChannel {
 public:
  HostSend send(AttemptHostMessage message) override {
    if (auto* job = std::get_if<CloseJobMessage>(&message)) {
      // A refusal returns before the handle is recorded, so close_handles holds just the jobs that
      // were delivered.
      if (refuse_close) return *refuse_close;
      close_handles.push_back(job->handle);
      // Runs before send returns, so the reply is answered or lost by then. A test can also change
      // the attempt here, between the delivery of the job and its answer.
      if (on_close) on_close(std::move(job->reply));
      return HostSend::Delivered;
    }
    ++wake_ups;
    return wake_answer;
  }

  int wake_ups = 0;
  HostSend wake_answer = HostSend::Delivered;
  std::optional<HostSend> refuse_close;
  std::vector<std::string> close_handles;
  // Answers success unless a test replaces it; a handler that lets the reply go out of scope drops
  // it unanswered.
  std::function<void(CloseReplySender)> on_close = [](CloseReplySender reply) { reply.answer({}); };
};

constexpr std::string_view kHandle = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// One host with its current attempt, its gate and its scripted host thread.
struct World {
  World() {
    // Epoch 7 matches the gate's token and the host's, so calls are admitted until a test changes
    // one of them.
    attempt_ = std::make_shared<ImportAttempt>(std::string(kHandle), 7, channel_);
    host_.current_attempt() = attempt_;
    attempt_->shared->permit = std::make_unique<TestGate::Permit>(*gate_);  // the attempt's own hold
    attempt_->shared->permit_kind = 5;
  }
  AttemptStateBlock& shared() { return *attempt_->shared; }
  void set_state(std::uint8_t state) { shared().state.store(state); }
  std::uint8_t state() { return shared().state.load(); }
  bool attached() { return host_.current_attempt() == attempt_; }

  // Members are destroyed in reverse order, so the gate stands first to outlive the attempt, whose
  // permit still counts in_flight down as it goes. host_ also needs gate_ built before it.
  std::shared_ptr<TestGate> gate_ = std::make_shared<TestGate>(7);
  std::shared_ptr<TestChannel> channel_ = std::make_shared<TestChannel>();
  ImportAttemptHost host_{gate_, 7};
  std::shared_ptr<ImportAttempt> attempt_;
};

// World is a base so that tests use its members directly, while a test that needs a fresh
// arrangement can create a World of its own.
class AttemptTest : public ::testing::Test, public World {};

TEST_F(AttemptTest, FindRefusals) {
  EXPECT_EQ(find_import_attempt(host_, kHandle).value(), attempt_);
  // One character short and one too long are both refused: the handle must match in full, not by
  // prefix.
  EXPECT_EQ(find_import_attempt(host_, kHandle.substr(1)).error().code, "ATTEMPT_NOT_FOUND");
  EXPECT_EQ(find_import_attempt(host_, std::string(kHandle) + "a").error().code, "ATTEMPT_NOT_FOUND");
  shared().released.store(1);
  EXPECT_EQ(find_import_attempt(host_, kHandle).error().code, "ATTEMPT_NOT_FOUND");
  shared().released.store(0);
  // The attempt now carries 8 while the host has 7. Each change is undone before the next, so one
  // cause at a time is seen; the poisoned mutex comes last and is not undone.
  attempt_->ticket_epoch.store(8);
  const ImportError locked = find_import_attempt(host_, kHandle).error();
  EXPECT_EQ(locked.code, "WORKSPACE_LOCKED");
  EXPECT_EQ(locked.message, "The workspace is not available right now.");
  attempt_->ticket_epoch.store(7);
  host_.mutex().mark_poisoned();
  const ImportError internal = find_import_attempt(host_, kHandle).error();
  EXPECT_EQ(internal.code, "INTERNAL_ERROR");
  EXPECT_EQ(internal.message, "The import operation could not be completed.");
  EXPECT_FALSE(internal.cause || internal.step || internal.reason || internal.finding);
}

TEST_F(AttemptTest, CancelByState) {
  struct Case {
    std::uint8_t state;
    std::string code;  // empty: success
    std::uint8_t after;
  };
  // States 0 to 3, 6 and 7 move to 9. States 9 and 10 answer success without moving, and 4, 5, 8,
  // 11 and 12 are refused and keep their state.
  const std::vector<Case> cases = {
      {0, "", 9}, {1, "", 9}, {2, "", 9}, {3, "", 9}, {6, "", 9}, {7, "", 9},
      {4, "COMMIT_IN_PROGRESS", 4}, {8, "COMMIT_OUTCOME_UNKNOWN", 8}, {5, "ALREADY_TERMINAL", 5},
      {11, "ALREADY_TERMINAL", 11}, {12, "ALREADY_TERMINAL", 12}, {9, "", 9}, {10, "", 10},
  };
  for (const Case& c : cases) {
    set_state(c.state);
    shared().cancel_token->store(0);
    shared().cancel_requested.store(0);
    auto answer = cancel_import_attempt(host_, kHandle);
    const int state_now = state();
    EXPECT_EQ(answer ? std::string() : answer.error().code, c.code) << int(c.state);
    EXPECT_EQ(state_now, c.after) << int(c.state);
    // The request is noted even when the answer is a refusal, so state 4 also ends with 1 here.
    EXPECT_EQ(shared().cancel_requested.load(), 1) << int(c.state);
    // The token is set only by the move to cancelling.
    EXPECT_EQ(shared().cancel_token->load() != 0, c.after == 9 && c.state != 9) << int(c.state);
    EXPECT_EQ(gate_->in_flight, 1) << "only the attempt's own hold remains";
  }
  EXPECT_TRUE(std::all_of(gate_->kinds.begin(), gate_->kinds.end(), [](auto k) { return k == 6; }));
}

TEST_F(AttemptTest, CancelTwiceAndUndeliverableWakeUps) {
  channel_->wake_answer = HostSend::Full;
  EXPECT_TRUE(cancel_import_attempt(host_, kHandle).has_value());
  // The first call moves the state and sends two wake-ups, the second finds it cancelling and
  // sends one. A full channel fails neither call.
  EXPECT_TRUE(cancel_import_attempt(host_, kHandle).has_value());
  EXPECT_EQ(state(), attempt_state::kCancelling);
  EXPECT_EQ(channel_->wake_ups, 3);  // request + token, then request
}

TEST_F(AttemptTest, CancelRacesTheHostThreadWithoutLosingEitherMove) {
  // The host thread keeps moving the attempt between preview and
  // acknowledged; the cancel must end in cancelling and the host's later
  // swaps (expecting 2 or 3) must fail from then on.
  std::atomic<bool> stop{false};
  // Started while the state is still the initial one, so both swaps fail without effect until the
  // store below sets preview.
  std::thread host_thread([&] {
    while (!stop.load()) {
      std::uint8_t expected = attempt_state::kPreview;
      if (!shared().state.compare_exchange_strong(expected, attempt_state::kAcknowledged)) {
        // A failed swap overwrites expected with the state it found, so it must be set again
        // before the second try.
        expected = attempt_state::kAcknowledged;
        (void)shared().state.compare_exchange_strong(expected, attempt_state::kPreview);
      }
    }
  });
  set_state(attempt_state::kPreview);
  // Stops as soon as cancelling is seen; the bound of 200 keeps a cancel that never wins from
  // looping for ever.
  for (int i = 0; i < 200 && state() != attempt_state::kCancelling; ++i)
    ASSERT_TRUE(cancel_import_attempt(host_, kHandle).has_value());
  stop.store(true);
  host_thread.join();
  EXPECT_EQ(state(), attempt_state::kCancelling);
  EXPECT_EQ(shared().cancel_token->load(), 1);
}

TEST_F(AttemptTest, AdmissionDuringAndAfterASessionClose) {
  // A closing gate that is not drained still admits kind 6 (the test gate
  // refuses only when drained or for another token).
  gate_->drained = true;
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type that auto can deduce.
  for (auto op : {+[](ImportAttemptHost& h) { return cancel_import_attempt(h, kHandle); },
                  +[](ImportAttemptHost& h) { return close_import_attempt(h, kHandle); }}) {
    const ImportError refused = op(host_).error();
    EXPECT_EQ(refused, domain::user_message_for_code("APP_CLOSING"));
  }
  // Neither refused call left a trace on the attempt: admission comes before the request is noted.
  EXPECT_EQ(shared().cancel_requested.load(), 0);
  EXPECT_EQ(state(), attempt_state::kProcessing);
  gate_->drained = false;
  ImportAttemptHost other_session{gate_, 8};
  other_session.current_attempt() = attempt_;
  EXPECT_EQ(cancel_import_attempt(other_session, kHandle).error().code, "WORKSPACE_LOCKED");
}

TEST_F(AttemptTest, CloseCancelsThenClosesThroughTheHostAndDetaches) {
  set_state(attempt_state::kPreview);
  {
    // Held in a block of its own, so the mutex is free again before the close needs the state
    // block.
    PoisonGuard lock(shared().mutex);
    shared().handle_copy = "copied-handle";
  }
  ASSERT_TRUE(close_import_attempt(host_, kHandle).has_value());
  // The job carries handle_copy from the state block and not the handle the caller passed; the two
  // differ here to tell them apart.
  EXPECT_EQ(channel_->close_handles, std::vector<std::string>{"copied-handle"});
  EXPECT_EQ(state(), attempt_state::kCancelling);  // the host thread owns the rest
  EXPECT_FALSE(attached());
  EXPECT_EQ(shared().permit, nullptr);
  EXPECT_EQ(shared().permit_kind, kNoAdmission);
  EXPECT_EQ(gate_->in_flight, 0);
  EXPECT_EQ(close_import_attempt(host_, kHandle).error().code, "ATTEMPT_NOT_FOUND");
}

TEST_F(AttemptTest, CloseFailures) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::function<void(World&)> arrange;
    std::string code;
    // Also stands for the permit being given up: the loop expects both or neither.
    bool detached;
    // False when the close stops before the channel or the channel refuses the job.
    bool job_sent;
  };
  const std::vector<Case> cases = {
      {"committing", 4, [](World&) {}, "COMMIT_IN_PROGRESS", false, false},
      {"outcome unknown", 8, [](World&) {}, "COMMIT_OUTCOME_UNKNOWN", false, false},
      {"channel full", 10, [](World& t) { t.channel_->refuse_close = HostSend::Full; }, "HOST_BUSY", false,
       false},
      {"host gone", 10, [](World& t) { t.channel_->refuse_close = HostSend::Disconnected; }, "HOST_BUSY",
       false, false},
      {"reply dropped", 10, [](World& t) { t.channel_->on_close = [](CloseReplySender) {}; },
       "HOST_UNAVAILABLE", false, true},
      {"host error", 11,
       [](World& t) {
         t.channel_->on_close = [](CloseReplySender r) { r.answer(std::unexpected(domain::user_message_for_code("CLEANUP_FAILED"))); };
       },
       "CLEANUP_FAILED", false, true},
      {"host error after release", 5,
       [](World& t) {
         t.channel_->on_close = [&t](CloseReplySender r) {
           // The host releases the attempt and still reports an error: the close passes the error
           // on but detaches, unlike the case above, where released stays 0.
           t.shared().released.store(1);
           r.answer(std::unexpected(domain::user_message_for_code("CLEANUP_FAILED")));
         };
       },
       "CLEANUP_FAILED", true, true},
      {"session moved on", 10,
       [](World& t) {
         t.channel_->on_close = [&t](CloseReplySender r) {
           // The epoch changes while the job is out and the host stays on 7, so even an answer of
           // success no longer detaches the attempt.
           t.attempt_->ticket_epoch.store(9);
           r.answer({});
         };
       },
       "WORKSPACE_LOCKED", false, true},
      {"state block poisoned", 10, [](World& t) { t.shared().mutex.mark_poisoned(); }, "HOST_UNAVAILABLE",
       false, false},
  };
  for (const Case& c : cases) {
    // A fresh World for each case, since a detached attempt or a poisoned mutex would otherwise
    // carry over.
    World t;
    t.set_state(c.state);
    c.arrange(t);
    auto answer = close_import_attempt(t.host_, kHandle);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().code, c.code) << c.name;
    EXPECT_EQ(!t.attached(), c.detached) << c.name;
    EXPECT_EQ(t.shared().permit == nullptr, c.detached) << c.name;
    EXPECT_EQ(t.channel_->close_handles.size(), c.job_sent ? 1u : 0u) << c.name;
    EXPECT_EQ(t.gate_->in_flight, c.detached ? 0 : 1) << c.name;
    // Holds for every row, also where the close fails before a job is sent.
    EXPECT_EQ(t.shared().cancel_requested.load(), 1) << c.name;
    if (c.state == 8) {
      EXPECT_EQ(t.state(), 8) << c.name;
    }
  }
}

TEST_F(AttemptTest, FinishedAttemptIsReleasedWithoutTheHostThread) {
  set_state(attempt_state::kFailed);
  // With finished set the close skips the channel and moves the state to closed itself, rather
  // than leaving that to the host thread.
  shared().finished.store(1);
  // Flag and counter belong together: the close takes the attempt's one failure off the gate, 1 to
  // 0, and clears the flag so that it is not taken off twice.
  shared().cleanup_failure_counted.store(1);
  gate_->cleanup_failures = 1;
  ASSERT_TRUE(close_import_attempt(host_, kHandle).has_value());
  EXPECT_TRUE(channel_->close_handles.empty());
  EXPECT_FALSE(attached());
  EXPECT_EQ(state(), attempt_state::kClosed);
  EXPECT_EQ(gate_->cleanup_failures, 0);
  EXPECT_EQ(shared().cleanup_failure_counted.load(), 0);
  EXPECT_EQ(gate_->in_flight, 0);
}

TEST_F(AttemptTest, ReleaseKeepsAnAttemptWhoseOutcomeIsInDoubt) {
  set_state(attempt_state::kUnknown);
  shared().cleanup_failure_counted.store(1);
  gate_->cleanup_failures = 1;
  // Unlike the finished attempt, this one keeps its state and its counted failure; it is detached
  // and gives up its permit all the same.
  ASSERT_TRUE(release_import_attempt(host_, *attempt_).has_value());
  EXPECT_EQ(state(), attempt_state::kUnknown);
  EXPECT_EQ(gate_->cleanup_failures, 1);
  EXPECT_FALSE(attached());
  EXPECT_EQ(shared().permit, nullptr);
  // Poisoned host: nothing changes.
  World t;
  t.host_.mutex().mark_poisoned();
  EXPECT_EQ(release_import_attempt(t.host_, *t.attempt_).error().code, "INTERNAL_ERROR");
  EXPECT_NE(t.shared().permit, nullptr);
  EXPECT_EQ(t.state(), attempt_state::kProcessing);
}

TEST(AttemptProgress, ReportsStoreAndPassOn) {
  struct Further final : AttemptProgressReceiver {
    // The block passes a first report on as an ordinary report of stage 0, so this method must not
    // be reached.
    void report_first(std::uint64_t, std::optional<std::uint64_t>) override { ADD_FAILURE(); }
    void report(std::uint8_t stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
      // A missing total is recorded as 0, which is why the first entry reads {0, 5, 0} although
      // the block itself stores kProgressTotalUnknown.
      seen.push_back({stage, done, total.value_or(0)});
    }
    std::vector<std::array<std::uint64_t, 3>> seen;
  };
  AttemptStateBlock block("h");
  auto further = std::make_shared<Further>();
  block.further = further;
  block.report_first(5, std::nullopt);
  EXPECT_EQ(block.done.load(), 5u);
  EXPECT_EQ(block.total.load(), kProgressTotalUnknown);
  // The phase is the stage plus one: the first report, stage 0, gives 1, and stage 2 below gives
  // 3.
  EXPECT_EQ(block.phase.load(), 1);
  block.report(2, 7, 9);
  EXPECT_EQ(block.phase.load(), 3);
  EXPECT_EQ(block.total.load(), 9u);
  EXPECT_EQ(further->seen, (std::vector<std::array<std::uint64_t, 3>>{{0, 5, 0}, {2, 7, 9}}));
  EXPECT_FALSE(block.cancelled());
  block.cancel_token->store(1);
  EXPECT_TRUE(block.cancelled());
}

}  // namespace
}  // namespace tovren::staging::test
