// Recounts of what a commit wrote for its import, each read in one pass and
// shared by the self-check steps that ask for it: the import's occurrences
// with their transactions and match results (the classification counts, the
// records per account, the transaction summary groups, the occurrences left
// without their transaction), and the import's phone entries by evaluation.
// A step asks for a figure the way its own count statement would: a pass
// counts exactly the rows that statement counts, compared the way SQL
// compares them (texts byte for byte, a NULL conflict state as "None").
//
// Contract: read-only, on the host thread, inside the commit's write
// transaction; each pass runs at most once per Recounts and keeps one entry
// per group it finds, never a row.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/import/commit/self_check.h"
#include "application/import/commit/self_check_support.h"
#include "domain/signed_decimal.h"

namespace tovren::import_commit::self_check {

// One group of the transaction summaries: the account and the texts the
// summary rows are stored under (the conflict state "None" for none).
struct SummaryKey {
  std::int64_t account_id = 0;
  std::string classification;
  std::string transaction_type;
  std::string direction;
  std::string status;
  std::string conflict_state;
  auto operator<=>(const SummaryKey&) const = default;
};

// The committed rows of one group, added up as the summary check adds them.
struct SummaryRecount {
  std::int64_t rows = 0;
  domain::SignedDecimal amount;
  domain::SignedDecimal total;
  domain::SignedDecimal fee;
  std::int64_t totals = 0;  // rows with a total
  std::int64_t fees = 0;    // rows with a fee
  std::optional<std::string> first;  // smallest interpreted_at, byte order
  std::optional<std::string> last;   // largest
  bool malformed = false;            // an amount that is not a minor-unit text
};

struct OccurrenceRecount {
  std::int64_t occurrences = 0;  // the import's occurrences
  // By classification: "New", "Duplicate", "InFileDuplicate", "EmptyRow".
  std::array<std::int64_t, 4> by_classification{};
  std::int64_t not_empty = 0;  // classification<>'EmptyRow'
  // Occurrences naming a transaction that has no row.
  std::int64_t dangling = 0;
  // Empty rows with a transaction, other rows without one.
  std::int64_t misclassified = 0;
  // Occurrences other than empty rows whose transaction is on the account.
  std::map<std::int64_t, std::int64_t> account_records;
  // Occurrences whose transaction has a match result, by summary group.
  std::map<SummaryKey, SummaryRecount> summaries;
};

// The classification texts in the order of OccurrenceRecount::by_classification.
inline constexpr std::array<std::string_view, 4> kOccurrenceClassifications = {"New", "Duplicate",
                                                                                "InFileDuplicate", "EmptyRow"};

class Recounts {
 public:
  explicit Recounts(const SelfCheckContext& context) : context_(context) {}
  Recounts(const Recounts&) = delete;
  Recounts& operator=(const Recounts&) = delete;

  // The occurrence pass; kQuery when it cannot be read.
  Checked<const OccurrenceRecount*> occurrences();
  // "SELECT count(*) FROM business_transaction WHERE introduced_import_id=?1;"
  Checked<std::int64_t> introduced_transactions();
  // The import's phone entries with the evaluation state and reason texts
  // given, of the transactions of its occurrences (`transactions`) or of the
  // contacts of its cards.
  Checked<std::int64_t> phone_entries(bool transactions, std::string_view state, std::string_view reason);

 private:
  using PhoneCounts = std::vector<std::pair<std::pair<std::string, std::string>, std::int64_t>>;
  Checked<const PhoneCounts*> phone_counts(bool transactions);

  const SelfCheckContext& context_;
  std::optional<Checked<OccurrenceRecount>> occurrences_;
  std::optional<Checked<std::int64_t>> introduced_transactions_;
  std::array<std::optional<Checked<PhoneCounts>>, 2> phone_counts_;
};

// The steps that take their figures from a Recounts (self_check_steps.h runs
// each with a Recounts of its own).
Byte classification_counts(const SelfCheckContext& context, Recounts& recounts);
Byte account_totals(const SelfCheckContext& context, Recounts& recounts);
Byte transaction_summaries(const SelfCheckContext& context, Recounts& recounts);
Byte phone_summaries(const SelfCheckContext& context, Recounts& recounts);
Byte unlinked_rows(const SelfCheckContext& context, Recounts& recounts);
// check_import_references; with `recounts` its count of the transactions
// the import introduced comes from there.
Byte import_references(sqlite::Connection& workspace, std::int64_t import_id, Recounts* recounts);

}  // namespace tovren::import_commit::self_check
