// The records page builder and the records and group page jobs.
#include "application/import/preview/records_page.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "application/import/preview/preview_json.h"
#include "application/import/preview/staged_record.h"

namespace tovren::import_preview {
namespace {

// Stands for arguments that cannot be served; unavailable_error stands for a database that cannot
// be read or holds unexpected values.
domain::ImportError invalid_filter() { return preview_error("INVALID_FILTER"); }
domain::ImportError unavailable_error() { return preview_error("PREVIEW_UNAVAILABLE"); }

// read_fetched_row reads these 22 columns by number, 0 for source_row to 21 for match_key. Adding
// or moving one means changing those numbers and kRawFirstColumn, where the raw columns begin.
constexpr std::string_view kFetchColumns =
    "source_row, outcome, related_committed_transaction_id, first_staged_row, interpreted_timestamp, txn_type, "
    "direction, currency_is_ils, amount_minor, total_minor, balance_before_minor, balance_after_minor, "
    "commission_j_minor, commission_k_minor, commission_l_minor, commission_m_minor, fee_minor, match_status, "
    "match_conflict_state, match_reason, match_holder_count, match_key";
constexpr int kRawFirstColumn = 22;
constexpr std::string_view kPhonesSql =
    "SELECT phone_column, state, reason, normalized_key FROM transaction_phones WHERE source_row = ?1 ORDER BY "
    "phone_column";
// At most 17 findings are read for a row, however many are stored, and the second condition means
// that row 0 yields none.
constexpr std::string_view kFindingsSql =
    "SELECT code, reason_code, severity, field_ordinal, related_staged_row, item_count, expected_minor, actual_minor "
    "FROM findings WHERE row = ?1 AND row > 0 ORDER BY finding_id LIMIT 17";

// The longest value, -9223372036854775808, takes 20 characters, so the buffer always suffices and
// the conversion's error code needs no test. to_chars also ignores the locale, so no digit
// grouping can get into the SQL.
std::string count_decimal(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// A text of exactly the limit passes, and so does an empty one, which then selects rows whose
// column is empty.
bool check_filter_text(std::string_view text) {
  return text.size() <= kMaxFilterTextBytes && text.find('\0') == std::string_view::npos;
}

// The texts are later joined with AND and the values bound in list order. The placeholders are
// plain question marks numbered from left to right, so each condition must add its values in the
// same order as its text.
struct Conditions {
  std::vector<std::string> texts;
  std::vector<BindValue> values;
  void add(std::string text) { texts.push_back(std::move(text)); }
  void add(std::string text, BindValue value) {
    texts.push_back(std::move(text));
    values.push_back(std::move(value));
  }
};

// A coded field: `null_name` (when given) selects "column IS NULL", a name of
// `names` "column = ?" with its index.
template <std::size_t N>
bool coded_condition(Conditions& out, const std::optional<std::string>& field, std::string_view column,
                     const std::array<std::string_view, N>& names, std::optional<std::string_view> null_name) {
  // An absent field adds no condition and counts as success; false is kept for a name that is not
  // known.
  if (!field) return true;
  // In SQL "column = NULL" is never true, so rows without a code need their own condition, which
  // binds no value.
  if (null_name && *field == *null_name) {
    out.add(std::string(column) + " IS NULL");
    return true;
  }
  // The position in the names array is the code compared with the column, so reordering such an
  // array changes which rows a name selects.
  const auto index = lookup_name_index(names, *field);
  if (!index) return false;
  out.add(std::string(column) + " = ?", static_cast<std::int64_t>(*index));
  return true;
}

PreviewResult<Conditions> build_conditions(const RecordFilter& f, const std::optional<GroupRestriction>& group) {
  Conditions c;
  // One of these two branches always adds a condition, so the WHERE clause is never empty, even
  // for an empty filter. Rows of outcome 5 appear only when a classification selects them.
  if (!f.classification) {
    c.add("outcome <> 5");
  } else if (!coded_condition(c, f.classification, "outcome", kOutcomeNames, std::nullopt)) {
    return std::unexpected(invalid_filter());
  }
  // Compares the whole raw text exactly, so an account text that was cut for display does not find
  // its rows.
  if (f.account) {
    if (!check_filter_text(*f.account)) return std::unexpected(invalid_filter());
    c.add("raw_d = ?", *f.account);
  }
  if (!coded_condition(c, f.transaction_type, "txn_type", kTxnTypeNames, "Unknown"))
    return std::unexpected(invalid_filter());
  if (f.unknown_type_label) {
    // The label only makes sense for rows without a type code, so combining it with any type but
    // "Unknown" is refused rather than answered with an empty page.
    if (!check_filter_text(*f.unknown_type_label) || (f.transaction_type && *f.transaction_type != "Unknown"))
      return std::unexpected(invalid_filter());
    c.add("txn_type IS NULL AND raw_c = ?", *f.unknown_type_label);
  }
  if (!coded_condition(c, f.direction, "direction", kDirectionNames, "Unrecognized"))
    return std::unexpected(invalid_filter());
  if (f.currency) {
    if (*f.currency == "ILS") c.add("currency_is_ils = 1");
    else if (*f.currency == "Other") c.add("currency_is_ils = 0");
    else return std::unexpected(invalid_filter());
  }
  if (f.currency_label) {
    // As with the type label: it goes with "Other" or with no currency filter, and "ILS" beside it
    // is refused.
    if (!check_filter_text(*f.currency_label) || (f.currency && *f.currency != "Other"))
      return std::unexpected(invalid_filter());
    c.add("currency_is_ils = 0 AND raw_g = ?", *f.currency_label);
  }
  if (!coded_condition(c, f.match_status, "match_status", kMatchStatusNames, "NotEvaluated"))
    return std::unexpected(invalid_filter());
  if (!coded_condition(c, f.conflict_state, "match_conflict_state", kConflictStateNames, "NotEvaluated"))
    return std::unexpected(invalid_filter());
  // State and reason share one EXISTS, so a single phone of the row must meet both. A row with one
  // phone of the wanted state and another with the wanted reason does not match; two separate
  // EXISTS would let it through.
  if (f.phone_state || f.phone_reason) {
    std::string text = "EXISTS (SELECT 1 FROM transaction_phones p WHERE p.source_row = transactions.source_row";
    std::vector<BindValue> values;
    if (f.phone_state) {
      const auto state = lookup_name_index(kPhoneStateNames, *f.phone_state);
      if (!state) return std::unexpected(invalid_filter());
      text += " AND p.state = ?";
      values.emplace_back(static_cast<std::int64_t>(*state));
    }
    if (f.phone_reason) {
      const auto reason = lookup_name_index(kPhoneReasonNames, *f.phone_reason);
      if (!reason) return std::unexpected(invalid_filter());
      text += " AND p.reason = ?";
      values.emplace_back(static_cast<std::int64_t>(*reason));
    }
    text += ")";
    c.texts.push_back(std::move(text));
    // Added directly because add takes at most one value per text and this one may hold two, state
    // before reason as in the text.
    for (BindValue& v : values) c.values.push_back(std::move(v));
  }
  if (f.number) {
    if (!check_filter_text(*f.number)) return std::unexpected(invalid_filter());
    c.add("raw_a = ?", *f.number);
  }
  if (group) {
    // The hash column must agree with the index that index_and_order picks for the same basis.
    c.add(group->basis == GroupRestriction::Basis::Raw ? "dup15_raw_hash = ?" : "dup15_value_hash = ?", group->hash);
  }
  return c;
}

struct IndexAndOrder {
  std::string_view index;
  std::string_view order;
};

// SQLite refuses to prepare a statement whose INDEXED BY index it cannot use, so each choice here
// depends on a condition that build_conditions adds. A change to one of the two functions has to
// be checked against the other.
PreviewResult<IndexAndOrder> index_and_order(const RecordFilter& f, RecordSort sort,
                                             const std::optional<GroupRestriction>& group) {
  constexpr std::string_view kRowOrder = "source_row";
  // Rows with the same time are ordered by raw_a and then source_row. Pages are cut with OFFSET,
  // so an undecided tie could repeat a row on the next page or skip it.
  constexpr std::string_view kTimeOrder = "timestamp_sort_key, raw_a, source_row";
  // The number decides first, even when a classification or account is also given; those still
  // filter through their conditions. Sorting by time is refused here and for a group.
  if (f.number) {
    if (sort != RecordSort::Row) return std::unexpected(invalid_filter());
    return IndexAndOrder{"INDEXED BY ix_tx_group_raw_a", kRowOrder};
  }
  if (group) {
    if (sort != RecordSort::Row) return std::unexpected(invalid_filter());
    return IndexAndOrder{group->basis == GroupRestriction::Basis::Raw ? "INDEXED BY ix_tx_dup15_raw"
                                                                      : "INDEXED BY ix_tx_dup15_val",
                         kRowOrder};
  }
  // The outcome index is used only for an equality on one classification. The default "outcome <>
  // 5" reads the table without a secondary index.
  if (sort == RecordSort::Row)
    return IndexAndOrder{f.classification ? "INDEXED BY ix_tx_outcome" : "NOT INDEXED", kRowOrder};
  return IndexAndOrder{f.account ? "INDEXED BY ix_tx_account_time" : "INDEXED BY ix_tx_time", kTimeOrder};
}

// Clears ok on a wrong type but never sets it, so many reads can share one flag that is tested
// once at the end. The value returned in that case is meaningless and must not be used unless ok
// still holds.
std::optional<std::int64_t> optional_int(const sqlite::Statement& s, int column, bool& ok) {
  const auto type = s.column_type(column);
  if (type == sqlite::ColumnType::Null) return std::nullopt;
  if (type != sqlite::ColumnType::Integer) ok = false;
  return s.column_int64(column);
}

std::optional<std::string> optional_text(const sqlite::Statement& s, int column, bool& ok) {
  const auto type = s.column_type(column);
  if (type == sqlite::ColumnType::Null) return std::nullopt;
  if (type != sqlite::ColumnType::Text) ok = false;
  return std::string(s.column_text(column));
}

// The first value that no longer fits the 32-bit row number: 4294967295 is accepted, while
// 4294967296 would become 0 in the cast.
constexpr std::int64_t kRowLimit = 4'294'967'296LL;

// Gives none for a row with any unexpected type or range, and build_records_page then fails the
// whole page instead of leaving the row out.
std::optional<FetchedRow> read_fetched_row(const sqlite::Statement& s) {
  bool ok = true;
  FetchedRow row;
  // These three columns may not be NULL, so they are tested at once and not through the shared
  // flag.
  if (s.column_type(0) != sqlite::ColumnType::Integer || s.column_type(1) != sqlite::ColumnType::Integer ||
      s.column_type(7) != sqlite::ColumnType::Integer)
    return std::nullopt;
  const std::int64_t source_row = s.column_int64(0);
  if (source_row < 0 || source_row >= kRowLimit) return std::nullopt;
  row.source_row = static_cast<std::uint32_t>(source_row);
  row.outcome = s.column_int64(1);
  row.related_committed_transaction_id = optional_int(s, 2, ok);
  // NULL leaves the field empty, while a stored 0 is kept as row 0. A wrong type may enter this
  // block too, but the flag rejects the row at the end.
  if (const auto first = optional_int(s, 3, ok)) {
    if (*first < 0 || *first >= kRowLimit) return std::nullopt;
    row.first_staged_row = static_cast<std::uint32_t>(*first);
  }
  row.interpreted_timestamp = optional_text(s, 4, ok);
  row.txn_type = optional_int(s, 5, ok);
  row.direction = optional_int(s, 6, ok);
  row.currency_is_ils = s.column_int64(7) == 1;
  // Entry 0 is column 8 (amount_minor), and the last entry has to be column 16 (fee_minor),
  // because match_status is read from 17. The amounts stay texts here.
  for (std::size_t i = 0; i < row.amounts.size(); ++i) row.amounts[i] = optional_text(s, static_cast<int>(8 + i), ok);
  row.match_status = optional_int(s, 17, ok);
  row.match_conflict_state = optional_int(s, 18, ok);
  row.match_reason = optional_text(s, 19, ok);
  row.match_holder_count = optional_int(s, 20, ok);
  row.match_key = optional_text(s, 21, ok);
  for (std::size_t i = 0; i < kRawColumnCount; ++i) {
    const int column = kRawFirstColumn + static_cast<int>(i);
    // Raw column i sits at 22 + i. Unlike the optional columns, a NULL here rejects the row.
    if (s.column_type(column) != sqlite::ColumnType::Text) return std::nullopt;
    row.raw[i] = std::string(s.column_text(column));
  }
  if (!ok) return std::nullopt;
  return row;
}

// The running total in build_records_page adds up single records. This measures the finished page,
// cursor handle included, against the actual reply cap.
PreviewResult<RecordsPage> enforce_records_page_size(RecordsPage page) {
  if (auto fits = guard_reply(records_page_json(page), kMaxResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return page;
}

}  // namespace

// No argument means row order. Any other text than these two, compared exactly, gives none.
std::optional<RecordSort> record_sort_from_argument(const std::optional<std::string>& text) {
  if (!text || *text == "row") return RecordSort::Row;
  if (*text == "time") return RecordSort::Time;
  return std::nullopt;
}

// Reads the rows first, then turns them into records until the page is full by rows or bytes. The
// payload must be the text that stands for this filter, sort and group, because cursors are looked
// up and registered under it.
PreviewResult<RecordsPage> build_records_page(sqlite::Connection& connection, CursorRegistry& registry,
                                              std::string_view payload, const RecordFilter& filter, RecordSort sort,
                                              const std::optional<GroupRestriction>& group,
                                              const std::optional<std::string>& cursor_handle,
                                              const domain::RuleSet& rules) {
  // 1. The cursor before the filter.
  std::int64_t offset = 0;
  if (cursor_handle) {
    // An overlong handle gets its own early answer without going to the registry.
    if (cursor_handle->size() > kMaxCursorHandleBytes) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
    auto position = registry.lookup_cursor(*cursor_handle, payload);
    if (!position) return std::unexpected(std::move(position.error()));
    // Position kinds other than an offset exist; one of those cannot be continued here.
    if (position->kind != CursorPosition::Kind::Offset) return std::unexpected(preview_error("CURSOR_MISMATCH"));
    if (position->offset < 0) return std::unexpected(invalid_filter());
    offset = position->offset;
  }
  // 2. and 3.
  auto conditions = build_conditions(filter, group);
  if (!conditions) return std::unexpected(std::move(conditions.error()));
  auto index = index_and_order(filter, sort, group);
  if (!index) return std::unexpected(std::move(index.error()));
  // 4.
  std::string sql = "SELECT ";
  sql += kFetchColumns;
  sql += ", ";
  sql += raw_column_list();
  sql += " FROM transactions ";
  sql += index->index;
  sql += " WHERE ";
  // Needs at least one condition, which build_conditions guarantees; otherwise ORDER BY would
  // directly follow WHERE.
  for (std::size_t i = 0; i < conditions->texts.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += conditions->texts[i];
  }
  sql += " ORDER BY ";
  sql += index->order;
  sql += " LIMIT ";
  // Asks for one row more than a page holds. That extra row is not returned; its presence shows
  // that another page follows, without a counting query.
  sql += count_decimal(kRecordsPageRows + 1);
  sql += " OFFSET ";
  sql += count_decimal(offset);
  // 5.
  std::vector<FetchedRow> fetched;
  {
    // The block ends this statement before the phone and finding statements are prepared; the
    // fetched rows are own copies and outlive it.
    auto statement = prepare_preview_statement(connection, sql, conditions->values);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (!bind_values(*statement, conditions->values)) return std::unexpected(unavailable_error());
    for (;;) {
      auto step = statement->step();
      if (!step) return std::unexpected(unavailable_error());
      if (*step == sqlite::StepResult::Done) break;
      auto row = read_fetched_row(*statement);
      if (!row) return std::unexpected(unavailable_error());
      fetched.push_back(std::move(*row));
    }
  }
  // 6.
  const BindValue one[1] = {std::int64_t{1}};
  // Prepared once and handed to materialize_staged_record for each row. The value 1 only
  // accompanies the preparation and is not bound here.
  auto phones = prepare_preview_statement(connection, kPhonesSql, one);
  if (!phones) return std::unexpected(std::move(phones.error()));
  auto findings = prepare_preview_statement(connection, kFindingsSql, one);
  if (!findings) return std::unexpected(std::move(findings.error()));
  // 7.
  RecordsPage page;
  // Starts above zero to leave room for the part of the reply around the records.
  std::size_t running = kPageStartBytes;
  for (const FetchedRow& row : fetched) {
    if (page.rows.size() == static_cast<std::size_t>(kRecordsPageRows)) break;
    auto record = materialize_staged_record(row, *phones, *findings, rules);
    if (!record) return std::unexpected(std::move(record.error()));
    auto length = json_length(staged_record_json(*record));
    if (!length) return std::unexpected(std::move(length.error()));
    // The extra byte is the comma between records: two records of 400 and 600 bytes add 401 and
    // 601, so 1002 on top of the start value.
    running += *length + 1;
    // A total equal to the budget still fits. The record that exceeds it is dropped here and
    // becomes the first of the next page.
    if (running > kPageBudgetBytes) break;
    page.rows.push_back(std::move(*record));
  }
  // Happens when the first record alone exceeds the budget. An empty page with a cursor would
  // point to the same offset again, and the caller would never get past that row.
  if (page.rows.empty() && !fetched.empty()) return std::unexpected(preview_error("RESPONSE_TOO_LARGE"));
  // 8.
  if (page.rows.size() < fetched.size()) {
    // Moves on by the rows returned, not by the rows fetched: from offset 100 with 7 rows on the
    // page the next one starts at 107, so rows held back by the budget are not lost.
    auto handle = registry.register_cursor(
        payload, CursorPosition::at_offset(offset + static_cast<std::int64_t>(page.rows.size())));
    if (!handle) return std::unexpected(std::move(handle.error()));
    page.next_cursor_handle = std::move(*handle);
  }
  // 9.
  return enforce_records_page_size(std::move(page));
}

// Gives the same text for the same filter and sort, which lets a cursor be tied to the query that
// made it. The leading word keeps these payloads apart from those of run_group_page_job.
PreviewResult<std::string> records_cursor_payload(const RecordFilter& f, RecordSort sort) {
  json::Json object = json::Json::object();
  // Has to list every filter field. One left out would give two different filters the same
  // payload, and a cursor of one would then continue the other at a wrong place.
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 12> fields = {{
      {"classification", &f.classification},
      {"account", &f.account},
      {"transaction_type", &f.transaction_type},
      {"unknown_type_label", &f.unknown_type_label},
      {"direction", &f.direction},
      {"currency", &f.currency},
      {"currency_label", &f.currency_label},
      {"match_status", &f.match_status},
      {"conflict_state", &f.conflict_state},
      {"phone_state", &f.phone_state},
      {"phone_reason", &f.phone_reason},
      {"number", &f.number},
  }};
  // Absent fields are written as null and not skipped, so no account filter and a filter for the
  // empty account stay different.
  for (const auto& [key, value] : fields) object[std::string(key)] = *value ? json::Json(**value) : json::Json(nullptr);
  const std::optional<std::string> text = write_json(object);
  if (!text) return std::unexpected(preview_error("INTERNAL_ERROR"));
  return "records|" + *text + "|" + (sort == RecordSort::Row ? "row" : "time");
}

PreviewResult<RecordsPage> run_records_page_job(HostContext& context, const RecordFilter& filter, RecordSort sort,
                                                const std::optional<std::string>& cursor_handle) {
  // Lives until the function returns, so the whole page, cursor registration included, is built
  // while the preview is open.
  StagedPreview preview(context);
  if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
  auto connection = preview.require_scratch();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Made before the filter is checked, so a filter with an unknown name gets a payload too;
  // build_records_page refuses it after it has dealt with the cursor.
  auto payload = records_cursor_payload(filter, sort);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return build_records_page(**connection, cursor_registry(context), *payload, filter, sort, std::nullopt,
                            cursor_handle, context.deps->rule_set());
}

// The group is named by one of its rows: that row's hash is read and every row with the same hash
// is listed. The filter passed on is empty, so rows of outcome 5 stay out. For row 12 and basis
// raw the cursor payload is "group|12|raw", so a cursor belongs to that row and basis, not to the
// hash.
PreviewResult<RecordsPage> run_group_page_job(HostContext& context, const GroupSelector& selector,
                                              const std::optional<std::string>& cursor_handle) {
  StagedPreview preview(context);
  if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
  // 9.
  GroupRestriction group;
  if (selector.basis == "raw") group.basis = GroupRestriction::Basis::Raw;
  else if (selector.basis == "value") group.basis = GroupRestriction::Basis::Value;
  else return std::unexpected(invalid_filter());
  // 10.
  auto connection = preview.require_scratch();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // 1.
  const std::string_view hash_sql = group.basis == GroupRestriction::Basis::Raw
                                        ? "SELECT dup15_raw_hash FROM transactions WHERE source_row = ?1"
                                        : "SELECT dup15_value_hash FROM transactions WHERE source_row = ?1";
  const BindValue row_value[1] = {static_cast<std::int64_t>(selector.source_row)};
  {
    auto statement = prepare_preview_statement(**connection, hash_sql, row_value);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (!bind_values(*statement, row_value)) return std::unexpected(unavailable_error());
    auto step = statement->step();
    if (!step) return std::unexpected(unavailable_error());
    // 2.
    if (*step != sqlite::StepResult::Row || statement->column_type(0) == sqlite::ColumnType::Null)
      return std::unexpected(invalid_filter());
    // A row that does not exist or has no hash is the caller's mistake and was answered as an
    // invalid filter above; a hash of another type means the stored data is not as expected.
    if (statement->column_type(0) != sqlite::ColumnType::Blob) return std::unexpected(unavailable_error());
    const auto blob = statement->column_blob(0);
    // Copies the bytes, because the blob belongs to the statement, which ends with this block.
    group.hash.assign(blob.begin(), blob.end());
  }
  // 3.
  const std::string payload = "group|" + count_decimal(selector.source_row) + "|" + selector.basis;
  // 4.
  return build_records_page(**connection, cursor_registry(context), payload, RecordFilter{}, RecordSort::Row, group,
                            cursor_handle, context.deps->rule_set());
}

}  // namespace tovren::import_preview
