// The health status command: whether the open workspace is readable, carries
// the current schema and was set up completely. Runs inline on the thread
// that delivers commands and may hold it for up to 3 seconds while it waits
// for the workspace lease.
#pragma once

#include <chrono>
#include <expected>

#include "app/command_request.h"
#include "app/gateway_errors.h"

namespace tovren::app {

class SessionServices;

struct HealthStatus {
  bool is_healthy = false;
};

// The check itself on the registry's session: the registry's ticket,
// workspace info and admission gate (WorkspaceLocked when one is missing);
// an admission of kind 4 (AppClosing when the gate is closing or drained,
// WorkspaceLocked otherwise); the read lease (its refusal recorded in the
// session event log and mapped like the gateway's); a snapshot of the
// session connection (a poisoned connection mutex, a snapshot that cannot be
// opened, a schema that is not current or a failed query:
// PersistenceUnavailable; a snapshot failure also fences the session); the
// "foundation_status" row of app_metadata, healthy exactly when it holds
// "healthy"; and a last check of the session with the ticket, whose failure
// replaces any earlier result.
std::expected<HealthStatus, SessionGateError> check_health_status(
    const SessionServices& services, std::chrono::milliseconds lease_wait = std::chrono::milliseconds(3'000));

// Answers {"is_healthy":..., "version":"1.0.0"} or a session gate body;
// whatever arguments the request carries are ignored.
void get_health_status(CommandRequest request);

}  // namespace tovren::app
