// The two account writes of a session: the choice of the current account in
// a workspace that holds several legacy accounts (account_choose_current,
// write site W02) and an account's label (account_label_set, write site
// W03). Each runs as one write transaction of the session, after the session
// check the command frame makes:
//   1. the arguments are checked (nothing touched on a refusal);
//   2. the session's access gate is taken exclusively without waiting
//      (WORKSPACE_BUSY while anyone holds it) and kept to the end;
//   3. the clock is read (CLOCK_UNAVAILABLE) and its reading written as the
//      29-character local timestamp;
//   4. the writer's body runs inside the write transaction, which commits
//      when the body answers a value (also one that wrote no row) and rolls
//      back on its error.
// Every failure is a {code, message} pair with the family's message (the
// choice: "The account choice could not be completed.", the label: "The
// account name could not be saved."; the choice's two refusals carry their
// own). SQL failures inside a body are WORKSPACE_BUSY when busy or locked,
// else PERSISTENCE_UNAVAILABLE; a refused lease maps as the session check
// does; a write whose outcome is in doubt is PERSISTENCE_UNAVAILABLE.
//
// The choice writes the chain's first link (activation 1, kind LegacyChoice)
// and raises the preview revision by one with a compare-and-set, or answers
// the same account's choice again without writing (already_chosen). The
// label appends one Set or Clear event to the account's label history and
// sets or deletes its current label, or writes nothing when the label asked
// for is the one it has.
//
// Threads: a service is shared by the session's commands; each call runs on
// the calling thread (a blocking-pool thread of the command).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "base/json.h"
#include "base/sqlite_connection.h"
#include "domain/view_error.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "platform/clock.h"

namespace tovren::committed_services {

using AccountWriteError = domain::ViewError;  // {code, message}

inline constexpr std::string_view kAccountChoiceFailedMessage = "The account choice could not be completed.";
inline constexpr std::string_view kAccountChoiceNotAvailableMessage =
    "A current account has been established. Refresh to check it.";
inline constexpr std::string_view kAccountChoiceStaleMessage =
    "Workspace data changed. Review the accounts and choose again.";
inline constexpr std::string_view kAccountLabelFailedMessage = "The account name could not be saved.";

// The longest label, in Unicode scalar values.
inline constexpr std::size_t kMaxAccountLabelCharacters = 64;

using ClockPort = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

struct AccountChoiceOutcome {
  std::int64_t account_id = 0;
  std::int64_t activation_id = 0;
  std::string activated_at;
  std::string revision;  // after the call, decimal
  bool already_chosen = false;
  bool operator==(const AccountChoiceOutcome&) const = default;
};

// {"account_id", "activation_id", "activated_at", "revision", "already_chosen"}.
json::Json account_choice_json(const AccountChoiceOutcome& outcome);

// The bodies, on the write transaction's connection.
std::expected<AccountChoiceOutcome, AccountWriteError> choose_current_account_body(sqlite::Connection& connection,
                                                                                  std::int64_t account_id,
                                                                                  std::int64_t expected_revision,
                                                                                  std::string_view activated_at);
std::expected<void, AccountWriteError> set_account_label_body(sqlite::Connection& connection, std::int64_t account_id,
                                                              const std::optional<std::string>& label,
                                                              std::string_view occurred_at);

// The label as stored: trimmed of White_Space at both ends; none when
// nothing is left (a clear); refused (nullopt outside) for a control, format
// or bidirectional character anywhere, invalid UTF-8, or more than 64
// characters.
std::optional<std::optional<std::string>> normalize_account_label(const std::optional<std::string>& label);

// The writers, bound to the session of `ticket`; `options` for tests.
class AccountChoiceWriter {
 public:
  explicit AccountChoiceWriter(app::SessionTicket ticket, r5::WriteOptions options = {})
      : ticket_(std::move(ticket)), options_(std::move(options)) {}
  std::expected<AccountChoiceOutcome, AccountWriteError> choose_current_account(std::int64_t account_id,
                                                                               std::int64_t expected_revision,
                                                                               std::string_view activated_at) const;

 private:
  app::SessionTicket ticket_;
  r5::WriteOptions options_;
};

class AccountLabelWriter {
 public:
  explicit AccountLabelWriter(app::SessionTicket ticket, r5::WriteOptions options = {})
      : ticket_(std::move(ticket)), options_(std::move(options)) {}
  std::expected<void, AccountWriteError> set_account_label(std::int64_t account_id,
                                                           const std::optional<std::string>& label,
                                                           std::string_view occurred_at) const;

 private:
  app::SessionTicket ticket_;
  r5::WriteOptions options_;
};

class AccountChoiceService {
 public:
  AccountChoiceService(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<AccountChoiceWriter> writer,
                       ClockPort clock)
      : gate_(std::move(gate)), writer_(std::move(writer)), clock_(std::move(clock)) {}

  // accountId: a JSON integer in 1 .. 2^53 - 1; expectedRevision: a JSON
  // text of canonical decimal digits (else INVALID_FILTER).
  std::expected<AccountChoiceOutcome, AccountWriteError> choose(const json::Json& account_id,
                                                               const json::Json& expected_revision) const;

 private:
  std::shared_ptr<app::WorkspaceAccessGate> gate_;
  std::shared_ptr<AccountChoiceWriter> writer_;
  ClockPort clock_;
};

struct AccountLabelResult {
  std::int64_t account_id = 0;
  std::optional<std::string> label;  // as stored; none when the account has no label now
  bool operator==(const AccountLabelResult&) const = default;
};

// {"account_id", "label"}.
json::Json account_label_json(const AccountLabelResult& result);

class AccountLabelService {
 public:
  AccountLabelService(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<AccountLabelWriter> writer,
                      ClockPort clock)
      : gate_(std::move(gate)), writer_(std::move(writer)), clock_(std::move(clock)) {}

  // An id below 1 is ACCOUNT_NOT_FOUND before the label is looked at.
  std::expected<AccountLabelResult, AccountWriteError> set_label(std::int64_t account_id,
                                                                 const std::optional<std::string>& label) const;

 private:
  std::shared_ptr<app::WorkspaceAccessGate> gate_;
  std::shared_ptr<AccountLabelWriter> writer_;
  ClockPort clock_;
};

}  // namespace tovren::committed_services
