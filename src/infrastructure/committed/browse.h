// The committed snapshot: one read transaction of "workspace.db" handed to
// the closure of a results, accounts or export read, with whether its cached
// match results may be trusted, and the operations every such read asks of
// it. The operations are seen through two faces of the one snapshot:
// CommittedQueries (the results filter, its counts, pages and export rows,
// the imports and the snapshot's identity) and CommittedBrowse, which adds
// the account reads.
//
// The fresh table. Every query that asks whether a transaction's match state
// is current starts with
//   WITH fresh AS (SELECT transaction_id, <freshness> AS is_current
//                  FROM match_freshness_base fb WHERE <fb is active>)
// where <freshness> is the snapshot's freshness predicate when its matching
// state is current, and the constant "0 * length(?1)" otherwise (every row
// not current, ?1 still referenced so the same parameter list binds). ?1 is
// always the snapshot's 32-byte matching fingerprint. <fb is active> is
// TOVREN_ACTIVE_TRANSACTION_SQL: the rows of active_match_freshness_base.
//
// A snapshot may settle its freshness for a filter's accounts: the fresh
// table's rows of those accounts (or of every account) are read once into a
// FreshnessTable installed on the snapshot's connection, and from then on a
// query whose rows lie within those accounts reads them there instead:
//   WITH fresh AS (SELECT fb.transaction_id, tovren_snapshot_fresh(...) AS
//                  is_current FROM business_transaction fb WHERE it is not
//                  NULL AND ?1 IS NOT NULL)
// with exactly the rows and values of the form above (or the same rows
// walked from the table in id order, walked_fresh_table). Such a fresh row
// also stands for the joins it was read through (the transaction's
// introducing occurrence exists and the transaction is active), so the
// results rows of a settled query are read without them (results_source)
// unless the conditions name o.
//
// Invariants: a snapshot lives for one closure call and is never stored;
// its matching_current flag and predicate are fixed for its whole life, so
// every operation of one closure sees one freshness state and one state of
// the data. Every operation fails with PERSISTENCE_UNAVAILABLE when a
// statement cannot be prepared, bound, stepped or read; other codes are
// named with each operation. Nothing here writes.
//
// Threads: the snapshot and its faces belong to the reading thread (the
// blocking-pool thread of the command) alone.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "domain/account_policy.h"
#include "domain/committed_filter.h"
#include "domain/summary_totals.h"
#include "domain/view_error.h"
#include "infrastructure/committed/result_rows.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/committed/page_boundaries.h"
#include "infrastructure/committed/sql_params.h"
#include "infrastructure/committed/workspace_freshness.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/export_journal.h"

namespace tovren::committed {

using domain::ViewError;

// The freshness row predicate, cut from the fixed freshness preflight and
// rewritten for `rules` (unchanged for the built-in rule set, in which only
// "Pay to merchant" has a matching field).
std::string rule_freshness_predicate(const domain::RuleSet& rules);

// The FROM text of a results statement of a snapshot that reads the derived
// state, over the results' aliases b, o (joined only when `where` reads it),
// a, m and f, for the conditions `where` of `filter`.
std::string view_state_results_from(const domain::CommittedFilter& filter, std::string_view where);

class CommittedSnapshot {
 public:
  CommittedSnapshot(database::ReadSnapshot& read, const Sha256Digest& matching_fingerprint, bool matching_current,
                    std::string freshness_predicate);
  CommittedSnapshot(const CommittedSnapshot&) = delete;
  CommittedSnapshot& operator=(const CommittedSnapshot&) = delete;

  const std::string& freshness_predicate() const { return freshness_predicate_; }
  database::ReadSnapshot& read_snapshot() { return read_; }
  sqlite::Connection& connection() { return read_.connection(); }
  const Sha256Digest& matching_fingerprint() const { return matching_fingerprint_; }
  // True when the cached match results of this snapshot may be used.
  bool matching_current() const { return matching_current_; }

  // "WITH fresh AS (...)" as described above, read per statement; from the
  // derived state when the snapshot reads it (see reads_view_state).
  std::string fresh_table() const;

  // True when the snapshot's fresh rows are those of transaction_view_state:
  // one per active transaction, with the stored freshness when the matching
  // state is current (the stored freshness was worked out under the
  // workspace's classified fingerprint, which the matching-current flag
  // requires to be this snapshot's, and for the built-in freshness
  // predicate, which the snapshot's must then be), else 0. Its counts then
  // come from account_view_count wherever the filter selects only by what a
  // bucket of that table holds.
  bool reads_view_state() const { return reads_view_state_; }
  // Reads every statement's freshness (and counts) from the transactions
  // themselves instead, as a snapshot of a rule set of its own does: the
  // comparison that proves both answer alike. True again only where it may.
  void set_reads_view_state(bool reads) {
    reads_view_state_ = reads && (!matching_current_ || freshness_predicate_ == match_freshness_predicate());
    if (reads_view_state_) settling_ = false;
  }
  // The value of a bucket's is_current in the snapshot: its stored freshness,
  // or 0 when the matching state is not current.
  std::string_view bucket_current() const { return matching_current_ ? "is_current" : "0"; }

  // Settles the freshness of the transactions of `accounts` (every account
  // when none) unless a settled table already covers them; true when one
  // does afterwards. A failed read leaves the snapshot unsettled (the
  // per-statement form then meets the same failure). `settle` false turns
  // settling off for the snapshot's life, so that it reads every statement's
  // freshness itself.
  bool settle_freshness(const std::optional<std::vector<std::int64_t>>& accounts);
  void set_settling(bool settle) { settling_ = settle; }
  // The fresh table of a statement whose rows lie within `accounts`: the
  // settled form when a settled table covers them, else fresh_table().
  std::string fresh_table_for(const std::optional<std::vector<std::int64_t>>& accounts) const;
  // The settled fresh table walked in transaction id order (one row per
  // transaction of the settled table, none read from the database), for a
  // statement that reads its rows from the fresh table outwards; only while
  // a settled table is installed.
  std::string walked_fresh_table() const;
  // The offset from which a results page of a settled snapshot chooses its
  // window from the walked fresh table (read in stored order, then sorted)
  // instead of walking the sort's index up to it.
  std::int64_t walked_window_offset() const { return walked_window_offset_; }
  void set_walked_window_offset(std::int64_t offset) { walked_window_offset_ = offset; }
  // True when a settled table covers `accounts`.
  bool settled_for(const std::optional<std::vector<std::int64_t>>& accounts) const;
  // True when a settled table covers `accounts` and every transaction of it
  // is current: then no row of a settled statement over those accounts has
  // is_current 0.
  bool settled_current_for(const std::optional<std::vector<std::int64_t>>& accounts) const {
    return settled_all_current_ && settled_for(accounts);
  }
  // The kept edges of the pages its reader read before (page_boundaries.h),
  // or null: a results page then starts from the nearest kept row of its
  // listing, and keeps its own edges there. The pointee outlives the
  // snapshot.
  PageBoundaries* page_boundaries() const { return page_boundaries_; }
  void set_page_boundaries(PageBoundaries* kept) { page_boundaries_ = kept; }

 private:
  std::string freshness_predicate_;
  bool reads_view_state_ = false;
  // The accounts the settled table covers (none: every account), when one
  // is installed.
  std::optional<std::optional<std::vector<std::int64_t>>> settled_accounts_;
  bool settling_ = true;
  bool settle_failed_ = false;
  bool settled_all_current_ = false;
  std::int64_t walked_window_offset_ = 20000;
  PageBoundaries* page_boundaries_ = nullptr;
  database::ReadSnapshot& read_;
  Sha256Digest matching_fingerprint_{};
  bool matching_current_ = false;
};

// An active statement import.
struct StatementImport {
  std::int64_t import_id = 0;
  std::string filename;
  std::string committed_at;  // as stored
  bool operator==(const StatementImport&) const = default;
};

// One statement import as an export of its occurrences sees it, members in
// the order the export serialises them. Every count is below 2^53.
struct ImportScopeCounts {
  std::uint64_t new_rows = 0;  // "new"
  std::uint64_t duplicate = 0;
  std::uint64_t in_file_duplicate = 0;
  std::uint64_t empty_rows = 0;
  std::uint64_t total_rows = 0;  // new + duplicate + in-file duplicates
  std::uint64_t distinct_transactions = 0;
  bool operator==(const ImportScopeCounts&) const = default;
};
inline constexpr std::uint64_t kMaxExportDataRows = 1'048'574;
struct ImportScope {
  std::string scope_kind = "ImportOccurrences";
  std::int64_t import_id = 0;
  std::string source_kind = "TransactionsXlsx";
  std::string file_name;
  std::string revision;  // the preview revision in decimal ("-" first if negative)
  ImportScopeCounts counts;
  bool has_stale = false;
  std::uint64_t max_data_rows = kMaxExportDataRows;
  bool row_limit_exceeded = false;  // total_rows above max_data_rows
  bool operator==(const ImportScope&) const = default;
};

// What a snapshot was read under. The export compares two identities field
// by field. (The export names `revision` its preview_revision.)
struct SnapshotIdentity {
  std::string rule_version;                           // workspace_state.active_rule_version
  std::string matching_fingerprint;                   // 64 upper-case hexadecimal digits
  std::optional<std::string> classified_fingerprint;  // likewise, when stored and 32 bytes long
  std::int64_t revision = 0;
  bool operator==(const SnapshotIdentity&) const = default;
};

// The selected transactions by match status. `matched` and `conflict` count
// by the display status (a conflict resolved by a decision shows as
// matched); `unmatched`, `not_matchable` and `not_applicable` by the stored
// status; `unresolved`, `needs_review` and `resolved` count conflicts by
// their conflict state. A transaction without a match result counts only in
// `all`.
struct StatusBucketCounts {
  std::uint64_t all = 0;
  std::uint64_t matched = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t conflict = 0;
  std::uint64_t unresolved = 0;
  std::uint64_t needs_review = 0;
  std::uint64_t resolved = 0;
  std::uint64_t not_matchable = 0;
  std::uint64_t not_applicable = 0;
  bool operator==(const StatusBucketCounts&) const = default;
};

// The four counts of the status counts: status_bucket_counts of the filter
// and of its Matching section, results_count of its Outgoing and of its
// InstantSale section.
struct StatusCountsPass {
  StatusBucketCounts counts;
  StatusBucketCounts matching;
  std::uint64_t outgoing = 0;
  std::uint64_t instant_sale = 0;
  bool operator==(const StatusCountsPass&) const = default;
};

// The selected transactions by operational bucket; a row that is not
// current counts only in `not_current`. `completed_total` is the sum of
// contact_matched, resolved_by_decision and completed_instant_sale.
struct OperationalBucketCounts {
  std::uint64_t total = 0;
  std::uint64_t contact_matched = 0;
  std::uint64_t resolved_by_decision = 0;
  std::uint64_t conflict = 0;
  std::uint64_t completed_instant_sale = 0;
  std::uint64_t completed_total = 0;
  std::uint64_t awaiting_decision = 0;
  std::uint64_t not_matchable_neutral = 0;
  std::uint64_t no_matching_needed = 0;
  std::uint64_t not_current = 0;
  bool operator==(const OperationalBucketCounts&) const = default;
};

// The statement of one window of results: the full-filter conditions with
// the limit and then the offset appended as integer parameters, their
// placeholders, and the ORDER BY text of the filter's sort. The row query
// runs it and hands each row to the caller's sink in that order.
struct ResultsPageQuery {
  ResultsConditions conditions;
  std::string order_by;
  std::string limit;   // "?n": the limit, -1 (no limit) when none is given
  std::string offset;  // "?n"
};

// The raw columns of one committed occurrence that the financial summary
// reads, with the transaction it belongs to and the occurrence's place.
struct SummaryRow {
  std::int64_t transaction_id = 0;
  std::int64_t account_id = 0;
  std::string transaction_number;
  std::string interpreted_at;
  std::int64_t import_id = 0;  // of the occurrence whose raw columns these are
  std::int64_t source_record = 0;
  std::string raw_e, raw_f, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_ac, raw_ah;  // "" when empty or NULL
  bool operator==(const SummaryRow&) const = default;
};

// What the workspace keeps of one account's money for the cumulative
// summary: the totals over every active transaction of the account, each
// from the raw texts of its first active occurrence, and, when at least one
// transaction was counted and none misses a balance, the summary rows of the
// account's earliest and latest active transactions by (interpreted_at,
// transaction_number).
struct KeptAccountSummary {
  domain::SummaryTotals totals;
  std::optional<SummaryRow> earliest;
  std::optional<SummaryRow> latest;
};

class CommittedQueries {
 public:
  explicit CommittedQueries(CommittedSnapshot& snapshot) : snapshot_(snapshot) {}
  CommittedQueries(const CommittedQueries&) = delete;
  CommittedQueries& operator=(const CommittedQueries&) = delete;

  CommittedSnapshot& snapshot() { return snapshot_; }

  // The binding of an export: with an import id the import's confirmation
  // token, else the account's raw_d. A missing row is PERSISTENCE_UNAVAILABLE
  // too.
  std::expected<durability::WorkspaceBinding, ViewError> workspace_binding(std::optional<std::int64_t> account_id,
                                                                           std::optional<std::int64_t> import_id);

  // The active statement import with this id, or none (a voided or contact
  // import is none).
  std::expected<std::optional<StatementImport>, ViewError> statement_import(std::int64_t import_id);
  // The newest active statement import of the workspace, or none.
  std::expected<std::optional<StatementImport>, ViewError> latest_statement_import();

  // The scope of an export of one import's occurrences, its stored counters
  // checked against its occurrences: NOT_FOUND without an active import of
  // that id, EXPORT_IMPORT_KIND_UNSUPPORTED for a contact import,
  // EXPORT_FAILED for another kind, an empty file name, counters that
  // disagree with the occurrences or occurrences that fail their integrity
  // check.
  std::expected<ImportScope, ViewError> import_scope(std::int64_t import_id);

  // The preview revision of the snapshot.
  std::expected<std::int64_t, ViewError> workspace_state();

  // INVALID_FILTER when the filter names a statement import that is not an
  // active statement import, an account that does not exist, or an
  // introducing import that is not active (checked in this order).
  std::expected<void, ViewError> check_results_filter(const domain::CommittedFilter& filter);

  // Whether a transaction of the filter's base scope is not current. (The
  // export names it stale_match_exists.)
  std::expected<bool, ViewError> has_stale_results(const domain::CommittedFilter& filter);

  // The number of transactions the whole filter selects. (Other callers name
  // it count_filtered_results or result_count.)
  std::expected<std::uint64_t, ViewError> results_count(const domain::CommittedFilter& filter);

  // The status buckets of the filter with its statuses and conflict states
  // emptied (every other field applies). (Also named result_status_counts.)
  std::expected<StatusBucketCounts, ViewError> status_bucket_counts(const domain::CommittedFilter& filter);

  // The four counts of StatusCountsPass in one statement: each row of the
  // filter's transactions is read once, with the sets it belongs to and its
  // buckets, and added up here. Answers exactly what the four separate
  // counts answer; the rows are read once instead of four times, which is
  // what a table larger than the connection's page cache costs (every
  // statement reads and decrypts each of its pages again).
  std::expected<StatusCountsPass, ViewError> status_counts_pass(const domain::CommittedFilter& filter);

  // The operational buckets of the whole filter; an overflowing completed
  // total is PERSISTENCE_UNAVAILABLE.
  std::expected<OperationalBucketCounts, ViewError> operational_bucket_counts(const domain::CommittedFilter& filter);

  // results_count when the derived counts answer it (no statement reads a
  // transaction row); none when only a count of the rows does.
  std::expected<std::optional<std::uint64_t>, ViewError> derived_results_count(const domain::CommittedFilter& filter);

  // results_count restricted to one account (appended after every filter
  // condition). (Also named count_account_results.)
  std::expected<std::uint64_t, ViewError> account_results_count(const domain::CommittedFilter& filter,
                                                                std::int64_t account_id);

  // The window statement of results_page: INVALID_PAGE for a negative
  // offset, before any statement runs; `limit` none reads every row after
  // the offset.
  std::expected<ResultsPageQuery, ViewError> results_page_query(const domain::CommittedFilter& filter,
                                                                std::int64_t offset,
                                                                std::optional<std::int64_t> limit) const;

  // One window of the whole filter's rows in its sort order, each handed to
  // the sink whole (result_rows.h): INVALID_PAGE for a negative offset
  // before any statement runs; `limit` none streams every row after the
  // offset. `total`, when given, is results_count of the filter in this
  // snapshot: a window nearer the end than the start is then read from the
  // end (so is one when the count is read from the derived counts). With
  // kept page edges (CommittedSnapshot::page_boundaries) a window starts
  // from the nearest kept row of its listing in this committed state,
  // before or after it, when that is nearer than either end, and keeps its
  // own first and last rows there.
  std::expected<void, ViewError> results_page(const domain::CommittedFilter& filter, std::int64_t offset,
                                              std::optional<std::int64_t> limit, const ResultRowSink& sink,
                                              std::optional<std::uint64_t> total = std::nullopt);

  // Every occurrence of the import classified New, Duplicate or
  // InFileDuplicate, by source record, as occurrence-layout rows (a voided
  // import has none).
  std::expected<void, ViewError> import_occurrence_rows(std::int64_t import_id, const ResultRowSink& sink);

  // The rule version, fingerprints and preview revision of the snapshot.
  std::expected<SnapshotIdentity, ViewError> snapshot_identity();

  // Every transaction the whole filter selects, with the raw columns of its
  // first occurrence (the active occurrence of the smallest import id, then
  // occurrence id): in its sort order, or by transaction id when the
  // snapshot reads the derived state (the sink must not depend on the
  // order). A sink error ends the stream.
  std::expected<void, ViewError> summary_result_rows(const domain::CommittedFilter& filter,
                                                     const std::function<std::expected<void, ViewError>(const SummaryRow&)>& sink);
  // The account's kept money (see KeptAccountSummary); none when a row of
  // the account holds a text the summary refuses (the rows themselves then
  // answer, with the refusal).
  std::expected<std::optional<KeptAccountSummary>, ViewError> kept_account_summary(std::int64_t account_id);
  // Every occurrence of the import classified New, Duplicate or
  // InFileDuplicate, by source record, with its own raw columns.
  std::expected<void, ViewError> summary_occurrence_rows(std::int64_t import_id,
                                                         const std::function<std::expected<void, ViewError>(const SummaryRow&)>& sink);

 protected:
  CommittedSnapshot& snapshot_;
  ResultsConditions conditions(const domain::CommittedFilter& filter, ConditionsForm form) const;

  // The fresh table and the FROM text of a results statement whose rows lie
  // within `filter`'s accounts and whose WHERE text is `where`, the
  // snapshot's freshness settled for those accounts first: kResultsFrom, or
  // its settled form (see CommittedSnapshot) when a settled table covers them:
  // the walked fresh table first, each transaction then read by id, so that
  // the rows are visited in the order they are stored.
  struct ResultsSource {
    std::string fresh;
    std::string from;
  };
  // `settle` false takes the settled form only when the freshness is settled
  // already: a statement that reads every row's columns in full gains nothing
  // from settling first.
  ResultsSource results_source(const domain::CommittedFilter& filter, std::string_view where, bool settle = true);

 private:
  std::expected<std::uint64_t, ViewError> count(const domain::CommittedFilter& filter, ResultsConditions conditions);

  // For a filter that keeps one account's transactions by their own columns
  // alone (type, direction, period), in either order, on a snapshot that
  // reads the derived state: the FROM text that reads them off the account's
  // index of `order` (its time index for the canonical order, its amount
  // index for an amount order), and the condition (empty while no import was
  // ever voided) that keeps the active ones. None for any other filter.
  struct AccountIndexSource {
    std::string from;
    std::string active;
  };
  std::expected<std::optional<AccountIndexSource>, ViewError> account_index_source(
      const domain::CommittedFilter& filter, domain::ResultsSort order);
};

// An account a results filter names.
struct ScopeAccount {
  std::int64_t account_id = 0;
  std::string raw_d;
  std::optional<std::string> label;
  bool operator==(const ScopeAccount&) const = default;
};

// The money of one selected transaction, minor-unit texts as stored.
struct FinancialRow {
  std::int64_t account_id = 0;
  std::string direction;  // as stored; "دائن" or "مدين" in a sound workspace
  std::string amount_minor;
  std::optional<std::string> total_minor;
  std::optional<std::string> fee_minor;
  bool operator==(const FinancialRow&) const = default;
};

// One link of an account's balance chain, balances as stored.
struct ChainRow {
  std::string transaction_number;
  std::string interpreted_at;
  std::optional<std::string> balance_before_minor;
  std::optional<std::string> balance_after_minor;
};

// The length of an account's chain and its number of breaks.
struct ChainCounts {
  std::uint64_t entries = 0;
  std::uint64_t breaks = 0;
  bool operator==(const ChainCounts&) const = default;
};

// One link of a window of the chain, with whether it breaks the chain and,
// for a break, the balance after of the link before it (as stored).
struct ChainLink {
  ChainRow row;
  bool is_break = false;
  std::optional<std::string> previous_balance_after_minor;
};

struct AccountDetail {
  std::string raw_d;
  std::optional<std::string> label;
  bool operator==(const AccountDetail&) const = default;
};

// The first LegacyChoice activation of the chain.
struct LegacyChoice {
  std::int64_t activation_id = 0;
  std::int64_t account_id = 0;
  std::string activated_at;
  bool operator==(const LegacyChoice&) const = default;
};

// Which account is current, members in the order the reply writes them.
struct CurrentAccountState {
  std::string revision;  // decimal text of the preview revision ("0" for a negative one)
  bool choice_required = false;
  std::optional<domain::AccountSummary> head;
  std::optional<LegacyChoice> legacy_choice;
  bool operator==(const CurrentAccountState&) const = default;
};

struct AccountsCatalogPage {
  std::vector<domain::AccountSummary> items;
  std::uint64_t total = 0;
};

struct ActivationPeriodsPage {
  std::vector<domain::ActivationPeriod> items;  // newest first
  std::uint64_t total = 0;
};

// A row sink: an error stops the stream and is its result.
template <typename Row>
using RowSink = std::function<std::expected<void, ViewError>(const Row&)>;

// The browse face: everything of CommittedQueries, and the account reads of
// the accounts views. Every failure is PERSISTENCE_UNAVAILABLE (a negative
// count, an account summary that cannot be read, an activation kind outside
// the four, an identifier outside 1 .. 2^53 - 1 included); a sink's error
// passes through unchanged; a missing account is "none", never an error.
class CommittedBrowse : public CommittedQueries {
 public:
  using CommittedQueries::CommittedQueries;

  // The accounts the filter names (every account when it names none), by
  // raw_d in byte order, then by id. An empty list names no account.
  std::expected<std::vector<ScopeAccount>, ViewError> filter_accounts(const domain::CommittedFilter& filter);
  // The account, direction and money of every transaction the whole filter
  // selects, in the order the database yields them.
  std::expected<void, ViewError> financial_rows(const domain::CommittedFilter& filter,
                                                const RowSink<FinancialRow>& sink);
  // The account's summary, none when no account has the id.
  std::expected<std::optional<domain::AccountSummary>, ViewError> account_overview(std::int64_t account_id);
  // The head of the activation chain, whether a choice is required, and the
  // first legacy choice. No head with exactly one committed account is a
  // damaged workspace (PERSISTENCE_UNAVAILABLE).
  std::expected<CurrentAccountState, ViewError> current_account();
  std::expected<AccountsCatalogPage, ViewError> accounts_catalog_page(std::uint64_t offset, std::uint32_t limit);
  // None when no account has the id.
  std::expected<std::optional<ActivationPeriodsPage>, ViewError> account_activation_periods(std::int64_t account_id,
                                                                                            std::uint64_t offset,
                                                                                            std::uint32_t limit);
  std::expected<std::optional<AccountDetail>, ViewError> account_detail(std::int64_t account_id);
  // The account's active transactions by interpreted_at, then transaction
  // number in byte order.
  std::expected<void, ViewError> account_statement_chain(std::int64_t account_id, const RowSink<ChainRow>& sink);
  // The chain's entries and breaks, from the derived counts of the account's
  // active transactions (the breaks each transaction's derived row holds).
  std::expected<ChainCounts, ViewError> account_chain_counts(std::int64_t account_id);
  // The links at positions offset .. offset + limit - 1 of the chain, or of
  // its breaks alone, in chain order, each judged by its derived row: what
  // account_statement_chain's rows give when each is compared with the one
  // before it.
  std::expected<void, ViewError> account_chain_window(std::int64_t account_id, bool breaks_only, std::uint64_t offset,
                                                      std::uint32_t limit, const RowSink<ChainLink>& sink);
};

}  // namespace tovren::committed
