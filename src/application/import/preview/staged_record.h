// One staged statement row as the record preview shows it: the raw cells cut
// to 256 bytes on a character boundary, the coded columns by name, the
// amounts in canonical decimal form, the row's phone evaluations, the
// findings that explain its classification (the blocking ones derived again
// from its raw cells, then at most 16 in all with the stored ones) and its
// matching state. Also the derived findings of a blocked row that the
// findings summary and page share.
//
// Threads: the attempt's import host thread, inside a page job.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"
#include "domain/rule_set.h"
#include "domain/row_findings.h"

namespace tovren::import_preview {

inline constexpr std::size_t kRawColumnCount = 37;
inline constexpr std::size_t kRawCellCutBytes = 256;
inline constexpr std::size_t kShortTextCutBytes = 128;

// "raw_a, raw_b, ..., raw_ak" (joined by `separator`).
std::string raw_column_list(std::string_view separator = ", ");

// The row as the page query fetched it.
struct FetchedRow {
  std::uint32_t source_row = 0;
  std::int64_t outcome = 0;
  std::optional<std::int64_t> related_committed_transaction_id;
  std::optional<std::uint32_t> first_staged_row;
  std::optional<std::string> interpreted_timestamp;
  std::optional<std::int64_t> txn_type, direction;
  bool currency_is_ils = false;
  std::array<std::optional<std::string>, 9> amounts;  // amount .. fee, in the column order
  std::optional<std::int64_t> match_status, match_conflict_state;
  std::optional<std::string> match_reason;
  std::optional<std::int64_t> match_holder_count;
  std::optional<std::string> match_key;
  std::array<std::string, kRawColumnCount> raw;
};

// The blocking findings of a collision (3) or invalid (4) row, derived from
// its stored raw cells with the rule set's row interpretation; the row field
// takes the low 32 bits of `source_row`.
std::vector<domain::RowFinding> derived_row_findings(std::int64_t source_row, std::int64_t outcome,
                                                     std::span<const std::string> raw, const domain::RuleSet& rules);

// `phones` and `findings` are the page's two statements ("... WHERE
// source_row = ?1 ..." and "... WHERE row = ?1 AND row > 0 ..."), rebound
// here. PREVIEW_UNAVAILABLE for a failed read or a stored value outside its
// table.
PreviewResult<StagedRecord> materialize_staged_record(const FetchedRow& row, sqlite::Statement& phones,
                                                      sqlite::Statement& findings, const domain::RuleSet& rules);

// An absent text stays absent; a present one must be a signed decimal
// integer (PREVIEW_UNAVAILABLE otherwise) and is rendered canonically.
PreviewResult<std::optional<std::string>> canonical_minor_text(const std::optional<std::string>& text);

// The name tables of the coded columns ("New" .. "Empty", and so on).
extern const std::array<std::string_view, 6> kOutcomeNames;
extern const std::array<std::string_view, 3> kTxnTypeNames;
extern const std::array<std::string_view, 2> kDirectionNames;
extern const std::array<std::string_view, 5> kMatchStatusNames;
extern const std::array<std::string_view, 4> kConflictStateNames;
extern const std::array<std::string_view, 4> kPhoneStateNames;
extern const std::array<std::string_view, 13> kPhoneReasonNames;
extern const std::array<std::string_view, 4> kPhoneColumnNames;

// The index of the name equal to `text` byte for byte.
std::optional<std::size_t> lookup_name_index(std::span<const std::string_view> names, std::string_view text);

}  // namespace tovren::import_preview
