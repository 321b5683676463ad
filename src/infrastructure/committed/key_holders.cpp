// The holder query and its row reader.
#include "infrastructure/committed/key_holders.h"

#include "infrastructure/committed/column_reads.h"

namespace tovren::committed {

// Runs the holder query as a stream in two steps: one function prepares and binds the statement
// but does not step it, the other takes one row per call. The caller repeats the second until it
// answers an empty optional; a database or conversion failure comes back as the error instead.
DatabaseResult<sqlite::Statement> open_key_holder_phones(sqlite::Connection& connection, std::string_view key) {
  auto s = connection.prepare_cached(kKeyHolderPhonesSql);
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  if (auto bound = s->bind_text(1, key); !bound) return std::unexpected(DatabaseFailure::sqlite(bound.error()));
  return std::move(*s);
}

DatabaseResult<std::optional<HolderPhoneRow>> map_holder_phone_row(sqlite::Statement& rows) {
  auto step = rows.step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  if (*step != sqlite::StepResult::Row) return std::optional<HolderPhoneRow>();
  auto kind = detail::text_column(rows, 5);
  if (!kind) return std::unexpected(kind.error());
  auto entry_id = detail::integer_column(rows, 1);
  if (!entry_id) return std::unexpected(entry_id.error());
  auto ref = parse_phone_entry_kind(*kind, *entry_id);
  if (!ref) return std::unexpected(ref.error());
  HolderPhoneRow row;
  row.entry_kind = ref->kind;
  detail::RowReader read(rows);
  read.integer(0, row.contact_id);
  read.integer(1, row.entry_id);
  read.integer(2, row.ordinal);
  read.text(3, row.raw_value);
  read.text(4, row.parameters_raw);
  // The column reads above are not tested one by one; this single test before the return keeps a
  // partly filled row from reaching the caller.
  if (read.failure()) return std::unexpected(*read.failure());
  return std::optional<HolderPhoneRow>(std::move(row));
}

}  // namespace tovren::committed
