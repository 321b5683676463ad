// Unlock: turns the locked workspace on disk into the open session. Proves
// the secret against the key metadata, takes the instance lock, settles what
// an interrupted key change, restore, creation or write left behind, opens
// and checks the database, binds it to its anchor and installs the session
// with a fresh epoch. The unlock by recovery key also sets a new password
// (both slots resealed for the same data key) and keeps a new pending kit.
//
// Every failure leaves the workspace locked, no session installed, the
// controller in state 0 (or as it was for a refusal) and every secret buffer
// wiped; its reason is a session event (once the attempt began) and a
// SecurityCommandError.
//
// Threads: a blocking worker that holds the backend's lock for the call.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/gateway_errors.h"
#include "app/security_backend.h"
#include "infrastructure/keys/key_slots.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/password_rekey.h"
#include "infrastructure/keys/recovery_key.h"

namespace tovren::keys {

// The recovery path's extra inputs; both stay in the caller's wiped buffers.
struct RecoveryUnlock {
  std::span<const std::uint8_t> new_password;  // UTF-8
  const RecoveryKey* typed_key = nullptr;      // the normalised typed key
};

// The whole unlock of `database_path` with `secret`. On success the
// recovery-kit-confirmed flag is cached in the backend (and, on the recovery
// path, a new pending kit kept there). The caller holds backend.lock().
std::expected<void, app::SecurityCommandError> unlock_workspace(app::SecurityBackend& backend,
                                                                const std::filesystem::path& database_path,
                                                                const WorkspaceSecret& secret,
                                                                std::optional<RecoveryUnlock> recovery,
                                                                const LifecycleEnvironment& env = {});

// The two forms the unlock commands use.
std::expected<void, app::SecurityCommandError> unlock_with_password(app::SecurityBackend& backend,
                                                                    std::span<const std::uint8_t> password,
                                                                    const LifecycleEnvironment& env = {});
std::expected<void, app::SecurityCommandError> unlock_with_recovery_key(app::SecurityBackend& backend,
                                                                        const RecoveryKey& recovery_key,
                                                                        std::span<const std::uint8_t> new_password,
                                                                        const LifecycleEnvironment& env = {});

// After a recovery-key unlock: reseals both slots of the open session's key
// metadata for its data key under the new password and the same recovery
// key. Capture and lease (mode 5) refusals end with their code (event of kind
// 0); otherwise an event of kind 1 with the codes and the commit mark. An
// outcome in doubt counts one more in-flight hold on the session's gate.
KeyChangeResult reset_password_after_recovery(app::SessionController& controller,
                                              std::span<const std::uint8_t> new_password,
                                              std::span<const std::uint8_t, 32> recovery_digest,
                                              const LifecycleEnvironment& env = {});

// The password rule of every new password: valid UTF-8, at least 6 Unicode
// scalar values and at most kMaxSecretBytes bytes (the longest secret taken:
// 4,096 Latin letters, 2,048 Arabic ones).
inline constexpr std::size_t kMinPasswordScalars = 6;
bool password_meets_policy(std::span<const std::uint8_t> password) noexcept;

}  // namespace tovren::keys
