// The JSON writers of the preview replies.
#include "application/import/preview/preview_json.h"

#include <nlohmann/json.hpp>

#include "domain/account_card_json.h"
#include "domain/account_policy.h"

namespace tovren::import_preview {
namespace {

using json::Json;

// Builds the JSON values of the preview replies from their structs, and measures them against a
// reply cap. Small writers for shared parts, such as counts, acknowledgements and cursors, are
// combined by the page and summary writers, so a key changed in one of them changes several
// replies. An absent optional is normally written as null, with a few exceptions noted where they
// occur. The reply writers neither cut nor check sizes: write_json turns a value into text,
// json_length measures it and guard_reply applies the cap.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json string_array(const std::vector<std::string>& values) {
  // Starts as an explicit array because a default nlohmann value is null; an empty list has to go
  // out as [].
  Json out = Json::array();
  for (const std::string& v : values) out.push_back(v);
  return out;
}

Json account_summary_json(const std::optional<domain::AccountSummary>& summary) {
  return domain::optional_account_summary_json(summary);
}

Json incoming_account_json(const std::optional<domain::IncomingAccount>& incoming) {
  // Null stands for no incoming account at all. An account that merely lacks an id or label keeps
  // its object, with null in those fields.
  if (!incoming) return nullptr;
  Json out = Json::object();
  out["account_id"] = optional_json(incoming->account_id);
  out["account"] = incoming->account;
  out["label"] = optional_json(incoming->label);
  out["latest_balance"] = domain::latest_balance_json(incoming->latest_balance);
  out["transaction_history"] = domain::transaction_history_json(incoming->transaction_history);
  return out;
}

// Written as an array of value and counts pairs, so the order of the list reaches the reader.
Json value_counts_json(const std::vector<ValueCounts>& list) {
  Json out = Json::array();
  for (const ValueCounts& v : list) {
    Json item = Json::object();
    item["value"] = v.value;
    item["counts"] = txn_counts_json(v.counts);
    out.push_back(std::move(item));
  }
  return out;
}

// The two flags sit at different levels: label_truncated belongs to one row's label, truncated to
// the object as a whole. The other counts are always written, even when they are all zero.
Json label_rows_json(const LabelRows& labels) {
  Json rows = Json::array();
  for (const LabelRow& r : labels.rows) {
    Json item = Json::object();
    item["label"] = r.label;
    item["label_truncated"] = r.label_truncated;
    item["counts"] = txn_counts_json(r.counts);
    rows.push_back(std::move(item));
  }
  Json out = Json::object();
  out["rows"] = std::move(rows);
  out["other"] = txn_counts_json(labels.other);
  out["truncated"] = labels.truncated;
  return out;
}

// The key stays in a page that has no further cursor, with null as its value.
Json cursor_json(const std::optional<std::string>& handle) { return optional_json(handle); }

}  // namespace

std::optional<std::string> write_json(const Json& value) {
  try {
    return json::dump(value);
  } catch (...) {
    return std::nullopt;
  }
}

// The value is serialised in full and the text then dropped, so each measurement costs a complete
// dump. The length is in bytes, the unit of the reply caps.
PreviewResult<std::size_t> json_length(const Json& value) {
  const std::optional<std::string> text = write_json(value);
  if (!text) return std::unexpected(preview_error("INTERNAL_ERROR"));
  return text->size();
}

// Two refusals can come out of this: INTERNAL_ERROR when the value cannot be serialised, and
// RESPONSE_TOO_LARGE when it can but is too long. With a cap of 65,536, a text of 65,537 bytes is
// refused.
PreviewResult<void> guard_reply(const Json& value, std::size_t cap) {
  auto length = json_length(value);
  if (!length) return std::unexpected(std::move(length.error()));
  return check_reply_size(*length, cap);
}

Json ack_state_json(const AckState& acks) {
  Json out = Json::object();
  out["required"] = string_array(acks.required);
  out["acknowledged"] = string_array(acks.acknowledged);
  // Copied from the struct and not worked out from the two lists, so whoever fills AckState has to
  // keep the three in step.
  out["complete"] = acks.complete;
  return out;
}

Json txn_counts_json(const TxnCounts& counts) {
  Json out = Json::object();
  // The field carries an underscore because new is a C++ keyword; the key does not.
  out["new"] = counts.new_;
  out["duplicate"] = counts.duplicate;
  out["in_file_duplicate"] = counts.in_file_duplicate;
  out["collision"] = counts.collision;
  out["invalid"] = counts.invalid;
  // Taken as given, not added up from the counts above.
  out["total"] = counts.total;
  return out;
}

Json new_record_json(const NewRecord& record) {
  Json directions = Json::array();
  for (const DirectionRow& d : record.by_direction) {
    Json item = Json::object();
    item["direction"] = d.direction;
    item["count"] = d.count;
    item["amount"] = d.amount;
    item["total"] = d.total;
    item["total_present"] = d.total_present;
    item["fee"] = d.fee;
    item["fee_present"] = d.fee_present;
    directions.push_back(std::move(item));
  }
  Json status = Json::object();
  // The slots have no names of their own, so these indexes must follow the order in which
  // by_status is filled; a swap would compile and mislabel the counts. The slots 5, 2, 0, 1, 0
  // give matched 5, unmatched 2, conflict 0, not_matchable 1 and not_applicable 0.
  status["matched"] = record.by_status[0];
  status["unmatched"] = record.by_status[1];
  status["conflict"] = record.by_status[2];
  status["not_matchable"] = record.by_status[3];
  status["not_applicable"] = record.by_status[4];
  Json conflict = Json::object();
  // The same rule of position holds for the four slots of by_conflict, from 0 for none to 3 for
  // needs_review.
  conflict["none"] = record.by_conflict[0];
  conflict["unresolved"] = record.by_conflict[1];
  conflict["resolved"] = record.by_conflict[2];
  conflict["needs_review"] = record.by_conflict[3];
  Json out = Json::object();
  out["count"] = record.count;
  out["by_direction"] = std::move(directions);
  out["by_status"] = std::move(status);
  out["by_conflict"] = std::move(conflict);
  return out;
}

// The two ids and the two accounts can each be null independently of the others, so a reader has
// to test each one and cannot infer it from the kind alone.
Json account_check_json(const domain::AccountPolicy& policy) {
  Json out = Json::object();
  out["kind"] = std::string(domain::account_check_kind_name(policy.kind));
  out["head_activation_id"] = optional_json(policy.head_activation_id);
  out["incoming_raw_d"] = optional_json(policy.incoming_raw_d);
  out["current"] = account_summary_json(policy.current);
  out["incoming"] = incoming_account_json(policy.incoming);
  return out;
}

Json preview_summary_json(const PreviewSummary& summary) {
  Json source = Json::object();
  source["file_name"] = summary.source.file_name;
  source["byte_size"] = summary.source.byte_size;
  source["sha256"] = summary.source.sha256;
  source["kind"] = summary.source.kind;
  // The reply names the title as text (empty when the file has none) and
  // tells a source imported before inside `source`.
  source["raw_title"] = summary.source.raw_title.value_or(std::string());
  source["duplicate_source"] = summary.duplicate_source;
  Json counts = Json::object();
  counts["records_read"] = summary.counts.records_read;
  counts["new_transactions"] = summary.counts.new_transactions;
  counts["duplicate_records"] = summary.counts.duplicate_records;
  counts["in_file_duplicates"] = summary.counts.in_file_duplicates;
  counts["empty_rows"] = summary.counts.empty_rows;
  counts["collision_records"] = summary.counts.collision_records;
  counts["invalid_records"] = summary.counts.invalid_records;
  Json out = Json::object();
  out["preview_handle"] = summary.preview_handle;
  // Both parts are moved from here on, so a key added to source or counts after these lines would
  // not reach the reply.
  out["source"] = std::move(source);
  out["counts"] = std::move(counts);
  out["commit_eligible"] = summary.commit_eligible;
  out["acks"] = ack_state_json(summary.acks);
  return out;
}

Json txn_confirmation_json(const TxnConfirmation& c) {
  Json accounts = Json::array();
  for (const AccountNewCount& a : c.new_by_account) {
    Json item = Json::object();
    item["account"] = a.account;
    item["account_truncated"] = a.account_truncated;
    item["count"] = a.count;
    accounts.push_back(std::move(item));
  }
  // The reply groups what the struct keeps flat: three counts go under recorded_without_adding
  // and, below, the conflicts_ fields go under conflicts without their prefix.
  Json recorded = Json::object();
  recorded["duplicates"] = c.duplicates;
  recorded["in_file_duplicates"] = c.in_file_duplicates;
  recorded["empty_rows"] = c.empty_rows;
  Json conflicts = Json::object();
  conflicts["unresolved"] = c.conflicts_unresolved;
  conflicts["needs_review"] = c.conflicts_needs_review;
  conflicts["attributed_by_resolution"] = c.conflicts_attributed_by_resolution;
  Json out = Json::object();
  out["commit_eligible"] = c.commit_eligible;
  // Both totals come from the struct and not from the rows written above, since
  // new_by_account_truncated allows for a list that does not hold every account.
  out["new_total"] = c.new_total;
  out["new_accounts_total"] = c.new_accounts_total;
  out["new_by_account"] = std::move(accounts);
  out["new_by_account_truncated"] = c.new_by_account_truncated;
  out["recorded_without_adding"] = std::move(recorded);
  out["acks"] = ack_state_json(c.acks);
  out["conflicts"] = std::move(conflicts);
  out["account_check"] = account_check_json(c.account_check);
  return out;
}

Json side_by_side_page_json(const SideBySidePage& page) {
  Json rows = Json::array();
  for (const SideBySideRow& r : page.rows) {
    Json item = Json::object();
    item["source_row"] = r.source_row;
    item["classification"] = r.classification;
    item["staged"] = string_array(r.staged);
    // A row without a committed counterpart has null here, not an object with empty values, so the
    // reader can test the one key.
    if (r.committed) {
      Json committed = Json::object();
      committed["transaction_id"] = r.committed->transaction_id;
      committed["values"] = string_array(r.committed->values);
      item["committed"] = std::move(committed);
    } else {
      item["committed"] = nullptr;
    }
    Json differing = Json::array();
    // nlohmann stores an unsigned 8-bit value as a number, so entries 1 and 4 go out as [1,4] and
    // not as characters.
    for (const std::uint8_t d : r.differing) differing.push_back(d);
    item["differing"] = std::move(differing);
    item["first_staged_row"] = optional_json(r.first_staged_row);
    item["related_committed_transaction_id"] = optional_json(r.related_committed_transaction_id);
    rows.push_back(std::move(item));
  }
  Json out = Json::object();
  out["rows"] = std::move(rows);
  out["next_cursor_handle"] = cursor_json(page.next_cursor_handle);
  return out;
}

// Writes one record as a complete object of its own. By the page budget in preview_access.h, a row
// counts with its JSON length plus 1, so a key added here makes each row use up more of a page.
Json staged_record_json(const StagedRecord& r) {
  Json out = Json::object();
  out["source_row"] = r.source_row;
  out["classification"] = r.classification;
  out["account"] = r.account;
  out["account_truncated"] = r.account_truncated;
  out["raw"] = string_array(r.raw);
  // Unlike the optional fields, this key is left out when no raw value was cut; a reader has to
  // take its absence as an empty list.
  if (!r.raw_truncated.empty()) {
    Json cut = Json::array();
    for (const std::uint8_t c : r.raw_truncated) cut.push_back(c);
    out["raw_truncated"] = std::move(cut);
  }
  // These fields are null one by one, while the interpreted object itself is always written, even
  // if nothing in it has a value.
  const StagedInterpretation& i = r.interpreted;
  Json interpreted = Json::object();
  interpreted["timestamp"] = optional_json(i.timestamp);
  interpreted["transaction_type"] = optional_json(i.transaction_type);
  interpreted["direction"] = optional_json(i.direction);
  interpreted["currency_is_ils"] = i.currency_is_ils;
  interpreted["amount"] = optional_json(i.amount);
  interpreted["total"] = optional_json(i.total);
  interpreted["balance_before"] = optional_json(i.balance_before);
  interpreted["balance_after"] = optional_json(i.balance_after);
  Json commissions = Json::array();
  // An absent commission still takes its place as null, so the positions hold: an absent first and
  // a present second give two entries, not one.
  for (const auto& c : i.commissions) commissions.push_back(optional_json(c));
  interpreted["commissions"] = std::move(commissions);
  interpreted["fee"] = optional_json(i.fee);
  out["interpreted"] = std::move(interpreted);
  // There are two levels of absence: match is null when the record has no match data, while a
  // match without a key keeps its object and has only key set to null.
  if (r.match) {
    Json match = Json::object();
    match["status"] = r.match->status;
    match["conflict_state"] = r.match->conflict_state;
    match["reason"] = r.match->reason;
    match["holder_count"] = r.match->holder_count;
    match["key"] = optional_json(r.match->key);
    out["match"] = std::move(match);
  } else {
    out["match"] = nullptr;
  }
  Json phones = Json::array();
  for (const StagedPhone& p : r.phones) {
    Json item = Json::object();
    item["column"] = p.column;
    item["state"] = p.state;
    item["reason"] = p.reason;
    item["key"] = optional_json(p.key);
    phones.push_back(std::move(item));
  }
  out["phones"] = std::move(phones);
  Json findings = Json::array();
  for (const StagedFinding& f : r.findings) {
    Json item = Json::object();
    item["code"] = f.code;
    item["severity"] = f.severity;
    item["column"] = optional_json(f.column);
    item["related_row"] = optional_json(f.related_row);
    item["count"] = f.count;
    // Null when absent, whereas finding_row_json leaves its reason key out; the two finding shapes
    // are not interchangeable for a reader.
    item["reason"] = optional_json(f.reason);
    item["expected"] = optional_json(f.expected);
    item["actual"] = optional_json(f.actual);
    findings.push_back(std::move(item));
  }
  out["findings"] = std::move(findings);
  // Tells the reader that the array above may not hold all findings of the record, so its length
  // is no count of them.
  out["findings_truncated"] = r.findings_truncated;
  out["first_staged_row"] = optional_json(r.first_staged_row);
  out["related_committed_transaction_id"] = optional_json(r.related_committed_transaction_id);
  return out;
}

// Keeps the rows in the order of the page and adds no limit. A page without rows still has "rows"
// as an empty array.
Json records_page_json(const RecordsPage& page) {
  Json rows = Json::array();
  for (const StagedRecord& r : page.rows) rows.push_back(staged_record_json(r));
  Json out = Json::object();
  out["rows"] = std::move(rows);
  out["next_cursor_handle"] = cursor_json(page.next_cursor_handle);
  return out;
}

Json txn_summary_json(const TxnSummary& s) {
  Json phones = Json::array();
  for (const PhoneCount& p : s.phones) {
    Json item = Json::object();
    item["state"] = p.state;
    item["reason"] = p.reason;
    item["count"] = p.count;
    phones.push_back(std::move(item));
  }
  // Gathers three fields that lie directly in the summary struct into one object. The new part has
  // the same shape as in an account row, as both come from new_record_json.
  Json cross = Json::object();
  cross["scope"] = s.scope;
  cross["accounts_with_new"] = s.accounts_with_new;
  cross["new"] = new_record_json(s.new_);
  Json out = Json::object();
  out["classification"] = txn_counts_json(s.classification);
  out["empty_rows"] = s.empty_rows;
  out["accounts_total"] = s.accounts_total;
  out["account_label_source"] = s.account_label_source;
  out["types"] = value_counts_json(s.types);
  // Free labels use the row form with its remainder and truncated flag, while the value lists
  // around them are plain arrays without either.
  out["unknown_type_labels"] = label_rows_json(s.unknown_type_labels);
  out["directions"] = value_counts_json(s.directions);
  out["currencies"] = value_counts_json(s.currencies);
  out["other_currency_labels"] = label_rows_json(s.other_currency_labels);
  out["match_statuses"] = value_counts_json(s.match_statuses);
  out["conflict_states"] = value_counts_json(s.conflict_states);
  out["phones"] = std::move(phones);
  out["cross_account"] = std::move(cross);
  return out;
}

// The reply is a bare array, [] when there are no findings, and not an object like the pages.
// There is no place for a further top-level key without changing its shape for readers.
Json findings_summary_json(const FindingsSummary& summary) {
  Json out = Json::array();
  for (const FindingsSummaryEntry& e : summary) {
    Json item = Json::object();
    item["severity"] = e.severity;
    item["code"] = e.code;
    item["findings"] = e.findings;
    item["items"] = e.items;
    out.push_back(std::move(item));
  }
  return out;
}

Json finding_row_json(const FindingRow& row) {
  Json out = Json::object();
  out["code"] = row.code;
  out["severity"] = row.severity;
  out["location"] = row.location;
  out["row"] = optional_json(row.row);
  out["column"] = optional_json(row.column);
  out["count"] = row.count;
  // Left out when absent, while row and column above are written as null.
  if (row.reason) out["reason"] = *row.reason;
  return out;
}

// Has the same two keys as the other pages, so a reader can follow next_cursor_handle in the same
// way until it is null.
Json findings_page_json(const FindingsPage& page) {
  Json rows = Json::array();
  for (const FindingRow& r : page.rows) rows.push_back(finding_row_json(r));
  Json out = Json::object();
  out["rows"] = std::move(rows);
  out["next_cursor_handle"] = cursor_json(page.next_cursor_handle);
  return out;
}

Json staged_account_row_json(const StagedAccountRow& row) {
  Json out = Json::object();
  out["account"] = row.account;
  out["account_truncated"] = row.account_truncated;
  out["counts"] = txn_counts_json(row.counts);
  // Either end of the time range can be null by itself.
  out["earliest"] = optional_json(row.earliest);
  out["latest"] = optional_json(row.latest);
  out["new"] = new_record_json(row.new_);
  return out;
}

// As in the other page writers, rows are complete objects before they are moved into the reply, so
// nothing may be appended to them afterwards.
Json staged_accounts_page_json(const StagedAccountsPage& page) {
  Json rows = Json::array();
  for (const StagedAccountRow& r : page.rows) rows.push_back(staged_account_row_json(r));
  Json out = Json::object();
  out["rows"] = std::move(rows);
  out["next_cursor_handle"] = cursor_json(page.next_cursor_handle);
  return out;
}

}  // namespace tovren::import_preview
