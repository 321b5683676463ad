// The side-by-side page of a sealed statement preview.
#include "application/import/preview/side_by_side.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/preview_json.h"
#include "application/import/preview/staged_record.h"
#include "infrastructure/staging/plan_guard.h"

namespace tovren::import_preview {
namespace {

// Builds one page of the staged rows that share a chosen row's transaction number, each paired
// with its committed counterpart where one is stored. The job opens the preview, turns a cursor
// handle into a token and asks for the page; that step verifies the seal, decodes the token to an
// offset, finds the number and reads the group. Cells stay at full length until the job cuts them
// for the reply, so differences are found on complete text. Inner steps fail with a three-value
// code, which the job turns into a reply error in one place.
enum class SideFailure : std::uint8_t { BadFilter, CursorMismatch, Unavailable };

// Unavailable leaves the switch for the shared last return, so a value outside the listed cases
// would also give PREVIEW_UNAVAILABLE.
domain::ImportError error_of(SideFailure failure) {
  switch (failure) {
    case SideFailure::BadFilter: return preview_error("INVALID_FILTER");
    case SideFailure::CursorMismatch: return preview_error("CURSOR_MISMATCH");
    case SideFailure::Unavailable: break;
  }
  return preview_error("PREVIEW_UNAVAILABLE");
}

// read_staged_group fills the fields up to the raw cells; read_committed_side adds the last two
// afterwards, because it compares against raw.
struct StagedSide {
  std::uint32_t source_row = 0;
  std::int64_t outcome = 0;
  std::optional<std::int64_t> related;
  std::optional<std::uint32_t> first;
  std::array<std::string, kRawColumnCount> raw;
  // The committed transaction id (at least 1) with its cells; empty when no committed row is
  // stored for this source row.
  std::optional<std::pair<std::int64_t, std::array<std::string, kRawColumnCount>>> committed;
  // Zero-based raw column indices in ascending order; stays empty when there is no committed side
  // to compare.
  std::vector<std::uint8_t> differing;
};

// The token is set only when a further row was seen beyond this page.
struct SidePage {
  std::vector<StagedSide> rows;
  std::optional<std::string> next_token;
};

// The largest 64-bit value has 20 digits, so 24 bytes suffice. to_chars writes no terminating
// zero, hence the string is built from the two pointers.
std::string decimal(std::uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// The plan is checked on the same text that is then prepared, values included. A refused plan and
// a failed prepare both end as Unavailable.
std::expected<sqlite::Statement, SideFailure> checked_statement(sqlite::Connection& c, const std::string& sql) {
  if (!staging::check_query_plan(c, sql)) return std::unexpected(SideFailure::Unavailable);
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(SideFailure::Unavailable);
  return std::move(*statement);
}

// Runs one query per staged row and completes the rows in place. Any failure abandons the whole
// page, so a half-filled vector does not reach the reply.
std::expected<void, SideFailure> read_committed_side(sqlite::Connection& c, std::vector<StagedSide>& rows) {
  const std::string prefix =
      "SELECT committed_transaction_id, " + raw_column_list() + " FROM side_by_side_committed WHERE source_row = ";
  for (StagedSide& row : rows) {
    auto statement = checked_statement(c, prefix + decimal(row.source_row) + ";");
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return std::unexpected(SideFailure::Unavailable);
    // No committed row is a normal result: the row keeps an empty committed side and an empty
    // difference list.
    if (*step == sqlite::StepResult::Done) continue;
    if (statement->column_type(0) != sqlite::ColumnType::Integer || statement->column_int64(0) < 1)
      return std::unexpected(SideFailure::Unavailable);
    std::array<std::string, kRawColumnCount> values;
    for (std::size_t i = 0; i < kRawColumnCount; ++i) {
      const int column = 1 + static_cast<int>(i);
      if (statement->column_type(column) != sqlite::ColumnType::Text) return std::unexpected(SideFailure::Unavailable);
      values[i] = std::string(statement->column_text(column));
      // Compares the uncut texts byte for byte. Two cells that differ only beyond the display cut
      // are therefore marked as differing although the reply shows them alike.
      if (values[i] != row.raw[i]) row.differing.push_back(static_cast<std::uint8_t>(i));
    }
    row.committed.emplace(statement->column_int64(0), std::move(values));
    // A second step must report the end: two committed rows for one source row would leave it open
    // which one to show.
    auto second = statement->step();
    if (!second || *second != sqlite::StepResult::Done) return std::unexpected(SideFailure::Unavailable);
  }
  return {};
}

// Reads up to five rows from the offset: four for the page and one that tells whether more follow,
// so the limit in the text must stay one above kSideBySidePageRows. A number with a zero byte is
// refused first, because SQLite stops reading SQL text at that byte and the literal would be left
// unclosed. Ordering by source row keeps offsets stable from page to page.
std::expected<std::vector<StagedSide>, SideFailure> read_staged_group(sqlite::Connection& c, std::string_view number,
                                                                     std::uint64_t offset) {
  // 1.
  if (number.find('\0') != std::string_view::npos) return std::unexpected(SideFailure::BadFilter);
  // 2.
  const std::string sql = "SELECT * FROM transactions WHERE raw_a = " + sql_string_literal(number) +
                          " ORDER BY source_row ASC LIMIT 5 OFFSET " + decimal(offset) + ";";
  auto statement = checked_statement(c, sql);
  if (!statement) return std::unexpected(statement.error());
  // The columns by name (the statement reads every column).
  std::optional<int> source_row, outcome, related, first, raw_a;
  for (int i = 0; i < statement->column_count(); ++i) {
    const std::string_view name = statement->column_name(i);
    if (name == "source_row") source_row = i;
    else if (name == "outcome") outcome = i;
    else if (name == "related_committed_transaction_id") related = i;
    else if (name == "first_staged_row") first = i;
    else if (name == "raw_a") raw_a = i;
  }
  // Each of these columns is required; without this check the dereferences below would read empty
  // optionals.
  if (!source_row || !outcome || !related || !first || !raw_a) return std::unexpected(SideFailure::Unavailable);
  std::vector<StagedSide> rows;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(SideFailure::Unavailable);
    if (*step == sqlite::StepResult::Done) break;
    const sqlite::Statement& s = *statement;
    // 3.
    StagedSide row;
    if (s.column_type(*source_row) != sqlite::ColumnType::Integer || s.column_type(*outcome) != sqlite::ColumnType::Integer)
      return std::unexpected(SideFailure::Unavailable);
    const std::int64_t number_row = s.column_int64(*source_row);
    row.outcome = s.column_int64(*outcome);
    // Checked before the narrowing cast and before the outcome is used as an index: 0 to 5 matches
    // the six entries of kOutcomeNames, which the job reads without a check of its own.
    if (number_row < 1 || number_row > 4'294'967'295LL || row.outcome < 0 || row.outcome > 5)
      return std::unexpected(SideFailure::Unavailable);
    row.source_row = static_cast<std::uint32_t>(number_row);
    // Null means no related transaction; a present value must be a positive integer.
    if (s.column_type(*related) != sqlite::ColumnType::Null) {
      if (s.column_type(*related) != sqlite::ColumnType::Integer || s.column_int64(*related) < 1)
        return std::unexpected(SideFailure::Unavailable);
      row.related = s.column_int64(*related);
    }
    if (s.column_type(*first) != sqlite::ColumnType::Null) {
      const std::int64_t value = s.column_int64(*first);
      if (s.column_type(*first) != sqlite::ColumnType::Integer || value < 1 || value > 4'294'967'295LL)
        return std::unexpected(SideFailure::Unavailable);
      row.first = static_cast<std::uint32_t>(value);
    }
    for (std::size_t i = 0; i < kRawColumnCount; ++i) {
      // Only raw_a is found by name. The other cells are read by position after it, so the table
      // must keep its raw columns adjacent and in the order of raw_column_list.
      const int column = *raw_a + static_cast<int>(i);
      if (s.column_type(column) != sqlite::ColumnType::Text) return std::unexpected(SideFailure::Unavailable);
      row.raw[i] = std::string(s.column_text(column));
    }
    rows.push_back(std::move(row));
  }
  // 4.
  if (auto committed = read_committed_side(c, rows); !committed) return std::unexpected(committed.error());
  return rows;
}

// Works in a fixed order: the seal is verified before the token is decoded, and the number is
// looked up only after that. Row 0 is refused because source rows start at 1.
std::expected<SidePage, SideFailure> query_side_by_side_page(StagedPreview& preview, std::uint32_t source_row,
                                                             const std::optional<std::string>& token) {
  // 1.
  if (source_row == 0) return std::unexpected(SideFailure::BadFilter);
  // 2.
  const std::uint8_t filter[4] = {static_cast<std::uint8_t>(source_row >> 24),
                                  static_cast<std::uint8_t>(source_row >> 16),
                                  static_cast<std::uint8_t>(source_row >> 8), static_cast<std::uint8_t>(source_row)};
  // Covers the row number as four bytes, highest first: row 258 gives 0, 0, 1, 2. The same digest
  // goes into decoding and encoding, which ties a token to its row.
  const Sha256Digest digest = cursor_filter_digest(kSideBySidePageKind, filter);
  // 3. and 4.
  sqlite::Connection* c = preview.scratch();
  if (c == nullptr) return std::unexpected(SideFailure::Unavailable);
  const staging::SealRecord& seal = preview.seal();
  if (!verify_sealed_preview(preview.record(), *c, seal)) return std::unexpected(SideFailure::Unavailable);
  // 5.
  std::uint64_t offset = 0;
  // Without a token the offset stays 0, the first page.
  if (token) {
    auto decoded = decode_cursor_token(*token, seal, kSideBySidePageKind, 0, digest);
    if (!decoded) return std::unexpected(SideFailure::CursorMismatch);
    offset = *decoded;
  }
  // 6.
  c = preview.scratch();
  if (c == nullptr) return std::unexpected(SideFailure::Unavailable);
  // 7.
  if (!staging::check_query_plan(*c, "SELECT raw_a FROM transactions WHERE source_row = " + decimal(source_row) + ";"))
    return std::unexpected(SideFailure::Unavailable);
  // Must stay the same text as the one checked above, since the plan check covers only the text it
  // was given.
  const std::optional<std::string> number =
      read_single_text(*c, "SELECT raw_a FROM transactions WHERE source_row = " + decimal(source_row) + ";");
  // A blank number is no usable key: the group query would collect the other rows holding the same
  // blank text.
  if (!number || !has_visible_text(*number)) return std::unexpected(SideFailure::BadFilter);
  // 8. and 9.
  auto rows = read_staged_group(*c, *number, offset);
  if (!rows) return std::unexpected(rows.error());
  // The chosen row itself carries the number, so an empty first page means the data contradicts
  // itself. At a later offset an empty page is accepted.
  if (rows->empty() && offset == 0) return std::unexpected(SideFailure::Unavailable);
  // 10.
  SidePage page;
  page.rows = std::move(*rows);
  // With five rows read at offset 4, the fifth is dropped and the token carries offset 8, where
  // that row comes first. With four or fewer there is no token.
  if (page.rows.size() > kSideBySidePageRows) {
    page.rows.resize(kSideBySidePageRows);
    page.next_token = encode_cursor_token(seal, kSideBySidePageKind, 0, digest, offset + kSideBySidePageRows);
  }
  return page;
}

// Keeps the cut text alone and drops the flag that says whether a cell was shortened.
std::vector<std::string> cut_values(const std::array<std::string, kRawColumnCount>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const std::string& v : values) out.push_back(cut_text(v, kShortTextCutBytes).text);
  return out;
}

}  // namespace

// For example, A'1 becomes 'A''1'. Zero bytes pass through unchanged, so the caller must refuse
// them beforehand.
std::string sql_string_literal(std::string_view text) {
  std::string out = "'";
  for (const char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// The payload, such as "sbs|12" for row 12, is used both to look up the incoming handle and to
// register the next one, so the two uses must keep the same form.
PreviewResult<SideBySidePage> query_side_by_side_job(HostContext& context, std::uint32_t source_row,
                                                     const std::optional<std::string>& cursor_handle) {
  // 1.
  StagedPreview preview(context);
  if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
  // 2.
  const std::string payload = "sbs|" + decimal(source_row);
  // 3.
  CursorRegistry& registry = cursor_registry(context);
  std::optional<std::string> token;
  if (cursor_handle) {
    // An overlong handle is answered as not found before the registry is asked.
    if (cursor_handle->size() > kMaxCursorHandleBytes) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
    auto position = registry.lookup_cursor(*cursor_handle, payload);
    if (!position) return std::unexpected(std::move(position.error()));
    // This page continues by token; a position of another kind, such as the plain offset of the
    // records page, cannot be decoded here.
    if (position->kind != CursorPosition::Kind::Token) return std::unexpected(preview_error("CURSOR_MISMATCH"));
    token = std::move(position->text);
  }
  // 4.
  auto side = query_side_by_side_page(preview, source_row, token);
  if (!side) return std::unexpected(error_of(side.error()));
  // 5.
  SideBySidePage page;
  for (StagedSide& row : side->rows) {
    SideBySideRow out;
    out.source_row = row.source_row;
    out.classification = std::string(kOutcomeNames[static_cast<std::size_t>(row.outcome)]);
    out.staged = cut_values(row.raw);
    if (row.committed) out.committed = CommittedSide{row.committed->first, cut_values(row.committed->second)};
    out.differing = std::move(row.differing);
    out.first_staged_row = row.first;
    out.related_committed_transaction_id = row.related;
    page.rows.push_back(std::move(out));
  }
  if (side->next_token) {
    auto handle = registry.register_cursor(payload, CursorPosition::token(std::move(*side->next_token)));
    if (!handle) return std::unexpected(std::move(handle.error()));
    // Set before the size guard below, so that the guard measures the page with its handle.
    page.next_cursor_handle = std::move(*handle);
  }
  // 6.
  if (auto fits = guard_reply(side_by_side_page_json(page), kMaxResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return page;
}

}  // namespace tovren::import_preview
