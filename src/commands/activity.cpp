// The activity log commands over the activity reader.
#include "commands/activity.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "application/committed/activity_reader.h"
#include "commands/activity_cursor.h"
#include "commands/view_frame.h"

namespace tovren::commands {
namespace {

using committed_services::ActivityReader;
using json::Json;

// Turns a bare code into the refusing side of a ViewReply, so an argument check can refuse in one
// return statement.
ViewReply refuse_activity(std::string_view code) { return std::unexpected(domain::view_error(code)); }

// Null means the key is absent. A key that holds JSON null gives a non-null pointer, so the bodies
// test is_null() as well for their optional arguments. The pointer reaches into `arguments` and
// holds while that object lives unchanged.
const Json* activity_argument(const Json& arguments, const char* key) {
  const auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

// The argument object's keys are all among `allowed` and `required` are there.
bool activity_argument_keys(const Json& arguments, std::initializer_list<std::string_view> allowed,
                   std::initializer_list<const char*> required) {
  // The command bodies run this check before any lookup, and afterwards dereference their required
  // arguments without a null test. Dropping a key from `required` would therefore need a test at
  // its use.
  if (!arguments.is_object()) return false;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    // An unknown key refuses the request instead of being ignored, so a misspelt "cursors" is not
    // mistaken for a request without a cursor.
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) return false;
  }
  for (const char* key : required) {
    // Presence is all that counts here: a required key holding null passes and is left to the type
    // checks of the command body.
    if (!arguments.contains(key)) return false;
  }
  return true;
}

// The compact text within the reply cap, read back as the reply value.
ViewReply capped_activity_reply(const Json& reply) {
  std::string text;
  try {
    // Writing the text can throw, and the throw must end as a reply, so it becomes a persistence
    // refusal here.
    text = json::dump(reply);
  } catch (const std::exception&) {
    return std::unexpected(domain::persistence_unavailable());
  }
  if (auto fits = check_reply_size(text); !fits) return std::unexpected(fits.error());
  // The first limit follows the text's own length, so the reply cap checked above stays the one
  // size rule for replies.
  auto value = json::parse_strict(text, json::ParseLimits{text.size() + 1, 256});
  if (!value) return std::unexpected(domain::persistence_unavailable());
  return std::move(*value);
}

}  // namespace

ViewReply write_activity_page(const std::vector<committed::ActivityRow>& rows, std::size_t limit,
                              const domain::ActivityFilter& filter, const std::optional<std::string>& recording_start) {
  // Each row measured alone; the page ends at the limit or the row budget.
  std::size_t budget = 2;
  std::size_t placed = 0;
  bool stopped = false;
  Json written_rows = Json::array();
  for (const committed::ActivityRow& row : rows) {
    Json written = committed::encode_activity_record(row.record);
    auto length = compact_json_length(written);
    if (!length) return std::unexpected(length.error());
    // Tested before the row is charged to the budget. With a limit of 50 the reader is asked for
    // 51 rows, and reaching the 51st here proves that another page exists; that row is dropped and
    // comes back as the first of the next page.
    if (placed == limit) {
      stopped = true;
      break;
    }
    // The opening 2 covers the array's brackets and the 1 a comma. Rows of 10 and 20 bytes give 2
    // + 11 + 21 = 34, one more than the 33 bytes of the written array, since the last row has no
    // comma.
    budget += *length + 1;
    if (budget > kMaxViewRowsBytes) {
      stopped = true;
      break;
    }
    written_rows.push_back(std::move(written));
    ++placed;
  }
  // Stays null when the loop ran out of rows, which tells the caller that the feed ends with this
  // page.
  Json next = nullptr;
  if (stopped) {
    // run_activity_page passes a limit of at least 1, so stopping with nothing placed means that
    // the first row alone broke the budget. The refusal also guards the next line, where placed -
    // 1 would wrap below zero.
    if (placed == 0) return refuse_activity("RESPONSE_TOO_LARGE");
    // The cursor names the last row placed, not the one left over, because the next page starts
    // after it. Rows are placed without gaps, so with 3 placed the last one is rows[2].
    auto cursor = encode_activity_cursor(filter, rows[placed - 1].position);
    if (!cursor) return std::unexpected(cursor.error());
    next = std::move(*cursor);
  }
  Json reply = Json::object();
  reply["rows"] = std::move(written_rows);
  reply["next_cursor"] = std::move(next);
  reply["rename_export_recording_started_at"] = recording_start ? Json(*recording_start) : Json(nullptr);
  return capped_activity_reply(reply);
}

namespace {

// Checks run in a fixed order that decides which code a request with several errors gets: keys,
// limit, filter, cursor. The cursor has to come last because decoding compares it with the filter
// already read.
ViewReply run_activity_page(const ActivityReader& reader, const app::SessionTicket& ticket, const Json& arguments) {
  if (!activity_argument_keys(arguments, {"filter", "limit", "cursor"}, {"filter", "limit"})) return refuse_activity("INVALID_FILTER");
  const std::optional<std::uint64_t> limit = json::as_unsigned(*activity_argument(arguments, "limit"));
  if (!limit || *limit < 1 || *limit > 200) return refuse_activity("INVALID_PAGE");
  auto filter = read_activity_filter(*activity_argument(arguments, "filter"));
  if (!filter) return std::unexpected(filter.error());
  std::optional<domain::ActivityKey> after;
  // A cursor that is missing or null leaves `after` empty, which asks for the first page.
  if (const Json* cursor = activity_argument(arguments, "cursor"); cursor != nullptr && !cursor->is_null()) {
    if (!cursor->is_string()) return refuse_activity("ACTIVITY_CURSOR_INVALID");
    auto decoded = decode_activity_cursor(cursor->get_ref<const std::string&>(), *filter);
    if (!decoded) return std::unexpected(decoded.error());
    after = std::move(decoded->last);
  }
  // The extra row is how write_activity_page learns that more follows. The limit is at most 200 by
  // now, so the sum is at most 201 and the cast loses nothing.
  auto page = reader.activity_page(ticket, *filter, after, static_cast<std::uint32_t>(*limit + 1));
  if (!page) return std::unexpected(std::move(page.error()));
  return write_activity_page(page->rows, static_cast<std::size_t>(*limit), *filter,
                             page->rename_export_recording_started_at);
}

ViewReply run_activity_export_detail(const ActivityReader& reader, const app::SessionTicket& ticket, const Json& arguments) {
  if (!activity_argument_keys(arguments, {"exportId", "includeFilter", "accountId"}, {"exportId", "includeFilter"})) {
    return refuse_activity("ACTIVITY_REF_UNKNOWN");
  }
  const std::optional<std::int64_t> export_id = json::as_signed(*activity_argument(arguments, "exportId"));
  const std::optional<bool> include_filter = json::as_bool(*activity_argument(arguments, "includeFilter"));
  const Json* account = activity_argument(arguments, "accountId");
  std::optional<std::int64_t> account_id;
  // An accountId of the wrong type refuses even when the filter is not asked for; null counts as
  // not given.
  if (account != nullptr && !account->is_null()) {
    account_id = json::as_signed(*account);
    if (!account_id) return refuse_activity("ACTIVITY_REF_UNKNOWN");
  }
  if (!export_id || !include_filter) return refuse_activity("ACTIVITY_REF_UNKNOWN");
  // The recorded filter is handed out under an account alone. Without includeFilter the account
  // may be missing, and the reader then gets an empty one.
  if (*include_filter && !account_id) return refuse_activity("ACCOUNT_SCOPE_REQUIRED");
  if (!domain::is_activity_id(*export_id) || (account_id && !domain::is_activity_id(*account_id))) {
    return refuse_activity("ACTIVITY_REF_UNKNOWN");
  }
  auto detail = reader.export_detail(ticket, *export_id, *include_filter, account_id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  return capped_activity_reply(committed::encode_export_detail(*detail));
}

// Exactly 32 lowercase hexadecimal digits; a batch id with "A" to "F" is refused, not folded to
// lower case.
bool is_activity_batch_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

ViewReply run_activity_batch_members_page(const ActivityReader& reader, const app::SessionTicket& ticket,
                                 const Json& arguments) {
  if (!activity_argument_keys(arguments, {"accountId", "batchId", "page"}, {"batchId", "page"})) return refuse_activity("INVALID_PAGE");
  const Json* account = activity_argument(arguments, "accountId");
  std::optional<std::int64_t> account_id;
  if (account != nullptr && !account->is_null()) {
    account_id = json::as_signed(*account);
    if (!account_id) return refuse_activity("INVALID_PAGE");
  }
  const Json& batch = *activity_argument(arguments, "batchId");
  if (!batch.is_string()) return refuse_activity("INVALID_PAGE");
  // Comes after the type checks and before the content checks. Without an account, a batchId of 5
  // gives INVALID_PAGE, while a batchId of "xyz" gives ACCOUNT_SCOPE_REQUIRED.
  if (!account_id) return refuse_activity("ACCOUNT_SCOPE_REQUIRED");
  if (!domain::is_activity_id(*account_id)) return refuse_activity("ACCOUNT_NOT_FOUND");
  const std::string& batch_id = batch.get_ref<const std::string&>();
  if (!is_activity_batch_id(batch_id)) return refuse_activity("ACTIVITY_REF_UNKNOWN");
  auto page = domain::PageDefinition::parse(*activity_argument(arguments, "page"));
  if (!page) return refuse_activity("INVALID_PAGE");
  auto members = reader.batch_members_page(ticket, *account_id, batch_id, *page);
  if (!members) return std::unexpected(std::move(members.error()));
  Json rows = Json::array();
  for (const committed::BatchMember& member : members->rows) {
    Json row = Json::object();
    row["transaction_id"] = member.transaction_id;
    row["transaction_number"] = member.transaction_number;
    row["event_id"] = member.event_id;
    row["decided_at"] = member.decided_at;
    row["underlying_status"] = member.underlying_status;
    rows.push_back(std::move(row));
  }
  Json reply = Json::object();
  reply["rows"] = std::move(rows);
  reply["count"] = static_cast<std::uint64_t>(members->count);
  reply["revision"] = members->revision;
  reply["next_offset"] = members->next_offset ? Json(*members->next_offset) : Json(nullptr);
  return capped_activity_reply(reply);
}

// Picks the body by the command's name. A name outside the three is refused, so a new command
// needs a branch here as well as its entry function.
ViewReply execute_activity_request(const ActivityReader& reader, const app::SessionTicket& ticket,
                                   std::string_view command, const Json& arguments) {
  if (command == "activity_page") return run_activity_page(reader, ticket, arguments);
  if (command == "activity_export_detail") return run_activity_export_detail(reader, ticket, arguments);
  if (command == "activity_instant_sale_batch_members_page") return run_activity_batch_members_page(reader, ticket, arguments);
  return refuse_activity("INVALID_FILTER");
}

// The road of every activity command: the session and the reader, then, on
// the blocking pool between two session checks, the request itself.
void run_activity_request(app::CommandRequest request) {
  auto opened = open_view_port<ActivityReader>(request);
  // Nothing is answered on this path, so open_view_port must have answered the request itself when
  // it returns empty.
  if (!opened) return;
  if (request.args().is_null()) {
    request.responder.reject(domain::ViewError::serialize(domain::view_error("INVALID_FILTER")));
    return;
  }
  // Name and arguments are copied out before the request is moved away below; the task owns the
  // copies and does not depend on this function's locals.
  std::string command = request.name;
  Json arguments = request.args();
  run_view_command(std::move(request), std::move(opened->session),
                   [reader = std::move(opened->port), command = std::move(command),
                    arguments = std::move(arguments)](const ViewSession& session) -> ViewReply {
                     return execute_activity_request(*reader, session.ticket, command, arguments);
                   });
}

}  // namespace

// The entry functions share one body, which tells them apart by request.name and not by the
// function called.
void activity_export_detail(app::CommandRequest request) { run_activity_request(std::move(request)); }
void activity_instant_sale_batch_members_page(app::CommandRequest request) {
  run_activity_request(std::move(request));
}
void activity_page(app::CommandRequest request) { run_activity_request(std::move(request)); }

}  // namespace tovren::commands
