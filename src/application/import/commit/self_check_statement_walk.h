// The one walk of the staged statement rows that serves every self-check
// step comparing staged rows with written ones: the transaction ownership,
// the raw texts of duplicates, the record classifications, the phone entries
// of New transactions, their column O key generations, their match outcomes
// and the provenance of those outcomes. Each step keeps its own state through
// the walk exactly as its own walk would: it stops at its first failure,
// compares nothing more once it found a difference, and still sees a staged
// row that fails to read, which ends every step that has not failed yet. As
// every step only reads and nothing changes while the self-check runs, each
// step's answer is the answer its own walk would give; the driver takes them
// in its order. The lookups a row needs for several steps (its New
// transaction, its staged phones, its match result, the current generation
// and resolution of a key) are made once per row.
//
// Contract: as the steps (self_check_steps.h): read-only, on the host
// thread, inside the commit's write transaction. One staged row is held at a
// time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "application/import/commit/self_check.h"
#include "application/import/commit/self_check_readers.h"

namespace tovren::import_commit::self_check {

// The staged phones of the rows in source-row order, read as one ordered
// stream beside the staged rows instead of one query per row: phones_of
// answers what read_staged_txn_phones answers for a row (its phones in
// phone-column order, kQuery when one does not decode), for rows asked in
// ascending order.
class StagedPhoneStream {
 public:
  explicit StagedPhoneStream(sqlite::Connection& scratch);
  Checked<std::vector<StagedPhone>> phones_of(std::int64_t source_row);

 private:
  // Steps to the next phone; false at the end.
  Checked<bool> advance();
  Query phones_;
  bool started_ = false;
  bool at_end_ = false;
  std::int64_t current_row_ = 0;  // the source row of the phone the stream is on
};

// What the walk keeps from row to row: the staged phone stream, the
// generation step's answer to whether the workspace's matching state is
// current, asked at most once per run, and the transactions the import
// brings back (kReactivatedTransactionsSql), read once when first asked.
class WalkCaches {
 public:
  explicit WalkCaches(const SelfCheckContext& context) : context_(context), phones_(context.scratch) {}
  Checked<bool> matching_state_is_current();
  StagedPhoneStream& phones() { return phones_; }
  Checked<bool> brings_back(std::int64_t transaction_id);

 private:
  const SelfCheckContext& context_;
  std::optional<Checked<bool>> matching_state_;
  StagedPhoneStream phones_;
  std::optional<Checked<std::set<std::int64_t>>> reactivated_;
};

// The per-row lookups of one staged row that several steps make, each made
// once: the first call reads, later calls answer from what it read.
class RowLookups {
 public:
  RowLookups(const SelfCheckContext& context, const StagedRow& row, WalkCaches& caches)
      : context_(context), row_(row), caches_(caches) {}
  RowLookups(const RowLookups&) = delete;
  RowLookups& operator=(const RowLookups&) = delete;

  const StagedRow& row() const { return row_; }
  WalkCaches& caches() { return caches_; }
  // The row's occurrence of this import ("SELECT classification,
  // transaction_id FROM transaction_occurrence WHERE import_id=?1 AND
  // source_record=?2;", unique): its classification text, kQuery when there
  // is no row or the text does not decode.
  Checked<std::string_view> occurrence_classification();
  // read_new_transaction_id of the row, from the same occurrence: its
  // transaction when it is classified "New" and names one, else kQuery.
  Checked<std::int64_t> new_transaction_id();
  // The transaction of a Duplicate row when the import brings it back (no
  // other active import holds it), none for any other row.
  Checked<std::optional<std::int64_t>> reactivated_transaction_id();
  // read_staged_txn_phones of the row.
  const Checked<std::vector<StagedPhone>>& staged_phones();
  // read_match_result and read_match_field of `transaction_id`, read
  // together; the reference holds until the next call for another
  // transaction.
  const Checked<MatchRow>& match_result(std::int64_t transaction_id);
  Checked<std::optional<std::string>> match_field(std::int64_t transaction_id);
  // read_current_generation of `key`; the current generation's row is read
  // with it, and read_generation_row and read_generation_fingerprint of that
  // generation and key answer from it.
  std::expected<std::int64_t, CurrentGeneration::Failure> current_generation(const std::string& key);
  Checked<GenerationRow> generation_row(std::int64_t generation, const std::string& key);
  Checked<std::vector<std::uint8_t>> generation_fingerprint(std::int64_t generation, const std::string& key);
  // "SELECT count(*), min(contact_id) FROM phone_key_holder WHERE
  // normalized_key=?1;": the count and the smallest holder (kQuery when the
  // smallest does not decode), and the count alone.
  Checked<std::pair<std::int64_t, std::optional<std::int64_t>>> holder_count_and_smallest(const std::string& key);
  Checked<std::int64_t> holder_count(const std::string& key);
  // read_current_resolution of `key`.
  Checked<std::optional<CurrentResolution>> current_resolution(const std::string& key);

 private:
  const SelfCheckContext& context_;
  const StagedRow& row_;
  WalkCaches& caches_;
  struct Occurrence {
    std::optional<std::string> classification;  // none: no row, or not a text
    std::optional<std::int64_t> transaction_id;  // none: NULL, or not an integer
  };
  const Checked<Occurrence>& occurrence();
  std::optional<Checked<Occurrence>> occurrence_;
  std::optional<Checked<std::vector<StagedPhone>>> staged_phones_;
  struct MatchResult {
    std::int64_t transaction_id = 0;
    Checked<MatchRow> row;
    Checked<std::optional<std::string>> field;
  };
  std::optional<MatchResult> match_result_;
  struct KeyGeneration {
    std::string key;
    std::expected<std::int64_t, CurrentGeneration::Failure> current;
    bool row_found = false;          // the current generation's row is there
    Checked<GenerationRow> row;       // kQuery when missing or a column does not decode
    bool fingerprint_decoded = false;
  };
  const KeyGeneration& key_generation(const std::string& key);
  std::deque<KeyGeneration> generations_;
  struct Holders {
    std::string key;
    Checked<std::int64_t> count;
    bool smallest_decoded = false;
    std::optional<std::int64_t> smallest;
  };
  const Holders& holders(const std::string& key);
  std::deque<Holders> holders_;
  std::vector<std::pair<std::string, Checked<std::optional<CurrentResolution>>>> resolutions_;
};

// One step's comparison of one staged row: true when the row agrees, false
// for a difference, the failure byte (29 or 31) when the step must end.
// A row the step does not look at agrees.
using RowCheck = Checked<bool> (*)(const SelfCheckContext& context, RowLookups& lookups);

// The steps of the walk, in the driver's order.
enum class WalkStep : std::uint8_t {
  Ownership,        // mismatch 1
  DuplicateTexts,   // 2
  Classifications,  // 3, before the total
  PhoneEntries,     // 6, the transaction pass
  Generations,      // 8, the forward walk (statement imports)
  Outcomes,         // 9 (statement imports)
  Provenance,       // 10 (statement imports)
};
inline constexpr std::size_t kWalkSteps = 7;

// The answer of every step that took part (255, its mismatch value, 29 or
// 31); none for a step left out.
using WalkAnswers = std::array<std::optional<Byte>, kWalkSteps>;

// Walks the staged rows once for the steps in `steps`.
WalkAnswers walk_statement_rows(const SelfCheckContext& context, std::span<const WalkStep> steps);

// The answer of one step's walk alone.
Byte walk_one(const SelfCheckContext& context, WalkStep step);

// The per-row comparisons, each in its step's file.
Checked<bool> ownership_row(const SelfCheckContext& context, RowLookups& lookups);
Checked<bool> duplicate_texts_row(const SelfCheckContext& context, RowLookups& lookups);
Checked<bool> classification_row(const SelfCheckContext& context, RowLookups& lookups);
Checked<bool> phone_entries_row(const SelfCheckContext& context, RowLookups& lookups);
Checked<bool> generation_row_check(const SelfCheckContext& context, RowLookups& lookups);
Checked<bool> outcome_row(const SelfCheckContext& context, RowLookups& lookups);
Checked<bool> provenance_row(const SelfCheckContext& context, RowLookups& lookups);

// What each step does after its walk, given the walk's answer: the total of
// the record classifications, the card pass of the phone entries, the
// reverse check of the statement generations.
Byte finish_record_classifications(const SelfCheckContext& context, Byte walked);
Byte finish_phone_entries(const SelfCheckContext& context, Byte walked);
Byte finish_statement_generations(const SelfCheckContext& context, Byte walked);

}  // namespace tovren::import_commit::self_check
