// The activity feed: one page of the merged, newest-first log of what
// happened in a workspace, read as one SQL union over the tables whose
// writers already keep each entry (nothing is stored for the feed; which
// transactions are active, and each import's accounts, come from the committed
// views' derived state), and the members of one bulk instant-sale approval.
//
// Before a page is read the whole selection of the filter's scope, subject
// and kinds is checked (every stamp readable, every integer id in range, no
// bulk approval spread over several accounts), whatever its period and
// cursor: one bad stored entry fails every page of that selection with the
// activity integrity notice. A page is all or nothing.
//
// Contract: runs on the caller's read snapshot and writes nothing. Every
// failure is a ViewError with the query message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/activity_filter.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"
#include "infrastructure/committed/activity_records.h"

namespace tovren::committed {

struct ActivityRow {
  domain::ActivityKey position;
  ActivityRecord record;
};

struct ActivityPage {
  std::vector<ActivityRow> rows;
  // The application time of schema version 9, "YYYY-MM-DDTHH:MM:SSZ".
  std::optional<std::string> rename_export_recording_started_at;
};

// At most `limit` rows after `cursor` (all from the newest when absent).
// ACCOUNT_NOT_FOUND for a scope or subject account that does not exist;
// ACTIVITY_REF_UNKNOWN for a subject transaction that is not an active one
// of that account, or an unknown subject contact; INVALID_FILTER for a
// period bound that does not convert or a `from` not before `to`.
std::expected<ActivityPage, domain::ViewError> read_activity_page(sqlite::Connection& connection,
                                                                 const domain::ActivityFilter& filter,
                                                                 const std::optional<domain::ActivityKey>& cursor,
                                                                 std::uint32_t limit);

struct BatchMember {
  std::int64_t transaction_id = 0;
  std::string transaction_number;
  std::int64_t event_id = 0;
  std::string decided_at;
  std::string underlying_status;
};

struct BatchMembersPage {
  std::vector<BatchMember> rows;  // ascending event_id
  std::int64_t count = 0;
  std::string revision;  // preview_revision in decimal
  std::optional<std::uint64_t> next_offset;
};

// ACCOUNT_NOT_FOUND, then VIEW_STALE (before the batch is looked at), then
// ACTIVITY_REF_UNKNOWN for no such batch, one without active members or one
// of another account.
std::expected<BatchMembersPage, domain::ViewError> read_batch_members_page(sqlite::Connection& connection,
                                                                          std::int64_t account_id,
                                                                          const std::string& batch_id,
                                                                          const domain::PageDefinition& page);

}  // namespace tovren::committed
