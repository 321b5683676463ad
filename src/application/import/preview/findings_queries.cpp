// The findings summary and the findings page of a sealed preview.
#include "application/import/preview/findings_queries.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "application/import/host/import_worker.h"
#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/preview_json.h"
#include "application/import/preview/staged_record.h"
#include "application/import/preview/txn_sums.h"
#include "domain/finding_codes.h"

namespace tovren::import_preview {
namespace {

// Answers the findings summary and the findings page from the scratch connection of a sealed
// preview, deriving the blocking findings at read time and reading the rest from the findings
// table. The summary tallies whole sources at once, while the page pulls one candidate at a time
// through a position that each reader advances past what it returns. That position is the only
// walk state: a copy of it, stored under a handle, is enough to start the next page. Both queries
// open the preview before they read, release it before the reply is measured, and turn a failed or
// ill-typed read into PREVIEW_UNAVAILABLE.
domain::ImportError unavailable() { return preview_error("PREVIEW_UNAVAILABLE"); }

// The tail is glued straight onto the WHERE clause, so it must start with a space and may either
// narrow the condition with AND or add an ORDER BY. The summary and the page walk both build their
// query here, which keeps them on the same rows. read_blocked_row depends on the column order:
// source row, outcome, then the raw cells.
std::string blocked_rows_sql(std::string_view tail) {
  return "SELECT source_row,outcome," + raw_column_list(",") + " FROM transactions WHERE outcome IN (3,4)" +
         std::string(tail);
}

struct BlockedRow {
  std::int64_t source_row = 0;
  std::int64_t outcome = 0;
  std::array<std::string, kRawColumnCount> raw;
};

// Expects a statement from blocked_rows_sql that stands on a row. Nothing is returned when a
// column has another storage type than expected, and callers treat that as unreadable staged data.
std::optional<BlockedRow> read_blocked_row(const sqlite::Statement& s) {
  if (s.column_type(0) != sqlite::ColumnType::Integer || s.column_type(1) != sqlite::ColumnType::Integer)
    return std::nullopt;
  BlockedRow row;
  row.source_row = s.column_int64(0);
  row.outcome = s.column_int64(1);
  for (std::size_t i = 0; i < kRawColumnCount; ++i) {
    const int column = 2 + static_cast<int>(i);
    // A NULL cell is refused as well, so the derivation never sees an absent cell passed off as
    // empty text. The text is then copied, because the column's bytes belong to the statement and
    // last only until it moves on.
    if (s.column_type(column) != sqlite::ColumnType::Text) return std::nullopt;
    row.raw[i] = std::string(s.column_text(column));
  }
  return row;
}

// Severity 0 is the only value named Warning; every other stored number reads as Info. Blocking
// findings never pass through here, since they are derived and not stored.
std::string_view stored_severity_name(std::int64_t severity) { return severity == 0 ? "Warning" : "Info"; }

// The classification the card reader gives a card it could not read.
constexpr std::int64_t kInvalidCard = 2;

// The blocking finding of an unreadable card: the card stands in the row.
FindingRow invalid_card_finding(std::int64_t card_ordinal) {
  FindingRow out;
  out.code = std::string(domain::finding_code_name(domain::FindingCode::MalformedContact));
  out.row = static_cast<std::uint32_t>(card_ordinal);
  return out;
}

// The next unreadable card from `position`, moving it past the card; none
// when no card is left.
PreviewResult<std::optional<FindingRow>> next_invalid_card(sqlite::Connection& c, FindingsWalkPosition& position) {
  // The bound is inclusive, so position.source_row holds the next ordinal to try and not the last
  // one delivered. Starting from 0 finds the first card, as ordinals below 1 are refused further
  // down.
  auto statement = c.prepare_cached(
      "SELECT card_ordinal FROM contact_cards WHERE classification=?1 AND card_ordinal>=?2 ORDER BY card_ordinal "
      "LIMIT 1");
  if (!statement) return std::unexpected(unavailable());
  if (!statement->bind_int64(1, kInvalidCard) || !statement->bind_int64(2, position.source_row))
    return std::unexpected(unavailable());
  auto step = statement->step();
  if (!step) return std::unexpected(unavailable());
  if (*step == sqlite::StepResult::Done) return std::optional<FindingRow>();
  if (statement->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(unavailable());
  const std::int64_t card = statement->column_int64(0);
  // Checked before the narrowing to 32 bits in invalid_card_finding, where a larger ordinal would
  // wrap and name a different card.
  if (card < 1 || card > 4'294'967'295LL) return std::unexpected(unavailable());
  // Stepping past the card is what ends the walk: after card 7 the next seek asks for ordinals
  // from 8, so the same card cannot come back.
  position.source_row = card + 1;
  return std::optional<FindingRow>(invalid_card_finding(card));
}

FindingsCursors& findings_cursors(HostContext& context) { return context.preview_stores.get<FindingsCursors>(); }

// The next stored finding after the position's key (severity, code,
// finding_id), or none. The row is the first of "... WHERE
// (severity,code,finding_id)>(?1,?2,?3) ORDER BY severity,code,finding_id
// LIMIT 1", looked up as three index seeks (the same code with a larger id,
// a larger code of the same severity, a larger severity): the engine seeks
// that row-value range on its first two columns only and would walk every
// earlier finding of the code again at each step.
PreviewResult<std::optional<sqlite::Statement>> seek_stored(sqlite::Connection& c,
                                                            const FindingsWalkPosition& position) {
  static constexpr std::string_view kSameCode =
      "SELECT severity,code,finding_id,location_kind,row,field_ordinal,item_count,card_ordinal FROM findings "
      "WHERE severity=?1 AND code=?2 AND finding_id>?3 ORDER BY severity,code,finding_id LIMIT 1";
  static constexpr std::string_view kLaterCode =
      "SELECT severity,code,finding_id,location_kind,row,field_ordinal,item_count,card_ordinal FROM findings "
      "WHERE severity=?1 AND code>?2 ORDER BY severity,code,finding_id LIMIT 1";
  static constexpr std::string_view kLaterSeverity =
      "SELECT severity,code,finding_id,location_kind,row,field_ordinal,item_count,card_ordinal FROM findings "
      "WHERE severity>?1 ORDER BY severity,code,finding_id LIMIT 1";
  // The seeks run from the nearest range to the farthest, so the first hit is the smallest key
  // above the position. From (0, B, 5) they try ids above 5 within severity 0 and code B, then
  // codes after B within severity 0, then severities above 0. Another order would skip findings.
  for (const std::string_view* sql : {&kSameCode, &kLaterCode, &kLaterSeverity}) {
    auto statement = c.prepare_cached(*sql);
    if (!statement) return std::unexpected(unavailable());
    if (!statement->bind_int64(1, position.severity)) return std::unexpected(unavailable());
    // The comparison is by address and tells which query is in hand, because the three take three,
    // two and one parameters. Binding a parameter that a query lacks would fail and be reported as
    // unavailable data.
    if (sql != &kLaterSeverity && !statement->bind_text(2, position.code)) return std::unexpected(unavailable());
    if (sql == &kSameCode && !statement->bind_int64(3, position.finding_id)) return std::unexpected(unavailable());
    auto step = statement->step();
    if (!step) return std::unexpected(unavailable());
    // The statement is handed out while it still stands on its row, so the caller can read the
    // columns without a second step.
    if (*step == sqlite::StepResult::Row) return std::optional<sqlite::Statement>(std::move(*statement));
  }
  return std::optional<sqlite::Statement>();
}

// The next stored finding after the position's key, or none; the position
// moves to it.
PreviewResult<std::optional<FindingRow>> next_stored(sqlite::Connection& c, FindingsWalkPosition& position) {
  // The position is changed only after every column has passed its checks, so a failed read leaves
  // the key where it was.
  auto found = seek_stored(c, position);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<FindingRow>();
  const sqlite::Statement& s = **found;
  for (const int col : {0, 2, 3, 4, 6})
    if (s.column_type(col) != sqlite::ColumnType::Integer) return std::unexpected(unavailable());
  if (s.column_type(1) != sqlite::ColumnType::Text) return std::unexpected(unavailable());
  const auto card_type = s.column_type(7);
  if (card_type != sqlite::ColumnType::Null && card_type != sqlite::ColumnType::Integer)
    return std::unexpected(unavailable());
  const auto field_type = s.column_type(5);
  if (field_type != sqlite::ColumnType::Null && field_type != sqlite::ColumnType::Integer)
    return std::unexpected(unavailable());
  // A contact finding keeps its row 0 and names its card apart.
  const std::int64_t row =
      s.column_int64(4) == 0 && card_type == sqlite::ColumnType::Integer ? s.column_int64(7) : s.column_int64(4);
  const std::int64_t items = s.column_int64(6);
  // The row may be 0 here, meaning no row at all, but it must fit 32 bits because it is narrowed
  // below. At this point it may already be the card's ordinal: row 0 with card 7 gives 7, while
  // row 12 stays 12.
  if (row < 0 || row > 4'294'967'295LL || items < 0) return std::unexpected(unavailable());
  std::optional<std::uint32_t> column;
  if (field_type == sqlite::ColumnType::Integer) {
    const std::int64_t field = s.column_int64(5);
    if (field < 0 || field > 4'294'967'295LL) return std::unexpected(unavailable());
    column = static_cast<std::uint32_t>(field);
  }
  const std::string_view code = s.column_text(1);
  // A stored code unknown to this program makes the whole query fail; skipping it would hide a
  // finding from the user.
  if (!domain::finding_code_from_name(code)) return std::unexpected(unavailable());
  // All three parts of the key move together, since seek_stored compares them as one tuple. The
  // code is copied because the view points into the statement, which is gone when this function
  // returns.
  position.severity = s.column_int64(0);
  position.code = std::string(code);
  position.finding_id = s.column_int64(2);
  FindingRow out;
  out.code = position.code;
  out.severity = std::string(stored_severity_name(position.severity));
  out.location = s.column_int64(3) == 0 ? "file" : "row";
  // Row 0 is left out of the reply as no row, so a finding about the whole file does not point at
  // a row numbered 0.
  if (row != 0) out.row = static_cast<std::uint32_t>(row);
  else out.row.reset();
  out.column = column;
  out.count = static_cast<std::uint64_t>(items);
  return std::optional<FindingRow>(std::move(out));
}

// The next candidate from `position`, moving it past the candidate; none at
// the end of both phases.
PreviewResult<std::optional<FindingRow>> next_candidate(sqlite::Connection& c, FindingsWalkPosition& position,
                                                        const domain::RuleSet& rules) {
  static const std::string kPhase0Sql = blocked_rows_sql(" AND source_row>=?1 ORDER BY source_row LIMIT 1");
  // A pass either returns a finding or moves on to a later row, so the loop ends even when blocked
  // rows yield no findings.
  while (position.phase == kWalkBlockedRows) {
    auto statement = c.prepare_cached(kPhase0Sql);
    if (!statement) return std::unexpected(unavailable());
    if (!statement->bind_int64(1, position.source_row)) return std::unexpected(unavailable());
    auto step = statement->step();
    if (!step) return std::unexpected(unavailable());
    if (*step == sqlite::StepResult::Done) {
      position.phase = kWalkInvalidCards;
      // The field changes its meaning with the phase, from statement row to card ordinal. Without
      // the reset the card walk would start at the last statement row and miss the cards before
      // it.
      position.source_row = 0;
      position.index = 0;
      break;
    }
    const auto row = read_blocked_row(*statement);
    if (!row) return std::unexpected(unavailable());
    // The seek may land beyond the row asked for, as from 5 to 9 when 6 to 8 are not blocked. The
    // index counts findings of one particular row, so it starts again at 0 for a new one.
    if (row->source_row != position.source_row) {
      position.source_row = row->source_row;
      position.index = 0;
    }
    // The row's findings are derived afresh for each candidate, and the index picks the next one.
    // This relies on the derivation giving the same list in the same order for the same cells and
    // rules, also across page requests.
    std::vector<domain::RowFinding> findings = derived_row_findings(row->source_row, row->outcome, row->raw, rules);
    // With three findings on row 5, indexes 0, 1 and 2 are delivered by three calls. The fourth
    // finds index 3 equal to the size and goes on from row 6.
    if (position.index < findings.size()) {
      FindingRow candidate = std::move(findings[static_cast<std::size_t>(position.index)]);
      ++position.index;
      return std::optional<FindingRow>(std::move(candidate));
    }
    position.source_row = row->source_row + 1;
    position.index = 0;
  }
  if (position.phase == kWalkInvalidCards) {
    auto card = next_invalid_card(c, position);
    if (!card) return std::unexpected(std::move(card.error()));
    if (*card) return card;
    position.phase = kWalkStored;
    // Puts the key below severity 0, so that the first two seeks match nothing at severity -1 and
    // the third returns the first stored finding.
    position.severity = -1;
  }
  return next_stored(c, position);
}

}  // namespace

PreviewResult<FindingsSummary> query_findings_summary(HostContext& context) {
  FindingsSummary summary;
  {
    StagedPreview preview(context);
    if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
    auto connection = preview.require_scratch();
    if (!connection) return std::unexpected(std::move(connection.error()));
    sqlite::Connection& c = **connection;
    // 9.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>> tally;
    {
      auto statement = c.prepare_cached(blocked_rows_sql(" ORDER BY source_row"));
      if (!statement) return std::unexpected(unavailable());
      for (;;) {
        auto step = statement->step();
        if (!step) return std::unexpected(unavailable());
        if (*step == sqlite::StepResult::Done) break;
        const auto row = read_blocked_row(*statement);
        if (!row) return std::unexpected(unavailable());
        for (const domain::RowFinding& f :
             derived_row_findings(row->source_row, row->outcome, row->raw, context.deps->rule_set())) {
          // The first counter is the number of findings and the second the number of places they
          // cover: two findings of one code with counts 3 and 1 give 2 and 4. Both stop at the
          // maximum instead of wrapping.
          auto& counters = tally[f.code];
          counters.first = saturating_add(counters.first, 1);
          counters.second = saturating_add(counters.second, f.count);
        }
      }
    }
    {
      auto statement = c.prepare_cached("SELECT COUNT(*) FROM contact_cards WHERE classification=?1");
      if (!statement || !statement->bind_int64(1, kInvalidCard)) return std::unexpected(unavailable());
      auto step = statement->step();
      if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer)
        return std::unexpected(unavailable());
      // With no unreadable card the code is not touched, because the map lookup alone would create
      // an entry with zero counts. Each card adds one finding and one place to whatever the rows
      // already tallied under this code.
      if (const std::int64_t cards = statement->column_int64(0); cards > 0) {
        auto& counters = tally[std::string(domain::finding_code_name(domain::FindingCode::MalformedContact))];
        counters.first = saturating_add(counters.first, static_cast<std::uint64_t>(cards));
        counters.second = saturating_add(counters.second, static_cast<std::uint64_t>(cards));
      }
    }
    // The map is ordered by code, so the blocking entries come out sorted and stand before the
    // stored groups that are appended next.
    for (auto& [code, counters] : tally)
      summary.push_back(FindingsSummaryEntry{"RecordBlocking", code, counters.first, counters.second});
    // 10.
    // A group's places: the sum of its findings' item counts, except for
    // possible duplicates, where every member of a set of equal records (and
    // every committed match of a record) has a finding carrying the size of
    // the whole set: summed, a set of n records would count n * n places.
    // Each flagged record is one place.
    auto statement = c.prepare_cached(
        "SELECT severity,code,COUNT(*),CASE WHEN code='POSSIBLE_DUPLICATE' THEN COUNT(DISTINCT row) ELSE "
        "COALESCE(SUM(item_count),0) END FROM findings GROUP BY severity,code ORDER BY severity,code");
    if (!statement) return std::unexpected(unavailable());
    for (;;) {
      auto step = statement->step();
      if (!step) return std::unexpected(unavailable());
      if (*step == sqlite::StepResult::Done) break;
      const sqlite::Statement& s = *statement;
      // The type check also covers the computed columns: a sum is an integer only while its item
      // counts are, and COALESCE turns a group whose counts are all NULL into 0.
      if (s.column_type(0) != sqlite::ColumnType::Integer || s.column_type(1) != sqlite::ColumnType::Text ||
          s.column_type(2) != sqlite::ColumnType::Integer || s.column_type(3) != sqlite::ColumnType::Integer)
        return std::unexpected(unavailable());
      const std::int64_t count = s.column_int64(2);
      const std::int64_t items = s.column_int64(3);
      if (count < 0 || items < 0) return std::unexpected(unavailable());
      const std::string_view code = s.column_text(1);
      if (!domain::finding_code_from_name(code)) return std::unexpected(unavailable());
      summary.push_back(FindingsSummaryEntry{std::string(stored_severity_name(s.column_int64(0))), std::string(code),
                                             static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(items)});
    }
  }  // 11.
  // 12.
  if (auto fits = guard_reply(findings_summary_json(summary), kMaxResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return summary;
}

PreviewResult<FindingsPage> query_findings_page(HostContext& context, const std::optional<std::string>& cursor_handle) {
  // 4.
  FindingsWalkPosition position;
  // The handle is resolved before the preview is opened, so an unknown handle is answered with
  // CURSOR_NOT_FOUND whatever the preview's state. Without a handle the default position starts at
  // the first blocked row.
  if (cursor_handle) {
    if (cursor_handle->size() > kMaxCursorHandleBytes) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
    auto& entries = findings_cursors(context).entries;
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const FindingsCursor& e) { return e.handle == *cursor_handle; });
    if (found == entries.end()) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
    // The entry is moved out before the erase, which destroys the element and invalidates the
    // iterator. It returns at the newest end under the same handle, so asking again with that
    // handle starts from the same place.
    FindingsCursor entry = std::move(*found);
    entries.erase(found);
    entries.push_back(std::move(entry));
    // A copy is taken, so the walk below advances its own position and the stored one keeps
    // marking the start of this page.
    position = entries.back().position;
  }
  FindingsPage page;
  std::optional<FindingsWalkPosition> resume;
  {
    // 5. to 8.
    StagedPreview preview(context);
    if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
    auto connection = preview.require_scratch();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // 9.
    std::size_t running = kPageStartBytes;
    for (;;) {
      // Reading a candidate already moves the position past it, so the earlier position must be
      // kept in case the candidate does not fit.
      const FindingsWalkPosition before = position;
      auto candidate = next_candidate(**connection, position, context.deps->rule_set());
      if (!candidate) return std::unexpected(std::move(candidate.error()));
      if (!*candidate) break;
      auto length = json_length(finding_row_json(**candidate));
      if (!length) return std::unexpected(std::move(length.error()));
      // The limits are tested only once a further candidate exists, so exactly 100 findings give a
      // full page without a cursor, while a 101st leaves one that starts at it. The extra byte per
      // row leaves room for the comma between array elements.
      if (page.rows.size() == kFindingsPageRows || running + *length + 1 > kPageBudgetBytes) {
        resume = before;
        break;
      }
      running += *length + 1;
      page.rows.push_back(std::move(**candidate));
    }
  }  // 10.
  if (resume) {
    auto handle = import_host::new_random_handle();
    if (!handle) return std::unexpected(std::move(handle.error()));
    auto& entries = findings_cursors(context).entries;
    // Room is made before the new entry is added, so the queue never grows past its capacity. The
    // cursor used for this request was just moved to the newest end and is therefore not the one
    // dropped.
    if (entries.size() >= kCursorRegistryCapacity) entries.pop_front();
    entries.push_back(FindingsCursor{*handle, *resume});
    page.next_cursor_handle = std::move(*handle);
  }
  // 11.
  if (auto fits = guard_reply(findings_page_json(page), kMaxResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return page;
}

}  // namespace tovren::import_preview
