// The working data of one matching re-evaluation run, shared by the phases
// that build it (reevaluation_writer.cpp) and the phases that record match
// results and the run (reevaluation_records.cpp), and the statement helpers
// both use. Internal to the writer.
//
// Every table is a vector kept in its key's order (key text, phone id) and
// searched by bisection: one compact element per key, holder reference and
// phone, no node per element.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/match_outcome.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "infrastructure/committed/reevaluation_state_row.h"
#include "infrastructure/committed/reevaluation_writer.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed::reevaluation_detail {

using domain::NormalizedPhoneKey;

inline domain::ReevaluationError run_failed() { return {"REEVALUATION_FAILED", std::nullopt}; }
inline std::unexpected<domain::ReevaluationError> fail() { return std::unexpected(run_failed()); }
inline std::unexpected<domain::ReevaluationError> db_fail(const sqlite::SqliteError& error) {
  return std::unexpected(reevaluation_db_error(error));
}


inline SqlArg optional_arg(const std::optional<std::int64_t>& value) {
  return value ? SqlArg(*value) : SqlArg(std::monostate{});
}
inline SqlArg optional_arg(const std::optional<std::string_view>& value) {
  return value ? SqlArg(*value) : SqlArg(std::monostate{});
}

// The cached statement of `sql` with `args` bound.
ReevaluationResult<sqlite::Statement> bound(sqlite::Connection& connection, std::string_view sql,
                                            std::initializer_list<SqlArg> args = {});
// Runs a statement that answers no rows.
ReevaluationResult<> execute(sqlite::Connection& connection, std::string_view sql,
                             std::initializer_list<SqlArg> args = {});
// Steps: true for a row, false at the end.
ReevaluationResult<bool> next_row(sqlite::Statement& statement);
// Column reads with their storage type; another type is REEVALUATION_FAILED.
ReevaluationResult<std::int64_t> integer_at(const sqlite::Statement& row, int column);
ReevaluationResult<std::optional<std::int64_t>> optional_integer_at(const sqlite::Statement& row, int column);
ReevaluationResult<std::string> text_at(const sqlite::Statement& row, int column);
ReevaluationResult<std::optional<std::string>> optional_text_at(const sqlite::Statement& row, int column);
ReevaluationResult<std::optional<std::vector<std::uint8_t>>> optional_blob_at(const sqlite::Statement& row,
                                                                              int column);
// A key column: NULL is none; a text that is not a normalized key fails.
ReevaluationResult<std::optional<NormalizedPhoneKey>> optional_key_at(const sqlite::Statement& row, int column);

// The five phone histogram buckets.
inline constexpr std::size_t kValid = 0, kInvalid = 1, kUnsupported = 2, kAmbiguous = 3, kUnclassified = 4;

struct RunResolution {
  std::int64_t decision_id = 0;
  std::int64_t event_id = 0;
  domain::ResolutionState state = domain::ResolutionState::Active;
  std::int64_t selected_contact_id = 0;
};

// One contact's Valid phone of a key: (key, contact, kind, entry), in the
// order of the effective-holders query.
struct HolderRef {
  NormalizedPhoneKey key;
  std::uint8_t kind = 0;  // 0 Imported, 2 App
  std::int64_t contact_id = 0;
  std::int64_t entry_id = 0;
};

// A (key, contact) row of phone_key_holder as the run found it.
struct OldHolder {
  NormalizedPhoneKey key;
  std::int64_t contact_id = 0;
};

struct KeyEntry {
  explicit KeyEntry(const NormalizedPhoneKey& entry_key) : key(entry_key) {}
  NormalizedPhoneKey key;
  bool has_current = false;
  // The stored generation's matching fingerprint is present, 32 bytes long
  // and the target fingerprint (never for a new key).
  bool fingerprint_is_target = false;
  bool event_written = false;
  // A new generation was opened for the key in this run: its holders or its
  // resolution changed.
  bool touched = false;
  std::optional<std::int64_t> old_generation;
  std::optional<std::int64_t> current_generation;
  std::optional<RunResolution> resolution;
  // Ranges into KeyTable::old_holders and KeyTable::refs.
  std::size_t old_begin = 0, old_end = 0;
  std::size_t refs_begin = 0, refs_end = 0;
  std::uint64_t new_holder_count = 0;  // distinct contacts of the refs range
};

class KeyTable {
 public:
  std::vector<KeyEntry> entries;     // ascending key
  std::vector<OldHolder> old_holders;  // ascending (key, contact)
  std::vector<HolderRef> refs;       // ascending (key, contact, kind, entry)

  KeyEntry* find(const NormalizedPhoneKey& key) {
    auto at = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const KeyEntry& e, const NormalizedPhoneKey& k) { return e.key < k; });
    return at != entries.end() && at->key == key ? &*at : nullptr;
  }
  const KeyEntry* find(const NormalizedPhoneKey& key) const { return const_cast<KeyTable*>(this)->find(key); }

  // Keys to add; merged in by merge_pending (the entries stay ordered).
  void ensure_later(const NormalizedPhoneKey& key) { pending_.push_back(key); }
  void merge_pending();
  // The holder ranges of every entry, once old_holders and refs are complete.
  void index_holders();

  // The ascending distinct contact ids of the entry's new holders.
  std::vector<std::int64_t> new_holders(const KeyEntry& entry) const;

 private:
  std::vector<NormalizedPhoneKey> pending_;
};

// A stored transaction or contact phone after the run: its revision and its
// new evaluation.
struct PhoneSlot {
  std::int64_t phone_id = 0;
  std::int64_t revision = 0;
  domain::PhoneEvaluation evaluation;
};

class PhoneTable {
 public:
  std::vector<PhoneSlot> slots;  // ascending phone id (appended in that order)
  const PhoneSlot* find(std::int64_t phone_id) const {
    auto at = std::lower_bound(slots.begin(), slots.end(), phone_id,
                               [](const PhoneSlot& s, std::int64_t id) { return s.phone_id < id; });
    return at != slots.end() && at->phone_id == phone_id ? &*at : nullptr;
  }
};

struct KeyChange {
  NormalizedPhoneKey key;
  std::optional<std::int64_t> from_generation;
  std::int64_t to_generation = 0;
};

// What the building phases hand to the recording phases.
struct RunState {
  const MatchingRunInputs& inputs;
  Sha256Digest target{};
  std::int64_t run_id = 0;
  KeyTable keys;
  PhoneTable phones;
  std::array<std::int64_t, 5> before{};  // Valid, Invalid, UnsupportedFormat, Ambiguous, Unclassified
  std::array<std::int64_t, 4> after{};   // Valid, Invalid, UnsupportedFormat, Ambiguous
  std::vector<KeyChange> key_changes;    // ascending key
  std::int64_t phones_evaluated = 0;     // contact-correction mode: phones of the evaluated transactions

  bool correction() const { return inputs.correction.has_value(); }
};

// The match results, change rows, counts and the run record.
ReevaluationResult<> record_matching_run(sqlite::Connection& connection, RunState& run, MatchingRunControl& control);

}  // namespace tovren::committed::reevaluation_detail
