// The committed pass of the possible-duplicate step: every New row against
// the committed transactions whose stored DUP-15 digests equal its own. The
// raw digest selects candidates whose introducing occurrence has the row's
// raw texts B to AK; only when none matches, the value digest selects
// candidates whose occurrence texts, interpreted as staging interprets a row,
// give the row's values. A candidate never matches under the row's own
// transaction number. Each candidate list is read twice (to count the
// matches, then to write the findings with that count) instead of being kept.
#include <vector>

#include "application/import/analysis/duplicate_values.h"
#include "application/import/analysis/possible_duplicates.h"
#include "application/import/analysis/scratch_access.h"
#include "infrastructure/committed/committed_transactions.h"

namespace tovren::analysis {
namespace {

using staging::ScratchDb;

constexpr std::string_view kNewRowsPageSql =
    "SELECT source_row, raw_a, raw_d, dup15_raw_hash, dup15_value_hash FROM transactions WHERE outcome = 0 AND "
    "source_row > ?1 ORDER BY source_row ASC LIMIT 500;";

struct NewRow {
  std::uint32_t source_row = 0;
  std::string number;
  std::string account;
  std::vector<std::uint8_t> raw_digest;
  std::vector<std::uint8_t> value_digest;
};

AnalysisResult<std::vector<std::uint8_t>> blob_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Blob) return std::unexpected(AnalysisError::scratch());
  const auto blob = s.column_blob(column);
  return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

AnalysisResult<std::vector<NewRow>> read_new_rows(ScratchDb& db, std::uint32_t after) {
  auto s = scratch::prepare(db, kNewRowsPageSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_int(*s, 1, after); !b) return std::unexpected(b.error());
  std::vector<NewRow> page;
  while (true) {
    auto row = scratch::step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto source_row = scratch::row_column(*s, 0);
    auto number = scratch::text_column(*s, 1);
    auto account = scratch::text_column(*s, 2);
    auto raw = blob_column(*s, 3);
    auto value = blob_column(*s, 4);
    if (!source_row || !number || !account || !raw || !value) return std::unexpected(AnalysisError::scratch());
    page.push_back({*source_row, std::string(*number), std::string(*account), std::move(*raw), std::move(*value)});
  }
  return page;
}

// Runs the candidate query of `kind` for `digest` and hands every candidate
// whose occurrence matches (`matches`, answering an AnalysisResult<bool>)
// and whose number differs from the row's to `take`. A candidate without its
// occurrence is skipped.
template <typename Matches, typename Take>
AnalysisResult<void> for_each_match(sqlite::Connection& workspace, committed::CandidateDigest kind,
                                    std::span<const std::uint8_t> digest, std::string_view number, Matches&& matches,
                                    Take&& take) {
  auto rows = committed::open_candidate_rows(workspace, kind, digest);
  if (!rows) return std::unexpected(AnalysisError::scratch());
  while (true) {
    auto candidate = committed::read_committed_candidate(*rows);
    if (!candidate) return std::unexpected(AnalysisError::scratch());
    if (!*candidate) return {};
    if ((*candidate)->transaction_number == number) continue;
    auto occurrence = committed::read_candidate_occurrence_raw(workspace, (*candidate)->transaction_id);
    if (!occurrence) return std::unexpected(AnalysisError::scratch());
    if (!*occurrence) continue;
    auto match = matches(**occurrence);
    if (!match) return std::unexpected(match.error());
    if (!*match) continue;
    if (auto taken = take((*candidate)->transaction_id); !taken) return taken;
  }
}

// Counts the matches of one digest kind and, when there are any, writes
// their findings; answers the count.
template <typename Matches>
AnalysisResult<std::uint64_t> flag_matches(ScratchDb& db, sqlite::Connection& workspace,
                                           committed::CandidateDigest kind, std::span<const std::uint8_t> digest,
                                           const NewRow& row, Matches&& matches, DuplicateCounts& counts) {
  std::uint64_t count = 0;
  auto counted = for_each_match(workspace, kind, digest, row.number, matches, [&](std::int64_t) {
    scratch::saturating_increment(count);
    return AnalysisResult<void>();
  });
  if (!counted) return std::unexpected(counted.error());
  if (count == 0) return count;
  const std::uint64_t item_count = count == UINT64_MAX ? count : count + 1;
  auto written = for_each_match(workspace, kind, digest, row.number, matches, [&](std::int64_t transaction_id) {
    auto inserted = insert_committed_duplicate_finding(db, row.source_row, transaction_id, row.account, item_count);
    if (inserted) scratch::saturating_increment(counts.findings_written);
    return inserted;
  });
  if (!written) return std::unexpected(written.error());
  return count;
}

bool raw_texts_match(const committed::CandidateOccurrence& occurrence, const StagedRawTexts& staged) {
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (occurrence.raw[i + 1] != staged[i]) return false;
  }
  return true;
}

// The staged side of the comparisons of one row, read from the scratch
// database when the first candidate needs it (most rows have none).
template <typename T>
class StagedSide {
 public:
  StagedSide(ScratchDb& db, std::uint32_t source_row, AnalysisResult<T> (*read)(ScratchDb&, std::uint32_t))
      : db_(db), source_row_(source_row), read_(read) {}
  AnalysisResult<const T*> get() {
    if (!value_) {
      auto read = read_(db_, source_row_);
      if (!read) return std::unexpected(read.error());
      value_ = std::move(*read);
    }
    return &*value_;
  }

 private:
  ScratchDb& db_;
  std::uint32_t source_row_;
  AnalysisResult<T> (*read_)(ScratchDb&, std::uint32_t);
  std::optional<T> value_;
};

AnalysisResult<void> flag_new_row(ScratchDb& db, sqlite::Connection& workspace, const NewRow& row,
                                  DuplicateCounts& counts) {
  if (row.raw_digest.size() != 32 || row.value_digest.size() != 32) return std::unexpected(AnalysisError::scratch());
  StagedSide<StagedRawTexts> raw(db, row.source_row, read_staged_raw_texts);
  auto raw_matches = flag_matches(
      db, workspace, committed::CandidateDigest::Raw, row.raw_digest, row,
      [&](const committed::CandidateOccurrence& occurrence) -> AnalysisResult<bool> {
        auto texts = raw.get();
        if (!texts) return std::unexpected(texts.error());
        return raw_texts_match(occurrence, **texts);
      },
      counts);
  if (!raw_matches) return std::unexpected(raw_matches.error());
  if (*raw_matches > 0) return {};
  StagedSide<DuplicateValueRecord> values(db, row.source_row, read_staged_value_record);
  auto value_matches = flag_matches(
      db, workspace, committed::CandidateDigest::Value, row.value_digest, row,
      [&](const committed::CandidateOccurrence& occurrence) -> AnalysisResult<bool> {
        auto record = values.get();
        if (!record) return std::unexpected(record.error());
        return committed_values_equal(occurrence, **record);
      },
      counts);
  if (!value_matches) return std::unexpected(value_matches.error());
  return {};
}

}  // namespace

AnalysisResult<void> flag_committed_duplicates(ScratchDb& db, sqlite::Connection& workspace, AnalysisContext& context,
                                               DuplicateCounts& counts) {
  if (auto t = scratch::tick(context); !t) return t;
  std::uint32_t after = 0;
  while (true) {
    auto page = read_new_rows(db, after);
    if (!page) return std::unexpected(page.error());
    if (page->empty()) return {};
    for (const NewRow& row : *page) {
      if (auto t = scratch::tick(context); !t) return t;
      if (auto flagged = flag_new_row(db, workspace, row, counts); !flagged) return flagged;
    }
    after = page->back().source_row;
    if (auto t = scratch::tick(context); !t) return t;
  }
}

}  // namespace tovren::analysis
