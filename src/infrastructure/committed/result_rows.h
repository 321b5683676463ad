// The one query that turns committed transactions into fully described rows:
// everything that shows or exports transactions row by row reads them here.
// Two layouts:
// - results: one row per active transaction that meets the caller's
//   conditions, its raw columns from the transaction's first occurrence (the
//   active occurrence of the smallest import id, then occurrence id);
// - occurrence: one row per matching occurrence of one import (alias "so"),
//   its raw columns from that occurrence, with the occurrence's place beside.
//
// The statement begins with the snapshot's fresh table, so ?1 is always the
// snapshot's 32-byte matching fingerprint; the caller's conditions, bound
// values, ORDER BY, LIMIT and OFFSET texts are placed as given (values are
// bound, never written into the text).
//
// Every row is read whole, converted and handed to the sink before the next
// step, so a stream of any length holds one row at a time. A NULL or wrongly
// typed column, a text that is not UTF-8, a transaction id outside
// 1 .. 2^53 - 1, an unknown review kind, role, direction or match state, and
// a stored amount that is not a minor-unit text stop the query with
// PERSISTENCE_UNAVAILABLE (an unreadable occurrence column of the occurrence
// layout with EXPORT_FAILED); a sink error stops it with that error. Rows
// handed before a failure stay handed; no partial row is handed.
//
// Runs on the snapshot's thread; writes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/account_policy.h"
#include "domain/committed_vocabulary.h"
#include "domain/operational_classification.h"
#include "domain/view_error.h"
#include "infrastructure/committed/results_conditions.h"

namespace tovren::committed {

class CommittedSnapshot;

enum class SaveContactReason : std::uint8_t { Eligible = 0, NotCurrent = 1, NotUnmatched = 2, NoValidKey = 3 };
// "Eligible", "NotCurrent", "NotUnmatched", "NoValidKey".
std::string_view save_contact_reason_name(SaveContactReason reason);

// Whether a contact can be saved from the transaction: only a current,
// unmatched match with a phone key.
struct SaveContactEligibility {
  bool eligible = false;
  SaveContactReason reason = SaveContactReason::NotCurrent;
  bool operator==(const SaveContactEligibility&) const = default;
};

// The place of the row's occurrence (occurrence layout only).
struct OccurrenceMetadata {
  std::int64_t selected_import_id = 0;
  std::string selected_file_name;
  std::int64_t source_record = 0;
  std::string occurrence_classification;
  bool operator==(const OccurrenceMetadata&) const = default;
};

inline constexpr std::size_t kRawColumnCount = 37;  // A .. AK

struct CommittedResultRow {
  // What the results page shows, in the order it writes them.
  std::optional<std::string> source_name;           // debit: X, else U
  std::optional<std::string> source_party_data;     // debit: Q, else O
  std::optional<std::string> source_party_details;  // debit: R
  std::optional<std::string> source_phone;          // debit: AE
  SaveContactEligibility save_contact;
  std::int64_t transaction_id = 0;
  std::int64_t account_id = 0;
  std::string account;  // the account's raw_d
  domain::AccountRole role = domain::AccountRole::Legacy;
  std::optional<std::string> label;
  std::string transaction_number;
  std::string timestamp;  // raw column B
  std::string transaction_type;
  std::string direction;
  std::string amount;  // money text
  bool current = false;
  // The five below are absent unless `current`.
  std::optional<std::string> status;
  std::optional<std::string> conflict_state;
  std::optional<std::string> attributed_contact;
  std::optional<std::string> phone_key;
  std::optional<std::int64_t> additional_holder_count;
  domain::ReviewState review_state = domain::ReviewState::NoReview;
  domain::OperationalClassification operational_classification = domain::OperationalClassification::NotCurrent;
  std::optional<std::string> review_decided_at;

  // The source columns A .. AK of the row's occurrence.
  std::array<std::string, kRawColumnCount> raw;

  // Detail texts; the empty text stands for a missing value.
  std::string interpreted_at;
  std::string amount_text, total_text, balance_before_text, balance_after_text, fee_text;
  std::string commission_j_text, commission_k_text, commission_l_text, commission_m_text;
  std::string matching_value, phone_state, phone_reason;
  std::string key_text, status_text, conflict_state_text, holder_count_text;
  std::string matched_contact_id, matched_contact_name;
  std::string resolution_state, selected_contact_id, selected_contact_name, resolution_activated_at;
  std::string additional_holder_count_text;
  std::string matching_fingerprint_hex, input_fingerprint_hex;  // upper-case
  std::string first_import_id_text, file_name, source_kind, source_record_text, occurrence_count_text;

  // Review and decision texts, in the order an export writes them.
  std::string review_state_label, operational_classification_label;
  std::string approval_time, revocation_time, batch_id;
  std::string decision_status, decision_reason, decision_key, decision_rule_version;

  std::optional<OccurrenceMetadata> occurrence;
  bool operator==(const CommittedResultRow&) const = default;
};

// What a sink answers: go on with the next row, or end the stream here
// without an error.
enum class RowFlow : std::uint8_t { Continue, Stop };

// Receives each row whole, with its transaction id and the import id of the
// transaction's first occurrence beside it; an error ends the query with it.
using ResultRowSink = std::function<std::expected<RowFlow, domain::ViewError>(
    CommittedResultRow&& row, std::int64_t transaction_id, std::int64_t first_import_id)>;

// The caller's part of the statement.
struct ResultRowStatement {
  ResultsConditions conditions;  // conditions[0] "1=1", parameters[0] the fingerprint
  std::string order_by;
  std::string limit;
  std::string offset;
  bool occurrence_layout = false;
  // The fresh table the statement begins with; the snapshot's per-statement
  // fresh_table() when empty.
  std::string fresh_table;
};

// The full statement text of `statement` on `snapshot`.
std::string result_row_query_sql(const CommittedSnapshot& snapshot, const ResultRowStatement& statement);

// Prepares, binds and steps the statement; each row goes to the sink in
// statement order.
std::expected<void, domain::ViewError> run_result_row_query(CommittedSnapshot& snapshot,
                                                            const ResultRowStatement& statement,
                                                            const ResultRowSink& sink);

// The money text of a stored minor-unit amount: NULL or empty gives the
// empty text; a stored text that is not an optional "-" and 1 to 32,769
// digits is PERSISTENCE_UNAVAILABLE (never a blank amount).
std::expected<std::string, domain::ViewError> format_minor_amount(const std::optional<std::string>& stored);

// "معتمد", "ملغي", or the empty text for NoReview.
std::string_view review_state_label(domain::ReviewState state);
// The Arabic label of each classification.
std::string_view operational_classification_label(domain::OperationalClassification classification);

}  // namespace tovren::committed
