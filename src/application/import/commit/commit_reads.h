// Identifier allocation and the small reads the commit drivers share.
//
// Workspace rows are never renumbered: a table's next identifier is its
// largest identifier plus one (identifier_allocation.h), asked once per
// commit and then handed out from an in-memory counter (IdCounter), one value
// per row written. The commit's write transaction holds the workspace
// exclusively, so nothing else inserts between an allocation and the rows
// that use it.
//
// Contract: every operation runs on the connection it is given (the
// workspace connection of the write transaction, or the attempt's scratch
// connection) on the attempt's host thread; none writes.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/import/commit/commit_error.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/identifier_allocation.h"

namespace tovren::import_commit {

// Why a read failed: no row where the caller distinguishes it, or anything
// else (prepare, parameter count, step, column type).
enum class ReadFailure : std::uint8_t { NoRows, Failed };

template <typename T>
using ReadAnswer = std::expected<T, ReadFailure>;

// The allocation queries of the fourteen tables the commit numbers.
using committed::next_account_id;
using committed::next_activation_id;
using committed::next_card_id;
using committed::next_change_batch_id;
using committed::next_contact_id;
using committed::next_finding_id;
using committed::next_generation_id;
using committed::next_import_id;
using committed::next_occurrence_id;
using committed::next_phone_id;
using committed::next_property_id;
using committed::next_reevaluation_id;
using committed::next_source_id;
using committed::next_transaction_id;

// The existing source file of this content (NoRows when there is none).
ReadAnswer<std::int64_t> find_source_id(sqlite::Connection& workspace, std::span<const std::uint8_t, 32> sha256,
                                        std::int64_t byte_size);
// The account whose raw_d is exactly `account` (NoRows when there is none).
ReadAnswer<std::int64_t> find_account_id(sqlite::Connection& workspace, std::string_view account);

// An identifier counter of one commit: take() answers the next value and
// advances; none once the counter stands at the largest 64-bit value.
class IdCounter {
 public:
  IdCounter() = default;
  explicit IdCounter(std::int64_t first) : next_(first) {}
  std::optional<std::int64_t> take() {
    if (next_ == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return next_++;
  }
  std::int64_t peek() const { return next_; }

 private:
  std::int64_t next_ = 1;
};

// The required acknowledgement codes, in code order.
ReadAnswer<std::vector<std::string>> read_required_ack_codes(sqlite::Connection& scratch);

struct StagedAckRow {
  std::string code;
  std::string acknowledged_at;
  bool operator==(const StagedAckRow&) const = default;
};
// The staged acknowledgements, in code order.
ReadAnswer<std::vector<StagedAckRow>> list_staged_acks(sqlite::Connection& scratch);

// Both lists sorted: equal length and equal codes position by position.
bool acks_match(const std::vector<std::string>& required, const std::vector<StagedAckRow>& staged);

// ensure_rule_set for the running rules: a stored definition that differs is
// EngineConstraint, any other failure EnginePersistence.
std::expected<void, CommitError> check_rule_set(sqlite::Connection& workspace, const domain::RuleSet& rules);

// A contact import's restoration as its outcome reports it.
struct RestorationResult {
  std::string policy;  // "None", "RestoreAll", "KeepRemoved"
  std::uint64_t restored_count = 0;
  std::optional<std::int64_t> batch_id;
  bool operator==(const RestorationResult&) const = default;
};

// None for a statement import; the restoration of a contact import.
// PersistenceFailure on any failure or an unknown policy text.
std::expected<std::optional<RestorationResult>, CommitError> read_commit_record(sqlite::Connection& workspace,
                                                                                std::int64_t import_id);

// The restoration policy byte of the scratch database (0 without a row).
ReadAnswer<std::uint8_t> read_restoration_policy(sqlite::Connection& scratch);

}  // namespace tovren::import_commit
