// The health status command: one row read through a snapshot under the read
// lease, with the session checked again before the answer.
#include "app/health_status.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/application.h"
#include "app/session_services.h"
#include "app/workspace_lease.h"
#include "infrastructure/database/schema_currency.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::app {
namespace {

constexpr std::string_view kHealthVersion = "1.0.0";
constexpr std::string_view kHealthyValue = "healthy";

// The setup row: true when it holds exactly "healthy", false when it is
// missing or holds anything else; nullopt when the query fails.
std::optional<bool> read_foundation_status(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT value FROM app_metadata WHERE key = ?1");
  if (!statement || !statement->bind_text(1, "foundation_status")) return std::nullopt;
  auto step = statement->step();
  if (!step) return std::nullopt;
  if (*step == sqlite::StepResult::Done) return false;
  return statement->column_type(0) == sqlite::ColumnType::Text && statement->column_text(0) == kHealthyValue;
}

// The read under the lease: connection mutex, snapshot, schema currency, the
// setup row. The snapshot ends (its connection kept after a clean read)
// before the mutex is unlocked.
std::expected<bool, SessionGateError> read_under_lease(WorkspaceLease& lease) {
  const auto& cell = lease.workspace()->connection;
  if (!cell) return std::unexpected(SessionGateError::persistence_unavailable());
  auto record = cell->lock();
  if (!record) return std::unexpected(SessionGateError::persistence_unavailable());
  auto snapshot = database::open_read_snapshot(**record, nullptr, nullptr);
  if (!snapshot) {
    // A refused wrap leaves the session usable in other readers; here every
    // failure after the mutex fences it, as a snapshot that could not be
    // trusted must, but one whose checks could not look at the files at all
    // (a folder the user may no longer use).
    if (!snapshot.error().folder_denied) (*record)->retired = true;
    return std::unexpected(SessionGateError::persistence_unavailable());
  }
  if (!database::check_schema_current(snapshot->connection())) {
    return std::unexpected(SessionGateError::persistence_unavailable());
  }
  auto healthy = read_foundation_status(snapshot->connection());
  if (!healthy) return std::unexpected(SessionGateError::persistence_unavailable());
  // A clean read leaves its connection to the session's next read.
  database::keep_read_snapshot(**record, std::move(*snapshot));
  return *healthy;
}

// The same read beside a running write, on the connection it lent
// (database::open_snapshot_beside). Nothing when no snapshot could be had
// beside the write: the read waits for the write's end instead.
std::optional<std::expected<bool, SessionGateError>> read_beside_write(WorkspaceLease& lease) {
  const auto& cell = lease.workspace()->connection;
  if (!cell) return std::unexpected(SessionGateError::persistence_unavailable());
  auto snapshot = database::open_snapshot_beside(*cell, nullptr, nullptr);
  if (!snapshot) {
    if (snapshot.error() == database::BesideSnapshotFailure::Unavailable) return std::nullopt;
    return std::unexpected(SessionGateError::persistence_unavailable());
  }
  if (!database::check_schema_current(snapshot->connection())) {
    return std::unexpected(SessionGateError::persistence_unavailable());
  }
  auto healthy = read_foundation_status(snapshot->connection());
  if (!healthy) return std::unexpected(SessionGateError::persistence_unavailable());
  database::keep_snapshot_beside(*cell, std::move(*snapshot));
  return *healthy;
}

}  // namespace

std::expected<HealthStatus, SessionGateError> check_health_status(const SessionServices& services,
                                                                  std::chrono::milliseconds lease_wait) {
  auto ticket = services.service<SessionTicket>();
  auto info = services.service<SessionWorkspaceInfo>();
  auto gate = services.service<AdmissionGate>();
  if (!ticket || !info || !gate) return std::unexpected(SessionGateError::workspace_locked());

  std::expected<bool, SessionGateError> outcome = std::unexpected(SessionGateError::workspace_locked());
  {
    auto permit = gate->admit(info->epoch, admission_kind::kReadLease);
    if (!permit) {
      return std::unexpected(permit.error() == domain::AdmissionError::AppClosing ? SessionGateError::app_closing()
                                                                                 : SessionGateError::workspace_locked());
    }
    std::optional<std::expected<WorkspaceLease, LeaseFailure>> taken;
    taken.emplace(take_workspace_lease(*ticket, kLeaseModeRead, lease_wait, nullptr, LeaseBeside::Read));
    std::optional<std::expected<bool, SessionGateError>> beside;
    if (*taken && (*taken)->beside()) {
      beside = read_beside_write(**taken);
      if (!beside) {
        // The write holds the file: this read waits for its end.
        refuse_reads_beside(**taken);
        release_workspace_lease(std::move(**taken));
        taken.reset();
        taken.emplace(take_workspace_lease(*ticket, kLeaseModeRead, lease_wait));
      }
    }
    std::expected<WorkspaceLease, LeaseFailure>& lease = *taken;
    if (!lease) {
      outcome = std::unexpected(gate_error_for_refusal(lease.error().refusal));
    } else {
      outcome = beside ? std::move(*beside) : read_under_lease(*lease);
      if (auto still = check_workspace_lease(lease->controller(), lease->epoch()); !still) {
        outcome = std::unexpected(gate_error_for_refusal(still.error()));
      }
      release_workspace_lease(std::move(*lease));
    }
    // The permit is released here, after the lease.
  }

  auto controller = ticket->controller.lock();
  if (!controller) return std::unexpected(SessionGateError::workspace_locked());
  if (auto still = check_workspace_lease(*controller, ticket->epoch); !still) {
    return std::unexpected(gate_error_for_refusal(still.error()));
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return HealthStatus{*outcome};
}

void get_health_status(CommandRequest request) {
  auto status = check_health_status(*request.app->session_services());
  if (!status) {
    request.responder.reject(gate_error_json(status.error()));
    return;
  }
  json::Json reply = json::Json::object();
  reply["is_healthy"] = status->is_healthy;
  reply["version"] = std::string(kHealthVersion);
  request.responder.resolve(reply);
}

}  // namespace tovren::app
