// The security backend's key change: the password change (with or without a
// rotation of the data key) and the recovery-kit reissue. Every successful
// change makes a new recovery key, whose kit waits in the backend until the
// user saves and confirms it.
//
// Threads: the secure commands' blocking tasks, holding the backend's lock
// around the whole call. Takes the workspace lease without waiting and holds
// the connection lock for the whole key change.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "app/gateway_errors.h"
#include "app/security_backend.h"
#include "infrastructure/keys/key_slots.h"
#include "application/workspace/maintenance/key_rotation.h"

namespace tovren::keys::maintenance {

// What the caller learns of the new kit: never the recovery key itself.
struct IssuedKit {
  std::string workspace_label;  // "Tovren workspace"
  std::string created_at;       // the kit's creation time text
};

// The password change (`new_password` set) or the reissue (no new password,
// `rotate` false). `credential` must be a password. The caller holds
// backend.lock(). Errors: THROTTLED, WRONG_SECRET, PASSWORD_POLICY, BUSY,
// INTERNAL and the kinds of the failing code.
std::expected<IssuedKit, app::SecurityCommandError> change_password_rotate(
    app::SecurityBackend& backend, const WorkspaceSecret& credential,
    std::optional<std::span<const std::uint8_t>> new_password, bool rotate, const RotationOptions& options = {},
    const LifecycleEnvironment& env = {});

}  // namespace tovren::keys::maintenance
