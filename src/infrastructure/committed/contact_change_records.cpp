// The contact-change records: the error messages, counts, a contact's
// phones, the event append and the account display.
#include "infrastructure/committed/contact_change_records.h"

#include <algorithm>

#include "base/framing.h"
#include "domain/outcome_codes.h"
#include "infrastructure/committed/contact_state.h"

namespace tovren::committed {
namespace {

using sqlite::ColumnType;
using sqlite::StepResult;

// Keeps the code as given and pairs it with the workspace-query message, without choosing a
// message by code as contact_change_error does. Used for outcomes that must not read as a failed
// contact operation: WORKSPACE_BUSY, NOT_FOUND and PERSISTENCE_UNAVAILABLE.
ContactChangeError workspace_query_error(std::string_view code) {
  return ContactChangeError{std::string(code), std::string(kWorkspaceQueryMessage), std::nullopt};
}

ContactChangeError persistence_unavailable() { return workspace_query_error("PERSISTENCE_UNAVAILABLE"); }

// A prepared (cached) statement with ?1.. bound, or the mapped error.
template <typename Bind>
ContactChangeResult<sqlite::Statement> prepare(sqlite::Connection& c, std::string_view sql, Bind&& bind) {
  auto s = c.prepare_cached(sql);
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  // The bind callback runs here, once, before the statement is handed out, so callers' lambdas may
  // capture their locals by reference. It stops at its first failing bind, and that error is
  // mapped like a failed prepare.
  if (auto bound = bind(*s); !bound) return std::unexpected(contact_change_sql_error(bound.error()));
  return std::move(*s);
}

// Lets a statement without parameters go through prepare and share its error mapping.
sqlite::SqliteResult<void> no_binds(sqlite::Statement&) { return {}; }

// Runs a write to its end; answers the rows it changed.
ContactChangeResult<std::int64_t> run(sqlite::Connection& c, sqlite::Statement& s) {
  // Rows, if a write yields them, are stepped over. The change count is read directly at Done,
  // before another write on the connection can replace it.
  for (;;) {
    auto step = s.step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step == StepResult::Done) return c.changes();
  }
}

std::optional<std::string> optional_record_text(const sqlite::Statement& s, int column) {
  // Any type but Text reads as none, not only Null. A caller that must tell a wrong type from an
  // absent value has to check the column type first, as read_contact_phones does for the key.
  if (s.column_type(column) != ColumnType::Text) return std::nullopt;
  return std::string(s.column_text(column));
}

}  // namespace

ContactChangeError contact_change_error(std::string_view code) {
  // The workspace-query message is the fallback, so a new code without the CONTACT_ prefix gets it
  // unless a branch is added below. For example, CONTACT_LIMIT_EXCEEDED takes the prefix branch,
  // while NOT_FOUND keeps the fallback.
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
  // A full disk keeps the same code and message as other failures; only the detail tells them
  // apart.
  if (error.kind == sqlite::SqliteErrorKind::Full) out.detail = "DiskFull";
  return out;
}

ContactChangeError contact_change_persistence_error() {
  return ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), "Persistence"};
}

ContactChangeResult<PhoneStateCounts> count_phones_by_state(sqlite::Connection& connection) {
  // UNION ALL keeps one row per phone; a plain UNION would merge equal states and count each only
  // once. The LEFT JOIN keeps phone entries that have no evaluation, with a NULL state that
  // coalesce then names Unclassified.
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
    // SQLite converts a value on reading when its type differs, so the types are checked before
    // the text and the count are taken.
    if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Integer) {
      return std::unexpected(contact_change_persistence_error());
    }
    const std::string_view state = s->column_text(0);
    // The position of a name in kPhoneCountStates is its slot in the result: Ambiguous is at 3, so
    // its count goes to counts[3]. The two arrays must keep the same order. States without rows
    // stay 0.
    const auto found = std::find(kPhoneCountStates.begin(), kPhoneCountStates.end(), state);
    if (found == kPhoneCountStates.end()) {
      return std::unexpected(ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage),
                                                std::nullopt});
    }
    // Added, not assigned: grouping is by the stored state, so NULL and a stored 'Unclassified'
    // come as two rows with the same name. With counts 3 and 2, slot 4 must end at 5.
    counts[static_cast<std::size_t>(found - kPhoneCountStates.begin())] += s->column_int64(1);
  }
}

ContactChangeResult<ContactPhones> read_contact_phones(sqlite::Connection& connection, std::int64_t contact_id) {
  ContactPhones out;
  {
    // The state and the phones come from separate statements. They describe the same moment only
    // when the connection holds one snapshot or transaction across both.
    auto state = read_contact_effective_state(connection, contact_id);
    if (!state) {
      if (state.error().kind == DatabaseFailureKind::NoRow) return std::unexpected(workspace_query_error("NOT_FOUND"));
      return std::unexpected(persistence_unavailable());
    }
    out.contact_id = state->contact_id;
    out.display_name = std::move(state->display_name);
    out.search_name = std::move(state->search_name);
    out.origin = std::move(state->origin);
    out.removed = state->removed;
    out.head_event_id = state->head_event_id;
    out.introduced_import_id = state->introduced_import_id;
    out.introducing_card_id = state->introducing_card_id;
    out.creation_batch_id = state->creation_batch_id;
  }
  // The limit of 5001 is kMaxRetainedPhones plus one: the extra row is what reveals a contact with
  // too many phones, so the two must change together. The row order matters beyond display, since
  // a phone's position becomes its ordinal in the digest and in an appended event.
  auto s = prepare(connection,
                   "SELECT entry_kind,entry_id,raw_value,parameters_raw,coalesce(state,'Unclassified'),"
                   "coalesce(reason,'Unclassified'),normalized_key,coalesce(revision,0),matching_fingerprint FROM "
                   "contact_retained_phone WHERE contact_id=?1 ORDER BY ordinal,CASE entry_kind WHEN 'Imported' THEN "
                   "0 ELSE 2 END,entry_id LIMIT 5001",
                   [&](sqlite::Statement& st) { return st.bind_int64(1, contact_id); });
  if (!s) return std::unexpected(s.error());
  for (;;) {
    auto step = s->step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step == StepResult::Done) return out;
    // Tested before the row is added: exactly 5000 phones reach Done and succeed, while row 5001
    // finds 5000 already stored and fails.
    if (out.phones.size() == kMaxRetainedPhones) return std::unexpected(contact_change_error("CONTACT_LIMIT_EXCEEDED"));
    const auto key_type = s->column_type(6);
    const auto fingerprint_type = s->column_type(8);
    // Only the normalized key and the fingerprint may be NULL. The query has already replaced a
    // missing state, reason and revision, so a NULL in another column is an error here.
    if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Integer ||
        s->column_type(2) != ColumnType::Text || s->column_type(3) != ColumnType::Text ||
        s->column_type(4) != ColumnType::Text || s->column_type(5) != ColumnType::Text ||
        (key_type != ColumnType::Text && key_type != ColumnType::Null) || s->column_type(7) != ColumnType::Integer ||
        (fingerprint_type != ColumnType::Blob && fingerprint_type != ColumnType::Null)) {
      return std::unexpected(contact_change_persistence_error());
    }
    RetainedPhoneState phone;
    phone.entry_kind = std::string(s->column_text(0));
    // Later code tests only for "Imported" and treats the rest as app entries, so any third kind
    // has to stop here.
    if (phone.entry_kind != "App" && phone.entry_kind != "Imported") {
      return std::unexpected(
          ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), std::nullopt});
    }
    phone.entry_id = s->column_int64(1);
    if (phone.entry_id < 1 || phone.entry_id > kMaxContactEntityId) {
      return std::unexpected(contact_change_error("CONTACT_LIMIT_EXCEEDED"));
    }
    phone.raw_value = std::string(s->column_text(2));
    phone.parameters_raw = std::string(s->column_text(3));
    phone.state = std::string(s->column_text(4));
    phone.reason = std::string(s->column_text(5));
    phone.normalized_key = optional_record_text(*s, 6);
    phone.revision = s->column_int64(7);
    // A NULL fingerprint leaves the vector empty, as an empty blob does, so the two are equal to
    // the digest. The bytes are copied because the next step invalidates the column's memory.
    if (fingerprint_type == ColumnType::Blob) {
      const auto fingerprint = s->column_blob(8);
      phone.matching_fingerprint.assign(fingerprint.begin(), fingerprint.end());
    }
    out.phones.push_back(std::move(phone));
  }
}

Sha256Digest contact_snapshot_digest(const ContactPhones& snapshot) {
  struct Entry {
    std::uint8_t kind;
    const RetainedPhoneState* phone;
    std::int64_t ordinal;
  };
  std::vector<Entry> entries;
  entries.reserve(snapshot.phones.size());
  // Ordinals are taken before sorting, so the digest still depends on display order. For phones
  // App 7, Imported 3 the entries are (2, 7, ordinal 1) and (0, 3, ordinal 2); after sorting,
  // Imported 3 is hashed first, still with ordinal 2.
  std::int64_t ordinal = 0;
  for (const RetainedPhoneState& phone : snapshot.phones) {
    entries.push_back(Entry{static_cast<std::uint8_t>(phone.entry_kind == "Imported" ? 0 : 2), &phone, ++ordinal});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.phone->entry_id < b.phone->entry_id;
  });
  const auto put_byte = [](Sha256& h, std::uint8_t byte) { h.update(std::span<const std::uint8_t>(&byte, 1)); };
  const auto put_i64 = [](Sha256& h, std::int64_t value) { h.update(be_u64(static_cast<std::uint64_t>(value))); };
  Sha256 hash;
  // Length framing keeps neighbouring texts apart: names "ab" and "c" hash differently from "a"
  // and "bc". Changing the order or width of any field below changes every digest.
  frame_u64_be(hash, snapshot.display_name);
  frame_u64_be(hash, snapshot.search_name);
  put_byte(hash, snapshot.removed ? 1 : 0);
  put_i64(hash, static_cast<std::int64_t>(snapshot.phones.size()));
  for (const Entry& entry : entries) {
    const RetainedPhoneState& phone = *entry.phone;
    put_byte(hash, entry.kind);
    put_i64(hash, phone.entry_id);
    put_i64(hash, entry.ordinal);
    frame_u64_be(hash, phone.raw_value);
    frame_u64_be(hash, phone.parameters_raw);
    frame_u64_be(hash, phone.state);
    frame_u64_be(hash, phone.reason);
    // The presence byte separates a missing key from an empty one: 00 alone against 01 followed by
    // a zero length.
    if (phone.normalized_key) {
      put_byte(hash, 1);
      frame_u64_be(hash, *phone.normalized_key);
    } else {
      put_byte(hash, 0);
    }
    put_i64(hash, phone.revision);
    frame_u64_be(hash, std::span<const std::uint8_t>(phone.matching_fingerprint));
  }
  return hash.finish();
}

ContactChangeResult<> append_contact_change_event(sqlite::Connection& connection, std::int64_t batch_id,
                                                  std::int64_t event_id, std::optional<std::int64_t> predecessor,
                                                  std::string_view kind, const ContactPhones& snapshot,
                                                  ChangeProgress* progress) {
  // Phones are recorded below only by kind, id and ordinal, not by value. Their rows and
  // evaluations must therefore already be in the database as `snapshot` describes them, or the
  // comparison at the end fails.
  const std::int64_t contact_id = snapshot.contact_id;
  // The schema refuses an event whose predecessor is not the head; a head
  // that moved since the plan is a stale preview, not a write failure.
  {
    auto s = prepare(connection, "SELECT event_id FROM contact_change_head WHERE contact_id=?1",
                     [&](sqlite::Statement& st) { return st.bind_int64(1, contact_id); });
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    std::optional<std::int64_t> head;
    if (*step == StepResult::Row) {
      if (s->column_type(0) != ColumnType::Integer) return std::unexpected(persistence_unavailable());
      head = s->column_int64(0);
    }
    (void)s->reset();
    // Comparing the optionals covers all cases: no head and no predecessor is a first event; head
    // 12 with predecessor 11, a head without a predecessor, or a predecessor without a head are
    // all stale.
    if (head != predecessor) return std::unexpected(contact_change_error("STALE_PREVIEW"));
  }
  {
    auto s = prepare(connection,
                     "INSERT INTO contact_change_event(event_id,contact_id,batch_id,previous_event_id,kind,"
                     "display_name,search_name,removed,phone_count) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                     [&](sqlite::Statement& st) -> sqlite::SqliteResult<void> {
                       if (auto r = st.bind_int64(1, event_id); !r) return r;
                       if (auto r = st.bind_int64(2, contact_id); !r) return r;
                       if (auto r = st.bind_int64(3, batch_id); !r) return r;
                       if (auto r = predecessor ? st.bind_int64(4, *predecessor) : st.bind_null(4); !r) return r;
                       if (auto r = st.bind_text(5, kind); !r) return r;
                       if (auto r = st.bind_text(6, snapshot.display_name); !r) return r;
                       if (auto r = st.bind_text(7, snapshot.search_name); !r) return r;
                       if (auto r = st.bind_int64(8, snapshot.removed ? 1 : 0); !r) return r;
                       return st.bind_int64(9, static_cast<std::int64_t>(snapshot.phones.size()));
                     });
    if (!s) return std::unexpected(s.error());
    if (auto done = run(connection, *s); !done) return std::unexpected(done.error());
  }
  for (std::size_t i = 0; i < snapshot.phones.size(); ++i) {
    // 450 phones pass three checkpoints, at i = 0, 200 and 400; a contact without phones passes
    // none. Cancelling here leaves the event and the phones written so far in the caller's
    // transaction.
    if (progress != nullptr && i % 200 == 0) {
      progress->done.fetch_add(1);
      if (progress->phase.load() == kChangeCancelling) {
        return std::unexpected(contact_change_error("CONTACT_CHANGE_CANCELLED"));
      }
    }
    const RetainedPhoneState& phone = snapshot.phones[i];
    const bool imported = phone.entry_kind == "Imported";
    const auto ordinal = static_cast<std::int64_t>(i + 1);
    // Values go in by table column order, as no columns are named. Exactly one of the last two is
    // set: the fourth for an imported entry, the fifth for an app entry.
    auto s = prepare(connection, "INSERT INTO contact_event_phone VALUES (?1,?2,?3,?4,?5)",
                     [&](sqlite::Statement& st) -> sqlite::SqliteResult<void> {
                       if (auto r = st.bind_int64(1, event_id); !r) return r;
                       if (auto r = st.bind_int64(2, ordinal); !r) return r;
                       if (auto r = st.bind_text(3, imported ? "Imported" : "App"); !r) return r;
                       if (auto r = imported ? st.bind_int64(4, phone.entry_id) : st.bind_null(4); !r) return r;
                       return imported ? st.bind_null(5) : st.bind_int64(5, phone.entry_id);
                     });
    if (!s) return std::unexpected(s.error());
    if (auto done = run(connection, *s); !done) return std::unexpected(done.error());
  }
  if (predecessor) {
    // The old head is part of the condition, so the move happens only if it is still the
    // predecessor; otherwise no row changes and the count below reports a stale preview.
    auto s = prepare(connection, "UPDATE contact_change_head SET event_id=?1 WHERE contact_id=?2 AND event_id=?3",
                     [&](sqlite::Statement& st) -> sqlite::SqliteResult<void> {
                       if (auto r = st.bind_int64(1, event_id); !r) return r;
                       if (auto r = st.bind_int64(2, contact_id); !r) return r;
                       return st.bind_int64(3, *predecessor);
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
    auto changed = run(connection, *s);
    if (!changed) return std::unexpected(changed.error());
    if (*changed != 1) return std::unexpected(contact_change_error("STALE_PREVIEW"));
  }
  // Has to follow the head move, because the read returns the contact's current head.
  auto after = read_contact_phones(connection, contact_id);
  if (!after) return std::unexpected(after.error());
  // The head is compared separately because the digest leaves it out.
  if (after->head_event_id != event_id || contact_snapshot_digest(*after) != contact_snapshot_digest(snapshot)) {
    return std::unexpected(
        ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), std::nullopt});
  }
  return {};
}

// Holds views and copies no phones; a null contact becomes an empty middle run. Growing any of the
// underlying vectors during the walk can leave the views dangling.
SnapshotPhoneKeys::SnapshotPhoneKeys(std::span<const RetainedPhoneState> leading, const ContactPhones* contact,
                                     std::span<const RetainedPhoneState> trailing)
    : runs_{leading, contact != nullptr ? std::span<const RetainedPhoneState>(contact->phones)
                                        : std::span<const RetainedPhoneState>(),
            trailing} {}

std::optional<std::string> SnapshotPhoneKeys::next() {
  while (run_ < runs_.size()) {
    const auto& run = runs_[run_];
    while (position_ < run.size()) {
      // The position moves on before the key is tested, so the following call resumes after this
      // phone. Repeated keys are returned each time they occur.
      const RetainedPhoneState& phone = run[position_++];
      if (phone.normalized_key) return *phone.normalized_key;
    }
    ++run_;
    position_ = 0;
  }
  // The run index stays at the end, so further calls keep answering none.
  return std::nullopt;
}

SnapshotPhoneKeys snapshot_phone_keys(std::span<const RetainedPhoneState> leading, const ContactPhones* contact,
                                      std::span<const RetainedPhoneState> trailing) {
  return SnapshotPhoneKeys(leading, contact, trailing);
}

std::expected<AccountDisplay, sqlite::SqliteError> read_account_display(sqlite::Connection& connection,
                                                                        std::int64_t account_id) {
  // The LEFT JOIN still gives a row for an account without a label, which then reads as none.
  auto s = connection.prepare_cached(
      "SELECT a.raw_d,l.label FROM account a LEFT JOIN account_label l USING(account_id) WHERE a.account_id=?1");
  if (!s) return std::unexpected(s.error());
  if (auto b = s->bind_int64(1, account_id); !b) return std::unexpected(b.error());
  auto step = s->step();
  if (!step) return std::unexpected(step.error());
  // The row is tested first, since columns can be read only when there is one. A missing account
  // and a non-text identifier give the same error, whose zero codes are set here and do not come
  // from SQLite.
  if (*step == StepResult::Done || s->column_type(0) != ColumnType::Text) {
    return std::unexpected(sqlite::SqliteError{0, 0, sqlite::SqliteErrorKind::Other, "no account row"});
  }
  return AccountDisplay{std::string(s->column_text(0)), optional_record_text(*s, 1)};
}

}  // namespace tovren::committed
