// The restore lock: takes the open workspace out of the session controller
// so that a restore can replace its files while nobody else uses it. The
// taken workspace carries the connection, the admission gate and the
// instance lock; the controller stays transitional with its close pending
// until the restore installs a session again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "app/session_controller.h"
#include "domain/outcome_codes.h"

namespace tovren::keys {

struct RestoreTakeover {
  std::shared_ptr<app::OpenWorkspace> workspace;  // connection, gate, instance lock
  std::filesystem::path session_path;
  std::shared_ptr<app::SessionController> controller;
  std::uint64_t epoch = 0;  // the new session epoch
};

// `guard` comes from SessionController::begin_close. Refusals:
// SESSION_STORAGE_FAILED (epoch counter exhausted, no session path),
// WORKSPACE_LOCKED (no open session), SESSION_BUSY (the gate did not drain,
// or someone else holds the open workspace); the session stays as it was.
std::expected<RestoreTakeover, domain::LeaseRefusal> lock_session_for_restore(app::SessionCloseGuard guard);

}  // namespace tovren::keys
