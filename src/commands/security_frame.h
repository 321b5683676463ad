// The frame every secure command runs in: its secret arguments moved at once
// into wiping buffers, its work run as one blocking task that tries the
// security backend's lock without waiting (BUSY while another secure command
// holds it, INTERNAL once it is poisoned) and keeps it to the end, and its
// outcome answered as the reply or as the {code[, retry_after_ms]} body.
//
// Invariants:
// - at most one secure command does work at a time; a second one never
//   queues, it answers BUSY at once and touches nothing;
// - every secret buffer is wiped over its whole capacity on every path
//   (success, refusal, a later argument that fails to decode, a task that is
//   dropped before it ran, an exception), and the JSON copy of a secret
//   argument is overwritten as soon as it was read;
// - a body that throws poisons the lock for the rest of the process and its
//   command answers INTERNAL; so does a task the runtime did not run.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_request.h"
#include "app/gateway_errors.h"
#include "app/security_backend.h"
#include "base/json.h"
#include "base/secret.h"
#include "infrastructure/keys/key_slots.h"

namespace tovren::app {
class Application;
}

namespace tovren::commands {

// The longest secret argument, in UTF-8 bytes. Its buffer holds one byte
// more, so that a longer text is taken as its first kSecretTextLimit + 1
// bytes: over the limit wherever it is used, never an argument that does not
// decode. A new password that long breaks the password rule
// (PASSWORD_POLICY); a password to check opens no slot, since none longer
// than the limit is ever sealed, and so is a wrong secret after the same key
// derivation and with the same back-off as any other; a typed recovery key
// that long is malformed, a wrong secret too.
inline constexpr std::size_t kSecretTextLimit = keys::kMaxSecretBytes;
using SecretText = SecretBuffer<kSecretTextLimit + 1>;

using SecureResult = std::expected<json::Json, app::SecurityCommandError>;

// What a body works with: the application (its managed state) and the
// backend whose lock the frame holds for the body's whole run.
struct SecureCall {
  std::shared_ptr<app::Application> app;
  app::SecurityBackend& backend;
};

using SecureBody = std::move_only_function<SecureResult(SecureCall& call)>;

// The shell's own answer to an argument that is missing or of the wrong type:
// a JSON text, not a security error body.
std::string argument_error_text(std::string_view command, std::string_view key);

// The text argument `key` moved into a wiping buffer (a text over the limit
// as its first kSecretTextLimit + 1 bytes); the JSON's copy is overwritten
// whole. nullopt when it is missing or not text.
std::optional<SecretText> take_secret_argument(app::CommandRequest& request, std::string_view key);
std::optional<bool> bool_argument(const app::CommandRequest& request, std::string_view key);

// Answers the request with the shell's argument error for `key`.
void reject_argument(app::CommandRequest& request, std::string_view key);

// The same for an argument that may be missing: for a key the arguments
// lack, the detail reads "command <name> missing required key <key>"; for a
// value of another kind, the general detail of reject_argument.
void reject_argument_or_missing(app::CommandRequest& request, std::string_view key);

// Starts `body` on the runtime's blocking pool under the backend's lock and
// answers the request with its outcome. Returns at once; the request (and
// every buffer the body owns) moves into the task.
void run_secure_command(app::CommandRequest request, SecureBody body);

// Reply shapes.
json::Json recovery_kit_view_json(std::string_view workspace_label, std::string_view created_at);
json::Json security_state_json(std::string_view workspace, bool recovery_kit_confirmed);
json::Json saved_kit_json(const std::optional<std::string>& file_name);

}  // namespace tovren::commands
