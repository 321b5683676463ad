// The key walk, the evaluation of one key against the workspace, the
// evaluation of one row, and the pass over the rows without a key.
#include "application/import/analysis/statement_matching.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "application/import/analysis/scratch_access.h"
#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/staging/snapshot_encoder.h"
#include "infrastructure/committed/key_holders.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/match_key_row_digest.h"

namespace tovren::analysis {
namespace {

using domain::NormalizedPhoneKey;
using staging::ScratchDb;
using scratch::bind_int;
using scratch::bind_optional_int;
using scratch::bind_optional_text;
using scratch::bind_text;
using scratch::prepare;
using scratch::run_to_end;
using scratch::step_row;

constexpr std::string_view kCreateKeyIndexSql =
    "CREATE INDEX IF NOT EXISTS ix_tmp_txn_phones_key ON transaction_phones(normalized_key, source_row);";
constexpr std::string_view kCreateKeyInfoSql =
    "CREATE TEMP TABLE IF NOT EXISTS tmp_match_key_info(key TEXT PRIMARY KEY, holder_count INTEGER NOT NULL, "
    "sole_holder INTEGER, res_state INTEGER, res_selected INTEGER);";
constexpr std::string_view kClearKeyInfoSql = "DELETE FROM tmp_match_key_info;";
constexpr std::string_view kCreateDecisionHoldersSql =
    "CREATE TEMP TABLE IF NOT EXISTS tmp_decision_holders(contact_id INTEGER PRIMARY KEY);";

// The walk: the matchable rows of every column-O key, in key order and then
// row order, a page of rows at a time across keys, each with what a key's
// rows page reads (the same columns).
constexpr std::string_view kFirstWalkPageSql =
    "SELECT t.source_row, t.txn_type, t.outcome, p.state, p.reason, p.normalized_key, t.raw_c, t.raw_o "
    "FROM transaction_phones p CROSS JOIN transactions t ON t.source_row = p.source_row WHERE p.phone_column = 0 "
    "AND p.normalized_key IS NOT NULL AND t.outcome IN (0, 1, 2) ORDER BY p.normalized_key ASC, p.source_row ASC "
    "LIMIT 500;";
constexpr std::string_view kNextWalkPageSql =
    "SELECT t.source_row, t.txn_type, t.outcome, p.state, p.reason, p.normalized_key, t.raw_c, t.raw_o "
    "FROM transaction_phones p CROSS JOIN transactions t ON t.source_row = p.source_row WHERE p.phone_column = 0 "
    "AND p.normalized_key IS NOT NULL AND (p.normalized_key, p.source_row) > (?1, ?2) AND t.outcome IN (0, 1, 2) "
    "ORDER BY p.normalized_key ASC, p.source_row ASC LIMIT 500;";
// A key's rows with what their evaluation reads: the column-O phone the page
// joins (the row's only one, by the phones' primary key) and the texts of
// columns C and O.
constexpr std::string_view kKeyRowsPageSql =
    "SELECT t.source_row, t.txn_type, t.outcome, p.state, p.reason, p.normalized_key, t.raw_c, t.raw_o "
    "FROM transaction_phones p JOIN transactions t "
    "ON t.source_row = p.source_row WHERE p.phone_column = 0 AND p.normalized_key = ?1 AND t.outcome IN (0, 1, 2) "
    "AND p.source_row > ?2 ORDER BY p.source_row ASC LIMIT 500;";
// The rows of an outcome after a row, along ix_tx_outcome alone, and one
// row's type and whether it has no match key: the rows of an outcome without
// a match key, in row order, with the rows the key walk gave a key skipped
// without reading them.
constexpr std::string_view kOutcomeRowsSql =
    "SELECT source_row FROM transactions INDEXED BY ix_tx_outcome WHERE outcome = ?1 AND source_row > ?2 "
    "ORDER BY source_row ASC;";
constexpr std::string_view kKeylessRowSql =
    "SELECT txn_type, match_key IS NULL FROM transactions WHERE source_row = ?1;";

constexpr std::string_view kInsertPerKeySql =
    "INSERT INTO matching_per_key (key, rule_version, matching_fingerprint, key_generation_id, decision_id, "
    "event_id, state, selected_contact_ref_kind, selected_contact_id, activated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10);";
constexpr std::string_view kHolderNameSql = "SELECT display_name FROM contact_effective WHERE contact_id = ?1;";
constexpr std::string_view kInsertHolderSql =
    "INSERT INTO matching_per_key_holders (key, holder_kind, holder_id, display_name) VALUES (?1, 0, ?2, ?3);";
constexpr std::string_view kInsertEntrySql =
    "INSERT INTO matching_per_key_entries (key, holder_kind, holder_id, entry_kind, entry_id, property_ordinal, "
    "state, reason, raw_value, normalized_key) VALUES (?1, 0, ?2, ?6, ?3, 0, 0, 0, ?4, ?5)";
constexpr std::string_view kClearDecisionHoldersSql = "DELETE FROM tmp_decision_holders;";
constexpr std::string_view kDecisionHoldersSql =
    "SELECT contact_id FROM resolution_holder WHERE decision_id = ?1 ORDER BY contact_id ASC;";
constexpr std::string_view kInsertDecisionHolderSql =
    "INSERT OR IGNORE INTO tmp_decision_holders(contact_id) VALUES (?1);";
constexpr std::string_view kCountDecisionHolderSql = "SELECT count(*) FROM tmp_decision_holders WHERE contact_id = ?1;";
constexpr std::string_view kInsertAdditionalHolderSql =
    "INSERT INTO matching_per_key_additional_holders (key, holder_kind, holder_id) VALUES (?1, 0, ?2);";
constexpr std::string_view kUpsertKeyInfoSql =
    "INSERT INTO tmp_match_key_info(key, holder_count, sole_holder, res_state, res_selected) VALUES (?1, ?2, ?3, "
    "?4, ?5) ON CONFLICT(key) DO UPDATE SET holder_count = excluded.holder_count, sole_holder = "
    "excluded.sole_holder, res_state = excluded.res_state, res_selected = excluded.res_selected;";

constexpr std::string_view kRowPhoneSql =
    "SELECT state, reason, normalized_key FROM transaction_phones WHERE source_row = ?1 AND phone_column = 0;";
constexpr std::string_view kKeyInfoSql =
    "SELECT holder_count, sole_holder, res_state, res_selected FROM tmp_match_key_info WHERE key = ?1;";
constexpr std::string_view kRowRawSql = "SELECT raw_c, raw_o FROM transactions WHERE source_row = ?1;";
constexpr std::string_view kRecordedKeySql =
    "SELECT decision_id, state, matching_fingerprint FROM matching_per_key WHERE key = ?1;";
constexpr std::string_view kRecordedHoldersSql =
    "SELECT holder_id FROM matching_per_key_holders WHERE key = ?1 AND holder_kind = 0 ORDER BY holder_id ASC;";
constexpr std::string_view kUpdateRowSql =
    "UPDATE transactions SET match_status = ?2, match_conflict_state = ?3, match_reason = ?4, "
    "match_attributed_contact = ?5, match_holder_count = ?6, match_key = ?7, match_input_variant = ?8, "
    "match_input_reason = ?9, match_input_key = ?10, rowgen_hash = ?11 WHERE source_row = ?1;";

constexpr std::size_t kPageSize = 500;

AnalysisError scratch_failure() { return AnalysisError::scratch(); }

std::int64_t clamp_to_i64(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

AnalysisResult<sqlite::Statement> prepare_workspace(sqlite::Connection& workspace, std::string_view sql) {
  return scratch_result(workspace.prepare_cached(sql));
}

AnalysisResult<void> exec(ScratchDb& db, std::string_view sql) {
  auto connection = available_connection(db);
  if (!connection) return std::unexpected(connection.error());
  return scratch_result((*connection)->exec(sql));
}

AnalysisResult<std::optional<std::int64_t>> optional_integer_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::int64_t>();
  auto value = scratch::int_column(s, column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

AnalysisResult<std::string> text_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Text) return std::unexpected(scratch_failure());
  return std::string(s.column_text(column));
}

// ---- One key -----------------------------------------------------------

// The key's resolution as the evaluation records it: none without a current
// resolution or with a state text outside the four.
struct RecordedResolution {
  committed::KeyResolution resolution;
  domain::ResolutionState state = domain::ResolutionState::Active;
};

AnalysisResult<void> insert_per_key(ScratchDb& db, const NormalizedPhoneKey& key, std::string_view rule_version,
                                    const Sha256Digest& fingerprint, std::optional<std::int64_t> generation_id,
                                    const std::optional<RecordedResolution>& resolution) {
  auto s = prepare(db, kInsertPerKeySql);
  if (!s) return std::unexpected(s.error());
  for (auto bound : {bind_text(*s, 1, key.text()), bind_text(*s, 2, rule_version),
                     scratch_result(s->bind_blob(3, fingerprint)), bind_optional_int(*s, 4, generation_id)}) {
    if (!bound) return bound;
  }
  if (resolution) {
    const committed::KeyResolution& r = resolution->resolution;
    for (auto bound :
         {bind_int(*s, 5, r.decision_id), bind_int(*s, 6, r.event_id),
          bind_int(*s, 7, static_cast<std::int64_t>(resolution->state)), bind_int(*s, 8, 0),
          bind_int(*s, 9, r.selected_contact_id), bind_text(*s, 10, r.activated_at)}) {
      if (!bound) return bound;
    }
  } else {
    for (int i = 5; i <= 10; ++i) {
      if (auto bound = scratch_result(s->bind_null(i)); !bound) return bound;
    }
  }
  return run_to_end(*s);
}

AnalysisResult<std::string> holder_display_name(sqlite::Connection& workspace, std::int64_t contact_id) {
  auto s = prepare_workspace(workspace, kHolderNameSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_int(*s, 1, contact_id); !b) return std::unexpected(b.error());
  auto row = step_row(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(scratch_failure());
  return text_column(*s, 0);
}

AnalysisResult<void> insert_holder(ScratchDb& db, const NormalizedPhoneKey& key, std::int64_t contact_id,
                                   std::string_view display_name) {
  auto s = prepare(db, kInsertHolderSql);
  if (!s) return std::unexpected(s.error());
  for (auto bound : {bind_text(*s, 1, key.text()), bind_int(*s, 2, contact_id), bind_text(*s, 3, display_name)}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

AnalysisResult<void> insert_entry(ScratchDb& db, const NormalizedPhoneKey& key, const committed::HolderPhoneRow& row) {
  auto s = prepare(db, kInsertEntrySql);
  if (!s) return std::unexpected(s.error());
  for (auto bound : {bind_text(*s, 1, key.text()), bind_int(*s, 2, row.contact_id), bind_int(*s, 3, row.entry_id),
                     bind_text(*s, 4, row.raw_value), bind_text(*s, 5, key.text()),
                     bind_int(*s, 6, static_cast<std::int64_t>(row.entry_kind))}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

// The keys the workspace has rows of in one table keyed by the normalized
// key, for a walk in ascending key order: the first key at or after the one
// asked is read once and kept until the walk passes it, so a key below it is
// known to have no row there and its own query, which selects on the key,
// would find nothing.
class KeyedRows {
 public:
  explicit KeyedRows(std::string_view next_key_sql) : sql_(next_key_sql) {}

  // Whether the table has rows of `key` (false: none).
  AnalysisResult<bool> has(sqlite::Connection& workspace, std::string_view key) {
    if (!read_ || key < asked_ || (next_ && *next_ < key)) {
      auto s = prepare_workspace(workspace, sql_);
      if (!s) return std::unexpected(s.error());
      if (!s->bind_text(1, key)) return std::unexpected(scratch_failure());
      auto step = s->step();
      if (!step) return std::unexpected(scratch_failure());
      next_.reset();
      if (*step == sqlite::StepResult::Row) {
        auto text = text_column(*s, 0);
        if (!text) return std::unexpected(text.error());
        next_ = std::move(*text);
      }
      read_ = true;
    }
    asked_.assign(key);
    return next_ && *next_ == key;
  }

 private:
  std::string_view sql_;
  bool read_ = false;
  std::string asked_;
  std::optional<std::string> next_;
};

// The tables of a key's evidence (its holders, its current resolution and
// its current generation), for the walk over the keys.
struct WorkspaceKeys {
  KeyedRows holders{"SELECT normalized_key FROM phone_key_holder WHERE normalized_key >= ?1 "
                    "ORDER BY normalized_key ASC LIMIT 1;"};
  KeyedRows resolutions{"SELECT normalized_key FROM resolution_current WHERE normalized_key >= ?1 "
                        "ORDER BY normalized_key ASC LIMIT 1;"};
  KeyedRows generations{"SELECT normalized_key FROM phone_key_current WHERE normalized_key >= ?1 "
                        "ORDER BY normalized_key ASC LIMIT 1;"};
};

// What the holder walk found.
struct HolderWalk {
  std::uint64_t holders = 0;
  std::optional<std::int64_t> sole_holder;
  std::vector<std::int64_t> recorded;  // the holders recorded, in ascending id
};

// Step 4: the holders with their names and the entries that carry the key.
AnalysisResult<HolderWalk> record_holders(ScratchDb& db, sqlite::Connection& workspace,
                                          const NormalizedPhoneKey& key) {
  auto rows = committed::open_key_holder_phones(workspace, key.text());
  if (!rows) return std::unexpected(scratch_failure());
  HolderWalk walk;
  std::optional<std::int64_t> previous;
  while (true) {
    auto row = committed::map_holder_phone_row(*rows);
    if (!row) return std::unexpected(scratch_failure());
    if (!*row) break;
    const std::int64_t contact = (*row)->contact_id;
    if (previous && contact < *previous) return std::unexpected(scratch_failure());
    if (!previous || contact != *previous) {
      scratch::saturating_increment(walk.holders);
      walk.sole_holder = walk.holders == 1 ? std::optional<std::int64_t>(contact) : std::nullopt;
      auto name = holder_display_name(workspace, contact);
      if (!name) return std::unexpected(name.error());
      if (auto inserted = insert_holder(db, key, contact, *name); !inserted) return std::unexpected(inserted.error());
      walk.recorded.push_back(contact);
    }
    if (auto inserted = insert_entry(db, key, **row); !inserted) return std::unexpected(inserted.error());
    previous = contact;
  }
  return walk;
}

// Step 5: the holders of the active decision, then the holders it did not know.
AnalysisResult<void> record_decision_holders(ScratchDb& db, sqlite::Connection& workspace, AnalysisContext& context,
                                             const NormalizedPhoneKey& key, std::int64_t decision_id) {
  if (auto cleared = exec(db, kClearDecisionHoldersSql); !cleared) return cleared;
  {
    auto rows = prepare_workspace(workspace, kDecisionHoldersSql);
    if (!rows) return std::unexpected(rows.error());
    if (auto b = bind_int(*rows, 1, decision_id); !b) return b;
    while (true) {
      auto row = step_row(*rows);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto contact = scratch::int_column(*rows, 0);
      if (!contact) return std::unexpected(contact.error());
      if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
      auto insert = prepare(db, kInsertDecisionHolderSql);
      if (!insert) return std::unexpected(insert.error());
      if (auto b = bind_int(*insert, 1, *contact); !b) return b;
      if (auto done = run_to_end(*insert); !done) return done;
    }
  }
  return record_additional_holders(workspace, db, key);
}

AnalysisResult<void> upsert_key_info(ScratchDb& db, const NormalizedPhoneKey& key, const HolderWalk& walk,
                                     const std::optional<RecordedResolution>& resolution) {
  auto s = prepare(db, kUpsertKeyInfoSql);
  if (!s) return std::unexpected(s.error());
  const std::optional<std::int64_t> state =
      resolution ? std::optional<std::int64_t>(static_cast<std::int64_t>(resolution->state)) : std::nullopt;
  const std::optional<std::int64_t> selected =
      resolution ? std::optional<std::int64_t>(resolution->resolution.selected_contact_id) : std::nullopt;
  for (auto bound : {bind_text(*s, 1, key.text()), bind_int(*s, 2, clamp_to_i64(walk.holders)),
                     bind_optional_int(*s, 3, walk.holders == 1 ? walk.sole_holder : std::nullopt),
                     bind_optional_int(*s, 4, state), bind_optional_int(*s, 5, selected)}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

// The column-O phone of a row.
struct RowPhone {
  std::int64_t state = 0;
  std::int64_t reason = 0;
  std::optional<std::string> key;
};

// The texts of columns C and O of a row.
struct RowTexts {
  std::string raw_c;
  std::string raw_o;
};

// One matchable row of a key's page.
struct KeyRow {
  std::int64_t source_row = 0;
  std::optional<std::int64_t> txn_type;
  std::int64_t outcome = 0;
  RowPhone phone;
  RowTexts texts;
};

// The current row of a key's rows page (or of the walk, which reads the
// same columns).
AnalysisResult<KeyRow> key_row_of(const sqlite::Statement& s) {
  auto source_row = scratch::int_column(s, 0);
  auto type = optional_integer_column(s, 1);
  auto outcome = scratch::int_column(s, 2);
  auto state = scratch::int_column(s, 3);
  auto reason = scratch::int_column(s, 4);
  auto phone_key = text_column(s, 5);
  auto raw_c = text_column(s, 6);
  auto raw_o = text_column(s, 7);
  if (!source_row || !type || !outcome || !state || !reason || !phone_key || !raw_c || !raw_o) {
    return std::unexpected(scratch_failure());
  }
  return KeyRow{*source_row, *type, *outcome, RowPhone{*state, *reason, std::move(*phone_key)},
                RowTexts{std::move(*raw_c), std::move(*raw_o)}};
}

// Every row of the prepared and bound statement `s` (a key's rows page or a
// page of the walk), appended to `page`.
AnalysisResult<void> read_rows(sqlite::Statement& s, std::vector<KeyRow>& page) {
  while (true) {
    auto row = step_row(s);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto read = key_row_of(s);
    if (!read) return std::unexpected(read.error());
    page.push_back(std::move(*read));
  }
}

// Reads one whole page of the key's rows after `position` into `page`.
AnalysisResult<void> read_key_rows_page(ScratchDb& db, const NormalizedPhoneKey& key, std::int64_t position,
                                        std::vector<KeyRow>& page) {
  page.clear();
  auto s = prepare(db, kKeyRowsPageSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_text(*s, 1, key.text()); !b) return b;
  if (auto b = bind_int(*s, 2, position); !b) return b;
  return read_rows(*s, page);
}

// ---- One row -----------------------------------------------------------

AnalysisResult<std::optional<RowPhone>> read_row_phone(ScratchDb& db, std::int64_t source_row) {
  auto s = prepare(db, kRowPhoneSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_int(*s, 1, source_row); !b) return std::unexpected(b.error());
  auto row = step_row(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<RowPhone>();
  RowPhone phone;
  auto state = scratch::int_column(*s, 0);
  auto reason = scratch::int_column(*s, 1);
  if (!state || !reason) return std::unexpected(scratch_failure());
  phone.state = *state;
  phone.reason = *reason;
  if (s->column_type(2) != sqlite::ColumnType::Null) {
    auto key = text_column(*s, 2);
    if (!key) return std::unexpected(key.error());
    phone.key = std::move(*key);
  }
  return std::optional<RowPhone>(std::move(phone));
}

// Whether the row's type is matched on column O (a type code outside 0 to 2,
// or none, has no matching field; a field other than column O is refused).
AnalysisResult<bool> has_matching_field(std::optional<std::int64_t> txn_type, const domain::RuleSet& rules) {
  if (!txn_type || *txn_type < 0 || *txn_type >= 3) return false;
  const std::optional<std::size_t> column = rules.matching_field(static_cast<domain::TransactionType>(*txn_type));
  if (!column) return false;
  if (*column != domain::kMatchingColumnO) return std::unexpected(scratch_failure());
  return true;
}

// The row's matching input.
struct RowInput {
  domain::MatchInputVariant variant = domain::MatchInputVariant::NoMatchingField;
  std::uint8_t reason = 0;                // NotMatchable only
  std::optional<NormalizedPhoneKey> key;  // Key only
};

RowInput decide_input(bool matching_field, const std::optional<RowPhone>& phone) {
  using domain::MatchInputVariant;
  if (!matching_field) return {MatchInputVariant::NoMatchingField, 0, std::nullopt};
  if (!phone) return {MatchInputVariant::NotMatchable, domain::kInputNoPhone, std::nullopt};
  if (phone->state >= 1 && phone->state <= 3) {
    return {MatchInputVariant::NotMatchable, static_cast<std::uint8_t>(phone->state), std::nullopt};
  }
  if (phone->state == 0 && phone->key) {
    if (auto key = domain::parse_phone_key(*phone->key)) return {MatchInputVariant::Key, 0, *key};
  }
  return {MatchInputVariant::NotMatchable, domain::kInputInvalid, std::nullopt};
}

// The key-level decision from the key's tmp_match_key_info row.
struct KeyDecision {
  domain::MatchOutcome outcome;
  std::uint64_t holder_count = 0;  // as written
};

// The decision of a key from the values of its tmp_match_key_info row.
KeyDecision key_decision_of(std::int64_t count, std::optional<std::int64_t> sole, std::optional<std::int64_t> state,
                            std::optional<std::int64_t> selected) {
  const auto variant = static_cast<std::uint8_t>(domain::MatchInputVariant::Key);
  const std::uint64_t holders = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  std::optional<domain::ResolutionSummary> resolution;
  if (state && *state >= 0 && *state <= 3 && selected) {
    resolution = domain::ResolutionSummary{*selected, static_cast<domain::ResolutionState>(*state)};
  }
  return KeyDecision{domain::decide_match_outcome(variant, 0, holders, sole, resolution), holders};
}

AnalysisResult<KeyDecision> decide_for_key(ScratchDb& db, const NormalizedPhoneKey& key) {
  auto s = prepare(db, kKeyInfoSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_text(*s, 1, key.text()); !b) return std::unexpected(b.error());
  auto row = step_row(*s);
  if (!row) return std::unexpected(row.error());
  const auto variant = static_cast<std::uint8_t>(domain::MatchInputVariant::Key);
  if (!*row) return KeyDecision{domain::decide_match_outcome(variant, 0, 0, std::nullopt, std::nullopt), 0};
  auto count = scratch::int_column(*s, 0);
  auto sole = optional_integer_column(*s, 1);
  auto state = optional_integer_column(*s, 2);
  auto selected = optional_integer_column(*s, 3);
  if (!count || !sole || !state || !selected) return std::unexpected(scratch_failure());
  return key_decision_of(*count, *sole, *state, *selected);
}

// The recorded decision and fingerprint of a key, for its rows' digests.
struct RecordedKey {
  std::optional<domain::MatchRowResolution> resolution;
  Sha256Digest fingerprint{};
};

// The recorded evidence of a key from the values of its matching_per_key row.
AnalysisResult<RecordedKey> recorded_key_of(std::optional<std::int64_t> decision, std::optional<std::int64_t> state,
                                            const Sha256Digest& fingerprint) {
  RecordedKey recorded;
  if (!decision) {
    if (state) return std::unexpected(scratch_failure());
  } else {
    const auto superseded = static_cast<std::int64_t>(domain::ResolutionState::Superseded);
    if (!state || *state < 0 || *state > 3 || *state == superseded || *decision <= 0) {
      return std::unexpected(scratch_failure());
    }
    recorded.resolution =
        domain::MatchRowResolution{static_cast<std::uint64_t>(*decision), static_cast<std::uint8_t>(*state)};
  }
  recorded.fingerprint = fingerprint;
  return recorded;
}

AnalysisResult<RecordedKey> read_recorded_key(ScratchDb& db, const NormalizedPhoneKey& key) {
  auto s = prepare(db, kRecordedKeySql);
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_text(*s, 1, key.text()); !b) return std::unexpected(b.error());
  auto row = step_row(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(scratch_failure());
  auto decision = optional_integer_column(*s, 0);
  auto state = optional_integer_column(*s, 1);
  if (!decision || !state) return std::unexpected(scratch_failure());
  if (s->column_type(2) != sqlite::ColumnType::Blob) return std::unexpected(scratch_failure());
  const auto blob = s->column_blob(2);
  auto digest = domain::staging::digest_from_blob(blob);
  if (!digest) return std::unexpected(scratch_failure());
  return recorded_key_of(*decision, *state, *digest);
}

// What the rows of one key share: its decision and its recorded evidence,
// each read from the scratch database once, by the first row that needs it.
// Nothing the key's rows write changes either.
struct KeyFacts {
  const NormalizedPhoneKey& key;
  std::optional<KeyDecision> decision;
  std::optional<RecordedKey> recorded;
  // The holders recorded for the key, when the walk that recorded them kept
  // them (else they are read back).
  std::optional<std::vector<std::int64_t>> holders;
};

KeyFacts* facts_of(KeyFacts* facts, const NormalizedPhoneKey& key) {
  return facts != nullptr && facts->key.text() == key.text() ? facts : nullptr;
}

// The digest of a new row; `texts` are its columns C and O when the caller
// read them already.
AnalysisResult<Sha256Digest> new_row_digest(ScratchDb& db, std::int64_t source_row, const RowInput& input,
                                            const std::optional<RowPhone>& phone, std::uint64_t holder_count,
                                            const Sha256Digest& fingerprint, const RowTexts* texts,
                                            KeyFacts* facts) {
  domain::MatchRow row;
  if (texts != nullptr) {
    row.type_text = texts->raw_c;
    if (input.variant != domain::MatchInputVariant::NoMatchingField) {
      row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, texts->raw_o};
    }
  } else {
    auto s = prepare(db, kRowRawSql);
    if (!s) return std::unexpected(s.error());
    if (auto b = bind_int(*s, 1, source_row); !b) return std::unexpected(b.error());
    auto found = step_row(*s);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(scratch_failure());
    auto raw_c = text_column(*s, 0);
    auto raw_o = text_column(*s, 1);
    if (!raw_c || !raw_o) return std::unexpected(scratch_failure());
    row.type_text = std::move(*raw_c);
    if (input.variant != domain::MatchInputVariant::NoMatchingField) {
      row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, std::move(*raw_o)};
    }
  }
  if (input.variant != domain::MatchInputVariant::NoMatchingField && phone) {
    if (!domain::staging::check_state_reason(phone->state, phone->reason)) return std::unexpected(scratch_failure());
    domain::MatchRowPhone p;
    p.state = static_cast<std::uint8_t>(phone->state);
    p.reason = static_cast<std::uint8_t>(phone->reason);
    if (input.variant == domain::MatchInputVariant::Key) p.key = input.key->to_string();
    row.phone = std::move(p);
  }
  if (input.variant != domain::MatchInputVariant::Key) {
    row.matching_fingerprint = fingerprint;
    auto digest = domain::match_txn_row_digest(row, 0);
    if (!digest) return std::unexpected(scratch_failure());
    return *digest;
  }
  KeyFacts* shared = facts_of(facts, *input.key);
  if (shared == nullptr || !shared->recorded) {
    auto recorded = read_recorded_key(db, *input.key);
    if (!recorded) return std::unexpected(recorded.error());
    if (shared == nullptr) {
      row.resolution = recorded->resolution;
      row.matching_fingerprint = recorded->fingerprint;
    } else {
      shared->recorded = std::move(*recorded);
    }
  }
  if (shared != nullptr) {
    row.resolution = shared->recorded->resolution;
    row.matching_fingerprint = shared->recorded->fingerprint;
  }
  if (shared != nullptr && shared->holders) {
    domain::MatchRowDigest digest(row, holder_count);
    for (const std::int64_t holder : *shared->holders) digest.add_holder(holder);
    auto done = digest.finish();
    if (!done) return std::unexpected(scratch_failure());
    return *done;
  }
  auto holders = prepare(db, kRecordedHoldersSql);
  if (!holders) return std::unexpected(holders.error());
  if (auto b = bind_text(*holders, 1, input.key->text()); !b) return std::unexpected(b.error());
  bool failed = false;
  auto digest = committed::match_key_row_digest(row, holder_count, *holders, failed);
  if (failed || !digest) return std::unexpected(scratch_failure());
  return *digest;
}

// The rows' match writes of the step, as kUpdateRowSql writes them, up to 64
// to a statement: nothing the step reads afterwards is a column they write
// but match_key, and the step flushes before it reads that.
scratch::RowUpdateBatch match_writes_batch() {
  return scratch::RowUpdateBatch(
      "match_status = v.column2, match_conflict_state = v.column3, match_reason = v.column4, "
      "match_attributed_contact = v.column5, match_holder_count = v.column6, match_key = v.column7, "
      "match_input_variant = v.column8, match_input_reason = v.column9, match_input_key = v.column10, "
      "rowgen_hash = v.column11",
      10);
}

AnalysisResult<void> write_row(ScratchDb& db, std::int64_t source_row, const domain::MatchOutcome& outcome,
                               std::uint64_t holder_count, const RowInput& input,
                               const std::optional<Sha256Digest>& digest, scratch::RowUpdateBatch* batch) {
  const bool keyed = input.variant == domain::MatchInputVariant::Key;
  const std::optional<std::string_view> key = keyed ? std::optional<std::string_view>(input.key->text()) : std::nullopt;
  const std::optional<std::int64_t> reason =
      input.variant == domain::MatchInputVariant::NotMatchable ? std::optional<std::int64_t>(input.reason)
                                                               : std::nullopt;
  if (batch != nullptr) {
    using Value = scratch::RowUpdateBatch::Value;
    const auto optional_int = [](std::optional<std::int64_t> v) { return v ? Value(*v) : Value(); };
    const auto optional_text = [](std::optional<std::string_view> v) { return v ? Value(std::string(*v)) : Value(); };
    return batch->add(db, source_row,
                      {Value(static_cast<std::int64_t>(outcome.status)),
                       Value(static_cast<std::int64_t>(outcome.conflict)), Value(std::string(outcome.reason)),
                       optional_int(outcome.attributed_contact), Value(clamp_to_i64(holder_count)), optional_text(key),
                       Value(static_cast<std::int64_t>(input.variant)), optional_int(reason), optional_text(key),
                       digest ? Value(*digest) : Value()});
  }
  auto s = prepare(db, kUpdateRowSql);
  if (!s) return std::unexpected(s.error());
  for (auto bound : {bind_int(*s, 1, source_row), bind_int(*s, 2, static_cast<std::int64_t>(outcome.status)),
                     bind_int(*s, 3, static_cast<std::int64_t>(outcome.conflict)), bind_text(*s, 4, outcome.reason),
                     bind_optional_int(*s, 5, outcome.attributed_contact),
                     bind_int(*s, 6, clamp_to_i64(holder_count)), bind_optional_text(*s, 7, key),
                     bind_int(*s, 8, static_cast<std::int64_t>(input.variant)), bind_optional_int(*s, 9, reason),
                     bind_optional_text(*s, 10, key),
                     digest ? scratch_result(s->bind_blob(11, *digest)) : scratch_result(s->bind_null(11))}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

// The rows the key walk wrote with a match key (every match key is NULL
// until the walk writes it).
class KeyWrittenRows {
 public:
  void add(std::int64_t source_row) {
    if (source_row < 0) return;
    const auto index = static_cast<std::size_t>(source_row);
    if (index >= rows_.size()) rows_.resize(index + 1, false);
    rows_[index] = true;
  }
  bool contains(std::int64_t source_row) const {
    return source_row >= 0 && static_cast<std::size_t>(source_row) < rows_.size() &&
           rows_[static_cast<std::size_t>(source_row)];
  }

 private:
  std::vector<bool> rows_;
};

// Steps 2 to 6 of one row's evaluation, from its column-O phone (step 1).
// `texts` and `facts` are what a key's page already read, or null.
AnalysisResult<void> match_row(ScratchDb& db, std::int64_t source_row, std::optional<std::int64_t> txn_type,
                               std::int64_t outcome, const std::optional<RowPhone>& phone, const RowTexts* texts,
                               KeyFacts* facts, const Sha256Digest& fingerprint, const domain::RuleSet& rules,
                               scratch::RowUpdateBatch* batch = nullptr, KeyWrittenRows* keyed = nullptr) {
  // 2.
  auto field = has_matching_field(txn_type, rules);
  if (!field) return std::unexpected(field.error());
  // 3.
  const RowInput input = decide_input(*field, phone);
  // 4.
  KeyDecision decided;
  if (input.variant == domain::MatchInputVariant::Key) {
    KeyFacts* shared = facts_of(facts, *input.key);
    if (shared == nullptr || !shared->decision) {
      auto by_key = decide_for_key(db, *input.key);
      if (!by_key) return std::unexpected(by_key.error());
      if (shared != nullptr) shared->decision = *by_key;
      decided = std::move(*by_key);
    } else {
      decided = *shared->decision;
    }
  } else {
    decided.outcome =
        domain::decide_match_outcome(static_cast<std::uint8_t>(input.variant), input.reason, 0, std::nullopt, {});
  }
  // 5.
  std::optional<Sha256Digest> digest;
  if (outcome == 0) {
    auto made = new_row_digest(db, source_row, input, phone, decided.holder_count, fingerprint, texts, facts);
    if (!made) return std::unexpected(made.error());
    digest = *made;
  }
  // 6.
  if (auto written = write_row(db, source_row, decided.outcome, decided.holder_count, input, digest, batch);
      !written) {
    return written;
  }
  if (keyed != nullptr && input.variant == domain::MatchInputVariant::Key) keyed->add(source_row);
  return {};
}

// Step 8: the key's rows, a page at a time, each page read whole first; the
// first page is `page` as read before the key's evidence was recorded (the
// evidence touches no row of the page's query). A page shorter than the
// limit is the last: the rows' own writes change none of the columns the
// query selects on.
AnalysisResult<void> evaluate_key_rows(ScratchDb& db, AnalysisContext& context, const NormalizedPhoneKey& key,
                                       const Sha256Digest& fingerprint, MatchingTotals& totals,
                                       const domain::RuleSet& rules, std::vector<KeyRow>& page) {
  KeyFacts facts{key, std::nullopt, std::nullopt, std::nullopt};
  while (!page.empty()) {
    std::int64_t position = 0;
    for (const KeyRow& row : page) {
      if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
      const std::optional<RowPhone> phone(row.phone);
      if (auto done = match_row(db, row.source_row, row.txn_type, row.outcome, phone, &row.texts, &facts,
                                fingerprint, rules);
          !done) {
        return done;
      }
      scratch::saturating_increment(totals.rows_evaluated);
      position = row.source_row;
    }
    if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
    if (page.size() < kPageSize) return {};
    if (auto read = read_key_rows_page(db, key, position, page); !read) return read;
  }
  return {};
}

// Steps 1 to 7 of one key.
AnalysisResult<void> evaluate_key_evidence(ScratchDb& db, sqlite::Connection& workspace, AnalysisContext& context,
                                           const NormalizedPhoneKey& key, const Sha256Digest& fingerprint,
                                           MatchingTotals& totals, const domain::RuleSet& rules,
                                           WorkspaceKeys* keys = nullptr, KeyFacts* facts = nullptr) {
  // Whether `rows` may hold the key: always without the walk's cursors.
  const auto may_hold = [&](KeyedRows WorkspaceKeys::*rows) -> AnalysisResult<bool> {
    if (keys == nullptr) return true;
    return (keys->*rows).has(workspace, key.text());
  };
  // 1. The current resolution.
  auto resolved = may_hold(&WorkspaceKeys::resolutions);
  if (!resolved) return std::unexpected(resolved.error());
  committed::DatabaseResult<std::optional<committed::KeyResolution>> current{std::nullopt};
  if (*resolved) current = committed::read_key_resolution(workspace, key.text());
  if (!current) return std::unexpected(scratch_failure());
  std::optional<RecordedResolution> resolution;
  if (*current) {
    if (auto state = domain::parse_resolution_state((*current)->state)) {
      resolution = RecordedResolution{std::move(**current), *state};
    }
  }
  // 2. The current generation, else the running rules.
  auto generated = may_hold(&WorkspaceKeys::generations);
  if (!generated) return std::unexpected(generated.error());
  committed::DatabaseResult<std::optional<committed::KeyGeneration>> generation{std::nullopt};
  if (*generated) generation = committed::read_key_generation(workspace, key.text());
  if (!generation) return std::unexpected(scratch_failure());
  const std::string rule_version = *generation ? (*generation)->rule_version : std::string(rules.rule_version());
  const Sha256Digest& key_fingerprint = *generation ? (*generation)->matching_fingerprint : fingerprint;
  const std::optional<std::int64_t> generation_id =
      *generation ? std::optional<std::int64_t>((*generation)->generation_id) : std::nullopt;
  // 3.
  if (auto inserted = insert_per_key(db, key, rule_version, key_fingerprint, generation_id, resolution); !inserted) {
    return inserted;
  }
  // 4.
  auto held = may_hold(&WorkspaceKeys::holders);
  if (!held) return std::unexpected(held.error());
  AnalysisResult<HolderWalk> walk{HolderWalk{}};
  if (*held) walk = record_holders(db, workspace, key);
  if (!walk) return std::unexpected(walk.error());
  // 5.
  if (resolution && resolution->state == domain::ResolutionState::Active && resolution->resolution.decision_id != 0) {
    if (auto recorded = record_decision_holders(db, workspace, context, key, resolution->resolution.decision_id);
        !recorded) {
      return recorded;
    }
  }
  // 6.
  if (auto upserted = upsert_key_info(db, key, *walk, resolution); !upserted) return upserted;
  // What the key's rows would read back of these rows, for the walk's rows:
  // the decision from the values just upserted, the recorded evidence from
  // the values just inserted and the holders just recorded.
  if (facts != nullptr) {
    const std::optional<std::int64_t> state =
        resolution ? std::optional<std::int64_t>(static_cast<std::int64_t>(resolution->state)) : std::nullopt;
    const std::optional<std::int64_t> selected =
        resolution ? std::optional<std::int64_t>(resolution->resolution.selected_contact_id) : std::nullopt;
    facts->decision = key_decision_of(clamp_to_i64(walk->holders), walk->holders == 1 ? walk->sole_holder : std::nullopt,
                                      state, selected);
    const std::optional<std::int64_t> decision =
        resolution ? std::optional<std::int64_t>(resolution->resolution.decision_id) : std::nullopt;
    auto recorded = recorded_key_of(decision, state, key_fingerprint);
    if (!recorded) return std::unexpected(recorded.error());
    facts->recorded = std::move(*recorded);
    facts->holders = std::move(walk->recorded);
  }
  // 7.
  scratch::saturating_increment(totals.keys_evaluated);
  return scratch::tick(context);
}

}  // namespace

AnalysisResult<void> evaluate_match_key(ScratchDb& db, sqlite::Connection& workspace, AnalysisContext& context,
                                        const NormalizedPhoneKey& key, const Sha256Digest& fingerprint,
                                        MatchingTotals& totals, const domain::RuleSet& rules) {
  std::vector<KeyRow> page;
  page.reserve(kPageSize);
  if (auto read = read_key_rows_page(db, key, 0, page); !read) return read;
  if (auto evidence = evaluate_key_evidence(db, workspace, context, key, fingerprint, totals, rules); !evidence) {
    return evidence;
  }
  // 8.
  return evaluate_key_rows(db, context, key, fingerprint, totals, rules, page);
}

namespace {

// Reads one whole page of the walk after `after` (a key and a row of it), or
// its first page, into `page`; each row's key is its phone's.
AnalysisResult<void> read_walk_page(ScratchDb& db, const std::optional<std::pair<std::string, std::int64_t>>& after,
                                    std::vector<KeyRow>& page) {
  page.clear();
  auto s = prepare(db, after ? kNextWalkPageSql : kFirstWalkPageSql);
  if (!s) return std::unexpected(s.error());
  if (after) {
    if (auto b = bind_text(*s, 1, after->first); !b) return b;
    if (auto b = bind_int(*s, 2, after->second); !b) return b;
  }
  return read_rows(*s, page);
}

// Step 3 of the step: every key with a matchable row, in key order, and its
// rows in row order. The rows are read a page at a time across keys, each
// page whole before any of its rows is evaluated; a key's evidence (steps 1
// to 7) is recorded at its first row. Nothing the walk writes is a column the
// pages select on, and a key's evidence touches no row of them, so each key
// meets the rows, the evidence and the checks for cancellation a walk one key
// at a time would: its rows' pages of kPageSize rows and the check after each,
// and the check after the key.
AnalysisResult<void> walk_keys(ScratchDb& db, sqlite::Connection& workspace, AnalysisContext& context,
                               const Sha256Digest& fingerprint, MatchingTotals& totals, const domain::RuleSet& rules,
                               scratch::RowUpdateBatch& batch, KeyWrittenRows& keyed) {
  std::vector<KeyRow> page;
  page.reserve(kPageSize);
  std::optional<NormalizedPhoneKey> key;
  std::optional<KeyFacts> facts;
  std::size_t key_rows = 0;
  // The checks a walk one key at a time makes when a key's rows end.
  const auto end_key = [&]() -> AnalysisResult<void> {
    if (!key) return {};
    if (key_rows % kPageSize != 0) {
      if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
    }
    return scratch::tick(context);
  };
  WorkspaceKeys workspace_keys;
  std::optional<std::pair<std::string, std::int64_t>> after;
  while (true) {
    if (auto read = read_walk_page(db, after, page); !read) return read;
    for (const KeyRow& row : page) {
      // The walk's rows all have a key (its pages select on it).
      const std::string& row_key = *row.phone.key;
      if (!key || key->text() != row_key) {
        if (auto ended = end_key(); !ended) return ended;
        facts.reset();
        key.reset();
        auto parsed = domain::parse_phone_key(row_key);
        if (!parsed) return std::unexpected(scratch_failure());
        key = *parsed;
        key_rows = 0;
        facts.emplace(KeyFacts{*key, std::nullopt, std::nullopt, std::nullopt});
        if (auto evidence = evaluate_key_evidence(db, workspace, context, *key, fingerprint, totals, rules,
                                                  &workspace_keys, &*facts);
            !evidence) {
          return evidence;
        }
      }
      if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
      const std::optional<RowPhone> phone(row.phone);
      if (auto done = match_row(db, row.source_row, row.txn_type, row.outcome, phone, &row.texts, &*facts,
                                fingerprint, rules, &batch, &keyed);
          !done) {
        return done;
      }
      scratch::saturating_increment(totals.rows_evaluated);
      // A key's full page of rows is followed by a check before its next.
      if (++key_rows % kPageSize == 0) {
        if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
      }
    }
    if (page.size() < kPageSize) return end_key();
    after.emplace(*page.back().phone.key, page.back().source_row);
  }
}

}  // namespace

AnalysisResult<void> record_additional_holders(sqlite::Connection& workspace, ScratchDb& db,
                                               const NormalizedPhoneKey& key) {
  auto rows = committed::open_key_holder_phones(workspace, key.text());
  if (!rows) return std::unexpected(scratch_failure());
  std::optional<std::int64_t> previous;
  while (true) {
    auto row = committed::map_holder_phone_row(*rows);
    if (!row) return std::unexpected(scratch_failure());
    if (!*row) return {};
    const std::int64_t contact = (*row)->contact_id;
    if (previous && contact == *previous) continue;
    previous = contact;
    auto count = prepare(db, kCountDecisionHolderSql);
    if (!count) return std::unexpected(count.error());
    if (auto b = bind_int(*count, 1, contact); !b) return b;
    auto found = step_row(*count);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(scratch_failure());
    auto n = scratch::int_column(*count, 0);
    if (!n) return std::unexpected(n.error());
    if (*n != 0) continue;
    auto insert = prepare(db, kInsertAdditionalHolderSql);
    if (!insert) return std::unexpected(insert.error());
    if (auto b = bind_text(*insert, 1, key.text()); !b) return b;
    if (auto b = bind_int(*insert, 2, contact); !b) return b;
    if (auto done = run_to_end(*insert); !done) return done;
  }
}

AnalysisResult<void> evaluate_transaction_match(ScratchDb& db, std::int64_t source_row,
                                                std::optional<std::int64_t> txn_type, std::int64_t outcome,
                                                const Sha256Digest& fingerprint, const domain::RuleSet& rules) {
  // 1.
  auto phone = read_row_phone(db, source_row);
  if (!phone) return std::unexpected(phone.error());
  return match_row(db, source_row, txn_type, outcome, *phone, nullptr, nullptr, fingerprint, rules);
}

namespace {

// The next page of up to kPageSize rows of `outcome` after `position` without
// a match key, in row order, with their types: the rows of the outcome are
// read along its index, a row the walk gave a key is passed over, every other
// row's key is read from the row.
AnalysisResult<void> read_keyless_page(ScratchDb& db, std::int64_t outcome, std::int64_t position,
                                       const KeyWrittenRows& keyed,
                                       std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>& page) {
  auto rows = prepare(db, kOutcomeRowsSql);
  if (!rows) return std::unexpected(rows.error());
  if (auto b = bind_int(*rows, 1, outcome); !b) return b;
  if (auto b = bind_int(*rows, 2, position); !b) return b;
  while (page.size() < kPageSize) {
    auto row = step_row(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto source_row = scratch::int_column(*rows, 0);
    if (!source_row) return std::unexpected(scratch_failure());
    if (keyed.contains(*source_row)) continue;
    auto s = prepare(db, kKeylessRowSql);
    if (!s) return std::unexpected(s.error());
    if (auto b = bind_int(*s, 1, *source_row); !b) return b;
    auto found = step_row(*s);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(scratch_failure());
    auto type = optional_integer_column(*s, 0);
    auto keyless = scratch::int_column(*s, 1);
    if (!type || !keyless) return std::unexpected(scratch_failure());
    if (*keyless != 0) page.emplace_back(*source_row, *type);
  }
  return {};
}

AnalysisResult<MatchingTotals> evaluate_all_matching(ScratchDb& db, database::ReadSnapshot& snapshot,
                                                     AnalysisContext& context, const domain::RuleSet& rules,
                                                     scratch::RowUpdateBatch& batch) {
  // 1.
  for (const std::string_view sql : {kCreateKeyIndexSql, kCreateKeyInfoSql, kClearKeyInfoSql,
                                     kCreateDecisionHoldersSql}) {
    if (auto done = exec(db, sql); !done) return std::unexpected(done.error());
  }
  // 2.
  const Sha256Digest fingerprint = rules.matching_fingerprint();
  MatchingTotals totals;
  if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
  // 3. The keys of column O with a matchable row, and their rows.
  KeyWrittenRows keyed;
  if (auto walked = walk_keys(db, snapshot.connection(), context, fingerprint, totals, rules, batch, keyed);
      !walked) {
    return std::unexpected(walked.error());
  }
  // 4. The rows without a key, outcome by outcome; their pages select on
  // match_key, so every write held is made before each page is read.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> page;
  page.reserve(kPageSize);
  for (const std::int64_t outcome : {0, 1, 2}) {
    if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
    std::int64_t position = 0;
    while (true) {
      page.clear();
      if (auto written = batch.flush(db); !written) return std::unexpected(written.error());
      if (auto read = read_keyless_page(db, outcome, position, keyed, page); !read) return std::unexpected(read.error());
      if (page.empty()) break;
      for (const auto& [source_row, type] : page) {
        if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
        auto phone = read_row_phone(db, source_row);
        if (!phone) return std::unexpected(phone.error());
        if (auto done = match_row(db, source_row, type, outcome, *phone, nullptr, nullptr, fingerprint, rules, &batch);
            !done) {
          return std::unexpected(done.error());
        }
        scratch::saturating_increment(totals.rows_evaluated);
        position = source_row;
      }
      if (auto tick = scratch::tick(context); !tick) return std::unexpected(tick.error());
    }
  }
  // 5.
  return totals;
}

}  // namespace

AnalysisResult<MatchingTotals> evaluate_matching(ScratchDb& db, database::ReadSnapshot& snapshot,
                                                 AnalysisContext& context, const domain::RuleSet& rules) {
  // One scratch transaction for the whole step: before its seal the scratch
  // database has no other reader, so no one sees the keys and rows apart,
  // and what a failed or cancelled step wrote is kept as it is row by row.
  return scratch::in_scratch_transaction(db, [&]() -> AnalysisResult<MatchingTotals> {
    scratch::RowUpdateBatch batch = match_writes_batch();
    return scratch::flushed(db, batch, evaluate_all_matching(db, snapshot, context, rules, batch));
  });
}

}  // namespace tovren::analysis
