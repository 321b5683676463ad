// The snapshot driver and its first three sections: the header, the staged
// transactions with their phones, and the contact cards with their
// properties and phone entries. Nested lists of one row are read whole
// before the row is written and dropped after it; nothing else is held. The
// nested lists come from one guarded statement per child table, ordered by
// the parent's key, read alongside the parent rows.
#include "infrastructure/staging/seal_snapshot.h"

#include <limits>
#include <string>

#include "domain/phone_key.h"
#include "domain/statement_time.h"
#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/scratch_database_schema.h"
#include "infrastructure/staging/seal_snapshot_reader.h"
#include "infrastructure/staging/seal_snapshot_sections.h"

namespace tovren::staging {

using domain::staging::CardPhoneRecord;
using domain::staging::CardRecord;
using domain::staging::MatchRecord;
using domain::staging::PhoneRecord;
using domain::staging::PropertyRecord;
using domain::staging::ScratchHeader;
using domain::staging::SnapshotEncoder;
using domain::staging::SnapshotProgress;
using domain::staging::SnapshotSection;
using domain::staging::StagingError;
using domain::staging::StagingResult;
using domain::staging::SectionWriter;
using domain::staging::TransactionRecord;
using namespace detail;

namespace detail {

StagingResult<std::uint64_t> guarded_count(sqlite::Connection& c, std::string_view sql) {
  TOVREN_TRY(count, prepare_guarded(c, sql));
  return static_cast<std::uint64_t>(count);
}

}  // namespace detail

namespace {

// Held as a signed 64-bit value, the type the columns are read in, so ranges are tested before
// narrowing: 4294967296 is refused instead of wrapping to 0.
constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Two failures stay apart here: a column that cannot be read passes on the reader's own error,
// while a blob that digest_from_blob refuses is reported as an invalid stored value.
StagingResult<Sha256Digest> digest_column(const ColumnReader& r, std::string_view name) {
  TOVREN_TRY(blob, r.blob(name));
  auto digest = domain::staging::digest_from_blob(blob);
  if (!digest) return invalid();
  return *digest;
}

// Callers choose the lower bound: 1 for row numbers, ordinals and line numbers, 0 for counters
// that may be empty. With min 1 a stored 0 is invalid, and so is anything above kMaxU32.
StagingResult<std::uint32_t> u32_column(const ColumnReader& r, std::string_view name, std::int64_t min) {
  TOVREN_TRY(value, r.integer(name));
  if (value < min || value > kMaxU32) return invalid();
  return static_cast<std::uint32_t>(value);
}

// The sign is tested before the cast because -1 would otherwise become 18446744073709551615 and be
// hashed as a plausible count.
StagingResult<std::uint64_t> non_negative(const ColumnReader& r, std::string_view name) {
  TOVREN_TRY(value, r.integer(name));
  if (value < 0) return invalid();
  return static_cast<std::uint64_t>(value);
}

// NULL is an accepted value here and stays distinct from code 0, so a missing direction and
// direction 0 reach the encoder as different records.
StagingResult<std::optional<std::uint8_t>> optional_code(const ColumnReader& r, std::string_view name,
                                                         std::int64_t max) {
  TOVREN_TRY(value, r.optional_integer(name));
  // A success that holds no value, not an error; callers go on with an absent code.
  if (!value) return StagingResult<std::optional<std::uint8_t>>(std::in_place, std::nullopt);
  if (*value < 0 || *value > max) return invalid();
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(*value));
}

// `max` is inclusive. The limits passed in this file (5, 3 and 1) fit one byte, so the cast cannot
// lose bits; a new caller must keep its limit at 255 or below.
StagingResult<std::uint8_t> code(const ColumnReader& r, std::string_view name, std::int64_t max) {
  TOVREN_TRY(value, r.integer(name));
  if (value < 0 || value > max) return invalid();
  return static_cast<std::uint8_t>(value);
}

// (state, reason, key) of a phone evaluation, checked together.
StagingResult<void> check_phone(std::int64_t state, std::int64_t reason, const std::optional<std::string>& key) {
  // The pair is judged first, so the key rule below is applied to accepted combinations. Callers
  // narrow state and reason to one byte after this check has passed, not before.
  if (!domain::staging::check_state_reason(state, reason)) return invalid();
  if (state == 0) {
    // State 0 must carry a key of ten ASCII digits: "0501234567" passes, while NULL or
    // "050-123456" is invalid.
    if (!key || !domain::staging::is_ten_ascii_digits(*key)) return invalid();
  } else if (key) {
    // A nonzero state must leave the key NULL; a leftover key would otherwise enter the digest
    // beside a state that does not own one.
    return invalid();
  }
  return {};
}

// Reads the match columns as nullable, because rows with a higher outcome leave them NULL, and
// then demands the ones a matched row needs. A NULL status, conflict state, reason, holder count
// or variant is therefore an invalid row here, while the attributed contact and the key may be
// absent.
StagingResult<MatchRecord> read_match(const ColumnReader& r) {
  MatchRecord m;
  TOVREN_TRY(status, r.optional_integer("match_status"));
  TOVREN_TRY(conflict, r.optional_integer("match_conflict_state"));
  TOVREN_TRY(reason, r.optional_text("match_reason"));
  TOVREN_TRY(holders, r.optional_integer("match_holder_count"));
  TOVREN_TRY(attributed, r.optional_integer("match_attributed_contact"));
  TOVREN_TRY(key, r.optional_text("match_key"));
  TOVREN_TRY(variant, r.optional_integer("match_input_variant"));
  TOVREN_TRY(input_reason, r.optional_integer("match_input_reason"));
  TOVREN_TRY(input_key, r.optional_text("match_input_key"));
  if (!status || *status < 0 || *status > 4) return invalid();
  if (!conflict || *conflict < 0 || *conflict > 3) return invalid();
  if (!reason || !holders || *holders < 0) return invalid();
  // An absent key is accepted for any status; a present one must be ten digits.
  if (key && !domain::staging::is_ten_ascii_digits(*key)) return invalid();
  if (!variant) return invalid();
  // The variant decides which companion column may be filled: 0 neither, 1 a reason from 0 to 3
  // without a key, 2 a parsable key without a reason. For example, variant 1 with reason 2 and a
  // NULL key passes, but variant 2 with that same reason is invalid even if its key parses.
  switch (*variant) {
    case 0:
      if (input_reason || input_key) return invalid();
      break;
    case 1:
      if (!input_reason || *input_reason < 0 || *input_reason > 3 || input_key) return invalid();
      m.input_reason = static_cast<std::uint8_t>(*input_reason);
      break;
    case 2:
      if (input_reason || !input_key || !domain::parse_phone_key(*input_key)) return invalid();
      m.input_key = *input_key;
      break;
    default: return invalid();
  }
  // The checks above have bounded these values (status 0 to 4, conflict 0 to 3, variant 0 to 2,
  // holders not negative), so the narrowing keeps them exact. Moving this block above the checks
  // would lose that.
  m.status = static_cast<std::uint8_t>(*status);
  m.conflict = static_cast<std::uint8_t>(*conflict);
  m.reason = std::move(*reason);
  m.holder_count = static_cast<std::uint64_t>(*holders);
  m.attributed_contact = attributed;
  m.key = std::move(key);
  m.input_variant = static_cast<std::uint8_t>(*variant);
  return m;
}

// Reads the current row into `t`, every field set again (the texts into the
// strings the previous row left, so a walk does not allocate them per row).
StagingResult<void> read_transaction(const ColumnReader& r, TransactionRecord& t) {
  // Fails at the first broken rule and then leaves `t` partly overwritten, so a caller must not
  // encode the record after an error.
  TOVREN_TRY(source_row, u32_column(r, "source_row", 1));
  t.source_row = source_row;
  TOVREN_TRY(present, r.integer("present"));
  TOVREN_TRY(hidden, r.integer("hidden"));
  TOVREN_TRY(ils, r.integer("currency_is_ils"));
  t.present = present == 1;
  t.hidden = hidden == 1;
  t.currency_is_ils = ils == 1;
  const auto raw_names = raw_column_names();
  for (std::size_t i = 0; i < t.raw.size(); ++i) {
    TOVREN_TRY(text, r.text_view(raw_names[i]));
    // Copies the viewed text into the record, which must still own it after the statement has
    // moved on to other columns and rows.
    t.raw[i].assign(text);
  }
  TOVREN_TRY(outcome, code(r, "outcome", 5));
  t.outcome = outcome;
  TOVREN_TRY(related, r.optional_integer("related_committed_transaction_id"));
  t.related_committed_transaction_id = related;
  TOVREN_TRY(first, r.optional_integer("first_staged_row"));
  // The record still holds the previous row's value. Without the reset a NULL column would inherit
  // it: row 8 with no first staged row would be hashed with the one of row 7. The other resets
  // below serve the same purpose.
  t.first_staged_row.reset();
  if (first) {
    if (*first < 1 || *first > kMaxU32) return invalid();
    t.first_staged_row = static_cast<std::uint32_t>(*first);
  }
  TOVREN_TRY(stamp, r.optional_text("interpreted_timestamp"));
  t.time.reset();
  if (stamp) {
    // The stored text is parsed again rather than hashed as it stands, so a timestamp that the
    // statement parser does not accept stops the snapshot.
    auto time = domain::parse_statement_timestamp(*stamp);
    if (!time) return invalid();
    t.time = *time;
  }
  TOVREN_TRY(type, optional_code(r, "txn_type", 2));
  t.txn_type = type;
  TOVREN_TRY(direction, optional_code(r, "direction", 1));
  t.direction = direction;
  // The position in this list is the index in t.money: amount_minor is 0 and fee_minor is 8.
  // Reordering the names would move amounts to other indexes and so change what is encoded.
  constexpr std::string_view kMoney[] = {"amount_minor",       "total_minor",        "balance_before_minor",
                                         "balance_after_minor", "commission_j_minor", "commission_k_minor",
                                         "commission_l_minor",  "commission_m_minor", "fee_minor"};
  for (std::size_t i = 0; i < t.money.size(); ++i) {
    TOVREN_TRY(text, r.optional_text(kMoney[i]));
    TOVREN_TRY(value, optional_money(text));
    t.money[i] = std::move(value);
  }
  TOVREN_TRY(raw_hash, digest_column(r, "dup15_raw_hash"));
  TOVREN_TRY(value_hash, digest_column(r, "dup15_value_hash"));
  t.dup15_raw = raw_hash;
  t.dup15_value = value_hash;
  t.match.reset();
  // Outcomes 0, 1 and 2 must carry a full match evaluation; for 3, 4 and 5 the record keeps no
  // match, and a value found in a column checked below makes the row invalid.
  if (outcome <= 2) {
    TOVREN_TRY(match, read_match(r));
    t.match = std::move(match);
  } else {
    // Integer and text columns are tested in two loops because each kind needs its own typed
    // getter.
    for (const auto name : {"match_status", "match_conflict_state", "match_attributed_contact",
                            "match_holder_count", "match_input_variant", "match_input_reason"}) {
      TOVREN_TRY(value, r.optional_integer(name));
      if (value) return invalid();
    }
    for (const auto name : {"match_reason", "match_key"}) {
      TOVREN_TRY(value, r.optional_text(name));
      if (value) return invalid();
    }
  }
  TOVREN_TRY(rowgen, r.optional_blob("rowgen_hash"));
  // The hash must be present exactly when the outcome is 0. Outcome 0 with NULL fails, and so does
  // outcome 1 with a hash.
  if (rowgen.has_value() != (outcome == 0)) return invalid();
  t.rowgen.reset();
  if (rowgen) {
    auto digest = domain::staging::digest_from_blob(*rowgen);
    if (!digest) return invalid();
    t.rowgen = *digest;
  }
  return {};
}

// Collects the phones of one transaction from a child cursor shared by the whole walk. Parents
// must be asked for in ascending source_row order, the order of the child statement. An empty
// result is normal and means the row has no stored phones.
StagingResult<std::vector<PhoneRecord>> read_transaction_phones(sqlite::Connection& c, ChildRows& children,
                                                                std::uint32_t source_row) {
  std::vector<PhoneRecord> phones;
  for (;;) {
    TOVREN_TRY(row, children.next_of(c, source_row));
    if (!row) break;
    const ColumnReader& r = children.reader();
    // These columns are read by position, so both statements that feed this function, the
    // whole-table SELECT and transaction_phones_sql, must deliver phone column, state, reason and
    // key at positions 1 to 4.
    TOVREN_TRY(column, r.integer_at(1));
    TOVREN_TRY(state, r.integer_at(2));
    TOVREN_TRY(reason, r.integer_at(3));
    TOVREN_TRY(key, r.optional_text_at(4));
    if (column < 0 || column > 3) return invalid();
    // Phone columns must rise strictly, which refuses duplicates as well as disorder: 0, 2, 3
    // passes and 0, 2, 2 does not. With the range 0 to 3 this limits a row to four phones.
    if (!phones.empty() && column <= phones.back().column) return invalid();
    TOVREN_CHECK(check_phone(state, reason, key));
    phones.push_back(PhoneRecord{static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(state),
                                 static_cast<std::uint8_t>(reason), std::move(key)});
  }
  return phones;
}

// Gathers the properties of one card in the order the child statement delivers, property_ordinal
// ascending. That order reaches the card record unchanged, so it is part of what is hashed.
StagingResult<std::vector<PropertyRecord>> read_card_properties(sqlite::Connection& c, ChildRows& children,
                                                                 std::uint32_t card) {
  std::vector<PropertyRecord> properties;
  for (;;) {
    TOVREN_TRY(row, children.next_of(c, card));
    if (!row) break;
    const ColumnReader& r = children.reader();
    PropertyRecord p;
    TOVREN_TRY(ordinal, u32_column(r, "property_ordinal", 1));
    p.property_ordinal = ordinal;
    TOVREN_TRY(line, r.text("logical_line_raw"));
    TOVREN_TRY(name, r.text("name_raw"));
    TOVREN_TRY(parameters, r.text("parameters_raw"));
    // An absent decoded value stays absent instead of becoming an empty string, unlike the raw
    // texts around it, which are read as required columns.
    TOVREN_TRY(decoded, r.optional_text("decoded_value"));
    TOVREN_TRY(recognized, r.text("recognized_name"));
    p.logical_line_raw = std::move(line);
    p.name_raw = std::move(name);
    p.parameters_raw = std::move(parameters);
    p.decoded_value = std::move(decoded);
    p.recognized_name = std::move(recognized);
    // As with the money columns, the position here is the index in n_parts, so the list order is
    // part of the encoding. Each part may be NULL on its own.
    constexpr std::string_view kParts[] = {"n_family", "n_given", "n_middle", "n_prefix", "n_suffix"};
    for (std::size_t i = 0; i < p.n_parts.size(); ++i) {
      TOVREN_TRY(part, r.optional_text(kParts[i]));
      p.n_parts[i] = std::move(part);
    }
    properties.push_back(std::move(p));
  }
  return properties;
}

StagingResult<std::vector<CardPhoneRecord>> read_card_phones(sqlite::Connection& c, ChildRows& children,
                                                              std::uint32_t card) {
  std::vector<CardPhoneRecord> phones;
  for (;;) {
    TOVREN_TRY(row, children.next_of(c, card));
    if (!row) break;
    const ColumnReader& r = children.reader();
    TOVREN_TRY(ordinal, u32_column(r, "property_ordinal", 1));
    TOVREN_TRY(state, r.integer("state"));
    TOVREN_TRY(reason, r.integer("reason"));
    TOVREN_TRY(key, r.optional_text("normalized_key"));
    // Card phones obey the same state, reason and key rule as transaction phones. The check also
    // has to come before the key is moved into the record.
    TOVREN_CHECK(check_phone(state, reason, key));
    phones.push_back(CardPhoneRecord{ordinal, static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(reason),
                                     std::move(key)});
  }
  return phones;
}

// The children of the contact cards, read alongside the cards.
struct CardChildren {
  // Both statements sort by card_ordinal first, matching the walk over contact_cards, so one
  // forward pass serves all cards. Changing the order of either side alone would break the pairing
  // of parents and children.
  ChildRows properties{"SELECT * FROM card_properties ORDER BY card_ordinal ASC, property_ordinal ASC;",
                       "card_ordinal"};
  ChildRows phones{"SELECT * FROM card_phone_entries ORDER BY card_ordinal ASC, property_ordinal ASC;",
                   "card_ordinal"};
};

// Takes the card's own columns first, because the checked ordinal is what both child cursors are
// asked for. An error in a property or phone fails the whole card.
StagingResult<CardRecord> read_card(sqlite::Connection& c, const ColumnReader& r, CardChildren& children) {
  CardRecord card;
  TOVREN_TRY(ordinal, u32_column(r, "card_ordinal", 1));
  TOVREN_TRY(line, u32_column(r, "physical_line_start", 1));
  TOVREN_TRY(classification, code(r, "classification", 3));
  TOVREN_TRY(hash, digest_column(r, "dup21_hash"));
  TOVREN_TRY(linked, r.optional_integer("linked_contact_id"));
  TOVREN_TRY(name, r.text("display_name"));
  card.card_ordinal = ordinal;
  card.physical_line_start = line;
  card.classification = classification;
  card.dup21_hash = hash;
  card.linked_contact_id = linked;
  card.display_name = std::move(name);
  TOVREN_TRY(properties, read_card_properties(c, children.properties, ordinal));
  TOVREN_TRY(phones, read_card_phones(c, children.phones, ordinal));
  card.properties = std::move(properties);
  card.phones = std::move(phones);
  return card;
}

}  // namespace

// Turns the header row into a checked record, or returns the first broken rule. Texts that may be
// NULL, such as the title, stay absent rather than empty.
StagingResult<ScratchHeader> read_scratch_header(sqlite::Connection& c) {
  auto s = c.prepare("SELECT * FROM header WHERE singleton = 1;");
  if (!s) return db_failure();
  TOVREN_TRY(has_row, next_row(*s));
  // An absent header has its own error kind, so a caller can tell a database without a header from
  // one with a bad header.
  if (!has_row) return fail(StagingError::MissingRow);
  ColumnReader r(*s);
  ScratchHeader h;
  TOVREN_TRY(kind, code(r, "source_kind", 1));
  h.source_kind = kind;
  TOVREN_TRY(file_name, r.text("file_name"));
  h.file_name = std::move(file_name);
  TOVREN_TRY(byte_size, non_negative(r, "byte_size"));
  h.byte_size = byte_size;
  TOVREN_TRY(sha, digest_column(r, "sha256"));
  h.sha256 = sha;
  TOVREN_TRY(identity, r.integer("source_identity"));
  TOVREN_TRY(earliest, r.optional_integer("earliest_import_id"));
  TOVREN_TRY(prior, r.integer("prior_import_count"));
  // The three identity columns must agree. Identity 0 means no earlier import, so an id or a
  // nonzero count is invalid; identity 1 needs both above zero. Identity 1 with id 12 and count 3
  // gives the pair (12, 3), while id 12 with count 0 is refused.
  if (identity == 0) {
    if (earliest || prior != 0) return invalid();
  } else if (identity == 1) {
    if (!earliest || *earliest <= 0 || prior <= 0) return invalid();
    h.source_identity = std::pair{static_cast<std::uint64_t>(*earliest), static_cast<std::uint64_t>(prior)};
  } else {
    return invalid();
  }
  TOVREN_TRY(running, r.text("running_rule_version"));
  TOVREN_TRY(active, r.text("workspace_active_rule_version"));
  h.running_rule_version = std::move(running);
  h.workspace_active_rule_version = std::move(active);
  TOVREN_TRY(running_fp, digest_column(r, "running_fingerprint"));
  TOVREN_TRY(workspace_fp, digest_column(r, "workspace_fingerprint"));
  TOVREN_TRY(classified_fp, digest_column(r, "classified_fingerprint"));
  h.running_fingerprint = running_fp;
  h.workspace_fingerprint = workspace_fp;
  h.classified_fingerprint = classified_fp;
  TOVREN_TRY(revision, non_negative(r, "sealed_revision"));
  h.sealed_revision = revision;
  TOVREN_TRY(title, r.optional_text("title"));
  h.title = std::move(title);
  // Source kind 0 must have a raw header text for each column letter, though the text may be
  // empty; NULL is invalid. For kind 1 these columns are not read and raw_headers stays empty.
  if (kind == 0) {
    for (const auto letter : column_letters()) {
      TOVREN_TRY(text, r.optional_text("raw_header_" + std::string(letter)));
      if (!text) return invalid();
      h.raw_headers.push_back(std::move(*text));
    }
  }
  TOVREN_TRY(application, r.optional_text("xlsx_application"));
  TOVREN_TRY(created, r.optional_text("xlsx_created_raw"));
  TOVREN_TRY(modified, r.optional_text("xlsx_modified_raw"));
  h.xlsx_application = std::move(application);
  h.xlsx_created_raw = std::move(created);
  h.xlsx_modified_raw = std::move(modified);
  TOVREN_TRY(hidden_rows, r.integer("hidden_data_rows"));
  TOVREN_TRY(hidden_columns, r.integer("hidden_columns"));
  TOVREN_TRY(hidden_default, r.integer("rows_hidden_by_default"));
  TOVREN_TRY(trailing, r.integer("trailing_empty_header_cells"));
  h.hidden_data_rows = static_cast<std::uint64_t>(hidden_rows);
  h.hidden_columns = static_cast<std::uint64_t>(hidden_columns);
  h.rows_hidden_by_default = hidden_default == 1;
  h.trailing_empty_header_cells = static_cast<std::uint64_t>(trailing);
  TOVREN_TRY(folded, u32_column(r, "folded_lines", 0));
  TOVREN_TRY(soft, u32_column(r, "qp_soft_breaks", 0));
  TOVREN_TRY(continuations, u32_column(r, "backslash_continuations", 0));
  h.folded_lines = folded;
  h.qp_soft_breaks = soft;
  h.backslash_continuations = continuations;
  // Order matters: counters[0] is txn_new and counters[10] is records_read, and the encoder
  // receives them by index.
  constexpr std::string_view kCounters[] = {"txn_new",      "txn_duplicate", "txn_infile",    "txn_collision",
                                            "txn_invalid",  "card_new",      "card_duplicate", "card_invalid",
                                            "card_empty",   "empty_rows",    "records_read"};
  for (std::size_t i = 0; i < h.counters.size(); ++i) {
    TOVREN_TRY(value, non_negative(r, kCounters[i]));
    h.counters[i] = value;
  }
  TOVREN_TRY(eligible, code(r, "commit_eligible", 1));
  h.commit_eligible = eligible == 1;
  // Steps once more to prove that the row is the only one. This must stay after the last column
  // read, since stepping the statement ends access to the current row.
  TOVREN_TRY(second, next_row(*s));
  if (second) return invalid();
  return h;
}

namespace detail {

namespace {

// The staged transactions of one piece, encoded: every row's bytes one after
// the other, up to the first row the walk would stop at, and why it stops
// there: its step failed (before the row counts), its values or phones
// broke a rule (after it counted), or its writing was refused.
struct EncodedRows {
  // Rows completed before a stop remain in `bytes` and `ends`, so the consumer still hashes and
  // counts them before it reports the failure.
  enum class Stop : std::uint8_t { None, Step, Read, Write };
  std::vector<std::uint8_t> bytes;
  // Offsets are cumulative from the start of `bytes`: two rows of 10 and 14 bytes give 10 and 24,
  // and the second row occupies bytes 10 to 23.
  std::vector<std::size_t> ends;  // where each row's bytes end
  Stop stop = Stop::None;
  // Meaningful when `stop` is Step or Read; the consumer ignores it for None and gives Write a
  // fixed error.
  StagingError error = StagingError::DatabaseFailure;
};

// Reads and encodes the rows of `span`, with their phones, as the walk does.
void encode_rows(sqlite::Connection& c, RowSpan span, EncodedRows& out) {
  // Failures are recorded in `out` instead of returned, and progress is not touched here. The
  // consumer replays both in row order, so a failure in a later piece cannot overtake one in an
  // earlier piece.
  const auto stop = [&](EncodedRows::Stop where, StagingError error) {
    out.stop = where;
    out.error = error;
  };
  // The span is half open: first 1 and end 101 reads rows 1 to 100, and a next span starting at
  // 101 neither repeats nor skips a row.
  auto s = c.prepare("SELECT * FROM transactions WHERE source_row >= ?1 AND source_row < ?2 ORDER BY source_row ASC;");
  if (!s || !s->bind_int64(1, span.first) || !s->bind_int64(2, span.end)) {
    stop(EncodedRows::Stop::Step, StagingError::DatabaseFailure);
    return;
  }
  ColumnReader r(*s);
  ChildRows row_phones(transaction_phones_sql(span), "source_row");
  // Collects the encoded bytes in out.bytes; they enter the section's digest later, when the
  // consumer passes them to put_raw in row order.
  domain::staging::LabelledDigest recorder(domain::staging::LabelledDigest::RecordOnly{}, out.bytes);
  TransactionRecord record;
  for (;;) {
    auto row = next_row(*s);
    if (!row) return stop(EncodedRows::Stop::Step, row.error());
    // The end of the span leaves `stop` at None, which tells the consumer to go on to the next
    // piece.
    if (!*row) return;
    if (auto read = read_transaction(r, record); !read) return stop(EncodedRows::Stop::Read, read.error());
    auto phones = read_transaction_phones(c, row_phones, record.source_row);
    // Any failure among the phones counts as Read, even a failed step of the child statement,
    // because the single walk has already counted the parent row by then.
    if (!phones) return stop(EncodedRows::Stop::Read, phones.error());
    record.phones = std::move(*phones);
    if (!domain::staging::write_transaction_row(recorder, record)) {
      // A refused write may have left part of a row behind. Cutting back to the last recorded end
      // keeps `bytes` and `ends` in agreement; if the first row is refused, nothing remains.
      out.bytes.resize(out.ends.empty() ? 0 : out.ends.back());
      return stop(EncodedRows::Stop::Write, StagingError::RowCountMismatch);
    }
    out.ends.push_back(out.bytes.size());
  }
}

// The section's rows from pieces read side by side, hashed in row order with
// the walk's count, ticks and failures.
StagingResult<std::uint64_t> encode_transactions_in_pieces(sqlite::Connection& c, SectionWriter& writer,
                                                           SnapshotProgress& p, const PieceReaders& readers) {
  // Splits the work into row spans, lets read_in_pieces encode them on the readers, and replays
  // the results against the one writer and progress. The bytes and errors must equal those of the
  // plain walk, so a change to either path has to be made in both.
  TOVREN_TRY(spans, transaction_row_spans(c));
  std::uint64_t read = 0;
  StagingResult<void> outcome;
  // Counts the row before ticking, as the single walk does, so that cancellation is noticed at the
  // same row.
  const auto counted = [&]() -> StagingResult<void> {
    ++read;
    return p.tick();
  };
  const PiecesRead pieces = read_in_pieces<EncodedRows>(
      c, readers, spans, [](sqlite::Connection& reader, RowSpan span, EncodedRows& out) { encode_rows(reader, span, out); },
      [&](EncodedRows& piece) -> bool {
        std::size_t begin = 0;
        for (const std::size_t end : piece.ends) {
          if (outcome = counted(); !outcome) return false;
          // Admission comes before the bytes: a row beyond the announced count must not reach the
          // digest.
          if (!writer.admit()) {
            outcome = fail(StagingError::RowCountMismatch);
            return false;
          }
          writer.digest().put_raw(std::span<const std::uint8_t>(piece.bytes.data() + begin, end - begin));
          begin = end;
        }
        switch (piece.stop) {
          case EncodedRows::Stop::None: return true;
          // The failed step produced no row, so nothing is counted. The single walk likewise fails
          // in next_row before it increments its count.
          case EncodedRows::Stop::Step: outcome = fail(piece.error); return false;
          case EncodedRows::Stop::Read:
            // The row was reached before it proved bad, so it is counted first. If that tick
            // reports cancellation, the cancellation is returned and the row's own error is
            // dropped, just as in the single walk.
            if (outcome = counted(); outcome) outcome = fail(piece.error);
            return false;
          case EncodedRows::Stop::Write:
            if (outcome = counted(); outcome) outcome = fail(StagingError::RowCountMismatch);
            return false;
        }
        return false;
      });
  // The consumer's own error is looked at first because it names the exact cause; testing `pieces`
  // first could hide a cancellation or an invalid row behind a general database failure.
  if (!outcome) return std::unexpected(outcome.error());
  if (pieces != PiecesRead::Done) return db_failure();
  return read;
}

}  // namespace

StagingResult<void> encode_transactions_section(sqlite::Connection& c, SnapshotEncoder& e, SnapshotProgress& p,
                                                const PieceReaders& readers) {
  // The count comes from a separate statement and is announced before any row is written, so the
  // table must not change between this count and the end of the walk.
  TOVREN_TRY(count, guarded_count(c, "SELECT COUNT(*) FROM transactions;"));
  auto writer = e.begin_section(SnapshotSection::Transactions, count);
  // With the default PieceReaders the walk below runs on the caller's connection; otherwise the
  // pieces do the reading. Both paths finish with the same two checks.
  if (readers.count > 0) {
    TOVREN_TRY(read, encode_transactions_in_pieces(c, writer, p, readers));
    if (read != count) return invalid();
    if (!writer.complete()) return fail(StagingError::RowCountMismatch);
    return {};
  }
  auto s = c.prepare("SELECT * FROM transactions ORDER BY source_row ASC;");
  if (!s) return db_failure();
  ColumnReader r(*s);
  // Lives outside the loop because it holds the position in the child rows from one transaction to
  // the next.
  ChildRows row_phones("SELECT * FROM transaction_phones ORDER BY source_row ASC, phone_column ASC;", "source_row");
  std::uint64_t read = 0;
  TransactionRecord record;
  for (;;) {
    TOVREN_TRY(row, next_row(*s));
    if (!row) break;
    ++read;
    // The tick precedes the row's checks, so a cancelled run stops here even when the current row
    // is invalid.
    TOVREN_CHECK(p.tick());
    TOVREN_CHECK(read_transaction(r, record));
    TOVREN_TRY(phones, read_transaction_phones(c, row_phones, record.source_row));
    record.phones = std::move(phones);
    // If admit refuses, the short circuit keeps the row's bytes out of the digest.
    if (!writer.admit() || !domain::staging::write_transaction_row(writer.digest(), record))
      return fail(StagingError::RowCountMismatch);
  }
  // A walk that ends early, say after 9 rows where 10 were counted, fails here before complete()
  // is asked.
  if (read != count) return invalid();
  if (!writer.complete()) return fail(StagingError::RowCountMismatch);
  return {};
}

// Follows the same count, tick, read and admit order as the transaction walk, but always on the
// caller's connection. An empty table still opens its section, with a count of 0.
StagingResult<void> encode_contacts_section(sqlite::Connection& c, SnapshotEncoder& e, SnapshotProgress& p) {
  TOVREN_TRY(count, guarded_count(c, "SELECT COUNT(*) FROM contact_cards;"));
  auto writer = e.begin_section(SnapshotSection::Contacts, count);
  auto s = c.prepare("SELECT * FROM contact_cards ORDER BY card_ordinal ASC;");
  if (!s) return db_failure();
  ColumnReader r(*s);
  // One set of child cursors serves the whole walk; building it per card would start both child
  // statements again for each card.
  CardChildren children;
  std::uint64_t read = 0;
  for (;;) {
    TOVREN_TRY(row, next_row(*s));
    if (!row) break;
    ++read;
    TOVREN_CHECK(p.tick());
    TOVREN_TRY(card, read_card(c, r, children));
    if (!writer.admit() || !domain::staging::write_card(writer.digest(), card))
      return fail(StagingError::RowCountMismatch);
  }
  if (read != count) return invalid();
  if (!writer.complete()) return fail(StagingError::RowCountMismatch);
  return {};
}

}  // namespace detail

// Runs the sections in a fixed order through one encoder. That order is part of the digest: the
// commit recomputes it and compares it with the seal row, so moving, adding or dropping a section
// makes files sealed earlier fail that comparison.
StagingResult<Sha256Digest> encode_snapshot_core(sqlite::Connection& c, SnapshotProgress& p,
                                                 std::vector<std::uint8_t>* transcript, const PieceReaders& readers) {
  SnapshotEncoder encoder(transcript);
  TOVREN_TRY(header, read_scratch_header(c));
  // The header is announced as a single row, which read_scratch_header has already proved by its
  // second step.
  auto writer = encoder.begin_section(SnapshotSection::Header, 1);
  (void)writer.admit();
  domain::staging::write_header_row(encoder.digest(), header);
  // Ticks look at cancellation at multiples of 64, so an import of 40 transactions and 20 cards
  // would not reach such a check. Polling between sections covers small imports and sections
  // without rows.
  const auto poll = [&]() -> StagingResult<void> {
    if (p.should_stop()) return fail(StagingError::Cancelled);
    return {};
  };
  TOVREN_CHECK(poll());
  TOVREN_CHECK(encode_transactions_section(c, encoder, p, readers));
  TOVREN_CHECK(poll());
  TOVREN_CHECK(encode_contacts_section(c, encoder, p));
  TOVREN_CHECK(poll());
  TOVREN_CHECK(encode_findings_section(c, encoder, p));
  TOVREN_CHECK(poll());
  TOVREN_CHECK(encode_summaries_section(c, encoder, p));
  TOVREN_CHECK(poll());
  TOVREN_CHECK(encode_matching_evidence_section(c, encoder, p));
  TOVREN_CHECK(poll());
  // This section takes no progress object, so the poll just before it is the last look at
  // cancellation until the restoration step.
  TOVREN_CHECK(encode_required_acks_section(c, encoder));
  TOVREN_CHECK(encode_restoration(c, encoder, p));
  // Reached after all sections have succeeded; any earlier return drops the encoder, so a partial
  // digest never leaves this function.
  return encoder.finish();
}

}  // namespace tovren::staging
