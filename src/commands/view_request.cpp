// The argument envelope and the dispatch of the whole-argument view
// commands.
#include "commands/view_request.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/account_views.h"
#include "commands/contact_views.h"
#include "commands/evaluation_history.h"

namespace tovren::commands {
namespace {

using json::Json;

// One command and the exact set of top-level keys its arguments must have.
struct ViewRequestKeys {
  std::string_view command;
  std::vector<std::string_view> keys;
};

const std::vector<ViewRequestKeys>& view_request_keys() {
  // Built once, on first use. A command added here also needs its own branch in
  // dispatch_view_request: whatever no branch there matches is handled as a contact detail and
  // read for "contactId".
  static const std::vector<ViewRequestKeys> table = {
      {"committed_contacts_page", {"filter", "page"}},
      {"committed_contact_detail", {"contactId"}},
      {"history_reevaluations_page", {"filter", "page"}},
      {"history_reevaluation_detail", {"evaluationRef"}},
  };
  return table;
}

ViewReply invalid_view_request() { return std::unexpected(domain::view_error("INVALID_FILTER")); }

// The reply value of a record, PERSISTENCE_UNAVAILABLE when it cannot be
// made.
template <typename Convert>
ViewReply convert_view_reply(Convert&& convert) {
  // The conversion runs inside the try, which is why callers pass a lambda instead of a finished
  // value.
  try {
    return convert();
  } catch (const std::exception&) {
    return std::unexpected(domain::persistence_unavailable());
  }
}

}  // namespace

// Rebuilds the value with the keys of every object, at each depth, inserted in byte order, so "B"
// comes before "a". Arrays keep their element order, and other values are returned as they are.
Json sorted_reply_value(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(sorted_reply_value(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  keys.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = sorted_reply_value(value.at(key));
  return out;
}

// Runs inside the blocking task. The envelope is checked in full before any read: length, known
// command, then exact keys. Each refusal there is the same INVALID_FILTER, so the caller cannot
// tell which check failed.
ViewReply dispatch_view_request(const committed_services::CommittedViews& views, const ViewSession& session,
                                std::string_view command, const Json& arguments) {
  auto length = compact_json_length(arguments);
  if (!length || *length > kMaxViewRequestBytes) return invalid_view_request();
  const auto& table = view_request_keys();
  const auto entry = std::find_if(table.begin(), table.end(),
                                  [&](const ViewRequestKeys& keys) { return keys.command == command; });
  if (entry == table.end()) return invalid_view_request();
  // Equal counts plus the presence of every listed key mean an exact match, since neither side
  // repeats a key. For a page command, a third key fails on the count, while "filter" with "pages"
  // passes the count and fails in the loop. The at() calls below rely on this.
  if (!arguments.is_object() || arguments.size() != entry->keys.size()) return invalid_view_request();
  for (const std::string_view key : entry->keys) {
    if (!arguments.contains(std::string(key))) return invalid_view_request();
  }
  if (command == "committed_contacts_page") {
    auto reply = run_contacts_page(views, session.ticket, arguments.at("filter"), arguments.at("page"));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return convert_view_reply([&] { return contacts_page_to_value(*reply); });
  }
  if (command == "history_reevaluations_page") {
    auto reply = run_reevaluations_page(views, session.ticket, arguments.at("filter"), arguments.at("page"));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return convert_view_reply([&] { return sorted_reply_value(*reply); });
  }
  if (command == "history_reevaluation_detail") {
    auto reply = run_reevaluation_detail(views, session.ticket, arguments.at("evaluationRef"));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return convert_view_reply([&] { return sorted_reply_value(*reply); });
  }
  // Reached only for committed_contact_detail, the one table entry without a branch above. An id
  // that is not a signed 64-bit integer is refused like a bad envelope.
  const std::optional<std::int64_t> contact_id = json_int64(arguments.at("contactId"));
  if (!contact_id) return invalid_view_request();
  auto detail = run_contact_detail(views, session.ticket, *contact_id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  return convert_view_reply([&] { return contact_detail_to_value(*detail); });
}

void run_view_request(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::CommittedViews>(request);
  // open_view_port has already answered the request when it gives nothing.
  if (!opened) return;
  // The name and arguments are copied out before the request moves into the task. The closure owns
  // them together with the port, so nothing it uses depends on this call, which returns before the
  // work is done.
  std::string command = request.name;
  Json arguments = request.args();
  run_view_command(std::move(request), std::move(opened->session),
                   [views = std::move(opened->port), command = std::move(command),
                    arguments = std::move(arguments)](const ViewSession& session) -> ViewReply {
                     return dispatch_view_request(*views, session, command, arguments);
                   });
}

}  // namespace tovren::commands
