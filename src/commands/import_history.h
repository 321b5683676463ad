// The committed view commands over the import history: the history page
// (history_imports_page) with its filter, one import's detail
// (history_import_detail), and the import void with its preview
// (import_void_preview, import_void). Their argument checks, the calls and
// the reply shapes; every reply object keeps its keys in the order written
// here.
//
// The reads run on the blocking pool inside the view command frame
// (commands/view_frame.h) and write nothing; the void's work is the
// session's (application/committed/import_void.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "application/committed/committed_views.h"
#include "base/json.h"
#include "commands/view_frame.h"
#include "domain/view_error.h"
#include "infrastructure/committed/import_history.h"
#include "infrastructure/committed/import_void.h"

namespace tovren::commands {

// The longest history filter, in bytes of its compact JSON text.
inline constexpr std::size_t kMaxImportFilterBytes = 4'096;
// The longest file-name fragment, in Unicode scalar values.
inline constexpr std::size_t kMaxFileNameFragmentChars = 128;

// The filter value: an object with the optional keys sort, include_voided,
// file_name_contains, source_kind, committed_from and committed_to (null is
// absent), or an array of up to six values in that order. INVALID_FILTER
// for a compact text over kMaxImportFilterBytes, any other shape or value
// type, a sort other than "newest" and "oldest", a source kind other than
// "TransactionsXlsx" and "ContactsVcf", a date that is not a calendar date
// written YYYY-MM-DD, a from date after the to date, and a fragment of more
// than kMaxFileNameFragmentChars characters.
std::expected<committed::ImportFilter, domain::ViewError> parse_import_filter(const json::Json& value);

// The 16 keys of a history row, in order.
json::Json import_history_row_json(const committed::ImportHistoryRow& row);

// In order: the filter (INVALID_FILTER), the page, the port's page, then the
// rows within the row budget: {rows, count, revision, next_offset}.
ViewReply run_imports_page(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                           const json::Json& filter, const json::Json& page);

// The 31 keys of an import's detail, in order.
json::Json import_detail_json(const committed::ImportDetail& detail);

// In order: the import id of at least 1 (INVALID_FILTER), the port's detail,
// the reply size (RESPONSE_TOO_LARGE above kMaxViewReplyBytes).
ViewReply run_import_detail(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                            std::int64_t import_id);

// {import_id, file_name, committed_at, earliest_at, latest_at,
// transactions_hidden, transactions_kept_shared, kept_shared_by,
// kept_shared_by_more, notes_hidden, resolutions_hidden,
// is_latest_statement, preview_token}.
json::Json import_void_preview_json(const committed::ImportVoidPreview& preview);
// {import_id, voided_at, transactions_hidden}.
json::Json import_void_outcome_json(const committed::ImportVoidOutcome& outcome);

}  // namespace tovren::commands
