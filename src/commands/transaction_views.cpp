// The transaction detail, the transaction occurrences page and the import
// occurrences and findings pages.
#include "commands/transaction_views.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "commands/contact_views.h"
#include "commands/results_page.h"
#include "infrastructure/committed/operational_state.h"

namespace tovren::commands {
namespace {

using json::Json;

// Compared with the byte size, which equals the character count for an accepted code, since
// is_finding_code admits ASCII only.
constexpr std::size_t kMaxFindingCodeBytes = 64;

// Returning the bare std::unexpected lets functions with different success types share this
// helper; it converts to the std::expected of each caller.
std::unexpected<domain::ViewError> invalid_filter() { return std::unexpected(domain::view_error("INVALID_FILTER")); }

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so the 24-byte buffer holds
// any revision and to_chars cannot run out of room. No terminator is written, which is why the
// string is built from the start and end pointers.
std::string revision_decimal(std::int64_t revision) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, revision);
  return std::string(buffer, written.ptr);
}

// An empty optional becomes JSON null, so the key stays in the object and a reply has the same
// keys whether or not the value is known.
template <typename T>
Json nullable_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

// A filter member: a text, or none for null.
std::expected<std::optional<std::string>, domain::ViewError> filter_member(const Json& value) {
  // The two layers of the result mean different things: an empty optional inside a success is "no
  // restriction", while the error is a value of the wrong type. Null therefore ends up the same as
  // a key left out.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return invalid_filter();
  return std::optional<std::string>(value.get<std::string>());
}

// The ranges are spelled out so that the answer does not depend on the locale. Lower case is
// refused: "BAD_1" passes, "Bad_1" fails at its second character.
bool is_finding_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxFindingCodeBytes) return false;
  for (const char ch : code) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

}  // namespace

std::expected<void, domain::ViewError> check_transaction_number(std::string_view number) {
  if (number.empty()) return invalid_filter();
  std::size_t characters = 0;
  for (const char ch : number) {
    // Counts every byte except UTF-8 continuation bytes, those of the form 10xxxxxx. For "é",
    // stored as C3 A9, the first byte is counted and the second is not, giving one character.
    if ((static_cast<unsigned char>(ch) & 0xC0U) != 0x80U) ++characters;
  }
  // Exactly 32767 characters still pass; 32768 are refused.
  if (characters > kMaxTransactionNumberChars) return invalid_filter();
  return {};
}

std::expected<committed::FindingFilter, domain::ViewError> parse_finding_filter(const Json& value) {
  // The size is judged before the shape, so an oversized value is refused without walking its
  // members. A value whose length cannot be determined is refused as well.
  auto length = compact_json_length(value);
  if (!length || *length > kMaxFindingFilterBytes) return invalid_filter();
  std::optional<std::string> severity;
  std::optional<std::string> code;
  if (value.is_object()) {
    // Keys may come in either order, and an empty object leaves both texts unset. An unknown key
    // refuses the whole filter instead of being skipped, so a misspelt key cannot silently widen
    // the selection.
    for (const auto& [key, member] : value.items()) {
      auto text = filter_member(member);
      if (!text) return std::unexpected(text.error());
      if (key == "severity") {
        severity = std::move(*text);
      } else if (key == "code") {
        code = std::move(*text);
      } else {
        return invalid_filter();
      }
    }
  } else if (value.is_array()) {
    // In the array form the position decides: ["Warning"] sets only the severity, [null, "X"] only
    // the code, and [] neither. This bound also keeps the index into the two-element targets array
    // below in range.
    if (value.size() > 2) return invalid_filter();
    std::optional<std::string>* targets[2] = {&severity, &code};
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto text = filter_member(value[i]);
      if (!text) return std::unexpected(text.error());
      *targets[i] = std::move(*text);
    }
  } else {
    return invalid_filter();
  }
  committed::FindingFilter filter;
  // Both input forms meet here, so the accepted words are checked in one place. They are
  // case-sensitive: "warning" is refused.
  if (severity) {
    if (*severity == "Warning") {
      filter.severity = committed::FindingSeverity::Warning;
    } else if (*severity == "Info") {
      filter.severity = committed::FindingSeverity::Info;
    } else {
      return invalid_filter();
    }
  }
  if (code) {
    // The code is checked for its form only, not against a list of known codes.
    if (!is_finding_code(*code)) return invalid_filter();
    filter.code = std::move(code);
  }
  return filter;
}

// Used for the rows of the findings page and for the findings inside a transaction detail, so both
// show a finding with the same keys.
Json committed_finding_row_json(const committed::ImportFindingRow& row) {
  Json out = Json::object();
  out["finding_id"] = row.finding_id;
  out["import_id"] = row.import_id;
  out["code"] = row.code;
  out["reason_code"] = nullable_json(row.reason_code);
  out["severity"] = row.severity;
  out["item_count"] = static_cast<std::uint64_t>(row.item_count);
  out["field"] = nullable_json(row.field);
  out["source_position"] = nullable_json(row.source_position);
  out["related_source_position"] = nullable_json(row.related_source_position);
  out["card_ordinal"] = nullable_json(row.card_ordinal);
  out["account_id"] = nullable_json(row.account_id);
  out["related_transaction_number"] = nullable_json(row.related_transaction_number);
  out["related_contact_id"] = nullable_json(row.related_contact_id);
  out["expected"] = nullable_json(row.expected);
  out["actual"] = nullable_json(row.actual);
  return out;
}

void serialize_committed_finding_rows(Json& object, std::string_view key,
                                      const std::vector<committed::ImportFindingRow>& rows) {
  // Starting from an explicit array matters when there are no rows: the member is then [], whereas
  // a default-constructed value would be null.
  Json array = Json::array();
  for (const committed::ImportFindingRow& row : rows) array.push_back(committed_finding_row_json(row));
  // Assigning by key replaces a member of that name if the object already has one.
  object[std::string(key)] = std::move(array);
}

ViewReply run_import_findings_page(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                   std::int64_t import_id, const Json& filter, const Json& page) {
  // Tested before the filter and the page are parsed, so an id of 0 or below gives INVALID_FILTER
  // even when the page is malformed too.
  if (import_id < 1) return invalid_filter();
  auto parsed_filter = parse_finding_filter(filter);
  if (!parsed_filter) return std::unexpected(parsed_filter.error());
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = views.import_findings_page(ticket, import_id, *parsed_filter, *parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  // The requested offset goes along with the rows and the total count because the reply also
  // states where the next page starts.
  return paged_rows_reply(result->rows, committed_finding_row_json, result->count, revision_decimal(result->revision),
                          parsed_page->offset);
}

// Shared by the import and the transaction occurrence pages, which therefore answer in the same
// row format and under the same budget.
ViewReply build_occurrence_page(const committed::OccurrencePage& page, std::uint64_t offset) {
  return paged_rows_reply(page.rows, occurrence_row_json, page.count, revision_decimal(page.revision), offset);
}

std::expected<std::vector<committed::OccurrenceClassification>, domain::ViewError> parse_occurrence_filter(
    const Json& value) {
  auto length = compact_json_length(value);
  if (!length || *length > kMaxFindingFilterBytes) return invalid_filter();
  // Stays null when no classifications are named, as with {} or [], and the result is then an
  // empty list. An explicit null is different: {"classifications": null} makes this point to a
  // JSON null, which fails the array test below. The finding filter, by contrast, accepts null
  // members.
  const Json* words = nullptr;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key != "classifications") return invalid_filter();
      // Points into the caller's value without copying, so it is usable only while that value
      // lives.
      words = &member;
    }
  } else if (value.is_array()) {
    // The array form wraps the list once more: [["New", "Duplicate"]] is accepted, but ["New"] is
    // refused because its single element is a text, not an array.
    if (value.size() > 1) return invalid_filter();
    if (value.size() == 1) words = &value[0];
  } else {
    return invalid_filter();
  }
  std::vector<committed::OccurrenceClassification> codes;
  if (words == nullptr) return codes;
  if (!words->is_array()) return invalid_filter();
  using W = committed::OccurrenceClassification;
  for (const Json& word : *words) {
    if (!word.is_string()) return invalid_filter();
    const std::string& text = word.get_ref<const std::string&>();
    // Remains empty when none of the words below match, which is how an unknown or differently
    // cased word is recognised.
    std::optional<W> code;
    if (text == "New") code = W::New;
    if (text == "Duplicate") code = W::Duplicate;
    if (text == "InFileDuplicate") code = W::InFileDuplicate;
    if (text == "EmptyRow") code = W::EmptyRow;
    if (text == "EmptyCard") code = W::EmptyCard;
    // Refusing repeats keeps each code in the list at most once, so it never exceeds the five
    // known words. For ["New", "New"] the second word is found in codes and the whole filter
    // fails.
    if (!code || std::find(codes.begin(), codes.end(), *code) != codes.end()) return invalid_filter();
    codes.push_back(*code);
  }
  return codes;
}

ViewReply run_import_occurrences_page(const committed_services::CommittedViews& views,
                                      const app::SessionTicket& ticket, std::int64_t import_id, const Json& filter,
                                      const Json& page) {
  // Same order of checks as run_import_findings_page, so both import pages report the first
  // problem alike.
  if (import_id < 1) return invalid_filter();
  auto codes = parse_occurrence_filter(filter);
  if (!codes) return std::unexpected(codes.error());
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = views.import_occurrences_page(ticket, import_id, *codes, *parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  return build_occurrence_page(*result, parsed_page->offset);
}

ViewReply run_transaction_occurrences_page(const committed_services::CommittedViews& views,
                                           const app::SessionTicket& ticket, std::string_view transaction_number,
                                           const Json& page) {
  // The number is checked before the page is parsed; an empty number with a bad page answers
  // INVALID_FILTER.
  if (auto checked = check_transaction_number(transaction_number); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = views.transaction_occurrences_page(ticket, transaction_number, *parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  return build_occurrence_page(*result, parsed_page->offset);
}

// Members without a value are written as null, so the set of keys stays the same for a transaction
// without holders or a resolution.
Json matching_explanation_json(const committed::MatchingExplanation& e) {
  Json out = Json::object();
  out["current"] = e.current;
  out["matching_field"] = nullable_json(e.matching_field);
  out["raw_value"] = nullable_json(e.raw_value);
  out["phone_state"] = nullable_json(e.phone_state);
  out["phone_reason"] = nullable_json(e.phone_reason);
  out["normalized_key"] = nullable_json(e.normalized_key);
  out["status"] = nullable_json(e.status);
  out["conflict_state"] = nullable_json(e.conflict_state);
  out["reason"] = nullable_json(e.reason);
  out["attributed_contact_id"] = nullable_json(e.attributed_contact_id);
  out["attributed_contact"] = nullable_json(e.attributed_contact);
  // Written by hand instead of through nullable_json because the number is converted to an
  // unsigned 64-bit value first.
  if (e.holder_count) {
    out["holder_count"] = static_cast<std::uint64_t>(*e.holder_count);
  } else {
    out["holder_count"] = nullptr;
  }
  Json holders = Json::array();
  for (const committed::ExplanationHolder& holder : e.holders) {
    Json h = Json::object();
    h["contact_id"] = holder.contact_id;
    h["display_name"] = holder.display_name;
    h["additional"] = holder.additional;
    // Built afresh for each holder, so entries of one contact do not run into the next. Truncation
    // is flagged at two levels: entries_truncated speaks for this holder's entries,
    // holders_truncated for the list of holders.
    Json entries = Json::array();
    for (const committed::HolderPhoneEntry& entry : holder.entries) {
      Json item = Json::object();
      item["raw"] = entry.raw;
      item["parameters"] = entry.parameters;
      // Adds the phone reference to the same item, after raw and parameters; it has to run before
      // the item is moved into the list.
      committed::write_phone_ref_json(item, entry.phone_ref);
      entries.push_back(std::move(item));
    }
    h["entries"] = std::move(entries);
    h["entries_truncated"] = holder.entries_truncated;
    holders.push_back(std::move(h));
  }
  out["holders"] = std::move(holders);
  out["holders_truncated"] = e.holders_truncated;
  // Without a resolution the member is a single null, not an object full of nulls, so a reader
  // tests the member itself before looking inside.
  if (e.resolution) {
    const committed::ResolutionSummary& r = *e.resolution;
    Json resolution = Json::object();
    resolution["decision_id"] = r.decision_id;
    resolution["state"] = r.state;
    resolution["selected_contact_id"] = r.selected_contact_id;
    resolution["selected_contact"] = r.selected_contact;
    resolution["activated_at"] = r.activated_at;
    resolution["additional_holders"] = static_cast<std::uint64_t>(r.additional_holders);
    out["resolution"] = std::move(resolution);
  } else {
    out["resolution"] = nullptr;
  }
  out["rule_version"] = nullable_json(e.rule_version);
  out["matching_fingerprint"] = nullable_json(e.matching_fingerprint);
  out["key_generation_id"] = nullable_json(e.key_generation_id);
  return out;
}

Json transaction_detail_json(const committed::TransactionDetail& d) {
  Json out = Json::object();
  // Comes first because the reply keeps its keys in the order they are written; moving an
  // assignment in this function changes the reply text.
  write_save_contact(out, d.save_contact);
  out["transaction_id"] = d.transaction_id;
  out["transaction_number"] = d.transaction_number;
  out["account_id"] = d.account_id;
  out["account"] = d.account;
  out["label"] = nullable_json(d.label);
  out["role"] = std::string(domain::account_role_name(d.role));
  out["introduced_import_id"] = d.introduced_import_id;
  out["timestamp"] = d.timestamp;
  out["transaction_type"] = d.transaction_type;
  out["direction"] = d.direction;
  // The cells keep their order and carry no names, so a cell is identified by its position alone.
  Json raw = Json::array();
  for (const std::string& cell : d.raw) raw.push_back(cell);
  out["raw"] = std::move(raw);
  // Currency, amount and rule_version are written directly, while the total, the balances, the
  // commissions and the fee may each be null. Null means the value is absent, which differs from a
  // zero.
  const committed::InterpretedValues& v = d.interpreted;
  Json interpreted = Json::object();
  interpreted["currency"] = v.currency;
  interpreted["amount"] = v.amount;
  interpreted["total"] = nullable_json(v.total);
  interpreted["balance_before"] = nullable_json(v.balance_before);
  interpreted["balance_after"] = nullable_json(v.balance_after);
  interpreted["commission_j"] = nullable_json(v.commission_j);
  interpreted["commission_k"] = nullable_json(v.commission_k);
  interpreted["commission_l"] = nullable_json(v.commission_l);
  interpreted["commission_m"] = nullable_json(v.commission_m);
  interpreted["fee"] = nullable_json(v.fee);
  interpreted["rule_version"] = v.rule_version;
  out["interpreted"] = std::move(interpreted);
  serialize_committed_finding_rows(out, "findings", d.findings);
  // Tells the reader that the findings list above is cut short, so its length must not be taken as
  // the full number.
  out["findings_truncated"] = d.findings_truncated;
  out["occurrence_count"] = static_cast<std::uint64_t>(d.occurrence_count);
  out["explanation"] = matching_explanation_json(d.explanation);
  // The review state and the operational classification are added by shared writers to this nested
  // object, not to the detail itself. The head event id is null when there is none.
  Json review = Json::object();
  write_review_state(review, "review_state", d.review.review_state);
  write_operational_classification(review, d.review.operational_classification);
  review["head_event_id"] = nullable_json(d.review.head_event_id);
  out["review"] = std::move(review);
  out["revision"] = d.revision;
  return out;
}

ViewReply run_transaction_detail(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                 std::string_view transaction_number) {
  if (auto checked = check_transaction_number(transaction_number); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto detail = views.transaction_detail(ticket, transaction_number);
  if (!detail) return std::unexpected(std::move(detail.error()));
  // Must precede the conversion to JSON, which casts the count to unsigned: -1 would appear as
  // 18446744073709551615. A negative count is answered as a persistence failure instead.
  if (detail->occurrence_count < 0) return std::unexpected(domain::persistence_unavailable());
  Json reply = transaction_detail_json(*detail);
  // Measured on the finished object, since the size depends on all its texts and lists. A detail
  // that is too large is refused whole; nothing is trimmed here to make it fit.
  if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
  return reply;
}

}  // namespace tovren::commands
