// The one-pass recounts of the self-check.
#include "application/import/commit/self_check_recounts.h"

#include <algorithm>

namespace tovren::import_commit::self_check {

namespace {

// The import's occurrences, each once, with its transaction and that
// transaction's match result where they exist. The workspace's tables are
// STRICT, so every column comes with its declared type or NULL; a value of
// any other type makes the pass a query failure.
constexpr std::string_view kOccurrencePassSql =
    "SELECT o.classification, o.transaction_id, b.transaction_id, b.account_id, b.transaction_type, b.direction, "
    "b.amount_minor, b.total_minor, b.fee_minor, b.interpreted_at, m.transaction_id, m.status, m.conflict_state FROM "
    "transaction_occurrence o LEFT JOIN business_transaction b ON b.transaction_id=o.transaction_id LEFT JOIN "
    "match_result m ON m.transaction_id=b.transaction_id WHERE o.import_id=?1;";

// The sum of a minor-unit text and `sum`; false when the text is not one
// (fees can be negative, so a sign is allowed).
bool add_minor_units(domain::SignedDecimal& sum, std::string_view value) {
  // Parsing comes before the addition, so a text that does not parse leaves the sum unchanged.
  const auto parsed = domain::parse_minor_units(value);
  if (!parsed) return false;
  sum += *parsed;
  return true;
}

// Each row passes through up to three stages: occurrence counts always, account counts when its
// transaction exists, and summary groups when that transaction also has a match result. The
// recount is returned only after the last row; a failure on the way discards the partial counts.
Checked<OccurrenceRecount> read_occurrence_pass(const SelfCheckContext& context) {
  Query q(context.workspace, kOccurrencePassSql);
  q.bind(context.import_id);
  OccurrenceRecount recount;
  for (;;) {
    auto row = q.next();
    if (!row) return fail(kQuery);
    if (!*row) return recount;
    const std::string classification = q.text(0);
    const bool has_transaction = !q.is_null(1);
    // The value is discarded; the read is there so that a wrongly typed id makes the decoded()
    // check below fail.
    if (has_transaction) (void)q.integer(1);
    const bool transaction_found = !q.is_null(2);
    if (!q.decoded()) return fail(kQuery);
    ++recount.occurrences;
    // A classification outside the list still counts in occurrences and not_empty but in no slot,
    // so the slots then add up to less than occurrences.
    for (std::size_t i = 0; i < kOccurrenceClassifications.size(); ++i) {
      if (classification == kOccurrenceClassifications[i]) ++recount.by_classification[i];
    }
    const bool empty_row = classification == "EmptyRow";
    if (!empty_row) ++recount.not_empty;
    // The occurrence names a transaction id, but the left join found no such transaction.
    if (has_transaction && !transaction_found) ++recount.dangling;
    // The rule is that EmptyRow rows have no transaction id and all others have one. Equal flags
    // break it: EmptyRow with an id is true == true, New without an id is false == false.
    if (empty_row == has_transaction) ++recount.misclassified;
    if (!transaction_found) continue;

    const std::int64_t account_id = q.integer(3);
    if (!q.decoded()) return fail(kQuery);
    if (!empty_row) ++recount.account_records[account_id];
    if (q.is_null(10)) continue;
    SummaryKey key{account_id, classification, q.text(4), q.text(5), q.text(11),
                   q.is_null(12) ? std::string("None") : q.text(12)};
    const std::string amount = q.text(6);
    const std::optional<std::string> total = q.optional_text(7);
    const std::optional<std::string> fee = q.optional_text(8);
    std::string at = q.text(9);
    // Checked before the map is touched, so a row that fails to decode never creates a group.
    if (!q.decoded()) return fail(kQuery);
    SummaryRecount& group = recount.summaries[std::move(key)];
    // An unparsable amount flags the group instead of ending the pass; the row still counts in
    // rows while its amount is missing from the sum.
    if (!add_minor_units(group.amount, amount)) group.malformed = true;
    if (total) {
      if (!add_minor_units(group.total, *total)) group.malformed = true;
      // Counts the rows that carry a total, so three rows with one NULL total give rows 3 and
      // totals 2. Fees work the same way.
      ++group.totals;
    }
    if (fee) {
      if (!add_minor_units(group.fee, *fee)) group.malformed = true;
      ++group.fees;
    }
    // Times are compared as text. The first bound copies the string and the last one may move it,
    // so this order must stay.
    if (!group.first || at < *group.first) group.first = at;
    if (!group.last || at > *group.last) group.last = std::move(at);
    ++group.rows;
  }
}

}  // namespace

// The pass runs on the first call only, and its result, error included, is kept for later calls.
// Writes made after that call are not reflected. The pointer refers to storage inside this object
// and must not outlive it.
Checked<const OccurrenceRecount*> Recounts::occurrences() {
  if (!occurrences_) occurrences_ = read_occurrence_pass(context_);
  if (!*occurrences_) return fail(occurrences_->error());
  return &**occurrences_;
}

Checked<std::int64_t> Recounts::introduced_transactions() {
  if (!introduced_transactions_) {
    introduced_transactions_ = single_integer(
        context_.workspace, "SELECT count(*) FROM business_transaction WHERE introduced_import_id=?1;",
        context_.import_id);
  }
  return *introduced_transactions_;
}

// Transactions and cards have separate slots, each filled on first use. Every outcome, failure
// included, is stored before it is returned, so no pass runs twice.
Checked<const Recounts::PhoneCounts*> Recounts::phone_counts(bool transactions) {
  auto& slot = phone_counts_[transactions ? 1 : 0];
  if (!slot) {
    Query q(context_.workspace,
            transactions ? "SELECT e.state, e.reason FROM transaction_occurrence o JOIN phone_entry p ON "
                           "p.transaction_id=o.transaction_id JOIN phone_evaluation e ON e.phone_id=p.phone_id WHERE "
                           "o.import_id=?1;"
                         : "SELECT e.state, e.reason FROM card_occurrence c JOIN phone_entry p ON "
                           "p.contact_id=c.contact_id JOIN phone_evaluation e ON e.phone_id=p.phone_id WHERE "
                           "c.import_id=?1;");
    q.bind(context_.import_id);
    PhoneCounts counts;
    for (;;) {
      auto row = q.next();
      if (!row) {
        slot = fail(kQuery);
        break;
      }
      if (!*row) {
        // An import without phones stores an empty list, which still marks the slot as filled.
        slot = std::move(counts);
        break;
      }
      std::pair<std::string, std::string> evaluation{q.text(0), q.text(1)};
      if (!q.decoded()) {
        slot = fail(kQuery);
        break;
      }
      // Keeps one entry per distinct pair. Rows (A, x), (A, x), (A, y) become (A, x) with 2 and
      // (A, y) with 1.
      auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == evaluation; });
      if (found == counts.end()) {
        counts.emplace_back(std::move(evaluation), 1);
      } else {
        ++found->second;
      }
    }
  }
  if (!*slot) return fail(slot->error());
  return &**slot;
}

Checked<std::int64_t> Recounts::phone_entries(bool transactions, std::string_view state, std::string_view reason) {
  auto counts = phone_counts(transactions);
  if (!counts) return fail(counts.error());
  for (const auto& [evaluation, count] : **counts) {
    if (evaluation.first == state && evaluation.second == reason) return count;
  }
  // A pair absent from a completed pass has a count of zero; a failed pass has already returned
  // its error above.
  return 0;
}

}  // namespace tovren::import_commit::self_check
