// The contact matching evaluation of one phone key: how committing the
// contact file changes the matching of the committed transactions of the
// key. It counts the holders now (Cw, the committed holders), the holders
// that arrive (P: the New cards holding the key through a Valid entry, and
// the restoration candidates holding it) and the holders after the commit
// (Ca = Cw + P), derives the key's state after the commit by the match
// outcome rule, and writes the key's evidence: one `matching_per_key` row,
// the holders with their names and phone entries (committed contacts,
// restoration candidates and staged cards of every classification), the
// holders beyond an active decision, and the MAT-20 evidence of the committed
// transactions of the key (with their before and after match row digests when
// holders arrive); each transaction's state change is counted into the
// account transitions. Findings: MATCHING_CONFLICT when the key ends in
// conflict, ADDITIONAL_KEY_HOLDERS when an active decision gains holders.
//
// Contract: runs on the attempt's import host thread, after the prospective
// contact ids are written; reads the workspace through the snapshot's
// connection and writes only the scratch database. Memory per key: the
// restoration holders and, per MAT-20 transaction, its after-holder set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "application/import/analysis/contacts_failure.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/committed_vocabulary.h"

namespace tovren::analysis {

// The state change of a committed transaction that the account aggregate
// counts; the value indexes the five counters.
enum class TransitionClass : std::uint8_t {
  UnmatchedToMatched = 0,
  UnmatchedToConflict = 1,
  MatchedToConflict = 2,
  MatchedToResolved = 3,
  ResolvedAdditional = 4,
};

// The five counters of one account, in class order (saturating).
using TransitionCounters = std::array<std::uint64_t, 5>;
// Per account id, read in ascending order.
using AccountTransitions = std::map<std::int64_t, TransitionCounters>;

// Exactly "Matched", "Unmatched", "Conflict", "NotMatchable",
// "NotApplicable"; none for any other text.
std::optional<domain::MatchStatus> match_status_from_text(std::string_view text);
// NULL and "None" give None; "Unresolved", "Resolved", "NeedsReview"; none
// for any other text.
std::optional<domain::ConflictState> conflict_state_from_text(std::optional<std::string_view> text);

// Unmatched to Matched (0), Unmatched to Conflict/Unresolved (1), Matched to
// Conflict/Unresolved (2), Matched to Conflict/Resolved (3), Conflict/Resolved
// staying Conflict/Resolved when the key has extra holders (4); none
// otherwise. "Unmatched" and "Matched" mean without conflict.
std::optional<TransitionClass> classify_transition(domain::MatchStatus before_status,
                                                   domain::ConflictState before_conflict,
                                                   domain::MatchStatus after_status,
                                                   domain::ConflictState after_conflict, bool extra_holders);

void count_transition(TransitionCounters& counters, TransitionClass transition);

// The restoration candidates holding the key through a Valid staged phone,
// distinct and ascending.
ContactsResult<std::vector<std::int64_t>> read_restoration_key_holders(sqlite::Connection& scratch,
                                                                       std::string_view key);

// The reads of the evaluation that depend on the key alone, for the walk of
// the keys in ascending order: the staged ones (the New cards holding the
// key, the restoration candidates holding it, the staged cards of every
// classification with their entries of it), each one statement over the
// scratch database stepped once through in key order instead of one
// statement run per key; and for each workspace table read by the key
// (holders, resolution, generation, match results) whether it has rows of the
// key at all (see workspace_key_presence.h), so that a key the workspace does
// not hold skips those reads. Same rows, same order.
class KeyWalkReads {
 public:
  static ContactsResult<KeyWalkReads> open(sqlite::Connection& scratch);
  KeyWalkReads(KeyWalkReads&&) noexcept;
  KeyWalkReads& operator=(KeyWalkReads&&) noexcept;
  ~KeyWalkReads();

  struct Streams;
  Streams& streams() { return *streams_; }

 private:
  explicit KeyWalkReads(std::unique_ptr<Streams> streams);
  std::unique_ptr<Streams> streams_;
};

// Evaluates one key (which must have the shape of a normalized key, else
// Storage before anything is read). `rule_version` and `fingerprint` are the
// running ones, used when the key has no current generation. The check is
// asked before each restoration holder. With `reads`, keys must come in
// ascending order and the key's staged rows are taken from them; without,
// each is read for the key alone.
ContactsResult<void> evaluate_contact_key(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                          std::string_view key, std::string_view rule_version,
                                          const Sha256Digest& fingerprint, const std::function<bool()>& cancelled,
                                          AccountTransitions& transitions, KeyWalkReads* reads = nullptr);

}  // namespace tovren::analysis
