// The password change and the recovery-kit reissue. See password_change.h.
#include "application/workspace/maintenance/password_change.h"

#include <string>
#include <utility>
#include <vector>

#include "app/workspace_lease.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/durability/file_name_timestamp.h"
#include "application/workspace/lifecycle/unlock.h"

namespace tovren::keys::maintenance {
namespace {

using domain::SecurityErrorKind;

// Runs a password change or a recovery-kit reissue on the open workspace. change_password_rotate
// checks the credential and makes the new recovery key first, then takes the write lease and calls
// change_keys, which under the connection lock either rewraps the data key or rotates it. The
// result feeds the session event, with its outcome as the byte from outcome_byte, then the
// backend's kit state, then the caller. The lease is released before the kit state changes, and a
// new kit is stored only when the finished result is a success.
std::uint8_t outcome_byte(KeyChangeOutcome outcome) {
  switch (outcome) {
    case KeyChangeOutcome::None: return 0;
    case KeyChangeOutcome::Complete: return 1;
    case KeyChangeOutcome::Partial: return 2;
  }
  return 0;
}

// The key change under the lease and the connection lock.
KeyChangeResult change_keys(durability::WorkspaceConnectionCell& cell, const WorkspaceSecret& credential,
                            std::span<const std::uint8_t> new_password, const RecoveryKey& recovery_key, bool rotate,
                            const RotationOptions& options, const LifecycleEnvironment& env) {
  auto guard = cell.lock();
  if (!guard) {
    KeyChangeResult fenced;
    fenced.failure = durability::R5Error::R5SessionFenced;
    return fenced;
  }
  durability::WorkspaceConnection& record = **guard;
  // rewrap_data_key receives the credential itself; rotate_data_key does not, so the rotating path
  // has to open the key metadata with verify_session_secret first and pass on what the credential
  // opened.
  if (!rotate) return rewrap_data_key(record, &credential, new_password, recovery_key.digest(), env);

  auto meta = verify_session_secret(record, credential);
  if (!meta) {
    KeyChangeResult refused;
    refused.failure = meta.error();
    (void)database::set_workspace_authorizer(record, database::AuthorizerMode::Locked);
    return refused;
  }
  return rotate_data_key(record, *meta, new_password, recovery_key.digest(), options);
}

}  // namespace

std::expected<IssuedKit, app::SecurityCommandError> change_password_rotate(
    app::SecurityBackend& backend, const WorkspaceSecret& credential,
    std::optional<std::span<const std::uint8_t>> new_password, bool rotate, const RotationOptions& options,
    const LifecycleEnvironment& env) {
  // 1, 2. The credential, then the new password's policy.
  if (auto checked = check_password(backend, credential, env); !checked) return std::unexpected(checked.error());
  // A reissue brings no new password, so the policy is not applied to the one already in use.
  if (new_password && !password_meets_policy(*new_password)) {
    return std::unexpected(security_error(SecurityErrorKind::PasswordPolicy));
  }
  // 3 to 5. Creation time, the new recovery key, the password to seal.
  auto created_at = durability::file_name_timestamp();
  if (!created_at) return std::unexpected(security_error(SecurityErrorKind::Internal));
  // The key is made before the lease is taken and before any key change, so a failing random
  // source ends the call with the old secrets and the old pending kit in place.
  auto recovery_key = generate_recovery_key(env.random);
  if (!recovery_key) return std::unexpected(security_error(SecurityErrorKind::Internal));
  // Without a new password the credential's own bytes are sealed again as the password, so a
  // credential of another kind must stop here or it would land in the password slot.
  if (!new_password && credential.kind != WorkspaceSecret::Kind::kPassword) {
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  const std::span<const std::uint8_t> password = new_password ? *new_password : credential.bytes;

  // 6. The session and its lease (after the short reads in front of it).
  auto ticket = backend.controller()->capture();
  if (!ticket) {
    app::SessionEvent refused;
    refused.codes.emplace_back(domain::lease_refusal_code(ticket.error()));
    backend.controller()->record_session_event(std::move(refused));
    return std::unexpected(refusal_error(ticket.error()));
  }
  auto lease = app::take_write_lease_after_readers(*ticket);
  if (!lease) return std::unexpected(refusal_error(lease.error().refusal));

  // 7. The key change.
  const std::shared_ptr<app::OpenWorkspace> workspace = lease->workspace();
  KeyChangeResult result;
  if (workspace && workspace->connection) {
    result = change_keys(*workspace->connection, credential, password, *recovery_key, rotate, options, env);
  } else {
    result.failure = durability::R5Error::R5SessionFenced;
  }

  // 8.1 to 8.4. Codes, the count of outcomes in doubt, the event, the lease.
  result.codes.clear();
  for (const durability::StartupNotice& notice : result.notices) result.codes.emplace_back(notice.code);
  if (result.failure) result.codes.emplace_back(durability::r5_error_code(*result.failure));
  if (result.outcome == KeyChangeOutcome::Partial && workspace && workspace->admission) {
    workspace->admission->add_unknown_write();
  }
  app::SessionEvent event;
  // Epoch and controller are both reached through the lease, so these uses must come before the
  // release that moves it away.
  event.epoch = lease->epoch();
  event.outcome = outcome_byte(result.outcome);
  event.codes = result.codes;
  lease->controller().record_session_event(std::move(event));
  app::release_workspace_lease(std::move(*lease));

  // 8.5. Any durable change makes the pending kit stale.
  if (result.outcome != KeyChangeOutcome::None) {
    backend.pending_kit.reset();
    backend.recovery_kit_confirmed = false;
  }
  // 8.6, 8.7. The command result; on success the new kit waits for the user.
  auto finished = finish_security_result(backend, std::move(result), env.now());
  if (!finished) return std::unexpected(finished.error());
  // The kit holds the same key whose digest went into the key change; the caller gets only the
  // label and the time.
  backend.pending_kit.emplace(*recovery_key, *finished, *created_at);
  backend.recovery_kit_confirmed = false;
  return IssuedKit{std::string(kRecoveryKitLabel), *created_at};
}

}  // namespace tovren::keys::maintenance
