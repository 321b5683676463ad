// What became of a contact change request, read back from its change batch
// (find_batch_by_request), and one page of a contact's change history,
// newest first. Both run on a read snapshot and write nothing.
//
// Contract: runs cached statements on the given connection on the caller's
// thread; database failures are mapped by contact_change_sql_error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/contact_change_replies.h"
#include "domain/contact_change_request.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::committed {

using domain::contact_change::ContactChangeOutcome;

// The 32 bytes of a request id (64 lower-case hexadecimal characters), or
// none for any other text.
std::optional<std::array<std::uint8_t, 32>> parse_request_id(std::string_view text);

// The applied outcome of the request's batch, with its matching_relevant flag.
struct BatchOutcome {
  ContactChangeOutcome outcome;
  bool matching_relevant = false;
};

// In order: a malformed id is INVALID_CONTACT_REQUEST; no batch gives none;
// a "VcfRestore" batch is CONTACT_ACTION_INVALID; a stored digest other than
// `expected_digest` (when given) is CONTACT_REQUEST_REUSED; a source
// transaction that is no longer active is CONTACT_CHANGE_FAILED
// ("Persistence"); a negative count is PERSISTENCE_UNAVAILABLE; an id out of
// 1..2^53-1 is CONTACT_LIMIT_EXCEEDED; an outcome whose JSON passes 16,384
// bytes is PERSISTENCE_UNAVAILABLE.
ContactChangeResult<std::optional<BatchOutcome>> find_batch_by_request(
    sqlite::Connection& connection, std::string_view request_id, const std::optional<Sha256Digest>& expected_digest);

struct ContactHistoryEntry {
  std::int64_t event_id = 0;
  std::int64_t batch_id = 0;
  std::int64_t contact_id = 0;
  std::optional<std::int64_t> previous_event_id;
  std::string kind;
  std::string display_name;
  bool removed = false;
  std::int64_t phone_count = 0;
  std::string occurred_at;
  std::string from_revision;
  std::string to_revision;
  bool operator==(const ContactHistoryEntry&) const = default;
};

struct ContactHistoryPage {
  std::vector<ContactHistoryEntry> entries;
  std::int64_t count = 0;
  std::uint64_t next_offset = 0;
  bool more = false;
  std::string revision;
};

// The reads of the history page after the read frame: the rule identity; a
// page revision other than the preview revision's decimal text is
// VIEW_STALE; an unknown contact NOT_FOUND; then the count and the page
// (an unreadable row PERSISTENCE_UNAVAILABLE, an id out of range
// CONTACT_LIMIT_EXCEEDED).
ContactChangeResult<ContactHistoryPage> read_contact_history_page(sqlite::Connection& connection,
                                                                   std::int64_t contact_id,
                                                                   const domain::contact_change::PageRequest& page);

}  // namespace tovren::committed
