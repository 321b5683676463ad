// The migration 7 contact rebuild: phases, execution and proofs.
#include "infrastructure/database/migration7_rebuild.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/sqlite_query.h"
#include "infrastructure/database/schema_inventory.h"

namespace tovren::database {
namespace {

// The version under which every batch here is run and every SQL failure is reported.
constexpr std::int32_t kVersion = 7;

// The order is part of the contract: the splitter accepts the markers only in this sequence, and
// the rebuild then takes phases 1, 2 and 3 onwards by position. Moving a name here changes which
// text runs when.
constexpr std::array<std::string_view, 7> kPhaseNames = {
    "create-and-copy",          "replace",
    "indexes-and-guards",       "dependency-card-identity",
    "dependency-phone-source",  "dependency-import-seal",
    "dependency-resolution-transition",
};

// Each entry pairs a temporary copy with its source table and the sort keys that line their rows
// up for comparison. contact must stay first: its columns change in the rebuild, so it is compared
// by an explicit column list, and the loop over the other tables starts at index 1.
constexpr std::array<EvidenceTable, 9> kEvidence = {{
    {"m7_old_contact", "contact", "contact_id"},
    {"m7_old_card_occurrence", "card_occurrence", "card_id"},
    {"m7_old_phone_entry", "phone_entry", "phone_id"},
    {"m7_old_phone_key_holder", "phone_key_holder", "normalized_key, contact_id"},
    {"m7_old_match_result", "match_result", "transaction_id"},
    {"m7_old_resolution_decision", "resolution_decision", "decision_id"},
    {"m7_old_resolution_holder", "resolution_holder", "decision_id, contact_id"},
    {"m7_old_import_finding", "import_finding", "finding_id"},
    {"m7_old_annotation", "annotation", "annotation_id"},
}};

// The seven columns that the old and the new contact table share. check_copy uses the numbers 7
// and 8 for this list without and with origin, so a change here must be carried over there.
constexpr std::string_view kContactColumns =
    "contact_id, introduced_import_id, introducing_card_id, display_name, search_name, display_rule_version, "
    "content_warning_hash";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, so it is valid only as long as that text; a text of
// blanks alone gives an empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool blank(std::string_view text) { return trim(text).empty(); }

// `from` must not be empty, as an empty text is found at every position and the loop would not
// end. The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Stored definitions keep the line endings of the SQL that created them, so both sides of a
// comparison pass through here to make CRLF and LF texts equal.
std::string normalize_lines(std::string_view text) { return replace_all(std::string(text), "\r\n", "\n"); }

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// SQLite stores a definition without its closing semicolon, so the migration line must lose it
// before the two are compared. A blank after the semicolon stops the removal.
std::string_view without_semicolons(std::string_view line) {
  while (!line.empty() && line.back() == ';') line.remove_suffix(1);
  return line;
}

// The lines of `body` (split at "\n", a trailing "\r" removed).
std::vector<std::string_view> lines_of(std::string_view body) {
  // The lines are views into `body` and must not outlive its text. An empty line in the middle is
  // kept, but a final newline adds none: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < body.size()) lines.push_back(without_cr(body.substr(start)));
      break;
    }
    lines.push_back(without_cr(body.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// Wraps a piece of SQL as migration 7, so that the parts of the text and the version row all go
// through run_migration_sql and report their failures alike.
DatabaseResult<void> run_batch(sqlite::Connection& connection, std::string_view sql) {
  return run_migration_sql(connection, Migration{kVersion, sql});
}

DatabaseError sql_error(sqlite::SqliteError error) { return migration_failed(kVersion, std::move(error)); }

// A check that must hold; an SQL failure is MigrationFailed, a false answer the phase.
DatabaseResult<void> require(sqlite::SqliteResult<bool> holds, std::string_view phase) {
  if (!holds) return std::unexpected(sql_error(holds.error()));
  if (!*holds) return std::unexpected(rebuild_validation(phase));
  return {};
}

// The query selects the offenders, so an empty result is the pass and the first row found is
// enough to fail the named phase.
DatabaseResult<void> require_no_row(sqlite::Connection& connection, std::string_view sql, std::string_view phase) {
  auto found = query_has_row(connection, sql);
  if (!found) return std::unexpected(sql_error(found.error()));
  if (*found) return std::unexpected(rebuild_validation(phase));
  return {};
}

// The pointer refers into the vector and is valid only while that vector is neither changed nor
// destroyed; an unknown name gives null.
const Migration7Phase* find_phase(const std::vector<Migration7Phase>& phases, std::string_view name) {
  for (const auto& phase : phases) {
    if (phase.name == name) return &phase;
  }
  return nullptr;
}

bool values_equal(const sqlite::Statement& a, const sqlite::Statement& b, int column) {
  const auto type = a.column_type(column);
  // SQLite gives each value its own type, so the types are compared before the contents: the
  // integer 1, the real 1.0 and the text "1" all differ here.
  if (type != b.column_type(column)) return false;
  switch (type) {
    case sqlite::ColumnType::Null:
      // Two NULLs count as equal, unlike with "=" in SQL; otherwise any row with an empty column
      // would fail the comparison.
      return true;
    case sqlite::ColumnType::Integer:
      return a.column_int64(column) == b.column_int64(column);
    case sqlite::ColumnType::Float: {
      const double x = a.column_double(column);
      const double y = b.column_double(column);
      return !std::isnan(x) && !std::isnan(y) && x == y;
    }
    case sqlite::ColumnType::Text:
      return a.column_text(column) == b.column_text(column);
    case sqlite::ColumnType::Blob: {
      const auto x = a.column_blob(column);
      const auto y = b.column_blob(column);
      // The sizes are compared first so memcmp stays within both blobs, and an empty blob skips
      // the call because its data pointer may be null.
      return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
    }
  }
  return false;
}

// The copy check: seven evidence columns against seven plus origin of contact_v7.
DatabaseResult<void> check_copy(sqlite::Connection& connection) {
  // Both queries sort by contact_id, so the two results can be walked side by side and row n of
  // one must match row n of the other.
  auto old_rows = connection.prepare("SELECT " + std::string(kContactColumns) + " FROM temp.m7_old_contact ORDER BY contact_id");
  if (!old_rows) return std::unexpected(sql_error(old_rows.error()));
  auto new_rows = connection.prepare("SELECT " + std::string(kContactColumns) + ", origin FROM contact_v7 ORDER BY contact_id");
  if (!new_rows) return std::unexpected(sql_error(new_rows.error()));
  // The loop below reads columns 0 to 6 from both results and column 7 from the new one, so the
  // counts are settled first.
  if (old_rows->column_count() != 7 || new_rows->column_count() != 8) {
    return std::unexpected(rebuild_validation("copy-values"));
  }
  while (true) {
    auto a = old_rows->step();
    if (!a) return std::unexpected(sql_error(a.error()));
    auto b = new_rows->step();
    if (!b) return std::unexpected(sql_error(b.error()));
    // Both statements are stepped before they are compared, so a row on one side against the end
    // on the other shows a lost or an extra contact. Past this line both have a row or both are
    // done.
    if (*a != *b) return std::unexpected(rebuild_validation("copy-values"));
    if (*a == sqlite::StepResult::Done) return {};
    for (int c = 0; c < 7; ++c) {
      if (!values_equal(*old_rows, *new_rows, c)) return std::unexpected(rebuild_validation("copy-values"));
    }
    // Column 7 is origin, which the old table has no counterpart for, so it is held against the
    // fixed value that every copied contact must carry.
    if (new_rows->column_type(7) != sqlite::ColumnType::Text || new_rows->column_text(7) != "VcfImport") {
      return std::unexpected(rebuild_validation("copy-values"));
    }
  }
}

}  // namespace

std::span<const EvidenceTable> migration7_evidence_tables() { return kEvidence; }

// Cuts the text at its marker lines and accepts the result only if the seven expected names appear
// once each and in order. Phase names are copied, but the bodies are views into `text`, which must
// outlive the returned vector. The rebuild runs these bodies, and the validation splits the text
// again to learn the expected definitions.
DatabaseResult<std::vector<Migration7Phase>> split_migration7_phases(std::string_view text) {
  struct Marker {
    std::string name;
    std::size_t line_start;
    std::size_t body_start;
  };
  std::vector<Marker> markers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    // A last line without a newline ends at the end of the text; start then moves one past it,
    // which ends the loop.
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The marker is 12 characters long and must begin the line; an indented one is ordinary text.
    // "-- M7-CHUNK: replace" gives the name "replace". When a marker is the last line and has no
    // newline, its body starts at the end of the text, is empty and is refused below.
    if (line.size() >= 12 && line.substr(0, 12) == "-- M7-CHUNK:") {
      markers.push_back({std::string(trim(line.substr(12))), start, last ? text.size() : end + 1});
    }
    start = end + 1;
  }
  // With the count equal, the loop below can index both lists together, and a missing, repeated or
  // swapped name fails. Text before the first marker belongs to no phase and is passed over.
  if (markers.size() != kPhaseNames.size()) return std::unexpected(rebuild_preflight("rebuild-chunks"));
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (markers[i].name != kPhaseNames[i]) return std::unexpected(rebuild_preflight("rebuild-chunks"));
  }
  std::vector<Migration7Phase> phases;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    // A body runs up to the start of the next marker line, so no marker text ends up inside a
    // phase; the last body runs to the end of the text.
    const std::size_t body_end = i + 1 < markers.size() ? markers[i + 1].line_start : text.size();
    const std::size_t body_start = std::min(markers[i].body_start, body_end);
    std::string_view body = text.substr(body_start, body_end - body_start);
    // Only whitespace counts as empty here; a body holding nothing but an SQL comment still
    // passes.
    if (blank(body)) return std::unexpected(rebuild_preflight("rebuild-chunk-empty"));
    phases.push_back({markers[i].name, body});
  }
  return phases;
}

// Runs the phases in order, with a proof between the copy and the replacement and the full proofs
// at the end. The evidence tables must already be filled in the temp schema, and `phases` must
// come from splitting the same `text`. The function has no transaction step of its own and returns
// at the first failure, so undoing the steps already run is left to the caller.
DatabaseResult<void> migration7_contact_rebuild(sqlite::Connection& connection, std::string_view text,
                                                const std::vector<Migration7Phase>& phases,
                                                const Migration7Evidence& evidence) {
  const Migration7Phase* create = find_phase(phases, "create-and-copy");
  // The count is tested because the later phases are reached by index, which would otherwise run
  // past the vector.
  if (create == nullptr || phases.size() != kPhaseNames.size()) return std::unexpected(rebuild_preflight("rebuild-chunks"));
  // The body is cut at the first insert: what stands before it creates the table, and the copy
  // starts at the cut. The blank that ends the search text is part of the match, so "INSERT INTO
  // contact_v7(" is not found and fails before any SQL has run.
  const std::size_t copy_at = create->body.find("INSERT INTO contact_v7 ");
  if (copy_at == std::string_view::npos) return std::unexpected(rebuild_preflight("copy-statement"));
  if (auto r = run_batch(connection, create->body.substr(0, copy_at)); !r) return r;
  if (auto r = run_batch(connection, create->body.substr(copy_at)); !r) return r;
  // This must run before the replace phase, as it reads the new rows under the name contact_v7,
  // while the later proofs read them as contact.
  if (auto r = check_copy(connection); !r) return r;
  if (auto r = run_batch(connection, phases[1].body); !r) return r;
  // Each line runs as a batch of its own, so every index and trigger of this phase has to stand on
  // one line. The validation reads the same lines again as the expected definitions.
  for (std::string_view line : lines_of(phases[2].body)) {
    if (blank(line)) continue;
    if (auto r = run_batch(connection, line); !r) return r;
  }
  // The four dependency phases, at indexes 3 to 6, run whole and in the order of the text.
  for (std::size_t i = 3; i < phases.size(); ++i) {
    if (auto r = run_batch(connection, phases[i].body); !r) return r;
  }
  // The proofs run before the version row is written, so a rebuild that fails them is not recorded
  // as applied. The final check expects that row, which is why it comes last.
  if (auto r = validate_contact_rebuild(connection, evidence, text); !r) return r;
  if (auto r = run_batch(connection, "INSERT INTO schema_version (version) VALUES (7)"); !r) return r;
  return verify_migration7_final_state(connection, evidence, text);
}

// Proves the rebuilt schema and data against the evidence and the migration text, only reading.
// The first check that does not hold names its phase, while a failing query becomes
// MigrationFailed. It runs both before and after the version row is written, so the evidence
// tables may be dropped only after the second run.
DatabaseResult<void> validate_contact_rebuild(sqlite::Connection& connection, const Migration7Evidence& evidence,
                                              std::string_view text) {
  const std::string columns(kContactColumns);
  // Only the seven shared columns are compared, because contact now has origin as well; that
  // column is covered by the origin-shape query below.
  if (auto r = require(result_sets_equal(connection, "SELECT " + columns + " FROM temp.m7_old_contact ORDER BY contact_id",
                                         "SELECT " + columns + " FROM contact ORDER BY contact_id"),
                       "contact-values");
      !r) {
    return r;
  }
  for (std::size_t i = 1; i < kEvidence.size(); ++i) {
    const EvidenceTable& table = kEvidence[i];
    const std::string first = "SELECT * FROM temp." + std::string(table.name) + " ORDER BY " + std::string(table.keys);
    // SELECT * is used on both sides, so these tables must keep their columns too: one added or
    // dropped changes the column count and the comparison answers false.
    const std::string second = "SELECT * FROM \"" + std::string(table.source) + "\" ORDER BY " + std::string(table.keys);
    if (auto r = require(result_sets_equal(connection, first, second), "reference-relation"); !r) return r;
  }
  // Every contact must be introduced by a card that is classed New, points back to it and shares
  // its import. If contact 5 names card 9, then card 9 must name contact 5. A NULL in a compared
  // column matches nothing, so such a contact is reported.
  if (auto r = require_no_row(connection,
                              "SELECT c.contact_id FROM contact c WHERE NOT EXISTS( SELECT 1 FROM card_occurrence card "
                              "WHERE card.card_id = c.introducing_card_id AND card.contact_id = c.contact_id AND "
                              "card.import_id = c.introduced_import_id AND card.classification = 'New')",
                              "contact-reciprocal");
      !r) {
    return r;
  }
  // The opposite direction, which the query above cannot see: a New card whose contact is gone or
  // names another introducing card. With both queries empty, contacts and New cards pair up one to
  // one.
  if (auto r = require_no_row(connection,
                              "SELECT card.card_id FROM card_occurrence card WHERE card.classification = 'New' AND NOT "
                              "EXISTS( SELECT 1 FROM contact c WHERE c.contact_id = card.contact_id AND "
                              "c.introducing_card_id = card.card_id AND c.introduced_import_id = card.import_id)",
                              "card-reciprocal");
      !r) {
    return r;
  }
  // Imported contacts must have both of their references and a hash of length 32; length counts
  // bytes for a blob and characters for a text.
  if (auto r = require_no_row(connection,
                              "SELECT contact_id FROM contact WHERE NOT( origin = 'VcfImport' AND introduced_import_id IS "
                              "NOT NULL AND introducing_card_id IS NOT NULL AND content_warning_hash IS NOT NULL AND "
                              "length(content_warning_hash) = 32)",
                              "origin-shape");
      !r) {
    return r;
  }
  // The triggers noted before the rebuild must exist again with the same text, line endings aside.
  // A trigger that is missing altogether makes stored_definition fail, so it is reported as
  // MigrationFailed and not under this phase.
  for (const StoredDefinition& trigger : evidence.dependency_triggers) {
    auto now = stored_definition(connection, "trigger", trigger.name);
    if (!now) return std::unexpected(sql_error(now.error()));
    if (normalize_lines(*now) != normalize_lines(trigger.sql)) {
      return std::unexpected(rebuild_validation("dependency-recreation"));
    }
  }
  auto objects = schema_object_list(connection);
  if (!objects) return std::unexpected(objects.error());
  // The loop below walks only the objects present now, so on its own it could miss one that was
  // lost; the equal count is there to catch that.
  if (objects->size() != evidence.schema_before.size()) return std::unexpected(rebuild_validation("final-schema"));
  for (const auto& [key, value] : *objects) {
    // The definitions of these two are not held against the earlier schema. The one of contact is
    // compared with the migration text further down.
    if (key == "table contact" || key == "trigger sealed_contact_insert") continue;
    auto it = evidence.schema_before.find(key);
    if (it == evidence.schema_before.end() || normalize_lines(it->second) != normalize_lines(value)) {
      return std::unexpected(rebuild_validation("final-schema"));
    }
  }
  // The text is split afresh instead of taking the phases as an argument, so that an unusable text
  // is reported here as a validation failure and not as a preflight one.
  auto phases = split_migration7_phases(text);
  if (!phases) return std::unexpected(rebuild_validation("definitions"));
  const Migration7Phase* create = find_phase(*phases, "create-and-copy");
  const Migration7Phase* guards = find_phase(*phases, "indexes-and-guards");
  if (create == nullptr || guards == nullptr) return std::unexpected(rebuild_validation("definitions"));
  std::string expected_contact;
  for (std::string_view line : lines_of(create->body)) {
    if (line.starts_with("CREATE TABLE contact_v7")) {
      // The stored table should read like the migration line under its final name: "CREATE TABLE
      // contact_v7 (...);" becomes "CREATE TABLE contact (...)". The whole definition must stand
      // on one line. without_semicolons returns a view into a temporary string, so the copy into
      // expected_contact has to be made within this same statement.
      expected_contact = std::string(without_semicolons(replace_all(std::string(line), "contact_v7", "contact")));
      break;
    }
  }
  if (expected_contact.empty()) return std::unexpected(rebuild_validation("definitions"));
  auto contact_sql = stored_definition(connection, "table", "contact");
  if (!contact_sql) return std::unexpected(sql_error(contact_sql.error()));
  // When SQLite renames a table it writes the new name in double quotes into the stored
  // definition, so the quotes are removed before the comparison.
  if (replace_all(normalize_lines(*contact_sql), "\"contact\"", "contact") != normalize_lines(expected_contact)) {
    return std::unexpected(rebuild_validation("contact-definition"));
  }
  for (std::string_view line : lines_of(guards->body)) {
    if (blank(line)) continue;
    std::string_view type;
    std::string_view rest;
    // The two prefixes are 13 and 15 characters long, so `rest` begins at the object's name. Other
    // statements, "CREATE UNIQUE INDEX" among them, are not recognised and fail as "definitions".
    if (line.size() > 12 && line.starts_with("CREATE INDEX ")) {
      type = "index";
      rest = line.substr(13);
    } else if (line.size() > 12 && line.starts_with("CREATE TRIGGER ")) {
      type = "trigger";
      rest = line.substr(15);
    } else {
      return std::unexpected(rebuild_validation("definitions"));
    }
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    // The name ends at the first whitespace: "CREATE INDEX ix ON t(a);" gives "ix". A bracket
    // written directly after the name would become part of it, and the lookup would find nothing.
    if (end == 0) return std::unexpected(rebuild_validation("definitions"));
    auto stored = stored_definition(connection, type, rest.substr(0, end));
    if (!stored) return std::unexpected(sql_error(stored.error()));
    if (normalize_lines(*stored) != normalize_lines(without_semicolons(line))) {
      return std::unexpected(rebuild_validation("guard-definition"));
    }
  }
  return require_no_row(connection, "SELECT * FROM pragma_foreign_key_check", "foreign-key-check");
}

DatabaseResult<void> verify_migration7_final_state(sqlite::Connection& connection,
                                                   const Migration7Evidence& evidence, std::string_view text) {
  auto applied = read_applied_versions(connection);
  if (!applied) {
    // A failed query keeps its SQLite error and becomes MigrationFailed for version 7; a failure
    // without one is reported as a wrong version row.
    return std::unexpected(applied.error().sqlite_source ? sql_error(*applied.error().sqlite_source)
                                                         : rebuild_validation("version-row"));
  }
  // The list must match exactly, order included, so a gap, a repeated version or a later one such
  // as 8 fails as well.
  if (*applied != std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}) return std::unexpected(rebuild_validation("version-row"));
  if (auto r = validate_contact_rebuild(connection, evidence, text); !r) return r;
  // SQLite's integrity check looks at the storage, the indexes and some constraints but not at
  // foreign keys, which is why the separate query follows.
  if (auto r = require(integrity_check_ok(connection), "integrity-check"); !r) return r;
  return require_no_row(connection, "SELECT * FROM pragma_foreign_key_check", "foreign-key-check");
}

// Removes the temporary copies in one batch. IF EXISTS lets it run after only some were created,
// or a second time. The temp prefix confines each drop to the temporary schema, so a table of the
// same name in the workspace database is left alone.
sqlite::SqliteResult<void> drop_migration7_evidence(sqlite::Connection& connection) {
  std::string batch;
  for (const EvidenceTable& table : kEvidence) {
    batch += "DROP TABLE IF EXISTS temp.";
    batch += table.name;
    batch += ";";
  }
  return connection.exec(batch);
}

// Compares row by row in the order delivered, so both queries need an ORDER BY that leaves no
// ties; otherwise equal sets could be answered as different. Two empty results are equal.
sqlite::SqliteResult<bool> result_sets_equal(sqlite::Connection& connection, std::string_view first,
                                             std::string_view second) {
  auto a = connection.prepare(first);
  if (!a) return std::unexpected(a.error());
  auto b = connection.prepare(second);
  if (!b) return std::unexpected(b.error());
  // Different shapes are an answer, not an error. The test also keeps the column loop below within
  // both rows.
  if (a->column_count() != b->column_count()) return false;
  while (true) {
    auto sa = a->step();
    if (!sa) return std::unexpected(sa.error());
    auto sb = b->step();
    if (!sb) return std::unexpected(sb.error());
    // One result ended before the other. After this line both have a row or both are done.
    if (*sa != *sb) return false;
    if (*sa == sqlite::StepResult::Done) return true;
    for (int c = 0; c < a->column_count(); ++c) {
      if (!values_equal(*a, *b, c)) return false;
    }
  }
}

// A single step decides, so the rest of the result is not read.
sqlite::SqliteResult<bool> query_has_row(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return std::unexpected(step.error());
  return *step == sqlite::StepResult::Row;
}

sqlite::SqliteResult<std::string> stored_definition(sqlite::Connection& connection, std::string_view type,
                                                    std::string_view name) {
  // Type and name are bound as parameters, so a name with quotes in it needs no escaping. The
  // comparison respects letter case.
  auto statement = connection.prepare("SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2");
  if (!statement) return std::unexpected(statement.error());
  if (auto r = statement->bind_text(1, type); !r) return std::unexpected(r.error());
  if (auto r = statement->bind_text(2, name); !r) return std::unexpected(r.error());
  auto step = statement->step();
  if (!step) return std::unexpected(step.error());
  // SQLite stores NULL as the definition of the indexes it creates itself, so a row alone is not
  // enough. A missing object is answered as an error, which spares the callers from comparing
  // against an empty text.
  if (*step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text) {
    return std::unexpected(sqlite::make_sqlite_error(1, "no stored definition for " + std::string(name)));
  }
  // The text belongs to the statement, which ends with this function, so it is returned as a copy.
  return std::string(statement->column_text(0));
}

sqlite::SqliteResult<bool> integrity_check_ok(sqlite::Connection& connection) {
  auto rows = sqlite::query_rows(connection, "PRAGMA integrity_check");
  if (!rows) return std::unexpected(rows.error());
  // A sound database gives exactly one row with the text "ok". Problems come as one or more rows
  // of description, so a single row still needs its text compared.
  if (rows->size() != 1 || rows->front().size() != 1) return false;
  const auto* text = std::get_if<std::string>(&rows->front().front());
  return text != nullptr && *text == "ok";
}

}  // namespace tovren::database
