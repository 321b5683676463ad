// The password check and the password-only re-key of the open session.
// check_password proves that a credential opens the current key metadata and
// that the session's database is the one it belongs to. rewrap_data_key
// seals both key slots again for the unchanged data key under a new password
// and recovery key and replaces "workspace.keymeta" in three durable writes
// (anchor announcing the new image, the image, anchor recording it), so a
// crash between them leaves a state that the next unlock settles with
// whichever image survived. finish_security_result turns a key change into
// the command result and applies the secret back-off.
//
// Invariants: the connection's retired flag is set before anything durable
// changes and cleared only when the change finished, so a half-done change
// leaves the session unable to write; secrets live only in wiped buffers.
//
// Threads: the security commands' blocking tasks, holding the backend's lock;
// rewrap_data_key runs under the session connection's lock held by the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/gateway_errors.h"
#include "app/security_backend.h"
#include "domain/outcome_codes.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/keys/key_slots.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "infrastructure/keys/recovery_key.h"

namespace tovren::keys {

inline constexpr std::string_view kPreviousDekNotRevoked = "PASSWORD_ONLY_PREVIOUS_DEK_NOT_REVOKED";
inline constexpr std::string_view kReconciliationRequired = "R5_RECONCILIATION_REQUIRED";

enum class KeyChangeOutcome : std::uint8_t {
  None,      // nothing durable changed
  Complete,  // the new secrets are in force
  Partial,   // durable files changed, the change did not finish
};

// A key change's result: its notices and outcome, then either the failure
// (with the session codes and refusal that led to it) or the new kit text.
struct KeyChangeResult {
  durability::NoticeList notices;
  KeyChangeOutcome outcome = KeyChangeOutcome::None;
  std::optional<durability::R5Error> failure;
  std::vector<std::string> codes;               // code list of a failure
  std::optional<domain::LeaseRefusal> refusal;  // a refused capture or lease
  std::optional<KitText> kit_text;              // on success
  std::uint8_t commit_mark() const noexcept;    // 0 none, 1 complete, 2 partial
};

// Proves the credential against the session (see above). The caller holds
// backend.lock(). Success clears the back-off; SECRET_REJECTED raises it.
std::expected<void, app::SecurityCommandError> check_password(app::SecurityBackend& backend,
                                                              const WorkspaceSecret& credential,
                                                              const LifecycleEnvironment& env = {});

// The steps of check_password under the connection lock: the key metadata of
// the workspace folder, opened with the credential, must hold the
// connection's data key (else WORKSPACE_TAMPERED), then
// verify_connection_against_keymeta. Answers the key metadata.
std::expected<durability::KeyMeta, durability::R5Error> verify_session_secret(durability::WorkspaceConnection& record,
                                                                              const WorkspaceSecret& credential);
// The read-only authorizer, the connection check, the key-metadata binding,
// the ids, and the integrity summary against the committed mark.
std::expected<void, durability::R5Error> verify_connection_against_keymeta(durability::WorkspaceConnection& record,
                                                                           const durability::KeyMeta& meta);

// The password-only re-key on `record` (its lock held by the caller). With a
// credential it is proven first; without one the recovery digest must open
// the recovery slot to the connection's data key.
KeyChangeResult rewrap_data_key(durability::WorkspaceConnection& record, const WorkspaceSecret* credential,
                                std::span<const std::uint8_t> new_password,
                                std::span<const std::uint8_t, 32> recovery_digest,
                                const LifecycleEnvironment& env = {});

// The key change as a command result. Under backend.lock().
std::expected<KitText, app::SecurityCommandError> finish_security_result(app::SecurityBackend& backend,
                                                                         KeyChangeResult&& result,
                                                                         MonotonicInstant now);

// The refusal classes of the LeaseRefusal table: 4 and 5 INTERNAL, else BUSY.
app::SecurityCommandError refusal_error(domain::LeaseRefusal refusal) noexcept;
// A security error of `kind` without a retry delay.
app::SecurityCommandError security_error(domain::SecurityErrorKind kind) noexcept;

}  // namespace tovren::keys
