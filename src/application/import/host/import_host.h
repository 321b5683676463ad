// The import host of a session: the one slot for the session's import
// attempt, the host status the close and the update install read, the
// combined close check over the import attempt and the background operation,
// and the shutdown of the running attempt. Registered in the session services
// (as ImportHost and as app::ImportHostPort); each session epoch gets its own.
//
// The slot: Empty, Reserved (a start waits in its file dialog, so a second
// start is refused) or Active with the attempt's entry. Only a successful
// close of the attempt empties an Active slot; dropping the host drops the
// entry, and with the last entry reference the attempt's host thread ends.
//
// Threads: every member may be called from any thread. Status and close check
// take the slot mutex (and the operation host's lock) for a few reads and
// never wait for a job; shutdown polls the attempt's state every 10 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_hosts.h"
#include "application/import/host/host_context.h"
#include "application/import/host/host_job.h"
#include "base/poison_mutex.h"

namespace tovren::import_host {

struct HostSlot {
  enum class Kind : std::uint8_t { Empty = 0, Reserved = 1, Active = 2 };
  Kind kind = Kind::Empty;
  std::shared_ptr<AttemptEntry> entry;  // Active only
};

// The close decisions of import_host_close_check (bits 16 to 23 of its
// answer): 0 nothing runs, 1 busy (a commit or an operation's publication), 2
// an import commit's outcome is unknown, 3 something must be stopped first,
// 4 only a settled terminal attempt remains. Bit 8: stop the operation; bit
// 0: stop the import attempt.
inline constexpr std::uint32_t kStopImportBit = 1u << 0;
inline constexpr std::uint32_t kStopOperationBit = 1u << 8;
inline constexpr std::chrono::milliseconds kShutdownLimit{10'000};
inline constexpr std::chrono::milliseconds kShutdownPoll{10};

class ImportHost final : public app::ImportHostPort {
 public:
  explicit ImportHost(std::shared_ptr<const ImportHostDependencies> dependencies);
  ImportHost(const ImportHost&) = delete;
  ImportHost& operator=(const ImportHost&) = delete;
  ~ImportHost() override;

  const std::shared_ptr<const ImportHostDependencies>& dependencies() const { return dependencies_; }
  PoisonMutex& slot_mutex() { return slot_mutex_; }
  // Under slot_mutex() only.
  HostSlot& slot() { return slot_; }

  // 0 no attempt (or a poisoned slot mutex); 1 live (processing,
  // duplicate_source, preview, acknowledged, rolled_back, cancelling); 2
  // stale; 3 committing; 4 commit outcome unknown; 5/6 committed, 7/8
  // cancelled, 9/10 failed (the even code once the outcome is settled); 11
  // closed.
  std::uint8_t status() override;
  // The handle of an Active attempt that is not closed; none otherwise (also
  // with a poisoned slot mutex).
  std::optional<std::string> current_attempt_handle() override;
  app::ImportCloseVerdict close_check(app::OperationHostPort* operations) override;
  bool shutdown(const std::string& handle) override;
  bool close_attempt(const std::string& handle) override;
  bool leave_attempt_in_doubt() override;
  bool leave_attempt_owing_cleanup() override;

  // Cancels the attempt and waits, polling every `poll`, until it is
  // cancelled (success) or failed (STAGING_UNAVAILABLE), at most `limit`
  // (HOST_UNAVAILABLE); the lookup's and the cancel's refusals are answered
  // at once. The thread is never killed.
  std::expected<void, domain::ImportError> shutdown_attempt(std::string_view handle,
                                                            std::chrono::milliseconds limit = kShutdownLimit,
                                                            std::chrono::milliseconds poll = kShutdownPoll);

 private:
  const std::shared_ptr<const ImportHostDependencies> dependencies_;
  PoisonMutex slot_mutex_;
  HostSlot slot_;
};

// The close check over the import host's status and, under the operation
// host's lock, its current job (none or finished: idle; running or
// cancelling: active; publishing or finalizing: finishing). `operations` may
// be null (no background operation exists).
std::uint32_t import_host_close_check(ImportHost& host, app::OperationHostPort* operations);

}  // namespace tovren::import_host
