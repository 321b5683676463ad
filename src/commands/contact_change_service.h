// The contact-change service of a session: it keeps at most one previewed
// request (the kept preview) and at most one confirmed change (the change
// record), runs a confirmed change on a thread of its own named
// "contact-change", and tells the session whether it may close. It does no
// database work itself: every read and the write are operations of the
// session's contact-change port. Reads take a shared hold of the session's
// access gate. A confirmed change takes a shared hold too, and the
// reservation of the session's writes, and keeps both in its change record
// until its outcome is known: every other write and every background
// operation that needs the exclusive hold is refused meanwhile, while the
// session's committed reads are answered from the last committed state. Its
// job plans the change again on a snapshot of its own, then writes it; only
// the write's own transaction keeps the reads waiting (their lease). A
// preview plans on a snapshot of its own as well, with the writes reserved
// for as long as it takes.
//
// A finished change record nobody closed (the answer to its confirm was
// lost, and with it the job's handle) is closed by the outcome lookup of its
// request id and gives way to the next preview.
//
// State lives in memory only and ends with the session; a change thread
// still running keeps the shared state alive until it ends, and the process
// exit waits for running change threads (wait_for_contact_change_threads).
//
// Threads: every operation may be called from any thread; each takes the
// state mutex from its first check to its last effect, port calls included.
// The job takes the state mutex only after its write has returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_controller.h"
#include "app/session_hosts.h"
#include "app/workspace_access_gate.h"
#include "application/committed/contact_change_port.h"
#include "domain/contact_change_request.h"
#include "infrastructure/committed/contact_change_apply.h"

namespace tovren::commands {

using committed::ContactChangeError;
template <typename T = void>
using ServiceResult = std::expected<T, ContactChangeError>;

struct ChangeStatus {
  std::string handle;
  std::string request_id;
  std::string phase;
  std::uint64_t done = 0;
  bool cancel_requested = false;
  std::int64_t elapsed_ms = 0;
  std::optional<committed::ContactChangeOutcome> outcome;
};

struct CancelAnswer {
  bool accepted = false;
  std::string phase;
};

class ContactChangeSessionService final : public app::ContactChangeService {
 public:
  ContactChangeSessionService(std::shared_ptr<app::WorkspaceAccessGate> gate,
                              std::shared_ptr<const committed_services::ContactChangePort> port,
                              committed::ContactChangeClock clock);
  ~ContactChangeSessionService() override;

  // While it is installed and set, previews and confirmations are refused.
  void install_suspension_flag(std::shared_ptr<std::atomic<bool>> flag);
  bool suspended() const;

  // 1. A new kept preview (its handle drawn here), answered as its record.
  ServiceResult<committed::ContactChangePreview> keep_preview(const app::SessionTicket& ticket,
                                                             const domain::contact_change::ChangeRequest& request);
  // 2 with the impact page's revision read: the kept preview of `handle`
  // (PREVIEW_NOT_FOUND), the workspace revision equal to its revision
  // (VIEW_STALE), under a shared hold (WORKSPACE_BUSY).
  ServiceResult<committed::StoredPreview> kept_preview_at_current_revision(const app::SessionTicket& ticket,
                                                                          std::string_view handle);
  // 3.
  ServiceResult<> discard_preview(std::string_view handle);
  // 4. The job handle of the change begun (or of the same confirmation
  // already begun).
  ServiceResult<std::string> begin_change(const app::SessionTicket& ticket, std::string_view request_id,
                                          std::string_view preview_handle,
                                          const domain::contact_change::Confirmation& confirmation);
  // 5, 6, 7.
  ServiceResult<ChangeStatus> status(std::string_view handle);
  ServiceResult<CancelAnswer> cancel(std::string_view handle);
  ServiceResult<> close_change(std::string_view handle);
  // 8. A known outcome of the change record's own request also closes the
  // record, as close_change does.
  ServiceResult<committed_services::ResolvedOutcome> resolve_outcome(const app::SessionTicket& ticket,
                                                                     std::string_view request_id);

  // 9. True while a change runs or (with `unknown_outcome_blocks`) its
  // outcome is "Unknown"; with
  // `ask_running_change_to_stop` (the session close only) a running change
  // is also asked to stop (its phase Running becomes Cancelling).
  bool blocks_close(bool ask_running_change_to_stop, bool unknown_outcome_blocks = true) override;

  // For tests only: the write options every later change's write runs with
  // (fault points). The program never sets them.
  void set_write_options_for_tests(r5::WriteOptions options);

  const std::shared_ptr<app::WorkspaceAccessGate>& gate() const { return gate_; }
  const committed_services::ContactChangePort& port() const { return *port_; }

  struct State;

 private:
  std::shared_ptr<app::WorkspaceAccessGate> gate_;
  std::shared_ptr<const committed_services::ContactChangePort> port_;
  committed::ContactChangeClock clock_;
  mutable std::mutex suspension_mutex_;
  std::shared_ptr<std::atomic<bool>> suspension_;
  std::shared_ptr<State> state_;
  r5::WriteOptions write_options_;  // under state_->mutex
};

// Waits up to `limit` for every running "contact-change" thread to end;
// true when none is left. The process calls it on its way out.
bool wait_for_contact_change_threads(std::chrono::milliseconds limit);

}  // namespace tovren::commands
