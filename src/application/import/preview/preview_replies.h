// The replies of the preview queries of a statement import attempt, as plain
// values. preview_json.h writes them; the queries measure that JSON against
// their caps before they reply, and the commands write it again as the reply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/account_policy.h"
#include "domain/row_findings.h"

namespace tovren::import_preview {

// The acknowledgement state of a preview.
struct AckState {
  // query_preview_summary and query_txn_confirmation take both lists from read_required_acks,
  // which reads them in code order; equality here compares position by position, so that order
  // matters.
  std::vector<std::string> required;
  std::vector<std::string> acknowledged;
  // True also when nothing is required. Acknowledged codes that are not required leave it
  // unchanged.
  bool complete = false;
  bool operator==(const AckState&) const = default;
};

struct PreviewSource {
  std::string file_name;
  std::uint64_t byte_size = 0;
  std::string sha256;  // lower-case hexadecimal
  std::string kind = "transactions";
  // None when the header's title is NULL; a title stored as empty text stays a present, empty
  // value.
  std::optional<std::string> raw_title;
  bool operator==(const PreviewSource&) const = default;
};

// query_preview_summary fills these from the header row, one column each, through pointers to the
// members. A new count needs its own column in that SELECT and its own pointer.
struct PreviewCounts {
  std::uint64_t records_read = 0, new_transactions = 0, duplicate_records = 0, in_file_duplicates = 0,
                empty_rows = 0, collision_records = 0, invalid_records = 0;
  bool operator==(const PreviewCounts&) const = default;
};

struct PreviewSummary {
  std::string preview_handle;
  PreviewSource source;
  // True for a header source_identity other than 0.
  bool duplicate_source = false;
  PreviewCounts counts;
  bool commit_eligible = false;
  AckState acks;
  bool operator==(const PreviewSummary&) const = default;
};

// One direction of the new records, its sums as decimal texts.
struct DirectionRow {
  std::string direction;  // "Credit" or "Debit"
  std::uint64_t count = 0;
  // Kept as text, so the defaulted equality compares characters: "1.0" and "1.00" would count as
  // different.
  std::string amount, total;
  std::uint64_t total_present = 0;
  std::string fee;
  std::uint64_t fee_present = 0;
  bool operator==(const DirectionRow&) const = default;
};

// The sums of new records as the replies show them.
struct NewRecord {
  std::uint64_t count = 0;
  std::vector<DirectionRow> by_direction;
  std::array<std::uint64_t, 5> by_status{};    // matched .. not_applicable
  // query_txn_confirmation reads this by position: 1 for unresolved, 2 for resolved, 3 for
  // needs_review. Reordering the entries would silently swap the confirmation's conflict counts.
  std::array<std::uint64_t, 4> by_conflict{};  // none, unresolved, resolved, needs_review
  bool operator==(const NewRecord&) const = default;
};

// In the confirmation the account text is cut with a limit of 256 and the flag tells whether it
// was; the count is still that of the whole account.
struct AccountNewCount {
  std::string account;
  bool account_truncated = false;
  std::uint64_t count = 0;
  bool operator==(const AccountNewCount&) const = default;
};

struct TxnConfirmation {
  bool commit_eligible = false;
  std::uint64_t new_total = 0;
  // Taken from the sums and not from the length of new_by_account, so it still gives the full
  // number when that list is shortened.
  std::uint64_t new_accounts_total = 0;
  // At most the first 50 accounts, in the order the sums deliver them.
  std::vector<AccountNewCount> new_by_account;
  // Set from 51 accounts on; with exactly 50 the list is complete and this stays false.
  bool new_by_account_truncated = false;
  std::uint64_t duplicates = 0, in_file_duplicates = 0, empty_rows = 0;
  AckState acks;
  // The last of these is filled from the resolved entry of by_conflict, the middle one from
  // needs_review, so they do not follow the array's order.
  std::uint64_t conflicts_unresolved = 0, conflicts_needs_review = 0, conflicts_attributed_by_resolution = 0;
  // A copy of the policy held by the staging context. query_txn_confirmation fails with NOT_SEALED
  // when there is none, so a reply it returns does not carry a default-made policy.
  domain::AccountPolicy account_check;
};

struct CommittedSide {
  std::int64_t transaction_id = 0;
  std::vector<std::string> values;  // 37, cut
};

struct SideBySideRow {
  std::uint32_t source_row = 0;
  std::string classification;
  std::vector<std::string> staged;  // 37, cut
  std::optional<CommittedSide> committed;
  std::vector<std::uint8_t> differing;
  // Optional rather than 0 for "none", because 0 is a value the row number type can hold.
  std::optional<std::uint32_t> first_staged_row;
  std::optional<std::int64_t> related_committed_transaction_id;
};

struct SideBySidePage {
  std::vector<SideBySideRow> rows;
  std::optional<std::string> next_cursor_handle;
};

struct StagedInterpretation {
  std::optional<std::string> timestamp;
  std::optional<std::string> transaction_type;
  std::optional<std::string> direction;
  bool currency_is_ils = false;
  std::optional<std::string> amount, total, balance_before, balance_after;
  // Four fixed slots: an absent commission leaves its slot empty and does not shift the later
  // ones.
  std::array<std::optional<std::string>, 4> commissions;
  std::optional<std::string> fee;
};

struct StagedMatch {
  std::string status;
  std::string conflict_state;
  std::string reason;
  std::uint64_t holder_count = 0;
  std::optional<std::string> key;
};

struct StagedPhone {
  std::string column, state, reason;
  std::optional<std::string> key;
};

struct StagedFinding {
  std::string code;
  std::string severity;
  std::optional<std::uint32_t> column;
  std::optional<std::uint32_t> related_row;
  // Starts at 1, unlike the other counts here, so a finding that is given no count still stands
  // for one item.
  std::uint64_t count = 1;
  std::optional<std::string> reason, expected, actual;
};

struct StagedRecord {
  std::uint32_t source_row = 0;
  std::string classification;
  std::string account;
  bool account_truncated = false;
  std::vector<std::string> raw;  // 37, cut
  std::vector<std::uint8_t> raw_truncated;
  StagedInterpretation interpreted;
  std::optional<StagedMatch> match;
  std::vector<StagedPhone> phones;
  std::vector<StagedFinding> findings;
  bool findings_truncated = false;
  std::optional<std::uint32_t> first_staged_row;
  std::optional<std::int64_t> related_committed_transaction_id;
};

struct RecordsPage {
  std::vector<StagedRecord> rows;
  // Set by build_records_page whenever it read more rows than it returns, because of the row limit
  // or the byte budget; none means the listing has ended.
  std::optional<std::string> next_cursor_handle;
};

// Counts of staged rows by outcome 0-4, with their total; each saturates.
struct TxnCounts {
  // The underscore in new_ is needed because new is a C++ keyword.
  std::uint64_t new_ = 0, duplicate = 0, in_file_duplicate = 0, collision = 0, invalid = 0, total = 0;
  // Counts one row of outcome 0-4.
  void count(std::int64_t outcome);
  bool operator==(const TxnCounts&) const = default;
};

struct ValueCounts {
  std::string value;
  TxnCounts counts;
  bool operator==(const ValueCounts&) const = default;
};

struct LabelRow {
  std::string label;
  bool label_truncated = false;
  TxnCounts counts;
  bool operator==(const LabelRow&) const = default;
};

struct LabelRows {
  std::vector<LabelRow> rows;
  TxnCounts other;
  bool truncated = false;
  bool operator==(const LabelRows&) const = default;
};

struct PhoneCount {
  std::string state, reason;
  std::uint64_t count = 0;
  bool operator==(const PhoneCount&) const = default;
};

struct TxnSummary {
  TxnCounts classification;
  std::uint64_t empty_rows = 0;
  std::uint64_t accounts_total = 0;
  std::string account_label_source = "D";
  std::vector<ValueCounts> types;
  LabelRows unknown_type_labels;
  std::vector<ValueCounts> directions;
  std::vector<ValueCounts> currencies;
  LabelRows other_currency_labels;
  std::vector<ValueCounts> match_statuses;
  std::vector<ValueCounts> conflict_states;
  std::vector<PhoneCount> phones;
  std::string scope = "cross_account";
  std::uint64_t accounts_with_new = 0;
  NewRecord new_;
  bool operator==(const TxnSummary&) const = default;
};

struct FindingsSummaryEntry {
  std::string severity;
  std::string code;
  std::uint64_t findings = 0;
  std::uint64_t items = 0;
  bool operator==(const FindingsSummaryEntry&) const = default;
};
using FindingsSummary = std::vector<FindingsSummaryEntry>;

// One finding of the findings page: a derived one or a stored one.
using FindingRow = domain::RowFinding;

struct FindingsPage {
  std::vector<FindingRow> rows;
  std::optional<std::string> next_cursor_handle;
};

struct StagedAccountRow {
  std::string account;
  bool account_truncated = false;
  TxnCounts counts;
  std::optional<std::string> earliest;
  std::optional<std::string> latest;
  NewRecord new_;
};

struct StagedAccountsPage {
  std::vector<StagedAccountRow> rows;
  std::optional<std::string> next_cursor_handle;
};

}  // namespace tovren::import_preview
