// The account choice and the account label: argument checks, the gate, the
// clock, and the two write bodies.
#include "application/committed/account_writes.h"

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/workspace_lease.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/timestamp.h"
#include "domain/canonical_integer.h"
#include "domain/utf8.h"

namespace tovren::committed_services {
namespace {

// Stores which account is current and what label an account carries, and turns each failure into a
// code with a message. A service call checks its arguments, takes write access from the gate,
// reads the clock and hands over to a writer, which runs a body inside one write transaction. The
// bodies hold the SQL and open no transaction themselves, so both need a caller that does. The
// hold on the gate lives until the service returns and so spans the whole write. The constant caps
// account ids taken from JSON and the ids given to label events.
constexpr std::int64_t kMaxWriteIdentifier = 9'007'199'254'740'991;  // 2^53 - 1

AccountWriteError error_of_writes(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

// A failed statement: busy or locked, or anything else.
AccountWriteError sql_failure_writes(const sqlite::SqliteError& error, std::string_view message) {
  // Splits SQLite failures in two: contention, which a later attempt may get past, becomes
  // WORKSPACE_BUSY, and the rest becomes PERSISTENCE_UNAVAILABLE. The message is the caller's and
  // does not carry SQLite's own text.
  return error_of_writes(error.busy_or_locked() ? "WORKSPACE_BUSY" : "PERSISTENCE_UNAVAILABLE", message);
}

// The answer of a write that did not end committed with a value.
template <typename T>
AccountWriteError write_failure_writes(const r5::WriteOutcome<T, AccountWriteError>& outcome, std::string_view message) {
  // The order decides the answer: an error the body chose, such as ACCOUNT_NOT_FOUND, wins over
  // what the transaction reports about itself.
  if (outcome.body_error) return *outcome.body_error;
  if (outcome.refusal) {
    // A refused session keeps its meaning for the user: SessionBusy becomes WORKSPACE_BUSY and
    // SessionStaleEpoch becomes WORKSPACE_LOCKED. A refusal without a code of its own falls back
    // to PERSISTENCE_UNAVAILABLE.
    const auto code = app::session_check_outcome_code(*outcome.refusal);
    return error_of_writes(code ? *code : "PERSISTENCE_UNAVAILABLE", message);
  }
  if (outcome.busy()) return error_of_writes("WORKSPACE_BUSY", message);
  // Also reached when the transaction committed but left no value, since the writers ask for both
  // before they report success.
  return error_of_writes("PERSISTENCE_UNAVAILABLE", message);
}

// A value bound to a placeholder: an integer, a text, or NULL.
using WriteValue = std::variant<std::int64_t, std::string_view, std::monostate>;

// Prepares `sql` and binds `values` to ?1, ?2, ... in order.
std::expected<sqlite::Statement, AccountWriteError> bound_statement(sqlite::Connection& connection, std::string_view sql,
                                                                    std::string_view message,
                                                                    std::initializer_list<WriteValue> values = {}) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(sql_failure_writes(statement.error(), message));
  // SQLite numbers its parameters from 1. Values go by position, so the list must follow the ?N
  // numbers in the SQL; a parameter that appears twice, such as ?2 in the label event insert, is
  // given once.
  int index = 1;
  for (const WriteValue& value : values) {
    const auto done = std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // The three branches must return the same type, because std::visit demands one result
          // type for all alternatives.
          if constexpr (std::is_same_v<V, std::int64_t>) return statement->bind_int64(index, v);
          else if constexpr (std::is_same_v<V, std::string_view>) return statement->bind_text(index, v);
          else return statement->bind_null(index);
        },
        value);
    if (!done) return std::unexpected(sql_failure_writes(done.error(), message));
    ++index;
  }
  return std::move(*statement);
}

// Steps once: true for a row.
std::expected<bool, AccountWriteError> step_row_writes(sqlite::Statement& statement, std::string_view message) {
  auto step = statement.step();
  if (!step) return std::unexpected(sql_failure_writes(step.error(), message));
  // False means the statement is done, which is not an error here; callers decide whether a
  // missing row matters.
  return *step == sqlite::StepResult::Row;
}

// The integer column 0 of the statement's one row; no row or another type is
// PERSISTENCE_UNAVAILABLE.
std::expected<std::int64_t, AccountWriteError> query_integer(sqlite::Connection& connection, std::string_view sql,
                                                             std::string_view message,
                                                             std::initializer_list<WriteValue> values = {}) {
  auto statement = bound_statement(connection, sql, message, values);
  if (!statement) return std::unexpected(statement.error());
  auto row = step_row_writes(*statement, message);
  if (!row) return std::unexpected(row.error());
  // The type is checked before the read because SQLite would otherwise convert: a NULL or a text
  // would come back as some integer, often 0, and pass for a real count or revision.
  if (!*row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(error_of_writes("PERSISTENCE_UNAVAILABLE", message));
  }
  return statement->column_int64(0);
}

// Runs the statement to its end.
std::expected<void, AccountWriteError> execute_writes(sqlite::Connection& connection, std::string_view sql,
                                                      std::string_view message, std::initializer_list<WriteValue> values) {
  auto statement = bound_statement(connection, sql, message, values);
  if (!statement) return std::unexpected(statement.error());
  // One step completes an INSERT, UPDATE or DELETE that returns no rows, so the row flag is
  // dropped and only a failure counts. A query that yields rows would be left unfinished here.
  auto row = step_row_writes(*statement, message);
  if (!row) return std::unexpected(row.error());
  return {};
}

// Answers the current time as text with its offset. A clock that was not set is treated like one
// that cannot be read, so both end in CLOCK_UNAVAILABLE and calling an empty function is avoided.
std::expected<std::string, AccountWriteError> timestamp_now_writes(const ClockPort& clock, std::string_view message) {
  auto reading = clock ? clock() : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                                       std::unexpected(platform::ClockUnavailable{}));
  if (!reading) return std::unexpected(error_of_writes("CLOCK_UNAVAILABLE", message));
  return format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
}

// The code points with Unicode's White_Space property. Used for trimming the ends of a label, not
// for judging its inside: a no-break space (U+00A0) between two words stays.
bool is_white_space_writes(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters, the soft hyphen, zero-width and direction marks, line and paragraph
// separators, and the byte order mark: characters that are invisible or change how the text around
// them is shown. Some, such as tab and U+2028, are also white space; they are trimmed at the ends
// but make the label invalid in the middle.
bool is_refused_in_label_writes(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

}  // namespace

// The revision goes out as text, the same form that choose expects back, so a caller can return it
// unchanged without a number type rounding it.
json::Json account_choice_json(const AccountChoiceOutcome& outcome) {
  json::Json out = json::Json::object();
  out["account_id"] = outcome.account_id;
  out["activation_id"] = outcome.activation_id;
  out["activated_at"] = outcome.activated_at;
  out["revision"] = outcome.revision;
  out["already_chosen"] = outcome.already_chosen;
  return out;
}

json::Json account_label_json(const AccountLabelResult& result) {
  json::Json out = json::Json::object();
  out["account_id"] = result.account_id;
  // The key is present even without a label, as an explicit null, so a cleared label differs from
  // a missing field.
  out["label"] = result.label ? json::Json(*result.label) : json::Json(nullptr);
  return out;
}

std::expected<AccountChoiceOutcome, AccountWriteError> choose_current_account_body(sqlite::Connection& connection,
                                                                                  std::int64_t account_id,
                                                                                  std::int64_t expected_revision,
                                                                                  std::string_view activated_at) {
  constexpr std::string_view m = kAccountChoiceFailedMessage;
  const auto not_available = [] {
    // Shared by the two cases in which no choice is open: an activation exists that is not this
    // same choice, or there are fewer than two accounts to choose from.
    return std::unexpected(error_of_writes("ACCOUNT_CHOICE_NOT_AVAILABLE", kAccountChoiceNotAvailableMessage));
  };
  // 1.
  auto revision = query_integer(connection, "SELECT preview_revision FROM workspace_state WHERE singleton=1", m);
  if (!revision) return std::unexpected(revision.error());
  // 2, 3.
  {
    auto head = bound_statement(
        connection,
        "SELECT activation_id,account_id,kind,activated_at FROM account_activation ORDER BY activation_id DESC LIMIT 1",
        m);
    if (!head) return std::unexpected(head.error());
    auto row = step_row_writes(*head, m);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      if (head->column_type(0) != sqlite::ColumnType::Integer || head->column_type(1) != sqlite::ColumnType::Integer ||
          head->column_type(2) != sqlite::ColumnType::Text || head->column_type(3) != sqlite::ColumnType::Text) {
        // A column of an unexpected type is reported as a storage failure rather than converted
        // and compared as if it were valid.
        return std::unexpected(error_of_writes("PERSISTENCE_UNAVAILABLE", m));
      }
      if (head->column_text(2) == "LegacyChoice" && head->column_int64(1) == account_id) {
        // Repeating a choice succeeds without writing, and before the expected revision is
        // compared. Example: account 4 is chosen at revision 7 and the revision becomes 8; the
        // same request sent again with 7 gets the first activation's id and time, revision "8" and
        // already_chosen true, not a stale error.
        return AccountChoiceOutcome{account_id, head->column_int64(0), std::string(head->column_text(3)),
                                    std::to_string(*revision), true};
      }
      // Past this block the activation table is known to be empty. The insert below depends on
      // that: it uses the fixed id 1 and a NULL predecessor.
      return not_available();
    }
  }
  // 4.
  auto committed = query_integer(
      connection, "SELECT count(*) FROM account a JOIN committed_import i ON i.import_id=a.introduced_import_id", m);
  if (!committed) return std::unexpected(committed.error());
  // Only accounts whose introducing import is in committed_import count. With none or one there is
  // nothing to choose between.
  if (*committed < 2) return not_available();
  // 5.
  auto introduced = query_integer(connection,
                                  "SELECT EXISTS(SELECT 1 FROM account a JOIN committed_import i ON "
                                  "i.import_id=a.introduced_import_id WHERE a.account_id=?1)",
                                  m, {account_id});
  if (!introduced) return std::unexpected(introduced.error());
  // Tested before the revision, so an unknown account sent with an outdated revision is answered
  // ACCOUNT_NOT_FOUND, not ACCOUNT_CHOICE_STALE.
  if (*introduced == 0) return std::unexpected(error_of_writes("ACCOUNT_NOT_FOUND", m));
  // 6.
  if (expected_revision != *revision) {
    // The caller decided on a state that has since changed. Nothing has been written at this
    // point.
    return std::unexpected(error_of_writes("ACCOUNT_CHOICE_STALE", kAccountChoiceStaleMessage));
  }
  // 7.
  if (auto inserted = execute_writes(connection,
                                     "INSERT INTO account_activation(activation_id,account_id,previous_activation_id,"
                                     "kind,import_id,activated_at) VALUES(1,?1,NULL,'LegacyChoice',NULL,?2)",
                                     m, {account_id, activated_at});
      !inserted) {
    return std::unexpected(inserted.error());
  }
  // 8.
  if (auto advanced = execute_writes(connection,
                                     "UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1 "
                                     "AND preview_revision=?1",
                                     m, {expected_revision});
      !advanced) {
    return std::unexpected(advanced.error());
  }
  // The update matches only while the revision is still the expected one, so a count other than 1
  // means it was not advanced. The activation row is already inserted by then, and this function
  // does not remove it: undoing it is left to the surrounding transaction.
  if (connection.changes() != 1) return std::unexpected(error_of_writes("PERSISTENCE_UNAVAILABLE", m));
  // 9.
  return AccountChoiceOutcome{account_id, 1, std::string(activated_at), std::to_string(expected_revision + 1), false};
}

// Keeps two tables in step: account_label holds the present label, with no row meaning none, and
// account_label_event records each change. Both are written in the caller's transaction. The label
// must already be normalized, since it is compared and stored as given.
std::expected<void, AccountWriteError> set_account_label_body(sqlite::Connection& connection, std::int64_t account_id,
                                                              const std::optional<std::string>& label,
                                                              std::string_view occurred_at) {
  constexpr std::string_view m = kAccountLabelFailedMessage;
  // 1.
  auto exists = query_integer(connection, "SELECT EXISTS(SELECT 1 FROM account WHERE account_id=?1);", m, {account_id});
  if (!exists) return std::unexpected(exists.error());
  if (*exists == 0) return std::unexpected(error_of_writes("ACCOUNT_NOT_FOUND", m));
  // 2.
  std::optional<std::string> current;
  {
    auto statement = bound_statement(connection, "SELECT label FROM account_label WHERE account_id=?1", m, {account_id});
    if (!statement) return std::unexpected(statement.error());
    auto row = step_row_writes(*statement, m);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      if (statement->column_type(0) != sqlite::ColumnType::Text) {
        return std::unexpected(error_of_writes("PERSISTENCE_UNAVAILABLE", m));
      }
      // Copied because column text belongs to the statement, which ends with this block, while the
      // old label is needed later for the event.
      current = std::string(statement->column_text(0));
    }
  }
  // 3.
  if (label == current) return {};
  // 4.
  auto event_id = query_integer(connection, "SELECT coalesce(max(event_id),0)+1 FROM account_label_event", m);
  if (!event_id) return std::unexpected(event_id.error());
  // An empty table gives 1. If the highest id were the largest 64-bit integer, SQLite's addition
  // would yield a floating-point value, which query_integer refuses before this check.
  if (*event_id < 1 || *event_id > kMaxWriteIdentifier) return std::unexpected(error_of_writes("PERSISTENCE_UNAVAILABLE", m));
  // 5.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    // The value is a view into the caller's string, not a copy. Taking the parameter by reference
    // matters: with a by-value parameter the view would outlive its text before it was bound.
    return text ? WriteValue(std::string_view(*text)) : WriteValue(std::monostate{});
  };
  // Event ids run across all accounts, while previous_event_id links the events of one account.
  // Example: with event 1 for account 3 and event 2 for account 5, the next change to account 3
  // gets id 3 and predecessor 1. An account's first event has NULL there.
  if (auto appended = execute_writes(connection,
                                     "INSERT INTO account_label_event(event_id,account_id,previous_event_id,kind,label,"
                                     "previous_label,occurred_at) VALUES(?1,?2,(SELECT max(event_id) FROM "
                                     "account_label_event WHERE account_id=?2),?3,?4,?5,?6)",
                                     m,
                                     {*event_id, account_id, std::string_view(label ? "Set" : "Clear"),
                                      text_or_null(label), text_or_null(current), occurred_at});
      !appended) {
    return std::unexpected(appended.error());
  }
  // 6.
  if (label) {
    // One statement covers both the first label and a replacement, so the code need not branch on
    // whether a row exists.
    return execute_writes(connection,
                          "INSERT INTO account_label(account_id,label,updated_at) VALUES(?1,?2,?3) ON "
                          "CONFLICT(account_id) DO UPDATE SET label=excluded.label,updated_at=excluded.updated_at;",
                          m, {account_id, std::string_view(*label), occurred_at});
  }
  // Clearing removes the row instead of storing NULL; the read above treats a row whose label is
  // not text as a storage failure.
  return execute_writes(connection, "DELETE FROM account_label WHERE account_id=?1;", m, {account_id});
}

// Answers one of three things: an empty outer optional for an invalid label, an empty inner one
// for "no label", or the trimmed text. Callers must test the outer one first, or an invalid label
// could be taken for a request to clear.
std::optional<std::optional<std::string>> normalize_account_label(const std::optional<std::string>& label) {
  using Normalized = std::optional<std::optional<std::string>>;
  if (!label) return Normalized(std::optional<std::string>());
  const std::string_view text = *label;
  // Checked first so that both loops below decode well-formed text only.
  if (!domain::is_valid_utf8(text)) return std::nullopt;
  // The first and last characters that are not White_Space.
  std::size_t begin = text.size(), end = 0;
  // One pass finds both ends as byte offsets: begin stays at the first character that is not white
  // space, end moves past the latest one. For "  Ab " begin becomes 2 and end 4, which leaves
  // "Ab". Cutting at these offsets cannot split a multi-byte character.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = domain::next_code_point(text, pos);
    if (!is_white_space_writes(c)) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  // Empty text or white space alone means "clear the label". A lone zero-width space (U+200B) is
  // not white space, so it gets past here and is refused below.
  if (begin == text.size()) return Normalized(std::optional<std::string>());
  const std::string_view trimmed = text.substr(begin, end - begin);
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    // Runs on the trimmed text, so a tab before or after the label does no harm while one inside
    // it makes the label invalid.
    if (is_refused_in_label_writes(domain::next_code_point(trimmed, pos))) return std::nullopt;
    ++characters;
  }
  // The limit counts code points after trimming, not bytes: "é" as a single code point counts once
  // although it takes two bytes.
  if (characters > kMaxAccountLabelCharacters) return std::nullopt;
  return Normalized(std::optional<std::string>(std::string(trimmed)));
}

std::expected<AccountChoiceOutcome, AccountWriteError> AccountChoiceWriter::choose_current_account(
    std::int64_t account_id, std::int64_t expected_revision, std::string_view activated_at) const {
  // Admission is tied to the ticket's session; a refusal comes back in the outcome and is
  // translated by write_failure_writes.
  keys::SessionWriteAdmission admission(ticket_);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::W02,
      [&](sqlite::Connection& connection) {
        return choose_current_account_body(connection, account_id, expected_revision, activated_at);
      },
      options_);
  // Success needs both a commit and a value. A value alone would report a choice that was not
  // stored.
  if (outcome.committed() && outcome.value) return std::move(*outcome.value);
  return std::unexpected(write_failure_writes(outcome, kAccountChoiceFailedMessage));
}

std::expected<void, AccountWriteError> AccountLabelWriter::set_account_label(std::int64_t account_id,
                                                                            const std::optional<std::string>& label,
                                                                            std::string_view occurred_at) const {
  keys::SessionWriteAdmission admission(ticket_);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::W03,
      [&](sqlite::Connection& connection) -> std::expected<bool, AccountWriteError> {
        // The body has no result of its own, so true is passed on to give the outcome the value
        // that is tested after the commit.
        auto done = set_account_label_body(connection, account_id, label, occurred_at);
        if (!done) return std::unexpected(std::move(done.error()));
        return true;
      },
      options_);
  if (outcome.committed() && outcome.value) return {};
  return std::unexpected(write_failure_writes(outcome, kAccountLabelFailedMessage));
}

std::expected<AccountChoiceOutcome, AccountWriteError> AccountChoiceService::choose(
    const json::Json& account_argument, const json::Json& revision_argument) const {
  constexpr std::string_view m = kAccountChoiceFailedMessage;
  // 2. A JSON integer (a float such as 5.0 is refused) in range.
  std::int64_t account_id = 0;
  // Must come before the signed test, because the JSON library also counts unsigned numbers as
  // integers. Comparing while still unsigned keeps a value above the signed range from wrapping in
  // the cast: 9007199254740992, one above the limit, is refused here.
  if (account_argument.is_number_unsigned()) {
    const auto n = account_argument.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(kMaxWriteIdentifier)) return std::unexpected(error_of_writes("INVALID_FILTER", m));
    account_id = static_cast<std::int64_t>(n);
  } else if (account_argument.is_number_integer()) {
    account_id = account_argument.get<std::int64_t>();
  } else {
    return std::unexpected(error_of_writes("INVALID_FILTER", m));
  }
  // Catches zero and negative ids from either branch; the upper bound matters for signed values,
  // which have not been compared yet.
  if (account_id < 1 || account_id > kMaxWriteIdentifier) return std::unexpected(error_of_writes("INVALID_FILTER", m));
  // 3.
  if (!revision_argument.is_string()) return std::unexpected(error_of_writes("INVALID_FILTER", m));
  // The revision must arrive as text; a JSON number is refused above, even if its value is right.
  const auto expected_revision = domain::parse_canonical_i64(revision_argument.get_ref<const std::string&>());
  if (!expected_revision) return std::unexpected(error_of_writes("INVALID_FILTER", m));
  // 4.
  auto hold = app::acquire_write_access(gate_);
  // Covers both no answer from the gate and an answer that does not hold access. The clock has not
  // been read and no transaction started.
  if (!hold || !hold->held()) return std::unexpected(error_of_writes("WORKSPACE_BUSY", m));
  // 5, 6.
  auto activated_at = timestamp_now_writes(clock_, m);
  // The time is taken after access was granted, so time spent getting through the gate does not
  // make the stored timestamp older than it should be.
  if (!activated_at) return std::unexpected(activated_at.error());
  // 7, 8.
  return writer_->choose_current_account(account_id, *expected_revision, *activated_at);
}

std::expected<AccountLabelResult, AccountWriteError> AccountLabelService::set_label(
    std::int64_t account_id, const std::optional<std::string>& label) const {
  constexpr std::string_view m = kAccountLabelFailedMessage;
  // 2, 3.
  if (account_id < 1) return std::unexpected(error_of_writes("ACCOUNT_NOT_FOUND", m));
  auto normalized = normalize_account_label(label);
  // Tests the outer optional: only an invalid label stops here, while an empty inner one goes on
  // as a request to clear.
  if (!normalized) return std::unexpected(error_of_writes("LABEL_INVALID", m));
  // 4.
  auto hold = app::acquire_write_access(gate_);
  if (!hold || !hold->held()) return std::unexpected(error_of_writes("WORKSPACE_BUSY", m));
  // 5, 6.
  auto occurred_at = timestamp_now_writes(clock_, m);
  if (!occurred_at) return std::unexpected(occurred_at.error());
  // 7, 8.
  if (auto written = writer_->set_account_label(account_id, *normalized, *occurred_at); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Returns the label as stored, trimmed, rather than as typed. Moving it out is fine only now
  // that the write has finished with it.
  return AccountLabelResult{account_id, std::move(*normalized)};
}

}  // namespace tovren::committed_services
