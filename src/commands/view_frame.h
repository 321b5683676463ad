// The frame of the view commands, which page through and count committed
// data, and of the review, activity and account commands that answer in the
// same ViewError body:
// 1. the session's ticket and the command's read port are fetched from the
//    session services (either missing: the gateway's WORKSPACE_LOCKED body
//    with "The workspace is not available right now.", and nothing runs);
// 2. the top-level arguments are taken by key (a missing key or a value of
//    the wrong JSON type answers the shell's own text, not a ViewError);
// 3. the session's epoch is noted and the work runs as one task of the
//    blocking pool: session_check first (a refusal is the task's result),
//    then the command's own parsing and its read through the port;
// 4. back in the body session_check runs again, and its refusal replaces
//    whatever the task gave, success included;
// 5. the reply is written as one compact JSON object, or the failure as
//    {"code", "message"}.
//
// Invariants: every request is answered exactly once; a task that throws or
// is dropped unrun answers PERSISTENCE_UNAVAILABLE; a command never answers
// with data read from a session that ended, changed epoch or began closing
// while it ran. The frame holds no lock while the task runs.
//
// Also here: the limits shared by the paged view commands and the row
// budget of a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_request.h"
#include "app/session_controller.h"
#include "app/session_services.h"
#include "base/json.h"
#include "domain/view_error.h"

namespace tovren::app {
class Application;
}

namespace tovren::commands {

// The budget of the rows of one page: the sum of each row's compact JSON
// length, each row written on its own (brackets and the rest of the reply
// not counted).
inline constexpr std::size_t kMaxViewRowsBytes = 2'097'152;
// The longest whole reply, where a command measures its reply.
inline constexpr std::size_t kMaxViewReplyBytes = 4'194'304;
// The largest identifier a view command accepts (2^53 - 1).
inline constexpr std::int64_t kMaxViewId = 9'007'199'254'740'991;

using ViewReply = std::expected<json::Json, domain::ViewError>;

// What the frame fetched: the application, the session's ticket (its
// controller, workspace path and the epoch noted when the command started),
// and the message the frame's own failures carry (the session checks, a
// task that threw or never ran): the query message, unless a command family
// of its own sets its message.
struct ViewSession {
  std::shared_ptr<app::Application> app;
  app::SessionTicket ticket;
  std::string_view message = domain::kViewQueryFailedMessage;

  // The frame's failure with `code` and the session's message.
  domain::ViewError failure(std::string_view code) const { return {std::string(code), std::string(message)}; }
};

// Step 1: the session's ticket. Answers the gateway's body and gives nothing
// when the session services hold none.
std::optional<ViewSession> open_view_session(app::CommandRequest& request);

// The application's session services (null without an application).
std::shared_ptr<app::SessionServices> view_services(const ViewSession& session);
// Answers the gateway's WORKSPACE_LOCKED body.
void answer_workspace_unavailable(app::CommandRequest& request);

// Step 1 for the read port of type Port (fetched after the ticket): nothing,
// after the gateway's body, when it is missing.
template <typename Port>
std::shared_ptr<Port> view_port(app::CommandRequest& request, const ViewSession& session) {
  const std::shared_ptr<app::SessionServices> services = view_services(session);
  std::shared_ptr<Port> port = services ? services->service<Port>() : nullptr;
  if (!port) answer_workspace_unavailable(request);
  return port;
}

// Step 1 whole: the session's ticket, then the port of type Port; nothing
// (after the gateway's body) when either is missing.
template <typename Port>
struct PortSession {
  ViewSession session;
  std::shared_ptr<Port> port;
};
template <typename Port>
std::optional<PortSession<Port>> open_view_port(app::CommandRequest& request) {
  auto session = open_view_session(request);
  if (!session) return std::nullopt;
  auto port = view_port<Port>(request, *session);
  if (!port) return std::nullopt;
  return PortSession<Port>{std::move(*session), std::move(port)};
}

// Step 2: the raw JSON value of `key`; nothing (after the shell's argument
// text) when the arguments lack it.
std::optional<json::Json> raw_view_argument(app::CommandRequest& request, std::string_view key);

// Step 2 for an identifier the bridge types: the signed 64-bit integer of
// `key`; a text, a fraction or a value beyond that range is the shell's
// argument error, as is a missing key.
std::optional<std::int64_t> int64_view_argument(app::CommandRequest& request, std::string_view key);

// The session is still the one the command started in: the registry serves
// the noted epoch, the controller is alive and check_workspace_lease holds.
// WORKSPACE_LOCKED (no session, another epoch), WORKSPACE_BUSY, APP_CLOSING.
std::expected<void, domain::ViewError> session_check(const ViewSession& session);

using ViewWork = std::move_only_function<ViewReply(const ViewSession&)>;

// Steps 3 to 5 on the blocking pool; returns at once.
void run_view_command(app::CommandRequest request, ViewSession session, ViewWork work);

// The second session check and the answer of an already computed result.
void answer_view(app::CommandRequest& request, const ViewSession& session, ViewReply reply);

// The row budget of one page (see kMaxViewRowsBytes): a row that fits is
// kept; the first row that would pass the budget ends the page before it
// when a row is kept already (Stop), and is RESPONSE_TOO_LARGE when it would
// be the first. A sum equal to the budget fits.
class RowBudget {
 public:
  enum class Admit : std::uint8_t { Keep, Stop };
  std::expected<Admit, domain::ViewError> admit(std::size_t row_bytes);
  std::size_t kept() const { return kept_; }

 private:
  std::size_t used_ = 0;
  std::size_t kept_ = 0;
};

// offset + rows when that is less than count, else none (the last page, or a
// page beyond the end).
std::optional<std::uint64_t> next_page_offset(std::uint64_t offset, std::uint64_t rows, std::uint64_t count);

// RESPONSE_TOO_LARGE when the compact reply text passes kMaxViewReplyBytes.
std::expected<void, domain::ViewError> check_reply_size(std::string_view compact_reply);
// The same for a reply value (PERSISTENCE_UNAVAILABLE when it cannot be
// written).
std::expected<void, domain::ViewError> check_reply_json(const json::Json& reply);

// The byte length of the value's compact JSON text; PERSISTENCE_UNAVAILABLE
// when it cannot be written.
std::expected<std::size_t, domain::ViewError> compact_json_length(const json::Json& value);

// Appends each of `rows` written by `write` to `out` (a JSON array or a
// vector of values) while the row budget keeps it: the first row the budget
// stops ends the rows; a row too large to be the first is the budget's
// error, as is a row whose length cannot be taken.
template <typename Row, typename Write, typename Out>
std::expected<void, domain::ViewError> append_budgeted_rows(const std::vector<Row>& rows, Write&& write, Out& out) {
  RowBudget budget;
  for (const Row& row : rows) {
    json::Json written = write(row);
    auto length = compact_json_length(written);
    if (!length) return std::unexpected(length.error());
    auto admitted = budget.admit(*length);
    if (!admitted) return std::unexpected(admitted.error());
    if (*admitted == RowBudget::Admit::Stop) break;
    out.push_back(std::move(written));
  }
  return {};
}

// next_page_offset as a JSON value: the offset, or null.
json::Json next_offset_json(std::uint64_t offset, std::uint64_t rows, std::uint64_t count);

// The reply of one page that starts at `offset`: {"rows", "count",
// "revision", "next_offset"}, the rows each written by `write` within the row
// budget (append_budgeted_rows) and the next offset counted over the rows
// kept. PERSISTENCE_UNAVAILABLE when `count` is negative.
template <typename Row, typename Write>
ViewReply paged_rows_reply(const std::vector<Row>& rows, Write&& write, std::int64_t count, std::string revision,
                           std::uint64_t offset) {
  if (count < 0) return std::unexpected(domain::persistence_unavailable());
  json::Json written = json::Json::array();
  if (auto kept = append_budgeted_rows(rows, std::forward<Write>(write), written); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  const std::uint64_t taken = written.size();
  json::Json reply = json::Json::object();
  reply["rows"] = std::move(written);
  reply["count"] = static_cast<std::uint64_t>(count);
  reply["revision"] = std::move(revision);
  reply["next_offset"] = next_offset_json(offset, taken, static_cast<std::uint64_t>(count));
  return reply;
}

}  // namespace tovren::commands
