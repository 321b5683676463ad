// Contact-change commands: the family's argument check, contact_phone_validate
// through the view command frame, and placeholder bodies for the rest.
#include "commands/contact_changes.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/not_available.h"
#include "commands/view_frame.h"
#include "commands/view_request.h"
#include "domain/contact_change_request.h"
#include "domain/contact_request_rules.h"

namespace tovren::commands {
namespace {

using json::Json;
using committed::ContactChangeError;

struct CommandKeys {
  std::string_view command;
  std::vector<std::string_view> keys;
};

const std::vector<CommandKeys>& contact_change_keys() {
  static const std::vector<CommandKeys> table = {
      {"contact_change_preview", {"request"}},
      {"contact_phone_validate", {"request"}},
      {"contact_change_confirm", {"requestId", "previewHandle", "confirmation"}},
      {"contact_change_impact_page", {"previewHandle", "page"}},
      {"contact_change_status", {"handle"}},
      {"contact_change_cancel", {"handle"}},
      {"contact_change_close", {"handle"}},
      {"contact_change_resolve_outcome", {"requestId"}},
      {"contact_change_discard_preview", {"previewHandle"}},
      {"committed_contact_changes_page", {"contactId", "page"}},
  };
  return table;
}

std::unexpected<ContactChangeError> invalid_request() {
  return std::unexpected(committed::contact_change_error("INVALID_CONTACT_REQUEST"));
}

bool is_string(const Json& arguments, std::string_view key) { return arguments.at(std::string(key)).is_string(); }

bool is_object_with(const Json& arguments, std::string_view key, std::string_view member) {
  const Json& value = arguments.at(std::string(key));
  return value.is_object() && value.contains(std::string(member));
}

}  // namespace

std::expected<void, ContactChangeError> check_contact_change_arguments(std::string_view command,
                                                                       const Json& arguments) {
  if (json::dump(arguments).size() > domain::contact_change::kMaxRecordBytes || !arguments.is_object()) {
    return invalid_request();
  }
  const auto& table = contact_change_keys();
  const auto entry =
      std::find_if(table.begin(), table.end(), [&](const CommandKeys& keys) { return keys.command == command; });
  if (entry == table.end() || arguments.size() != entry->keys.size()) return invalid_request();
  for (const std::string_view key : entry->keys) {
    if (!arguments.contains(std::string(key))) return invalid_request();
  }
  bool further = true;
  if (command == "contact_phone_validate") {
    further = is_object_with(arguments, "request", "contact_id");
  } else if (command == "contact_change_confirm") {
    further = is_object_with(arguments, "confirmation", "remove_all_phrase") && is_string(arguments, "requestId") &&
              is_string(arguments, "previewHandle");
  } else if (command == "contact_change_impact_page" || command == "contact_change_discard_preview") {
    further = is_string(arguments, "previewHandle");
  } else if (command == "contact_change_status" || command == "contact_change_cancel" ||
             command == "contact_change_close") {
    further = is_string(arguments, "handle");
  } else if (command == "contact_change_resolve_outcome") {
    further = is_string(arguments, "requestId");
  } else if (command == "committed_contact_changes_page") {
    further = json::as_signed(arguments.at("contactId")).has_value();
  }
  if (!further) return invalid_request();
  return {};
}

std::expected<Json, ContactChangeError> run_contact_phone_validate(const committed_services::ContactChangePort& port,
                                                                   const app::SessionTicket& ticket,
                                                                   const Json& arguments) {
  if (auto checked = check_contact_change_arguments("contact_phone_validate", arguments); !checked) {
    return std::unexpected(checked.error());
  }
  auto request = domain::contact_change::read_validation_request(arguments.at("request"));
  if (!request) return std::unexpected(committed::contact_change_error(request.error()));
  auto revision = domain::contact_change::parse_contact_number(request->revision);
  if (!revision) return std::unexpected(committed::contact_change_error(revision.error()));
  auto validation = port.validate_phone(ticket, *revision, request->raw_value, request->contact_id);
  if (!validation) return std::unexpected(std::move(validation.error()));
  Json reply = sorted_reply_value(domain::contact_change::phone_validation_json(*validation));
  if (json::dump(reply).size() > kMaxContactChangeReplyBytes) {
    return std::unexpected(committed::contact_change_error("CONTACT_LIMIT_EXCEEDED"));
  }
  return reply;
}

void contact_phone_validate(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::ContactChangePort>(request);
  if (!opened) return;
  Json arguments = request.args();
  run_view_command(std::move(request), std::move(opened->session),
                   [port = std::move(opened->port), arguments = std::move(arguments)](const ViewSession& session)
                       -> ViewReply {
                     auto reply = run_contact_phone_validate(*port, session.ticket, arguments);
                     if (!reply) return std::unexpected(domain::ViewError{reply.error().code, reply.error().message});
                     return std::move(*reply);
                   });
}

void committed_contact_changes_page(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_cancel(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_close(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_confirm(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_discard_preview(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_impact_page(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_preview(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_resolve_outcome(app::CommandRequest request) { app::answer_not_available(request); }
void contact_change_status(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
