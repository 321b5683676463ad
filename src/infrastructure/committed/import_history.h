// The committed readers of the import history: one page of the committed
// imports (statement workbooks and contact files alike) under a filter, and
// the whole detail of one import. Both read committed_import, not
// active_import, so a voided import keeps its row and its detail.
//
// Each row carries the import's commit record and five derived facts: when
// it was voided, the time span and number of its transaction rows, and
// whether it is the latest statement import that is not voided. When no
// statement import is left unvoided that last fact is false for every row
// (the expression reads NULL there, which the row reader takes as false).
//
// Each reader is the body of one CommittedViews operation: it runs on the
// read frame's snapshot (after the frame's revision check for the page) and
// writes nothing. Every failure is a ViewError with the query message:
// NOT_FOUND and INVALID_PAGE where said, PERSISTENCE_UNAVAILABLE for every
// database failure and every stored value that does not read back as its
// type; nothing partial is returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/account_policy.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"

namespace tovren::committed {

// The kind of a committed import's source, stored and shown as its name.
enum class SourceKind : std::uint8_t { TransactionsXlsx = 0, ContactsVcf = 1 };
// "TransactionsXlsx" or "ContactsVcf".
std::string_view source_kind_name(SourceKind kind);

enum class ImportSort : std::uint8_t { Newest = 0, Oldest = 1 };

// A validated history filter; every field absent restricts nothing (the
// dates are ten-byte calendar dates, checked by the caller). Each field is
// absent unless given, so a filter names only what it restricts.
struct ImportFilter {
  std::optional<std::string> file_name_contains = std::nullopt;
  std::optional<std::string> committed_from = std::nullopt;
  std::optional<std::string> committed_to = std::nullopt;
  std::optional<ImportSort> sort = std::nullopt;      // absent: Newest
  std::optional<bool> include_voided = std::nullopt;  // only false hides voided imports
  std::optional<SourceKind> source_kind = std::nullopt;
  std::optional<std::int64_t> account_id = std::nullopt;  // imports holding a transaction of this account
  bool operator==(const ImportFilter&) const = default;
};

struct ImportHistoryRow {
  std::optional<std::string> voided_at;
  std::optional<std::string> earliest_at;
  std::optional<std::string> latest_at;
  std::int64_t transaction_count = 0;
  bool is_latest_statement = false;
  std::int64_t import_id = 0;
  SourceKind source_kind = SourceKind::TransactionsXlsx;
  std::string file_name;
  std::string committed_at;
  std::int64_t records_read = 0;
  std::int64_t new_transactions = 0;
  std::int64_t new_contacts = 0;
  std::int64_t duplicate_records = 0;
  std::int64_t in_file_duplicates = 0;
  std::int64_t empty_rows = 0;
  std::int64_t empty_cards = 0;
  bool operator==(const ImportHistoryRow&) const = default;
};

struct ImportHistoryPage {
  std::vector<ImportHistoryRow> rows;
  std::int64_t count = 0;
  std::int64_t revision = 0;
};

// Reads one row whose columns 0 to 10 are import_id, source_kind, filename,
// committed_at and the seven counts of committed_import, and which has
// columns named voided_at, earliest_at, latest_at, transaction_count and
// is_latest_statement anywhere.
std::expected<ImportHistoryRow, domain::ViewError> read_import_row(const sqlite::Statement& row);

// One page of the history under `filter`, by import id (descending unless
// the filter sorts oldest first). INVALID_PAGE for an offset beyond the
// signed 64-bit range (after the count ran).
std::expected<ImportHistoryPage, domain::ViewError> read_imports_page(sqlite::Connection& connection,
                                                                     const ImportFilter& filter,
                                                                     const domain::PageDefinition& page,
                                                                     std::int64_t preview_revision);

inline constexpr std::size_t kMaxImportSummaries = 2'000;
inline constexpr std::size_t kMaxImportFindingCounts = 500;

struct ImportAcknowledgement {
  std::string code;
  std::string acknowledged_at;
  bool operator==(const ImportAcknowledgement&) const = default;
};

struct ImportHistoricalSummary {
  std::int64_t account_id = 0;
  std::string account;
  std::optional<std::string> label;
  domain::AccountRole role = domain::AccountRole::Legacy;
  std::string classification;
  std::string transaction_type;
  std::string direction;
  std::string status;
  std::string conflict_state;
  std::int64_t record_count = 0;
  std::string earliest_at;
  std::string latest_at;
  std::string amount_sum;
  std::string total_sum;
  std::string fee_sum;
  std::int64_t total_present_count = 0;
  std::int64_t fee_present_count = 0;
  bool operator==(const ImportHistoricalSummary&) const = default;
};

struct ImportPhoneSummary {
  std::string owner_kind;
  std::string state;
  std::string reason;
  std::int64_t entry_count = 0;
  bool operator==(const ImportPhoneSummary&) const = default;
};

struct FindingCount {
  std::string severity;
  std::string code;
  std::int64_t findings = 0;
  std::int64_t items = 0;
  bool operator==(const FindingCount&) const = default;
};

struct ImportDetail {
  ImportHistoryRow row;
  std::int64_t size_bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string started_at;
  std::string previewed_at;
  std::string rule_version;
  std::int64_t ignored_trailing_header_cells = 0;
  std::int64_t hidden_rows = 0;
  std::int64_t hidden_columns = 0;
  std::vector<ImportAcknowledgement> acknowledgements;
  std::vector<ImportHistoricalSummary> historical_summaries;
  bool historical_summaries_truncated = false;
  std::vector<ImportPhoneSummary> phone_summaries;
  std::vector<FindingCount> finding_counts;
  bool finding_counts_truncated = false;
  std::string revision;  // decimal
};

// A stored minor-unit sum ("-" optional, then one or more digits, any
// length) as a money text; none for any other text.
std::optional<std::string> format_minor_sum(std::string_view stored);

// The detail of import `import_id` (voided or not); NOT_FOUND without a
// committed_import row.
std::expected<ImportDetail, domain::ViewError> read_import_detail(sqlite::Connection& connection,
                                                                 std::int64_t import_id,
                                                                 std::int64_t preview_revision);

}  // namespace tovren::committed
