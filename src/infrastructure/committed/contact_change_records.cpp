// The contact-change records: the error messages, counts, a contact's
// phones, the event append and the account display.
#include "infrastructure/committed/contact_change_records.h"

#include <algorithm>

#include "domain/outcome_codes.h"

namespace tovren::committed {
namespace {

using sqlite::ColumnType;
using sqlite::StepResult;

ContactChangeError workspace_query_error(std::string_view code) {
  return ContactChangeError{std::string(code), std::string(kWorkspaceQueryMessage), std::nullopt};
}

ContactChangeError persistence_unavailable() { return workspace_query_error("PERSISTENCE_UNAVAILABLE"); }

// A prepared (cached) statement with ?1.. bound, or the mapped error.
template <typename Bind>
ContactChangeResult<sqlite::Statement> prepare(sqlite::Connection& c, std::string_view sql, Bind&& bind) {
  auto s = c.prepare_cached(sql);
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  if (auto bound = bind(*s); !bound) return std::unexpected(contact_change_sql_error(bound.error()));
  return std::move(*s);
}

sqlite::SqliteResult<void> no_binds(sqlite::Statement&) { return {}; }

// Runs a write to its end; answers the rows it changed.
ContactChangeResult<std::int64_t> run(sqlite::Connection& c, sqlite::Statement& s) {
  for (;;) {
    auto step = s.step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step == StepResult::Done) return c.changes();
  }
}

std::optional<std::string> optional_record_text(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != ColumnType::Text) return std::nullopt;
  return std::string(s.column_text(column));
}

}  // namespace

ContactChangeError contact_change_error(std::string_view code) {
  std::string_view message = kWorkspaceQueryMessage;
  if (code.starts_with("CONTACT_") || code == "INVALID_CONTACT_REQUEST") {
    message = kContactChangeFailedMessage;
  } else if (code == "STALE_PREVIEW" || code == "PREVIEW_NOT_FOUND" || code == "ATTEMPT_NOT_FOUND") {
    message = domain::message_for_code(code);
  } else if (code == "ACCOUNT_SCOPE_REQUIRED") {
    message = domain::kAccountScopeRequiredMessage;
  }
  return ContactChangeError{std::string(code), std::string(message), std::nullopt};
}

ContactChangeError contact_change_sql_error(const sqlite::SqliteError& error) {
  if (error.busy_or_locked()) return workspace_query_error("WORKSPACE_BUSY");
  ContactChangeError out{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), "Persistence"};
  if (error.kind == sqlite::SqliteErrorKind::Full) out.detail = "DiskFull";
  return out;
}

ContactChangeError contact_change_persistence_error() {
  return ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), "Persistence"};
}

ContactChangeResult<PhoneStateCounts> count_phones_by_state(sqlite::Connection& connection) {
  auto s = prepare(connection,
                   "SELECT coalesce(state,'Unclassified'),count(*) FROM (SELECT state FROM contact_effective_phone "
                   "UNION ALL SELECT e.state FROM phone_entry p LEFT JOIN phone_evaluation e USING(phone_id) WHERE "
                   "p.transaction_id IS NOT NULL) GROUP BY state",
                   no_binds);
  if (!s) return std::unexpected(s.error());
  PhoneStateCounts counts{};
  for (;;) {
    auto step = s->step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step == StepResult::Done) return counts;
    if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Integer) {
      return std::unexpected(contact_change_persistence_error());
    }
    const std::string_view state = s->column_text(0);
    const auto found = std::find(kPhoneCountStates.begin(), kPhoneCountStates.end(), state);
    if (found == kPhoneCountStates.end()) {
      return std::unexpected(ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage),
                                                std::nullopt});
    }
    counts[static_cast<std::size_t>(found - kPhoneCountStates.begin())] += s->column_int64(1);
  }
}

ContactChangeResult<ContactPhones> read_contact_phones(sqlite::Connection& connection, std::int64_t contact_id) {
  const auto bind_id = [&](sqlite::Statement& st) { return st.bind_int64(1, contact_id); };
  ContactPhones out;
  {
    auto s = connection.prepare_cached(
        "SELECT display_name,search_name,origin,removed,head_event_id FROM contact_effective_state WHERE "
        "contact_id=?1");
    if (!s || !bind_id(*s)) return std::unexpected(persistence_unavailable());
    auto step = s->step();
    if (!step) return std::unexpected(persistence_unavailable());
    if (*step == StepResult::Done) return std::unexpected(workspace_query_error("NOT_FOUND"));
    if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Text ||
        s->column_type(2) != ColumnType::Text || s->column_type(3) != ColumnType::Integer) {
      return std::unexpected(persistence_unavailable());
    }
    out.display_name = std::string(s->column_text(0));
    out.search_name = std::string(s->column_text(1));
    out.origin = std::string(s->column_text(2));
    out.removed = s->column_int64(3) != 0;
    if (s->column_type(4) == ColumnType::Integer) out.head_event_id = s->column_int64(4);
  }
  auto s = connection.prepare_cached(
      "SELECT entry_kind,entry_id,raw_value,parameters_raw,coalesce(state,'Unclassified'),"
      "coalesce(reason,'Unclassified'),normalized_key,coalesce(revision,0),coalesce(matching_fingerprint,x'') FROM "
      "contact_retained_phone WHERE contact_id=?1 ORDER BY ordinal,CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 "
      "END,entry_id");
  if (!s || !bind_id(*s)) return std::unexpected(persistence_unavailable());
  for (;;) {
    auto step = s->step();
    if (!step) return std::unexpected(persistence_unavailable());
    if (*step == StepResult::Done) return out;
    if (out.phones.size() == kMaxRetainedPhones) return std::unexpected(contact_change_error("CONTACT_LIMIT_EXCEEDED"));
    if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Integer ||
        s->column_type(2) != ColumnType::Text || s->column_type(3) != ColumnType::Text ||
        s->column_type(4) != ColumnType::Text || s->column_type(5) != ColumnType::Text ||
        s->column_type(7) != ColumnType::Integer || s->column_type(8) != ColumnType::Blob) {
      return std::unexpected(persistence_unavailable());
    }
    RetainedPhoneState phone;
    phone.entry_kind = std::string(s->column_text(0));
    phone.entry_id = s->column_int64(1);
    phone.raw_value = std::string(s->column_text(2));
    phone.parameters_raw = std::string(s->column_text(3));
    phone.state = std::string(s->column_text(4));
    phone.reason = std::string(s->column_text(5));
    phone.normalized_key = optional_record_text(*s, 6);
    phone.revision = s->column_int64(7);
    const auto fingerprint = s->column_blob(8);
    phone.matching_fingerprint.assign(fingerprint.begin(), fingerprint.end());
    out.phones.push_back(std::move(phone));
  }
}

ContactChangeResult<> append_contact_change_event(sqlite::Connection& connection, std::int64_t batch_id,
                                                  std::int64_t event_id, std::optional<std::int64_t> previous_event_id,
                                                  std::string_view kind, std::int64_t contact_id,
                                                  const ContactPhones& state) {
  {
    auto s = prepare(connection,
                     "INSERT INTO contact_change_event(event_id,contact_id,batch_id,previous_event_id,kind,"
                     "display_name,search_name,removed,phone_count) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                     [&](sqlite::Statement& st) -> sqlite::SqliteResult<void> {
                       if (auto r = st.bind_int64(1, event_id); !r) return r;
                       if (auto r = st.bind_int64(2, contact_id); !r) return r;
                       if (auto r = st.bind_int64(3, batch_id); !r) return r;
                       if (auto r = previous_event_id ? st.bind_int64(4, *previous_event_id) : st.bind_null(4); !r) {
                         return r;
                       }
                       if (auto r = st.bind_text(5, kind); !r) return r;
                       if (auto r = st.bind_text(6, state.display_name); !r) return r;
                       if (auto r = st.bind_text(7, state.search_name); !r) return r;
                       if (auto r = st.bind_int64(8, state.removed ? 1 : 0); !r) return r;
                       return st.bind_int64(9, static_cast<std::int64_t>(state.phones.size()));
                     });
    if (!s) return std::unexpected(s.error());
    if (auto done = run(connection, *s); !done) return std::unexpected(done.error());
  }
  std::int64_t ordinal = 0;
  for (const RetainedPhoneState& phone : state.phones) {
    ++ordinal;
    const bool imported = phone.entry_kind == "Imported";
    auto s = prepare(connection, "INSERT INTO contact_event_phone VALUES (?1,?2,?3,?4,?5)",
                     [&](sqlite::Statement& st) -> sqlite::SqliteResult<void> {
                       if (auto r = st.bind_int64(1, event_id); !r) return r;
                       if (auto r = st.bind_int64(2, ordinal); !r) return r;
                       if (auto r = st.bind_text(3, phone.entry_kind); !r) return r;
                       if (auto r = imported ? st.bind_int64(4, phone.entry_id) : st.bind_null(4); !r) return r;
                       return imported ? st.bind_null(5) : st.bind_int64(5, phone.entry_id);
                     });
    if (!s) return std::unexpected(s.error());
    if (auto done = run(connection, *s); !done) return std::unexpected(done.error());
  }
  if (previous_event_id) {
    auto s = prepare(connection, "UPDATE contact_change_head SET event_id=?1 WHERE contact_id=?2 AND event_id=?3",
                     [&](sqlite::Statement& st) -> sqlite::SqliteResult<void> {
                       if (auto r = st.bind_int64(1, event_id); !r) return r;
                       if (auto r = st.bind_int64(2, contact_id); !r) return r;
                       return st.bind_int64(3, *previous_event_id);
                     });
    if (!s) return std::unexpected(s.error());
    auto changed = run(connection, *s);
    if (!changed) return std::unexpected(changed.error());
    if (*changed != 1) return std::unexpected(contact_change_error("STALE_PREVIEW"));
  } else {
    auto s = prepare(connection, "INSERT INTO contact_change_head VALUES (?1,?2)",
                     [&](sqlite::Statement& st) -> sqlite::SqliteResult<void> {
                       if (auto r = st.bind_int64(1, contact_id); !r) return r;
                       return st.bind_int64(2, event_id);
                     });
    if (!s) return std::unexpected(s.error());
    if (auto done = run(connection, *s); !done) return std::unexpected(done.error());
  }
  auto after = read_contact_phones(connection, contact_id);
  if (!after) return std::unexpected(after.error());
  if (after->head_event_id != event_id || after->removed != state.removed ||
      after->phones.size() != state.phones.size()) {
    return std::unexpected(contact_change_persistence_error());
  }
  return {};
}

std::expected<AccountDisplay, sqlite::SqliteError> read_account_display(sqlite::Connection& connection,
                                                                        std::int64_t account_id) {
  auto s = connection.prepare_cached(
      "SELECT a.raw_d,l.label FROM account a LEFT JOIN account_label l USING(account_id) WHERE a.account_id=?1");
  if (!s) return std::unexpected(s.error());
  if (auto b = s->bind_int64(1, account_id); !b) return std::unexpected(b.error());
  auto step = s->step();
  if (!step) return std::unexpected(step.error());
  if (*step == StepResult::Done || s->column_type(0) != ColumnType::Text) {
    return std::unexpected(sqlite::SqliteError{0, 0, sqlite::SqliteErrorKind::Other, "no account row"});
  }
  return AccountDisplay{std::string(s->column_text(0)), optional_record_text(*s, 1)};
}

}  // namespace tovren::committed
