// How a results filter becomes SQL: the ordered conditions and bound values
// that every results query (the counts, the results page, the accounts of a
// filter, the financial rows) places after its " WHERE ", in one of two
// forms, and the shared SQL texts those queries are built from.
//
// The two forms:
// - base scope: only what selects by stored transaction data (accounts,
//   types, directions, the date bounds, the two imports, the direction a
//   section implies) and the searches that do not read match results
//   (transaction exact, transaction prefix, raw phone contains). It is the
//   scope in which a stale match state matters to every form of the filter.
// - full filter: the base scope without its search, then the instant-sale
//   part of the section, the review states, the statuses, the conflict
//   states and the search of any kind.
//
// Invariants: the first condition is "1=1" and the first value the
// snapshot's 32-byte matching fingerprint (a blob, "?1"), so a query that
// mentions ?1 only in its fresh table still binds; a value is appended
// immediately before its placeholder is written, so placeholders are
// numbered in the order the conditions are added; every value is bound,
// none is written into the text. Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "domain/committed_filter.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {

enum class ConditionsForm : std::uint8_t { BaseScope, FullFilter };

struct ResultsConditions {
  std::vector<std::string> conditions;
  SqlParams parameters;

  // The conditions joined with " AND ".
  std::string where() const;
};

// Whether the transaction TRANSACTION_ID (an SQL expression) is active: it
// has an occurrence in a committed import that is not voided. The rows the
// active views select, written as one probe of the transaction's own
// occurrences, each checked against its import and the voids by key, so that
// it costs the same per row however many imports the workspace holds (those
// views probe every active import for each transaction instead, and the
// active freshness view first lists every active transaction of the
// workspace).
#define TOVREN_ACTIVE_TRANSACTION_SQL(TRANSACTION_ID)                                                   \
  "EXISTS(SELECT 1 FROM transaction_occurrence active_o\n"                                               \
  "    JOIN committed_import active_i ON active_i.import_id=active_o.import_id\n"                        \
  "    WHERE active_o.transaction_id=" TRANSACTION_ID                                                    \
  " AND NOT EXISTS(SELECT 1 FROM import_void active_v WHERE active_v.import_id=active_o.import_id))"

// The occurrence id of b's first active occurrence (the active occurrence of
// the smallest import id, then occurrence id), NULL when b is not active,
// each of b's occurrences checked against its import and the voids by key
// (the active occurrence view probes every active import instead).
inline constexpr std::string_view kFirstActiveOccurrenceSql =
    "(SELECT x.occurrence_id FROM transaction_occurrence x JOIN committed_import xi ON xi.import_id=x.import_id "
    "WHERE x.transaction_id=b.transaction_id AND NOT EXISTS(SELECT 1 FROM import_void xv WHERE "
    "xv.import_id=x.import_id) ORDER BY x.import_id,x.occurrence_id LIMIT 1)";

// The rows every results query reads: the active transaction, its
// introducing occurrence (o), account (a), match result (m) and fresh row (f).
inline constexpr std::string_view kResultsFrom =
    " FROM business_transaction b\n"
    " JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id\n"
    " JOIN account a ON a.account_id=b.account_id\n"
    " LEFT JOIN match_result m ON m.transaction_id=b.transaction_id\n"
    " JOIN fresh f ON f.transaction_id=b.transaction_id AND " TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id");

// The lower end of the number range a transaction-number prefix search adds
// beside its prefix test (the same rows, so that a statement can read them
// off the number's index): a statement whose conditions hold it may start
// from kNumberIndexSource.
inline constexpr std::string_view kNumberRangeLowSql = "b.transaction_number>=";
inline constexpr std::string_view kNumberIndexSource =
    " FROM business_transaction b INDEXED BY sqlite_autoindex_business_transaction_1\n";

// The status a row shows: a conflict resolved by a decision shows as matched.
inline constexpr std::string_view kDisplayStatusSql =
    "CASE WHEN m.status='Conflict' AND m.conflict_state='Resolved' THEN 'Matched' ELSE m.status END";

// The kind of the transaction's latest instant-sale review, "NoReview" when
// it has none.
inline constexpr std::string_view kReviewKindSql =
    "COALESCE((SELECT kind FROM instant_sale_review_event\n"
    "    INDEXED BY ix_review_event_txn WHERE transaction_id=b.transaction_id\n"
    "    ORDER BY event_id DESC LIMIT 1),'NoReview')";

// 1 for a completed instant sale: a current credit whose latest review is an
// approval and whose match is unmatched or not matchable for a phone reason.
std::string completed_instant_sale_sql();

// The current display name of the contact a transaction is attributed to.
inline constexpr std::string_view kAttributedContactNameSql =
    "(SELECT CASE WHEN (SELECT event_id FROM contact_change_head WHERE contact_id=c.contact_id) IS NULL THEN "
    "c.display_name ELSE (SELECT display_name FROM contact_change_event WHERE event_id=(SELECT event_id FROM "
    "contact_change_head WHERE contact_id=c.contact_id) AND contact_id=c.contact_id AND removed=0) END FROM contact "
    "c WHERE c.contact_id=m.attributed_contact_id)";

// The conditions of `filter` in `form`, ?1 being `fingerprint`.
ResultsConditions build_results_conditions(const domain::CommittedFilter& filter, ConditionsForm form,
                                           const Sha256Digest& fingerprint);
// Appends the conditions of `filter` in `form` after those of `out` (without
// the leading "1=1" and fingerprint, which `out` holds already), their values
// numbered after out's: for a statement that tests several filters' conditions
// against one row.
void add_results_conditions(ResultsConditions& out, const domain::CommittedFilter& filter, ConditionsForm form);

// Appends the values one by one and the condition
// "<expression> IN (?i,?j,...)"; adds nothing for an empty list.
void add_in_list(ResultsConditions& conditions, std::string_view expression, std::vector<SqlValue> values);

// The search over the phone of a "Pay to merchant" transaction's column O:
// its evaluated key equals the term's key, or the key or the folded raw
// value (blanks, "-", ".", "(", ")" removed, Arabic-Indic digits as ASCII)
// contains the term's digits. Appends the digits and the key (the empty text
// without one) and answers the condition; none, appending nothing, when the
// term is not a phone search term.
std::optional<std::string> phone_search_condition(ResultsConditions& conditions, std::string_view term);

// True when `sql` names a column of the alias "o" ("o." not preceded by a
// name character). Text inside a literal may answer true too, which only
// keeps a join that was not needed.
bool names_alias_o(std::string_view sql);

// The ORDER BY text of a sort: time order, or amount ascending or descending
// (amounts are digit strings without leading zeros, so length then bytes is
// numeric order); the transaction number breaks every tie.
std::string_view results_order_by(domain::ResultsSort sort);

// The same terms with every direction turned (ASC for DESC and DESC for
// ASC): each sort's terms end in the transaction number, which no two
// transactions share, so the rows in this order are those of
// results_order_by read from the other end.
std::string results_order_by_reversed(domain::ResultsSort sort);

}  // namespace tovren::committed
