// Fuzz target of the command arguments as they arrive from outside: the
// input is read by the strict JSON parser, and fed line by line to the
// headless host's line protocol, whose commands go through the argument
// decoders of the gateway (the secure group's allow-list) and of every
// command family listed in kDecoders (the secure commands' frame next, the
// import commands' argument decoders, then the readers of the committed view
// commands', the contact-change commands', the history, void and
// shared-key commands', the activity log's and the instant-sale and
// frequent-number commands' arguments).
//
// The parser must keep its promises on every input: a parsed value is
// written compactly and parses back equal (and is written again to the same
// bytes); a value of depth d parses under the depth limit d and is refused
// TooDeep under d - 1; an input one byte over the size limit is TooLarge; an
// error's offset lies within the input. The host answers every line with
// JSON. The allow-list accepts only the sixteen secure names, answers the
// same whatever the order of the members, and for the commands without
// arguments accepts exactly null and the empty object. The secure frame
// takes every text argument the allow-list let through (up to its buffer's
// capacity) byte for byte and leaves the request's copy overwritten with
// zeros, and reads the boolean ones as given. A page, a revision pin, a
// contacts filter, each contact-change record, a history filter, a trigger
// filter, an evaluation reference, a decision request, an activity filter
// and an activity cursor the readers accept keep their limits and read back
// equal from their other form (or from the form written again, or with the
// members in the opposite order); a cursor works only with its own filter.
// An instant-sale review, a review history page, an operational counts
// request, a bulk selection (summary or confirm), a frequent-number page and
// an ignored number the readers accept keep their limits (ids in range, a
// selection of at most 200 unique ids handed over ascending, page limits);
// each reads back equal from its written form and from its page, cursor or
// pin in the other form. Every request answers the same (the same request
// or the same refusal) with its members, those of its page, cursor or
// filter, and its selection's ids in the opposite order; a review answers
// the same for either action, a confirm is refused as its summary is and
// takes the summary's ids, and an ignored number is exactly a key a page
// cursor may name.
//
// To fuzz the argument decoding of another command family, add its line to
// kDecoders: which names it takes, and the decoder (which may check
// invariants of its own and abort on a breach).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_request.h"
#include "app/secure_arguments.h"
#include "base/json.h"
#include "commands/account_views.h"
#include "commands/activity_cursor.h"
#include "commands/contact_changes.h"
#include "commands/evaluation_history.h"
#include "commands/import.h"
#include "commands/import_history.h"
#include "commands/import_preview_args.h"
#include "commands/instant_sale.h"
#include "commands/resolution.h"
#include "commands/security_frame.h"
#include "domain/committed_filter.h"
#include "domain/contact_change_request.h"
#include "domain/contact_filter.h"
#include "domain/instant_sale_bulk.h"
#include "domain/instant_sale_review.h"
#include "domain/page_definition.h"
#include "domain/revision_pin.h"
#include "platform/shell/headless_host.h"

namespace {

using namespace tovren;
using json::Json;

constexpr std::size_t kMaxMessageBytes = 1 << 20;

// The sixteen secret-bearing commands; the first seven take no arguments.
constexpr std::array<std::string_view, 16> kSecureNames = {
    "security_lock",          "security_status",
    "security_save_recovery_kit", "security_confirm_recovery_kit",
    "workspace_delete_preview", "backup_create",
    "backup_choose",          "security_unlock",
    "security_create_workspace", "security_reissue_recovery_kit",
    "security_change_password", "security_unlock_with_recovery_key",
    "workspace_delete",       "workspace_delete_forgotten",
    "backup_verify",          "backup_restore_current"};
constexpr std::size_t kNoArgumentCommands = 7;

// The same object with its members in the opposite order.
Json reversed(const Json& object) {
  const auto& members = object.get_ref<const Json::object_t&>();
  Json out = Json::object();
  auto& target = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  for (auto it = members.rbegin(); it != members.rend(); ++it) target.emplace_back(it->first, it->second);
  return out;
}

void decode_secure(std::string_view name, const Json& arguments) {
  const bool accepted = app::check_secure_arguments(name, arguments);
  const auto* known = std::ranges::find(kSecureNames, name);
  if (accepted && known == kSecureNames.end()) std::abort();
  if (known != kSecureNames.end() &&
      static_cast<std::size_t>(known - kSecureNames.begin()) < kNoArgumentCommands) {
    const bool none = arguments.is_null() || (arguments.is_object() && arguments.empty());
    if (accepted != none) std::abort();
  }
  if (arguments.is_object() && app::check_secure_arguments(name, reversed(arguments)) != accepted) {
    std::abort();
  }
  if (accepted && name == "backup_verify" && !app::is_secret_kind(arguments["kind"])) std::abort();
}

// The arguments the bodies of the secure commands read, by type.
struct SecureArguments {
  std::string_view name;
  std::array<std::string_view, 4> texts;
  std::string_view flag;
};
constexpr SecureArguments kSecureArguments[] = {
    {"security_unlock", {"password"}, {}},
    {"security_create_workspace", {"password"}, {}},
    {"security_reissue_recovery_kit", {"password"}, {}},
    {"security_change_password", {"currentPassword", "newPassword"}, "rotateKey"},
    {"security_unlock_with_recovery_key", {"recoveryKey", "newPassword"}, {}},
    {"workspace_delete", {"password", "phrase"}, {}},
    {"workspace_delete_forgotten", {"phrase"}, {}},
    {"backup_verify", {"handle", "kind", "secret"}, {}},
    {"backup_restore_current", {"handle", "kind", "secret", "newPassword"}, {}},
};

void decode_secret_arguments(std::string_view name, const Json& arguments) {
  if (!app::check_secure_arguments(name, arguments)) return;
  const auto* entry = std::ranges::find(kSecureArguments, name, &SecureArguments::name);
  if (entry == std::end(kSecureArguments)) return;
  app::CommandRequest request =
      app::make_request(std::string(name), arguments, [](app::ReplyKind, std::string) {}, nullptr);
  for (std::string_view key : entry->texts) {
    if (key.empty()) continue;
    const auto given = arguments.find(std::string(key));
    const bool text = given != arguments.end() && given->is_string();
    const auto taken = commands::take_secret_argument(request, key);
    if (!text) {
      if (taken) std::abort();
      continue;
    }
    const std::string& original = given->get_ref<const std::string&>();
    // A text past the limit is taken as its first bytes up to one past it.
    const std::size_t kept = std::min(original.size(), commands::kSecretTextLimit + 1);
    if (!taken || !std::ranges::equal(taken->span(), std::span(original.data(), kept),
                                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
      std::abort();
    }
    const std::string& left = request.args()[std::string(key)].get_ref<const std::string&>();
    if (left.size() != original.size() || std::ranges::any_of(left, [](char c) { return c != 0; })) std::abort();
  }
  if (!entry->flag.empty() && commands::bool_argument(request, entry->flag) != arguments[std::string(entry->flag)].get<bool>()) {
    std::abort();
  }
}

bool is_import_name(std::string_view name) { return name.starts_with("import_"); }

using import_preview::RecordFilter;
using FilterField = std::optional<std::string> RecordFilter::*;
// The record filter's twelve keys in the order of its array form.
constexpr std::array<std::pair<std::string_view, FilterField>, 12> kFilterKeys = {{
    {"classification", &RecordFilter::classification},
    {"account", &RecordFilter::account},
    {"transaction_type", &RecordFilter::transaction_type},
    {"unknown_type_label", &RecordFilter::unknown_type_label},
    {"direction", &RecordFilter::direction},
    {"currency", &RecordFilter::currency},
    {"currency_label", &RecordFilter::currency_label},
    {"match_status", &RecordFilter::match_status},
    {"conflict_state", &RecordFilter::conflict_state},
    {"phone_state", &RecordFilter::phone_state},
    {"phone_reason", &RecordFilter::phone_reason},
    {"number", &RecordFilter::number},
}};

bool same_filter(const RecordFilter& a, const RecordFilter& b) {
  return std::ranges::all_of(kFilterKeys, [&](const auto& key) { return a.*key.second == b.*key.second; });
}

Json with_member(std::string_view key, Json value) {
  Json out = Json::object();
  out[std::string(key)] = std::move(value);
  return out;
}

// The import commands' decoders: a filter, a group selector and an account
// agreement decode alike in their object and array forms; a source row is
// taken exactly when it is a whole number from 0 to 2^32 - 1, and as given.
void decode_import_arguments(std::string_view, const Json& arguments) {
  if (const auto filter = commands::decode_record_filter(arguments); filter && arguments.is_object()) {
    const auto given = arguments.find("filter");
    if (given != arguments.end() && given->is_object()) {
      Json array = Json::array();
      for (const auto& key : kFilterKeys) {
        const auto& field = (*filter).*key.second;
        array.push_back(field ? Json(*field) : Json(nullptr));
      }
      const auto again = commands::decode_record_filter(with_member("filter", array));
      if (!again || !same_filter(*again, *filter)) std::abort();
    } else if (given != arguments.end() && given->is_array()) {
      Json object = Json::object();
      for (std::size_t i = 0; i < given->size(); ++i) object[std::string(kFilterKeys[i].first)] = (*given)[i];
      const auto again = commands::decode_record_filter(with_member("filter", object));
      if (!again || !same_filter(*again, *filter)) std::abort();
    }
  }
  if (const auto selector = commands::decode_group_selector(arguments)) {
    const Json& given = arguments["selector"];
    Json other = given.is_array() ? Json::object() : Json::array();
    if (given.is_array()) {
      other["source_row"] = given[0];
      other["basis"] = given[1];
    } else {
      other.push_back(given["source_row"]);
      other.push_back(given["basis"]);
    }
    const auto again = commands::decode_group_selector(with_member("selector", other));
    if (!again || again->basis != selector->basis || again->source_row != selector->source_row) std::abort();
  }
  if (arguments.is_object()) {
    for (const auto& item : arguments.items()) {
      const auto taken = commands::decode_u32_argument(arguments, item.key());
      const Json& value = item.value();
      const bool whole = value.is_number_unsigned()   ? value.get<std::uint64_t>() <= 0xFFFF'FFFFull
                         : value.is_number_integer() ? value.get<std::int64_t>() >= 0 &&
                                                           value.get<std::int64_t>() <= 0xFFFF'FFFFll
                                                     : false;
      if (taken.has_value() != whole) std::abort();
      if (taken && *taken != value.get<std::uint64_t>()) std::abort();
    }
    if (const auto ack = arguments.find("accountTransitionAck"); ack != arguments.end()) {
      using Kind = import_commit::TransitionAckArgument::Kind;
      const auto decoded = commands::decode_transition_ack(&*ack);
      if (decoded.kind == Kind::Given && ack->is_object()) {
        const Json array = Json::array({(*ack)["kind"], (*ack)["head_activation_id"], (*ack)["incoming_raw_d"]});
        const auto again = commands::decode_transition_ack(&array);
        if (again.kind != Kind::Given || again.head_activation_id != decoded.head_activation_id ||
            again.incoming_raw_d != decoded.incoming_raw_d) {
          std::abort();
        }
      }
      if (ack->is_null() && decoded.kind != Kind::None) std::abort();
    }
  }
}

// The member `key` of an object argument, or none.
const Json* member(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(std::string(key));
  return it == arguments.end() ? nullptr : &*it;
}

std::string decimal(std::int64_t value) {
  std::array<char, 24> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return std::string(text.data(), end);
}

// A page keeps its limits, and its object and array forms (the revision as
// decimal text) read back the same page.
void decode_page(const Json& value) {
  const auto page = domain::PageDefinition::parse(value);
  if (!page) return;
  if (!page->check() || page->limit < 1 || page->limit > domain::kMaxPageLimit ||
      page->offset > domain::kMaxPageOffset || (page->offset > 0 && !page->revision) ||
      (page->revision && *page->revision < 0)) {
    std::abort();
  }
  const Json revision = page->revision ? Json(decimal(*page->revision)) : Json(nullptr);
  Json object = Json::object();
  object["offset"] = page->offset;
  object["limit"] = page->limit;
  object["revision"] = revision;
  const Json array = Json::array({page->offset, page->limit, revision});
  for (const Json& form : {object, array}) {
    const auto again = domain::PageDefinition::parse(form);
    if (!again || !(*again == *page)) std::abort();
  }
}

// A pin reads back from both forms; a pinned revision is its text's
// canonical value, and a text pins a revision or is refused.
void decode_pin(const Json& value) {
  const auto pin = domain::RevisionPinDefinition::parse(value);
  if (!pin) return;
  const Json revision = pin->revision ? Json(*pin->revision) : Json(nullptr);
  for (const Json& form : {with_member("revision", revision), Json::array({revision})}) {
    const auto again = domain::RevisionPinDefinition::parse(form);
    if (!again || !(*again == *pin)) std::abort();
  }
  const auto pinned = pin->pinned_revision();
  if (pinned && *pinned && (!pin->revision || decimal(**pinned) != *pin->revision)) std::abort();
  if (pinned && !*pinned && pin->revision) std::abort();
}

// A contacts filter keeps its exclusions and reads back equal with its
// members in the opposite order.
void decode_contact_filter(const Json& value) {
  const auto filter = domain::ContactFilterDefinition::parse(value);
  if (!filter) return;
  if ((filter->query && filter->name_prefix) || (filter->removed && filter->shared_key_only)) std::abort();
  const auto again = domain::ContactFilterDefinition::parse(reversed(value));
  if (!again || !(*again == *filter)) std::abort();
}

// An identifier the bridge types: taken exactly when it is a JSON integer
// in the signed 64-bit range, and as given.
void decode_id(const Json& value) {
  const auto id = commands::json_int64(value);
  const bool integer = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 0x7FFF'FFFF'FFFF'FFFFull
                                                  : value.is_number_integer();
  if (id.has_value() != integer) std::abort();
  if (id && *id != value.get<std::int64_t>()) std::abort();
}

bool is_contact_change_name(std::string_view name) {
  return name.starts_with("contact_change_") || name == "contact_phone_validate" ||
         name == "committed_contact_changes_page";
}

bool is_view_name(std::string_view name) {
  return (name.starts_with("committed_") || name.starts_with("accounts_") || name.starts_with("account_") ||
          name == "current_account") &&
         !is_contact_change_name(name);
}

// The committed view commands' arguments, each read as its command reads it
// (an account-scoped filter is also a filter of the plain reader).
void decode_view_arguments(std::string_view name, const Json& arguments) {
  if (const Json* filter = member(arguments, "filter")) {
    if (name == "committed_contacts_page") {
      decode_contact_filter(*filter);
    } else if (const auto scoped = domain::parse_account_scoped_filter(*filter)) {
      if (!domain::FilterDefinition::parse(*filter)) std::abort();
      (void)domain::FilterDefinition::validate(*scoped);
    }
  }
  if (const Json* page = member(arguments, "page")) decode_page(*page);
  if (const Json* pin = member(arguments, "pin")) decode_pin(*pin);
  for (std::string_view key : {"contactId", "accountId"}) {
    if (const Json* id = member(arguments, key)) decode_id(*id);
  }
}

namespace contact_change = domain::contact_change;

// Both readings accept or refuse together, and accept the same record.
template <typename Record>
void same_reading(const Record& first, const Record& second) {
  if (first.has_value() != second.has_value() || (first && !(*first == *second))) std::abort();
}

// A change request has a request id, is no reuse of itself, and reads back
// from its written form and with its members in the opposite order.
void decode_change_request(const Json& value) {
  const auto request = contact_change::read_change_request(value);
  if (value.is_object()) same_reading(request, contact_change::read_change_request(reversed(value)));
  if (!request) return;
  if (!contact_change::is_request_id(request->request_id)) std::abort();
  if (contact_change::is_request_reuse(*request, *request)) std::abort();
  Json written = Json::object();
  written["request_id"] = request->request_id;
  written["revision"] = request->revision;
  written["action"] = contact_change::write_action_json(request->action);
  same_reading(request, contact_change::read_change_request(written));
}

void decode_change_page(const Json& value) {
  const auto page = contact_change::read_page_request(value);
  if (!page) return;
  if (page->limit < 1 || page->limit > domain::kMaxPageLimit || page->offset > domain::kMaxPageOffset ||
      (page->offset > 0 && !page->revision)) {
    std::abort();
  }
  Json object = Json::object();
  object["offset"] = page->offset;
  object["limit"] = page->limit;
  object["revision"] = page->revision ? Json(*page->revision) : Json(nullptr);
  same_reading(page, contact_change::read_page_request(object));
}

void decode_confirmation(const Json& value) {
  const auto confirmation = contact_change::read_confirmation(value);
  if (!confirmation) return;
  Json object = Json::object();
  object["allow_shared_keys"] = confirmation->allow_shared_keys;
  object["remove_all_phrase"] =
      confirmation->remove_all_phrase ? Json(*confirmation->remove_all_phrase) : Json(nullptr);
  same_reading(confirmation, contact_change::read_confirmation(object));
}

void decode_validation_request(const Json& value) {
  const auto request = contact_change::read_validation_request(value);
  if (value.is_object()) same_reading(request, contact_change::read_validation_request(reversed(value)));
  if (!request) return;
  if (request->raw_value.empty() || request->raw_value.size() > 512) std::abort();
  if (request->contact_id && (*request->contact_id < 1 || *request->contact_id > contact_change::kMaxContactId)) {
    std::abort();
  }
}

// The contact-change commands: the family's argument check answers the same
// whatever the order of the members; then each record is read by its reader.
void decode_contact_change_arguments(std::string_view name, const Json& arguments) {
  const bool accepted = commands::check_contact_change_arguments(name, arguments).has_value();
  if (arguments.is_object() &&
      commands::check_contact_change_arguments(name, reversed(arguments)).has_value() != accepted) {
    std::abort();
  }
  if (const Json* request = member(arguments, "request")) {
    if (name == "contact_phone_validate") {
      decode_validation_request(*request);
    } else {
      decode_change_request(*request);
    }
  }
  if (const Json* page = member(arguments, "page")) decode_change_page(*page);
  if (const Json* confirmation = member(arguments, "confirmation")) decode_confirmation(*confirmation);
  if (const Json* id = member(arguments, "contactId")) decode_id(*id);
}

bool is_history_name(std::string_view name) {
  return name.starts_with("history_") || name.starts_with("conflicts_") || name == "resolution_apply" ||
         name == "resolutions_ledger_page" || name.starts_with("import_void");
}

// Both readings of one value accept or refuse together and give the same
// record.
template <typename Parse>
void same_parse(Parse&& parse, const Json& first, const Json& second) {
  const auto a = parse(first);
  const auto b = parse(second);
  if (a.has_value() != b.has_value() || (a && !(*a == *b))) std::abort();
}

// The history filter's six keys in the order of its array form.
constexpr std::array<std::string_view, 6> kImportFilterKeys = {
    "sort", "include_voided", "file_name_contains", "source_kind", "committed_from", "committed_to"};

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// An accepted history filter keeps its limits; its object and array forms,
// and the object with its members in the opposite order, read the same.
void decode_import_filter(const Json& value) {
  const auto filter = commands::parse_import_filter(value);
  if (filter) {
    for (const auto* date : {&filter->committed_from, &filter->committed_to}) {
      if (*date && ((*date)->size() != 10 || (**date)[4] != '-' || (**date)[7] != '-')) std::abort();
    }
    if (filter->committed_from && filter->committed_to && *filter->committed_from > *filter->committed_to) {
      std::abort();
    }
    if (filter->file_name_contains && scalar_count(*filter->file_name_contains) > commands::kMaxFileNameFragmentChars) {
      std::abort();
    }
  }
  if (value.is_object()) {
    same_parse(commands::parse_import_filter, value, reversed(value));
    if (!filter) return;
    Json array = Json::array();
    for (std::string_view key : kImportFilterKeys) {
      const Json* given = member(value, key);
      array.push_back(given ? *given : Json(nullptr));
    }
    same_parse(commands::parse_import_filter, value, array);
  } else if (value.is_array() && filter) {
    Json object = Json::object();
    for (std::size_t i = 0; i < value.size(); ++i) object[std::string(kImportFilterKeys[i])] = value[i];
    same_parse(commands::parse_import_filter, value, object);
  }
}

// A trigger filter reads the same from its object and one-element array.
void decode_trigger_filter(const Json& value) {
  const auto trigger = commands::parse_trigger_filter(value);
  if (!trigger) return;
  if (value.is_object()) {
    const Json* given = member(value, "trigger");
    same_parse(commands::parse_trigger_filter, value, Json::array({given ? *given : Json(nullptr)}));
  } else if (value.is_array()) {
    same_parse(commands::parse_trigger_filter, value, with_member("trigger", value[0]));
  }
}

// An evaluation reference keeps its id within its range and reads the same
// from its other form.
void decode_evaluation_ref(const Json& value) {
  const auto ref = commands::parse_evaluation_ref(value);
  if (value.is_object()) same_parse(commands::parse_evaluation_ref, value, reversed(value));
  if (!ref) return;
  if (ref->id < 1 || ref->id > committed::kMaxEvaluationId) std::abort();
  if (value.is_object()) {
    same_parse(commands::parse_evaluation_ref, value, Json::array({value["kind"], value["id"]}));
  } else {
    Json object = Json::object();
    object["kind"] = value[0];
    object["id"] = value[1];
    same_parse(commands::parse_evaluation_ref, value, object);
  }
}

// The five fields of a decision request in the order of its array form.
constexpr std::array<std::string_view, 5> kResolutionFields = {"key", "action", "contact_id", "generation", "revision"};

// A decision request reads the same from its other form and with its
// members in the opposite order; it selects a contact exactly when its
// action does, and keeps its numbers positive.
void decode_resolution_request(const Json& value) {
  const auto request = commands::parse_resolution_request(value);
  if (value.is_object()) same_parse(commands::parse_resolution_request, value, reversed(value));
  if (!request) return;
  if (request->generation < 1 || request->revision < 0 || (request->contact_id && *request->contact_id < 1)) {
    std::abort();
  }
  const bool selects =
      request->action == domain::DecisionAction::Activate || request->action == domain::DecisionAction::Change;
  if (selects != request->contact_id.has_value()) std::abort();
  if (value.is_object()) {
    Json array = Json::array();
    for (std::string_view field : kResolutionFields) {
      const Json* given = member(value, field);
      array.push_back(given ? *given : Json(nullptr));
    }
    same_parse(commands::parse_resolution_request, value, array);
  } else {
    Json object = Json::object();
    for (std::size_t i = 0; i < kResolutionFields.size(); ++i) {
      if (i == 2 && value[i].is_null()) continue;
      object[std::string(kResolutionFields[i])] = value[i];
    }
    same_parse(commands::parse_resolution_request, value, object);
  }
}

// The history, void and shared-key commands' arguments, each read as its
// command reads it.
void decode_history_arguments(std::string_view name, const Json& arguments) {
  if (const Json* filter = member(arguments, "filter")) {
    if (name == "history_imports_page") {
      decode_import_filter(*filter);
    } else if (name == "history_reevaluations_page") {
      decode_trigger_filter(*filter);
    } else if (name == "conflicts_keys_page") {
      if (filter->is_object()) same_parse(commands::parse_shared_key_filter, *filter, reversed(*filter));
    } else if (name == "resolutions_ledger_page") {
      if (filter->is_object()) same_parse(commands::parse_ledger_filter, *filter, reversed(*filter));
    }
  }
  if (const Json* ref = member(arguments, "evaluationRef")) decode_evaluation_ref(*ref);
  if (const Json* request = member(arguments, "request"); request && name == "resolution_apply") {
    decode_resolution_request(*request);
  }
  if (const Json* page = member(arguments, "page")) decode_page(*page);
  for (std::string_view key : {"importId", "contactId", "account"}) {
    if (const Json* id = member(arguments, key)) decode_id(*id);
  }
}

bool is_activity_name(std::string_view name) { return name.starts_with("activity_"); }

// An activity filter is read into its normal form, which reads back to
// itself from its written form and from the given object with its members
// in the opposite order; a cursor the filter accepts is written again to the
// same text, and refused with any other filter.
void decode_activity_arguments(std::string_view, const Json& arguments) {
  const Json* given = member(arguments, "filter");
  if (given == nullptr) return;
  const auto filter = commands::read_activity_filter(*given);
  if (given->is_object()) same_parse(commands::read_activity_filter, *given, reversed(*given));
  if (!filter) return;
  const auto again = commands::read_activity_filter(commands::activity_filter_json(*filter));
  if (!again || !(*again == *filter)) std::abort();
  const Json* cursor = member(arguments, "cursor");
  if (cursor == nullptr || !cursor->is_string()) return;
  const std::string& text = cursor->get_ref<const std::string&>();
  const auto decoded = commands::decode_activity_cursor(text, *filter);
  if (!decoded) return;
  if (!(decoded->filter == *filter)) std::abort();
  const auto written = commands::encode_activity_cursor(*filter, decoded->last);
  if (!written) std::abort();
  const auto reread = commands::decode_activity_cursor(*written, *filter);
  if (!reread || !(*reread == *decoded)) std::abort();
  domain::ActivityFilter other = *filter;
  other.kinds.clear();
  if (!(other == *filter) && commands::decode_activity_cursor(text, other)) std::abort();
}

bool is_instant_sale_name(std::string_view name) {
  return name.starts_with("instant_sale_") || name.starts_with("frequent_notice_");
}

// Both readings answer alike: the same request, or the same refusal.
template <typename Reading>
void same_answer(const Reading& first, const Reading& second) {
  if (first.has_value() != second.has_value()) std::abort();
  if (first ? !(*first == *second) : !(first.error() == second.error())) std::abort();
}

// An argument as the instant-sale commands take it: JSON null when missing.
Json argument(const Json& arguments, std::string_view key) {
  const Json* given = member(arguments, key);
  return given ? *given : Json(nullptr);
}

// The object `arguments` with `key` set to `value`.
Json with_argument(const Json& arguments, std::string_view key, Json value) {
  Json out = arguments;
  out[std::string(key)] = std::move(value);
  return out;
}

Json decimal_or_null(const std::optional<std::int64_t>& value) {
  return value ? Json(decimal(*value)) : Json(nullptr);
}

bool is_review_id(std::int64_t id) { return id >= 1 && id <= domain::kMaxReviewIdentifier; }

// An accepted reading is read again, equal, from the arguments `write`
// makes of it; a reading with the members in the opposite order answers
// the same. Returns the reading.
template <typename Read, typename Write>
auto check_instant_sale_reading(const Json& arguments, Read read, Write write) {
  auto reading = read(arguments);
  same_answer(reading, read(reversed(arguments)));
  if (reading) same_answer(reading, read(write(*reading)));
  return reading;
}

// A pair argument `key` given as an object with the members `names` (in
// either order) or as the array of their values reads the same as
// `reading`; an accepted reading is read again from the other form. Nothing
// is checked when `key` is missing.
template <typename Read, typename Reading>
void same_in_either_pair_form(const Json& arguments, std::string_view key,
                              const std::array<const char*, 2>& names, Read read, const Reading& reading) {
  const Json* given = member(arguments, key);
  if (given == nullptr) return;
  if (given->is_object()) same_answer(reading, read(with_argument(arguments, key, reversed(*given))));
  if (!reading) return;
  Json other;
  if (given->is_object()) {
    other = Json::array({given->at(names[0]), given->at(names[1])});
  } else {
    other = Json::object();
    other[names[0]] = given->at(0);
    other[names[1]] = given->at(1);
  }
  same_answer(reading, read(with_argument(arguments, key, other)));
}

std::expected<domain::ReviewRequest, domain::ViewError> read_review(const Json& arguments,
                                                                    domain::ReviewAction action) {
  auto request = commands::parse_review_arguments(argument(arguments, "accountId"),
                                                  argument(arguments, "transactionId"),
                                                  argument(arguments, "revision"),
                                                  argument(arguments, "requestId"), action);
  if (request && (request->action != action || !domain::check_review_request(*request))) std::abort();
  return request;
}

Json written_review(const domain::ReviewRequest& request) {
  Json out = Json::object();
  out["accountId"] = request.account_id;
  out["transactionId"] = request.transaction_id;
  out["revision"] = decimal(request.revision);
  out["requestId"] = request.request_id;
  return out;
}

// One review: it keeps its checks and reads the same for the other action.
void decode_review(const Json& arguments, domain::ReviewAction action) {
  const auto read = [action](const Json& given) { return read_review(given, action); };
  const auto request = check_instant_sale_reading(arguments, read, written_review);
  const auto other_action =
      action == domain::ReviewAction::Approve ? domain::ReviewAction::Revoke : domain::ReviewAction::Approve;
  auto other = read_review(arguments, other_action);
  if (other) other->action = action;
  same_answer(request, other);
}

// The history reads the revision as its command does: absent or null is no
// revision.
std::expected<committed::HistoryRequest, domain::ViewError> read_history(const Json& arguments) {
  const Json revision = argument(arguments, "revision");
  auto request = commands::parse_history_arguments(
      argument(arguments, "accountId"), argument(arguments, "transactionId"), argument(arguments, "page"),
      revision.is_null() ? std::nullopt : std::optional<Json>(revision));
  if (request && (!is_review_id(request->account_id) || !is_review_id(request->transaction_id) ||
                  request->limit < 1 || request->limit > committed::kMaxHistoryPageLimit || request->offset < 0 ||
                  (request->revision && *request->revision < 0))) {
    std::abort();
  }
  return request;
}

Json written_history(const committed::HistoryRequest& request) {
  Json page = Json::object();
  page["offset"] = request.offset;
  page["limit"] = request.limit;
  Json out = Json::object();
  out["accountId"] = request.account_id;
  out["transactionId"] = request.transaction_id;
  out["page"] = std::move(page);
  out["revision"] = decimal_or_null(request.revision);
  return out;
}

// A page in its object form (members in either order) or its array form
// reads the same.
void decode_history(const Json& arguments) {
  const auto request = check_instant_sale_reading(arguments, read_history, written_history);
  same_in_either_pair_form(arguments, "page", {"offset", "limit"}, read_history, request);
}

std::expected<domain::BulkApprovalRequest, domain::ViewError> read_bulk(const Json& arguments, bool confirm) {
  const Json batch = argument(arguments, "batchId");
  const Json digest = argument(arguments, "membershipDigest");
  const Json ids = argument(arguments, "transactionIds");
  auto request = commands::parse_bulk_arguments(argument(arguments, "accountId"), ids,
                                                argument(arguments, "revision"), confirm ? &batch : nullptr,
                                                confirm ? &digest : nullptr);
  if (!request) return request;
  // At most 200 ids, each once and in range, handed over ascending.
  if (!domain::check_bulk_request(*request, confirm) ||
      std::ranges::adjacent_find(request->transaction_ids, std::greater_equal<>()) !=
          request->transaction_ids.end() ||
      json::dump(ids).size() > 65'536 ||
      (!confirm && (!request->batch_id.empty() || !request->membership_digest.empty()))) {
    std::abort();
  }
  return request;
}

Json written_bulk(const domain::BulkApprovalRequest& request) {
  Json out = Json::object();
  out["accountId"] = request.account_id;
  out["transactionIds"] = request.transaction_ids;
  out["revision"] = decimal(request.revision);
  if (!request.batch_id.empty()) out["batchId"] = request.batch_id;
  if (!request.membership_digest.empty()) out["membershipDigest"] = request.membership_digest;
  return out;
}

// A selection reads the same whatever the order of its ids; a confirm is
// refused as its summary is, and accepted only with the summary's ids.
void decode_bulk(const Json& arguments, bool confirm) {
  const auto read = [confirm](const Json& given) { return read_bulk(given, confirm); };
  const auto request = check_instant_sale_reading(arguments, read, written_bulk);
  if (const Json ids = argument(arguments, "transactionIds"); ids.is_array()) {
    Json reversed_ids = Json::array();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) reversed_ids.push_back(*it);
    same_answer(request, read(with_argument(arguments, "transactionIds", reversed_ids)));
  }
  if (!confirm) return;
  auto summary = read_bulk(arguments, false);
  if (!summary) {
    same_answer(summary, request);
  } else if (request) {
    summary->batch_id = request->batch_id;
    summary->membership_digest = request->membership_digest;
    same_answer(summary, request);
  }
}

std::expected<commands::OperationalCountsArguments, domain::ViewError> read_counts(const Json& arguments) {
  const Json filter = argument(arguments, "filter");
  auto counts = commands::parse_operational_counts_arguments(argument(arguments, "accountId"), filter,
                                                            argument(arguments, "pin"));
  if (!counts) return counts;
  // The filter names one account, the one it gives, and is a filter of the
  // plain reader too.
  const auto plain = domain::FilterDefinition::parse(filter);
  if (!is_review_id(counts->account_id) || !counts->filter.accounts || counts->filter.accounts->size() != 1 ||
      !is_review_id(counts->filter.accounts->front()) ||
      commands::json_int64(filter["accounts"][0]) != counts->filter.accounts->front() ||
      !domain::FilterDefinition::validate(counts->filter) || !plain || !(*plain == counts->filter) ||
      (counts->pinned_revision && *counts->pinned_revision < 0)) {
    std::abort();
  }
  return counts;
}

// The counts: the filter with its members in the opposite order, and each
// form of the pin (none as null, {}, {"revision": null} or [null]), read
// the same.
void decode_counts(const Json& arguments) {
  const auto written = [&arguments](const commands::OperationalCountsArguments& counts) {
    Json out = Json::object();
    out["accountId"] = counts.account_id;
    out["filter"] = argument(arguments, "filter");
    out["pin"] = with_member("revision", decimal_or_null(counts.pinned_revision));
    return out;
  };
  const auto counts = check_instant_sale_reading(arguments, read_counts, written);
  if (const Json filter = argument(arguments, "filter"); filter.is_object()) {
    same_answer(counts, read_counts(with_argument(arguments, "filter", reversed(filter))));
  }
  if (!counts) return;
  const Json revision = decimal_or_null(counts->pinned_revision);
  std::vector<Json> pins = {Json::array({revision})};
  if (!counts->pinned_revision) pins.insert(pins.end(), {Json(nullptr), Json::object()});
  for (const Json& pin : pins) same_answer(counts, read_counts(with_argument(arguments, "pin", pin)));
}

// The candidates page reads its cursor as its command does: absent is the
// first page, null is refused.
std::expected<commands::NoticeArguments, domain::ViewError> read_notice(const Json& arguments) {
  const Json* after = member(arguments, "after");
  auto notice = commands::parse_notice_arguments(argument(arguments, "limit"),
                                                 after ? std::optional<Json>(*after) : std::nullopt);
  if (!notice) return notice;
  if (notice->limit < 1 || notice->limit > committed::kMaxNoticePageLimit) std::abort();
  if (notice->after && (notice->after->count < committed::kNoticeThreshold ||
                        !is_review_id(notice->after->count) || !commands::parse_notice_key(notice->after->key))) {
    std::abort();
  }
  return notice;
}

Json written_notice(const commands::NoticeArguments& notice) {
  Json out = Json::object();
  out["limit"] = notice.limit;
  if (notice.after) {
    Json after = Json::object();
    after["count"] = notice.after->count;
    after["key"] = notice.after->key;
    out["after"] = std::move(after);
  }
  return out;
}

// A cursor in its object form (members in either order) or its array form
// reads the same.
void decode_notice(const Json& arguments) {
  const auto notice = check_instant_sale_reading(arguments, read_notice, written_notice);
  same_in_either_pair_form(arguments, "after", {"count", "key"}, read_notice, notice);
}

// An ignored number is one a candidates cursor may name, and the other way
// round.
void decode_notice_key(const Json& arguments) {
  const Json key = argument(arguments, "phoneKey");
  const auto ignored = commands::parse_notice_key(key);
  Json cursor = Json::object();
  cursor["count"] = committed::kNoticeThreshold;
  cursor["key"] = key;
  const bool named = commands::parse_notice_arguments(Json(1), cursor).has_value();
  if (ignored.has_value() != named) std::abort();
  if (ignored && Json(*ignored) != key) std::abort();
}

// The instant-sale commands' arguments, each read as its command reads it
// (an argument payload that is no object is refused before any is read).
void decode_instant_sale_arguments(std::string_view name, const Json& arguments) {
  if (!arguments.is_object()) return;
  if (name == "instant_sale_approve") {
    decode_review(arguments, domain::ReviewAction::Approve);
  } else if (name == "instant_sale_revoke") {
    decode_review(arguments, domain::ReviewAction::Revoke);
  } else if (name == "instant_sale_history") {
    decode_history(arguments);
  } else if (name == "instant_sale_bulk_summary") {
    decode_bulk(arguments, false);
  } else if (name == "instant_sale_bulk_confirm") {
    decode_bulk(arguments, true);
  } else if (name == "instant_sale_operational_counts") {
    decode_counts(arguments);
  } else if (name == "frequent_notice_candidates") {
    decode_notice(arguments);
  } else if (name == "frequent_notice_ignore") {
    decode_notice_key(arguments);
  }
}

struct ArgumentDecoder {
  bool (*takes)(std::string_view name);
  void (*decode)(std::string_view name, const Json& arguments);
};

bool any_name(std::string_view) { return true; }

constexpr ArgumentDecoder kDecoders[] = {
    // Every name goes to the allow-list (it refuses names outside the group).
    {any_name, decode_secure},
    {app::is_secure_group_name, decode_secret_arguments},
    {is_import_name, decode_import_arguments},
    {is_view_name, decode_view_arguments},
    {is_contact_change_name, decode_contact_change_arguments},
    {is_history_name, decode_history_arguments},
    {is_activity_name, decode_activity_arguments},
    {is_instant_sale_name, decode_instant_sale_arguments},
};

std::size_t depth_of(const Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

void check_parser(std::string_view text) {
  const json::ParseLimits limits{kMaxMessageBytes};
  const auto value = json::parse_strict(text, limits);
  if (!value) {
    if (value.error().byte_offset > std::max(text.size(), limits.max_bytes)) std::abort();
    return;
  }
  const std::string written = json::dump(*value);
  const auto again = json::parse_strict(written, limits);
  if (!again || !(*again == *value) || json::dump(*again) != written) std::abort();

  const std::size_t depth = depth_of(*value);
  if (!json::parse_strict(text, {.max_bytes = text.size(), .max_depth = depth})) std::abort();
  if (depth > 0) {
    const auto shallow = json::parse_strict(text, {.max_bytes = text.size(), .max_depth = depth - 1});
    if (shallow || shallow.error().kind != json::JsonErrorKind::TooDeep) std::abort();
  }
  if (!text.empty()) {
    const auto small = json::parse_strict(text, {.max_bytes = text.size() - 1});
    if (small || small.error().kind != json::JsonErrorKind::TooLarge) std::abort();
  }
}

void check_host(std::string_view text) {
  std::ostringstream out;
  platform::shell::HeadlessHost host(out);
  host.set_handlers(
      [](std::string name, Json arguments, platform::shell::HeadlessHost::Reply reply) {
        for (const ArgumentDecoder& decoder : kDecoders) {
          if (decoder.takes(name)) decoder.decode(name, arguments);
        }
        reply(true, "null");
      },
      [](std::function<void()>) { return true; });
  std::istringstream in{std::string(text)};
  host.run(in);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    const auto answer = json::parse_strict(line, {.max_bytes = line.size()});
    if (!answer || !answer->is_object()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_parser(text);
  check_host(text);
  return 0;
}
