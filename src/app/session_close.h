// The orderly end of a session and the reservation of its workspace for one
// exclusive operation.
//
// - close_workspace_session: the close of a window close request and of the
//   lock command. It refuses while a contact change runs (and, unless it
//   leaves writes in doubt and failed clean-ups to the next session, while a
//   write's outcome is unknown or a clean-up failed), stops the import host
//   and the operation host (each waits up to 10 s, at most three rounds),
//   closes an import attempt whose outcome is settled, and commits the close
//   (drain up to 10 s, workspace dropped), then empties the session
//   services. Any refusal after begin_close rolls the session back to open.
// - on_window_close_requested / on_close_requested: a close request of the
//   main window is granted at once only when the session is already closed;
//   otherwise the window stays open while the orderly close runs on a thread
//   of its own, and either closes the window when it succeeds or tells the
//   page why ("workspace-close-blocked" with the refusal's code, the
//   admission gate's counts of work in doubt and failed clean-ups, and how
//   many of the work in doubt are staging leftovers kept at start-up).
// - close_session_for_delete: the close before a workspace deletion.
// - acquire_exclusive_workspace: the latch and the exclusive hold of the
//   access gate for deletion, import void and their previews, without
//   closing the session.
//
// The workspace latch serialises all of these: while it is taken a second
// close and any exclusive operation are refused. Waits (host shutdowns, the
// drain) happen on the calling thread, never on the event-loop thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "app/admission_gate.h"
#include "app/session_controller.h"
#include "app/session_hosts.h"

namespace tovren::app {

class Application;
class SessionServices;
class WorkspaceAccessGate;
class WorkspaceLatch;

inline constexpr std::string_view kCloseBlockedEvent = "workspace-close-blocked";

// Closes the session in order (see above). Refusals: those of begin_close;
// SessionStorageFailed when the registry lacks the import host, the
// operation host, the workspace latch or the contact-change service;
// SessionBusy when a contact change blocks the close or the hosts could not
// be stopped; the refusal of the commit (the latch is then freed again).
// With no session services installed the close is committed directly.
//
// `in_doubt` SettleNextSession is the way out of a write whose outcome is
// unknown, taken by the lock and by the window's close: such writes (a
// contact change whose outcome is "Unknown" and an import commit in doubt
// among them) no longer refuse the close; the connection they fenced is
// dropped with the session, an import attempt in doubt leaves the host with
// its staging (ImportHostPort::leave_attempt_in_doubt), and the next unlock
// settles their outcome from the workspace and its anchors. So is an
// attempt whose staging could not be released (a clean-up pending, say in a
// staging folder made read-only): it leaves the host
// (ImportHostPort::leave_attempt_owing_cleanup) once its close was tried
// once more, and the start-up clean-up of the next unlock removes what it
// staged. A running change still refuses it.
std::expected<void, LeaseRefusal> close_workspace_session(
    SessionServices& services, SessionController& controller,
    AdmissionGate::InDoubt in_doubt = AdmissionGate::InDoubt::Refuse);

// The session close's check: true when a change is in progress or the last
// change's outcome is exactly "Unknown", and a running change is then asked
// to stop (ContactChangeService::blocks_close). False otherwise.
bool contact_change_blocks_close(ContactChangeService& service);
// The same question for the exclusive-workspace guard and the update
// install check: it changes nothing, so a running change goes on.
bool contact_change_blocks_exclusive_work(ContactChangeService& service);

// Takes the latch (false when it was taken) and asks the import host for its
// close verdict, at most three passes: verdict 0 or 4 answers true with the
// latch kept; 1 frees the latch and answers false, and so does 2 (an import
// commit in doubt) unless `in_doubt` is SettleNextSession: the attempt is
// then left to the next session and the host asked again; 3 stops the
// attempt and/or the operation the verdict names (a failed stop frees the
// latch and answers false; a stopped attempt is then closed, whatever that
// answers) and asks again. After the third pass's stops the latch is freed
// and the answer is false.
bool stop_session_hosts(ImportHostPort& import_host, OperationHostPort& operations, WorkspaceLatch& latch,
                        AdmissionGate::InDoubt in_doubt = AdmissionGate::InDoubt::Refuse);

// Closes the current attempt when the host's status is 5, 7 or 9 (committed,
// cancelled or failed, the outcome not settled); any other status leaves it
// alone.
void settle_import_outcome(ImportHostPort& import_host);

// The close before a workspace deletion: settle_import_outcome (when the
// registry has an import host), begin_close, commit, clear the registry,
// reset_if_idle; the first refusal is answered.
std::expected<void, LeaseRefusal> close_session_for_delete(Application& app, SessionController& controller);

// The exclusive reservation of the workspace. Dropping the guard (or
// release_exclusive_workspace) frees the latch and the exclusive hold.
class ExclusiveWorkspaceGuard {
 public:
  ExclusiveWorkspaceGuard(std::shared_ptr<WorkspaceLatch> latch, std::shared_ptr<WorkspaceAccessGate> access);
  ExclusiveWorkspaceGuard(ExclusiveWorkspaceGuard&& other) noexcept;
  ExclusiveWorkspaceGuard& operator=(ExclusiveWorkspaceGuard&&) = delete;
  ExclusiveWorkspaceGuard(const ExclusiveWorkspaceGuard&) = delete;
  ExclusiveWorkspaceGuard& operator=(const ExclusiveWorkspaceGuard&) = delete;
  ~ExclusiveWorkspaceGuard();

  // From now on short reads go on beside the hold (see
  // WorkspaceAccessGate::admit_reads): for a holder that goes on to write as
  // any write does.
  void admit_reads() const;

 private:
  friend void release_exclusive_workspace(ExclusiveWorkspaceGuard guard);
  void release() noexcept;

  std::shared_ptr<WorkspaceLatch> latch_;
  std::shared_ptr<WorkspaceAccessGate> access_;
};

// Every refusal of acquire_exclusive_workspace.
struct ExclusiveWorkspaceRefusal {
  static constexpr std::string_view code = "WORKSPACE_BUSY";
  static constexpr std::string_view message = "The workspace query could not be completed.";
};

// Takes the latch (none, or taken: refused), then requires the import host,
// the operation host and the contact-change service in the registry, the
// close verdict 0 and no contact change blocking; settles the import
// outcome; requires no work in flight at the admission gate, no update
// checking, downloading, ready or pending install, and the exclusive hold of
// the access gate. Every refusal after the latch frees it again.
std::expected<ExclusiveWorkspaceGuard, ExclusiveWorkspaceRefusal> acquire_exclusive_workspace(Application& app);

void release_exclusive_workspace(ExclusiveWorkspaceGuard guard);

// The window-event handler's close request. True: let the window close now
// (the session is closed). False: the close was prevented and the orderly
// close was started on a new thread; `finished` (may be empty) is called when
// that thread is done, after the window close or the blocked event.
bool on_window_close_requested(const std::shared_ptr<Application>& app, std::function<void()> finished = {});

// The orderly close of one close request, run on its own thread: only when
// the security backend's lock can be taken at once (else a pending update
// install is withdrawn and nothing else happens); the close goes on past
// writes in doubt, as the lock does; on success the retained secrets are
// released, the unlocked mark cleared and the window asked to close; on
// refusal a pending update install is withdrawn and the blocked event is
// emitted.
void on_close_requested(const std::shared_ptr<Application>& app);

}  // namespace tovren::app
