// The matching re-evaluation writer and the consistency check that closes
// every write changing matching.
//
// reevaluate_matching recomputes, inside a write transaction its caller has
// opened, everything matching derives from phone numbers: the phone
// evaluations under the target rules (rule mode) or the transaction phones'
// unchanged evaluations (contact-correction mode), the holders of every
// normalized key, the review events of resolutions whose basis has gone, a
// new generation wherever a key's basis changed, the match result of every
// active business transaction, and the record of the run (a reevaluation row
// with its counts and change rows, or the contact-change batch's
// contact_change_evaluation). A contact correction changes no transaction
// phone's evaluation, so it evaluates and counts only the transactions of
// the keys that got a new generation (their holders or resolution changed);
// its phones_evaluated is the number of their phones. It commits nothing: on any failure the caller
// rolls the whole transaction back.
//
// check_matching_consistency proves, inside the same transaction, that no
// foreign key is violated, that the holder table is exactly what the
// effective contacts hold, and that every active match result is fresh.
//
// Memory: the key table (one compact entry per key), the holder references
// and the phone table (one compact slot per stored phone) are held for the
// run; the per-transaction change rows are written as each transaction is
// evaluated instead of being collected, so the run's memory does not grow
// with the number of transactions beyond the phone table.
//
// Threads: runs on the caller's thread and connection; the progress counter
// is the only state shared with other threads (atomic adds), and the cancel
// check is consulted after every unit of work.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/reevaluation.h"
#include "domain/rule_set.h"
#include "platform/clock.h"

namespace tovren::committed {

template <typename T = void>
using ReevaluationResult = std::expected<T, domain::ReevaluationError>;

// The clock read once more at the end of a run for its finishing time.
using ReevaluationClockFn = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

// Progress and cancellation of one run. `progress` counts units of work;
// `cancel_requested` answers true when the run must stop. `fold`, when set,
// is called by step once kFoldEveryUnits units have passed since its last
// call (units counted inside statements included), so that the write's
// change log is folded into its digest and does not grow with the run.
struct MatchingRunControl {
  std::atomic<std::uint64_t>* progress = nullptr;
  std::function<bool()> cancel_requested;
  std::function<void()> fold;
  std::uint64_t folded_at = 0;  // the counter at the last fold

  static constexpr std::uint64_t kFoldEveryUnits = 8192;

  // One unit of work: the counter + 1, then the cancel check
  // ("REEVALUATION_CANCELLED").
  ReevaluationResult<> step();
};

// The contact-change batch a contact-correction run records, and the five
// phone counts its caller measured before the change (Valid, Invalid,
// UnsupportedFormat, Ambiguous, Unclassified).
struct ContactCorrectionContext {
  std::int64_t batch_id = 0;
  std::array<std::int64_t, 5> phones_before{};
};

struct MatchingRunInputs {
  // 2 rules or 3 rebuild (the contact-change caller passes 3); only the run
  // record reads it.
  std::uint8_t kind = 3;
  const domain::RuleSet* rules = nullptr;
  std::string run_time;  // 29 characters, format_timestamp_with_offset
  ReevaluationClockFn clock;
  std::string from_rule_version;
  std::optional<std::vector<std::uint8_t>> from_fingerprint;
  std::int64_t from_revision = 0;
  std::int64_t to_revision = 0;
  std::optional<ContactCorrectionContext> correction;  // present: contact-correction mode
};

ReevaluationResult<> reevaluate_matching(sqlite::Connection& connection, const MatchingRunInputs& inputs,
                                         MatchingRunControl& control);

// Appends one resolution event and moves the key's current resolution to it
// when it still names `previous_event_id`; answers the new event id.
ReevaluationResult<std::int64_t> append_resolution_event(sqlite::Connection& connection, std::string_view key,
                                                         std::int64_t decision_id, std::int64_t previous_event_id,
                                                         std::int64_t generation_id, std::string_view event_type,
                                                         std::string_view state_after, std::string_view cause_code,
                                                         std::string_view rule_version, std::string_view occurred_at);

// Whether a contact of the decision's recorded holder set no longer holds a
// Valid effective phone of `key`.
ReevaluationResult<bool> decision_holder_lost_key(sqlite::Connection& connection, std::int64_t decision_id,
                                                  std::string_view key);

// Whether phone_key_holder differs, in either direction, from the (key,
// contact) pairs of the Valid effective contact phones.
ReevaluationResult<bool> holder_table_differs(sqlite::Connection& connection);

// The last step of a write that changes matching: a progress unit, no
// foreign-key violation, the holder table exact (not checked for kind 1, an
// adoption), and no active match result stale under `rules`. Any "no" is
// "REEVALUATION_FAILED"; writes nothing.
ReevaluationResult<> check_matching_consistency(sqlite::Connection& connection, const domain::RuleSet& rules,
                                                std::uint8_t kind, MatchingRunControl& control);

// While it lives, a statement that runs long on `connection` counts as work
// of `control` too: every `ops_per_unit` virtual-machine instructions of a
// running statement are one unit (the counter + 1, then the cancel check).
// A cancel seen there interrupts the statement, which then fails as
// interrupted ("REEVALUATION_CANCELLED"; an interrupted write rolls the
// whole transaction back, which the caller does on a cancel anyway). So one
// query that reads or checks the whole workspace before its first row (the
// consistency check's) neither holds the progress still nor delays a
// cancel. The scope must end before the caller commits; only one may live
// per connection.
class StatementProgressScope {
 public:
  static constexpr int kOpsPerUnit = 100000;

  StatementProgressScope(sqlite::Connection& connection, MatchingRunControl& control,
                         int ops_per_unit = kOpsPerUnit);
  ~StatementProgressScope();
  StatementProgressScope(const StatementProgressScope&) = delete;
  StatementProgressScope& operator=(const StatementProgressScope&) = delete;

 private:
  static int on_progress(void* scope) noexcept;
  sqlite::Connection& connection_;
  MatchingRunControl& control_;
};

// The clock's reading as the 29-character timestamp, or "CLOCK_UNAVAILABLE".
ReevaluationResult<std::string> read_clock_text(const ReevaluationClockFn& clock);

}  // namespace tovren::committed
