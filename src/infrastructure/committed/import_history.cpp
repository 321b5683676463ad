// The import history page and the import detail.
#include "infrastructure/committed/import_history.h"

#include <charconv>
#include <utility>

#include "base/decimal_text.h"
#include "base/hex.h"
#include "domain/signed_decimal.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace {

// The five derived columns, named for read_import_row. Each "\n" is followed
// by one blank.
//
// The time span comes from the import's transaction summaries rather than
// from the transactions its occurrences point to. The seal admits a
// statement import's summary rows only when each one is a group of those
// occurrences joined to their transactions, with the group's smallest and
// largest interpreted_at, and when their record counts add up to every
// occurrence that carries a transaction. So the groups cover them all, and
// the smallest earliest_at and the largest latest_at are the span of those
// transactions. None of these rows changes after the seal. An import without
// transactions (every contact import) has no summary row, so both are NULL.
// This reads a few summary rows per import instead of walking every
// transaction row of the import twice, which at a million transactions
// meant reading most of those rows' pages from the file again.
constexpr std::string_view kDerivedColumnsSql_history =
    " , (SELECT voided_at FROM import_void v WHERE v.import_id=i.import_id) AS voided_at,\n"
    " (SELECT min(ts.earliest_at) FROM import_transaction_summary ts WHERE ts.import_id=i.import_id) AS earliest_at,\n"
    " (SELECT max(ts.latest_at) FROM import_transaction_summary ts WHERE ts.import_id=i.import_id) AS latest_at,\n"
    " (SELECT count(*) FROM transaction_occurrence o WHERE o.import_id=i.import_id) AS transaction_count,\n"
    " (i.source_kind='TransactionsXlsx' AND i.import_id=(SELECT max(import_id) FROM active_import WHERE "
    "source_kind='TransactionsXlsx')) AS is_latest_statement FROM committed_import i";

// Has no FROM of its own: the derived columns, appended later, bring it. read_import_row reads
// these eleven columns by position, 0 to 10, and the detail's own columns start at 11, so a column
// inserted here shifts both readers.
constexpr std::string_view kRecordColumnsSql_history =
    "SELECT i.import_id,i.source_kind,i.filename,i.committed_at,i.records_read,i.new_transactions,i.new_contacts,"
    "i.duplicate_records,i.in_file_duplicates,i.empty_rows,i.empty_cards";

// The text is joined on the first call and kept for the life of the process. It ends right after
// the FROM clause, so a caller can append its WHERE directly.
const std::string& history_select_sql_history() {
  static const std::string sql = std::string(kRecordColumnsSql_history) + std::string(kDerivedColumnsSql_history);
  return sql;
}

// Eight detail columns sit between the record columns and the derived ones, at 11 to 18. That
// moves the derived columns from 11 to 15 in the history query to 19 to 23 here, which is why
// read_import_row looks them up by name. The JOIN can follow because the derived text ends with
// the FROM clause.
const std::string& detail_select_sql_history() {
  static const std::string sql =
      std::string(kRecordColumnsSql_history) +
      ",s.byte_size,s.sha256,i.started_at,i.previewed_at,i.rule_version,i.ignored_trailing_header_cells,"
      "i.hidden_rows,i.hidden_columns" +
      std::string(kDerivedColumnsSql_history) + " JOIN source_file s ON s.source_id=i.source_id WHERE i.import_id=?1";
  return sql;
}

// read_summary_row_history reads this by position: the grouping columns first, the label at 15 and
// the role last at 16. The label comes from a subquery and not a join, so an account without a
// label keeps its row and gives NULL. The caller binds ?2 to one more than the cap, so that it can
// tell a full list from a cut one.
const std::string& summaries_sql_history() {
  static const std::string sql =
      "SELECT s.account_id,a.raw_d,s.classification,s.transaction_type,s.direction,s.status,s.conflict_state,"
      "s.record_count,s.earliest_at,s.latest_at,s.amount_sum_minor,s.total_sum_minor,s.fee_sum_minor,"
      "s.total_present_count,s.fee_present_count,(SELECT al.label FROM account_label al WHERE "
      "al.account_id=s.account_id)," +
      account_role_sql("a") +
      " FROM import_transaction_summary s JOIN account a ON a.account_id=s.account_id WHERE s.import_id=?1 ORDER BY "
      "s.account_id,s.classification,s.transaction_type,s.direction,s.status,s.conflict_state LIMIT ?2";
  return sql;
}

// The code breaks ties between warnings acknowledged at the same instant, which keeps the order
// the same from read to read.
constexpr std::string_view kAcknowledgementsSql_history =
    "SELECT warning_code,acknowledged_at FROM import_warning_ack WHERE import_id=?1 ORDER BY "
    "acknowledged_at,warning_code";
constexpr std::string_view kPhoneSummariesSql_history =
    "SELECT owner_kind,state,reason,entry_count FROM import_phone_summary WHERE import_id=?1 ORDER BY "
    "owner_kind,state,reason";
// The places of possible duplicates are the flagged records, each once (its
// findings carry the size of the set of equal records); every other code's
// are the sum of its item counts.
constexpr std::string_view kFindingCountsSql_history =
    "SELECT severity,code,count(*),CASE WHEN code='POSSIBLE_DUPLICATE' THEN count(DISTINCT transaction_occurrence_id) "
    "ELSE sum(item_count) END FROM import_finding WHERE import_id=?1 GROUP BY severity,code "
    "ORDER BY CASE severity WHEN 'Warning' THEN 0 ELSE 1 END,code LIMIT ?2";

// Tested before a value is read because SQLite converts silently: the text "12" would read as the
// integer 12, and NULL as 0.
bool is_type_history(const sqlite::Statement& row, int column, sqlite::ColumnType type) {
  return row.column_type(column) == type;
}

// Copies the text, since SQLite keeps a column's bytes only until the statement is stepped again
// or ends.
std::expected<std::string, domain::ViewError> text_at_history(const sqlite::Statement& row, int column) {
  if (!is_type_history(row, column, sqlite::ColumnType::Text)) return unavailable();
  return std::string(row.column_text(column));
}

// Only NULL counts as absent. An empty text comes back as a present, empty string, and a value of
// another type is an error.
std::expected<std::optional<std::string>, domain::ViewError> optional_text_at_history(const sqlite::Statement& row,
                                                                              int column) {
  if (is_type_history(row, column, sqlite::ColumnType::Null)) return std::optional<std::string>();
  auto text = text_at_history(row, column);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Negative values pass. read_import_detail, which reads its sizes and hidden counts through this,
// tests them for that at its end.
std::expected<std::int64_t, domain::ViewError> integer_at_history(const sqlite::Statement& row, int column) {
  if (!is_type_history(row, column, sqlite::ColumnType::Integer)) return unavailable();
  return row.column_int64(column);
}

// The index of the result column named `name`; none when absent.
std::optional<int> named_column_history(const sqlite::Statement& row, std::string_view name) {
  // Returns the first match in column order; the comparison is exact, upper and lower case
  // included.
  for (int i = 0; i < row.column_count(); ++i) {
    if (row.column_name(i) == name) return i;
  }
  return std::nullopt;
}

// Every row of a prepared statement, mapped.
template <typename Row, typename Map>
std::expected<std::vector<Row>, domain::ViewError> map_rows_history(sqlite::Statement& statement, Map&& map) {
  // All or nothing: when a step or a mapping fails, the rows gathered so far are dropped with the
  // vector. No rows at all is a success with an empty vector.
  std::vector<Row> rows;
  while (true) {
    auto step = statement.step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return rows;
    // The mapper gets a const view, so it reads the current row while the stepping stays with this
    // loop.
    auto row = map(static_cast<const sqlite::Statement&>(statement));
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// The statement ends with this call, so the rows built by the mapper must own their text and not
// point into the statement.
template <typename Row, typename Map>
std::expected<std::vector<Row>, domain::ViewError> query_rows_history(sqlite::Connection& connection, std::string_view sql,
                                                              const SqlParams& params, Map&& map) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  return map_rows_history<Row>(*statement, std::forward<Map>(map));
}

// Maps one row of summaries_sql_history by column position. A single unreadable column fails the
// row, and through map_rows_history the whole list.
std::expected<ImportHistoricalSummary, domain::ViewError> read_summary_row_history(const sqlite::Statement& row) {
  ImportHistoricalSummary s;
  auto account_id = integer_at_history(row, 0);
  auto account = text_at_history(row, 1);
  auto label = optional_text_at_history(row, 15);
  auto role = text_at_history(row, 16);
  if (!account_id || !account || !label || !role) return unavailable();
  // The role is stored as a name and parsed back; a name the domain does not know fails the row
  // instead of falling back to some default role.
  const auto parsed_role = domain::account_role_from_name(*role);
  if (!parsed_role) return unavailable();
  s.account_id = *account_id;
  s.account = std::move(*account);
  s.label = std::move(*label);
  s.role = *parsed_role;
  // The order of these pointers must follow columns 2 to 6 of the query. All five are plain
  // strings, so a swap would compile and put values under the wrong field.
  std::string* texts[] = {&s.classification, &s.transaction_type, &s.direction, &s.status, &s.conflict_state};
  for (int i = 0; i < 5; ++i) {
    auto text = text_at_history(row, 2 + i);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto record_count = read_count_column(row, 7);
  auto earliest = text_at_history(row, 8);
  auto latest = text_at_history(row, 9);
  if (!record_count || !earliest || !latest) return unavailable();
  s.record_count = *record_count;
  s.earliest_at = std::move(*earliest);
  s.latest_at = std::move(*latest);
  // Columns 10 to 12 hold sums as text in minor units, which format_minor_sum turns into the shown
  // amount. A NULL sum is refused here and not read as zero.
  std::string* sums[] = {&s.amount_sum, &s.total_sum, &s.fee_sum};
  for (int i = 0; i < 3; ++i) {
    auto stored = text_at_history(row, 10 + i);
    if (!stored) return std::unexpected(stored.error());
    auto money = format_minor_sum(*stored);
    if (!money) return unavailable();
    *sums[i] = std::move(*money);
  }
  auto total_present = read_count_column(row, 13);
  auto fee_present = read_count_column(row, 14);
  if (!total_present || !fee_present) return unavailable();
  s.total_present_count = *total_present;
  s.fee_present_count = *fee_present;
  return s;
}

// Cuts `rows` to `cap`; true when a row beyond it came back.
template <typename Row>
bool cut_to_history(std::vector<Row>& rows, std::size_t cap) {
  // The queries ask for cap + 1 rows, so with a cap of 3 four rows are cut to three and reported
  // as truncated, while exactly three are left alone and reported as complete.
  if (rows.size() <= cap) return false;
  rows.resize(cap);
  return true;
}

}  // namespace

// The filter of read_imports_page binds this name against the source_kind column, so its spelling
// must stay equal to the stored text.
std::string_view source_kind_name(SourceKind kind) {
  return kind == SourceKind::ContactsVcf ? "ContactsVcf" : "TransactionsXlsx";
}

// Serves both the history query and the detail query. They agree on positions 0 to 10, which are
// read by index; the five derived columns stand elsewhere in each and are found by name.
std::expected<ImportHistoryRow, domain::ViewError> read_import_row(const sqlite::Statement& row) {
  ImportHistoryRow out;
  auto import_id = integer_at_history(row, 0);
  auto kind = text_at_history(row, 1);
  auto file_name = text_at_history(row, 2);
  auto committed_at = text_at_history(row, 3);
  if (!import_id || !kind || !file_name || !committed_at) return unavailable();
  out.import_id = *import_id;
  out.source_kind = *kind == "ContactsVcf" ? SourceKind::ContactsVcf : SourceKind::TransactionsXlsx;
  out.file_name = std::move(*file_name);
  out.committed_at = std::move(*committed_at);
  // Columns 4 to 10 in query order. All seven are integers, so only this order ties a count to its
  // field.
  std::int64_t* counts[] = {&out.records_read,       &out.new_transactions, &out.new_contacts, &out.duplicate_records,
                            &out.in_file_duplicates, &out.empty_rows,       &out.empty_cards};
  for (int i = 0; i < 7; ++i) {
    auto count = read_count_column(row, 4 + i);
    if (!count) return std::unexpected(count.error());
    *counts[i] = *count;
  }
  const auto voided = named_column_history(row, "voided_at");
  const auto earliest = named_column_history(row, "earliest_at");
  const auto latest = named_column_history(row, "latest_at");
  const auto transactions = named_column_history(row, "transaction_count");
  const auto latest_statement = named_column_history(row, "is_latest_statement");
  // A query that lacks one of the derived columns fails on its first row, before an index is used.
  if (!voided || !earliest || !latest || !transactions || !latest_statement) return unavailable();
  auto voided_at = optional_text_at_history(row, *voided);
  auto earliest_at = optional_text_at_history(row, *earliest);
  auto latest_at = optional_text_at_history(row, *latest);
  auto transaction_count = read_count_column(row, *transactions);
  if (!voided_at || !earliest_at || !latest_at || !transaction_count) return unavailable();
  out.voided_at = std::move(*voided_at);
  out.earliest_at = std::move(*earliest_at);
  out.latest_at = std::move(*latest_at);
  out.transaction_count = *transaction_count;
  // NULL when no statement import is left unvoided: no import is the latest
  // one then.
  if (is_type_history(row, *latest_statement, sqlite::ColumnType::Null)) {
    out.is_latest_statement = false;
  } else {
    auto flag = integer_at_history(row, *latest_statement);
    if (!flag) return std::unexpected(flag.error());
    // A contact import gives 0 even when no statement import is active, because in SQL false AND
    // NULL is false. NULL therefore reaches the branch above only for a statement import.
    out.is_latest_statement = *flag != 0;
  }
  return out;
}

// One condition text and one parameter list serve both the count and the page, so the total always
// belongs to the same filter as the rows.
std::expected<ImportHistoryPage, domain::ViewError> read_imports_page(sqlite::Connection& connection,
                                                                     const ImportFilter& filter,
                                                                     const domain::PageDefinition& page,
                                                                     std::int64_t preview_revision) {
  SqlParams params;
  // A condition that is always true, so every filter below can add its " AND ..." without asking
  // whether it is the first; with no filter set the query still has a valid WHERE.
  std::string conditions = "1=1";
  if (filter.source_kind) {
    conditions += " AND i.source_kind=" + push_param(params, sql_text(source_kind_name(*filter.source_kind)));
  }
  if (filter.committed_from) {
    // Only the first ten characters are compared, so both bounds include their whole day. Against
    // the full text, an import committed during the end day would be dropped, because a longer
    // text sorts after its own prefix.
    conditions += " AND substr(i.committed_at,1,10)>=" + push_param(params, sql_text(*filter.committed_from));
  }
  if (filter.committed_to) {
    conditions += " AND substr(i.committed_at,1,10)<=" + push_param(params, sql_text(*filter.committed_to));
  }
  // Only an explicit false hides voided imports; an unset filter keeps them, just as true does.
  if (filter.include_voided == std::optional<bool>(false)) {
    conditions += " AND NOT EXISTS(SELECT 1 FROM import_void v WHERE v.import_id=i.import_id)";
  }
  // With instr a "%" or "_" in the search text is an ordinary character, which LIKE would take as
  // a wildcard. SQLite's built-in lower() folds ASCII letters only, so accented letters must match
  // in case.
  if (filter.file_name_contains) {
    conditions +=
        " AND instr(lower(i.filename),lower(" + push_param(params, sql_text(*filter.file_name_contains)) + "))>0";
  }
  // The account is reached through business_transaction, so an occurrence that points to no
  // transaction cannot match. EXISTS keeps an import to one row however many of its transactions
  // belong to the account; a plain join would repeat it.
  if (filter.account_id) {
    conditions +=
        " AND EXISTS(SELECT 1 FROM transaction_occurrence o JOIN business_transaction b ON "
        "b.transaction_id=o.transaction_id WHERE o.import_id=i.import_id AND b.account_id=" +
        push_param(params, *filter.account_id) + ")";
  }
  // Runs before page_window is given the parameter list, so the count binds just the values its
  // own text uses. It gets a copy because the page query still needs the list.
  auto count = run_count_query(connection, "SELECT count(*) FROM committed_import i WHERE " + conditions,
                               clone_sql_params(params));
  if (!count) return std::unexpected(count.error());
  auto window = page_window(params, page);
  if (!window) return std::unexpected(window.error());
  // Newest first unless Oldest is asked for, an unset sort included. Ordering by import_id leaves
  // no ties, so neighbouring pages neither repeat nor skip a row of an unchanged table.
  const std::string_view order = filter.sort == std::optional<ImportSort>(ImportSort::Oldest) ? "ASC" : "DESC";
  const std::string sql = history_select_sql_history() + " WHERE " + conditions + " ORDER BY i.import_id " +
                          std::string(order) + " " + *window;
  auto rows = query_rows_history<ImportHistoryRow>(connection, sql, params, read_import_row);
  if (!rows) return std::unexpected(rows.error());
  if (*count < 0) return unavailable();
  return ImportHistoryPage{std::move(*rows), *count, preview_revision};
}

// Gives nothing when the stored text is not a signed decimal; read_summary_row_history then fails
// the row.
std::optional<std::string> format_minor_sum(std::string_view stored) {
  const auto value = domain::SignedDecimal::parse(stored);
  if (!value) return std::nullopt;
  return domain::format_minor_units(*value);
}

// Reads the import's own row first, then four lists, each with its own statement. Any failure
// discards the whole detail. The parts fit together only if the connection sees one state of the
// database throughout, so the caller should hold a read transaction around the call.
std::expected<ImportDetail, domain::ViewError> read_import_detail(sqlite::Connection& connection,
                                                                 std::int64_t import_id,
                                                                 std::int64_t preview_revision) {
  ImportDetail detail;
  {
    // The block ends this statement before the lists are queried; everything kept from its row has
    // been copied into detail by then.
    auto statement = prepare_bound(connection, detail_select_sql_history(), {SqlValue(import_id)});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    // The only place that answers NOT_FOUND. The lists below may be empty without error, since an
    // import need not have warnings, summaries or findings. The row also comes from an inner join,
    // so it needs its source_file row.
    if (*step != sqlite::StepResult::Row) return fail_with("NOT_FOUND");
    const sqlite::Statement& row = *statement;
    auto history = read_import_row(row);
    if (!history) return std::unexpected(history.error());
    detail.row = std::move(*history);
    auto size = integer_at_history(row, 11);
    // The digest is stored as raw bytes and shown as lower-case hex, two digits a byte, so 32
    // bytes become 64 characters. Requiring a blob keeps a digest stored as text from being
    // encoded a second time.
    if (!size || !is_type_history(row, 12, sqlite::ColumnType::Blob)) return unavailable();
    detail.size_bytes = *size;
    detail.sha256 = hex_lower(row.column_blob(12));
    // Columns 13 to 15, in the order detail_select_sql_history lists them.
    std::string* texts[] = {&detail.started_at, &detail.previewed_at, &detail.rule_version};
    for (int i = 0; i < 3; ++i) {
      auto text = text_at_history(row, 13 + i);
      if (!text) return std::unexpected(text.error());
      *texts[i] = std::move(*text);
    }
    // Columns 16 to 18. Their signs are tested at the end of the function.
    std::int64_t* counts[] = {&detail.ignored_trailing_header_cells, &detail.hidden_rows, &detail.hidden_columns};
    for (int i = 0; i < 3; ++i) {
      auto value = integer_at_history(row, 16 + i);
      if (!value) return std::unexpected(value.error());
      *counts[i] = *value;
    }
  }
  const SqlParams id_only{SqlValue(import_id)};
  auto acknowledgements = query_rows_history<ImportAcknowledgement>(
      connection, kAcknowledgementsSql_history, id_only,
      [](const sqlite::Statement& row) -> std::expected<ImportAcknowledgement, domain::ViewError> {
        auto code = text_at_history(row, 0);
        auto at = text_at_history(row, 1);
        if (!code || !at) return unavailable();
        return ImportAcknowledgement{std::move(*code), std::move(*at)};
      });
  if (!acknowledgements) return std::unexpected(acknowledgements.error());
  detail.acknowledgements = std::move(*acknowledgements);

  // Asks for one row beyond the cap. The rows are sorted by account first, so a cut list loses the
  // accounts with the highest identifiers.
  auto summaries = query_rows_history<ImportHistoricalSummary>(
      connection, summaries_sql_history(),
      {SqlValue(import_id), SqlValue(static_cast<std::int64_t>(kMaxImportSummaries + 1))}, read_summary_row_history);
  if (!summaries) return std::unexpected(summaries.error());
  detail.historical_summaries = std::move(*summaries);
  detail.historical_summaries_truncated = cut_to_history(detail.historical_summaries, kMaxImportSummaries);

  // Read without a limit, so unlike the summaries and the finding counts this list has no
  // truncated flag.
  auto phones = query_rows_history<ImportPhoneSummary>(
      connection, kPhoneSummariesSql_history, id_only,
      [](const sqlite::Statement& row) -> std::expected<ImportPhoneSummary, domain::ViewError> {
        auto owner = text_at_history(row, 0);
        auto state = text_at_history(row, 1);
        auto reason = text_at_history(row, 2);
        auto entries = read_count_column(row, 3);
        if (!owner || !state || !reason || !entries) return unavailable();
        return ImportPhoneSummary{std::move(*owner), std::move(*state), std::move(*reason), *entries};
      });
  if (!phones) return std::unexpected(phones.error());
  detail.phone_summaries = std::move(*phones);

  // Each row carries two numbers, findings and places. Three POSSIBLE_DUPLICATE findings on two
  // transaction occurrences give count 3 and items 2; two findings of another code with item
  // counts 4 and 1 give count 2 and items 5.
  auto findings = query_rows_history<FindingCount>(
      connection, kFindingCountsSql_history,
      {SqlValue(import_id), SqlValue(static_cast<std::int64_t>(kMaxImportFindingCounts + 1))},
      [](const sqlite::Statement& row) -> std::expected<FindingCount, domain::ViewError> {
        auto severity = text_at_history(row, 0);
        auto code = text_at_history(row, 1);
        auto count = read_count_column(row, 2);
        auto items = read_count_column(row, 3);
        if (!severity || !code || !count || !items) return unavailable();
        return FindingCount{std::move(*severity), std::move(*code), *count, *items};
      });
  if (!findings) return std::unexpected(findings.error());
  detail.finding_counts = std::move(*findings);
  // Warnings sort ahead of the other severities, so they are the last rows to be lost when the
  // list is cut.
  detail.finding_counts_truncated = cut_to_history(detail.finding_counts, kMaxImportFindingCounts);

  // integer_at_history checks the type but not the sign, so the four values read through it are
  // tested here together; a negative one fails the whole detail.
  if (detail.size_bytes < 0 || detail.ignored_trailing_header_cells < 0 || detail.hidden_rows < 0 ||
      detail.hidden_columns < 0) {
    return unavailable();
  }
  // The detail carries the revision as text, while the history page passes the number on as it
  // came.
  detail.revision = integer_text(preview_revision);
  return detail;
}

}  // namespace tovren::committed
