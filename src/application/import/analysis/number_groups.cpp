// The group walk: the numbers in ascending order through one read of the
// rows along the raw_a index, each group's comparison scan made as its rows
// pass, then at most three whole-group updates, or a row-by-row pass in
// pages of 500 when the group holds an invalid row.
#include "application/import/analysis/number_groups.h"

#include <vector>

#include "application/import/analysis/scratch_access.h"
#include "domain/interpretation/blank_text.h"
#include "domain/utf8.h"

namespace tovren::analysis {
namespace {

using staging::ScratchDb;
constexpr std::size_t kColumns = domain::interpretation::kStatementColumnCount;
constexpr int kPageSize = 500;

constexpr std::array<std::string_view, kColumns> kRawColumns = {
    "raw_a",  "raw_b",  "raw_c",  "raw_d",  "raw_e",  "raw_f",  "raw_g",  "raw_h",  "raw_i",  "raw_j",
    "raw_k",  "raw_l",  "raw_m",  "raw_n",  "raw_o",  "raw_p",  "raw_q",  "raw_r",  "raw_s",  "raw_t",
    "raw_u",  "raw_v",  "raw_w",  "raw_x",  "raw_y",  "raw_z",  "raw_aa", "raw_ab", "raw_ac", "raw_ad",
    "raw_ae", "raw_af", "raw_ag", "raw_ah", "raw_ai", "raw_aj", "raw_ak"};

// "raw_a, raw_b, …, raw_ak", each name behind `prefix`.
std::string raw_list(std::string_view prefix) {
  std::string s;
  for (std::size_t i = 0; i < kColumns; ++i) {
    if (i > 0) s += ", ";
    s += prefix;
    s += kRawColumns[i];
  }
  return s;
}

// "?first, ?first+1, …" for the 37 texts.
std::string parameter_list(int first) {
  std::string s;
  for (std::size_t i = 0; i < kColumns; ++i) {
    if (i > 0) s += ", ";
    s += "?" + std::to_string(first + static_cast<int>(i));
  }
  return s;
}

const std::string& side_by_side_sql() {
  static const std::string sql = "INSERT INTO side_by_side_committed(source_row, committed_transaction_id, " +
                                 raw_list("") + ") SELECT source_row, ?1, " + parameter_list(2) +
                                 " FROM transactions WHERE raw_a = ?39 AND outcome != 5;";
  return sql;
}

// Every row that is not empty along the raw_a index, with the group scan's
// columns and the columns a settled first row is written with.
constexpr int kStoredColumn = 2 + static_cast<int>(kColumns);
const std::string& number_stream_sql() {
  static const std::string sql = "SELECT source_row, outcome, " + raw_list("") +
                                 ", related_committed_transaction_id, first_staged_row, match_status, "
                                 "match_conflict_state, match_reason, match_attributed_contact, match_holder_count, "
                                 "match_key, match_input_variant, match_input_reason, match_input_key"
                                 " FROM transactions INDEXED BY ix_tx_group_raw_a WHERE outcome != 5 ORDER BY raw_a "
                                 "ASC, source_row ASC;";
  return sql;
}

// Whether the row at `s` already holds every value the first row of an
// identical group with no committed twin is written with (outcome 0, no
// related transaction or first row, the matching columns of a row without a
// matching field): the row sink stages a valid row so, and writing the same
// values again would rewrite the row for nothing.
bool holds_new_first_row(const sqlite::Statement& s) {
  const auto is_int = [&](int column, std::int64_t value) {
    return s.column_type(column) == sqlite::ColumnType::Integer && s.column_int64(column) == value;
  };
  const auto is_null = [&](int column) { return s.column_type(column) == sqlite::ColumnType::Null; };
  const int c = kStoredColumn;
  return is_int(1, static_cast<std::int64_t>(StagedOutcome::New)) && is_null(c) && is_null(c + 1) &&
         is_int(c + 2, 4) && is_int(c + 3, 0) && s.column_type(c + 4) == sqlite::ColumnType::Text &&
         s.column_text(c + 4) == "TypeHasNoMatchingField" && is_null(c + 5) && is_int(c + 6, 0) && is_null(c + 7) &&
         is_int(c + 8, 0) && is_null(c + 9) && is_null(c + 10);
}

constexpr std::string_view kPageSql =
    "SELECT source_row, outcome FROM transactions WHERE raw_a = ?1 AND outcome != 5 AND source_row > ?2 "
    "ORDER BY source_row ASC LIMIT 500;";
constexpr std::string_view kFindingPageSql =
    "SELECT source_row FROM transactions WHERE raw_a = ?1 AND outcome != 5 AND source_row > ?2 "
    "ORDER BY source_row ASC LIMIT 500;";
constexpr std::string_view kGroupNullSql =
    "UPDATE transactions SET outcome = ?2, related_committed_transaction_id = NULL, first_staged_row = NULL, "
    "match_status = NULL, match_conflict_state = NULL, match_reason = NULL, match_attributed_contact = NULL, "
    "match_holder_count = NULL, match_key = NULL, match_input_variant = NULL, match_input_reason = NULL, "
    "match_input_key = NULL WHERE raw_a = ?1 AND outcome != 5;";
constexpr std::string_view kGroupLaterSql =
    "UPDATE transactions SET outcome = 2, related_committed_transaction_id = NULL, first_staged_row = ?2, "
    "match_status = 4, match_conflict_state = 0, match_reason = 'TypeHasNoMatchingField', "
    "match_attributed_contact = NULL, match_holder_count = 0, match_key = NULL, match_input_variant = 0, "
    "match_input_reason = NULL, match_input_key = NULL WHERE raw_a = ?1 AND source_row != ?2 AND outcome != 5;";
constexpr std::string_view kRowOutcomeSql =
    "UPDATE transactions SET outcome = ?2, related_committed_transaction_id = ?3, first_staged_row = ?4, "
    "match_status = ?5, match_conflict_state = ?6, match_reason = ?7, match_attributed_contact = NULL, "
    "match_holder_count = ?8, match_key = NULL, match_input_variant = ?9, match_input_reason = NULL, "
    "match_input_key = NULL WHERE source_row = ?1;";
constexpr std::string_view kRowInvalidSql =
    "UPDATE transactions SET outcome = ?2, related_committed_transaction_id = NULL, first_staged_row = NULL, "
    "match_status = NULL, match_conflict_state = NULL, match_reason = NULL, match_attributed_contact = NULL, "
    "match_holder_count = NULL, match_key = NULL, match_input_variant = NULL, match_input_reason = NULL, "
    "match_input_key = NULL WHERE source_row = ?1;";
constexpr std::string_view kFindingSql =
    "INSERT INTO findings (finding_id, code, reason_code, severity, location_kind, row, card_ordinal, "
    "property_ordinal, field_ordinal, related_staged_row, related_committed_transaction_id, related_contact, "
    "account, item_count, expected_minor, actual_minor) VALUES ((SELECT ifnull(max(finding_id), 0) + 1 FROM "
    "findings), ?1, NULL, ?2, ?3, ?4, NULL, NULL, NULL, ?5, ?6, NULL, ?7, ?8, NULL, NULL);";

// A cached statement of the scratch connection, after the availability check.
AnalysisResult<sqlite::Statement> prepare(ScratchDb& db, std::string_view sql) {
  auto connection = available_connection(db);
  if (!connection) return std::unexpected(connection.error());
  return scratch_result((*connection)->prepare_cached(sql));
}

AnalysisResult<void> bind_text(sqlite::Statement& s, int index, std::string_view text) {
  return scratch_result(s.bind_text(index, text));
}
AnalysisResult<void> bind_int(sqlite::Statement& s, int index, std::int64_t value) {
  return scratch_result(s.bind_int64(index, value));
}
AnalysisResult<void> bind_optional(sqlite::Statement& s, int index, std::optional<std::int64_t> value) {
  return value ? bind_int(s, index, *value) : scratch_result(s.bind_null(index));
}

AnalysisResult<bool> step_row(sqlite::Statement& s) {
  auto step = s.step();
  if (!step) return std::unexpected(AnalysisError::scratch());
  return *step == sqlite::StepResult::Row;
}

AnalysisResult<void> run_to_end(sqlite::Statement& s) {
  auto row = step_row(s);
  if (!row) return std::unexpected(row.error());
  if (*row) return std::unexpected(AnalysisError::scratch());
  return {};
}

// A text column that must hold valid UTF-8.
AnalysisResult<std::string_view> text_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Text) return std::unexpected(AnalysisError::scratch());
  const std::string_view text = s.column_text(column);
  if (!domain::is_valid_utf8(text)) return std::unexpected(AnalysisError::scratch());
  return text;
}

AnalysisResult<std::uint32_t> row_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Integer) return std::unexpected(AnalysisError::scratch());
  const std::int64_t value = s.column_int64(column);
  if (value < 1 || value > static_cast<std::int64_t>(UINT32_MAX)) return std::unexpected(AnalysisError::scratch());
  return static_cast<std::uint32_t>(value);
}

AnalysisResult<void> insert_side_by_side(ScratchDb& db, std::string_view number, const CandidateOccurrence& twin) {
  auto s = prepare(db, side_by_side_sql());
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_int(*s, 1, twin.transaction_id); !b) return b;
  for (std::size_t i = 0; i < kColumns; ++i) {
    if (auto b = bind_text(*s, static_cast<int>(i) + 2, twin.raw[i]); !b) return b;
  }
  if (auto b = bind_text(*s, 39, number); !b) return b;
  return run_to_end(*s);
}

// The first row: Duplicate of the committed twin, or New.
AnalysisResult<void> settle_first_row(ScratchDb& db, std::uint32_t first,
                                      const std::optional<CandidateOccurrence>& twin) {
  if (twin) return set_row_outcome(db, first, StagedOutcome::Duplicate, twin->transaction_id, std::nullopt);
  return set_row_outcome(db, first, StagedOutcome::New, std::nullopt, std::nullopt);
}

// An identical group holding an invalid row, row by row.
AnalysisResult<void> settle_rows_with_invalid(ScratchDb& db, AnalysisContext& context, std::string_view number,
                                              std::uint32_t first, bool first_invalid,
                                              const std::optional<CandidateOccurrence>& twin) {
  std::int64_t position = 0;
  std::vector<std::pair<std::uint32_t, bool>> page;
  while (true) {
    if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
    page.clear();
    {
      auto s = prepare(db, kPageSql);
      if (!s) return std::unexpected(s.error());
      if (auto b = bind_text(*s, 1, number); !b) return b;
      if (auto b = bind_int(*s, 2, position); !b) return b;
      while (true) {
        auto row = step_row(*s);
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto source_row = row_column(*s, 0);
        if (!source_row || s->column_type(1) != sqlite::ColumnType::Integer) {
          return std::unexpected(AnalysisError::scratch());
        }
        page.emplace_back(*source_row, s->column_int64(1) == static_cast<std::int64_t>(StagedOutcome::Invalid));
      }
    }
    if (page.empty()) return {};
    for (const auto& [row, invalid] : page) {
      if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
      position = row;
      if (row == first) {
        auto done = first_invalid ? mark_row_invalid(db, row) : settle_first_row(db, row, twin);
        if (!done) return done;
        continue;
      }
      auto done = (!first_invalid && !invalid)
                      ? set_row_outcome(db, row, StagedOutcome::InFileDuplicate, std::nullopt, first)
                      : mark_row_invalid(db, row);
      if (!done) return done;
      if (auto finding = insert_in_file_duplicate_finding(db, row, first); !finding) return finding;
    }
  }
}

}  // namespace

AnalysisResult<void> set_row_outcome(ScratchDb& db, std::uint32_t source_row, StagedOutcome outcome,
                                     std::optional<std::int64_t> related_committed_transaction_id,
                                     std::optional<std::uint32_t> first_staged_row) {
  if (outcome != StagedOutcome::New && outcome != StagedOutcome::Duplicate &&
      outcome != StagedOutcome::InFileDuplicate) {
    return std::unexpected(AnalysisError::scratch());
  }
  auto s = prepare(db, kRowOutcomeSql);
  if (!s) return std::unexpected(s.error());
  const std::optional<std::int64_t> first =
      first_staged_row ? std::optional<std::int64_t>(*first_staged_row) : std::nullopt;
  for (auto bound :
       {bind_int(*s, 1, source_row), bind_int(*s, 2, static_cast<std::int64_t>(outcome)),
        bind_optional(*s, 3, related_committed_transaction_id), bind_optional(*s, 4, first), bind_int(*s, 5, 4),
        bind_int(*s, 6, 0), bind_text(*s, 7, "TypeHasNoMatchingField"), bind_int(*s, 8, 0), bind_int(*s, 9, 0)}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

AnalysisResult<void> mark_row_invalid(ScratchDb& db, std::uint32_t source_row) {
  auto s = prepare(db, kRowInvalidSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_int(*s, 1, source_row); !b) return b;
  if (auto b = bind_int(*s, 2, static_cast<std::int64_t>(StagedOutcome::Invalid)); !b) return b;
  return run_to_end(*s);
}

AnalysisResult<void> set_group_outcome(ScratchDb& db, std::string_view number, StagedOutcome outcome,
                                       std::optional<std::uint32_t> first_staged_row) {
  const bool later_rows = outcome == StagedOutcome::InFileDuplicate;
  if (later_rows ? !first_staged_row : (outcome != StagedOutcome::Collision && outcome != StagedOutcome::Invalid)) {
    return std::unexpected(AnalysisError::scratch());
  }
  auto s = prepare(db, later_rows ? kGroupLaterSql : kGroupNullSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = bind_text(*s, 1, number); !b) return b;
  if (auto b = bind_int(*s, 2, later_rows ? *first_staged_row : static_cast<std::int64_t>(outcome)); !b) return b;
  return run_to_end(*s);
}

AnalysisResult<void> insert_in_file_duplicate_finding(ScratchDb& db, std::uint32_t source_row,
                                                      std::uint32_t first_staged_row) {
  auto s = prepare(db, kFindingSql);
  if (!s) return std::unexpected(s.error());
  for (auto bound : {bind_text(*s, 1, "IN_FILE_DUPLICATE"), bind_int(*s, 2, 0), bind_int(*s, 3, 1),
                     bind_int(*s, 4, source_row), bind_int(*s, 5, first_staged_row), scratch_result(s->bind_null(6)),
                     scratch_result(s->bind_null(7)), bind_int(*s, 8, 1)}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

AnalysisResult<void> record_in_file_duplicate_findings(ScratchDb& db, AnalysisContext& context, std::string_view number,
                                                       std::uint32_t first_staged_row) {
  std::int64_t position = first_staged_row;
  std::vector<std::uint32_t> page;
  page.reserve(kPageSize);
  while (true) {
    if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
    page.clear();
    {
      auto s = prepare(db, kFindingPageSql);
      if (!s) return std::unexpected(s.error());
      if (auto b = bind_text(*s, 1, number); !b) return b;
      if (auto b = bind_int(*s, 2, position); !b) return b;
      while (true) {
        auto row = step_row(*s);
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto source_row = row_column(*s, 0);
        if (!source_row) return std::unexpected(source_row.error());
        page.push_back(*source_row);
      }
    }
    if (page.empty()) return {};
    auto insert = prepare(db, kFindingSql);
    if (!insert) return std::unexpected(insert.error());
    for (const std::uint32_t row : page) {
      for (auto bound :
           {bind_text(*insert, 1, "IN_FILE_DUPLICATE"), bind_int(*insert, 2, 0), bind_int(*insert, 3, 1),
            bind_int(*insert, 4, row), bind_int(*insert, 5, first_staged_row), scratch_result(insert->bind_null(6)),
            scratch_result(insert->bind_null(7)), bind_int(*insert, 8, 1)}) {
        if (!bound) return bound;
      }
      if (auto done = run_to_end(*insert); !done) return done;
      if (auto reset = scratch_result(insert->reset()); !reset) return reset;
      position = row;
    }
  }
}

namespace {

// What the comparison scan of a group found.
struct NumberGroupScan {
  std::uint64_t rows = 0;
  bool differs = false;
  bool first_invalid = false;
  bool any_invalid = false;
};

// The number group being read: what the group's classification has read
// and decided from its first row on.
struct OpenGroup {
  std::string number;
  bool blank = false;
  std::optional<CandidateOccurrence> twin;
  std::uint32_t first = 0;
  bool first_holds_new = false;  // the first row holds the values of a new first row already
  RawTexts reference;
  NumberGroupScan scan;
};

// Steps 1 to 3 of a group's classification, at its first row `s`: the
// number, the blank test, the committed twin with its side-by-side copies,
// the first row and the reference texts (the twin's, else the first row's).
AnalysisResult<void> open_group(ScratchDb& db, database::ReadSnapshot& snapshot, const sqlite::Statement& s,
                                OpenGroup& group) {
  auto number = text_column(s, 2);
  if (!number) return std::unexpected(number.error());
  group.number.assign(number->data(), number->size());
  group.scan = NumberGroupScan{};
  group.twin.reset();
  // 1. A blank number: the whole group is invalid (written when it closes).
  group.blank = domain::interpretation::is_blank_text(group.number);
  if (group.blank) return {};
  // 2. The committed twin, copied beside every row of the group.
  auto twin = read_committed_occurrence_raw(snapshot.connection(), group.number);
  if (!twin) return std::unexpected(AnalysisError::scratch());
  if (*twin) {
    if (auto copied = insert_side_by_side(db, group.number, **twin); !copied) return copied;
  }
  group.twin = std::move(*twin);
  // 3.
  auto first = row_column(s, 0);
  if (!first) return std::unexpected(first.error());
  group.first = *first;
  group.first_holds_new = holds_new_first_row(s);
  if (group.twin) {
    group.reference = group.twin->raw;
    return {};
  }
  for (std::size_t i = 0; i < kColumns; ++i) {
    auto text = text_column(s, static_cast<int>(i) + 2);
    if (!text) return std::unexpected(text.error());
    group.reference[i].assign(text->data(), text->size());
  }
  return {};
}

// Step 4 for one row `s` of the group: the comparison scan.
AnalysisResult<void> scan_row(AnalysisContext& context, const sqlite::Statement& s, OpenGroup& group) {
  NumberGroupScan& scan = group.scan;
  if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
  if (s.column_type(1) != sqlite::ColumnType::Integer) return std::unexpected(AnalysisError::scratch());
  const bool invalid = s.column_int64(1) == static_cast<std::int64_t>(StagedOutcome::Invalid);
  if (scan.rows == 0) scan.first_invalid = invalid;
  if (scan.rows != UINT64_MAX) ++scan.rows;
  scan.any_invalid = scan.any_invalid || invalid;
  if (scan.differs) return {};
  for (std::size_t i = 0; i < kColumns; ++i) {
    auto text = text_column(s, static_cast<int>(i) + 2);
    if (!text) return std::unexpected(text.error());
    if (*text != group.reference[i]) {
      scan.differs = true;
      break;
    }
  }
  return {};
}

// The first rows of the groups settled in step 6, written as
// set_row_outcome writes them, up to 64 to a statement. Nothing else the
// walk reads or writes touches a settled group's first row again.
scratch::RowUpdateBatch first_rows_batch() {
  return scratch::RowUpdateBatch(
      "outcome = v.column2, related_committed_transaction_id = v.column3, first_staged_row = NULL, "
      "match_status = 4, match_conflict_state = 0, match_reason = 'TypeHasNoMatchingField', "
      "match_attributed_contact = NULL, match_holder_count = 0, match_key = NULL, match_input_variant = 0, "
      "match_input_reason = NULL, match_input_key = NULL",
      2);
}

// A new first row that already holds its values is left as it is.
AnalysisResult<void> hold_first_row(ScratchDb& db, scratch::RowUpdateBatch& firsts, const OpenGroup& group) {
  using Value = scratch::RowUpdateBatch::Value;
  if (group.twin) {
    return firsts.add(db, group.first,
                      {Value(static_cast<std::int64_t>(StagedOutcome::Duplicate)), Value(group.twin->transaction_id)});
  }
  if (group.first_holds_new) return {};
  return firsts.add(db, group.first, {Value(static_cast<std::int64_t>(StagedOutcome::New)), Value()});
}

// Steps 5 to 7 once the group's last row has passed.
AnalysisResult<void> close_group(ScratchDb& db, AnalysisContext& context, const OpenGroup& group,
                                 scratch::RowUpdateBatch& firsts) {
  const std::string& number = group.number;
  if (group.blank) return set_group_outcome(db, number, StagedOutcome::Invalid);
  const NumberGroupScan& scan = group.scan;
  // 5.
  if (scan.differs) return set_group_outcome(db, number, StagedOutcome::Collision);
  // 7.
  if (scan.any_invalid) return settle_rows_with_invalid(db, context, number, group.first, scan.first_invalid, group.twin);
  // 6.
  if (auto settled = hold_first_row(db, firsts, group); !settled) return settled;
  if (scan.rows < 2) return {};
  if (auto later = set_group_outcome(db, number, StagedOutcome::InFileDuplicate, group.first); !later) return later;
  if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
  return record_in_file_duplicate_findings(db, context, number, group.first);
}

// The walk reads every row that is not empty once, along the raw_a index,
// and classifies each number's group as it passes: steps 1 to 3 at its first
// row, the scan row by row, the settling writes once its last row has
// passed, with the walk's ticks before and after each group. The writes
// touch only rows of the current number (never raw_a, never an empty
// outcome), the side-by-side copies and findings, so the read goes on over
// the numbers and rows a walk one number at a time sees, and every check,
// read, write and tick comes in the order of that walk.
AnalysisResult<void> classify_all_groups(ScratchDb& db, database::ReadSnapshot& snapshot, AnalysisContext& context,
                                        scratch::RowUpdateBatch& firsts) {
  auto s = prepare(db, number_stream_sql());
  if (!s) return std::unexpected(s.error());
  OpenGroup group;
  bool open = false;
  const auto close = [&]() -> AnalysisResult<void> {
    if (auto closed = close_group(db, context, group, firsts); !closed) return closed;
    if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
    return {};
  };
  while (true) {
    auto row = step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (s->column_type(2) != sqlite::ColumnType::Text) return std::unexpected(AnalysisError::scratch());
    if (!open || s->column_text(2) != group.number) {
      if (open) {
        if (auto closed = close(); !closed) return closed;
      }
      // 1.
      if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
      // 2, 3.
      if (auto opened = open_group(db, snapshot, *s, group); !opened) return opened;
      open = true;
    }
    if (group.blank) continue;
    // 4.
    if (auto scanned = scan_row(context, *s, group); !scanned) return scanned;
  }
  if (open) {
    if (auto closed = close(); !closed) return closed;
  }
  // The walk's last step, which finds no further number.
  if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
  return {};
}

}  // namespace

AnalysisResult<void> classify_number_groups(ScratchDb& db, database::ReadSnapshot& snapshot, AnalysisContext& context) {
  // One scratch transaction for the whole walk: before its seal the scratch
  // database has no other reader, so no one sees the groups apart, and what
  // a failed or cancelled walk wrote is kept as it is row by row.
  return scratch::in_scratch_transaction(db, [&]() -> AnalysisResult<void> {
    scratch::RowUpdateBatch firsts = first_rows_batch();
    return scratch::flushed(db, firsts, classify_all_groups(db, snapshot, context, firsts));
  });
}

}  // namespace tovren::analysis
