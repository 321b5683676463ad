// The recovery kit awaiting delivery: proving that the pending kit still
// belongs to the key metadata on disk and that the session reads its own
// database (load_recovery_kit_state), and recording the user's confirmation
// as the "security_recovery_kit_confirmed" row of app_metadata, which holds
// the digest of the key-metadata image the kit belongs to (so every later key
// change makes it stale without touching it).
//
// Nothing is written before the confirmation's write transaction; the
// pending kit survives every failure.
//
// Threads: blocking tasks of the security commands, holding the backend's
// lock around the call.
#pragma once

#include <expected>

#include "app/gateway_errors.h"
#include "app/security_backend.h"
#include "app/session_controller.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::keys {

inline constexpr std::string_view kKitConfirmedKey = "security_recovery_kit_confirmed";

std::expected<void, app::SecurityCommandError> load_recovery_kit_state(app::SecurityBackend& backend);
std::expected<void, app::SecurityCommandError> confirm_recovery_kit(app::SecurityBackend& backend);

// The read-only check of the session: lease in mode 4, the connection check,
// the strict file set, a second read-only connection showing the committed
// mark. A failure under the connection lock retires the connection.
std::expected<void, app::SecurityCommandError> check_session_readable(const app::SessionTicket& ticket);

// The session event of a security write: outcome 1 committed, 2 unknown (the
// gate then counts one more outcome in doubt), 0 otherwise; its codes with
// "WRITE_SECURITY" last.
void record_security_write(app::SessionController& controller, std::uint64_t epoch, std::uint8_t outcome,
                           std::vector<std::string> codes);

}  // namespace tovren::keys
