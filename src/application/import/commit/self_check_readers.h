// The row readers the self-check's phone, match and generation checks share:
// each runs one fixed statement on one connection (staged data on the
// scratch database, written data on the workspace connection of the open
// write transaction) and answers typed rows or a failure byte: kQuery (29)
// for a statement or decode failure or a missing row, kBad (31) for a value
// that breaks a rule the reader enforces.
//
// Contract: no reader writes, opens a transaction or keeps state between
// calls; each releases its statement on every path. A caller may interleave
// them while it steps the staged rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/import/commit/self_check_support.h"
#include "application/import/commit/staged_rows.h"

namespace tovren::import_commit::self_check {

// The staged statement rows, one by one in ascending source_row; every row
// decoded in full (a column of the wrong class kQuery, a hash of the wrong
// length kBad).
class StagedTransactions {
 public:
  explicit StagedTransactions(sqlite::Connection& scratch);
  // The next row; none at the end.
  Checked<std::optional<StagedRow>> next();

 private:
  std::optional<sqlite::Statement> rows_;
  bool failed_ = false;
};

// The staged phones of one row in phone-column order (an empty list is valid).
Checked<std::vector<StagedPhone>> read_staged_txn_phones(sqlite::Connection& scratch, std::int64_t source_row);

struct StagedCardPhone {
  std::int64_t property_ordinal = 0;
  std::int64_t source_order = 0;
  std::string raw_value;
  std::string parameters_raw;
  std::int64_t state = 0;
  std::int64_t reason = 0;
  std::optional<std::string> normalized_key;
};

// The business transaction of the New occurrence of a staged row.
Checked<std::int64_t> read_new_transaction_id(sqlite::Connection& workspace, std::int64_t import_id,
                                              std::int64_t source_row);

struct KeyHolders {
  std::uint64_t holder_count = 0;  // distinct holders, saturating
  std::optional<std::int64_t> unique_holder;  // exactly when holder_count is 1
};
Checked<KeyHolders> read_key_holders(sqlite::Connection& workspace, std::string_view key);

struct MatchRow {
  std::string status;
  std::optional<std::string> conflict_state;
  std::string reason;
  std::optional<std::int64_t> attributed_contact_id;
  std::int64_t holder_count = 0;
  std::optional<std::int64_t> phone_id;
  std::optional<std::int64_t> phone_revision;
  std::optional<std::string> normalized_key;
  std::optional<std::int64_t> key_generation_id;
  std::vector<std::uint8_t> matching_fingerprint;
  std::vector<std::uint8_t> input_fingerprint;
  std::string rule_version;
  std::int64_t explicitly_stale = 0;
};
Checked<MatchRow> read_match_result(sqlite::Connection& workspace, std::int64_t transaction_id);
// The 13 columns of read_match_result's statement, from column 0 of `q`'s
// current row (a column that does not decode leaves q.decoded() false).
MatchRow decode_match_row(Query& q);
// The matching field of a transaction's match result; none when NULL.
Checked<std::optional<std::string>> read_match_field(sqlite::Connection& workspace, std::int64_t transaction_id);

struct PhoneRevision {
  std::int64_t revision = 0;
  std::vector<std::uint8_t> matching_fingerprint;
};
Checked<PhoneRevision> read_phone_revision(sqlite::Connection& workspace, std::int64_t phone_id);
struct GenerationRow {
  std::int64_t holder_count = 0;
  std::vector<std::uint8_t> holder_set_fingerprint;
  std::optional<std::int64_t> resolution_event_id;
  std::vector<std::uint8_t> matching_fingerprint;
  std::string rule_version;
};
// The generation row (generation, key); a missing row is kQuery.
Checked<GenerationRow> read_generation_row(sqlite::Connection& workspace, std::int64_t generation,
                                           std::string_view key);
Checked<std::vector<std::uint8_t>> read_generation_fingerprint(sqlite::Connection& workspace,
                                                               std::int64_t generation_id, std::string_view key);

// The key's current generation; a missing pointer is told apart from every
// other failure.
struct CurrentGeneration {
  enum class Failure : std::uint8_t { Missing, Query };
};
std::expected<std::int64_t, CurrentGeneration::Failure> read_current_generation(sqlite::Connection& workspace,
                                                                                std::string_view key);

inline constexpr std::int64_t kResolutionActive = 0;
inline constexpr std::int64_t kResolutionNeedsReview = 1;
inline constexpr std::int64_t kResolutionRevoked = 3;
struct CurrentResolution {
  std::int64_t decision_id = 0;
  std::int64_t event_id = 0;
  std::int64_t state = 0;
  std::int64_t selected_contact_id = 0;
};
// None when the key has no current resolution; a state text other than
// "Active", "NeedsReview" and "Revoked" is kBad.
Checked<std::optional<CurrentResolution>> read_current_resolution(sqlite::Connection& workspace,
                                                                  std::string_view key);

}  // namespace tovren::import_commit::self_check
