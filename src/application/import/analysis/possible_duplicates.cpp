// The in-file passes of the possible-duplicate step and the pieces all three
// passes share. Both in-file passes walk their digest's groups in one read of
// the digest's index, pass a group of one row by without reading the row,
// scan each larger group once comparing every eligible row with the first, and
// then either flag the whole group (the usual case: one content) or, when two
// contents share the digest, search the group's content classes.
#include "application/import/analysis/possible_duplicates.h"

#include <algorithm>
#include <string>
#include <vector>

#include "application/import/analysis/duplicate_values.h"
#include "application/import/analysis/scratch_access.h"

namespace tovren::analysis {
namespace {

using staging::ScratchDb;
using Digest = std::array<std::uint8_t, 32>;

constexpr std::string_view kPossibleDuplicate = "POSSIBLE_DUPLICATE";

// The keyset statements over the rows of one digest group (?1 the digest,
// ?2 the last source_row of the previous page).
struct DigestQueries {
  std::string_view numbers_page;  // source_row, raw_a, outcome
  std::string_view outcome_page;  // source_row, outcome
  std::string_view account_page;  // source_row, outcome, raw_d
};

constexpr DigestQueries kRawQueries{
    "SELECT source_row, raw_a, outcome FROM transactions WHERE dup15_raw_hash = ?1 AND source_row > ?2 ORDER BY "
    "source_row ASC LIMIT 500;",
    "SELECT source_row, outcome FROM transactions WHERE dup15_raw_hash = ?1 AND source_row > ?2 ORDER BY "
    "source_row ASC LIMIT 500;",
    "SELECT source_row, outcome, raw_d FROM transactions WHERE dup15_raw_hash = ?1 AND source_row > ?2 ORDER BY "
    "source_row ASC LIMIT 500;",
};

constexpr DigestQueries kValueQueries{
    "SELECT source_row, raw_a, outcome FROM transactions WHERE dup15_value_hash = ?1 AND source_row > ?2 ORDER BY "
    "source_row ASC LIMIT 500;",
    "SELECT source_row, outcome FROM transactions WHERE dup15_value_hash = ?1 AND source_row > ?2 ORDER BY "
    "source_row ASC LIMIT 500;",
    "SELECT source_row, outcome, raw_d FROM transactions WHERE dup15_value_hash = ?1 AND source_row > ?2 ORDER BY "
    "source_row ASC LIMIT 500;",
};

// The whole raw group; raw_b at column 3.
constexpr std::string_view kRawGroupSql =
    "SELECT source_row, outcome, raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, "
    "raw_l, raw_m, raw_n, raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, "
    "raw_aa, raw_ab, raw_ac, raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak FROM transactions WHERE "
    "dup15_raw_hash = ?1 ORDER BY source_row ASC;";

// One page of a raw group's records; raw_b at column 1, raw_a at 37,
// outcome at 38.
constexpr std::string_view kRawRecordPageSql =
    "SELECT source_row, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, "
    "raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, "
    "raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak, raw_a, outcome FROM transactions WHERE "
    "dup15_raw_hash = ?1 AND source_row > ?2 ORDER BY source_row ASC LIMIT 500;";

// The whole value group with its value columns; raw_b at column 3.
constexpr std::string_view kValueGroupSql =
    "SELECT source_row, outcome, raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, "
    "raw_l, raw_m, raw_n, raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, "
    "raw_aa, raw_ab, raw_ac, raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak, interpreted_timestamp, "
    "timestamp_sort_key, amount_minor, total_minor, balance_before_minor, balance_after_minor, commission_j_minor, "
    "commission_k_minor, commission_l_minor, commission_m_minor, fee_minor FROM transactions WHERE "
    "dup15_value_hash = ?1 ORDER BY source_row ASC;";

constexpr std::string_view kValueRawHashPageSql =
    "SELECT source_row, dup15_raw_hash, outcome FROM transactions WHERE dup15_value_hash = ?1 AND source_row > ?2 "
    "ORDER BY source_row ASC LIMIT 500;";

constexpr std::string_view kStagedRawTextsSql =
    "SELECT raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, raw_o, "
    "raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, raw_ad, "
    "raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak FROM transactions WHERE source_row = ?1;";

constexpr std::size_t kBatchSize = 500;

// The digest of every staged row in the order of its index (which holds
// the digest and the source row, so the walk reads the index alone).
std::string digest_stream_sql(std::string_view digest, std::string_view index) {
  return "SELECT " + std::string(digest) + " FROM transactions INDEXED BY " + std::string(index) + " ORDER BY " +
         std::string(digest) + " ASC, source_row ASC;";
}

bool eligible(std::int64_t outcome) { return outcome >= 0 && outcome <= 2; }

// One row of a keyset page: its source_row, outcome and one text column
// (raw_a or raw_d; empty when the page has none).
struct PageRow {
  std::uint32_t source_row = 0;
  std::int64_t outcome = 0;
  std::string text;
};

// Which columns of a page statement hold the outcome and the text.
struct PageShape {
  int outcome_column = 1;
  int text_column = -1;
};
constexpr PageShape kNumbersShape{2, 1};
constexpr PageShape kOutcomeShape{1, -1};
constexpr PageShape kAccountShape{1, 2};

// Reads one whole page, and finishes its statement, before anything is done
// with its rows.
AnalysisResult<std::vector<PageRow>> read_page(ScratchDb& db, std::string_view sql, const Digest& key,
                                               std::uint32_t after, PageShape shape) {
  auto s = scratch::prepare(db, sql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_blob(*s, 1, key); !b) return std::unexpected(b.error());
  if (auto b = scratch::bind_int(*s, 2, after); !b) return std::unexpected(b.error());
  std::vector<PageRow> page;
  while (true) {
    auto row = scratch::step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    PageRow r;
    auto source_row = scratch::row_column(*s, 0);
    auto outcome = scratch::int_column(*s, shape.outcome_column);
    if (!source_row || !outcome) return std::unexpected(AnalysisError::scratch());
    r.source_row = *source_row;
    r.outcome = *outcome;
    if (shape.text_column >= 0) {
      auto text = scratch::text_column(*s, shape.text_column);
      if (!text) return std::unexpected(text.error());
      r.text = std::string(*text);
    }
    page.push_back(std::move(r));
  }
  return page;
}

// Walks a group in keyset pages, handing every row to `visit` (answering
// whether to go on); ticks after every page when `context` is given.
template <typename Visit>
AnalysisResult<void> walk_pages(ScratchDb& db, std::string_view sql, const Digest& key, PageShape shape,
                                AnalysisContext* context, Visit&& visit) {
  std::uint32_t after = 0;
  while (true) {
    auto page = read_page(db, sql, key, after, shape);
    if (!page) return std::unexpected(page.error());
    if (page->empty()) return {};
    for (const PageRow& row : *page) {
      auto go_on = visit(row);
      if (!go_on) return std::unexpected(go_on.error());
      if (!*go_on) return {};
    }
    after = page->back().source_row;
    if (context) {
      if (auto t = scratch::tick(*context); !t) return t;
    }
  }
}

// Whether the group's eligible rows carry at least two transaction numbers.
AnalysisResult<bool> numbers_differ(ScratchDb& db, const DigestQueries& q, const Digest& key) {
  std::optional<std::string> first;
  bool differ = false;
  auto walked =
      walk_pages(db, q.numbers_page, key, kNumbersShape, nullptr, [&](const PageRow& row) -> AnalysisResult<bool> {
        if (!eligible(row.outcome)) return true;
        if (!first) {
          first = row.text;
          return true;
        }
        differ = row.text != *first;
        return !differ;
      });
  if (!walked) return std::unexpected(walked.error());
  return differ;
}

// The members of a flagged set: how many, the first (M) and the second (P).
struct Members {
  std::uint64_t count = 0;
  std::uint32_t first = 0;
  std::optional<std::uint32_t> second;

  void add(std::uint32_t row) {
    if (count == 0) {
      first = row;
    } else if (!second) {
      second = row;
    }
    scratch::saturating_increment(count);
  }
  // The reference-row rule.
  std::optional<std::uint32_t> related_of(std::uint32_t row) const {
    return row == first ? second : std::optional<std::uint32_t>(first);
  }
};

// The eligible rows of the whole group.
AnalysisResult<Members> group_members(ScratchDb& db, const DigestQueries& q, const Digest& key) {
  Members members;
  auto walked =
      walk_pages(db, q.outcome_page, key, kOutcomeShape, nullptr, [&](const PageRow& row) -> AnalysisResult<bool> {
        if (eligible(row.outcome)) members.add(row.source_row);
        return true;
      });
  if (!walked) return std::unexpected(walked.error());
  return members;
}

// One finding per eligible row of the group that `is_member` accepts, in
// source_row order; ticks after every page.
template <typename IsMember>
AnalysisResult<void> write_findings(ScratchDb& db, AnalysisContext& context, const DigestQueries& q, const Digest& key,
                                    const Members& members, DuplicateCounts& counts, IsMember&& is_member) {
  return walk_pages(db, q.account_page, key, kAccountShape, &context, [&](const PageRow& row) -> AnalysisResult<bool> {
    if (!eligible(row.outcome)) return true;
    auto member = is_member(row.source_row);
    if (!member) return std::unexpected(member.error());
    if (!*member) return true;
    auto written = insert_staged_duplicate_finding(db, row.source_row, members.related_of(row.source_row), row.text,
                                                   members.count);
    if (!written) return std::unexpected(written.error());
    scratch::saturating_increment(counts.findings_written);
    return true;
  });
}

AnalysisResult<bool> every_row(std::uint32_t) { return true; }

// A whole group of one content whose members carry two numbers or more.
AnalysisResult<void> flag_group(ScratchDb& db, AnalysisContext& context, const DigestQueries& q, const Digest& key,
                                const Members& members, DuplicateCounts& counts) {
  if (auto t = scratch::tick(context); !t) return t;
  return write_findings(db, context, q, key, members, counts, every_row);
}

// How one pass reads and compares the content of a staged row.
template <typename Content>
struct ContentReader {
  AnalysisResult<Content> (*read)(ScratchDb&, std::uint32_t);
  bool (*equal)(const Content&, const Content&);
};

bool raw_texts_equal(const StagedRawTexts& a, const StagedRawTexts& b) { return a == b; }
constexpr ContentReader<StagedRawTexts> kRawContent{read_staged_raw_texts, raw_texts_equal};
constexpr ContentReader<DuplicateValueRecord> kValueContent{read_staged_value_record, duplicate_values_equal};

// The class of `head` (a record of a group whose contents differ): nothing
// when an earlier eligible row has its content; otherwise its members are
// found, and flagged when they are two or more with two numbers or more.
template <typename Content>
AnalysisResult<void> flag_class_of(ScratchDb& db, AnalysisContext& context, const DigestQueries& q, const Digest& key,
                                   std::uint32_t head_row, const Content& head, const ContentReader<Content>& content,
                                   std::uint64_t& classes, DuplicateCounts& counts) {
  const auto same_content = [&](std::uint32_t row) -> AnalysisResult<bool> {
    auto other = content.read(db, row);
    if (!other) return std::unexpected(other.error());
    return content.equal(*other, head);
  };
  // Does it head its class?
  bool heads = true;
  auto checked =
      walk_pages(db, q.outcome_page, key, kOutcomeShape, nullptr, [&](const PageRow& row) -> AnalysisResult<bool> {
        if (row.source_row >= head_row) return false;
        if (!eligible(row.outcome)) return true;
        auto same = same_content(row.source_row);
        if (!same) return std::unexpected(same.error());
        heads = !*same;
        return heads;
      });
  if (!checked) return checked;
  if (!heads) return {};
  // Its members and their numbers.
  Members members;
  std::optional<std::string> first_number;
  bool differ = false;
  auto walked =
      walk_pages(db, q.numbers_page, key, kNumbersShape, nullptr, [&](const PageRow& row) -> AnalysisResult<bool> {
        if (!eligible(row.outcome)) return true;
        auto same = same_content(row.source_row);
        if (!same) return std::unexpected(same.error());
        if (!*same) return true;
        members.add(row.source_row);
        if (!first_number) {
          first_number = row.text;
        } else if (row.text != *first_number) {
          differ = true;
        }
        return true;
      });
  if (!walked) return walked;
  if (members.count < 2 || !differ) return {};
  if (auto t = scratch::tick(context); !t) return t;
  if (auto written = write_findings(db, context, q, key, members, counts, same_content); !written) return written;
  scratch::saturating_increment(classes);
  return {};
}

// What the scan of a whole group found.
struct GroupScan {
  std::uint64_t eligible = 0;
  bool differs = false;
};

AnalysisResult<StagedRawTexts> raw_texts_at(const sqlite::Statement& s, int base) {
  StagedRawTexts texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = scratch::text_column(s, base + static_cast<int>(i));
    if (!text) return std::unexpected(text.error());
    texts[i] = std::string(*text);
  }
  return texts;
}

// The raw group whose eligible rows are not all identical: its records in
// pages of 500, each searched for its class.
AnalysisResult<void> flag_raw_collision_classes(ScratchDb& db, AnalysisContext& context, const Digest& key,
                                                DuplicateCounts& counts) {
  std::uint32_t after = 0;
  std::vector<std::pair<std::uint32_t, StagedRawTexts>> records;
  while (true) {
    records.clear();
    bool any_row = false;
    {
      auto s = scratch::prepare(db, kRawRecordPageSql);
      if (!s) return std::unexpected(s.error());
      if (auto b = scratch::bind_blob(*s, 1, key); !b) return b;
      if (auto b = scratch::bind_int(*s, 2, after); !b) return b;
      while (true) {
        auto row = scratch::step_row(*s);
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        any_row = true;
        auto source_row = scratch::row_column(*s, 0);
        auto outcome = scratch::int_column(*s, 38);
        if (!source_row || !outcome) return std::unexpected(AnalysisError::scratch());
        after = *source_row;
        if (!eligible(*outcome)) continue;
        auto texts = raw_texts_at(*s, 1);
        if (!texts) return std::unexpected(texts.error());
        records.emplace_back(*source_row, std::move(*texts));
      }
    }
    if (!any_row) return {};
    for (const auto& [row, texts] : records) {
      if (auto t = scratch::tick(context); !t) return t;
      if (auto flagged =
              flag_class_of(db, context, kRawQueries, key, row, texts, kRawContent, counts.raw_groups, counts);
          !flagged) {
        return flagged;
      }
    }
  }
}

// A raw group after its scan.
AnalysisResult<void> flag_raw_group_of(ScratchDb& db, AnalysisContext& context, const Digest& key,
                                       const GroupScan& scan, DuplicateCounts& counts) {
  if (scan.eligible < 2) return {};
  if (scan.differs) {
    if (auto t = scratch::tick(context); !t) return t;
    return flag_raw_collision_classes(db, context, key, counts);
  }
  auto differ = numbers_differ(db, kRawQueries, key);
  if (!differ) return std::unexpected(differ.error());
  if (!*differ) return {};
  auto members = group_members(db, kRawQueries, key);
  if (!members) return std::unexpected(members.error());
  if (auto flagged = flag_group(db, context, kRawQueries, key, *members, counts); !flagged) return flagged;
  scratch::saturating_increment(counts.raw_groups);
  return {};
}

// Whether the value group has an eligible row and all its eligible rows
// carry one raw digest.
AnalysisResult<bool> value_group_single_raw_hash(ScratchDb& db, const Digest& key) {
  std::uint32_t after = 0;
  std::optional<Digest> first;
  while (true) {
    std::vector<std::pair<std::uint32_t, std::optional<Digest>>> page;
    {
      auto s = scratch::prepare(db, kValueRawHashPageSql);
      if (!s) return std::unexpected(s.error());
      if (auto b = scratch::bind_blob(*s, 1, key); !b) return std::unexpected(b.error());
      if (auto b = scratch::bind_int(*s, 2, after); !b) return std::unexpected(b.error());
      while (true) {
        auto row = scratch::step_row(*s);
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto source_row = scratch::row_column(*s, 0);
        auto outcome = scratch::int_column(*s, 2);
        if (!source_row || !outcome) return std::unexpected(AnalysisError::scratch());
        std::optional<Digest> raw;
        if (eligible(*outcome)) {
          auto digest = scratch::digest_column(*s, 1);
          if (!digest) return std::unexpected(digest.error());
          raw.emplace();
          std::copy(digest->begin(), digest->end(), raw->begin());
        }
        page.emplace_back(*source_row, raw);
      }
    }
    if (page.empty()) return first.has_value();
    for (const auto& [row, raw] : page) {
      if (!raw) continue;
      if (!first) {
        first = raw;
      } else if (*raw != *first) {
        return false;
      }
    }
    after = page.back().first;
  }
}

AnalysisResult<DuplicateValueRecord> value_record_at(const sqlite::Statement& s) {
  return read_duplicate_value_record(s, 3);
}

// The value group whose eligible records are not all equal: batches of at
// most 500 eligible records above the cursor, read by re-running the whole
// group's query, each searched for its class.
AnalysisResult<void> flag_value_collision_classes(ScratchDb& db, AnalysisContext& context, const Digest& key,
                                                  DuplicateCounts& counts) {
  if (auto t = scratch::tick(context); !t) return t;
  std::uint32_t cursor = 0;
  std::vector<std::pair<std::uint32_t, DuplicateValueRecord>> batch;
  while (true) {
    batch.clear();
    {
      auto s = scratch::prepare(db, kValueGroupSql);
      if (!s) return std::unexpected(s.error());
      if (auto b = scratch::bind_blob(*s, 1, key); !b) return b;
      while (batch.size() < kBatchSize) {
        auto row = scratch::step_row(*s);
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto source_row = scratch::row_column(*s, 0);
        auto outcome = scratch::int_column(*s, 1);
        if (!source_row || !outcome) return std::unexpected(AnalysisError::scratch());
        if (*source_row <= cursor || !eligible(*outcome)) continue;
        auto record = value_record_at(*s);
        if (!record) return std::unexpected(record.error());
        batch.emplace_back(*source_row, std::move(*record));
      }
    }
    if (batch.empty()) return {};
    for (const auto& [row, record] : batch) {
      cursor = row;
      if (auto t = scratch::tick(context); !t) return t;
      if (auto flagged =
              flag_class_of(db, context, kValueQueries, key, row, record, kValueContent, counts.value_groups, counts);
          !flagged) {
        return flagged;
      }
    }
    if (auto t = scratch::tick(context); !t) return t;
  }
}

// A value group after its scan.
AnalysisResult<void> flag_value_group_of(ScratchDb& db, AnalysisContext& context, const Digest& key,
                                         const GroupScan& scan, DuplicateCounts& counts) {
  if (scan.eligible < 2) return {};
  auto differ = numbers_differ(db, kValueQueries, key);
  if (!differ) return std::unexpected(differ.error());
  if (!*differ) return {};
  // One raw digest: the raw pass has judged these rows already.
  auto single = value_group_single_raw_hash(db, key);
  if (!single) return std::unexpected(single.error());
  if (*single) return {};
  if (scan.differs) return flag_value_collision_classes(db, context, key, counts);
  auto members = group_members(db, kValueQueries, key);
  if (!members) return std::unexpected(members.error());
  members->count = scan.eligible;
  if (auto flagged = flag_group(db, context, kValueQueries, key, *members, counts); !flagged) return flagged;
  scratch::saturating_increment(counts.value_groups);
  return {};
}

// The scan of a group of two rows or more: its rows in source_row order
// (`group_sql`, bound to the digest: the outcome at column 1, the content as
// `read_row` reads it), counting the eligible ones and comparing the content
// of each with the first's until one differs.
template <typename Content, typename ReadRow>
AnalysisResult<GroupScan> scan_group(ScratchDb& db, std::string_view group_sql, const Digest& key, ReadRow& read_row,
                                     bool (*equal)(const Content&, const Content&)) {
  auto s = scratch::prepare(db, group_sql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_blob(*s, 1, key); !b) return std::unexpected(b.error());
  GroupScan scan;
  std::optional<Content> reference;
  while (true) {
    auto row = scratch::step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto outcome = scratch::int_column(*s, 1);
    if (!outcome) return std::unexpected(outcome.error());
    if (!eligible(*outcome)) continue;
    scratch::saturating_increment(scan.eligible);
    if (scan.differs && reference) continue;
    auto current = read_row(*s);
    if (!current) return std::unexpected(current.error());
    if (!reference) {
      reference = std::move(*current);
    } else if (!equal(*current, *reference)) {
      scan.differs = true;
    }
  }
  return scan;
}

// Walks the groups of one digest in ascending digest order through a single
// read of the digest's index (`stream`, the digest at column 0), with a tick
// per row, and hands each group's scan to `flag_group` once the group's last
// row has passed. A group of one row is never flagged (both passes need two
// eligible rows), so its row is not read: it is handed over with an empty
// scan. A larger group is scanned then (scan_group) by its own query. The
// pass's writes are findings only, so the reads see the rows and digests a
// walk one key at a time sees, and the ticks and writes come in its order.
// `tick_before`: the pass ticks before each group and once more at its end,
// else after each group.
template <typename Content, typename ReadRow, typename FlagGroup>
AnalysisResult<void> walk_digest_groups(ScratchDb& db, AnalysisContext& context, const std::string& stream,
                                        std::string_view group_sql, bool tick_before, ReadRow&& read_row,
                                        bool (*equal)(const Content&, const Content&), FlagGroup&& flag_group) {
  auto s = scratch::prepare(db, stream);
  if (!s) return std::unexpected(s.error());
  Digest key{};
  bool open = false;
  std::uint64_t rows = 0;
  const auto close = [&]() -> AnalysisResult<void> {
    GroupScan scan;
    if (rows >= 2) {
      auto scanned = scan_group<Content>(db, group_sql, key, read_row, equal);
      if (!scanned) return std::unexpected(scanned.error());
      scan = *scanned;
    }
    if (auto flagged = flag_group(key, scan); !flagged) return flagged;
    if (!tick_before) return scratch::tick(context);
    return {};
  };
  while (true) {
    auto row = scratch::step_row(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto digest = scratch::digest_column(*s, 0);
    if (!digest) return std::unexpected(digest.error());
    if (!open || !std::equal(digest->begin(), digest->end(), key.begin())) {
      if (open) {
        if (auto closed = close(); !closed) return closed;
      }
      if (tick_before) {
        if (auto t = scratch::tick(context); !t) return t;
      }
      std::copy(digest->begin(), digest->end(), key.begin());
      open = true;
      rows = 0;
    }
    // The group scan's step for this row.
    if (auto t = scratch::tick(context); !t) return t;
    ++rows;
  }
  if (open) {
    if (auto closed = close(); !closed) return closed;
  }
  if (tick_before) return scratch::tick(context);
  return {};
}

}  // namespace

AnalysisResult<StagedRawTexts> read_staged_raw_texts(ScratchDb& db, std::uint32_t source_row) {
  auto s = scratch::prepare(db, kStagedRawTextsSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_int(*s, 1, source_row); !b) return std::unexpected(b.error());
  auto row = scratch::step_row(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(AnalysisError::scratch());
  return raw_texts_at(*s, 0);
}

AnalysisResult<void> insert_staged_duplicate_finding(ScratchDb& db, std::uint32_t row,
                                                     std::optional<std::uint32_t> related_row, std::string_view account,
                                                     std::uint64_t item_count) {
  return scratch::insert_finding(db, {kPossibleDuplicate, 1, row, related_row, std::nullopt, account, item_count});
}

AnalysisResult<void> insert_committed_duplicate_finding(ScratchDb& db, std::uint32_t row,
                                                        std::int64_t committed_transaction_id, std::string_view account,
                                                        std::uint64_t item_count) {
  return scratch::insert_finding(
      db, {kPossibleDuplicate, 1, row, std::nullopt, committed_transaction_id, account, item_count});
}

AnalysisResult<void> flag_raw_hash_duplicates(ScratchDb& db, AnalysisContext& context, DuplicateCounts& counts) {
  if (auto t = scratch::tick(context); !t) return t;
  static const std::string sql = digest_stream_sql("dup15_raw_hash", "ix_tx_dup15_raw");
  return walk_digest_groups<StagedRawTexts>(
      db, context, sql, kRawGroupSql, false, [](const sqlite::Statement& s) { return raw_texts_at(s, 3); },
      raw_texts_equal,
      [&](const Digest& key, const GroupScan& scan) { return flag_raw_group_of(db, context, key, scan, counts); });
}

AnalysisResult<void> flag_value_hash_duplicates(ScratchDb& db, AnalysisContext& context, DuplicateCounts& counts) {
  static const std::string sql = digest_stream_sql("dup15_value_hash", "ix_tx_dup15_val");
  return walk_digest_groups<DuplicateValueRecord>(
      db, context, sql, kValueGroupSql, true, value_record_at, duplicate_values_equal,
      [&](const Digest& key, const GroupScan& scan) { return flag_value_group_of(db, context, key, scan, counts); });
}

AnalysisResult<DuplicateCounts> detect_possible_duplicates(ScratchDb& db, database::ReadSnapshot& snapshot,
                                                           AnalysisContext& context) {
  return scratch::in_scratch_transaction(db, [&]() -> AnalysisResult<DuplicateCounts> {
    DuplicateCounts counts;
    if (auto done = flag_raw_hash_duplicates(db, context, counts); !done) return std::unexpected(done.error());
    if (auto done = flag_value_hash_duplicates(db, context, counts); !done) return std::unexpected(done.error());
    if (auto done = flag_committed_duplicates(db, snapshot.connection(), context, counts); !done) {
      return std::unexpected(done.error());
    }
    return counts;
  });
}

}  // namespace tovren::analysis
