// The in-memory freshness table and its SQL function.
#include "infrastructure/committed/snapshot_freshness.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace tovren::committed {
namespace {

// A dense table spends one byte per id between the smallest and the largest;
// it is chosen while that span is at most this many times the row count (plus
// a small allowance for tiny tables).
constexpr std::int64_t kDenseSpread = 8;
constexpr std::int64_t kDenseAllowance = 4096;

void fresh_state(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* holder = static_cast<const std::shared_ptr<const FreshnessTable>*>(sqlite3_user_data(context));
  if (argc != 1 || holder == nullptr || !*holder || sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
    sqlite3_result_null(context);
    return;
  }
  const std::optional<int> state = (*holder)->state_of(sqlite3_value_int64(argv[0]));
  if (!state) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_int(context, *state);
}

void fresh_next(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* holder = static_cast<const std::shared_ptr<const FreshnessTable>*>(sqlite3_user_data(context));
  if (argc != 1 || holder == nullptr || !*holder) {
    sqlite3_result_null(context);
    return;
  }
  std::optional<std::int64_t> after;
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_INTEGER) {
    after = sqlite3_value_int64(argv[0]);
  } else if (type != SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const std::optional<std::int64_t> next = (*holder)->next_after(after);
  if (!next) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_int64(context, *next);
}

void release_table(void* holder) { delete static_cast<std::shared_ptr<const FreshnessTable>*>(holder); }

}  // namespace

std::optional<int> FreshnessTable::state_of(std::int64_t transaction_id) const {
  if (dense_) {
    if (transaction_id < base_ || transaction_id - base_ >= static_cast<std::int64_t>(states_.size())) {
      return std::nullopt;
    }
    const std::int8_t state = states_[static_cast<std::size_t>(transaction_id - base_)];
    if (state < 0) return std::nullopt;
    return state;
  }
  const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), transaction_id,
                                   [](const auto& entry, std::int64_t id) { return entry.first < id; });
  if (it == sorted_.end() || it->first != transaction_id) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> FreshnessTable::next_after(std::optional<std::int64_t> after) const {
  if (dense_) {
    // The states from the one above `after` onwards: a walk of the whole
    // table reads each byte of its span once (at most kDenseSpread bytes per
    // row, plus the allowance), with no search per row and no id list kept
    // beside the states.
    const auto span = static_cast<std::int64_t>(states_.size());
    std::int64_t at = 0;
    if (after) {
      if (*after >= base_ + span - 1) return std::nullopt;
      at = *after < base_ ? 0 : *after - base_ + 1;
    }
    for (; at < span; ++at) {
      if (states_[static_cast<std::size_t>(at)] >= 0) return base_ + at;
    }
    return std::nullopt;
  }
  if (!after) {
    if (sorted_.empty()) return std::nullopt;
    return sorted_.front().first;
  }
  const auto it = std::upper_bound(sorted_.begin(), sorted_.end(), *after,
                                   [](std::int64_t id, const auto& entry) { return id < entry.first; });
  if (it == sorted_.end()) return std::nullopt;
  return it->first;
}

std::optional<FreshnessTable> FreshnessTable::of(std::vector<std::pair<std::int64_t, std::int64_t>> rows) {
  FreshnessTable table;
  table.size_ = rows.size();
  if (rows.empty()) return table;
  std::sort(rows.begin(), rows.end());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].second != 0 && rows[i].second != 1) return std::nullopt;
    if (i > 0 && rows[i].first == rows[i - 1].first) return std::nullopt;
    if (rows[i].second == 0) ++table.not_current_;
  }
  const std::int64_t low = rows.front().first;
  const std::int64_t high = rows.back().first;
  const auto count = static_cast<std::int64_t>(rows.size());
  // high - low cannot overflow for ids of one sign; a span across zero is
  // kept sorted rather than risk it.
  const bool same_sign = (low >= 0) == (high >= 0);
  if (same_sign && high - low < kDenseSpread * count + kDenseAllowance) {
    table.base_ = low;
    table.states_.assign(static_cast<std::size_t>(high - low + 1), std::int8_t{-1});
    for (const auto& [id, state] : rows) table.states_[static_cast<std::size_t>(id - low)] = static_cast<std::int8_t>(state);
    return table;
  }
  table.dense_ = false;
  table.sorted_.reserve(rows.size());
  for (const auto& [id, state] : rows) table.sorted_.emplace_back(id, static_cast<std::int8_t>(state));
  return table;
}

std::expected<std::optional<FreshnessTable>, domain::ViewError> read_freshness_table(sqlite::Connection& connection,
                                                                                     std::string_view sql,
                                                                                     const SqlParams& params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  bool fits = true;
  for (;;) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    if (statement->column_type(0) != sqlite::ColumnType::Integer ||
        statement->column_type(1) != sqlite::ColumnType::Integer) {
      fits = false;
      continue;
    }
    rows.emplace_back(statement->column_int64(0), statement->column_int64(1));
  }
  if (!fits) return std::optional<FreshnessTable>();
  return FreshnessTable::of(std::move(rows));
}

bool install_freshness_table(sqlite::Connection& connection, std::shared_ptr<const FreshnessTable> table) {
  sqlite3* db = connection.native_handle();
  if (db == nullptr || !table) return false;
  // Each function holds the table; on failure the library has already
  // called release_table on that function's holder.
  const std::string state_name(kSnapshotFreshFunction);
  const std::string next_name(kSnapshotFreshNextFunction);
  return sqlite3_create_function_v2(db, state_name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    new std::shared_ptr<const FreshnessTable>(table), fresh_state, nullptr, nullptr,
                                    release_table) == SQLITE_OK &&
         sqlite3_create_function_v2(db, next_name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    new std::shared_ptr<const FreshnessTable>(table), fresh_next, nullptr, nullptr,
                                    release_table) == SQLITE_OK;
}

}  // namespace tovren::committed
