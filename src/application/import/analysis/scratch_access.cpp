// The shared scratch-statement pieces of the finding-writing steps.
#include "application/import/analysis/scratch_access.h"

#include <algorithm>
#include <limits>

namespace tovren::analysis::scratch {
namespace {

constexpr std::string_view kInsertFindingSql =
    "INSERT INTO findings (finding_id, code, reason_code, severity, location_kind, row, card_ordinal, "
    "property_ordinal, field_ordinal, related_staged_row, related_committed_transaction_id, related_contact, "
    "account, item_count, expected_minor, actual_minor) VALUES ((SELECT ifnull(max(finding_id), 0) + 1 FROM "
    "findings), ?1, NULL, ?2, ?3, ?4, NULL, NULL, NULL, ?5, ?6, NULL, ?7, ?8, NULL, NULL);";

}  // namespace

AnalysisResult<sqlite::Statement> prepare(staging::ScratchDb& db, std::string_view sql) {
  auto connection = available_connection(db);
  if (!connection) return std::unexpected(connection.error());
  return scratch_result((*connection)->prepare_cached(sql));
}

AnalysisResult<void> bind_text(sqlite::Statement& s, int index, std::string_view text) {
  return scratch_result(s.bind_text(index, text));
}

AnalysisResult<void> bind_int(sqlite::Statement& s, int index, std::int64_t value) {
  return scratch_result(s.bind_int64(index, value));
}

AnalysisResult<void> bind_blob(sqlite::Statement& s, int index, std::span<const std::uint8_t> blob) {
  return scratch_result(s.bind_blob(index, blob));
}

AnalysisResult<void> bind_optional_int(sqlite::Statement& s, int index, std::optional<std::int64_t> value) {
  return value ? bind_int(s, index, *value) : scratch_result(s.bind_null(index));
}

AnalysisResult<void> bind_optional_text(sqlite::Statement& s, int index, std::optional<std::string_view> text) {
  return text ? bind_text(s, index, *text) : scratch_result(s.bind_null(index));
}

AnalysisResult<bool> step_row(sqlite::Statement& s) {
  auto step = s.step();
  if (!step) return std::unexpected(AnalysisError::scratch());
  return *step == sqlite::StepResult::Row;
}

AnalysisResult<void> run_to_end(sqlite::Statement& s) {
  auto row = step_row(s);
  if (!row) return std::unexpected(row.error());
  if (*row) return std::unexpected(AnalysisError::scratch());
  return {};
}

AnalysisResult<std::string_view> text_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Text) return std::unexpected(AnalysisError::scratch());
  return s.column_text(column);
}

AnalysisResult<std::int64_t> int_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Integer) return std::unexpected(AnalysisError::scratch());
  return s.column_int64(column);
}

AnalysisResult<std::uint32_t> row_column(const sqlite::Statement& s, int column) {
  auto value = int_column(s, column);
  if (!value) return std::unexpected(value.error());
  if (*value < 1 || *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(AnalysisError::scratch());
  }
  return static_cast<std::uint32_t>(*value);
}

AnalysisResult<std::span<const std::uint8_t>> digest_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Blob) return std::unexpected(AnalysisError::scratch());
  const auto blob = s.column_blob(column);
  if (blob.size() != 32) return std::unexpected(AnalysisError::scratch());
  return blob;
}

AnalysisResult<void> tick(AnalysisContext& context) {
  if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
  return {};
}

AnalysisResult<void> insert_finding(staging::ScratchDb& db, const StagedFinding& finding) {
  auto s = prepare(db, kInsertFindingSql);
  if (!s) return std::unexpected(s.error());
  const auto related_row =
      finding.related_staged_row ? std::optional<std::int64_t>(*finding.related_staged_row) : std::nullopt;
  const auto item_count =
      static_cast<std::int64_t>(std::min<std::uint64_t>(finding.item_count, std::numeric_limits<std::int64_t>::max()));
  for (auto bound : {bind_text(*s, 1, finding.code), bind_int(*s, 2, 0), bind_int(*s, 3, finding.location_kind),
                     bind_int(*s, 4, finding.row), bind_optional_int(*s, 5, related_row),
                     bind_optional_int(*s, 6, finding.related_committed_transaction_id),
                     bind_optional_text(*s, 7, finding.account), bind_int(*s, 8, item_count)}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

}  // namespace tovren::analysis::scratch
