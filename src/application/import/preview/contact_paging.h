// What the paged contact preview commands share: the attempt's cursor store
// with its typed payloads, the statement helpers for complete SQL texts (no
// bound parameters, the plan guard first), the row budget of a page and the
// reply caps.
//
// Cursor store: at most 64 entries, oldest first. A registration appends a
// new entry under a fresh 48-character handle, dropping the oldest when 64
// are held; a lookup moves the found entry to the newest end and answers a
// copy of its payload (CURSOR_NOT_FOUND when no entry has the handle). The
// entry stays whatever the caller then decides about the payload's kind.
//
// Threads: the attempt's import host thread only; the store has no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/import/preview/preview_access.h"
#include "base/json.h"
#include "base/sqlite_connection.h"

namespace tovren::import_preview {

inline constexpr std::size_t MAX_RESPONSE_BYTES = kMaxResponseBytes;
inline constexpr std::size_t MAX_DETAIL_RESPONSE_BYTES = kMaxDetailResponseBytes;
inline constexpr std::size_t kContactPageRows = 100;
inline constexpr std::size_t kContactCursorCapacity = 64;

struct CardListCursor {
  std::uint32_t last_card_ordinal = 0;
  std::optional<std::uint8_t> classification;
  bool operator==(const CardListCursor&) const = default;
};
enum class CardSearchSort : std::uint8_t { Ordinal, DisplayName };
struct CardSearchCursor {
  std::string query;
  CardSearchSort sort = CardSearchSort::Ordinal;
  std::string last_display_name;
  std::uint32_t last_card_ordinal = 0;
  bool operator==(const CardSearchCursor&) const = default;
};
struct CardPropertiesCursor {
  std::uint32_t card_ordinal = 0;
  std::uint32_t last_property_ordinal = 0;
  bool operator==(const CardPropertiesCursor&) const = default;
};
struct CardPhonesCursor {
  std::uint32_t card_ordinal = 0;
  std::uint32_t last_property_ordinal = 0;
  bool operator==(const CardPhonesCursor&) const = default;
};
struct SharedKeysCursor {
  std::string key;
  std::uint32_t lowest_card_ordinal = 0;
  bool has_group_hash = false;
  std::array<std::uint8_t, 32> group_hash{};
  std::uint8_t section = 0;
  bool operator==(const SharedKeysCursor&) const = default;
};
struct KeyHoldersCursor {
  std::string key;
  std::uint8_t holder_kind = 0;
  std::int64_t holder_id = 0;
  bool operator==(const KeyHoldersCursor&) const = default;
};
struct Mat20Cursor {
  std::int64_t account_id = 0;
  bool operator==(const Mat20Cursor&) const = default;
};
struct Cf20Cursor {
  std::string key;
  bool operator==(const Cf20Cursor&) const = default;
};

using CursorPayload = std::variant<CardListCursor, CardSearchCursor, CardPropertiesCursor, CardPhonesCursor,
                                   SharedKeysCursor, KeyHoldersCursor, Mat20Cursor, Cf20Cursor>;

class PreviewCursorStore {
 public:
  // A new handle (INTERNAL_ERROR only when the random generator fails).
  PreviewResult<std::string> register_preview_cursor(CursorPayload payload);
  PreviewResult<CursorPayload> lookup_preview_cursor(std::string_view handle);
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string handle;
    CursorPayload payload;
  };
  std::deque<Entry> entries_;
};

// The attempt's store, kept among the preview stores of the host context.
PreviewCursorStore& contact_cursor_store(HostContext& context);

// The host-job cursor checks: none without a handle; CURSOR_NOT_FOUND for a
// handle longer than 48 bytes, one not in the store, or a payload of another
// kind. The caller compares the payload's recorded arguments.
template <typename Payload>
PreviewResult<std::optional<Payload>> lookup_contact_cursor(HostContext& context,
                                                             const std::optional<std::string>& handle) {
  if (!handle) return std::optional<Payload>();
  if (handle->size() > kMaxCursorHandleBytes) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
  auto payload = contact_cursor_store(context).lookup_preview_cursor(*handle);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (const Payload* typed = std::get_if<Payload>(&*payload)) return std::optional<Payload>(*typed);
  return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
}

// A single quote, the text with each single quote doubled, a single quote.
std::string sql_text_literal(std::string_view text);
// X'...' with the 64 upper-case hexadecimal digits of the bytes.
std::string sql_blob_literal(std::span<const std::uint8_t> bytes);
bool contains_nul(std::string_view text);

// How many of `rows`, from the front, a page carries: the running total
// starts at 128 and each row adds its JSON length plus 1; the page ends
// before the row that takes it over 65,280, after 100 rows, and always
// carries the first row. INTERNAL_ERROR when a row cannot be written.
PreviewResult<std::size_t> fit_page_rows(const std::vector<json::Json>& rows);

// RESPONSE_TOO_LARGE when the reply's compact JSON is longer than `cap`
// (exactly `cap` bytes pass); INTERNAL_ERROR when it cannot be written.
PreviewResult<void> enforce_response_size(const json::Json& reply, std::size_t cap);

// The plan guard on a complete text (PREVIEW_UNAVAILABLE when refused).
PreviewResult<void> guard_contact_statement(sqlite::Connection& connection, std::string_view sql);
// The statement prepared; PREVIEW_UNAVAILABLE when it fails or reports
// parameters. `guarded` runs the plan guard first.
PreviewResult<sqlite::Statement> prepare_contact_statement(sqlite::Connection& connection, std::string_view sql,
                                                          bool guarded = true);
// A COUNT(*) statement: its first row's column 0 as an integer of 0 or more
// (PREVIEW_UNAVAILABLE otherwise).
PreviewResult<std::uint64_t> contact_count(sqlite::Connection& connection, std::string_view sql,
                                           bool guarded = true);

// Column readers: none when the column holds another type or is out of range.
std::optional<std::int64_t> int_column(const sqlite::Statement& statement, int column);
std::optional<std::uint32_t> u32_column(const sqlite::Statement& statement, int column);
std::optional<std::string> text_column(const sqlite::Statement& statement, int column);
// Text or null; the outer none when the column holds another type.
std::optional<std::optional<std::string>> nullable_text_column(const sqlite::Statement& statement, int column);

// Steps a prepared statement to its end, handing each row to `row`;
// PREVIEW_UNAVAILABLE when a step fails; the first error `row` gives ends it.
template <typename RowFn>
PreviewResult<void> for_each_row(sqlite::Statement& statement, RowFn&& row) {
  for (;;) {
    auto step = statement.step();
    if (!step) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    if (*step == sqlite::StepResult::Done) return {};
    if (PreviewResult<void> taken = row(statement); !taken) return taken;
  }
}

// The cut of a page: how many built rows it carries and whether more rows
// follow (the statement had more, or the budget left built rows out).
struct PageCut {
  std::size_t count = 0;
  bool more = false;
};
PreviewResult<PageCut> cut_page(const std::vector<json::Json>& rows, bool fetched_more);

// The next handle of a cut page: a payload made from its last row
// registered when more rows follow and the page is not empty; none
// otherwise.
template <typename MakePayload>
PreviewResult<std::optional<std::string>> next_cursor(HostContext& context, const PageCut& cut,
                                                      MakePayload&& make_payload) {
  if (!cut.more || cut.count == 0) return std::optional<std::string>();
  auto handle = contact_cursor_store(context).register_preview_cursor(make_payload(cut.count - 1));
  if (!handle) return std::unexpected(std::move(handle.error()));
  return std::optional<std::string>(std::move(*handle));
}

// The page's rows and next handle as JSON members.
json::Json page_json(std::vector<json::Json> rows, const std::optional<std::string>& next_cursor_handle);

}  // namespace tovren::import_preview
