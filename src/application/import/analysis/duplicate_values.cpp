// The value view: reading it from a staged row, comparing two views, and
// deriving a committed occurrence's view from its raw texts.
#include "application/import/analysis/duplicate_values.h"

#include "application/import/analysis/scratch_access.h"
#include "domain/money.h"
#include "domain/statement_time.h"

namespace tovren::analysis {
namespace {

// Offsets from raw_b of the raw text behind each money column, in record
// order; the raw_a-based index of a column is its offset plus one.
constexpr std::array<int, 9> kMoneyOffsets = {3, 4, 6, 7, 8, 9, 10, 11, 27};
// The 36 raw columns raw_b to raw_ak take offsets 0 to 35 and interpreted_timestamp takes 36,
// which puts the sort key at 37 and the nine minor columns at 38 to 46.
constexpr int kSortKeyOffset = 37;
constexpr int kFirstMinorOffset = 38;

// The column order is a contract with the offsets above, and the minor columns must follow the
// order of kMoneyOffsets.
constexpr std::string_view kStagedValueRecordSql =
    "SELECT raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, raw_o, "
    "raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, raw_ad, "
    "raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak, interpreted_timestamp, timestamp_sort_key, "
    "amount_minor, total_minor, balance_before_minor, balance_after_minor, commission_j_minor, commission_k_minor, "
    "commission_l_minor, commission_m_minor, fee_minor FROM transactions WHERE source_row = ?1;";

// Calls `text(offset, out)` for the plain members, offsets from raw_b.
template <typename Text>
bool for_plain_members(Text&& text, DuplicateValueRecord& record) {
  // Offset 0 (the time text) and the money offsets are left out, because those values are compared
  // by their parsed form where they have one. The two loops start at raw_n (12) and raw_ad (28),
  // on either side of the money column raw_ac (27).
  if (!text(1, record.raw_c) || !text(2, record.raw_d) || !text(5, record.raw_g)) return false;
  for (std::size_t i = 0; i < record.raw_n_to_ab.size(); ++i) {
    if (!text(12 + static_cast<int>(i), record.raw_n_to_ab[i])) return false;
  }
  for (std::size_t i = 0; i < record.raw_ad_to_ak.size(); ++i) {
    if (!text(28 + static_cast<int>(i), record.raw_ad_to_ak[i])) return false;
  }
  return true;
}

// Has to cover the same members that for_plain_members fills; one missing here would be read but
// never compared.
bool plain_members_equal(const DuplicateValueRecord& a, const DuplicateValueRecord& b) {
  return a.raw_c == b.raw_c && a.raw_d == b.raw_d && a.raw_g == b.raw_g && a.raw_n_to_ab == b.raw_n_to_ab &&
         a.raw_ad_to_ak == b.raw_ad_to_ak;
}

}  // namespace

// `base` is the column index of raw_b, so a query may select other columns in front. A raw column
// that is NULL or not text fails the whole read.
AnalysisResult<DuplicateValueRecord> read_duplicate_value_record(const sqlite::Statement& row, int base) {
  DuplicateValueRecord record;
  const auto text = [&](int offset, std::string& out) {
    if (row.column_type(base + offset) != sqlite::ColumnType::Text) return false;
    out = std::string(row.column_text(base + offset));
    return true;
  };
  if (!text(0, record.time_text) || !for_plain_members(text, record)) {
    return std::unexpected(AnalysisError::scratch());
  }
  // A NULL sort key is legitimate and leaves the member empty, which makes the comparisons fall
  // back to the time text.
  switch (row.column_type(base + kSortKeyOffset)) {
    case sqlite::ColumnType::Null:
      break;
    case sqlite::ColumnType::Integer:
      record.sort_key = row.column_int64(base + kSortKeyOffset);
      break;
    default:
      return std::unexpected(AnalysisError::scratch());
  }
  for (std::size_t i = 0; i < record.money.size(); ++i) {
    DuplicateMoney& money = record.money[i];
    if (!text(kMoneyOffsets[i], money.raw)) return std::unexpected(AnalysisError::scratch());
    // Raw text and minor value are paired by index: for i = 8 the raw text is at base + 27 and the
    // minor value at base + 46. Minor values are stored as text, so an integer here is a failure.
    const int minor = base + kFirstMinorOffset + static_cast<int>(i);
    switch (row.column_type(minor)) {
      case sqlite::ColumnType::Null:
        break;
      case sqlite::ColumnType::Text:
        money.minor = std::string(row.column_text(minor));
        break;
      default:
        return std::unexpected(AnalysisError::scratch());
    }
  }
  return record;
}

// Parsed values take precedence over spelling: two money texts written differently are equal when
// both carry the minor value "500". Raw texts decide only when neither side has a parsed value,
// and a parsed value never equals an unparsed one.
bool duplicate_values_equal(const DuplicateValueRecord& a, const DuplicateValueRecord& b) {
  if (a.sort_key.has_value() != b.sort_key.has_value()) return false;
  if (a.sort_key ? *a.sort_key != *b.sort_key : a.time_text != b.time_text) return false;
  for (std::size_t i = 0; i < a.money.size(); ++i) {
    const DuplicateMoney& x = a.money[i];
    const DuplicateMoney& y = b.money[i];
    if (x.minor.has_value() != y.minor.has_value()) return false;
    if (x.minor ? *x.minor != *y.minor : x.raw != y.raw) return false;
  }
  return plain_members_equal(a, b);
}

// The occurrence's texts start at raw_a, hence the plus one on each offset: raw_e has offset 3 and
// is found at raw[4].
bool committed_values_equal(const committed::CandidateOccurrence& occurrence, const DuplicateValueRecord& staged) {
  const auto& raw = occurrence.raw;
  // 1. The date-time, in either form.
  const std::string& time_text = raw[1];
  std::optional<domain::StatementTime> time;
  if (auto parsed = domain::parse_statement_timestamp(time_text)) {
    time = *parsed;
  } else {
    time = domain::parse_year_first_minute(time_text);
  }
  if (time) {
    // A staged row without a sort key also differs here, since an empty optional is unequal to a
    // value.
    if (staged.sort_key != domain::timestamp_sort_key(*time)) return false;
  } else if (staged.sort_key || staged.time_text != time_text) {
    return false;
  }
  // 2. The money columns.
  for (std::size_t i = 0; i < staged.money.size(); ++i) {
    const std::string& text = raw[static_cast<std::size_t>(kMoneyOffsets[i]) + 1];
    const DuplicateMoney& money = staged.money[i];
    std::optional<std::string> minor;
    // Empty or unparsable text leaves `minor` unset. The staged side must then have no minor value
    // either, and the raw texts must be identical.
    if (!text.empty()) {
      if (auto parsed = domain::parse_money(text)) minor = parsed->minor.digits();
    }
    if (minor) {
      if (money.minor != minor) return false;
    } else if (money.minor || money.raw != text) {
      return false;
    }
  }
  // 3. The plain texts.
  DuplicateValueRecord committed;
  // The result can be ignored because this callback always returns true. The time and money
  // members of `committed` stay at their defaults, which plain_members_equal does not look at.
  for_plain_members(
      [&](int offset, std::string& out) {
        out = raw[static_cast<std::size_t>(offset) + 1];
        return true;
      },
      committed);
  return plain_members_equal(committed, staged);
}

AnalysisResult<DuplicateValueRecord> read_staged_value_record(staging::ScratchDb& db, std::uint32_t source_row) {
  auto s = scratch::prepare(db, kStagedValueRecordSql);
  if (!s) return std::unexpected(s.error());
  if (auto b = scratch::bind_int(*s, 1, source_row); !b) return std::unexpected(b.error());
  auto row = scratch::step_row(*s);
  if (!row) return std::unexpected(row.error());
  // The caller names a row that must exist, so finding none is an error and not an empty record.
  if (!*row) return std::unexpected(AnalysisError::scratch());
  return read_duplicate_value_record(*s, 0);
}

}  // namespace tovren::analysis
