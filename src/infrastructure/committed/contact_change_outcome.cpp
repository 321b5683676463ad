// The outcome of a request read from its change batch, and the contact
// history page.
#include "infrastructure/committed/contact_change_outcome.h"

#include "base/hex.h"
#include "infrastructure/committed/matching_state.h"

namespace tovren::committed {
namespace {

using sqlite::ColumnType;
using sqlite::StepResult;

// Turns stored change batches back into replies: one function rebuilds the outcome of a single
// request from the batch recorded under its id, the other reads a page of one contact's events
// joined to their batches. Both test the column types they depend on before using the values, so a
// row of unexpected form becomes an error instead of a silently converted number or text. Ids are
// then held to the accepted range, and a failure at any step returns an error with no partly
// filled result. Column positions in the SELECT lists tie the queries to the code below them, so a
// column added or moved there means renumbering the reads.
ContactChangeError outcome_query_error(std::string_view code) {
  return ContactChangeError{std::string(code), std::string(kWorkspaceQueryMessage), std::nullopt};
}

// Both ends are inclusive: 1 and kMaxContactEntityId pass, 0 and negative ids do not.
bool outcome_id_in_range(std::int64_t id) { return id >= 1 && id <= kMaxContactEntityId; }

// A value of any other type reads as none, just like Null. Where the two must be told apart,
// column_is has to run first, as it does for columns 4 and 13 of the batch and column 3 of the
// history.
std::optional<std::int64_t> batch_optional_integer(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != ColumnType::Integer) return std::nullopt;
  return s.column_int64(column);
}

// Copies the text into an owned string, so it stays usable after the statement is reset. The
// batch's columns 14 to 16 come here without a prior type check, so a wrong type there also reads
// as none.
std::optional<std::string> batch_optional_text(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != ColumnType::Text) return std::nullopt;
  return std::string(s.column_text(column));
}

// With `nullable` set, Null passes beside the wanted type: a nullable Integer column accepts 5 or
// Null but still refuses the text "5".
bool column_is(const sqlite::Statement& s, int column, ColumnType type, bool nullable = false) {
  const ColumnType actual = s.column_type(column);
  return actual == type || (nullable && actual == ColumnType::Null);
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> parse_request_id(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  if (!hex_decode_lower_exact(text, out)) return std::nullopt;
  return out;
}

// Works in two phases: the batch row is copied into locals and its statement released, then the
// source transaction, if there is one, is read with a second statement. The range and size checks
// come last, and `outcome` leaves the function only once they have passed.
ContactChangeResult<std::optional<BatchOutcome>> find_batch_by_request(
    sqlite::Connection& connection, std::string_view request_id, const std::optional<Sha256Digest>& expected_digest) {
  const auto id_bytes = parse_request_id(request_id);
  if (!id_bytes) return std::unexpected(contact_change_error("INVALID_CONTACT_REQUEST"));
  // The phone total is a scalar subquery, and sum over no rows is Null in SQL, not 0; that is why
  // column 6 gets special treatment in the loop below.
  auto s = connection.prepare_cached(
      "SELECT batch_id,kind,request_digest,to_revision,result_contact_id,member_count,(SELECT sum(phone_count) FROM "
      "contact_change_event e WHERE e.batch_id=b.batch_id),transactions_affected,becoming_unmatched,"
      "becoming_needs_review,decisions_becoming_needs_review,approved_sales_becoming_effective,"
      "approved_sales_remaining_suppressed,source_transaction_id,result_status,result_conflict_state,"
      "result_attributed_contact,matching_relevant FROM contact_change_batch b WHERE request_id=?1");
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  // The id is bound as its 32 raw bytes. SQLite never treats a text value as equal to a blob, so
  // binding the hexadecimal text would find nothing in a blob column.
  if (auto b = s->bind_blob(1, *id_bytes); !b) return std::unexpected(contact_change_sql_error(b.error()));
  auto step = s->step();
  if (!step) return std::unexpected(contact_change_sql_error(step.error()));
  // No batch under this id is a success with an empty value, which lets the caller tell it from a
  // failed read.
  if (*step == StepResult::Done) return std::optional<BatchOutcome>();
  // Covers the columns read without a further test; the counts (5 to 12) are checked one by one in
  // the loop below.
  if (!column_is(*s, 0, ColumnType::Integer) || !column_is(*s, 1, ColumnType::Text) || !column_is(*s, 2, ColumnType::Blob) ||
      !column_is(*s, 3, ColumnType::Integer) || !column_is(*s, 4, ColumnType::Integer, true) ||
      !column_is(*s, 13, ColumnType::Integer, true) || !column_is(*s, 17, ColumnType::Integer)) {
    return std::unexpected(contact_change_persistence_error());
  }
  // Comes before the digest comparison, so such a batch gives this error even when the digest
  // differs too.
  if (s->column_text(1) == "VcfRestore") return std::unexpected(contact_change_error("CONTACT_ACTION_INVALID"));
  if (expected_digest) {
    const auto stored = s->column_blob(2);
    // The sizes must be compared first: std::equal reads as many bytes from the expected digest as
    // the stored blob has, and a longer blob would run past its end.
    if (stored.size() != expected_digest->size() ||
        !std::equal(stored.begin(), stored.end(), expected_digest->begin())) {
      return std::unexpected(contact_change_error("CONTACT_REQUEST_REUSED"));
    }
  }
  ContactChangeOutcome outcome;
  outcome.state = "Applied";
  outcome.code = "CONTACT_CHANGE_APPLIED";
  outcome.request_id = std::string(request_id);
  // The values are copied out here because the reset below ends access to the row.
  const std::int64_t batch_id = s->column_int64(0);
  const std::int64_t to_revision = s->column_int64(3);
  const std::optional<std::int64_t> result_contact = batch_optional_integer(*s, 4);
  const std::optional<std::int64_t> source_transaction = batch_optional_integer(*s, 13);
  std::optional<std::string> status = batch_optional_text(*s, 14);
  std::optional<std::string> conflict_state = batch_optional_text(*s, 15);
  std::optional<std::string> attributed = batch_optional_text(*s, 16);
  const bool matching_relevant = s->column_int64(17) != 0;
  // The slots follow the field order of ContactChangeImpact as filled below: counts[1] is column
  // 6, the phone total, and counts[2] is column 7, transactions_affected.
  std::array<std::int64_t, 8> counts{};
  const int count_columns[8] = {5, 6, 7, 8, 9, 10, 11, 12};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const int column = count_columns[i];
    // Skipping leaves counts[1] at its initial 0. Null in one of the other count columns goes on
    // to the type check and fails.
    if (column == 6 && s->column_type(column) == ColumnType::Null) continue;  // a batch without events
    if (!column_is(*s, column, ColumnType::Integer)) return std::unexpected(contact_change_persistence_error());
    counts[i] = s->column_int64(column);
  }
  s->reset();  // the source transaction read below prepares its own statement
  if (source_transaction) {
    auto t = connection.prepare_cached(
        "SELECT transaction_number,account_id FROM active_business_transaction WHERE transaction_id=?1");
    if (!t) return std::unexpected(contact_change_sql_error(t.error()));
    if (auto b = t->bind_int64(1, *source_transaction); !b) return std::unexpected(contact_change_sql_error(b.error()));
    auto row = t->step();
    if (!row) return std::unexpected(contact_change_sql_error(row.error()));
    if (*row == StepResult::Done || !column_is(*t, 0, ColumnType::Text) || !column_is(*t, 1, ColumnType::Integer)) {
      return std::unexpected(contact_change_persistence_error());
    }
    const std::int64_t account_id = t->column_int64(1);
    if (!outcome_id_in_range(account_id)) return std::unexpected(contact_change_error("CONTACT_LIMIT_EXCEEDED"));
    // A batch that names a source transaction must also carry its status; the conflict state and
    // the attributed contact may be absent.
    if (!status) return std::unexpected(contact_change_persistence_error());
    outcome.transaction = domain::contact_change::OutcomeTransaction{
        std::string(t->column_text(0)), account_id, std::move(*status), std::move(conflict_state),
        std::move(attributed)};
  }
  // Must precede the casts below, where -1 would turn into 18446744073709551615.
  for (const std::int64_t count : counts) {
    if (count < 0) return std::unexpected(outcome_query_error("PERSISTENCE_UNAVAILABLE"));
  }
  outcome.impact = domain::contact_change::ContactChangeImpact{
      static_cast<std::uint64_t>(counts[0]), static_cast<std::uint64_t>(counts[1]),
      static_cast<std::uint64_t>(counts[2]), static_cast<std::uint64_t>(counts[3]),
      static_cast<std::uint64_t>(counts[4]), static_cast<std::uint64_t>(counts[5]),
      static_cast<std::uint64_t>(counts[6]), static_cast<std::uint64_t>(counts[7])};
  // A revision may be 0, while ids start at 1. An absent result contact is accepted and stays
  // absent in the outcome.
  if (!outcome_id_in_range(batch_id) || to_revision < 0 || (result_contact && !outcome_id_in_range(*result_contact))) {
    return std::unexpected(contact_change_error("CONTACT_LIMIT_EXCEEDED"));
  }
  outcome.batch_id = batch_id;
  outcome.revision = domain::contact_change::decimal_text(to_revision);
  outcome.contact_id = result_contact;
  // The JSON is written only to be measured, so the fields must all be set by now. Exactly 16,384
  // bytes still pass.
  if (domain::contact_change::write_outcome_json(outcome).size() > 16'384) {
    return std::unexpected(outcome_query_error("PERSISTENCE_UNAVAILABLE"));
  }
  return BatchOutcome{std::move(outcome), matching_relevant};
}

ContactChangeResult<ContactHistoryPage> read_contact_history_page(sqlite::Connection& connection,
                                                                   std::int64_t contact_id,
                                                                   const domain::contact_change::PageRequest& page) {
  auto identity = read_rule_identity(connection);
  if (!identity) return std::unexpected(identity.error());
  ContactHistoryPage out;
  out.revision = domain::contact_change::decimal_text(identity->preview_revision);
  // Compares text with the form decimal_text writes. A page request without a revision skips the
  // check and reads whatever is current.
  if (page.revision && *page.revision != out.revision) return std::unexpected(contact_change_error("VIEW_STALE"));
  // Runs a query whose only parameter is the contact id and whose single row holds an integer.
  // EXISTS and count(*) yield a row even when nothing matches, so Done is an error here, not an
  // empty answer.
  const auto single_integer = [&](std::string_view sql) -> ContactChangeResult<std::int64_t> {
    auto s = connection.prepare_cached(sql);
    if (!s) return std::unexpected(contact_change_sql_error(s.error()));
    if (auto b = s->bind_int64(1, contact_id); !b) return std::unexpected(contact_change_sql_error(b.error()));
    auto step = s->step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step == StepResult::Done || !column_is(*s, 0, ColumnType::Integer)) {
      return std::unexpected(contact_change_persistence_error());
    }
    return s->column_int64(0);
  };
  // Asked separately because a count of 0 could not tell a contact without events from an unknown
  // contact.
  auto exists = single_integer("SELECT EXISTS(SELECT 1 FROM contact WHERE contact_id=?1)");
  if (!exists) return std::unexpected(exists.error());
  if (*exists == 0) return std::unexpected(contact_change_error("NOT_FOUND"));
  auto count = single_integer("SELECT count(*) FROM contact_change_event WHERE contact_id=?1");
  if (!count) return std::unexpected(count.error());
  out.count = *count;
  // Offsets count from the newest event, so an event added between two reads shifts later pages. A
  // request that names its revision is refused above once that revision has changed.
  auto s = connection.prepare_cached(
      "SELECT e.event_id,e.batch_id,e.contact_id,e.previous_event_id,e.kind,e.display_name,e.removed,e.phone_count,"
      "b.occurred_at,b.from_revision,b.to_revision FROM contact_change_event e JOIN contact_change_batch b "
      "USING(batch_id) WHERE e.contact_id=?1 ORDER BY e.event_id DESC LIMIT ?2 OFFSET ?3");
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  if (auto b = s->bind_int64(1, contact_id); !b) return std::unexpected(contact_change_sql_error(b.error()));
  if (auto b = s->bind_int64(2, page.limit); !b) return std::unexpected(contact_change_sql_error(b.error()));
  if (auto b = s->bind_int64(3, static_cast<std::int64_t>(page.offset)); !b) {
    return std::unexpected(contact_change_sql_error(b.error()));
  }
  for (;;) {
    auto step = s->step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step == StepResult::Done) break;
    const bool readable = column_is(*s, 0, ColumnType::Integer) && column_is(*s, 1, ColumnType::Integer) &&
                          column_is(*s, 2, ColumnType::Integer) && column_is(*s, 3, ColumnType::Integer, true) &&
                          column_is(*s, 4, ColumnType::Text) && column_is(*s, 5, ColumnType::Text) &&
                          column_is(*s, 6, ColumnType::Integer) && column_is(*s, 7, ColumnType::Integer) &&
                          column_is(*s, 8, ColumnType::Text) && column_is(*s, 9, ColumnType::Integer) &&
                          column_is(*s, 10, ColumnType::Integer);
    if (!readable) return std::unexpected(outcome_query_error("PERSISTENCE_UNAVAILABLE"));
    // Filled by position: the order must match both the fields of ContactHistoryEntry and the
    // SELECT list.
    ContactHistoryEntry entry{s->column_int64(0),
                              s->column_int64(1),
                              s->column_int64(2),
                              batch_optional_integer(*s, 3),
                              std::string(s->column_text(4)),
                              std::string(s->column_text(5)),
                              s->column_int64(6) != 0,
                              s->column_int64(7),
                              std::string(s->column_text(8)),
                              domain::contact_change::decimal_text(s->column_int64(9)),
                              domain::contact_change::decimal_text(s->column_int64(10))};
    // contact_id needs no test of its own, since the query returns only rows equal to the
    // requested id.
    if (!outcome_id_in_range(entry.event_id) || !outcome_id_in_range(entry.batch_id) ||
        (entry.previous_event_id && !outcome_id_in_range(*entry.previous_event_id))) {
      return std::unexpected(contact_change_error("CONTACT_LIMIT_EXCEEDED"));
    }
    out.entries.push_back(std::move(entry));
  }
  // With offset 20, 10 entries and a count of 35, next_offset is 30 and more is true; the
  // following page reads 5, reaches 35 and sets more to false. An offset past the end gives no
  // entries and more is false.
  out.next_offset = page.offset + out.entries.size();
  out.more = out.next_offset < static_cast<std::uint64_t>(out.count);
  return out;
}

}  // namespace tovren::committed
