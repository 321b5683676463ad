// Snapshot sections 3, 4, 6 and 7: the findings in their canonical order,
// the transaction and phone summaries, the required acknowledgements and the
// restoration selection with its candidates.
#include <limits>
#include <string>

#include "domain/finding_codes.h"
#include "infrastructure/staging/seal_snapshot.h"
#include "infrastructure/staging/seal_snapshot_reader.h"
#include "infrastructure/staging/seal_snapshot_sections.h"

namespace tovren::staging::detail {

using domain::staging::FindingItem;
using domain::staging::PhoneSummaryItem;
using domain::staging::SnapshotSection;
using domain::staging::TxnSummaryItem;

namespace {

// Held as a signed 64-bit value so that column integers are compared with it before any narrowing.
constexpr std::int64_t kTableMaxU32 = std::numeric_limits<std::uint32_t>::max();

// The order must be total, since the findings are digested in the order they are read. An absent
// ordinal sorts as 0, which no valid ordinal can be, because optional_ordinal refuses values below
// 1. The other nullable columns sort by an IS NOT NULL flag first, so nulls come before values,
// and finding_id settles whatever ties remain.
constexpr std::string_view kCanonicalFindings =
    "SELECT * FROM findings ORDER BY location_kind, row, ifnull(card_ordinal, 0), ifnull(property_ordinal, 0), "
    "ifnull(field_ordinal, 0), code, (reason_code IS NOT NULL), reason_code, (related_staged_row IS NOT NULL), "
    "related_staged_row, (related_committed_transaction_id IS NOT NULL), related_committed_transaction_id, "
    "(related_contact IS NOT NULL), related_contact, (account IS NOT NULL), account, severity, item_count, "
    "(expected_minor IS NOT NULL), expected_minor, (actual_minor IS NOT NULL), actual_minor, finding_id;";

// A null column is a valid answer and comes back as a successful result holding an empty optional,
// which is why the value is built with std::in_place. A value that is present must lie in 1 to
// 4294967295; 0 is refused, not taken as absent.
StagingResult<std::optional<std::uint32_t>> optional_ordinal(const ColumnReader& r, std::string_view name) {
  TOVREN_TRY(value, r.optional_integer(name));
  if (!value) return StagingResult<std::optional<std::uint32_t>>(std::in_place, std::nullopt);
  if (*value < 1 || *value > kTableMaxU32) return invalid();
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

// The limit `max` is inclusive: with a max of 4, the values 0 to 4 pass and 5 is refused. The
// check against 255 keeps the cast from losing bits even if a caller passes a larger limit.
StagingResult<std::uint8_t> small_code(const ColumnReader& r, std::string_view name, std::int64_t max) {
  TOVREN_TRY(value, r.integer(name));
  if (value < 0 || value > 255 || value > max) return invalid();
  return static_cast<std::uint8_t>(value);
}

// Warning codes with severity 0 and Info codes with severity 1; nothing else.
bool code_matches_severity(const std::string& text, std::int64_t severity) {
  // An unknown name, or a code that carries no severity, is refused before finding_severity is
  // asked about it.
  auto code = domain::finding_code_from_name(text);
  if (!code || !domain::finding_code_has_severity(*code)) return false;
  const auto own = domain::finding_severity(*code);
  return (own == domain::FindingSeverity::Warning && severity == 0) ||
         (own == domain::FindingSeverity::Info && severity == 1);
}

// Columns are fetched by name, so the SELECT * does not depend on the table's column order.
// Everything is read and checked before the item is filled, and the first failing read decides the
// error returned.
StagingResult<FindingItem> read_finding(const ColumnReader& r) {
  FindingItem f;
  TOVREN_TRY(severity, r.integer("severity"));
  TOVREN_TRY(location, r.integer("location_kind"));
  TOVREN_TRY(row, r.integer("row"));
  TOVREN_TRY(items, r.integer("item_count"));
  TOVREN_TRY(code_text, r.text("code"));
  TOVREN_TRY(reason, r.optional_text("reason_code"));
  TOVREN_TRY(card, optional_ordinal(r, "card_ordinal"));
  TOVREN_TRY(property, optional_ordinal(r, "property_ordinal"));
  TOVREN_TRY(field, optional_ordinal(r, "field_ordinal"));
  TOVREN_TRY(staged, optional_ordinal(r, "related_staged_row"));
  TOVREN_TRY(committed, r.optional_integer("related_committed_transaction_id"));
  TOVREN_TRY(contact, r.optional_integer("related_contact"));
  TOVREN_TRY(account, r.optional_text("account"));
  TOVREN_TRY(expected, r.optional_text("expected_minor"));
  TOVREN_TRY(actual, r.optional_text("actual_minor"));
  // Severity is 0 or 1 and location_kind 0 to 3, so both fit the 8-bit casts below. A finding must
  // stand for at least one item, so an item_count of 0 is refused.
  if (severity < 0 || severity > 1 || location < 0 || location > 3 || row < 0 || items < 1) return invalid();
  if (!code_matches_severity(code_text, severity)) return invalid();
  TOVREN_TRY(expected_money, optional_money(expected));
  TOVREN_TRY(actual_money, optional_money(actual));
  f.code = std::move(code_text);
  f.reason_code = std::move(reason);
  f.severity = static_cast<std::uint8_t>(severity);
  f.location_kind = static_cast<std::uint8_t>(location);
  f.row = static_cast<std::uint32_t>(static_cast<std::uint64_t>(row) & 0xFFFFFFFFu);
  f.card_ordinal = card;
  f.property_ordinal = property;
  f.field_ordinal = field;
  f.related_staged_row = staged;
  f.related_committed_transaction_id = committed;
  f.related_contact = contact;
  f.account = std::move(account);
  f.item_count = static_cast<std::uint64_t>(items);
  f.expected_minor = std::move(expected_money);
  f.actual_minor = std::move(actual_money);
  return f;
}

// The limits agree with what stage_summary.cpp lets into a group: add_row passes on outcomes 0 to
// 2 only, and add_transaction holds type, direction, status and conflict to the same maxima.
// Widening one side alone would make stored summaries unreadable here.
StagingResult<TxnSummaryItem> read_txn_summary(const ColumnReader& r) {
  TxnSummaryItem s;
  TOVREN_TRY(account, r.text("account"));
  TOVREN_TRY(classification, small_code(r, "classification", 2));
  TOVREN_TRY(type, small_code(r, "type", 2));
  TOVREN_TRY(direction, small_code(r, "direction", 1));
  TOVREN_TRY(status, small_code(r, "status", 4));
  TOVREN_TRY(conflict, small_code(r, "conflict", 3));
  TOVREN_TRY(records, r.integer("record_count"));
  TOVREN_TRY(earliest, r.text("earliest_at"));
  TOVREN_TRY(latest, r.text("latest_at"));
  TOVREN_TRY(amount_text, r.text("amount_sum_minor"));
  TOVREN_TRY(total_text, r.text("total_sum_minor"));
  TOVREN_TRY(fee_text, r.text("fee_sum_minor"));
  TOVREN_TRY(totals, r.integer("total_present_count"));
  TOVREN_TRY(fees, r.integer("fee_present_count"));
  // A group exists only because some row fell into it, so record_count starts at 1. Totals and
  // fees are optional on a row, so their counts may be 0.
  if (records < 1 || totals < 0 || fees < 0) return invalid();
  TOVREN_TRY(amount, money(amount_text));
  TOVREN_TRY(total, money(total_text));
  TOVREN_TRY(fee, money(fee_text));
  s.account = std::move(account);
  s.classification = classification;
  s.type = type;
  s.direction = direction;
  s.status = status;
  s.conflict = conflict;
  s.record_count = static_cast<std::uint64_t>(records);
  s.earliest_at = std::move(earliest);
  s.latest_at = std::move(latest);
  s.amount_sum = std::move(amount);
  s.total_sum = std::move(total);
  s.fee_sum = std::move(fee);
  s.total_present_count = static_cast<std::uint64_t>(totals);
  s.fee_present_count = static_cast<std::uint64_t>(fees);
  return s;
}

// The owner is 0 for a card and 1 for a statement row, the values that summarize_stage and add_row
// hand to count_phones. State and reason are checked as a pair, because a reason is only valid
// together with its state.
StagingResult<PhoneSummaryItem> read_phone_summary(const ColumnReader& r) {
  TOVREN_TRY(owner, small_code(r, "owner_kind", 1));
  TOVREN_TRY(state, r.integer("state"));
  TOVREN_TRY(reason, r.integer("reason"));
  TOVREN_TRY(entries, r.integer("entry_count"));
  if (!domain::staging::check_state_reason(state, reason) || entries < 1) return invalid();
  return PhoneSummaryItem{owner, static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(reason),
                          static_cast<std::uint64_t>(entries)};
}

}  // namespace

// The section is opened with its row count before any row is read, so the count comes from a
// separate query and the rows must then bear it out.
StagingResult<void> encode_findings_section(sqlite::Connection& c, SnapshotEncoder& e, SnapshotProgress& p) {
  TOVREN_TRY(count, guarded_count(c, "SELECT COUNT(*) FROM findings;"));
  auto writer = e.begin_section(SnapshotSection::Findings, count);
  auto s = c.prepare(kCanonicalFindings);
  if (!s || s->parameter_count() != 0) return db_failure();
  ColumnReader r(*s);
  std::uint64_t read = 0;
  for (;;) {
    // Cancellation is polled before every step, so a long table can be abandoned between two rows.
    if (p.should_stop()) return fail(StagingError::Cancelled);
    TOVREN_TRY(row, next_row(*s));
    if (!row) break;
    ++read;
    TOVREN_TRY(item, read_finding(r));
    // A row is admitted before it is written, so a refused row adds nothing to the digest.
    if (!writer.admit()) return fail(StagingError::RowCountMismatch);
    domain::staging::write_finding_item(writer.digest(), item);
  }
  // Catches a table that yields fewer rows than were counted: with a count of 5 and only 4 rows
  // read, the section is refused.
  if (read != count) return invalid();
  return {};
}

// Two tables share one section under a single count. Transaction summaries go first and phone
// summaries second; swapping the two blocks would change the digest of the same data.
StagingResult<void> encode_summaries_section(sqlite::Connection& c, SnapshotEncoder& e, SnapshotProgress& p) {
  TOVREN_TRY(txn_count, guarded_count(c, "SELECT COUNT(*) FROM txn_summaries;"));
  TOVREN_TRY(phone_count, guarded_count(c, "SELECT COUNT(*) FROM phone_summaries;"));
  // Tested by subtraction because the unsigned sum on the next line would wrap round silently.
  if (txn_count > std::numeric_limits<std::uint64_t>::max() - phone_count) return invalid();
  auto writer = e.begin_section(SnapshotSection::Summaries, txn_count + phone_count);
  {
    auto s = c.prepare(
        "SELECT * FROM txn_summaries ORDER BY account ASC, classification ASC, type ASC, direction ASC, "
        "status ASC, conflict ASC;");
    if (!s) return db_failure();
    ColumnReader r(*s);
    for (;;) {
      if (p.should_stop()) return fail(StagingError::Cancelled);
      TOVREN_TRY(row, next_row(*s));
      if (!row) break;
      TOVREN_TRY(item, read_txn_summary(r));
      if (!domain::staging::write_summary_item(writer, item)) return fail(StagingError::RowCountMismatch);
    }
  }
  {
    // The same writer carries on here, so these items count towards the total announced for both
    // tables.
    auto s = c.prepare("SELECT * FROM phone_summaries ORDER BY owner_kind ASC, state ASC, reason ASC;");
    if (!s) return db_failure();
    ColumnReader r(*s);
    for (;;) {
      if (p.should_stop()) return fail(StagingError::Cancelled);
      TOVREN_TRY(row, next_row(*s));
      if (!row) break;
      TOVREN_TRY(item, read_phone_summary(r));
      if (!domain::staging::write_summary_item(writer, item)) return fail(StagingError::RowCountMismatch);
    }
  }
  // Checked only after both loops. With 3 transaction and 2 phone summaries announced, ending
  // after 4 items is a mismatch.
  if (!writer.complete()) return fail(StagingError::RowCountMismatch);
  return {};
}

StagingResult<void> encode_required_acks_section(sqlite::Connection& c, SnapshotEncoder& e) {
  TOVREN_TRY(count, guarded_count(c, "SELECT COUNT(*) FROM required_acks;"));
  auto writer = e.begin_section(SnapshotSection::RequiredAcks, count);
  auto s = c.prepare("SELECT * FROM required_acks ORDER BY code ASC;");
  if (!s || s->parameter_count() != 0) return db_failure();
  ColumnReader r(*s);
  for (;;) {
    TOVREN_TRY(row, next_row(*s));
    if (!row) break;
    TOVREN_TRY(code, r.text("code"));
    // The name must be a known finding code, but it is the stored text itself that goes into the
    // digest.
    if (!domain::finding_code_from_name(code)) return invalid();
    if (!writer.admit()) return fail(StagingError::RowCountMismatch);
    writer.digest().put_framed(code);
  }
  // A surplus row is stopped by admit above, while a shortfall shows only here, once the rows have
  // run out.
  if (!writer.complete()) return invalid();
  return {};
}

// Writes either the empty section or the full one with its candidates. A failure after the full
// section has begun leaves part of it in the encoder, so the digest must not be used then.
StagingResult<void> encode_restoration(sqlite::Connection& c, SnapshotEncoder& e, SnapshotProgress& p) {
  std::optional<std::int64_t> policy;
  std::optional<std::int64_t> earliest;
  std::int64_t candidate_count = 0;
  {
    auto s = c.prepare("SELECT policy, earliest_import_id, candidate_count FROM restoration_selection WHERE singleton = 1");
    if (!s) return db_failure();
    TOVREN_TRY(row, next_row(*s));
    if (row) {
      ColumnReader r(*s);
      TOVREN_TRY(read_policy, r.integer_at(0));
      TOVREN_TRY(read_earliest, r.optional_integer_at(1));
      TOVREN_TRY(read_count, r.integer_at(2));
      // The policy is only held to one byte here; the narrower limit of 2 is applied further down
      // and reported as a different error.
      if (read_policy < 0 || read_policy > 255 || read_count < 0) return db_failure();
      policy = read_policy;
      earliest = read_earliest;
      candidate_count = read_count;
    }
  }
  // A missing selection row and a policy of 0 give the same empty section, and the candidates
  // table is not read in either case.
  if (!policy || *policy == 0) {
    domain::staging::encode_empty_restoration_section(e);
    return {};
  }
  auto s = c.prepare("SELECT contact_id, head_event_id, last_state_witness FROM restoration_candidates ORDER BY contact_id ASC");
  if (!s || s->parameter_count() != 0) return db_failure();
  bool refused = false;
  bool read_failure = false;
  // A full section needs policy 1 or 2, a positive earliest import id and at least one candidate.
  // These are settled before the section begins, so a bad selection writes nothing.
  if (*policy > 2 || !earliest || candidate_count <= 0 || *earliest <= 0) {
    refused = true;
  } else {
    domain::staging::begin_full_restoration_section(e, static_cast<std::uint8_t>(*policy),
                                                    static_cast<std::uint64_t>(*earliest),
                                                    static_cast<std::uint64_t>(candidate_count));
    ColumnReader r(*s);
    // Starting from 0 makes the first contact id at least 1, and each later id must be greater
    // than the one before: 3, 7, 7 is refused at the second 7.
    std::int64_t previous = 0;
    std::int64_t written = 0;
    for (;;) {
      if (p.should_stop()) break;
      auto row = next_row(*s);
      if (!row) {
        read_failure = true;
        break;
      }
      if (!*row) break;
      auto witness = r.blob_at(2);
      auto contact = r.integer_at(0);
      auto head = r.integer_at(1);
      std::optional<Sha256Digest> digest;
      if (witness) digest = domain::staging::digest_from_blob(*witness);
      if (!digest || !contact || !head) {
        read_failure = true;
        break;
      }
      // The count is tested before writing, so with candidate_count 2 a third row is refused and
      // never reaches the digest.
      if (*head <= 0 || *contact <= previous || written >= candidate_count) {
        refused = true;
        break;
      }
      domain::staging::write_restoration_candidate(
          e.digest(), {static_cast<std::uint64_t>(*contact), static_cast<std::uint64_t>(*head), *digest});
      previous = *contact;
      ++written;
    }
    if (!refused && written != candidate_count) refused = true;
  }
  // Asked before the other outcomes because a stop leaves the loop with too few candidates
  // written, which would otherwise be reported as a count mismatch.
  if (p.should_stop()) return fail(StagingError::Cancelled);
  if (refused) return fail(StagingError::RowCountMismatch);
  if (read_failure) return db_failure();
  return {};
}

}  // namespace tovren::staging::detail
