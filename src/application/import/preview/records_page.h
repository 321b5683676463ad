// Pages of staged statement records: the records page (chosen by a filter
// and a sort) and the group page (the rows sharing a duplicate hash with a
// selected row). Both build their page with build_records_page: every
// filter value is bound, never written into the text; every accepted
// combination of filter and sort names the index that yields its order, and
// the statement passes the plan guard with its actual values; at most 101
// rows are fetched and at most 100 records built, within a running size
// budget of 65,280 bytes; a next cursor (an offset) is registered under the
// page's cursor payload when more records follow.
//
// Threads: the attempt's import host thread, inside one page job.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"
#include "domain/rule_set.h"

namespace tovren::import_preview {

// Twelve optional texts, in this order; an absent field imposes nothing, a
// present one (even empty) its condition.
struct RecordFilter {
  std::optional<std::string> classification, account, transaction_type, unknown_type_label, direction, currency,
      currency_label, match_status, conflict_state, phone_state, phone_reason, number;
};

enum class RecordSort : std::uint8_t { Row, Time };
// Absent or "row" Row, "time" Time; anything else none (INVALID_FILTER).
std::optional<RecordSort> record_sort_from_argument(const std::optional<std::string>& text);

struct GroupRestriction {
  enum class Basis : std::uint8_t { Raw, Value };
  Basis basis = Basis::Raw;
  std::vector<std::uint8_t> hash;
};

struct GroupSelector {
  std::string basis;  // "raw" or "value"
  std::uint32_t source_row = 0;
};

inline constexpr std::size_t kMaxFilterTextBytes = 1'024;
inline constexpr std::int64_t kRecordsPageRows = 100;

PreviewResult<RecordsPage> build_records_page(sqlite::Connection& connection, CursorRegistry& registry,
                                              std::string_view payload, const RecordFilter& filter, RecordSort sort,
                                              const std::optional<GroupRestriction>& group,
                                              const std::optional<std::string>& cursor_handle,
                                              const domain::RuleSet& rules);

// The records cursor payload: "records|", the filter as a compact JSON
// object of all twelve keys (null for an absent field), "|", the sort name.
PreviewResult<std::string> records_cursor_payload(const RecordFilter& filter, RecordSort sort);

// The job bodies (after the base preamble of the host job): the preview
// access checks, then the page.
PreviewResult<RecordsPage> run_records_page_job(HostContext& context, const RecordFilter& filter, RecordSort sort,
                                                const std::optional<std::string>& cursor_handle);
PreviewResult<RecordsPage> run_group_page_job(HostContext& context, const GroupSelector& selector,
                                              const std::optional<std::string>& cursor_handle);

}  // namespace tovren::import_preview
