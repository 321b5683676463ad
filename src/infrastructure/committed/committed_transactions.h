// Reads of committed statement transactions for the import analysis: the
// raw texts of a transaction's introducing occurrence, found by transaction
// number or by transaction id, and the transactions whose stored DUP-15
// digests equal a staged row's, in ascending transaction id.
//
// Contract: every call runs on the given connection (the analysis read
// snapshot, or any connection that sees the workspace schema) through its
// statement cache and never writes. A running candidate query holds one
// cached statement until it is dropped; other reads may run on the same
// connection meanwhile. Runs on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "domain/interpretation/statement_row.h"
#include "infrastructure/committed/workspace_read_error.h"

namespace tovren::committed {

using OccurrenceRawTexts = std::array<std::string, domain::interpretation::kStatementColumnCount>;

// A committed transaction's introducing occurrence: its 37 raw texts (column
// A first), the transaction id and the import that introduced it.
struct CandidateOccurrence {
  OccurrenceRawTexts raw;
  std::int64_t transaction_id = 0;
  std::int64_t introduced_import_id = 0;
};

// The committed transaction whose transaction_number is `number`; none when
// no committed transaction has it. A column of another type than expected is
// a Storage failure.
ReadResult<std::optional<CandidateOccurrence>> read_committed_occurrence_raw(sqlite::Connection& connection,
                                                                             std::string_view number);

// The same for the committed transaction with this id; none when there is
// no such transaction or its introducing occurrence is missing.
ReadResult<std::optional<CandidateOccurrence>> read_candidate_occurrence_raw(sqlite::Connection& connection,
                                                                             std::int64_t transaction_id);

// One row of a candidate query, in the query's column order.
struct CommittedCandidate {
  std::int64_t transaction_id = 0;
  std::string transaction_number;
  std::int64_t account_id = 0;
  std::int64_t introduced_import_id = 0;
  std::int64_t introducing_occurrence_id = 0;
  std::string interpreted_at;
  std::string transaction_type;
  std::string direction;
  std::string currency;
  std::string amount_minor;
  std::optional<std::string> total_minor;
  std::optional<std::string> balance_before_minor;
  std::optional<std::string> balance_after_minor;
  std::optional<std::string> fee_minor;
};

// Which stored digest a candidate query compares: other_fields_raw_hash or
// other_fields_value_hash.
enum class CandidateDigest : std::uint8_t { Raw, Value };

// A running candidate query. Move-only; dropping it gives its statement back
// to the connection's cache.
class CandidateRows {
 public:
  CandidateRows(CandidateRows&&) noexcept = default;
  CandidateRows& operator=(CandidateRows&&) noexcept = default;
  CandidateRows(const CandidateRows&) = delete;
  CandidateRows& operator=(const CandidateRows&) = delete;

 private:
  explicit CandidateRows(sqlite::Statement statement) : statement_(std::move(statement)) {}
  friend ReadResult<CandidateRows> open_candidate_rows(sqlite::Connection&, CandidateDigest,
                                                       std::span<const std::uint8_t>);
  friend ReadResult<std::optional<CommittedCandidate>> read_committed_candidate(CandidateRows&);
  sqlite::Statement statement_;
};

// Starts the query of the committed transactions whose stored digest of the
// given kind equals `digest`, in ascending transaction_id.
ReadResult<CandidateRows> open_candidate_rows(sqlite::Connection& connection, CandidateDigest kind,
                                              std::span<const std::uint8_t> digest);

// The next candidate, or none after the last one. total_minor,
// balance_before_minor, balance_after_minor and fee_minor may be NULL; any
// other column of another type than expected is a Storage failure.
ReadResult<std::optional<CommittedCandidate>> read_committed_candidate(CandidateRows& rows);

}  // namespace tovren::committed
