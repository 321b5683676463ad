// What the orderly close, the exclusive workspace operations and the update
// install check need of the session's long-running hosts: the import host
// (one import attempt at a time on its own thread), the operation host (one
// background job at a time) and the contact-change service. The hosts
// themselves belong to the import, background-operation and contact-change
// work; they are registered in the session services under these types, and
// the close relies only on the values stated here.
//
// Threads: every member may be called from any thread (the close runs on a
// thread of its own); shutdown calls block for up to 10 seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovren::app {

// Import host statuses after which the orderly close closes the current
// attempt: committed, cancelled and failed, each with its outcome not yet
// settled.
inline constexpr std::uint8_t kImportStatusCommitted = 5;
inline constexpr std::uint8_t kImportStatusCancelled = 7;
inline constexpr std::uint8_t kImportStatusFailed = 9;

// The import host's close verdict. 0 nothing running and 4 closable let a
// close proceed; 1 and 2 refuse now; 3 asks for work to be stopped first,
// with the two flags saying which.
struct ImportCloseVerdict {
  std::uint8_t verdict = 0;
  bool stop_attempt = false;
  bool stop_operation = false;
};

// The result of OperationHostPort::shutdown that the close accepts besides
// success.
inline constexpr std::uint8_t kOperationShutdownOk = 0;
inline constexpr std::uint8_t kOperationShutdownAccepted = 4;

class OperationHostPort {
 public:
  OperationHostPort() = default;
  OperationHostPort(const OperationHostPort&) = delete;
  OperationHostPort& operator=(const OperationHostPort&) = delete;
  virtual ~OperationHostPort() = default;

  // The handle text of the running operation; none when there is none or it
  // has ended (states 4 to 6).
  virtual std::optional<std::string> active_operation_handle() = 0;
  // The phase byte of the current job, read under the host's lock (0
  // running, 1 cancelling, 2 publishing, 3 finalizing, 4 completed, 5
  // cancelled, 6 failed); none when there is no job.
  virtual std::optional<std::uint8_t> current_job_phase() = 0;
  // Stops the operation with this handle, waiting up to 10 s and polling
  // every 10 ms: kOperationShutdownOk, kOperationShutdownAccepted, or another
  // code when it could not be stopped.
  virtual std::uint8_t shutdown(const std::string& handle) = 0;
};

class ImportHostPort {
 public:
  ImportHostPort() = default;
  ImportHostPort(const ImportHostPort&) = delete;
  ImportHostPort& operator=(const ImportHostPort&) = delete;
  virtual ~ImportHostPort() = default;

  // The host's status code 0 to 11, read under the host's mutex.
  virtual std::uint8_t status() = 0;
  // The handle text of the current attempt, or none.
  virtual std::optional<std::string> current_attempt_handle() = 0;
  // The close verdict from the attempt's state and, under the operation
  // host's lock, its current job; changes neither host. `operations` may be
  // null.
  virtual ImportCloseVerdict close_check(OperationHostPort* operations) = 0;
  // Stops the attempt's work, waiting up to 10 s and polling every 10 ms.
  virtual bool shutdown(const std::string& handle) = 0;
  // Closes the attempt (the host thread's close job and the release of the
  // attempt's admission); the close ignores the result, so only success is
  // reported.
  virtual bool close_attempt(const std::string& handle) = 0;
  // The way past an attempt whose commit's outcome is unknown (status 4),
  // which no command of this session can settle (the commit fenced the
  // session's connection): the attempt leaves the host (its slot emptied, its
  // admission released), and its thread ends and removes its staging, which
  // nothing could read again (the scratch key lives only in this process);
  // the next unlock settles the commit from the workspace and its anchors.
  // Waits up to 10 s, polling every 10 ms, for the attempt's thread to end.
  // False (nothing changed) when the host has no such attempt.
  virtual bool leave_attempt_in_doubt() = 0;
  // The way past an attempt whose staging could not be released (its
  // clean-up is pending, its outcome settled: committed, cancelled or
  // failed), for a close that does not wait for the user to retry the
  // clean-up: the attempt leaves the host as a successful close would (its
  // slot emptied, its admission and its count of failed clean-ups given
  // back), and its thread ends; what it staged stays on disk for the
  // start-up clean-up of the next unlock. Waits up to 10 s, polling every
  // 10 ms, for the attempt's thread to end. False (nothing changed) when the
  // host has no such attempt.
  virtual bool leave_attempt_owing_cleanup() = 0;
};

// The part of the contact-change service's state that decides whether a
// session may close: whether a change is running, the status text of the
// last change's outcome, and the one-byte flag on the change's record that
// the close sets when it is refused because of that change. The contact-change
// service keeps it under its own mutex (`mutex`).
class ContactChangeService {
 public:
  ContactChangeService() = default;
  ContactChangeService(const ContactChangeService&) = delete;
  ContactChangeService& operator=(const ContactChangeService&) = delete;
  virtual ~ContactChangeService() = default;

  // True while a change runs or (with `unknown_outcome_blocks`) the last
  // change's outcome is "Unknown". With `ask_running_change_to_stop` (the
  // session close alone asks it) the running change is also asked to stop;
  // every other caller only asks. This default reads the fields below and,
  // when asked to stop, raises the record's flag from 0 to 1.
  virtual bool blocks_close(bool ask_running_change_to_stop, bool unknown_outcome_blocks = true);

  std::mutex mutex;
  bool in_progress = false;                       // under `mutex`
  std::optional<std::string> last_outcome_status;  // under `mutex`
  // The record of the running or last change; null when there is none.
  std::shared_ptr<std::atomic<std::uint8_t>> close_refused_flag;  // under `mutex`
};

}  // namespace tovren::app
