// The import attempt as the command side sees it, and the four operations
// that end or stop it from outside its host thread: find, cancel, close and
// release. The import host owns the records (one current attempt per host);
// these operations look the attempt up by its handle, ask the host thread to
// cancel or close it, and give back the attempt's hold on the session's
// admission gate.
//
// Invariants:
// - the state byte changes here only by compare-and-swap (the host thread
//   changes it concurrently); an attempt in state 8 (commit outcome unknown)
//   is never cancelled or closed here, so the gate keeps counting it;
// - the cancel-requested flag, once set, stays set;
// - every operation's own kind-6 admission is released on every path;
// - the host's mutex is never held while waiting for the host thread, and it
//   is taken before the state block's permit mutex, never the reverse.
//
// Threads: every function may run on any thread (command workers, the
// session-close thread) while the attempt's host thread runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/outcome_codes.h"
#include "base/poison_mutex.h"

namespace tovren::staging {

// The attempt's state byte as the attempt status reports it.
namespace attempt_state {
inline constexpr std::uint8_t kProcessing = 0;
inline constexpr std::uint8_t kDuplicateSource = 1;
inline constexpr std::uint8_t kPreview = 2;
inline constexpr std::uint8_t kAcknowledged = 3;
inline constexpr std::uint8_t kCommitting = 4;
inline constexpr std::uint8_t kCommitted = 5;
inline constexpr std::uint8_t kRolledBack = 6;
inline constexpr std::uint8_t kStale = 7;
inline constexpr std::uint8_t kUnknown = 8;
inline constexpr std::uint8_t kCancelling = 9;
inline constexpr std::uint8_t kCancelled = 10;
inline constexpr std::uint8_t kFailed = 11;
inline constexpr std::uint8_t kClosed = 12;
}  // namespace attempt_state

// The admission kind of the attempt operations: admitted while the gate is
// closing for a session close, refused once it is drained.
inline constexpr std::uint8_t kAttemptLifecycleAdmission = 6;
inline constexpr std::uint8_t kNoAdmission = 255;

// One admission held at the session's gate; destroying it releases it.
class AttemptGatePermit {
 public:
  AttemptGatePermit() = default;
  virtual ~AttemptGatePermit() = default;
  AttemptGatePermit(const AttemptGatePermit&) = delete;
  AttemptGatePermit& operator=(const AttemptGatePermit&) = delete;
};

// The session's admission gate as the attempt operations use it. The
// session supplies it (over its AdmissionGate); safe from any thread.
class AttemptAdmissionGate {
 public:
  AttemptAdmissionGate() = default;
  virtual ~AttemptAdmissionGate() = default;
  AttemptAdmissionGate(const AttemptAdmissionGate&) = delete;
  AttemptAdmissionGate& operator=(const AttemptAdmissionGate&) = delete;

  // Never waits. For kind 6: WorkspaceLocked when `token` is not the gate's,
  // AppClosing once the gate is drained.
  virtual std::expected<std::unique_ptr<AttemptGatePermit>, domain::AdmissionError> admit(std::uint64_t token,
                                                                                        std::uint8_t kind) = 0;
  // Lowers the count of failed clean-ups by one, never below zero.
  virtual void remove_cleanup_failure() = 0;
};

// ---- The channel to the attempt's host thread -------------------------------

using CloseAnswer = std::expected<void, domain::ImportError>;

namespace detail {
struct CloseReplySlot {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<CloseAnswer> answer;
  bool dropped = false;
};
}  // namespace detail

// The host thread's end of a one-shot reply. Dropping it unanswered tells the
// waiting side that the host is gone. Move-only.
class CloseReplySender {
 public:
  explicit CloseReplySender(std::shared_ptr<detail::CloseReplySlot> slot) : slot_(std::move(slot)) {}
  CloseReplySender(CloseReplySender&&) noexcept = default;
  CloseReplySender& operator=(CloseReplySender&& other) noexcept;
  CloseReplySender(const CloseReplySender&) = delete;
  CloseReplySender& operator=(const CloseReplySender&) = delete;
  ~CloseReplySender();

  // Answers once; later calls are ignored.
  void answer(CloseAnswer answer);

 private:
  void drop();
  std::shared_ptr<detail::CloseReplySlot> slot_;
};

// The caller's end: waits for the answer; nullopt when the sender was dropped
// unanswered.
class CloseReplyReceiver {
 public:
  explicit CloseReplyReceiver(std::shared_ptr<detail::CloseReplySlot> slot) : slot_(std::move(slot)) {}
  std::optional<CloseAnswer> wait();

 private:
  std::shared_ptr<detail::CloseReplySlot> slot_;
};

struct CloseReply {
  CloseReplySender sender;
  CloseReplyReceiver receiver;
};
CloseReply make_close_reply();

// A wake-up: the host thread looks at the attempt's flags again.
struct WakeUpMessage {};
// Close the attempt `handle` and answer on `reply`.
struct CloseJobMessage {
  std::string handle;
  CloseReplySender reply;
};
using AttemptHostMessage = std::variant<WakeUpMessage, CloseJobMessage>;

enum class HostSend : std::uint8_t { Delivered, Full, Disconnected };

// The sending end of the host thread's request channel. Never blocks.
class AttemptHostChannel {
 public:
  AttemptHostChannel() = default;
  virtual ~AttemptHostChannel() = default;
  AttemptHostChannel(const AttemptHostChannel&) = delete;
  AttemptHostChannel& operator=(const AttemptHostChannel&) = delete;
  virtual HostSend send(AttemptHostMessage message) = 0;
};

// ---- The records --------------------------------------------------------

// Receives the progress of the host thread's work.
class AttemptProgressReceiver {
 public:
  virtual ~AttemptProgressReceiver() = default;
  // done and an optional total, at stage index 0.
  virtual void report_first(std::uint64_t done, std::optional<std::uint64_t> total) = 0;
  virtual void report(std::uint8_t stage_index, std::uint64_t done, std::optional<std::uint64_t> total) = 0;
};

inline constexpr std::uint64_t kProgressTotalUnknown = ~std::uint64_t{0};

// The state shared between the attempt's record, its host thread and every
// caller. Atomics may be read without a lock; the handle copy and the permit
// are read under their mutexes.
class AttemptStateBlock final : public AttemptProgressReceiver {
 public:
  explicit AttemptStateBlock(std::string handle) : handle_copy(std::move(handle)) {}

  PoisonMutex mutex;  // guards handle_copy
  std::string handle_copy;
  std::atomic<std::uint8_t> state{attempt_state::kProcessing};
  // Polled by the host thread's work: non-zero means stop.
  std::shared_ptr<std::atomic<std::uint8_t>> cancel_token = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::atomic<std::uint8_t> cancel_requested{0};
  std::atomic<std::uint8_t> released{0};
  std::atomic<std::uint8_t> finished{0};
  std::atomic<std::uint8_t> cleanup_failure_counted{0};

  PoisonMutex permit_mutex;  // guards permit and permit_kind
  std::unique_ptr<AttemptGatePermit> permit;
  std::uint8_t permit_kind = kNoAdmission;

  // Progress: stage index plus one in `phase` (1 staging, 2 classifying,
  // 3 sealing, 4 committing); total all ones when absent.
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{kProgressTotalUnknown};
  std::atomic<std::uint8_t> phase{0};
  // A further receiver that each report is passed on to (set before the
  // host thread starts).
  std::shared_ptr<AttemptProgressReceiver> further;

  // The cancellation check handed to the work: true while the token is set.
  bool cancelled() const noexcept { return cancel_token->load(std::memory_order_acquire) != 0; }

  void report_first(std::uint64_t done, std::optional<std::uint64_t> total) override;
  void report(std::uint8_t stage_index, std::uint64_t done, std::optional<std::uint64_t> total) override;
};

// The attempt record: shared by the host and every caller that found it.
struct ImportAttempt {
  ImportAttempt(std::string attempt_handle, std::uint64_t session_epoch,
                std::shared_ptr<AttemptHostChannel> host_channel)
      : handle(attempt_handle), ticket_epoch(session_epoch), epoch(session_epoch), channel(std::move(host_channel)),
        shared(std::make_shared<AttemptStateBlock>(std::move(attempt_handle))) {}

  const std::string handle;
  // The epoch of the session ticket the attempt was started with; the later
  // owner may move it when the ticket changes. `epoch` is the copy taken at
  // the start; the two must agree for the attempt to be used.
  std::atomic<std::uint64_t> ticket_epoch;
  const std::uint64_t epoch;
  const std::shared_ptr<AttemptHostChannel> channel;
  const std::shared_ptr<AttemptStateBlock> shared;
};

// The import host's side that these operations use: its mutex over the
// current-attempt slot, its admission gate and the epoch used as admission
// token. The import host owns one.
class ImportAttemptHost {
 public:
  ImportAttemptHost(std::shared_ptr<AttemptAdmissionGate> gate, std::uint64_t epoch)
      : gate_(std::move(gate)), epoch_(epoch) {}
  ImportAttemptHost(const ImportAttemptHost&) = delete;
  ImportAttemptHost& operator=(const ImportAttemptHost&) = delete;

  PoisonMutex& mutex() { return mutex_; }
  AttemptAdmissionGate& gate() { return *gate_; }
  std::uint64_t epoch() const { return epoch_; }
  // The slot, read or replaced only under mutex().
  std::shared_ptr<ImportAttempt>& current_attempt() { return current_; }

 private:
  PoisonMutex mutex_;
  std::shared_ptr<ImportAttempt> current_;
  const std::shared_ptr<AttemptAdmissionGate> gate_;
  const std::uint64_t epoch_;
};

// The current attempt when its handle is `handle` and it is not released.
// INTERNAL_ERROR (host mutex poisoned), ATTEMPT_NOT_FOUND, WORKSPACE_LOCKED
// (the ticket's epoch moved).
std::expected<std::shared_ptr<ImportAttempt>, domain::ImportError> find_import_attempt(ImportAttemptHost& host,
                                                                                     std::string_view handle);

// Asks the attempt to stop: success when it is cancelling or cancelled
// afterwards; COMMIT_IN_PROGRESS, COMMIT_OUTCOME_UNKNOWN, ALREADY_TERMINAL,
// or the lookup's or the admission's error.
std::expected<void, domain::ImportError> cancel_import_attempt(ImportAttemptHost& host, std::string_view handle);

// Closes the attempt through its host thread and detaches it from the host:
// the host thread's answer, or COMMIT_IN_PROGRESS, COMMIT_OUTCOME_UNKNOWN,
// HOST_BUSY, HOST_UNAVAILABLE, WORKSPACE_LOCKED, INTERNAL_ERROR, or the
// lookup's, the cancel's or the admission's error. Waits for the host thread.
CloseAnswer close_import_attempt(ImportAttemptHost& host, std::string_view handle);

// Detaches a finished attempt: empties the host's slot when it holds it,
// releases the attempt's own admission permit, gives back a counted clean-up
// failure and moves the attempt to closed, except in state 8.
// INTERNAL_ERROR when the host mutex is poisoned (nothing changed).
std::expected<void, domain::ImportError> release_import_attempt(ImportAttemptHost& host, ImportAttempt& attempt);

}  // namespace tovren::staging
