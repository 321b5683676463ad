// Reading the re-evaluation's view of workspace_state.
#include "infrastructure/committed/reevaluation_state_row.h"

#include "base/sqlite_statement.h"

namespace tovren::committed {
namespace {

domain::ReevaluationError reevaluation_failed() { return domain::ReevaluationError{"REEVALUATION_FAILED", std::nullopt}; }

}  // namespace

domain::ReevaluationError reevaluation_db_error(const sqlite::SqliteError& error) {
  // Interrupt has its own code so that a run stopped by its cancel check is told apart from one
  // that failed.
  if (error.kind == sqlite::SqliteErrorKind::Interrupt) return {"REEVALUATION_CANCELLED", std::nullopt};
  if (error.busy_or_locked()) return {"WORKSPACE_BUSY", std::nullopt};
  if (error.kind == sqlite::SqliteErrorKind::Full) return {"REEVALUATION_FAILED", std::string("DiskFull")};
  return reevaluation_failed();
}

std::expected<ReevaluationStateRow, domain::ReevaluationError> read_reevaluation_state_row(
    sqlite::Connection& connection) {
  auto statement =
      connection.prepare("SELECT active_rule_version,classified_fingerprint,preview_revision FROM workspace_state "
                         "WHERE singleton=1");
  if (!statement) return std::unexpected(reevaluation_db_error(statement.error()));
  auto step = statement->step();
  if (!step) return std::unexpected(reevaluation_db_error(step.error()));
  // SQLite reports an empty result as a successful step that is done, so a missing singleton row
  // needs its own check.
  if (*step != sqlite::StepResult::Row) return std::unexpected(reevaluation_failed());
  // The three types are looked at before a value is read, because SQLite's column reads convert: a
  // text rule version would pass as an integer, and a conversion can change what the type call
  // answers afterwards.
  const sqlite::ColumnType fingerprint_type = statement->column_type(1);
  if (statement->column_type(0) != sqlite::ColumnType::Text || statement->column_type(2) != sqlite::ColumnType::Integer ||
      (fingerprint_type != sqlite::ColumnType::Null && fingerprint_type != sqlite::ColumnType::Blob)) {
    return std::unexpected(reevaluation_failed());
  }
  ReevaluationStateRow row;
  // The text is copied because the statement it is read from ends with this function.
  row.active_rule_version = std::string(statement->column_text(0));
  // A zero-length blob gives a present but empty fingerprint, which stays distinct from the absent
  // one that NULL gives.
  if (fingerprint_type == sqlite::ColumnType::Blob) {
    const auto bytes = statement->column_blob(1);
    row.classified_fingerprint = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  row.preview_revision = statement->column_int64(2);
  return row;
}

}  // namespace tovren::committed
