// The two small error bodies that answer a command when it cannot reach the
// session (SessionGateError) and when a secret-bearing command fails
// (SecurityCommandError). Both are always failure values, never successes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "domain/outcome_codes.h"

namespace tovren::app {

enum class SessionGateErrorKind : std::uint8_t {
  PersistenceUnavailable = 0,
  WorkspaceLocked = 1,
  AppClosing = 2,
};

inline constexpr std::string_view kWorkspaceLockedMessage = "The workspace is not available right now.";
inline constexpr std::string_view kAppClosingMessage = "The application is closing.";
inline constexpr std::string_view kPersistenceUnavailableMessage = "The application database is unavailable.";

struct SessionGateError {
  SessionGateErrorKind kind = SessionGateErrorKind::WorkspaceLocked;
  std::string message;  // the producer's text; the body owns a copy

  // The three pairs the gateway and the failed service lookups send.
  static SessionGateError workspace_locked();
  static SessionGateError app_closing();
  static SessionGateError persistence_unavailable();
};

std::string_view session_gate_error_code(SessionGateErrorKind kind) noexcept;

// The gateway's body for a session refusal: WORKSPACE_LOCKED and
// SESSION_STALE_EPOCH give WORKSPACE_LOCKED, SESSION_CLOSING gives
// APP_CLOSING, every other refusal PERSISTENCE_UNAVAILABLE.
SessionGateError gate_error_for_refusal(domain::LeaseRefusal refusal);

struct SecurityCommandError {
  domain::SecurityErrorKind kind = domain::SecurityErrorKind::Internal;
  std::optional<std::uint64_t> retry_after_ms;  // set only by throttling secure commands
  // What a refused backup destination lacks (BACKUP_DESTINATION_UNSUPPORTED):
  // "name_too_long", "path_too_long" or "name_not_text"; why the workspace's
  // folder cannot take a workspace (WORKSPACE_PATH_UNSUPPORTED):
  // "path_too_long"; why a folder of the program's own was not used
  // (ANCHOR_ROOT_UNPROTECTED): "writable_by_others", "owned_by_another_user",
  // "not_writable" (the product folder, which the user made read-only, or a
  // folder of the workspace whose mode cannot be changed back),
  // "link" (a link where a folder or file of the program's own belongs) or
  // "wrong_kind" (a file where a folder belongs, or a folder where a file).
  std::optional<std::string> detail = std::nullopt;
  // The folder a refusal of a folder of the program's own names
  // (ANCHOR_ROOT_UNPROTECTED), as an absolute path.
  std::optional<std::string> folder = std::nullopt;
  // The name of the file a refusal of a chosen backup refers to (backup_choose
  // refusing the file the user just picked), so that it is not taken for a
  // file chosen earlier.
  std::optional<std::string> file_name = std::nullopt;
};

// {"code":..., "message":...} in this order.
json::Json gate_error_json(const SessionGateError& error);
// {"code":...} and, only when a delay is present (0 included), "retry_after_ms"
// as an integer; then "detail", "folder" and "file_name" when there are.
json::Json security_error_json(const SecurityCommandError& error);

}  // namespace tovren::app
