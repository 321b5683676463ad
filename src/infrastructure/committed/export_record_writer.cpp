// The export_event row of a receipt.
#include "infrastructure/committed/export_record_writer.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "infrastructure/committed/workspace_binding.h"

namespace tovren::committed {
namespace {

// Records one export receipt as a row of export_event and makes the recording repeatable.
// insert_export_event looks for the receipt's token first, then compares the workspace binding,
// and only then picks an id and inserts. The helpers above it compare a stored row with the
// receipt column by column, checking type as well as value. A repeated receipt is therefore told
// apart from a conflicting one before anything is written.
constexpr std::int64_t kMaxExportId = 9'007'199'254'740'991;

std::unexpected<ExportEventFailure> storage() { return std::unexpected(ExportEventFailure{"PERSISTENCE_UNAVAILABLE"}); }

// SQL NULL matches only an absent value. A stored 0 and an absent id differ, and so do a NULL and
// an id of 0.
bool same_optional_int(const sqlite::Statement& s, int column, const std::optional<std::int64_t>& value) {
  if (s.column_is_null(column)) return !value.has_value();
  return value && s.column_type(column) == sqlite::ColumnType::Integer && s.column_int64(column) == *value;
}
// The type is checked before the value because SQLite converts on reading: a stored text '12'
// would otherwise come back as the integer 12 and pass.
bool same_int(const sqlite::Statement& s, int column, std::int64_t value) {
  return s.column_type(column) == sqlite::ColumnType::Integer && s.column_int64(column) == value;
}
bool same_text(const sqlite::Statement& s, int column, std::string_view value) {
  return s.column_type(column) == sqlite::ColumnType::Text && s.column_text(column) == value;
}
bool same_optional_text(const sqlite::Statement& s, int column, const std::optional<std::string>& value) {
  if (s.column_is_null(column)) return !value.has_value();
  return value && same_text(s, column, *value);
}

// Columns of the earlier-row query, in its order.
bool row_equals_receipt(const sqlite::Statement& s, const durability::ExportReceipt& r) {
  // The bytes belong to the statement's current row, so they are compared before the statement is
  // stepped again. The comparison also covers length, so a shorter or longer stored digest is
  // unequal. The receipt's binding and the recorder's name are not among the columns compared, so
  // the same export recorded under another name still counts as the same.
  const auto digest = s.column_blob(9);
  return same_text(s, 0, r.scope_kind) && same_text(s, 1, r.layout) && same_optional_int(s, 2, r.account_id) &&
         same_optional_int(s, 3, r.import_id) && same_int(s, 4, r.row_count) &&
         same_optional_text(s, 5, r.filter_json) && same_int(s, 6, r.snapshot_revision) &&
         same_text(s, 7, r.rule_version) && same_text(s, 8, r.file_name) &&
         s.column_type(9) == sqlite::ColumnType::Blob &&
         std::equal(digest.begin(), digest.end(), r.file_sha256.begin(), r.file_sha256.end()) &&
         same_int(s, 10, r.file_size) && s.column_type(11) == sqlite::ColumnType::Integer &&
         (s.column_int64(11) != 0) == r.overwrote_existing && same_text(s, 12, r.exported_at);
}

template <typename R>
bool failed(const R& result) {
  return !result.has_value();
}

}  // namespace

// The token lookup comes before the binding check on purpose: a receipt that was already recorded
// still answers true when the workspace has since changed its binding. With the order reversed,
// such a repeat would answer false although its row exists.
std::expected<bool, ExportEventFailure> insert_export_event(sqlite::Connection& connection,
                                                            const durability::ExportReceipt& receipt,
                                                            std::string_view recorded_by) {
  // 1, 2. An earlier record of the same export.
  {
    auto earlier = connection.prepare(
        "SELECT scope_kind,layout,account_id,import_id,row_count,filter_json,snapshot_revision,rule_version,"
        "file_name,file_sha256,file_size,overwrote_existing,exported_at FROM export_event WHERE export_token=?1");
    if (!earlier || failed(earlier->bind_text(1, receipt.export_token))) return storage();
    auto step = earlier->step();
    if (!step) return storage();
    if (*step == sqlite::StepResult::Row) {
      if (row_equals_receipt(*earlier, receipt)) return true;
      // The line is fixed text without receipt data, and it is flushed before the failure is
      // returned.
      std::fwrite(kActivityIntegrityLine.data(), 1, kActivityIntegrityLine.size(), stderr);
      std::fflush(stderr);
      return std::unexpected(ExportEventFailure{"ACTIVITY_INTEGRITY"});
    }
  }
  // 3. The binding the workspace holds now.
  auto binding = read_workspace_binding(connection, receipt.account_id, receipt.import_id);
  if (!binding) return storage();
  // Both a missing binding and a different one answer false rather than an error. Nothing has been
  // written at this point, so the caller has nothing to undo from this call.
  if (!binding->has_value() || **binding != receipt.binding) return false;
  // 4. The next id.
  std::int64_t next_id = 0;
  {
    // An empty table gives 1, and a largest id of 7 gives 8. Reading the maximum and inserting
    // must share one write transaction, otherwise another writer could take the same id in
    // between. The type check matters here too: SQLite turns an overflowing integer sum into a
    // floating-point value.
    auto next = connection.prepare("SELECT coalesce(max(export_id),0)+1 FROM export_event");
    if (!next) return storage();
    auto step = next->step();
    if (!step || *step != sqlite::StepResult::Row || next->column_type(0) != sqlite::ColumnType::Integer)
      return storage();
    next_id = next->column_int64(0);
  }
  // When the largest stored id already equals kMaxExportId, the next one is refused here instead
  // of being stored out of range.
  if (next_id < 1 || next_id > kMaxExportId) return storage();
  // 5. The row.
  auto insert = connection.prepare(
      "INSERT INTO export_event(export_id,export_token,scope_kind,layout,account_id,import_id,row_count,filter_json,"
      "snapshot_revision,rule_version,file_name,file_sha256,file_size,overwrote_existing,exported_at,recorded_by) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
  if (!insert) return storage();
  auto& s = *insert;
  // The parameter numbers follow the column list of the insert, so the two must change together.
  // Absent optional values are bound as NULL, the form same_optional_int and same_optional_text
  // later read back as absent. The chain stops at the first bind that fails.
  const bool bound =
      s.bind_int64(1, next_id) && s.bind_text(2, receipt.export_token) && s.bind_text(3, receipt.scope_kind) &&
      s.bind_text(4, receipt.layout) &&
      (receipt.account_id ? s.bind_int64(5, *receipt.account_id) : s.bind_null(5)) &&
      (receipt.import_id ? s.bind_int64(6, *receipt.import_id) : s.bind_null(6)) &&
      s.bind_int64(7, receipt.row_count) &&
      (receipt.filter_json ? s.bind_text(8, *receipt.filter_json) : s.bind_null(8)) &&
      s.bind_int64(9, receipt.snapshot_revision) && s.bind_text(10, receipt.rule_version) &&
      s.bind_text(11, receipt.file_name) && s.bind_blob(12, receipt.file_sha256) &&
      s.bind_int64(13, receipt.file_size) && s.bind_int64(14, receipt.overwrote_existing ? 1 : 0) &&
      s.bind_text(15, receipt.exported_at) && s.bind_text(16, recorded_by);
  if (!bound) return storage();
  auto step = s.step();
  if (!step) return storage();
  return true;
}

}  // namespace tovren::committed
