// Snapshot section 5, the matching evidence: per-key items with their
// holders, entries, decision and additional holders; the MAT-20 transaction
// and account items; and the three kinds of shared keys. Every sub-list is
// streamed from a guarded statement and framed by its COUNT read first. The
// per-key items read each of their tables once, in key order, beside the walk
// of the keys (see KeyedRows); the other lists write their values into the
// text as literals (keys are checked to be ten ASCII digits first, so a
// literal cannot change the statement).
#include <limits>
#include <string>

#include "base/hex.h"
#include "domain/staging/offset_timestamp.h"
#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/seal_snapshot_reader.h"
#include "infrastructure/staging/seal_snapshot_sections.h"

namespace tovren::staging::detail {

using domain::staging::EntryRef;
using domain::staging::HolderRef;
using domain::staging::KeyDecision;
using domain::staging::LabelledDigest;
using domain::staging::SectionWriter;
using domain::staging::SnapshotSection;

namespace {

// Held as a signed 64-bit value so that write_id_list can compare a stored id with it before
// narrowing: 4294967295 still fits a u32, while 4294967296 is refused instead of wrapping to 0.
constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Adds the quotes and nothing else; a quote inside `key` would not be doubled. Callers therefore
// run is_ten_ascii_digits on the key before they build a statement with it.
std::string sql_literal(const std::string& key) { return "'" + key + "'"; }

// The X'..' form makes a blob literal. SQLite does not treat a text value as equal to a blob, so a
// plain quoted hex string would match no stored digest.
std::string hex_blob_literal(const Sha256Digest& digest) { return "X'" + hex_upper(digest) + "'"; }

// The six decision columns are set together or not at all. None set gives an empty decision with
// `present` false, which the caller encodes as nullopt; all six give `present` true; anything
// between, such as three of six, is InvalidStoredValue.
StagingResult<KeyDecision> read_decision(const ColumnReader& r, bool& present) {
  TOVREN_TRY(decision, r.optional_integer("decision_id"));
  TOVREN_TRY(event, r.optional_integer("event_id"));
  TOVREN_TRY(state, r.optional_integer("state"));
  TOVREN_TRY(ref_kind, r.optional_integer("selected_contact_ref_kind"));
  TOVREN_TRY(contact, r.optional_integer("selected_contact_id"));
  TOVREN_TRY(activated, r.optional_text("activated_at"));
  // Each has_value() adds 0 or 1, so `set` runs from 0 to 6. The comparisons with 0 and 6 must
  // come before the dereferences below, which rely on all six values being there.
  const int set = decision.has_value() + event.has_value() + state.has_value() + ref_kind.has_value() +
                  contact.has_value() + activated.has_value();
  present = set == 6;
  if (set == 0) return KeyDecision{};
  if (set != 6) return invalid();
  // The ranges are checked on the 64-bit values, before the casts: a state of 256 would otherwise
  // become 0 as a byte. The contact reference kind must be 0 and is not carried into KeyDecision.
  if (*decision <= 0 || *event <= 0 || *state < 0 || *state > 3 || *ref_kind != 0 || *contact <= 0 ||
      !domain::staging::is_offset_timestamp(*activated))
    return invalid();
  return KeyDecision{static_cast<std::uint64_t>(*decision), static_cast<std::uint64_t>(*event),
                     static_cast<std::uint8_t>(*state), static_cast<std::uint64_t>(*contact), std::move(*activated)};
}

// The per-key item's lists are read alongside the walk of matching_per_key
// in key order: each table once, ordered by key (and within a key by holder
// kind and id, then by its own order), and each list's length from a grouped
// count read the same way, instead of four statements per key and two per
// holder. The rows of keys and holders the walk does not ask for are passed
// over, as reads bound to the key (and the holder) never see them.
constexpr std::string_view kHolderCountsSql =
    "SELECT key, COUNT(*) FROM matching_per_key_holders GROUP BY key ORDER BY key ASC;";
constexpr std::string_view kAdditionalCountsSql =
    "SELECT key, COUNT(*) FROM matching_per_key_additional_holders GROUP BY key ORDER BY key ASC;";
// next_of takes the key from column 0 by position, so the key has to be the table's first column;
// the other holder columns are read by name.
constexpr std::string_view kAllHoldersSql =
    "SELECT * FROM matching_per_key_holders ORDER BY key ASC, holder_kind ASC, holder_id ASC;";
// The columns are named here because the caller reads the kind at position 1 and the id at
// position 2.
constexpr std::string_view kAllAdditionalSql =
    "SELECT key, holder_kind, holder_id FROM matching_per_key_additional_holders ORDER BY key ASC, holder_kind "
    "ASC, holder_id ASC;";
// The count stands in column 3, after the three grouping columns, and not in column 1 as in the
// counts by key alone. count_of is told which one to read.
constexpr std::string_view kEntryCountsSql =
    "SELECT key, holder_kind, holder_id, COUNT(*) FROM matching_per_key_entries GROUP BY key, holder_kind, "
    "holder_id ORDER BY key ASC, holder_kind ASC, holder_id ASC;";
// Read by holder, so the table's first three columns must be key, holder_kind and holder_id. The
// last three sort terms have to agree with the order of EntryRef, because write_holder_entries
// refuses refs that do not ascend strictly.
constexpr std::string_view kAllEntriesSql =
    "SELECT * FROM matching_per_key_entries ORDER BY key ASC, holder_kind ASC, holder_id ASC, entry_kind ASC, "
    "entry_id ASC, property_ordinal ASC;";

// The stored integers as they are, compared by kind and then id, which is the order the statements
// sort by.
struct BoundHolder {
  std::int64_t kind = 0;
  std::int64_t id = 0;
};

// One guarded read of a per-key table whose first columns are the key and,
// for a read by holder, the holder's kind and id, ordered by them; asked for
// positions in ascending order (see ChildRows, its integer-keyed kin). The
// statement is guarded and prepared at the first call. Kind 4 for a guard,
// engine or read failure.
class KeyedRows {
 public:
  // Keeps a reference to the connection and a view of the text, so both must outlive this object;
  // the constants above do.
  KeyedRows(sqlite::Connection& c, std::string_view sql) : c_(c), sql_(sql) {}
  // reader_ refers to the statement_ inside this same object, so a copied reader would still point
  // into the source object.
  KeyedRows(const KeyedRows&) = delete;
  KeyedRows& operator=(const KeyedRows&) = delete;

  // Moves to the next row of `key` (and of `holder`, when given): true with
  // the row current (read it through reader()), false once they are
  // exhausted.
  StagingResult<bool> next_of(const std::string& key, std::optional<BoundHolder> holder = std::nullopt) {
    if (!statement_) {
      auto prepared = prepare_guarded_text(c_, sql_);
      if (!prepared) return std::unexpected(prepared.error());
      // The statement is moved into its final place first, because the ColumnReader made next
      // keeps a reference to it.
      statement_.emplace(std::move(*prepared));
      reader_.emplace(*statement_);
      stale_ = true;
    }
    for (;;) {
      // Steps when the current row has been answered or passed over. A row that lies ahead of the
      // asked position stays current, and later calls compare it again without stepping.
      if (stale_) {
        TOVREN_TRY(row, next_row(*statement_));
        stale_ = false;
        done_ = !row;
        if (!done_) {
          // The position is copied out once per row, since the view is valid just until the
          // statement steps. The copy is what later calls compare while the row is waiting.
          TOVREN_TRY(row_key, reader_->text_view_at(0));
          row_key_.assign(row_key);
          // The holder is read when the row is stepped onto, and just if this call gave one. One
          // KeyedRows must therefore be asked with a holder on every call or on none; otherwise a
          // waiting row would be compared by an older row's holder.
          if (holder) {
            TOVREN_TRY(kind, reader_->integer_at(1));
            TOVREN_TRY(id, reader_->integer_at(2));
            row_holder_ = BoundHolder{kind, id};
          }
        }
      }
      // At the end stale_ stays false and done_ true, so further calls return here and do not step
      // the finished statement again.
      if (done_) return false;
      // This compares bytes, which is also SQLite's order under its default BINARY collation. The
      // merge depends on the two orders agreeing.
      int order = std::string_view(row_key_).compare(key);
      if (order == 0 && holder) {
        // The kind decides and the id breaks ties, so a row of kind 0, id 9 comes before a holder
        // of kind 1, id 2.
        order = row_holder_.kind != holder->kind ? (row_holder_.kind < holder->kind ? -1 : 1)
                : row_holder_.id != holder->id   ? (row_holder_.id < holder->id ? -1 : 1)
                                                 : 0;
      }
      // The row belongs to a later position and is left unanswered. With rows for keys ..3 and
      // ..7, asking for ..5 passes over ..3 and stops here at ..7; asking for ..7 next returns
      // that same row.
      if (order > 0) return false;
      stale_ = true;  // this row is answered now, or passed over
      if (order == 0) return true;
    }
  }

  // Valid after next_of has returned true; before the first call there is no reader to
  // dereference.
  const ColumnReader& reader() const { return *reader_; }

 private:
  sqlite::Connection& c_;
  std::string_view sql_;
  std::optional<sqlite::Statement> statement_;
  // Declared after statement_, and so destroyed before the statement it refers to.
  std::optional<ColumnReader> reader_;
  std::string row_key_;
  BoundHolder row_holder_;
  bool stale_ = false;  // the current row was answered: step before looking at it
  bool done_ = false;
};

// The grouped count of `key` (and `holder`) in `counts`, whose count is
// column `column`: 0 when the table has no row of it.
StagingResult<std::uint64_t> count_of(KeyedRows& counts, int column, const std::string& key,
                                      std::optional<BoundHolder> holder = std::nullopt) {
  // Answering consumes the count's row, so ask once for each position: a second call for the same
  // key finds the next key's row and returns 0. A missing row means 0 because GROUP BY gives no
  // row for an empty group.
  TOVREN_TRY(here, counts.next_of(key, holder));
  if (!here) return std::uint64_t{0};
  TOVREN_TRY(value, counts.reader().integer_at(column));
  if (value < 0) return fail(StagingError::InvalidStoredValue);
  return static_cast<std::uint64_t>(value);
}

// The per-key reads of the walk.
struct PerKeyReads {
  // Each list has its own statement, because the walk holds a holder's row current while it reads
  // that holder's entries and their count. An empty matching_per_key asks for nothing, so none of
  // the six is prepared.
  explicit PerKeyReads(sqlite::Connection& c)
      : holder_counts(c, kHolderCountsSql),
        additional_counts(c, kAdditionalCountsSql),
        holders(c, kAllHoldersSql),
        additional(c, kAllAdditionalSql),
        entry_counts(c, kEntryCountsSql),
        entries(c, kAllEntriesSql) {}
  KeyedRows holder_counts;
  KeyedRows additional_counts;
  KeyedRows holders;
  KeyedRows additional;
  // This read and `entries` are asked by key and holder; the four above are asked by key alone.
  KeyedRows entry_counts;
  KeyedRows entries;
};

// The entries of one holder, written as they are read.
StagingResult<void> write_holder_entries(PerKeyReads& reads, LabelledDigest& d, const std::string& key,
                                         BoundHolder holder, std::uint64_t expected) {
  const ColumnReader* r = nullptr;
  std::optional<EntryRef> previous;
  std::uint64_t written = 0;
  for (;;) {
    TOVREN_TRY(row, reads.entries.next_of(key, holder));
    if (!row) break;
    r = &reads.entries.reader();
    TOVREN_TRY(kind, r->integer("entry_kind"));
    TOVREN_TRY(id, r->integer("entry_id"));
    TOVREN_TRY(ordinal, r->integer("property_ordinal"));
    TOVREN_TRY(state, r->integer("state"));
    TOVREN_TRY(reason, r->integer("reason"));
    TOVREN_TRY(raw, r->text("raw_value"));
    TOVREN_TRY(entry_key, r->text("normalized_key"));
    // The reference, the pairing of state and reason, and the key are all checked before the first
    // byte of the entry reaches the digest.
    const auto entry = domain::staging::make_entry_ref(kind, id, ordinal);
    if (!entry || !domain::staging::check_state_reason(state, reason) ||
        !domain::staging::is_ten_ascii_digits(entry_key))
      return invalid();
    // The first half refuses a repeated or descending entry. The second stops a surplus row before
    // it is written: with `expected` at 2, the third row fails here.
    if ((previous && !(*previous < *entry)) || written == expected) return fail(StagingError::RowCountMismatch);
    domain::staging::write_entry_ref(d, *entry);
    d.put_byte(static_cast<std::uint8_t>(state));
    d.put_byte(static_cast<std::uint8_t>(reason));
    d.put_framed(raw);
    (void)d.put_phone_key(entry_key);
    previous = entry;
    ++written;
  }
  // The caller has already put `expected` into the digest as the list's length, so a shortfall has
  // to fail as well.
  if (written != expected) return fail(StagingError::RowCountMismatch);
  return {};
}

// Encodes one row of matching_per_key. Its own columns are validated and its two list lengths read
// before admit(), and the digest is written after it. The order of the put calls is the encoded
// form, so moving one changes the digest. The call has to come in ascending key order, since it
// moves the shared cursors in `reads` forward.
StagingResult<void> write_per_key_item(PerKeyReads& reads, SectionWriter& w, const ColumnReader& r) {
  TOVREN_TRY(key, r.text("key"));
  TOVREN_TRY(fingerprint_blob, r.blob("matching_fingerprint"));
  TOVREN_TRY(rule_version, r.text("rule_version"));
  TOVREN_TRY(generation, r.optional_integer("key_generation_id"));
  // The key is checked before it is used as a position in the sorted reads.
  if (!domain::staging::is_ten_ascii_digits(key)) return invalid();
  const auto fingerprint = domain::staging::digest_from_blob(fingerprint_blob);
  if (!fingerprint) return invalid();
  bool has_decision = false;
  TOVREN_TRY(decision, read_decision(r, has_decision));
  // Both lengths are fetched up front, because each is framed ahead of its list. The additional
  // holders' length is not written until after the decision.
  TOVREN_TRY(holders, count_of(reads.holder_counts, 1, key));
  TOVREN_TRY(additional, count_of(reads.additional_counts, 1, key));
  if (!w.admit()) return fail(StagingError::RowCountMismatch);
  LabelledDigest& d = w.digest();
  // The byte that opens the item: 0 here, and 3, 4 and 5 for the three kinds of shared keys
  // further down.
  d.put_byte(0);
  (void)d.put_phone_key(key);
  d.put_count(holders);
  {
    std::optional<HolderRef> previous;
    std::uint64_t written = 0;
    for (;;) {
      TOVREN_TRY(row, reads.holders.next_of(key));
      if (!row) break;
      const ColumnReader& hr = reads.holders.reader();
      TOVREN_TRY(kind, hr.integer("holder_kind"));
      TOVREN_TRY(id, hr.integer("holder_id"));
      TOVREN_TRY(name, hr.text("display_name"));
      const auto holder = domain::staging::make_holder_ref(kind, id);
      if (!holder) return invalid();
      // Holders must ascend strictly in HolderRef order. That also keeps the positions asked of
      // the entry reads ascending, as KeyedRows requires.
      if ((previous && !(*previous < *holder)) || written == holders) return fail(StagingError::RowCountMismatch);
      const BoundHolder bound{kind, id};
      // Asked even when the holder has no entries; the result is then 0, and an empty list is
      // framed.
      TOVREN_TRY(entries, count_of(reads.entry_counts, 3, key, bound));
      domain::staging::write_holder_ref(d, *holder);
      d.put_framed(name);
      d.put_count(entries);
      TOVREN_CHECK(write_holder_entries(reads, d, key, bound, entries));
      previous = holder;
      ++written;
    }
    if (written != holders) return fail(StagingError::RowCountMismatch);
  }
  d.put_framed(rule_version);
  d.put_digest(*fingerprint);
  d.put_optional_i64(generation);
  // `decision` holds a default value when no column was set, so has_decision tells an absent
  // decision from a stored one.
  domain::staging::write_key_decision(d, has_decision ? std::optional<KeyDecision>(decision) : std::nullopt);
  d.put_count(additional);
  {
    std::optional<HolderRef> previous;
    std::uint64_t written = 0;
    for (;;) {
      TOVREN_TRY(row, reads.additional.next_of(key));
      if (!row) break;
      const ColumnReader& ar = reads.additional.reader();
      TOVREN_TRY(kind, ar.integer_at(1));
      TOVREN_TRY(id, ar.integer_at(2));
      const auto holder = domain::staging::make_holder_ref(kind, id);
      if (!holder) return invalid();
      if ((previous && !(*previous < *holder)) || written == additional) return fail(StagingError::RowCountMismatch);
      domain::staging::write_holder_ref(d, *holder);
      previous = holder;
      ++written;
    }
    if (written != additional) return fail(StagingError::RowCountMismatch);
  }
  return {};
}

// A sub-list of ids (card ordinals written u32, contact ids u64), strictly
// ascending, of exactly `expected` elements; `first`, when given, must equal
// the first element.
StagingResult<void> write_id_list(sqlite::Connection& c, LabelledDigest& d, const std::string& sql,
                                  std::uint64_t expected, bool cards, std::optional<std::int64_t> first = {}) {
  TOVREN_TRY(s, prepare_guarded_text(c, sql));
  ColumnReader r(s);
  // Ids start at 1, so 0 lies below any accepted first id and no separate case for the first row
  // is needed.
  std::int64_t previous = 0;
  std::uint64_t written = 0;
  d.put_count(expected);
  for (;;) {
    TOVREN_TRY(row, next_row(s));
    if (!row) break;
    TOVREN_TRY(id, r.integer_at(0));
    // The upper limit applies to card ordinals, which are narrowed to u32 below; contact ids are
    // written as u64 and need just the lower one.
    if (id < 1 || (cards && id > kMaxU32)) return invalid();
    // As the ids ascend, a match on the first row shows that `first` is the smallest of the list.
    // An empty list never gets here, so a caller that passes `first` must make sure there is an
    // element.
    if (written == 0 && first && id != *first) return invalid();
    // A repeat such as 4, 4 fails on the first comparison, a row beyond the framed count on the
    // second.
    if (id <= previous || written == expected) return fail(StagingError::RowCountMismatch);
    if (cards)
      d.put_u32(static_cast<std::uint32_t>(id));
    else
      d.put_u64(static_cast<std::uint64_t>(id));
    previous = id;
    ++written;
  }
  if (written != expected) return fail(StagingError::RowCountMismatch);
  return {};
}

// Walks the rows of one outer list and stops at the first error from `fn`. The statement is
// prepared directly, not through prepare_guarded_text. Cancellation is asked before each step,
// including the one that finds the end, so three rows make four asks.
template <typename RowFn>
StagingResult<void> for_each_row(sqlite::Connection& c, std::string_view sql, SnapshotProgress& p, RowFn&& fn) {
  auto s = c.prepare(sql);
  if (!s) return db_failure();
  ColumnReader r(*s);
  for (;;) {
    if (p.should_stop()) return fail(StagingError::Cancelled);
    TOVREN_TRY(row, next_row(*s));
    if (!row) return {};
    TOVREN_CHECK(fn(r));
  }
}

// NULL gives an empty optional, while a blob that digest_from_blob does not accept is
// InvalidStoredValue, so a malformed digest is not taken for an absent one.
StagingResult<std::optional<Sha256Digest>> optional_digest(const ColumnReader& r, std::string_view name) {
  TOVREN_TRY(blob, r.optional_blob(name));
  if (!blob) return std::optional<Sha256Digest>();
  auto digest = domain::staging::digest_from_blob(*blob);
  if (!digest) return invalid();
  return digest;
}

}  // namespace

// Announces the number of items of all six lists to begin_section, then writes the lists one after
// another through the same section writer. The sequence of the blocks is part of the encoded
// bytes. Each walk checks a row's values before it admits or writes the item, and the first
// failure ends the section.
StagingResult<void> encode_matching_evidence_section(sqlite::Connection& c, SnapshotEncoder& e, SnapshotProgress& p) {
  constexpr std::string_view kCounts[] = {
      "SELECT COUNT(*) FROM matching_per_key;",
      "SELECT COUNT(*) FROM matching_mat20_transactions;",
      "SELECT COUNT(*) FROM matching_mat20_accounts;",
      "SELECT COUNT(DISTINCT key) FROM matching_shared_in_file_keys;",
      "SELECT COUNT(*) FROM matching_shared_staged_vs_committed_keys;",
      "SELECT COUNT(*) FROM matching_shared_identical_content_keys;",
  };
  std::uint64_t total = 0;
  for (const auto sql : kCounts) {
    TOVREN_TRY(count, guarded_count(c, sql));
    // Tested before the addition, since an unsigned sum would wrap to a small total without any
    // error.
    if (count > std::numeric_limits<std::uint64_t>::max() - total) return invalid();
    total += count;
  }
  auto w = e.begin_section(SnapshotSection::MatchingEvidence, total);

  {
    // The reads live in this block, so their six statements are gone before the next list starts.
    PerKeyReads reads(c);
    TOVREN_CHECK(for_each_row(c, "SELECT * FROM matching_per_key ORDER BY key ASC;", p,
                              [&](const ColumnReader& r) { return write_per_key_item(reads, w, r); }));
  }

  TOVREN_CHECK(for_each_row(
      c, "SELECT * FROM matching_mat20_transactions ORDER BY account_id ASC, committed_transaction_id ASC;", p,
      [&](const ColumnReader& r) -> StagingResult<void> {
        domain::staging::Mat20TransactionItem m;
        TOVREN_TRY(account, r.integer("account_id"));
        TOVREN_TRY(txn, r.integer("committed_transaction_id"));
        TOVREN_TRY(before_status, r.integer("before_status"));
        TOVREN_TRY(before_conflict, r.integer("before_conflict"));
        TOVREN_TRY(after_status, r.integer("after_status"));
        TOVREN_TRY(after_conflict, r.integer("after_conflict"));
        TOVREN_TRY(key, r.optional_text("key"));
        TOVREN_TRY(before_rowgen, optional_digest(r, "before_rowgen_hash"));
        TOVREN_TRY(after_rowgen, optional_digest(r, "after_rowgen_hash"));
        // Statuses run from 0 to 4 and conflicts from 0 to 3, checked before the casts to a byte.
        // A NULL key is accepted. The two rowgen hashes must be both present or both absent.
        if (account <= 0 || txn <= 0 || before_status < 0 || before_status > 4 || after_status < 0 ||
            after_status > 4 || before_conflict < 0 || before_conflict > 3 || after_conflict < 0 ||
            after_conflict > 3 || (key && !domain::staging::is_ten_ascii_digits(*key)) ||
            before_rowgen.has_value() != after_rowgen.has_value())
          return invalid();
        m.account_id = static_cast<std::uint64_t>(account);
        m.committed_transaction_id = static_cast<std::uint64_t>(txn);
        m.before_status = static_cast<std::uint8_t>(before_status);
        m.before_conflict = static_cast<std::uint8_t>(before_conflict);
        m.after_status = static_cast<std::uint8_t>(after_status);
        m.after_conflict = static_cast<std::uint8_t>(after_conflict);
        m.key = std::move(key);
        m.before_rowgen = before_rowgen;
        m.after_rowgen = after_rowgen;
        if (!domain::staging::write_mat20_transaction_item(w, m)) return fail(StagingError::RowCountMismatch);
        return {};
      }));

  TOVREN_CHECK(for_each_row(
      c, "SELECT * FROM matching_mat20_accounts ORDER BY account_id ASC;", p,
      [&](const ColumnReader& r) -> StagingResult<void> {
        domain::staging::Mat20AccountItem m;
        TOVREN_TRY(account, r.integer("account_id"));
        if (account <= 0) return invalid();
        m.account_id = static_cast<std::uint64_t>(account);
        // A name's position here is its position in m.counters. The loop runs to
        // m.counters.size(), so the names must match the counters in number and order.
        constexpr std::string_view kCounters[] = {"c_unmatched_to_matched", "c_unmatched_to_conflict",
                                                  "c_matched_to_conflict", "c_matched_to_resolved",
                                                  "c_resolved_additional"};
        for (std::size_t i = 0; i < m.counters.size(); ++i) {
          TOVREN_TRY(value, r.integer(kCounters[i]));
          if (value < 0) return invalid();
          m.counters[i] = static_cast<std::uint64_t>(value);
        }
        if (!domain::staging::write_mat20_account_item(w, m)) return fail(StagingError::RowCountMismatch);
        return {};
      }));

  TOVREN_CHECK(for_each_row(
      c, "SELECT DISTINCT key FROM matching_shared_in_file_keys ORDER BY key ASC;", p,
      [&](const ColumnReader& r) -> StagingResult<void> {
        TOVREN_TRY(key, r.text_at(0));
        if (!domain::staging::is_ten_ascii_digits(key)) return invalid();
        // The count and the list share this text, so they select the same rows. The table has a
        // row per key and card, which is why the walk and the section total use DISTINCT keys.
        const std::string filter = " FROM matching_shared_in_file_keys WHERE key = " + sql_literal(key);
        TOVREN_TRY(cards, guarded_count(c, "SELECT COUNT(*)" + filter + ";"));
        // One card does not make a shared key, so a key found on a single row is refused as a
        // stored value.
        if (cards < 2) return invalid();
        if (!w.admit()) return fail(StagingError::RowCountMismatch);
        w.digest().put_byte(3);
        (void)w.digest().put_phone_key(key);
        return write_id_list(c, w.digest(), "SELECT card_ordinal" + filter + " ORDER BY card_ordinal ASC;", cards,
                             true);
      }));

  TOVREN_CHECK(for_each_row(
      c, "SELECT * FROM matching_shared_staged_vs_committed_keys ORDER BY key ASC;", p,
      [&](const ColumnReader& r) -> StagingResult<void> {
        TOVREN_TRY(key, r.text("key"));
        if (!domain::staging::is_ten_ascii_digits(key)) return invalid();
        const std::string where = " WHERE key = " + sql_literal(key);
        TOVREN_TRY(cards, guarded_count(c, "SELECT COUNT(*) FROM matching_shared_svc_cards" + where + ";"));
        TOVREN_TRY(contacts, guarded_count(c, "SELECT COUNT(*) FROM matching_shared_svc_contacts" + where + ";"));
        // Each side needs at least one row: a key with cards but no contacts, or the reverse, is
        // InvalidStoredValue.
        if (cards < 1 || contacts < 1) return invalid();
        if (!w.admit()) return fail(StagingError::RowCountMismatch);
        w.digest().put_byte(4);
        (void)w.digest().put_phone_key(key);
        // The cards go first and the contacts second, each list behind its own count, so the
        // digest can tell where one ends and the other begins.
        TOVREN_CHECK(write_id_list(c, w.digest(),
                                   "SELECT card_ordinal FROM matching_shared_svc_cards" + where +
                                       " ORDER BY card_ordinal ASC;",
                                   cards, true));
        return write_id_list(c, w.digest(),
                             "SELECT contact_id FROM matching_shared_svc_contacts" + where + " ORDER BY contact_id ASC;",
                             contacts, false);
      }));

  TOVREN_CHECK(for_each_row(
      c,
      "SELECT * FROM matching_shared_identical_content_keys ORDER BY key ASC, group_content_hash ASC, "
      "lowest_card_ordinal ASC;",
      p, [&](const ColumnReader& r) -> StagingResult<void> {
        TOVREN_TRY(key, r.text("key"));
        TOVREN_TRY(hash_blob, r.blob("group_content_hash"));
        TOVREN_TRY(lowest, r.integer("lowest_card_ordinal"));
        if (!domain::staging::is_ten_ascii_digits(key)) return invalid();
        const auto hash = domain::staging::digest_from_blob(hash_blob);
        if (!hash || lowest <= 0) return invalid();
        // Key, content hash and lowest ordinal together name one group, so groups that share a key
        // keep separate lists. The checks above come first because these values go into the
        // statement's text.
        const std::string where = " WHERE key = " + sql_literal(key) + " AND group_content_hash = " +
                                  hex_blob_literal(*hash) + " AND lowest_card_ordinal = " + std::to_string(lowest);
        TOVREN_TRY(cards, guarded_count(c, "SELECT COUNT(*) FROM matching_shared_ic_cards" + where + ";"));
        TOVREN_TRY(contacts, guarded_count(c, "SELECT COUNT(*) FROM matching_shared_ic_contacts" + where + ";"));
        // Just the cards are required here; with no contacts, a count of 0 is framed and the
        // second list is empty.
        if (cards < 1) return invalid();
        if (!w.admit()) return fail(StagingError::RowCountMismatch);
        w.digest().put_byte(5);
        (void)w.digest().put_phone_key(key);
        w.digest().put_digest(*hash);
        // Passing `lowest` ties the group's row to its cards: with 7 stored, cards 7 and 9 pass,
        // while 9 and 12 are InvalidStoredValue. The check on `cards` above ensures that there is
        // a first element to compare.
        TOVREN_CHECK(write_id_list(c, w.digest(),
                                   "SELECT card_ordinal FROM matching_shared_ic_cards" + where +
                                       " ORDER BY card_ordinal ASC;",
                                   cards, true, lowest));
        return write_id_list(c, w.digest(),
                             "SELECT contact_id FROM matching_shared_ic_contacts" + where + " ORDER BY contact_id ASC;",
                             contacts, false);
      }));

  // The lists can each end without error and still fall short of the total announced at the start;
  // that is reported here as RowCountMismatch.
  if (!w.complete()) return fail(StagingError::RowCountMismatch);
  return {};
}

}  // namespace tovren::staging::detail
