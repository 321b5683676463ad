// The activity feed's records and the small readers its page, its export
// detail and its batch members share: the stamp instant, the activity
// integrity notice, the account reference with its role, the identifier
// check of JSON replies, the stored filter reader, one recorded export, and
// the kind-specific detail of one feed entry with the record's JSON form.
//
// Every reader runs on a read snapshot its caller holds and writes nothing.
// Every failure is a ViewError with the query message. The activity
// integrity notice ("Tovren: activity integrity failure.\n" on standard
// error, then PERSISTENCE_UNAVAILABLE) marks stored data that breaks an
// invariant of the feed; it is written once, where the fault is found.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sqlite_connection.h"
#include "domain/activity_filter.h"
#include "domain/view_error.h"

namespace tovren::committed {

using ActivityResult = std::expected<void, domain::ViewError>;

// Writes the notice and answers PERSISTENCE_UNAVAILABLE.
std::unexpected<domain::ViewError> activity_integrity_failure();

// A one-parameter EXISTS statement with the id bound to ?1.
std::expected<bool, domain::ViewError> row_exists_by_id(sqlite::Connection& connection, std::string_view sql,
                                                       std::int64_t id);
inline constexpr std::string_view kAccountExistsSql = "SELECT EXISTS(SELECT 1 FROM account WHERE account_id=?1)";
inline constexpr std::string_view kContactExistsSql = "SELECT EXISTS(SELECT 1 FROM contact WHERE contact_id=?1)";

// The instant of a stamp in Unix milliseconds. A text of another shape, or
// one SQLite cannot place (month 13), is the notice; a database failure is
// PERSISTENCE_UNAVAILABLE alone.
std::expected<std::int64_t, domain::ViewError> activity_timestamp_ms(sqlite::Connection& connection,
                                                                    std::string_view stamp);

std::expected<std::int64_t, domain::ViewError> read_applied_schema_version(sqlite::Connection& connection);

struct AccountReference {
  std::int64_t account_id = 0;
  std::string account;
  std::optional<std::string> label;
  std::string role;  // "Current", "Previous" or "Legacy"
  bool operator==(const AccountReference&) const = default;
};

// An id outside 1 .. 2^53 - 1 is the notice; no row is PERSISTENCE_UNAVAILABLE.
std::expected<AccountReference, domain::ViewError> read_account_reference(sqlite::Connection& connection,
                                                                         std::int64_t account_id);
json::Json encode_account_reference(const std::optional<AccountReference>& reference);

// Every number under a key of at least 3 bytes ending in "_id", at any
// depth, is an integer in 1 .. 2^53 - 1; otherwise the notice.
ActivityResult check_json_identifiers(const json::Json& value);

// Exactly one JSON value, optionally with white space around it; otherwise
// the notice.
std::expected<json::Json, domain::ViewError> parse_stored_filter_json(std::string_view text);

struct ExportDetail {
  std::int64_t export_id = 0;
  std::string scope_kind;
  std::string layout;
  std::optional<std::int64_t> import_id;
  std::int64_t row_count = 0;
  std::string file_name;
  std::string file_sha256;  // 64 lower-case hexadecimal digits
  std::int64_t file_size = 0;
  bool overwrote_existing = false;
  std::string recorded_by;
  std::string exported_at;
  std::string snapshot_revision;  // decimal
  std::string rule_version;
  std::optional<AccountReference> account;
  std::optional<json::Json> filter;
};

// All fifteen members in order, absent ones null.
json::Json encode_export_detail(const ExportDetail& detail);

// One recorded export. ACTIVITY_REF_UNKNOWN below schema version 9, for no
// such export, and (with the filter asked for) when the expected account
// and the stored one differ; the notice for an unreadable filter or an
// identifier out of range.
std::expected<ExportDetail, domain::ViewError> read_export_event(sqlite::Connection& connection,
                                                                std::int64_t export_id, bool include_filter,
                                                                std::optional<std::int64_t> expected_account);

// The kind-specific facts of one entry: a JSON object that begins with
// "kind" and continues with the kind's members in their order.
struct ActivityDetail {
  domain::ActivityKind kind = domain::ActivityKind::ImportCommitted;
  json::Json members;
};

struct ActivityRecord {
  std::string key;  // kind name, ":", source id
  domain::ActivityKind kind = domain::ActivityKind::ImportCommitted;
  std::string occurred_at;
  std::string attribution;  // "Account", "Workspace" or "MultipleAccounts"
  std::optional<AccountReference> account;
  ActivityDetail detail;
};

// One query per kind with the entry's id bound to ?1. No row or a NULL in a
// required column is PERSISTENCE_UNAVAILABLE without the notice.
// `account_known`: the entry belongs to one account that the record names;
// an instant-sale review then names its transaction, whatever the scope.
std::expected<ActivityDetail, domain::ViewError> load_activity_detail(sqlite::Connection& connection,
                                                                     domain::ActivityKind kind,
                                                                     const domain::SourceId& source_id,
                                                                     bool account_known);

// {"key", "kind", "occurred_at", "attribution", "account", "detail"}.
json::Json encode_activity_record(const ActivityRecord& record);

// {"transaction_id", "transaction_number"}, or null.
struct TransactionReference {
  std::int64_t transaction_id = 0;
  std::string transaction_number;
};
json::Json encode_transaction_reference(const std::optional<TransactionReference>& reference);

}  // namespace tovren::committed
