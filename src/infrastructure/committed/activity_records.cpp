// The activity records and their shared readers.
#include "infrastructure/committed/activity_records.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "base/decimal_text.h"
#include "base/hex.h"
#include "infrastructure/committed/export_record_writer.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace {

using domain::ActivityKind;
using json::Json;
using sqlite::ColumnType;

// The statement stepped to its first row; nothing when it has none.
std::expected<std::optional<sqlite::Statement>, domain::ViewError> activity_first_row(sqlite::Connection& connection,
                                                                             std::string_view sql,
                                                                             const SqlParams& params) {
  // A failed prepare keeps its own error, while a failed step becomes unavailable(). Only the
  // first step is taken here, so any further rows stay unread.
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable();
  // An empty result is not yet an error: activity_required_row turns it into unavailable(), while
  // read_export_event answers ACTIVITY_REF_UNKNOWN.
  if (*step == sqlite::StepResult::Done) return std::optional<sqlite::Statement>();
  // The statement moves out still standing on its row, and the caller must keep it alive for as
  // long as it reads columns.
  return std::optional<sqlite::Statement>(std::move(*statement));
}

// The one row a detail query must give.
std::expected<sqlite::Statement, domain::ViewError> activity_required_row(sqlite::Connection& connection, std::string_view sql,
                                                                 const SqlParams& params) {
  auto row = activity_first_row(connection, sql, params);
  if (!row) return std::unexpected(row.error());
  // Detail queries look up an entry by its own id, so no row counts as a storage failure and not
  // as an empty detail.
  if (!row->has_value()) return unavailable();
  return std::move(**row);
}

// Typed column reads: a value of another storage class (NULL included
// unless optional) fails the read.
struct ActivityColumns {
  // A reference, not a copy: the statement must outlive this reader and stay on the same row.
  const sqlite::Statement& row;
  // Sticky: the first mismatch clears it and nothing sets it again. A caller can therefore read
  // all its columns and test once, but must do so before it acts on a value or returns it.
  bool ok = true;

  std::int64_t integer(int column) {
    if (row.column_type(column) != ColumnType::Integer) {
      ok = false;
      // The 0 is only a filler. It looks like a real number, so it must not be used until ok has
      // been tested.
      return 0;
    }
    return row.column_int64(column);
  }
  Json optional_integer(int column) {
    // NULL is answered here without touching ok. Any other wrong type goes on to integer() and
    // still fails the read.
    if (row.column_type(column) == ColumnType::Null) return nullptr;
    return integer(column);
  }
  std::optional<std::int64_t> maybe_integer(int column) {
    if (row.column_type(column) == ColumnType::Null) return std::nullopt;
    return integer(column);
  }
  std::string text(int column) {
    if (row.column_type(column) != ColumnType::Text) {
      ok = false;
      return {};
    }
    // The text is copied because SQLite's column buffer lasts only until the statement is stepped,
    // reset or finalized.
    return std::string(row.column_text(column));
  }
  Json optional_text(int column) {
    if (row.column_type(column) == ColumnType::Null) return nullptr;
    return text(column);
  }
  std::optional<std::string> maybe_text(int column) {
    if (row.column_type(column) == ColumnType::Null) return std::nullopt;
    return text(column);
  }
};

// Each detail builder below starts from this object, so the kind inside a detail is spelled by the
// same activity_kind_name that encode_activity_record uses.
Json detail_head(ActivityKind kind) {
  Json out = Json::object();
  out["kind"] = std::string(domain::activity_kind_name(kind));
  return out;
}

// Gives an SQL expression, not a value. The alias is pasted into the text unescaped, so it must be
// a fixed name from the code. With activations 1 for account A, 2 for B and 3 for A, A is Current,
// B is Previous and an account with no activation is Legacy. With no activations at all the first
// comparison is against NULL, so each account is Legacy.
std::string role_expression(std::string_view alias) {
  const std::string a(alias);
  return "CASE WHEN " + a +
         ".account_id=(SELECT account_id FROM account_activation ORDER BY activation_id DESC LIMIT 1) THEN "
         "'Current' WHEN EXISTS(SELECT 1 FROM account_activation x WHERE x.account_id=" +
         a + ".account_id) THEN 'Previous' ELSE 'Legacy' END";
}

std::expected<ActivityDetail, domain::ViewError> import_detail(sqlite::Connection& connection, std::int64_t id) {
  auto version = read_applied_schema_version(connection);
  if (!version) return std::unexpected(version.error());
  // SQLite resolves table names at prepare time, so contact_change_batch may be named only from
  // schema 8 on. Below that a literal NULL holds the place, which keeps column 9 in the result and
  // gives a null contact_batch_id.
  const std::string contact_batch =
      *version >= 8 ? "(SELECT batch_id FROM contact_change_batch WHERE import_id=s.import_id AND kind='VcfRestore')"
                    : "NULL";
  const std::string sql =
      "SELECT import_id,source_kind,filename,records_read,new_transactions,new_contacts,duplicate_records,"
      "(SELECT activation_id FROM account_activation WHERE import_id=s.import_id),"
      "(SELECT reevaluation_id FROM reevaluation WHERE trigger_import_id=s.import_id)," +
      contact_batch + " FROM committed_import s WHERE import_id=?1";
  auto row = activity_required_row(connection, sql, {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  // Column numbers follow the order of the SELECT list, so a change there must be made here too.
  // Columns 7 to 9 are scalar subqueries, which give NULL when nothing is linked to the import;
  // the first seven must be present.
  ActivityColumns c{*row};
  Json out = detail_head(ActivityKind::ImportCommitted);
  out["import_id"] = c.integer(0);
  out["source_kind"] = c.text(1);
  out["file_name"] = c.text(2);
  out["records_read"] = c.integer(3);
  out["new_transactions"] = c.integer(4);
  out["new_contacts"] = c.integer(5);
  out["duplicate_records"] = c.integer(6);
  out["activation_id"] = c.optional_integer(7);
  out["linked_reevaluation_id"] = c.optional_integer(8);
  out["contact_batch_id"] = c.optional_integer(9);
  if (!c.ok) return unavailable();
  return ActivityDetail{ActivityKind::ImportCommitted, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> activation_detail(sqlite::Connection& connection, std::int64_t id) {
  // The inner query turns the previous activation's id into its account. It gives NULL when there
  // is no previous activation, and previous_account then ends up null.
  auto row = activity_required_row(connection,
                          "SELECT kind,import_id,(SELECT account_id FROM account_activation p WHERE "
                          "p.activation_id=s.previous_activation_id) FROM account_activation s WHERE activation_id=?1",
                          {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  Json out = detail_head(ActivityKind::AccountActivated);
  out["activation_id"] = id;
  out["activation_kind"] = c.text(0);
  out["import_id"] = c.optional_integer(1);
  const std::optional<std::int64_t> previous = c.maybe_integer(2);
  // Tested before the lookup below, since a mistyped column leaves 0 in previous and that would be
  // looked up as an account id.
  if (!c.ok) return unavailable();
  std::optional<AccountReference> previous_account;
  if (previous) {
    auto reference = read_account_reference(connection, *previous);
    // A previous account that cannot be read fails the whole detail; it is not shown as null.
    if (!reference) return std::unexpected(reference.error());
    previous_account = std::move(*reference);
  }
  out["previous_account"] = encode_account_reference(previous_account);
  return ActivityDetail{ActivityKind::AccountActivated, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> rename_detail(sqlite::Connection& connection, std::int64_t id) {
  auto row = activity_required_row(connection, "SELECT kind,label,previous_label FROM account_label_event WHERE event_id=?1",
                          {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  Json out = detail_head(ActivityKind::AccountRenamed);
  out["event_id"] = id;
  out["change"] = c.text(0);
  // Either label may be NULL in storage and then becomes a JSON null, while the kind of change
  // must be text.
  out["label"] = c.optional_text(1);
  out["previous_label"] = c.optional_text(2);
  if (!c.ok) return unavailable();
  return ActivityDetail{ActivityKind::AccountRenamed, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> export_saved_detail(sqlite::Connection& connection, std::int64_t id) {
  // Shares the reader with the full export detail. Passing false skips both the comparison with an
  // expected account and the parsing of the stored filter, so the nullopt here is never compared.
  auto record = read_export_event(connection, id, false, std::nullopt);
  if (!record) return std::unexpected(record.error());
  Json out = detail_head(ActivityKind::ExportSaved);
  out["export_id"] = record->export_id;
  out["scope_kind"] = record->scope_kind;
  out["layout"] = record->layout;
  // An absent import id is written as an explicit null, so the member is present either way.
  out["import_id"] = record->import_id ? Json(*record->import_id) : Json(nullptr);
  out["row_count"] = record->row_count;
  out["file_name"] = record->file_name;
  out["file_sha256"] = record->file_sha256;
  out["file_size"] = record->file_size;
  out["overwrote_existing"] = record->overwrote_existing;
  out["recorded_by"] = record->recorded_by;
  return ActivityDetail{ActivityKind::ExportSaved, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> reevaluation_detail(sqlite::Connection& connection, std::int64_t id) {
  // The versions are read as text and the two totals as integers. None of the five may be NULL, or
  // the detail fails.
  auto row = activity_required_row(connection,
                          "SELECT trigger_kind,from_rule_version,to_rule_version,transactions_evaluated,"
                          "phones_evaluated FROM reevaluation WHERE reevaluation_id=?1",
                          {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  Json out = detail_head(ActivityKind::ReevaluationRun);
  out["reevaluation_id"] = id;
  out["trigger"] = c.text(0);
  out["from_rule_version"] = c.text(1);
  out["to_rule_version"] = c.text(2);
  out["transactions_evaluated"] = c.integer(3);
  out["phones_evaluated"] = c.integer(4);
  if (!c.ok) return unavailable();
  return ActivityDetail{ActivityKind::ReevaluationRun, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> decision_detail(sqlite::Connection& connection, std::int64_t id) {
  // The cause code wins over the event type: USER_CHANGE reads as Changed and USER_RECONFIRM as
  // Reconfirmed, and any other cause, NULL included, shows the stored event_type. The inner join
  // means an event without its decision row gives no row and so fails.
  auto row = activity_required_row(
      connection,
      "SELECT e.decision_id,e.normalized_key,CASE e.cause_code WHEN 'USER_CHANGE' THEN 'Changed' WHEN "
      "'USER_RECONFIRM' THEN 'Reconfirmed' ELSE e.event_type END,d.selected_display_name,(SELECT reevaluation_id "
      "FROM reevaluation r WHERE r.trigger_kind='ResolutionAction' AND r.trigger_resolution_event_id=e.event_id) "
      "FROM resolution_event e JOIN resolution_decision d ON d.decision_id=e.decision_id WHERE e.event_id=?1",
      {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  Json out = detail_head(ActivityKind::ConflictDecision);
  out["event_id"] = id;
  out["decision_id"] = c.integer(0);
  out["key"] = c.text(1);
  out["action"] = c.text(2);
  out["selected_display_name"] = c.optional_text(3);
  // Filled only when a reevaluation of trigger kind ResolutionAction names this very event;
  // otherwise it is null.
  out["linked_reevaluation_id"] = c.optional_integer(4);
  if (!c.ok) return unavailable();
  return ActivityDetail{ActivityKind::ConflictDecision, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> review_detail(sqlite::Connection& connection, ActivityKind kind,
                                                               std::int64_t id, bool account_known) {
  // Joined through active_business_transaction, so an event whose transaction is not in that set
  // gives no row and the detail fails with unavailable().
  auto row = activity_required_row(connection,
                          "SELECT e.reason,b.transaction_id,b.transaction_number FROM instant_sale_review_event e "
                          "JOIN active_business_transaction b ON b.transaction_id=e.transaction_id WHERE e.event_id=?1",
                          {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  Json out = detail_head(kind);
  out["event_id"] = id;
  out["reason"] = c.text(0);
  const std::int64_t transaction_id = c.integer(1);
  std::string number = c.text(2);
  if (!c.ok) return unavailable();
  std::optional<TransactionReference> transaction;
  // The transaction is named only when the account is known; otherwise the member is null. The
  // columns have been read and type-checked by then, so a mistyped value fails in both cases.
  if (account_known) {
    // The range check sits inside the branch because the id leaves this function only here.
    if (!domain::is_activity_id(transaction_id)) return activity_integrity_failure();
    transaction = TransactionReference{transaction_id, std::move(number)};
  }
  out["transaction"] = encode_transaction_reference(transaction);
  return ActivityDetail{kind, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> bulk_detail(sqlite::Connection& connection, const std::string& id) {
  // Members are counted afresh over active transactions instead of taken from a stored total: a
  // batch of 5 with 2 no longer active reports 3. count(*) gives 0 when none is left, so only a
  // missing batch row makes this query come back empty.
  auto row = activity_required_row(connection,
                          "SELECT (SELECT count(*) FROM instant_sale_review_event e JOIN business_transaction b "
                          "USING(transaction_id) WHERE e.batch_id=instant_sale_batch.batch_id AND "
                          TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id") ") FROM "
                          "instant_sale_batch WHERE batch_id=?1",
                          {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  Json out = detail_head(ActivityKind::InstantSaleBulkApproved);
  out["batch_id"] = id;
  out["member_count"] = c.integer(0);
  if (!c.ok) return unavailable();
  return ActivityDetail{ActivityKind::InstantSaleBulkApproved, std::move(out)};
}

std::expected<ActivityDetail, domain::ViewError> contacts_changed_detail(sqlite::Connection& connection,
                                                                         std::int64_t id) {
  // The kind test is repeated in the join condition so that a batch of another kind matches no
  // events and gives one row instead of one per event. A VcfRestore batch with a stored
  // member_count of 40 gives 40 and nulls for change, contact_id and display_name. A Single batch
  // takes those three from its event.
  auto row = activity_required_row(
      connection,
      "SELECT b.kind,b.member_count,CASE WHEN b.kind='Single' THEN e.kind END,CASE WHEN b.kind='Single' THEN "
      "e.contact_id END,CASE WHEN b.kind='Single' THEN e.display_name END FROM contact_change_batch b LEFT JOIN "
      "contact_change_event e ON e.batch_id=b.batch_id AND b.kind='Single' WHERE b.batch_id=?1",
      {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  Json out = detail_head(ActivityKind::ContactsChanged);
  out["batch_id"] = id;
  out["batch_kind"] = c.text(0);
  const std::int64_t member_count = c.integer(1);
  out["change"] = c.optional_text(2);
  out["contact_id"] = c.optional_integer(3);
  out["display_name"] = c.optional_text(4);
  out["member_count"] = member_count;
  if (!c.ok) return unavailable();
  return ActivityDetail{ActivityKind::ContactsChanged, std::move(out)};
}

// Walks the whole tree depth first and stops at the first bad id. It writes nothing to stderr
// itself; check_json_identifiers does that once for the whole value.
ActivityResult check_identifiers_in(const Json& value) {
  if (value.is_array()) {
    for (const Json& element : value) {
      if (auto checked = check_identifiers_in(element); !checked) return checked;
    }
    return {};
  }
  // Bare strings, numbers, booleans and nulls pass, since a number counts as an id only through
  // the key that holds it.
  if (!value.is_object()) return {};
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const Json& member = it.value();
    // Only numbers under a key ending in "_id" are tested, at any depth. A null import_id or a
    // textual batch_id passes, and row_count is not looked at.
    if (key.size() >= 3 && key.ends_with("_id") && member.is_number()) {
      // A number parsed as floating point is refused even when it is whole, so 12.0 fails where 12
      // goes on to the range test.
      if (member.is_number_float()) return std::unexpected(domain::persistence_unavailable());
      if (member.is_number_unsigned()) {
        // Compared as unsigned on purpose: a value above the int64 maximum could turn negative if
        // it were read as signed. Zero is refused as well.
        if (member.get<std::uint64_t>() > static_cast<std::uint64_t>(domain::kMaxActivityId) ||
            member.get<std::uint64_t>() == 0) {
          return std::unexpected(domain::persistence_unavailable());
        }
      } else if (!domain::is_activity_id(member.get<std::int64_t>())) {
        return std::unexpected(domain::persistence_unavailable());
      }
    }
    // Runs for id members too. For a number it returns at once; for an object or array under such
    // a key it checks the contents.
    if (auto checked = check_identifiers_in(member); !checked) return checked;
  }
  return {};
}

}  // namespace

// Callers get the same unavailable() as for any other read failure; the line on stderr is what
// sets an integrity failure apart. Each call writes the line, so call it once per failure and pass
// the returned error on.
std::unexpected<domain::ViewError> activity_integrity_failure() {
  std::fwrite(kActivityIntegrityLine.data(), 1, kActivityIntegrityLine.size(), stderr);
  std::fflush(stderr);
  return unavailable();
}

std::expected<bool, domain::ViewError> row_exists_by_id(sqlite::Connection& connection, std::string_view sql,
                                                       std::int64_t id) {
  // The query must give exactly one integer for the id bound to ?1, as SELECT EXISTS(...) does. A
  // query that gives no row for an unknown id ends in unavailable(), not in false.
  auto row = activity_required_row(connection, sql, {SqlValue(id)});
  if (!row) return std::unexpected(row.error());
  if (row->column_type(0) != ColumnType::Integer) return unavailable();
  return row->column_int64(0) != 0;
}

std::expected<std::int64_t, domain::ViewError> activity_timestamp_ms(sqlite::Connection& connection,
                                                                    std::string_view stamp) {
  // Shape comes first because the SQL below cuts the milliseconds out by position.
  if (!domain::has_activity_stamp_shape(stamp)) return activity_integrity_failure();
  // strftime('%s') gives whole seconds, and characters 21 to 23 are the milliseconds after
  // "YYYY-MM-DDTHH:MM:SS.". For 1970-01-01T00:01:02.345Z that is 62*1000+345 = 62345.
  auto row = activity_required_row(connection, "SELECT CAST(strftime('%s',?1) AS INTEGER)*1000+CAST(substr(?1,21,3) AS INTEGER)",
                          {sql_text(stamp)});
  if (!row) return std::unexpected(row.error());
  // strftime gives NULL for a date it cannot read, such as one with month 13, and NULL carries
  // through the sum. That is bad stored data, so it is reported as an integrity failure, unlike a
  // wrong column type.
  if (row->column_type(0) == ColumnType::Null) return activity_integrity_failure();
  if (row->column_type(0) != ColumnType::Integer) return unavailable();
  return row->column_int64(0);
}

std::expected<std::int64_t, domain::ViewError> read_applied_schema_version(sqlite::Connection& connection) {
  // An empty schema_version table counts as version 0, so the version tests in import_detail and
  // read_export_event take the path for older schemas.
  auto row = activity_required_row(connection, "SELECT coalesce(max(version),0) FROM schema_version", {});
  if (!row) return std::unexpected(row.error());
  if (row->column_type(0) != ColumnType::Integer) return unavailable();
  return row->column_int64(0);
}

std::expected<AccountReference, domain::ViewError> read_account_reference(sqlite::Connection& connection,
                                                                         std::int64_t account_id) {
  // An id out of range is reported as bad stored data before any query runs, so it does not pass
  // for an account that was merely not found.
  if (!domain::is_activity_id(account_id)) return activity_integrity_failure();
  // The left join keeps an account that has no label: it still gives a row, with the label absent.
  // An account that does not exist gives none and fails.
  const std::string sql = "SELECT a.raw_d,l.label," + role_expression("a") +
                          " FROM account a LEFT JOIN account_label l ON l.account_id=a.account_id WHERE "
                          "a.account_id=?1";
  auto row = activity_required_row(connection, sql, {SqlValue(account_id)});
  if (!row) return std::unexpected(row.error());
  ActivityColumns c{*row};
  AccountReference reference;
  reference.account_id = account_id;
  reference.account = c.text(0);
  reference.label = c.maybe_text(1);
  reference.role = c.text(2);
  if (!c.ok) return unavailable();
  return reference;
}

Json encode_account_reference(const std::optional<AccountReference>& reference) {
  // No account is a JSON null, not an object with empty members. An account without a label is
  // still an object, whose label is null.
  if (!reference) return nullptr;
  Json out = Json::object();
  out["account_id"] = reference->account_id;
  out["account"] = reference->account;
  out["label"] = reference->label ? Json(*reference->label) : Json(nullptr);
  out["role"] = reference->role;
  return out;
}

ActivityResult check_json_identifiers(const Json& value) {
  // The inner error is dropped and replaced, so whichever id was bad, the caller sees one
  // integrity failure and stderr gets one line.
  if (auto checked = check_identifiers_in(value); !checked) return activity_integrity_failure();
  return {};
}

std::expected<Json, domain::ViewError> parse_stored_filter_json(std::string_view text) {
  // parse_strict takes no surrounding white space; trim JSON's own.
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The size limit is worked out from the trimmed text and lies one above its length, so length
  // alone cannot make a stored filter fail.
  auto parsed = json::parse_strict(text, json::ParseLimits{text.size() + 1, 256});
  if (!parsed) return activity_integrity_failure();
  return std::move(*parsed);
}

Json encode_export_detail(const ExportDetail& d) {
  Json out = Json::object();
  out["export_id"] = d.export_id;
  out["scope_kind"] = d.scope_kind;
  out["layout"] = d.layout;
  out["import_id"] = d.import_id ? Json(*d.import_id) : Json(nullptr);
  out["row_count"] = d.row_count;
  out["file_name"] = d.file_name;
  out["file_sha256"] = d.file_sha256;
  out["file_size"] = d.file_size;
  out["overwrote_existing"] = d.overwrote_existing;
  out["recorded_by"] = d.recorded_by;
  out["exported_at"] = d.exported_at;
  out["snapshot_revision"] = d.snapshot_revision;
  out["rule_version"] = d.rule_version;
  out["account"] = encode_account_reference(d.account);
  // Null stands for two cases: the export has no stored filter, or the detail was read with
  // include_filter false.
  out["filter"] = d.filter ? *d.filter : Json(nullptr);
  return out;
}

std::expected<ExportDetail, domain::ViewError> read_export_event(sqlite::Connection& connection,
                                                                std::int64_t export_id, bool include_filter,
                                                                std::optional<std::int64_t> expected_account) {
  auto version = read_applied_schema_version(connection);
  if (!version) return std::unexpected(version.error());
  // export_event is queried only from schema 9 on. Before that the answer is the same as for an
  // unknown id, and the table is never named in a query.
  if (*version < 9) return fail_with("ACTIVITY_REF_UNKNOWN");
  auto found = activity_first_row(connection,
                         "SELECT export_id,scope_kind,layout,import_id,row_count,file_name,file_sha256,file_size,"
                         "overwrote_existing,recorded_by,exported_at,snapshot_revision,rule_version,account_id,"
                         "filter_json FROM export_event WHERE export_id=?1",
                         {SqlValue(export_id)});
  if (!found) return std::unexpected(found.error());
  if (!found->has_value()) return fail_with("ACTIVITY_REF_UNKNOWN");
  // Refers into found, so found must stay in place until the last column has been read.
  const sqlite::Statement& row = **found;
  ActivityColumns c{row};
  ExportDetail d;
  d.export_id = c.integer(0);
  d.scope_kind = c.text(1);
  d.layout = c.text(2);
  d.import_id = c.maybe_integer(3);
  d.row_count = c.integer(4);
  d.file_name = c.text(5);
  // ActivityColumns has no reader for blobs, so the hash is type-checked by hand and returns at
  // once instead of clearing ok.
  if (row.column_type(6) != ColumnType::Blob) return unavailable();
  d.file_sha256 = hex_lower(row.column_blob(6));
  d.file_size = c.integer(7);
  d.overwrote_existing = c.integer(8) != 0;
  d.recorded_by = c.text(9);
  d.exported_at = c.text(10);
  // The revision is handed on as decimal text, not as a number.
  d.snapshot_revision = integer_text(c.integer(11));
  d.rule_version = c.text(12);
  const std::optional<std::int64_t> account_id = c.maybe_integer(13);
  const std::optional<std::string> filter_json = c.maybe_text(14);
  if (!c.ok) return unavailable();
  // Comes after the ok test, so a mistyped account column is a read failure and not a mismatch.
  // Two absent accounts are equal, and an absent one never equals a present one: stored 7 against
  // expected 3, or stored NULL against expected 3, is answered as an unknown export. Without
  // include_filter the expected account is ignored.
  if (include_filter && expected_account != account_id) return fail_with("ACTIVITY_REF_UNKNOWN");
  if (account_id) {
    auto reference = read_account_reference(connection, *account_id);
    if (!reference) return std::unexpected(reference.error());
    d.account = std::move(*reference);
  }
  if (include_filter && filter_json) {
    auto filter = parse_stored_filter_json(*filter_json);
    if (!filter) return std::unexpected(filter.error());
    d.filter = std::move(*filter);
  }
  // Checks the encoded form, so one pass covers export_id, import_id, the account's id and any
  // numeric id nested in the stored filter.
  if (auto checked = check_json_identifiers(encode_export_detail(d)); !checked) return std::unexpected(checked.error());
  return d;
}

std::expected<ActivityDetail, domain::ViewError> load_activity_detail(sqlite::Connection& connection, ActivityKind kind,
                                                                     const domain::SourceId& source_id,
                                                                     bool account_known) {
  const auto* number = std::get_if<std::int64_t>(&source_id);
  const auto* text = std::get_if<std::string>(&source_id);
  const bool text_kind = domain::activity_rank_has_text_id(domain::activity_kind_rank(kind));
  // Settles which pointer may be used below: past this line text is set for the kinds with a text
  // id and number for the others. A case that dereferences the other pointer would read through
  // null, so each case must agree with activity_rank_has_text_id.
  if (text_kind ? text == nullptr : number == nullptr) return activity_integrity_failure();
  switch (kind) {
    case ActivityKind::ImportCommitted:
      return import_detail(connection, *number);
    case ActivityKind::AccountActivated:
      return activation_detail(connection, *number);
    case ActivityKind::AccountRenamed:
      return rename_detail(connection, *number);
    case ActivityKind::ExportSaved:
      return export_saved_detail(connection, *number);
    case ActivityKind::ReevaluationRun:
      return reevaluation_detail(connection, *number);
    case ActivityKind::ConflictDecision:
      return decision_detail(connection, *number);
    case ActivityKind::InstantSaleApproved:
    case ActivityKind::InstantSaleRevoked:
      return review_detail(connection, kind, *number, account_known);
    case ActivityKind::InstantSaleBulkApproved:
      return bulk_detail(connection, *text);
    // Needs no query: the source id is itself the phone key, and the detail holds nothing else.
    case ActivityKind::InstantSaleNumberIgnored: {
      Json out = detail_head(kind);
      out["phone_key"] = *text;
      return ActivityDetail{kind, std::move(out)};
    }
    case ActivityKind::ContactsChanged:
      return contacts_changed_detail(connection, *number);
  }
  // Reached only by a value that matches no case. The switch has no default, so compilers with
  // switch warnings on can point out a newly added kind.
  return activity_integrity_failure();
}

Json encode_activity_record(const ActivityRecord& record) {
  Json out = Json::object();
  out["key"] = record.key;
  out["kind"] = std::string(domain::activity_kind_name(record.kind));
  out["occurred_at"] = record.occurred_at;
  out["attribution"] = record.attribution;
  out["account"] = encode_account_reference(record.account);
  // The detail was already encoded when it was loaded and is copied in as it stands, with its own
  // kind member beside the record's.
  out["detail"] = record.detail.members;
  return out;
}

Json encode_transaction_reference(const std::optional<TransactionReference>& reference) {
  // Null is what review_detail passes on when the account is not known.
  if (!reference) return nullptr;
  Json out = Json::object();
  out["transaction_id"] = reference->transaction_id;
  out["transaction_number"] = reference->transaction_number;
  return out;
}

}  // namespace tovren::committed
