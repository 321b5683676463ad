// The allocation queries: "SELECT COALESCE(MAX(<id>), 0) + 1 FROM <table>;".
#include "infrastructure/committed/identifier_allocation.h"

#include <string_view>

namespace tovren::committed {
namespace {

// Finds the next free identifier of a table by running one aggregate query and returning its
// single integer. The public functions differ only in the fixed SQL text they pass in, and errors
// of any sort come back as a storage error. Nothing is reserved or remembered: two calls with no
// insert between them return the same number, so a caller with several rows to number must count
// on from the first answer itself.
ReadResult<std::int64_t> allocate(sqlite::Connection& workspace, std::string_view sql) {
  auto statement = workspace.prepare(sql);
  if (!statement) return std::unexpected(WorkspaceReadError::storage(statement.error()));
  // A parameter left unbound would run as NULL, so a text that has one is refused before it is
  // stepped.
  if (statement->parameter_count() != 0) return std::unexpected(WorkspaceReadError::storage());
  auto step = statement->step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  // An aggregate without GROUP BY gives one row even for an empty table, so a missing row is a
  // failure. The type test also catches the end of the range: SQLite turns an integer sum that
  // overflows 64 bits into a floating-point value.
  if (*step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  // Gaps are not refilled: identifiers 1, 2 and 7 give 8.
  return statement->column_int64(0);
}

}  // namespace

// MAX over no rows is NULL; COALESCE makes it 0, and the first identifier is then 1.
ReadResult<std::int64_t> next_import_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(import_id), 0) + 1 FROM committed_import;");
}
ReadResult<std::int64_t> next_source_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(source_id), 0) + 1 FROM source_file;");
}
ReadResult<std::int64_t> next_account_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(account_id), 0) + 1 FROM account;");
}
ReadResult<std::int64_t> next_transaction_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(transaction_id), 0) + 1 FROM business_transaction;");
}
ReadResult<std::int64_t> next_occurrence_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(occurrence_id), 0) + 1 FROM transaction_occurrence;");
}
ReadResult<std::int64_t> next_phone_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(phone_id), 0) + 1 FROM phone_entry;");
}
ReadResult<std::int64_t> next_generation_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(generation_id), 0) + 1 FROM phone_key_generation;");
}
ReadResult<std::int64_t> next_finding_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(finding_id), 0) + 1 FROM import_finding;");
}
ReadResult<std::int64_t> next_activation_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(activation_id), 0) + 1 FROM account_activation;");
}
ReadResult<std::int64_t> next_contact_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(contact_id), 0) + 1 FROM contact;");
}
ReadResult<std::int64_t> next_card_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(card_id), 0) + 1 FROM card_occurrence;");
}
ReadResult<std::int64_t> next_property_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(property_id), 0) + 1 FROM card_property;");
}
ReadResult<std::int64_t> next_reevaluation_id(sqlite::Connection& w) {
  return allocate(w, "SELECT COALESCE(MAX(reevaluation_id), 0) + 1 FROM reevaluation;");
}
ReadResult<std::int64_t> next_change_batch_id(sqlite::Connection& w) {
  return allocate(w, "SELECT coalesce(max(batch_id),0)+1 FROM contact_change_batch");
}

}  // namespace tovren::committed
