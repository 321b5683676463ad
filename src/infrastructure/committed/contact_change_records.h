// The contact-change records as their writers and the import commit use
// them: the contact-change error value and its database mapping, the phone
// counts by state, a contact's current state with its retained phones, the
// append of one change event (its phones and the moved head) and an
// account's display.
//
// Contract: every call runs cached statements on the given connection (a
// read snapshot, or a write transaction's connection); the append writes
// inside the caller's open transaction and commits nothing. Runs on the
// caller's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_error.h"
#include "domain/view_error.h"

namespace tovren::committed {

// A contact change's error: its code, the user message and an optional
// detail ("DiskFull", "Persistence").
struct ContactChangeError {
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  bool operator==(const ContactChangeError&) const = default;
};

inline constexpr std::string_view kContactChangeFailedMessage = "The contact operation could not be completed.";
inline constexpr std::string_view kWorkspaceQueryMessage = domain::kViewQueryFailedMessage;

// The error of a code, without detail: the contact-operation message for
// every CONTACT_* code and INVALID_CONTACT_REQUEST; the import's shared
// message for STALE_PREVIEW, PREVIEW_NOT_FOUND and ATTEMPT_NOT_FOUND; the
// account-scope message for ACCOUNT_SCOPE_REQUIRED; the workspace-query
// message for every other code (MATCH_STATE_NOT_CURRENT, VIEW_STALE,
// NOT_FOUND, WORKSPACE_BUSY, PERSISTENCE_UNAVAILABLE, ...).
ContactChangeError contact_change_error(std::string_view code);
// Busy or locked: WORKSPACE_BUSY; a full disk: CONTACT_CHANGE_FAILED with
// "DiskFull"; anything else CONTACT_CHANGE_FAILED with "Persistence".
ContactChangeError contact_change_sql_error(const sqlite::SqliteError& error);
// CONTACT_CHANGE_FAILED with "Persistence".
ContactChangeError contact_change_persistence_error();

template <typename T = void>
using ContactChangeResult = std::expected<T, ContactChangeError>;

// Valid, Invalid, UnsupportedFormat, Ambiguous, Unclassified.
using PhoneStateCounts = std::array<std::int64_t, 5>;
inline constexpr std::array<std::string_view, 5> kPhoneCountStates = {"Valid", "Invalid", "UnsupportedFormat",
                                                                      "Ambiguous", "Unclassified"};

// Over the effective contact phones and the phone entries of transactions;
// an unknown state text fails with CONTACT_CHANGE_FAILED (no detail).
ContactChangeResult<PhoneStateCounts> count_phones_by_state(sqlite::Connection& connection);

// The progress of a running contact change, shared with the job that runs
// it: `done` counts finished steps; `phase` is 0 Running, 1 Cancelling,
// 2 Publishing. Both are read and written without a lock.
struct ChangeProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint8_t> phase{0};
};
inline constexpr std::uint8_t kChangeCancelling = 1;

// One retained phone of a contact in display order.
struct RetainedPhoneState {
  std::string entry_kind;  // "Imported" or "App"
  std::int64_t entry_id = 0;
  std::string raw_value;
  std::string parameters_raw;
  std::string state;   // "Unclassified" without an evaluation
  std::string reason;  // "Unclassified" without an evaluation
  std::optional<std::string> normalized_key;
  std::int64_t revision = 0;  // 0 without an evaluation
  std::vector<std::uint8_t> matching_fingerprint;  // empty without an evaluation
  bool operator==(const RetainedPhoneState&) const = default;
};

// A contact's effective state with its retained phones: what a change
// event records (the snapshot), and what read_contact_phones reads back.
struct ContactPhones {
  std::int64_t contact_id = 0;
  std::string display_name;
  std::string search_name;
  std::string origin;
  bool removed = false;
  std::optional<std::int64_t> head_event_id;
  std::optional<std::int64_t> introduced_import_id;
  std::optional<std::int64_t> introducing_card_id;
  std::optional<std::int64_t> creation_batch_id;
  std::vector<RetainedPhoneState> phones;
  bool operator==(const ContactPhones&) const = default;
};

inline constexpr std::size_t kMaxRetainedPhones = 5000;
inline constexpr std::int64_t kMaxContactEntityId = 9'007'199'254'740'991;  // 2^53 - 1

// The contact's effective state (no row: NOT_FOUND; any other failure:
// PERSISTENCE_UNAVAILABLE; both with the workspace-query message) and its
// retained phones by ordinal, an imported entry before an app entry of the
// same ordinal, then by entry id. A phone row whose entry kind is neither
// "App" nor "Imported" is CONTACT_CHANGE_FAILED without detail; an entry id
// outside 1..2^53-1 or more than 5000 phones is CONTACT_LIMIT_EXCEEDED; a
// failed statement or a column of the wrong type is mapped by
// contact_change_sql_error.
ContactChangeResult<ContactPhones> read_contact_phones(sqlite::Connection& connection, std::int64_t contact_id);

// SHA-256, without a label, of the names, the removed byte, the phone count
// and each phone sorted stably by (kind, id), imported first: kind code (0
// imported, 2 app), id, its ordinal in the snapshot's own order (from 1),
// raw value, parameters, state, reason, the optional key (00, or 01 and the
// framed key), revision and framed matching fingerprint. Integers are 8-byte
// big-endian, texts framed by their u64 length. The contact id, origin,
// provenance and head event are not part of it.
Sha256Digest contact_snapshot_digest(const ContactPhones& snapshot);

// Writes the event of `snapshot` (its contact, names, removed flag and phone
// count) with `kind` and `predecessor`, one contact_event_phone per phone
// in order, and moves the contact's head (inserted for the first event;
// STALE_PREVIEW when the head is no longer `predecessor`). With a progress,
// a cancellation checkpoint runs before phones 1, 201, 401 ...: `done` is
// raised by one and a Cancelling phase fails with CONTACT_CHANGE_CANCELLED.
// Then the contact is read back: its head must be the new event and its
// snapshot digest that of `snapshot`, else CONTACT_CHANGE_FAILED (no
// detail). Database failures are mapped by contact_change_sql_error; the
// caller's transaction is left to roll back.
ContactChangeResult<> append_contact_change_event(sqlite::Connection& connection, std::int64_t batch_id,
                                                  std::int64_t event_id, std::optional<std::int64_t> predecessor,
                                                  std::string_view kind, const ContactPhones& snapshot,
                                                  ChangeProgress* progress = nullptr);

// The normalized keys of phone snapshots, walked lazily: a leading run of
// phones, then the phones of an optional contact snapshot, then a trailing
// run; phones without a key are skipped. The spans and the snapshot must
// outlive the walk.
class SnapshotPhoneKeys {
 public:
  SnapshotPhoneKeys(std::span<const RetainedPhoneState> leading, const ContactPhones* contact,
                    std::span<const RetainedPhoneState> trailing);
  // A copy of the next key, or none at the end.
  std::optional<std::string> next();

 private:
  std::array<std::span<const RetainedPhoneState>, 3> runs_;
  std::size_t run_ = 0;
  std::size_t position_ = 0;
};
SnapshotPhoneKeys snapshot_phone_keys(std::span<const RetainedPhoneState> leading, const ContactPhones* contact,
                                      std::span<const RetainedPhoneState> trailing);

// The account's raw identifier and its label, if it has one.
struct AccountDisplay {
  std::string raw_d;
  std::optional<std::string> label;
};
std::expected<AccountDisplay, sqlite::SqliteError> read_account_display(sqlite::Connection& connection,
                                                                        std::int64_t account_id);

}  // namespace tovren::committed
