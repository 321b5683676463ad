// The findings page of an import, the raw cells of a statement row and the
// occurrences page of a transaction.
#include "infrastructure/committed/transaction_views.h"

#include <utility>

#include "domain/signed_decimal.h"

namespace tovren::committed {
namespace {

// The joins are all LEFT JOINs, so a finding without an occurrence, card or related transaction
// still gives its row, with nulls there. The text stops before WHERE for the caller to continue.
// map_finding_row reads the 15 columns by position, so a change here needs one there.
constexpr std::string_view kFindingSelectSql =
    "SELECT f.finding_id,f.import_id,f.code,f.reason_code,f.severity,f.item_count,f.field_ordinal,o.source_record,"
    "ro.source_record,co.card_ordinal,f.account_id,rt.transaction_number,f.related_contact_id,f.expected_minor,"
    "f.actual_minor FROM import_finding f LEFT JOIN transaction_occurrence o ON "
    "o.occurrence_id=f.transaction_occurrence_id LEFT JOIN transaction_occurrence ro ON "
    "ro.occurrence_id=f.related_transaction_occurrence_id LEFT JOIN card_occurrence co ON co.card_id=f.card_id LEFT "
    "JOIN business_transaction rt ON rt.transaction_id=f.related_transaction_id";
// Puts Warning findings ahead of the others within an import. finding_id comes last to settle
// ties, so that rows keep their place from one page request to the next.
constexpr std::string_view kFindingOrderSql =
    "ORDER BY f.import_id,CASE f.severity WHEN 'Warning' THEN 0 ELSE 1 END,f.code,f.finding_id";
// EXISTS gives one row holding 0 or 1, so an unknown import is a plain false and not a missing
// row.
constexpr std::string_view kCommittedImportExistsSql = "SELECT EXISTS(SELECT 1 FROM committed_import WHERE import_id=?1)";

constexpr std::string_view kActiveTransactionIdSql =
    "SELECT transaction_id FROM active_business_transaction WHERE transaction_number=?1";
constexpr std::string_view kTransactionOccurrenceCountSql =
    "SELECT count(*) FROM active_transaction_occurrence WHERE transaction_id=?1";

// The order here fixes three things at once: the letters shown for a field ordinal, the columns
// named by raw_cell_columns and the cell index in read_raw_cells. The list runs over A to Z and AA
// to AK, 26 + 11 = 37 entries. A larger kRawCellCount would still compile but leave empty names at
// the end, and so broken column names.
constexpr std::string_view kRawCellLetters[kRawCellCount] = {
    "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",  "N",  "O",  "P",  "Q",  "R",  "S",
    "T",  "U",  "V",  "W",  "X",  "Y",  "Z",  "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

// A stored amount as a money text, or the stored text when it does not parse.
std::string finding_amount_text(std::string stored) {
  const auto value = domain::parse_minor_units(stored);
  // A text that is no amount is shown as stored, so a single odd value does not fail the whole
  // list of findings.
  if (!value) return stored;
  return domain::format_minor_units(*value);
}

// For columns that may be null, either in the table itself or because a LEFT JOIN found nothing.
bool finding_type_or_null(const sqlite::Statement& row, int column, sqlite::ColumnType type) {
  const sqlite::ColumnType actual = row.column_type(column);
  return actual == type || actual == sqlite::ColumnType::Null;
}

// Null stays distinct from 0, so a field that was not recorded does not show up as a number.
std::optional<std::int64_t> finding_optional_integer(const sqlite::Statement& row, int column) {
  if (row.column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
  return row.column_int64(column);
}

std::optional<std::string> finding_optional_text(const sqlite::Statement& row, int column) {
  if (row.column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
  return std::string(row.column_text(column));
}

// Every row of `sql`, each mapped by `map`; a failed step is
// PERSISTENCE_UNAVAILABLE and the first failure of `map` is the result.
template <typename Row, typename Map>
std::expected<std::vector<Row>, domain::ViewError> read_mapped_rows(sqlite::Connection& connection,
                                                                    std::string_view sql, const SqlParams& params,
                                                                    Map&& map) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  std::vector<Row> rows;
  while (true) {
    auto step = statement->step();
    if (!step) return unavailable();
    // The end of the rows is the only successful way out, and a query that matches nothing gives
    // an empty vector, not an error.
    if (*step != sqlite::StepResult::Row) return rows;
    // The mapper gets a const statement, so it can read the current row but not step on. It must
    // copy the texts it keeps, since SQLite may reuse their memory at the next step.
    std::expected<Row, domain::ViewError> row = map(static_cast<const sqlite::Statement&>(*statement));
    // One row that cannot be mapped discards the rows gathered so far; rows are not skipped
    // silently.
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// Checks the types of all 15 columns before it reads a value, then copies them into the row. Used
// for the findings page of an import and for the findings in the transaction detail.
std::expected<ImportFindingRow, domain::ViewError> map_finding_row(const sqlite::Statement& row) {
  using sqlite::ColumnType;
  if (row.column_type(0) != ColumnType::Integer || row.column_type(1) != ColumnType::Integer ||
      row.column_type(2) != ColumnType::Text || !finding_type_or_null(row, 3, ColumnType::Text) ||
      row.column_type(4) != ColumnType::Text || row.column_type(5) != ColumnType::Integer) {
    return unavailable();
  }
  for (const int column : {6, 7, 8, 9, 10, 12}) {
    if (!finding_type_or_null(row, column, ColumnType::Integer)) return unavailable();
  }
  for (const int column : {11, 13, 14}) {
    if (!finding_type_or_null(row, column, ColumnType::Text)) return unavailable();
  }
  ImportFindingRow finding;
  finding.finding_id = row.column_int64(0);
  finding.import_id = row.column_int64(1);
  finding.code = std::string(row.column_text(2));
  finding.reason_code = finding_optional_text(row, 3);
  finding.severity = std::string(row.column_text(4));
  finding.item_count = row.column_int64(5);
  if (finding.item_count < 0) return unavailable();
  // An ordinal without letters leaves field unset and the finding is kept. Ordinal 28, for
  // example, becomes "AB".
  if (const auto ordinal = finding_optional_integer(row, 6)) finding.field = column_letters(*ordinal);
  finding.source_position = finding_optional_integer(row, 7);
  finding.related_source_position = finding_optional_integer(row, 8);
  finding.card_ordinal = finding_optional_integer(row, 9);
  finding.account_id = finding_optional_integer(row, 10);
  finding.related_transaction_number = finding_optional_text(row, 11);
  finding.related_contact_id = finding_optional_integer(row, 12);
  // The stored text is moved into the formatter, which hands it back unchanged if it does not
  // parse.
  if (auto stored = finding_optional_text(row, 13)) finding.expected = finding_amount_text(std::move(*stored));
  if (auto stored = finding_optional_text(row, 14)) finding.actual = finding_amount_text(std::move(*stored));
  return finding;
}

// The one integer column of a one-row statement; none without a row.
std::expected<std::optional<std::int64_t>, domain::ViewError> optional_id_row(sqlite::Connection& connection,
                                                                                     std::string_view sql,
                                                                                     const SqlParams& params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable();
  // A missing row is a success holding an empty optional. This lets the caller tell "no such row"
  // from a failed read and choose its own answer.
  if (*step != sqlite::StepResult::Row) return std::optional<std::int64_t>();
  if (statement->column_type(0) != sqlite::ColumnType::Integer) return unavailable();
  return std::optional<std::int64_t>(statement->column_int64(0));
}

}  // namespace

// The result is also bound as the severity filter, so these words must equal the stored severities
// exactly.
std::string_view finding_severity_name(FindingSeverity severity) {
  return severity == FindingSeverity::Warning ? "Warning" : "Info";
}

// Ordinals start at 1, so 1 gives "A", 26 gives "Z" and 27 gives "AA". Zero, negative and too
// large values return none, and they are checked as 64-bit signed numbers before one of them is
// used as an index.
std::optional<std::string> column_letters(std::int64_t ordinal) {
  if (ordinal < 1 || ordinal > static_cast<std::int64_t>(kRawCellCount)) return std::nullopt;
  return std::string(kRawCellLetters[ordinal - 1]);
}

// Shared with the transaction detail, which adds its own condition between the two pieces. Neither
// piece has a space at its ends, so the caller has to supply them.
std::string_view finding_select_sql() { return kFindingSelectSql; }
std::string_view finding_order_sql() { return kFindingOrderSql; }

// The given statement must start with finding_select_sql(), because the rows are mapped by column
// position. What follows it, the condition, order and limit, is up to the caller.
std::expected<std::vector<ImportFindingRow>, domain::ViewError> read_finding_rows(sqlite::Connection& connection,
                                                                                 std::string_view sql,
                                                                                 const SqlParams& params) {
  return read_mapped_rows<ImportFindingRow>(connection, sql, params, map_finding_row);
}

std::expected<ImportFindingsPage, domain::ViewError> read_import_findings_page(sqlite::Connection& connection,
                                                                              std::int64_t import_id,
                                                                              const FindingFilter& filter,
                                                                              const domain::PageDefinition& page,
                                                                              std::int64_t preview_revision) {
  {
    // Asked first, so that an unknown import answers NOT_FOUND while a known import without
    // findings gives an empty page with count 0.
    auto exists = prepare_bound(connection, kCommittedImportExistsSql, SqlParams{import_id});
    if (!exists) return std::unexpected(exists.error());
    auto found = step_truth(*exists);
    if (!found) return std::unexpected(found.error());
    if (!*found) return fail_with("NOT_FOUND");
  }
  SqlParams params;
  // Each push_param call adds a value and returns the text that stands for it in the SQL. Filter
  // values are bound this way rather than pasted into the statement. The same condition text then
  // serves both the count and the page, so the two cannot drift apart.
  std::string conditions = "f.import_id=" + push_param(params, import_id);
  if (filter.severity) {
    conditions += " AND f.severity=" + push_param(params, sql_text(finding_severity_name(*filter.severity)));
  }
  if (filter.code) conditions += " AND f.code=" + push_param(params, sql_text(*filter.code));

  // Runs on a copy of the filter parameters, before page_window is handed the list for the paging
  // part. The conditions name only columns of f, so the count can do without the joins.
  auto count = run_count_query(connection, "SELECT count(*) FROM import_finding f WHERE " + conditions,
                               clone_sql_params(params));
  if (!count) return std::unexpected(count.error());
  auto window = page_window(params, page);
  if (!window) return std::unexpected(window.error());
  // The window has to come last: the LEFT JOIN text, the conditions and the order must all be in
  // place before the page is cut out.
  std::string sql(kFindingSelectSql);
  sql += " WHERE ";
  sql += conditions;
  sql += ' ';
  sql += kFindingOrderSql;
  sql += ' ';
  sql += *window;
  auto rows = read_finding_rows(connection, sql, params);
  if (!rows) return std::unexpected(rows.error());
  if (*count < 0) return unavailable();
  // The count is the number of findings that match the filter, not the number of rows in this
  // page.
  return ImportFindingsPage{std::move(*rows), *count, preview_revision};
}

const std::string& raw_cell_columns() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. C++ makes this first initialisation happen once even when several threads arrive
  // together.
  static const std::string columns = [] {
    std::string out;
    for (const std::string_view letter : kRawCellLetters) {
      if (!out.empty()) out += ',';
      // The fixed alias "o." means that each query using this list must name its occurrence table
      // o. The result runs "o.raw_a,o.raw_b" and so on to "o.raw_ak".
      out += "o.raw_";
      // Lower-cases by ASCII arithmetic, independent of the locale: 'K' is 75, and 75 - 65 + 97 =
      // 107 is 'k'.
      for (const char ch : letter) out += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    }
    return out;
  }();
  return columns;
}

// Reads kRawCellCount neighbouring columns starting at first, so the caller passes the number of
// columns it selected before raw_cell_columns(). The detail passes 0, the occurrences of a
// transaction 5 and those of an import 4. A cell must be a text; a null one fails the read, while
// an empty text is kept.
std::expected<RawCells, domain::ViewError> read_raw_cells(const sqlite::Statement& row, int first) {
  RawCells cells;
  for (std::size_t i = 0; i < kRawCellCount; ++i) {
    const int column = first + static_cast<int>(i);
    if (row.column_type(column) != sqlite::ColumnType::Text) return unavailable();
    cells[i] = std::string(row.column_text(column));
  }
  return cells;
}

// Turns the number into an id, counts the active occurrences and then reads one page of them. Only
// active transactions are looked up, so a number found nowhere among them answers NOT_FOUND.
std::expected<OccurrencePage, domain::ViewError> read_transaction_occurrences_page(
    sqlite::Connection& connection, std::string_view transaction_number, const domain::PageDefinition& page,
    std::int64_t preview_revision) {
  auto transaction = optional_id_row(connection, kActiveTransactionIdSql, SqlParams{sql_text(transaction_number)});
  if (!transaction) return std::unexpected(transaction.error());
  if (!*transaction) return fail_with("NOT_FOUND");
  // The first star opens the expected and the second the optional; both were checked just above.
  const std::int64_t transaction_id = **transaction;
  auto count = run_count_query(connection, kTransactionOccurrenceCountSql, SqlParams{transaction_id});
  if (!count) return std::unexpected(count.error());
  // The id must be the first parameter because the statement below refers to it as ?1. page_window
  // gets the list only after that.
  SqlParams params{transaction_id};
  auto window = page_window(params, page);
  if (!window) return std::unexpected(window.error());
  // Five columns stand before the raw cells, which is the offset 5 used in the mapper. Adding a
  // column here means raising that offset too.
  std::string sql = "SELECT o.occurrence_id,o.import_id,i.filename,o.source_record,o.classification,";
  sql += raw_cell_columns();
  sql += " FROM active_transaction_occurrence o JOIN committed_import i ON i.import_id=o.import_id WHERE "
         "o.transaction_id=?1 ORDER BY o.import_id,o.source_record ";
  sql += *window;
  auto rows = read_mapped_rows<OccurrenceRow>(
      connection, sql, params,
      [&](const sqlite::Statement& row) -> std::expected<OccurrenceRow, domain::ViewError> {
        using sqlite::ColumnType;
        if (row.column_type(0) != ColumnType::Integer || row.column_type(1) != ColumnType::Integer ||
            row.column_type(2) != ColumnType::Text || row.column_type(3) != ColumnType::Integer ||
            row.column_type(4) != ColumnType::Text) {
          return unavailable();
        }
        auto raw = read_raw_cells(row, 5);
        if (!raw) return std::unexpected(raw.error());
        OccurrenceRow occurrence;
        occurrence.occurrence_id = row.column_int64(0);
        occurrence.import_id = row.column_int64(1);
        occurrence.file_name = std::string(row.column_text(2));
        occurrence.source_kind = "TransactionsXlsx";
        occurrence.position = row.column_int64(3);
        occurrence.classification = std::string(row.column_text(4));
        // Taken from the argument, since every row of this page belongs to the one transaction
        // that was looked up. The lambda may capture by reference because all rows are mapped
        // before this function returns.
        occurrence.transaction_number = std::string(transaction_number);
        occurrence.raw = std::move(*raw);
        return occurrence;
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (*count < 0) return unavailable();
  OccurrencePage result;
  result.rows = std::move(*rows);
  result.count = *count;
  result.revision = preview_revision;
  return result;
}

namespace {

constexpr std::string_view kImportKindSql = "SELECT source_kind,filename FROM committed_import WHERE import_id=?1";

// The stored classification a filter word keeps in an import of the kind;
// none when the word does not apply to it.
std::optional<std::string_view> stored_classification(OccurrenceClassification word, bool contact_import) {
  using W = OccurrenceClassification;
  // New and Duplicate apply to both kinds of import. InFileDuplicate and EmptyRow exist only for
  // transactions, and EmptyCard only for contacts, where the stored word is "Empty". The returned
  // views point to string literals, so they stay valid.
  switch (word) {
    case W::New: return "New";
    case W::Duplicate: return "Duplicate";
    case W::InFileDuplicate: return contact_import ? std::nullopt : std::optional<std::string_view>("InFileDuplicate");
    case W::EmptyRow: return contact_import ? std::nullopt : std::optional<std::string_view>("EmptyRow");
    case W::EmptyCard: return contact_import ? std::optional<std::string_view>("Empty") : std::nullopt;
  }
  // Reached only with a value outside the listed words, which then counts as not applicable.
  return std::nullopt;
}

// The import id and file name are the same for all rows, so they are passed in and not selected
// again. The statement must give occurrence, position, classification and transaction number in
// that order, followed by the raw cells.
std::expected<std::vector<OccurrenceRow>, domain::ViewError> read_import_transaction_occurrences(
    sqlite::Connection& connection, std::string_view sql, const SqlParams& params, std::int64_t import_id,
    const std::string& file_name) {
  return read_mapped_rows<OccurrenceRow>(
      connection, sql, params,
      [&](const sqlite::Statement& row) -> std::expected<OccurrenceRow, domain::ViewError> {
        using sqlite::ColumnType;
        if (row.column_type(0) != ColumnType::Integer || row.column_type(1) != ColumnType::Integer ||
            row.column_type(2) != ColumnType::Text || !finding_type_or_null(row, 3, ColumnType::Text)) {
          return unavailable();
        }
        auto raw = read_raw_cells(row, 4);
        if (!raw) return std::unexpected(raw.error());
        OccurrenceRow occurrence;
        occurrence.occurrence_id = row.column_int64(0);
        occurrence.import_id = import_id;
        occurrence.file_name = file_name;
        occurrence.source_kind = "TransactionsXlsx";
        occurrence.position = row.column_int64(1);
        occurrence.classification = std::string(row.column_text(2));
        // Null when the row is not tied to a transaction, because the query joins the transaction
        // with a LEFT JOIN.
        occurrence.transaction_number = finding_optional_text(row, 3);
        occurrence.raw = std::move(*raw);
        return occurrence;
      });
}

// The counterpart for cards. It fills the contact fields, the line and the property count, and
// leaves the raw cells and the transaction number at their defaults.
std::expected<std::vector<OccurrenceRow>, domain::ViewError> read_import_card_occurrences(
    sqlite::Connection& connection, std::string_view sql, const SqlParams& params, std::int64_t import_id,
    const std::string& file_name) {
  return read_mapped_rows<OccurrenceRow>(
      connection, sql, params,
      [&](const sqlite::Statement& row) -> std::expected<OccurrenceRow, domain::ViewError> {
        using sqlite::ColumnType;
        // Columns 3, 4, 7 and 8 may be null, as a card need not lead to a contact or to an
        // effective state. The negative count test comes last in the chain, after column 6 is
        // known to be an integer.
        if (row.column_type(0) != ColumnType::Integer || row.column_type(1) != ColumnType::Integer ||
            row.column_type(2) != ColumnType::Text || !finding_type_or_null(row, 3, ColumnType::Integer) ||
            !finding_type_or_null(row, 4, ColumnType::Text) || row.column_type(5) != ColumnType::Integer ||
            row.column_type(6) != ColumnType::Integer || !finding_type_or_null(row, 7, ColumnType::Text) ||
            !finding_type_or_null(row, 8, ColumnType::Integer) || row.column_int64(6) < 0) {
          return unavailable();
        }
        OccurrenceRow occurrence;
        occurrence.occurrence_id = row.column_int64(0);
        occurrence.import_id = import_id;
        occurrence.file_name = file_name;
        occurrence.source_kind = "ContactsVcf";
        occurrence.position = row.column_int64(1);
        const std::string_view stored = row.column_text(2);
        // The reverse of the mapping in stored_classification: a stored "Empty" leaves as
        // "EmptyCard", the word the filter uses. The two places have to change together.
        occurrence.classification = stored == "Empty" ? std::string("EmptyCard") : std::string(stored);
        occurrence.contact_id = finding_optional_integer(row, 3);
        occurrence.contact_name = finding_optional_text(row, 4);
        occurrence.physical_line_start = row.column_int64(5);
        occurrence.property_count = row.column_int64(6);
        occurrence.effective_contact_name = finding_optional_text(row, 7);
        // Without an effective state row this stays unset, which is different from false, meaning
        // a state row that says not removed.
        if (const auto removed = finding_optional_integer(row, 8)) occurrence.contact_removed = *removed != 0;
        return occurrence;
      });
}

}  // namespace

// The import's source kind decides which table is read, which filter words apply and which mapper
// builds the rows. Count and page share one condition text, and the result has the same shape for
// both kinds.
std::expected<OccurrencePage, domain::ViewError> read_import_occurrences_page(
    sqlite::Connection& connection, std::int64_t import_id, const std::vector<OccurrenceClassification>& filter,
    const domain::PageDefinition& page, std::int64_t preview_revision) {
  std::string file_name;
  bool contact_import = false;
  {
    auto statement = prepare_bound(connection, kImportKindSql, SqlParams{import_id});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    // The lookup of the kind also serves as the existence check, so no separate query is needed
    // for NOT_FOUND.
    if (*step != sqlite::StepResult::Row) return fail_with("NOT_FOUND");
    if (statement->column_type(0) != sqlite::ColumnType::Text ||
        statement->column_type(1) != sqlite::ColumnType::Text) {
      return unavailable();
    }
    // Every kind other than ContactsVcf is handled as a transaction import, so a new kind would
    // need a branch of its own.
    contact_import = statement->column_text(0) == "ContactsVcf";
    file_name = std::string(statement->column_text(1));
  }
  // The alias must match the one in the table text below it, because the conditions are built from
  // the alias and the FROM clause from the table.
  const std::string alias = contact_import ? "co" : "o";
  const std::string_view table = contact_import ? "card_occurrence co" : "transaction_occurrence o";
  SqlParams params;
  std::string conditions = alias + ".import_id=" + push_param(params, import_id);
  // An empty filter means no restriction. That differs from a filter whose words all fail to
  // apply, which is handled below.
  if (!filter.empty()) {
    std::string placeholders;
    for (const OccurrenceClassification word : filter) {
      const auto stored = stored_classification(word, contact_import);
      // Words that do not fit this kind of import are skipped, so New with EmptyCard on a
      // transaction import filters on "New" alone.
      if (!stored) continue;
      if (!placeholders.empty()) placeholders += ',';
      placeholders += push_param(params, sql_text(*stored));
    }
    // When no word applies, the condition becomes 1=0 and nothing matches. Leaving the condition
    // out instead would return every row: EmptyCard alone on a transaction import must give count
    // 0, not the whole import.
    conditions += placeholders.empty() ? " AND 1=0" : " AND " + alias + ".classification IN (" + placeholders + ")";
  }
  auto count = run_count_query(connection, "SELECT count(*) FROM " + std::string(table) + " WHERE " + conditions,
                               clone_sql_params(params));
  if (!count) return std::unexpected(count.error());
  auto window = page_window(params, page);
  if (!window) return std::unexpected(window.error());
  // Starts as a success with an empty vector, and one of the two branches below replaces it.
  std::expected<std::vector<OccurrenceRow>, domain::ViewError> rows;
  if (contact_import) {
    // The contact name appears twice on purpose of the result: column 4 from contact and column 7
    // from contact_effective_state. The property count is a subselect, so a card with several
    // properties still gives one row and a card with none gives 0.
    const std::string sql =
        "SELECT co.card_id,co.card_ordinal,co.classification,co.contact_id,c.display_name,co.physical_line_start,"
        "(SELECT count(*) FROM card_property p WHERE p.card_id=co.card_id),e.display_name,e.removed FROM "
        "card_occurrence co LEFT JOIN contact c ON c.contact_id=co.contact_id LEFT JOIN contact_effective_state e ON "
        "e.contact_id=co.contact_id WHERE " +
        conditions + " ORDER BY co.card_ordinal " + *window;
    rows = read_import_card_occurrences(connection, sql, params, import_id, file_name);
  } else {
    // Four columns stand before the raw cells, matching the offset 4 in the mapper. The LEFT JOIN
    // keeps rows without a transaction, such as empty ones, so the page agrees with the count,
    // which is taken without the join.
    const std::string sql = "SELECT o.occurrence_id,o.source_record,o.classification,b.transaction_number," +
                            raw_cell_columns() +
                            " FROM transaction_occurrence o LEFT JOIN business_transaction b ON "
                            "b.transaction_id=o.transaction_id WHERE " +
                            conditions + " ORDER BY o.source_record " + *window;
    rows = read_import_transaction_occurrences(connection, sql, params, import_id, file_name);
  }
  if (!rows) return std::unexpected(rows.error());
  if (*count < 0) return unavailable();
  return OccurrencePage{std::move(*rows), *count, preview_revision};
}

}  // namespace tovren::committed
