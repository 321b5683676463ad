// JSON bodies of the gateway's and the secure commands' failures.
#include "app/gateway_errors.h"

#include <array>
#include <nlohmann/json.hpp>

namespace tovren::app {
namespace {

// Indexed by the numeric value of SessionGateErrorKind, so the order must match the enum:
// WorkspaceLocked is 1 and picks "WORKSPACE_LOCKED". Reordering either side alone still compiles
// but sends wrong codes.
constexpr std::array<std::string_view, 3> kGateCodes = {"PERSISTENCE_UNAVAILABLE", "WORKSPACE_LOCKED",
                                                        "APP_CLOSING"};

}  // namespace

SessionGateError SessionGateError::workspace_locked() {
  return {SessionGateErrorKind::WorkspaceLocked, std::string(kWorkspaceLockedMessage)};
}
SessionGateError SessionGateError::app_closing() {
  return {SessionGateErrorKind::AppClosing, std::string(kAppClosingMessage)};
}
SessionGateError SessionGateError::persistence_unavailable() {
  return {SessionGateErrorKind::PersistenceUnavailable, std::string(kPersistenceUnavailableMessage)};
}

// A kind past the table's end, such as 3, gives an empty view instead of an out-of-bounds read.
// The views refer to string literals, so callers may keep them.
std::string_view session_gate_error_code(SessionGateErrorKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kGateCodes.size() ? kGateCodes[index] : std::string_view{};
}

SessionGateError gate_error_for_refusal(domain::LeaseRefusal refusal) {
  using domain::LeaseRefusal;
  // With no default label, the compiler can warn when a new refusal is not listed; a value that
  // matches no case still ends as persistence_unavailable.
  switch (refusal) {
    case LeaseRefusal::WorkspaceLocked:
    case LeaseRefusal::SessionStaleEpoch:
      return SessionGateError::workspace_locked();
    case LeaseRefusal::SessionClosing:
      return SessionGateError::app_closing();
    case LeaseRefusal::SessionBusy:
    case LeaseRefusal::WriteUnacknowledged:
    case LeaseRefusal::SessionStorageFailed:
      break;
  }
  return SessionGateError::persistence_unavailable();
}

// The code follows from the kind but the message is copied as it stands, so a default-constructed
// error gives WORKSPACE_LOCKED with an empty message.
json::Json gate_error_json(const SessionGateError& error) {
  json::Json body = json::Json::object();
  body["code"] = std::string(session_gate_error_code(error.kind));
  body["message"] = error.message;
  return body;
}

// Each optional is tested for presence, not content: a detail holding "" is still written, and an
// absent one leaves its member out rather than null.
json::Json security_error_json(const SecurityCommandError& error) {
  json::Json body = json::Json::object();
  body["code"] = std::string(domain::security_error_kind_code(error.kind));
  if (error.retry_after_ms) body["retry_after_ms"] = *error.retry_after_ms;
  if (error.detail) body["detail"] = *error.detail;
  if (error.folder) body["folder"] = *error.folder;
  if (error.file_name) body["file_name"] = *error.file_name;
  return body;
}

}  // namespace tovren::app
