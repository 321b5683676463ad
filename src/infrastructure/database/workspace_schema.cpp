// Creation of a fresh workspace schema and the embedded-schema pre-flight.
#include "infrastructure/database/workspace_schema.h"

#include <algorithm>

#include "base/sqlite_query.h"
#include "domain/matching_manifest.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/migration_replay.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_inventory.h"

namespace tovren::database {
namespace {

// Builds the schema of a new workspace on an open connection and proves that the fingerprints
// seeded by the migrations equal the one computed from the manifest. Creation runs in a fixed
// order: connection settings, a test that the database is empty, metadata tables, migrations, then
// the fingerprint check. The pre-flight hands the same check to a complete replay, so both paths
// accept the same values. The first failing step ends the run and its error goes to the caller.
sqlite::SqliteResult<std::optional<std::vector<std::uint8_t>>> read_blob(sqlite::Connection& connection,
                                                                         std::string_view sql,
                                                                         std::optional<std::string_view> text) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (text) {
    if (auto b = statement->bind_text(1, *text); !b) return std::unexpected(b.error());
  }
  auto step = statement->step();
  if (!step) return std::unexpected(step.error());
  // No row, NULL and a value of another type all give an empty optional; the type is asked only
  // once a row is there. A zero-length blob still counts as a value and gives an empty vector.
  if (*step == sqlite::StepResult::Done || statement->column_type(0) != sqlite::ColumnType::Blob) {
    return std::optional<std::vector<std::uint8_t>>{};
  }
  // The bytes are copied out because SQLite's column memory does not outlive the statement, which
  // ends with this function.
  const auto blob = statement->column_blob(0);
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(blob.begin(), blob.end()));
}

// Both seeded values must be present, 32 bytes and equal to the v1 manifest's.
DatabaseResult<void> check_seeded_fingerprints(sqlite::Connection& connection) {
  const Sha256Digest expected = v1_matching_fingerprint();
  auto seeded = read_rule_set_fingerprint(connection);
  if (!seeded) return std::unexpected(sqlite_failure(DatabaseErrorKind::ReadDatabaseState, seeded.error()));
  auto classified = read_classified_fingerprint(connection);
  if (!classified) return std::unexpected(sqlite_failure(DatabaseErrorKind::ReadDatabaseState, classified.error()));
  for (const auto* value : {&*seeded, &*classified}) {
    // The size is compared before the bytes, as std::equal reads expected.size() bytes from the
    // stored value; a 31-byte blob is refused without reading past its end.
    if (!value->has_value() || (*value)->size() != expected.size() ||
        !std::equal(expected.begin(), expected.end(), (*value)->begin())) {
      return std::unexpected(make_error(DatabaseErrorKind::MatchingFingerprintSeedMismatch));
    }
  }
  return {};
}

DatabaseResult<void> apply_all(sqlite::Connection& connection) {
  auto list = embedded_migration_list();
  if (!list) return std::unexpected(list.error());
  // List order is the order of application, and the first failure leaves the later migrations
  // unapplied.
  for (const Migration& migration : *list) {
    if (auto r = apply_migration(connection, migration); !r) return r;
  }
  return {};
}

}  // namespace

Sha256Digest v1_matching_fingerprint() {
  return domain::compute_matching_fingerprint(domain::earlier_matching_manifest());
}

sqlite::SqliteResult<std::optional<std::vector<std::uint8_t>>> read_rule_set_fingerprint(sqlite::Connection& connection) {
  return read_blob(connection, "SELECT matching_fingerprint FROM rule_set WHERE rule_version = ?1", "v1-reviewed");
}

sqlite::SqliteResult<std::optional<std::vector<std::uint8_t>>> read_classified_fingerprint(sqlite::Connection& connection) {
  // This SQL has no parameter, so nullopt skips the bind, which SQLite would refuse as out of
  // range.
  return read_blob(connection, "SELECT classified_fingerprint FROM workspace_state WHERE singleton = 1", std::nullopt);
}

DatabaseResult<void> create_workspace_schema(sqlite::Connection& connection) {
  if (auto r = connection.exec("PRAGMA encoding = 'UTF-8';"); !r) {
    return std::unexpected(connection_prerequisite("encoding=UTF-8", r.error()));
  }
  if (auto r = check_encoding(connection); !r) return r;
  if (auto r = check_foreign_keys_and_triggers(connection); !r) return r;
  // Connection settings of a workspace file (an in-memory database keeps its
  // own journal); migration 7 requires them.
  if (auto r = connection.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;"); !r) {
    return std::unexpected(connection_prerequisite("journal_mode=DELETE/synchronous=EXTRA", r.error()));
  }
  auto existing = sqlite::query_rows(connection, "SELECT type || ' ' || name FROM main.sqlite_schema ORDER BY 1");
  if (!existing) return std::unexpected(sqlite_failure(DatabaseErrorKind::ReadDatabaseState, existing.error()));
  // Any schema entry, even a lone index, stops creation before a table is added. Entries read like
  // "table rule_set" and are listed in the error. The bootstrap tables have to come later, or this
  // test would find them.
  if (!existing->empty()) {
    DatabaseError error = make_error(DatabaseErrorKind::UnversionedExistingDatabase);
    for (const auto& row : *existing) {
      if (const auto* name = std::get_if<std::string>(&row.front())) error.application_objects.push_back(*name);
    }
    return std::unexpected(std::move(error));
  }
  if (auto r = connection.exec(kBootstrapTablesSql); !r) {
    return std::unexpected(sqlite_failure(DatabaseErrorKind::InitializeMigrationMetadata, r.error()));
  }
  if (auto r = create_schema_version_table(connection); !r) return r;
  if (auto r = apply_all(connection); !r) return r;
  // Has to run last, since the migrations insert the values it reads.
  return check_seeded_fingerprints(connection);
}

DatabaseResult<void> check_embedded_schema() { return with_complete_replay(check_seeded_fingerprints); }

}  // namespace tovren::database
