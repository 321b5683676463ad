// The committed view commands over one transaction and one import: the
// transaction detail (committed_transaction_detail), the occurrences page of
// a transaction (committed_transaction_occurrences_page), and the
// occurrences and findings pages of an import
// (history_import_occurrences_page, history_import_findings_page): their
// argument checks, the call of the committed views port, the row and reply
// budgets and the reply shapes. Every reply object keeps its keys in the
// order written here.
//
// Runs on the blocking pool inside the view command frame
// (commands/view_frame.h); nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "application/committed/committed_views.h"
#include "base/json.h"
#include "commands/view_frame.h"
#include "domain/view_error.h"

namespace tovren::commands {

// The longest transaction number, in characters.
inline constexpr std::size_t kMaxTransactionNumberChars = 32'767;
// The longest finding or occurrence filter, in bytes of its compact JSON
// text.
inline constexpr std::size_t kMaxFindingFilterBytes = 4'096;

// An empty number, or one of more than kMaxTransactionNumberChars
// characters (counted as code points), is INVALID_FILTER.
std::expected<void, domain::ViewError> check_transaction_number(std::string_view number);

// The filter value: an object with the optional keys severity and code
// (each a text or null), or an array of up to two such values (severity,
// code). INVALID_FILTER for a compact text over kMaxFindingFilterBytes, any
// other shape, a severity other than "Warning" and "Info", and a code that
// is empty, longer than 64 bytes or holds a byte outside A-Z, 0-9 and "_".
std::expected<committed::FindingFilter, domain::ViewError> parse_finding_filter(const json::Json& value);

// The 15 keys of a committed finding row, in order.
json::Json committed_finding_row_json(const committed::ImportFindingRow& row);
// Adds the member `key`: an array of the rows.
void serialize_committed_finding_rows(json::Json& object, std::string_view key,
                                      const std::vector<committed::ImportFindingRow>& rows);

// In order: the import id of at least 1, the filter, the page (INVALID_FILTER
// or the page's own errors), the port's page, then the rows within the row
// budget. The reply {rows, count, revision, next_offset}.
ViewReply run_import_findings_page(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                   std::int64_t import_id, const json::Json& filter, const json::Json& page);

// The filter value: an object with the one optional key classifications
// (an array of texts), or an array of at most one such array. The words
// ("New", "Duplicate", "InFileDuplicate", "EmptyRow", "EmptyCard") in the
// order given. INVALID_FILTER for a compact text over
// kMaxFindingFilterBytes, any other shape, a word outside the list and a
// word given twice.
std::expected<std::vector<committed::OccurrenceClassification>, domain::ViewError> parse_occurrence_filter(
    const json::Json& value);

// In order: the import id of at least 1, the filter, the page
// (INVALID_FILTER or the page's own errors), the port's page, then
// build_occurrence_page.
ViewReply run_import_occurrences_page(const committed_services::CommittedViews& views,
                                      const app::SessionTicket& ticket, std::int64_t import_id,
                                      const json::Json& filter, const json::Json& page);

// The port's occurrences within the row budget: {rows, count, revision,
// next_offset}.
ViewReply build_occurrence_page(const committed::OccurrencePage& page, std::uint64_t offset);

// In order: the number, the page, the port's page, build_occurrence_page.
ViewReply run_transaction_occurrences_page(const committed_services::CommittedViews& views,
                                           const app::SessionTicket& ticket, std::string_view transaction_number,
                                           const json::Json& page);

// The whole detail, save_contact first and revision last.
json::Json transaction_detail_json(const committed::TransactionDetail& detail);
json::Json matching_explanation_json(const committed::MatchingExplanation& explanation);

// In order: the number, the port's detail, the reply size
// (RESPONSE_TOO_LARGE above kMaxViewReplyBytes).
ViewReply run_transaction_detail(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                 std::string_view transaction_number);

}  // namespace tovren::commands
