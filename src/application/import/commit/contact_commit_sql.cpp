// The failure mapping and the write and digest helpers of the contact branch.
#include "application/import/commit/contact_commit_sql.h"

#include <algorithm>
#include <utility>

#include "application/import/commit/staged_rows.h"

namespace tovren::import_commit {

// Each kind has its own case and there is no default branch, so a new ContactFailure kind needs a
// case here. Without one it would be reported as PersistenceFailure by the return after the
// switch.
CommitError commit_error_of(ContactFailure failure) {
  switch (failure) {
    case ContactFailure::Storage: return CommitError::PersistenceFailure;
    case ContactFailure::Inconsistent: return CommitError::StagingUnavailable;
    case ContactFailure::Constraint: return CommitError::EngineConstraint;
    case ContactFailure::Stale: return CommitError::EngineStale;
    case ContactFailure::Integrity: return CommitError::EngineSnapshotIntegrity;
  }
  return CommitError::PersistenceFailure;
}

namespace contact_sql {

ContactResult<std::int64_t> run_write(sqlite::Connection& connection, sqlite::Statement& statement) {
  // Rows the statement yields are stepped over and dropped, since the write has finished only at
  // Done. The change count is read straight afterwards, before another write on this connection
  // can replace it.
  for (;;) {
    auto step = statement.step();
    if (!step) {
      return fail(failure_of_execute(step.error()) == RowFailure::Constraint ? ContactFailure::Constraint
                                                                             : ContactFailure::Storage);
    }
    if (*step == sqlite::StepResult::Done) break;
  }
  return connection.changes();
}

ContactResult<Sha256Digest> digest_column(const sqlite::Statement& s, int column, ContactFailure wrong_length) {
  if (s.column_type(column) != sqlite::ColumnType::Blob) return fail(ContactFailure::Storage);
  const auto bytes = s.column_blob(column);
  // The length is checked before the copy because the target holds 32 bytes, and a longer blob
  // would be written past its end.
  if (bytes.size() != 32) return fail(wrong_length);
  Sha256Digest out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

ContactResult<std::optional<Sha256Digest>> optional_digest_column(const sqlite::Statement& s, int column,
                                                                  ContactFailure wrong_length) {
  // NULL is answered here first, because digest_column would turn it into a Storage failure.
  if (s.column_type(column) == sqlite::ColumnType::Null) return std::optional<Sha256Digest>();
  auto d = digest_column(s, column, wrong_length);
  if (!d) return fail(d.error());
  return std::optional<Sha256Digest>(*d);
}

// The final true asks for runs of equal ids to be collapsed.
ContactResult<> distinct_ids_of(KeyRows& rows, std::string_view key, std::vector<std::int64_t>& out) {
  return rows.ids_of(key, out, true);
}

}  // namespace contact_sql
}  // namespace tovren::import_commit
