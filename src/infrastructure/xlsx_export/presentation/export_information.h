// The textual content of an export that depends on the export: the
// bilingual description of what was exported, the rows of the information
// sheet with its bilingual technical block, the rows counting transactions
// per status, and the check of an import export's occurrence tally. Pure:
// the export job hands the facts over; nothing is read or written here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/committed_filter.h"

namespace tovren::xlsx_export {

// Two texts with the same lines in the same order, each joined with " | ".
struct ExportDescription {
  std::string arabic;
  std::string english;
  friend bool operator==(const ExportDescription&, const ExportDescription&) = default;
};

// The Arabic names of a match status and of a conflict state ("" for
// None), as the export's description and file name give them.
std::string_view arabic_status(domain::MatchStatus v);
std::string_view arabic_conflict_state(domain::ConflictState v);

// `statement_file`: the file name of the filter's statement import, which
// the description names it by.
ExportDescription describe_export_filter(const domain::CommittedFilter& filter,
                                         const std::optional<std::string>& statement_file = std::nullopt);
// The description of an export of one import's occurrences.
ExportDescription import_export_description();

struct AccountRowCount {
  std::string name;
  std::int64_t account_id = 0;
  std::uint64_t rows = 0;
};

// The import of an export of one import's occurrences, with its counts.
struct ImportScopeFacts {
  std::int64_t import_id = 0;
  std::string file_name;
  std::uint64_t new_occurrences = 0;
  std::uint64_t duplicate_occurrences = 0;
  std::uint64_t in_file_duplicate_occurrences = 0;
  std::uint64_t excluded_empty_rows = 0;
  std::uint64_t exported_occurrences = 0;
  std::uint64_t distinct_transactions = 0;
};

struct ExportInfoFacts {
  std::string export_time;
  std::string description_arabic;
  std::string description_english;
  std::vector<AccountRowCount> accounts;  // in the order they are shown
  std::string active_rule_version;
  std::string matching_fingerprint;
  std::optional<ImportScopeFacts> import_scope;  // an export of one import only
  std::optional<std::string> classified_fingerprint;
  std::uint64_t total_transactions = 0;
  std::int64_t preview_revision = 0;
  bool cross_account = false;
};

// One line of the information sheet: zero to three cells (none: a blank line).
using InformationRow = std::vector<std::string>;

// The first cell of the row after which the status count rows go.
inline constexpr std::string_view kStatusHeading = "الحالة";

std::vector<InformationRow> build_export_info_rows(const ExportInfoFacts& facts, std::uint8_t layout);
std::vector<InformationRow> build_technical_info_rows(const ExportInfoFacts& facts);

struct StatusCount {
  std::string label;
  std::uint64_t count = 0;
};

// Two-cell rows (label, count): the ten known labels first in their fixed
// order (the first entry of each), then the other labels in the order
// given; a zero count gives no row.
std::vector<InformationRow> build_status_count_rows(const std::vector<StatusCount>& entries);

// The occurrences of one export pass, by classification.
struct OccurrenceTally {
  std::uint64_t new_occurrences = 0;
  std::uint64_t duplicate_occurrences = 0;
  std::uint64_t in_file_duplicate_occurrences = 0;
};

// True without an import scope (a results export); otherwise true only when
// the three counts equal the scope's.
bool occurrence_tally_matches(const OccurrenceTally& tally, const std::optional<ImportScopeFacts>& scope);

}  // namespace tovren::xlsx_export
