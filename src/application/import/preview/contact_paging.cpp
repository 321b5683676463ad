// The cursor store, statement helpers, row budget and reply caps of the
// contact preview pages.
#include "application/import/preview/contact_paging.h"

#include <nlohmann/json.hpp>

#include "application/import/preview/import_reply_records.h"
#include "application/import/preview/preview_json.h"
#include "base/hex.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/staging/plan_guard.h"

namespace tovren::import_preview {

// Adds the payload at the back of `entries_` under a fresh random handle. The front is the least
// recently used entry, since a lookup moves its hit to the back, so a full store drops the cursor
// that has gone unused longest, and that handle then reports CURSOR_NOT_FOUND. The handle is made
// before anything is evicted, so a failure there leaves the store unchanged.
PreviewResult<std::string> PreviewCursorStore::register_preview_cursor(CursorPayload payload) {
  auto handle = new_random_handle();
  if (!handle) return std::unexpected(std::move(handle.error()));
  if (entries_.size() >= kContactCursorCapacity) entries_.pop_front();
  entries_.push_back(Entry{*handle, std::move(payload)});
  return std::move(*handle);
}

// Scans by handle and moves a hit to the back, which protects it from the next eviction. The
// payload is returned as a copy and the entry stays, so the same handle can be looked up again.
PreviewResult<CursorPayload> PreviewCursorStore::lookup_preview_cursor(std::string_view handle) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->handle != handle) continue;
    Entry entry = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(entry));
    return entries_.back().payload;
  }
  return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
}

PreviewCursorStore& contact_cursor_store(HostContext& context) {
  return context.preview_stores.get<PreviewCursorStore>();
}

std::string sql_text_literal(std::string_view text) { return database::quote_sql_text(text); }

std::string sql_blob_literal(std::span<const std::uint8_t> bytes) { return "X'" + hex_upper(bytes) + "'"; }

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Counts how many leading rows fit in one page, stopping at the row limit or the byte budget,
// whichever comes first. Rows are never skipped to fit a smaller later one, because the next page
// continues after the last row kept.
PreviewResult<std::size_t> fit_page_rows(const std::vector<json::Json>& rows) {
  std::size_t total = kPageStartBytes;
  std::size_t taken = 0;
  for (const json::Json& row : rows) {
    if (taken == kContactPageRows) break;
    auto length = json_length(row);
    if (!length) return std::unexpected(std::move(length.error()));
    // The extra byte pays for the comma between array elements.
    total += *length + 1;
    if (total > kPageBudgetBytes) break;
    ++taken;
  }
  // A first row that alone exceeds the budget is still taken. With zero rows the cursor could not
  // move forward and paging would stall on that row.
  if (taken == 0 && !rows.empty()) taken = 1;
  return taken;
}

PreviewResult<void> enforce_response_size(const json::Json& reply, std::size_t cap) { return guard_reply(reply, cap); }

PreviewResult<void> guard_contact_statement(sqlite::Connection& connection, std::string_view sql) {
  if (!staging::check_query_plan(connection, sql)) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return {};
}

// The plan check, when asked for, runs before the statement is prepared. Text with a placeholder
// is refused, since nothing here binds values and SQLite would read an unbound parameter as NULL.
PreviewResult<sqlite::Statement> prepare_contact_statement(sqlite::Connection& connection, std::string_view sql,
                                                          bool guarded) {
  if (guarded) {
    if (auto plan = guard_contact_statement(connection, sql); !plan) return std::unexpected(std::move(plan.error()));
  }
  auto statement = connection.prepare(sql);
  if (!statement || statement->parameter_count() != 0) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return std::move(*statement);
}

// Reads the first column of the first row only. No row, a NULL (such as SUM over nothing) or a
// negative number is an error, not a zero.
PreviewResult<std::uint64_t> contact_count(sqlite::Connection& connection, std::string_view sql, bool guarded) {
  auto statement = prepare_contact_statement(connection, sql, guarded);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  auto value = int_column(*statement, 0);
  if (!value || *value < 0) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return static_cast<std::uint64_t>(*value);
}

// The type is tested first because SQLite would otherwise convert: text such as 'abc' would read
// as 0.
std::optional<std::int64_t> int_column(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) != sqlite::ColumnType::Integer) return std::nullopt;
  return statement.column_int64(column);
}

// Accepts 0 to 4294967295; 4294967296 gives nullopt instead of wrapping to 0.
std::optional<std::uint32_t> u32_column(const sqlite::Statement& statement, int column) {
  auto value = int_column(statement, column);
  if (!value || *value < 0 || *value > 0xFFFF'FFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

namespace {

// Decodes each sequence from its lead byte and rejects stray continuation bytes, truncated
// sequences and code points outside Unicode's scalar range. Zero bytes pass, as U+0000 is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms and surrogates: C0 80 decodes to 0, below the two-byte minimum of
    // 0x80, and ED A0 80 decodes to 0xD800.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> text_column(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) != sqlite::ColumnType::Text) return std::nullopt;
  std::string_view text = statement.column_text(column);
  if (!valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

// The outer optional is empty when the column has the wrong type or malformed text; the inner one
// is empty for SQL NULL. Test the outer one first, or bad data passes for an absent value.
std::optional<std::optional<std::string>> nullable_text_column(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::string>();
  auto text = text_column(statement, column);
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

// More rows remain if the query found extra ones or the byte budget cut this page short. With 100
// rows, `fetched_more` false and 40 fitting, the result is 40 and true.
PreviewResult<PageCut> cut_page(const std::vector<json::Json>& rows, bool fetched_more) {
  auto count = fit_page_rows(rows);
  if (!count) return std::unexpected(std::move(count.error()));
  return PageCut{*count, fetched_more || *count < rows.size()};
}

// Writes every row it is given, so the list must already be trimmed to the page cut. The last page
// carries an explicit null handle.
json::Json page_json(std::vector<json::Json> rows, const std::optional<std::string>& next_cursor_handle) {
  json::Json out = json::Json::object();
  out["rows"] = json::Json::array();
  for (json::Json& row : rows) out["rows"].push_back(std::move(row));
  out["next_cursor_handle"] = next_cursor_handle ? json::Json(*next_cursor_handle) : json::Json(nullptr);
  return out;
}

}  // namespace tovren::import_preview
