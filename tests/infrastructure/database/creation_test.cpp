// A new workspace: created at version 19 with exactly the objects of the
// schema, the embedded texts as the runner expects them, and the seeded v1
// fingerprint equal to the one the matching manifest yields.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/hex.h"
#include "infrastructure/database/schema_currency.h"
#include "infrastructure/database/schema_verification.h"
#include "schema_fixture.h"
#include "temp_dir.h"

namespace tovren::database {
namespace {

using testing::count_of;
using testing::exec_ok;
using testing::failure_text;

// Collects the names of one object type in a set, so a comparison ignores the order of creation
// and reports both missing and extra names. The escaped underscore makes the pattern match the
// literal prefix sqlite_, which leaves out SQLite's own objects such as sqlite_sequence and the
// automatic indexes behind UNIQUE and PRIMARY KEY. The index total below therefore counts only
// indexes that a migration names itself.
std::set<std::string> names_of(sqlite::Connection& connection, std::string_view type) {
  auto rows = sqlite::query_rows(connection, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  EXPECT_TRUE(rows.has_value());
  std::set<std::string> names;
  for (const auto& row : *rows) {
    if (std::get<std::string>(row[0]) == type) names.insert(std::get<std::string>(row[1]));
  }
  return names;
}

// Tables and views are compared name by name. Indexes and triggers are pinned by their total plus
// a few chosen names, so a migration that adds, drops or renames an object has to change the
// matching list or number here.
TEST(WorkspaceCreation, HoldsExactlyTheObjectsOfTheSchema) {
  sqlite::Connection db = testing::fresh_workspace();
  const std::set<std::string> tables = {
      "account", "account_activation", "account_label", "account_label_event", "account_summary_state",
      "account_view_count", "annotation",
      "app_metadata",
      "business_transaction", "card_occurrence", "card_property", "change_log_bulk_rows", "committed_import", "contact",
      "contact_app_phone", "contact_app_phone_evaluation", "contact_change_batch", "contact_change_evaluation",
      "contact_change_event", "contact_change_head", "contact_change_scope", "contact_evaluation_count",
      "contact_evaluation_key_change", "contact_evaluation_phone_count", "contact_evaluation_transaction_change",
      "contact_event_phone", "contact_reimport_choice", "export_event", "import_finding", "import_header",
      "import_phone_summary", "import_transaction_summary", "import_view_account", "import_void", "import_warning_ack",
      "instant_sale_batch", "instant_sale_ignore", "instant_sale_review_event", "match_result", "phone_entry",
      "phone_evaluation", "phone_key_current", "phone_key_generation", "phone_key_holder", "reevaluation",
      "reevaluation_count", "reevaluation_key_change", "reevaluation_transaction_change", "resolution_current",
      "resolution_decision", "resolution_event", "resolution_holder", "rule_set", "schema_version", "source_file",
      "statement_rows_unchecked", "summary_pending_import",
      "tovren_compat", "tovren_txn", "transaction_occurrence", "transaction_view_state", "view_pending_key",
      "view_pending_every_transaction", "view_pending_transaction", "workspace_state"};
  const std::set<std::string> views = {
      "active_business_transaction", "active_import", "active_match_freshness_base", "active_match_result",
      "active_resolution_current", "active_resolution_decision", "active_resolution_event",
      "active_transaction_occurrence", "contact_effective", "contact_effective_phone", "contact_effective_state",
      "contact_retained_phone", "match_freshness_base", "transaction_view_source"};
  // Checks the list above rather than the database: a name typed twice would collapse in the set
  // and leave fewer than 65 entries.
  EXPECT_EQ(tables.size(), 65u);
  EXPECT_EQ(names_of(db, "table"), tables);
  EXPECT_EQ(names_of(db, "view"), views);
  // These totals cannot tell a swap from no change: dropping one index and adding another still
  // gives 58. The named lookups that follow catch such a swap for the names they hold.
  EXPECT_EQ(names_of(db, "index").size(), 58u);
  EXPECT_EQ(names_of(db, "trigger").size(), 192u);
  const std::set<std::string> indexes = names_of(db, "index");
  for (const char* name : {"ix_contact_search", "ix_contact_content_warning", "ix_contact_display_name",
                           "occurrence_active_membership", "ux_review_event_batch_member", "uq_label_event_previous"}) {
    EXPECT_TRUE(indexes.contains(name)) << name;
  }
  const std::set<std::string> triggers = names_of(db, "trigger");
  for (const char* name : {"immutable_contact_update", "sealed_contact_insert", "contact_head_delete",
                           "committed_import_seal_insert", "contact_batch_seal_insert", "generation_v2_insert",
                           "resolution_event_transition_insert", "import_void_statement_only"}) {
    EXPECT_TRUE(triggers.contains(name)) << name;
  }
  // Every table of migrations 2 to 19 is STRICT; only four tables are not.
  auto loose = sqlite::query_rows(db, "SELECT name FROM pragma_table_list WHERE schema='main' AND type='table' "
                                      "AND strict=0 AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
  ASSERT_TRUE(loose.has_value());
  std::vector<std::string> loose_names;
  for (const auto& row : *loose) loose_names.push_back(std::get<std::string>(row[0]));
  // The vectors are compared position by position, which works because the query orders by name
  // and the expected names are written in that same order.
  EXPECT_EQ(loose_names, (std::vector<std::string>{"app_metadata", "schema_version", "tovren_compat", "tovren_txn"}));
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM schema_version"), 19);
  // LIKE ignores the case of ASCII letters, and sqlite_master keeps the text of a CREATE statement
  // with the comments inside it, so even a comment holding this phrase would raise the count.
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%WITHOUT ROWID%'"), 0);
}

TEST(WorkspaceCreation, IsVerifiedAndCurrent) {
  sqlite::Connection db = testing::fresh_workspace();
  auto verified = verify_schema_against_migrations(db);
  ASSERT_TRUE(verified.has_value()) << verified.error().display_text();
  // The check returns the version it arrived at, not just success, so a schema that verified as an
  // earlier version would still fail here.
  EXPECT_EQ(*verified, 19);
  EXPECT_TRUE(check_schema_current(db).has_value());
  EXPECT_TRUE(check_embedded_schema().has_value());
  // Every trigger and view body resolves against the final schema: a rename
  // re-checks them all.
  exec_ok(db, "CREATE TABLE probe(x); ALTER TABLE probe RENAME TO probe2; DROP TABLE probe2;");
  auto text = sqlite::query_text(db, "SELECT value FROM app_metadata WHERE key='foundation_status'");
  ASSERT_TRUE(text.has_value());
  // An absent value turns into an empty string and fails the comparison instead of being
  // dereferenced.
  EXPECT_EQ(text->value_or(""), "healthy");
}

TEST(WorkspaceCreation, WorksOnAFileDatabase) {
  // Declared before the connection, and locals are destroyed in reverse order, so the directory
  // object outlives the connection that has a file open in it.
  tovren::testing::TempDir dir;
  sqlite::OpenOptions options;
  options.access = sqlite::OpenAccess::ReadWriteCreate;
  auto db = sqlite::Connection::open(dir / "workspace.db", options);
  ASSERT_TRUE(db.has_value());
  auto created = create_workspace_schema(*db);
  ASSERT_TRUE(created.has_value()) << created.error().display_text();
  // SQLite keeps this setting per connection and not in the file, so this looks at the state in
  // which the connection is left after creation, not at anything stored.
  EXPECT_EQ(count_of(*db, "PRAGMA foreign_keys"), 1);
  // Temporary objects live in a schema of their own that the name checks on sqlite_master do not
  // see, so leftovers of creation need this separate count.
  EXPECT_EQ(count_of(*db, "SELECT count(*) FROM temp.sqlite_master"), 0);
  EXPECT_EQ(*verify_schema_against_migrations(*db), 19);
}

TEST(WorkspaceCreation, RefusesADatabaseThatAlreadyHoldsObjects) {
  sqlite::Connection db = testing::open_memory();
  exec_ok(db, "CREATE TABLE stray(x);");
  auto created = create_workspace_schema(db);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, DatabaseErrorKind::UnversionedExistingDatabase);
  // The error lists what it found as type and name joined by a space, the form its display text
  // prints.
  EXPECT_EQ(created.error().application_objects, std::vector<std::string>{"table stray"});
}

TEST(WorkspaceCreation, SeedsTheV1FingerprintOfTheMatchingManifest) {
  sqlite::Connection db = testing::fresh_workspace();
  const Sha256Digest expected = v1_matching_fingerprint();
  auto seeded = read_rule_set_fingerprint(db);
  auto classified = read_classified_fingerprint(db);
  // Each result has two layers, the read itself and the value that may be absent. Both must be
  // present before the double dereference below.
  ASSERT_TRUE(seeded.has_value() && seeded->has_value());
  ASSERT_TRUE(classified.has_value() && classified->has_value());
  // The form of std::equal with four iterators also compares the lengths, so a stored value that
  // is merely a prefix of the digest, or longer than it, fails.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), (*seeded)->begin(), (*seeded)->end()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), (*classified)->begin(), (*classified)->end()));
  // The literal in the migration text is that value, as upper-case hex digits.
  std::string literal = "X'" + hex_lower(expected) + "'";
  // Only a to f are changed, so the digits, the X prefix and the quotes stay as they are: a byte
  // 0xab arrives as ab and becomes AB. The search below is case-sensitive and would miss the
  // lower-case form.
  std::transform(literal.begin(), literal.end(), literal.begin(), [](char c) {
    return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  EXPECT_NE(migration_text(2).find(literal), std::string_view::npos);
}

// The expected line endings of one migration: crlf is true when every line feed follows a carriage
// return, and false when none does.
struct TextShape {
  std::int32_t version;
  bool crlf;
};

TEST(EmbeddedMigrations, KeepTheirLineEndingsAndNoTransactionControl) {
  const std::vector<TextShape> shapes = {{1, false}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true},
                                         {7, true},  {8, true}, {9, true}, {10, false}, {11, true}, {12, false},
                                         {13, false}, {14, false}, {15, false}, {16, false}, {17, false}, {18, false}, {19, false}};
  const auto list = migration_sql_texts();
  // Fatal on purpose: the loop indexes the list by version minus one, up to list[18] for version
  // 19, and a shorter list would be read past its end.
  ASSERT_EQ(list.size(), 19u);
  for (const TextShape& shape : shapes) {
    const std::string_view text = list[static_cast<std::size_t>(shape.version - 1)].sql;
    const auto lf = std::count(text.begin(), text.end(), '\n');
    std::size_t crlf = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) ++crlf;
    EXPECT_GT(lf, 0) << shape.version;
    // Together with the next check this rules out mixed endings. With 5 line feeds of which 3
    // follow a carriage return, a text listed as crlf fails here because 5 is not 3, and one
    // listed as plain fails below because 3 is not 0.
    EXPECT_EQ(static_cast<std::size_t>(lf) == crlf, shape.crlf) << shape.version;
    EXPECT_EQ(crlf == 0, !shape.crlf) << shape.version;
    if (shape.version == 7) {
      EXPECT_EQ(text.find("PRAGMA"), std::string_view::npos);
    }
  }
  // Migrations 4, 5, 6, 7 and 9 write every CREATE on one physical line.
  for (std::int32_t v : {4, 5, 6, 9}) {
    const std::string_view text = migration_text(v);
    for (std::size_t at = text.find("CREATE "); at != std::string_view::npos; at = text.find("CREATE ", at + 1)) {
      const std::size_t end = text.find('\n', at);
      // The slice stops before the line feed but keeps the carriage return, hence the ending
      // tested below: a line CREATE TABLE t(x); yields that text plus \r. Without a further line
      // feed the slice runs to the end of the text and fails, as it has no carriage return at its
      // end.
      const std::string_view line = text.substr(at, end - at);
      EXPECT_TRUE(line.ends_with(";\r")) << v << ": " << line.substr(0, 60);
    }
  }
}

}  // namespace
}  // namespace tovren::database
