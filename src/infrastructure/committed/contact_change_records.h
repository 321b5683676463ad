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
#include <cstdint>
#include <expected>
#include <optional>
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
  std::vector<std::uint8_t> matching_fingerprint;
  bool operator==(const RetainedPhoneState&) const = default;
};

struct ContactPhones {
  std::string display_name;
  std::string search_name;
  std::string origin;
  bool removed = false;
  std::optional<std::int64_t> head_event_id;
  std::vector<RetainedPhoneState> phones;
};

inline constexpr std::size_t kMaxRetainedPhones = 5000;

// NOT_FOUND for an unknown contact, PERSISTENCE_UNAVAILABLE for a read
// failure (both with the workspace-query message), CONTACT_LIMIT_EXCEEDED
// past 5000 phones.
ContactChangeResult<ContactPhones> read_contact_phones(sqlite::Connection& connection, std::int64_t contact_id);

// Writes the event (its removed flag and phone count from `state`), one
// contact_event_phone per phone in order, and moves the contact's head
// (STALE_PREVIEW when the head is no longer `previous_event_id`); then the
// head must read back as the new event.
ContactChangeResult<> append_contact_change_event(sqlite::Connection& connection, std::int64_t batch_id,
                                                  std::int64_t event_id, std::optional<std::int64_t> previous_event_id,
                                                  std::string_view kind, std::int64_t contact_id,
                                                  const ContactPhones& state);

// The account's raw identifier and its label, if it has one.
struct AccountDisplay {
  std::string raw_d;
  std::optional<std::string> label;
};
std::expected<AccountDisplay, sqlite::SqliteError> read_account_display(sqlite::Connection& connection,
                                                                        std::int64_t account_id);

}  // namespace tovren::committed
