// Shared-key conflict resolution commands: argument checks, the port calls
// and the paged replies.
#include "commands/resolution.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/not_available.h"
#include "commands/account_views.h"
#include "commands/security_frame.h"
#include "commands/view_frame.h"
#include "domain/page_definition.h"
#include "domain/phone_key.h"

namespace tovren::commands {
namespace {

using committed_services::ResolutionViews;
using domain::ViewError;
using json::Json;

std::unexpected<ViewError> invalid_filter() { return std::unexpected(domain::view_error("INVALID_FILTER")); }

bool is_normalized_key(std::string_view text) { return domain::parse_phone_key(text).has_value(); }

// The compact text of a filter fits the cap.
bool filter_text_fits(const Json& filter) { return json::dump(filter).size() <= kMaxResolutionFilterBytes; }

// A filter field that is a text or null (absent); false for another type.
bool optional_text_field(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

template <typename Enum, std::size_t N>
std::optional<Enum> enum_of(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 4> kKeyStates = {"NoResolution", "Active", "NeedsReview", "Revoked"};
constexpr std::array<std::string_view, 3> kHolderCounts = {"Zero", "One", "TwoOrMore"};
constexpr std::array<std::string_view, 4> kLedgerStates = {"Active", "NeedsReview", "Superseded", "Revoked"};

std::string revision_text(std::int64_t revision) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, revision < 0 ? 0 : revision);
  return std::string(buffer, written.ptr);
}

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

using ResolutionSession = PortSession<ResolutionViews>;

// The work over the port, as one view command.
template <typename Work>
void run_resolution_command(app::CommandRequest request, ResolutionSession opened, Work work) {
  run_view_command(std::move(request), std::move(opened.session),
                   [views = std::move(opened.port), work = std::move(work)](const ViewSession& s) -> ViewReply {
                     return work(*views, s.ticket);
                   });
}

// A string argument; nothing (after the shell's argument text) when it is
// missing or not a JSON string.
std::optional<std::string> text_argument(app::CommandRequest& request, std::string_view key) {
  auto value = raw_view_argument(request, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    reject_argument(request, key);
    return std::nullopt;
  }
  return value->get<std::string>();
}

// The page argument parsed, then `read` over it, and the reply of the page
// it read: its rows within the row budget, the count, the revision and where
// the next page starts.
template <typename Read, typename Write>
ResolutionReply read_page(const Json& page, Read&& read, Write&& write) {
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = read(*parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  return paged_rows_reply(result->rows, std::forward<Write>(write), result->total, revision_text(result->revision),
                          parsed_page->offset);
}

// The last argument, "page", taken; then `run` over the port with it, as one
// view command.
template <typename Run>
void run_paged_command(app::CommandRequest request, ResolutionSession opened, Run run) {
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_resolution_command(std::move(request), std::move(opened),
                         [run = std::move(run), page = std::move(*page)](const ResolutionViews& v,
                                                                         const app::SessionTicket& t) {
                           return run(v, t, page);
                         });
}

using FilterPageRun = ResolutionReply (*)(const ResolutionViews&, const app::SessionTicket&, const Json& filter,
                                          const Json& page);

// A command of the arguments "filter" and "page", in that order, answered by
// `run`.
void run_filter_command(app::CommandRequest request, FilterPageRun run) {
  auto opened = open_view_port<ResolutionViews>(request);
  if (!opened) return;
  auto filter = raw_view_argument(request, "filter");
  if (!filter) return;
  run_paged_command(std::move(request), std::move(*opened),
                    [run, filter = std::move(*filter)](const ResolutionViews& v, const app::SessionTicket& t,
                                                       const Json& page) { return run(v, t, filter, page); });
}

}  // namespace

std::expected<committed::SharedKeyFilter, ViewError> parse_shared_key_filter(const Json& filter) {
  if (!filter_text_fits(filter)) return invalid_filter();
  if (!filter.is_object()) return invalid_filter();
  std::optional<std::string> state;
  std::optional<std::string> holders;
  committed::SharedKeyFilter parsed;
  for (const auto& [name, value] : filter.items()) {
    if (name == "resolution_state") {
      if (!optional_text_field(value, state)) return invalid_filter();
    } else if (name == "with_transactions_only") {
      if (!value.is_boolean()) return invalid_filter();
      parsed.with_transactions_only = value.get<bool>();
    } else if (name == "key") {
      if (!optional_text_field(value, parsed.key)) return invalid_filter();
    } else if (name == "holders") {
      if (!optional_text_field(value, holders)) return invalid_filter();
    } else {
      return invalid_filter();
    }
  }
  if (state) {
    parsed.state = enum_of<committed::ResolutionStateFilter>(*state, kKeyStates);
    if (!parsed.state) return invalid_filter();
  }
  if (holders) {
    parsed.holders = enum_of<committed::HolderCountFilter>(*holders, kHolderCounts);
    if (!parsed.holders) return invalid_filter();
  }
  if (parsed.key && !is_normalized_key(*parsed.key)) return invalid_filter();
  return parsed;
}

std::expected<committed::LedgerFilter, ViewError> parse_ledger_filter(const Json& filter) {
  if (!filter_text_fits(filter)) return invalid_filter();
  std::optional<std::string> state;
  committed::LedgerFilter parsed;
  if (filter.is_object()) {
    for (const auto& [name, value] : filter.items()) {
      if (name == "state") {
        if (!optional_text_field(value, state)) return invalid_filter();
      } else if (name == "key") {
        if (!optional_text_field(value, parsed.key)) return invalid_filter();
      } else {
        return invalid_filter();
      }
    }
  } else if (filter.is_array()) {
    if (filter.size() > 2) return invalid_filter();
    if (filter.size() > 0 && !optional_text_field(filter[0], state)) return invalid_filter();
    if (filter.size() > 1 && !optional_text_field(filter[1], parsed.key)) return invalid_filter();
  } else {
    return invalid_filter();
  }
  if (state) {
    parsed.state = enum_of<committed::LedgerStateFilter>(*state, kLedgerStates);
    if (!parsed.state) return invalid_filter();
  }
  if (parsed.key && !is_normalized_key(*parsed.key)) return invalid_filter();
  return parsed;
}

Json shared_key_row_json(const committed::SharedKeyRow& row) {
  Json out = Json::object();
  out["key"] = row.key;
  out["holder_count"] = row.holder_count;
  out["state"] = row.state;
  out["selected_contact"] = optional_json(row.selected_contact);
  out["transaction_count"] = row.transaction_count;
  return out;
}

Json ledger_row_json(const committed::LedgerRow& row) {
  Json out = Json::object();
  out["decision_id"] = row.decision_id;
  out["key"] = row.key;
  out["selected_contact_id"] = row.selected_contact_id;
  out["selected_contact"] = row.selected_contact;
  out["state"] = row.state;
  out["is_current"] = row.is_current;
  out["activated_at"] = row.activated_at;
  out["rule_version"] = row.rule_version;
  out["previous_decision_id"] = optional_json(row.previous_decision_id);
  out["snapshot_holders"] = row.snapshot_holders;
  out["current_holders"] = row.current_holders;
  return out;
}

Json key_transaction_row_json(const committed::KeyTransactionRow& row) {
  Json out = Json::object();
  out["account_id"] = row.account_id;
  out["account"] = row.account;
  out["label"] = optional_json(row.label);
  out["role"] = row.role;
  out["transaction_number"] = row.transaction_number;
  out["timestamp"] = row.timestamp;
  out["transaction_type"] = row.transaction_type;
  out["direction"] = row.direction;
  out["amount"] = row.amount;
  out["current"] = row.current;
  out["status"] = optional_json(row.status);
  out["conflict_state"] = optional_json(row.conflict_state);
  out["attributed_contact"] = optional_json(row.attributed_contact);
  return out;
}

Json key_holder_row_json(const committed::KeyHolderRow& row) {
  Json out = Json::object();
  out["contact_id"] = row.contact_id;
  out["display_name"] = row.display_name;
  return out;
}

ResolutionReply run_conflicts_keys_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                        const Json& filter, const Json& page) {
  auto parsed_filter = parse_shared_key_filter(filter);
  if (!parsed_filter) return std::unexpected(parsed_filter.error());
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.conflict_keys_page(ticket, *parsed_filter, p); },
      shared_key_row_json);
}

ResolutionReply run_resolutions_ledger_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                            const Json& filter, const Json& page) {
  auto parsed_filter = parse_ledger_filter(filter);
  if (!parsed_filter) return std::unexpected(parsed_filter.error());
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.resolutions_ledger_page(ticket, *parsed_filter, p); },
      ledger_row_json);
}

ResolutionReply run_key_transactions_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                          std::string_view key, std::optional<std::int64_t> account,
                                          const Json& page) {
  if (!is_normalized_key(key) || (account && *account < 1)) return invalid_filter();
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.key_transactions_page(ticket, key, account, p); },
      key_transaction_row_json);
}

ResolutionReply run_key_holders_page(const ResolutionViews& views, const app::SessionTicket& ticket,
                                     std::string_view key, const Json& page) {
  if (!is_normalized_key(key)) return invalid_filter();
  return read_page(
      page, [&](const domain::PageDefinition& p) { return views.key_holders_page(ticket, key, p); },
      key_holder_row_json);
}

void conflicts_key_holders_page(app::CommandRequest request) {
  auto opened = open_view_port<ResolutionViews>(request);
  if (!opened) return;
  auto key = text_argument(request, "key");
  if (!key) return;
  run_paged_command(std::move(request), std::move(*opened),
                    [key = std::move(*key)](const ResolutionViews& v, const app::SessionTicket& t, const Json& page) {
                      return run_key_holders_page(v, t, key, page);
                    });
}

void conflicts_key_review(app::CommandRequest request) { app::answer_not_available(request); }

void conflicts_key_transactions_page(app::CommandRequest request) {
  auto opened = open_view_port<ResolutionViews>(request);
  if (!opened) return;
  auto key = text_argument(request, "key");
  if (!key) return;
  // An absent or null account is every account; another value must be a
  // JSON integer in the signed 64-bit range.
  std::optional<std::int64_t> account;
  const Json& args = request.args();
  if (auto it = args.find("account"); it != args.end() && !it->is_null()) {
    account = json_int64(*it);
    if (!account) {
      reject_argument(request, "account");
      return;
    }
  }
  run_paged_command(
      std::move(request), std::move(*opened),
      [key = std::move(*key), account](const ResolutionViews& v, const app::SessionTicket& t, const Json& page) {
        return run_key_transactions_page(v, t, key, account, page);
      });
}

void conflicts_keys_page(app::CommandRequest request) {
  run_filter_command(std::move(request), run_conflicts_keys_page);
}

void resolution_apply(app::CommandRequest request) { app::answer_not_available(request); }

void resolutions_ledger_page(app::CommandRequest request) {
  run_filter_command(std::move(request), run_resolutions_ledger_page);
}

}  // namespace tovren::commands
