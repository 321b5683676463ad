// The import history page, the import detail and the import void replies.
#include "commands/import_history.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace tovren::commands {
namespace {

using json::Json;

// Turns import history records into reply objects and checks what a caller sends to select them. A
// filter passes through parse_import_filter, which collects its members by position, then reads
// them in a fixed order and answers INVALID_FILTER for whatever it refuses. The page and detail
// runners check their input, call the views port and shape what comes back; the port's error goes
// out unchanged. The row and the detail share one writer for their leading keys. The void
// functions only shape records handed to them, and nothing here keeps state between calls.
std::unexpected<domain::ViewError> invalid_filter_history() { return std::unexpected(domain::view_error("INVALID_FILTER")); }

std::string revision_decimal_history(std::int64_t revision) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars can't run out of the
  // 24 here. It writes no terminator; the end pointer gives the length.
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, revision);
  return std::string(buffer, written.ptr);
}

// An empty optional becomes JSON null, so the key stays in the reply instead of disappearing.
template <typename T>
Json nullable_json_history(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

// Counts are checked non-negative by the readers.
Json count_json_history(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// The seven filter keys in their positional order; "account_id" keeps the
// imports that hold transactions of that account.
constexpr std::array<std::string_view, 7> kFilterKeys_history = {"sort",           "include_voided", "file_name_contains",
                                                         "source_kind",    "committed_from", "committed_to",
                                                         "account_id"};

bool is_digit_history(char c) { return c >= '0' && c <= '9'; }

// Exactly YYYY-MM-DD naming a day of the Gregorian calendar, year 0001 on.
bool is_calendar_date_history(std::string_view text) {
  // The length is tested first so that the fixed positions read here and below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!is_digit_history(text[i])) return false;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (year == 0 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int length = kDays[month - 1];
  // Leap years: 2024-02-29 passes, and 2000-02-29 too because 2000 divides by 400, while
  // 1900-02-29 keeps a length of 28 and is refused.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) length = 29;
  return day <= length;
}

// Counts the characters of UTF-8 text by skipping continuation bytes, whose top two bits are 10:
// the bytes C3 A9 count as 1, since A9 masked with C0 is 80. The text is taken to be valid UTF-8;
// nothing is checked here.
std::size_t scalar_count_history(std::string_view text) {
  std::size_t count = 0;
  for (const char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

// One filter member by its position in kFilterKeys_history; null is absent.
std::expected<void, domain::ViewError> take_member_history(std::size_t index, const Json& value,
                                                   std::array<std::optional<Json>, 7>& members) {
  if (value.is_null()) return {};
  if (kFilterKeys_history[index] == "account_id") {
    // A float such as 3.0 isn't an integer to the JSON library and is refused, as are 0 and
    // negative ids.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1) return invalid_filter_history();
    members[index] = value;
    return {};
  }
  const bool boolean = kFilterKeys_history[index] == "include_voided";
  // The type is settled here, so the later reads of a stored member as text or boolean can't fail
  // on its type.
  if (boolean ? !value.is_boolean() : !value.is_string()) return invalid_filter_history();
  members[index] = value;
  return {};
}

std::optional<std::string> text_of_history(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return value->get<std::string>();
}

// Writes the keys a history row and an import detail have in common, straight into the caller's
// object. The detail must call this first for its own keys to follow; a key added here appears in
// both replies.
void write_history_fields_history(Json& out, const committed::ImportHistoryRow& row) {
  out["voided_at"] = nullable_json_history(row.voided_at);
  out["earliest_at"] = nullable_json_history(row.earliest_at);
  out["latest_at"] = nullable_json_history(row.latest_at);
  out["transaction_count"] = count_json_history(row.transaction_count);
  out["is_latest_statement"] = row.is_latest_statement;
  out["import_id"] = row.import_id;
  out["source_kind"] = std::string(committed::source_kind_name(row.source_kind));
  out["file_name"] = row.file_name;
  out["committed_at"] = row.committed_at;
  out["records_read"] = count_json_history(row.records_read);
  out["new_transactions"] = count_json_history(row.new_transactions);
  out["new_contacts"] = count_json_history(row.new_contacts);
  out["duplicate_records"] = count_json_history(row.duplicate_records);
  out["in_file_duplicates"] = count_json_history(row.in_file_duplicates);
  out["empty_rows"] = count_json_history(row.empty_rows);
  out["empty_cards"] = count_json_history(row.empty_cards);
}

}  // namespace

// An object and an array both end in the same seven slots, so the later steps don't care which
// came in. For example, ["oldest", null, "bank"] sets the sort and the file-name fragment and
// leaves include_voided at its default. An empty object or array gives a filter with defaults
// only; a bare null is refused.
std::expected<committed::ImportFilter, domain::ViewError> parse_import_filter(const Json& value) {
  // 1.
  auto length = compact_json_length(value);
  if (!length || *length > kMaxImportFilterBytes) return invalid_filter_history();
  // 2.
  std::array<std::optional<Json>, 7> members;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      std::optional<std::size_t> index;
      for (std::size_t i = 0; i < kFilterKeys_history.size(); ++i) {
        if (kFilterKeys_history[i] == key) index = i;
      }
      // An unknown key is refused before its value is looked at, so even a null under it fails.
      if (!index) return invalid_filter_history();
      if (auto taken = take_member_history(*index, member, members); !taken) return std::unexpected(taken.error());
    }
  } else if (value.is_array()) {
    // A shorter array leaves the trailing members absent; an eighth value is refused even when
    // null.
    if (value.size() > kFilterKeys_history.size()) return invalid_filter_history();
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto taken = take_member_history(i, value[i], members); !taken) return std::unexpected(taken.error());
    }
  } else {
    return invalid_filter_history();
  }
  // From here the slots are read by literal index, so these numbers must follow any change to the
  // order of kFilterKeys_history: 3 is source_kind, 4 and 5 the two dates, 2 the fragment, 0 the
  // sort, 1 include_voided and 6 account_id.
  committed::ImportFilter filter;
  // 3.
  if (const auto kind = text_of_history(members[3])) {
    if (*kind == "TransactionsXlsx") {
      filter.source_kind = committed::SourceKind::TransactionsXlsx;
    } else if (*kind == "ContactsVcf") {
      filter.source_kind = committed::SourceKind::ContactsVcf;
    } else {
      return invalid_filter_history();
    }
  }
  // 4. and 5.
  filter.committed_from = text_of_history(members[4]);
  filter.committed_to = text_of_history(members[5]);
  for (const auto* date : {&filter.committed_from, &filter.committed_to}) {
    if (*date && !is_calendar_date_history(**date)) return invalid_filter_history();
  }
  // Both texts are now known to be zero-padded dates of equal length, so byte order is date order:
  // 2024-09-30 sorts before 2024-10-01. Equal dates pass, and with one bound missing nothing is
  // compared.
  if (filter.committed_from && filter.committed_to && *filter.committed_from > *filter.committed_to) {
    return invalid_filter_history();
  }
  // 6.
  filter.file_name_contains = text_of_history(members[2]);
  // The limit counts characters, not bytes: 128 two-byte letters fill 256 bytes and pass, while
  // 129 letters of any width do not. An empty fragment passes.
  if (filter.file_name_contains && scalar_count_history(*filter.file_name_contains) > kMaxFileNameFragmentChars) {
    return invalid_filter_history();
  }
  // 7.
  if (const auto sort = text_of_history(members[0])) {
    if (*sort == "newest") {
      filter.sort = committed::ImportSort::Newest;
    } else if (*sort == "oldest") {
      filter.sort = committed::ImportSort::Oldest;
    } else {
      return invalid_filter_history();
    }
  }
  if (members[1]) filter.include_voided = members[1]->get<bool>();
  if (members[6]) filter.account_id = members[6]->get<std::int64_t>();
  return filter;
}

Json import_history_row_json(const committed::ImportHistoryRow& row) {
  Json out = Json::object();
  write_history_fields_history(out, row);
  return out;
}

ViewReply run_imports_page(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                           const Json& filter, const Json& page) {
  // Both arguments are parsed before the port is called; with both at fault, the filter's error is
  // the one reported.
  auto parsed_filter = parse_import_filter(filter);
  if (!parsed_filter) return std::unexpected(parsed_filter.error());
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = views.imports_page(ticket, *parsed_filter, *parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  // As text the revision keeps all its digits even for a client that reads numbers as doubles,
  // where 9007199254740993 would turn into 9007199254740992.
  return paged_rows_reply(result->rows, import_history_row_json, result->count, revision_decimal_history(result->revision),
                          parsed_page->offset);
}

Json import_detail_json(const committed::ImportDetail& d) {
  Json out = Json::object();
  write_history_fields_history(out, d.row);
  out["size_bytes"] = count_json_history(d.size_bytes);
  out["sha256"] = d.sha256;
  out["started_at"] = d.started_at;
  out["previewed_at"] = d.previewed_at;
  out["rule_version"] = d.rule_version;
  out["ignored_trailing_header_cells"] = count_json_history(d.ignored_trailing_header_cells);
  out["hidden_rows"] = count_json_history(d.hidden_rows);
  out["hidden_columns"] = count_json_history(d.hidden_columns);
  // An import with no entries in a list still gets the key, with an empty array; the same holds
  // for the three lists below.
  Json acknowledgements = Json::array();
  for (const committed::ImportAcknowledgement& a : d.acknowledgements) {
    Json item = Json::object();
    item["code"] = a.code;
    item["acknowledged_at"] = a.acknowledged_at;
    acknowledgements.push_back(std::move(item));
  }
  out["acknowledgements"] = std::move(acknowledgements);
  Json summaries = Json::array();
  for (const committed::ImportHistoricalSummary& s : d.historical_summaries) {
    Json item = Json::object();
    item["account_id"] = s.account_id;
    item["account"] = s.account;
    item["label"] = nullable_json_history(s.label);
    item["role"] = std::string(domain::account_role_name(s.role));
    item["classification"] = s.classification;
    item["transaction_type"] = s.transaction_type;
    item["direction"] = s.direction;
    item["status"] = s.status;
    item["conflict_state"] = s.conflict_state;
    item["record_count"] = count_json_history(s.record_count);
    item["earliest_at"] = s.earliest_at;
    item["latest_at"] = s.latest_at;
    item["amount_sum"] = s.amount_sum;
    item["total_sum"] = s.total_sum;
    item["fee_sum"] = s.fee_sum;
    item["total_present_count"] = count_json_history(s.total_present_count);
    item["fee_present_count"] = count_json_history(s.fee_present_count);
    summaries.push_back(std::move(item));
  }
  out["historical_summaries"] = std::move(summaries);
  out["historical_summaries_truncated"] = d.historical_summaries_truncated;
  Json phones = Json::array();
  for (const committed::ImportPhoneSummary& p : d.phone_summaries) {
    Json item = Json::object();
    item["owner_kind"] = p.owner_kind;
    item["state"] = p.state;
    item["reason"] = p.reason;
    item["entry_count"] = count_json_history(p.entry_count);
    phones.push_back(std::move(item));
  }
  out["phone_summaries"] = std::move(phones);
  Json findings = Json::array();
  for (const committed::FindingCount& f : d.finding_counts) {
    Json item = Json::object();
    item["severity"] = f.severity;
    item["code"] = f.code;
    item["findings"] = count_json_history(f.findings);
    item["items"] = count_json_history(f.items);
    findings.push_back(std::move(item));
  }
  out["finding_counts"] = std::move(findings);
  out["finding_counts_truncated"] = d.finding_counts_truncated;
  out["revision"] = d.revision;
  return out;
}

ViewReply run_import_detail(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                            std::int64_t import_id) {
  // Refused before the port is asked, so an id of 0 or below doesn't reach the views from here.
  if (import_id < 1) return invalid_filter_history();
  auto detail = views.import_detail(ticket, import_id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  Json reply = import_detail_json(*detail);
  // The detail has no paging, so the finished object is measured as a whole: one too large is
  // answered with an error, not with a shortened reply.
  if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
  return reply;
}

Json import_void_preview_json(const committed::ImportVoidPreview& p) {
  Json out = Json::object();
  out["import_id"] = p.import_id;
  out["file_name"] = p.file_name;
  out["committed_at"] = p.committed_at;
  out["earliest_at"] = nullable_json_history(p.earliest_at);
  out["latest_at"] = nullable_json_history(p.latest_at);
  out["transactions_hidden"] = count_json_history(p.transactions_hidden);
  out["transactions_kept_shared"] = count_json_history(p.transactions_kept_shared);
  Json shared = Json::array();
  for (const committed::KeptSharedImport& s : p.kept_shared_by) {
    Json item = Json::object();
    item["import_id"] = s.import_id;
    item["file_name"] = s.file_name;
    shared.push_back(std::move(item));
  }
  out["kept_shared_by"] = std::move(shared);
  out["kept_shared_by_more"] = count_json_history(p.kept_shared_by_more);
  out["notes_hidden"] = count_json_history(p.notes_hidden);
  out["resolutions_hidden"] = count_json_history(p.resolutions_hidden);
  out["is_latest_statement"] = p.is_latest_statement;
  out["preview_token"] = p.preview_token;
  return out;
}

Json import_void_outcome_json(const committed::ImportVoidOutcome& o) {
  Json out = Json::object();
  out["import_id"] = o.import_id;
  out["voided_at"] = o.voided_at;
  out["transactions_hidden"] = count_json_history(o.transactions_hidden);
  return out;
}

}  // namespace tovren::commands
