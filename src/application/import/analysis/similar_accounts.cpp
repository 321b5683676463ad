// The similar-accounts step: fill the work table from the staged texts (one
// distinct raw_d at a time through the index that raw_d leads) and the
// committed accounts (streamed), then walk its distinct keys, counting each
// family in pages before writing its findings in pages again.
#include "application/import/analysis/similar_accounts.h"

#include <vector>

#include "application/import/analysis/scratch_access.h"
#include "domain/account_fold_key.h"
#include "domain/interpretation/blank_text.h"

namespace tovren::analysis {
namespace {

using staging::ScratchDb;

// Groups account texts by fold key in a temporary table and reports the groups in which a staged
// text has a differently written partner. Both sources must be collected before the first key is
// asked for, since a partner added later would change a family's size. Staged texts, keys and
// family members are walked by short queries that restart just above the last value seen, while
// the committed accounts are streamed from the workspace. The whole run shares one scratch
// transaction, and cancellation is polled through ticks between the pieces of work.
constexpr std::string_view kCreateWorkTableSql =
    "CREATE TEMP TABLE IF NOT EXISTS tmp_similar_raw(raw TEXT PRIMARY KEY, vkey TEXT NOT NULL, is_staged INTEGER "
    "NOT NULL, is_committed INTEGER NOT NULL);";
// Serves both walks: vkey first for the next key, then raw for a family's members in order without
// a sort.
constexpr std::string_view kCreateWorkIndexSql =
    "CREATE INDEX IF NOT EXISTS ix_tmp_similar_vkey ON tmp_similar_raw(vkey, raw);";
// A TEMP table lives as long as its connection, and IF NOT EXISTS keeps an older one with its
// rows, so a repeated run must clear it.
constexpr std::string_view kEmptyWorkTableSql = "DELETE FROM tmp_similar_raw;";
// A text found on both sides stays one row: staged first gives flags 1 and 0, the committed
// account then adds 0 and 1, and the OR leaves 1 and 1. The key is not updated, as the same text
// folds to the same key.
constexpr std::string_view kUpsertSql =
    "INSERT INTO tmp_similar_raw(raw, vkey, is_staged, is_committed) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(raw) DO "
    "UPDATE SET is_staged = is_staged | excluded.is_staged, is_committed = is_committed | excluded.is_committed;";
constexpr std::string_view kFirstStagedTextSql = "SELECT raw_d FROM transactions ORDER BY raw_d ASC LIMIT 1;";
// Jumps over repeats: rows A, A, A, B take three queries, answering A, B and nothing.
constexpr std::string_view kNextStagedTextSql =
    "SELECT raw_d FROM transactions WHERE raw_d > ?1 ORDER BY raw_d ASC LIMIT 1;";
constexpr std::string_view kCommittedTextsSql = "SELECT raw_d FROM account ORDER BY raw_d ASC;";
constexpr std::string_view kFirstKeySql = "SELECT vkey FROM tmp_similar_raw ORDER BY vkey ASC LIMIT 1;";
constexpr std::string_view kNextKeySql = "SELECT vkey FROM tmp_similar_raw WHERE vkey > ?1 ORDER BY vkey ASC LIMIT 1;";
// A family of 1200 comes as pages of 500, 500 and 200, and a fourth, empty page ends the walk.
constexpr std::string_view kFamilyPageSql =
    "SELECT raw, is_staged, is_committed FROM tmp_similar_raw WHERE vkey = ?1 AND raw > ?2 ORDER BY raw ASC "
    "LIMIT 500;";
constexpr std::string_view kFirstRowSql = "SELECT min(source_row) FROM transactions WHERE raw_d = ?1;";
constexpr std::string_view kSimilarAccountIdentities = "SIMILAR_ACCOUNT_IDENTITIES";

AnalysisResult<void> exec(ScratchDb& db, std::string_view sql) {
  auto connection = available_connection(db);
  if (!connection) return std::unexpected(connection.error());
  return scratch_result((*connection)->exec(sql));
}

// A statement whose one text column answers a keyset walk.
AnalysisResult<std::optional<std::string>> one_text(ScratchDb& db, std::string_view sql,
                                                    std::optional<std::string_view> previous) {
  auto s = scratch::prepare(db, sql);
  if (!s) return std::unexpected(s.error());
  // The statements for a first value have no parameter, so nothing is bound for them.
  if (previous) {
    if (auto b = scratch::bind_text(*s, 1, *previous); !b) return std::unexpected(b.error());
  }
  auto row = scratch::step_row(*s);
  if (!row) return std::unexpected(row.error());
  // No row is the normal end of a walk and is answered as an empty optional, not as an error.
  if (!*row) return std::optional<std::string>();
  auto text = scratch::text_column(*s, 0);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::string(*text));
}

AnalysisResult<void> upsert(ScratchDb& db, std::string_view raw, bool staged) {
  // Blank texts never enter the table; otherwise the different spellings of blank could form a
  // family of their own.
  if (domain::interpretation::is_blank_text(raw)) return {};
  auto s = scratch::prepare(db, kUpsertSql);
  if (!s) return std::unexpected(s.error());
  const std::string key = domain::account_fold_key(raw);
  // All four binds run while the list is built; the loop then returns the first error among them.
  for (auto bound : {scratch::bind_text(*s, 1, raw), scratch::bind_text(*s, 2, key),
                     scratch::bind_int(*s, 3, staged ? 1 : 0), scratch::bind_int(*s, 4, staged ? 0 : 1)}) {
    if (!bound) return bound;
  }
  return scratch::run_to_end(*s);
}

AnalysisResult<void> collect_staged_texts(ScratchDb& db, AnalysisContext& context) {
  if (auto t = scratch::tick(context); !t) return t;
  std::optional<std::string> text;
  while (true) {
    auto next = text ? one_text(db, kNextStagedTextSql, *text) : one_text(db, kFirstStagedTextSql, std::nullopt);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    // Moves on before the upsert, so a blank text that is skipped there still advances the walk.
    text = std::move(*next);
    if (auto added = upsert(db, *text, true); !added) return added;
    if (auto t = scratch::tick(context); !t) return t;
  }
}

AnalysisResult<void> collect_committed_texts(ScratchDb& db, sqlite::Connection& workspace, AnalysisContext& context) {
  auto s = workspace.prepare_cached(kCommittedTextsSql);
  // A workspace statement that cannot be prepared is reported as a scratch error too; callers see
  // just Cancelled or Scratch.
  if (!s) return std::unexpected(AnalysisError::scratch());
  while (true) {
    if (auto t = scratch::tick(context); !t) return t;
    auto row = scratch::step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto text = scratch::text_column(*s, 0);
    if (!text) return std::unexpected(text.error());
    if (auto added = upsert(db, *text, false); !added) return added;
  }
}

// A family member copied out of its row. `staged` is also true for a text that is a committed
// account as well, so false means committed only.
struct Member {
  std::string raw;
  bool staged = false;
};

// One page of a family's members after `after`, read whole.
AnalysisResult<std::vector<Member>> family_page(ScratchDb& db, std::string_view key, std::string_view after) {
  auto s = scratch::prepare(db, kFamilyPageSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_text(*s, 1, key); !b) return std::unexpected(b.error());
  if (auto b = scratch::bind_text(*s, 2, after); !b) return std::unexpected(b.error());
  std::vector<Member> page;
  while (true) {
    auto row = scratch::step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) return page;
    auto raw = scratch::text_column(*s, 0);
    auto staged = scratch::int_column(*s, 1);
    auto committed = scratch::int_column(*s, 2);
    if (!raw || !staged || !committed) return std::unexpected(AnalysisError::scratch());
    page.push_back({std::string(*raw), *staged != 0});
  }
}

// Hands the family's members to `visit`, page by page, ticking after each.
template <typename Visit>
AnalysisResult<void> walk_family(ScratchDb& db, AnalysisContext& context, std::string_view key, Visit&& visit) {
  std::string after;
  while (true) {
    // The page's statement has ended when this returns, so `visit` can run its own queries and
    // inserts on the same database.
    auto page = family_page(db, key, after);
    if (!page) return std::unexpected(page.error());
    if (page->empty()) return {};
    for (const Member& member : *page) {
      if (auto visited = visit(member); !visited) return visited;
    }
    // The statement asks for raw strictly above this value, so the last member of a page is not
    // visited twice.
    after = page->back().raw;
    if (auto t = scratch::tick(context); !t) return t;
  }
}

// Walks the family twice because each finding carries the full size, which is not known until the
// last page has been counted. If "abc" is staged and "ABC" and "Abc" are committed, the size is 3
// and three findings are written, one at a staged row and two at the file.
AnalysisResult<void> flag_family(ScratchDb& db, AnalysisContext& context, std::string_view key,
                                 std::uint64_t& written) {
  std::uint64_t size = 0;
  bool any_staged = false;
  auto counted = walk_family(db, context, key, [&](const Member& member) {
    scratch::saturating_increment(size);
    any_staged = any_staged || member.staged;
    return AnalysisResult<void>();
  });
  if (!counted) return counted;
  if (auto t = scratch::tick(context); !t) return t;
  // Two committed accounts that share a key (size 2, none staged) are left alone, as is a text
  // without a partner (size 1).
  if (size < 2 || !any_staged) return {};
  return walk_family(db, context, key, [&](const Member& member) -> AnalysisResult<void> {
    std::uint32_t row = 0;
    if (member.staged) {
      auto first = first_staged_row_of_account(db, member.raw);
      if (!first) return std::unexpected(first.error());
      row = first->value_or(0);
    }
    // A staged text carries 1 and its first row; a committed-only text carries 0 and row 0.
    const scratch::StagedFinding finding{kSimilarAccountIdentities,
                                         static_cast<std::uint8_t>(member.staged ? 1 : 0),
                                         row,
                                         std::nullopt,
                                         std::nullopt,
                                         member.raw,
                                         size};
    if (auto inserted = scratch::insert_finding(db, finding); !inserted) return inserted;
    // Counted after the insert succeeded, so `written` never runs ahead of the stored findings.
    scratch::saturating_increment(written);
    return {};
  });
}

}  // namespace

// Reads the work table without creating it, so the table must already exist on this connection.
AnalysisResult<std::optional<std::string>> first_similar_key(ScratchDb& db) {
  return one_text(db, kFirstKeySql, std::nullopt);
}

// `previous` serves as a bound and need not be a stored key itself.
AnalysisResult<std::optional<std::string>> next_similar_key(ScratchDb& db, std::string_view previous) {
  return one_text(db, kNextKeySql, previous);
}

AnalysisResult<std::optional<std::uint32_t>> first_staged_row_of_account(ScratchDb& db, std::string_view account) {
  auto s = scratch::prepare(db, kFirstRowSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_text(*s, 1, account); !b) return std::unexpected(b.error());
  auto row = scratch::step_row(*s);
  if (!row) return std::unexpected(row.error());
  // min() answers one row even when nothing matches, with NULL in it, so the NULL check is what
  // detects an unknown account. An account on rows 12 and 5 answers 5.
  if (!*row || s->column_type(0) == sqlite::ColumnType::Null) return std::optional<std::uint32_t>();
  auto source_row = scratch::row_column(*s, 0);
  if (!source_row) return std::unexpected(source_row.error());
  return std::optional<std::uint32_t>(*source_row);
}

namespace {

// The steps of the run, inside the step's scratch transaction.
AnalysisResult<std::uint64_t> find_similar_families(ScratchDb& db, database::ReadSnapshot& snapshot,
                                                    AnalysisContext& context) {
  // 1.
  for (const std::string_view sql : {kCreateWorkTableSql, kCreateWorkIndexSql, kEmptyWorkTableSql}) {
    if (auto done = exec(db, sql); !done) return std::unexpected(done.error());
  }
  // 2, 3.
  if (auto done = collect_staged_texts(db, context); !done) return std::unexpected(done.error());
  if (auto done = collect_committed_texts(db, snapshot.connection(), context); !done) {
    return std::unexpected(done.error());
  }
  // 4 to 6.
  std::uint64_t written = 0;
  if (auto t = scratch::tick(context); !t) return std::unexpected(t.error());
  auto key = first_similar_key(db);
  while (true) {
    // Checks the first key and, on later rounds, the one fetched at the end of the loop.
    if (!key) return std::unexpected(key.error());
    if (!*key) return written;
    if (auto t = scratch::tick(context); !t) return std::unexpected(t.error());
    if (auto flagged = flag_family(db, context, **key, written); !flagged) return std::unexpected(flagged.error());
    // The old key is viewed during the call and replaced after it returns, so the view stays valid
    // while it is bound.
    key = next_similar_key(db, **key);
  }
}

}  // namespace

AnalysisResult<std::uint64_t> detect_similar_accounts(ScratchDb& db, database::ReadSnapshot& snapshot,
                                                      AnalysisContext& context) {
  // One transaction spans the filling of the work table and the findings, so the many single-row
  // writes do not each open their own.
  return scratch::in_scratch_transaction(db, [&] { return find_similar_families(db, snapshot, context); });
}

}  // namespace tovren::analysis
