// The transaction preview summary of a sealed statement attempt.
#include "application/import/preview/txn_summary.h"

#include <map>

#include <nlohmann/json.hpp>

#include "application/import/preview/preview_json.h"
#include "application/import/preview/staged_record.h"
#include "application/import/preview/txn_sums.h"
#include "domain/utf8.h"

namespace tovren::import_preview {
namespace {

// Builds the transaction summary of a staged statement in one ordered scan over its non-empty
// rows, adding each row to the tallies for classification, type, direction, currency, match status
// and conflict state. query_txn_summary opens the preview and returns the kept result if there is
// one; otherwise compute_summary does the work and its success is stored for later calls. The scan
// must agree with the counts of the header table before the phone counts and the sums from
// read_txn_sums are added. A failed read or an unexpected stored value gives up the whole summary,
// so a partial one is not returned.
domain::ImportError unavailable() { return preview_error("PREVIEW_UNAVAILABLE"); }

// Counts by free text in bounded memory: a limited number of distinct texts get their own entry
// and the rest is pooled in `other`. Which texts get one depends on the order of arrival, since
// entries are not evicted. std::less<> lets a string_view be looked up without building a string.
struct LabelTally {
  std::map<std::string, TxnCounts, std::less<>> texts;
  TxnCounts other;
  bool truncated = false;

  // The lookup comes first so that an admitted text keeps counting on its own after the table is
  // full. With 64 texts held, another row of a known text goes to its entry, while a 65th text
  // goes to `other` and sets `truncated`.
  void count(std::string_view text, std::int64_t outcome) {
    if (auto found = texts.find(text); found != texts.end()) {
      found->second.count(outcome);
    } else if (text.size() <= kLabelTallyTextBytes && texts.size() < kLabelTallyTexts) {
      texts.emplace(std::string(text), TxnCounts{}).first->second.count(outcome);
    } else {
      other.count(outcome);
      truncated = true;
    }
  }

  // Rows come out in the byte order of the full texts, and the cut to 128 bytes is applied only
  // here. Two long texts that differ after the cut therefore stay two rows with their own counts.
  LabelRows rows() const {
    LabelRows out;
    for (const auto& [text, counts] : texts) {
      CutText cut = cut_text(text, kShortTextCutBytes);
      out.rows.push_back(LabelRow{std::move(cut.text), cut.truncated, counts});
    }
    out.other = other;
    out.truncated = truncated;
    return out;
  }
};

// Creates an entry with zero counts for each name, so values that no row has still appear in the
// reply. The position in the list equals the position in `names`, which lets the scan index it
// with the result of entry_of.
template <std::size_t N>
std::vector<ValueCounts> value_list(const std::array<std::string_view, N>& names) {
  std::vector<ValueCounts> out;
  for (const std::string_view name : names) out.push_back(ValueCounts{std::string(name), {}});
  return out;
}

// The entry a stored number selects: its own for 0 .. size-2, the last one
// for NULL; none for any other number.
std::optional<std::size_t> entry_of(const sqlite::Statement::ColumnRead& column, std::size_t size) {
  // With the four type names, a stored 0, 1 or 2 selects its own entry and NULL selects entry 3. A
  // stored 3 is refused, because the last entry stands for NULL alone.
  if (column.type == sqlite::ColumnType::Null) return size - 1;
  if (column.type != sqlite::ColumnType::Integer) return std::nullopt;
  // The cast turns a negative number into a huge one (-1 becomes 2^64-1), so the single comparison
  // below rejects both ends of the range.
  const auto value = static_cast<std::uint64_t>(column.integer);
  if (value >= size - 1) return std::nullopt;
  return static_cast<std::size_t>(value);
}

std::optional<std::uint64_t> unsigned_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Integer || s.column_int64(column) < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s.column_int64(column));
}

// The text of a label column; NULL counts under the empty text.
std::optional<std::string_view> label_text(const sqlite::Statement& s, int column) {
  const auto type = s.column_type(column);
  if (type == sqlite::ColumnType::Null) return std::string_view();
  if (type != sqlite::ColumnType::Text) return std::nullopt;
  return s.column_text(column);
}

// Returns at the first failure and drops `out` with it. Sums that read_txn_sums has kept by then
// stay kept even if the size check at the end refuses the reply; the summary itself is then not
// stored.
PreviewResult<TxnSummary> compute_summary(StagedPreview& preview, HostContext& context) {
  // 1.
  auto connection = preview.require_scratch();
  if (!connection) return std::unexpected(std::move(connection.error()));
  sqlite::Connection& c = **connection;
  TxnSummary out;
  // 3.
  std::array<std::uint64_t, 6> header{};
  {
    // The columns follow the outcome numbers 0 to 4, with the empty rows last, so header[n] can be
    // compared with the counter of outcome n after the scan.
    auto statement = prepare_preview_statement(
        c, "SELECT txn_new, txn_duplicate, txn_infile, txn_collision, txn_invalid, empty_rows FROM header WHERE singleton = 1",
        {});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row) return std::unexpected(unavailable());
    for (int i = 0; i < 6; ++i) {
      const auto value = unsigned_column(*statement, i);
      if (!value) return std::unexpected(preview_unavailable_from_column());
      header[static_cast<std::size_t>(i)] = *value;
    }
  }
  // 4.
  static constexpr std::array<std::string_view, 4> kTypes = {"PayToMerchant", "Administration",
                                                              "PayToMerchantForBusiness", "Unknown"};
  // Apart from the currencies, these tables end with a name for NULL, and entry_of maps stored
  // numbers to the names before it. A new stored value needs its name inserted before that last
  // one, or its rows make the whole summary fail.
  static constexpr std::array<std::string_view, 3> kDirections = {"Credit", "Debit", "Unrecognized"};
  static constexpr std::array<std::string_view, 2> kCurrencies = {"ILS", "Other"};
  static constexpr std::array<std::string_view, 6> kStatuses = {"Matched",      "Unmatched",     "Conflict",
                                                                "NotMatchable", "NotApplicable", "NotEvaluated"};
  static constexpr std::array<std::string_view, 5> kConflicts = {"None", "Unresolved", "Resolved", "NeedsReview",
                                                                 "NotEvaluated"};
  out.types = value_list(kTypes);
  out.directions = value_list(kDirections);
  out.currencies = value_list(kCurrencies);
  out.match_statuses = value_list(kStatuses);
  out.conflict_states = value_list(kConflicts);
  LabelTally unknown_types;
  LabelTally other_currencies;
  {
    // Ordering by account puts the rows of one account next to each other, which the distinct
    // count below relies on. INDEXED BY makes SQLite refuse the statement instead of choosing
    // another plan when that index cannot be used.
    auto statement = prepare_preview_statement(
        c,
        "SELECT raw_d, outcome, txn_type, direction, currency_is_ils, match_status, match_conflict_state, CASE WHEN "
        "txn_type IS NULL THEN raw_c END, CASE WHEN currency_is_ils = 0 THEN raw_g END FROM transactions INDEXED BY "
        "ix_tx_account_time WHERE outcome <> 5 ORDER BY raw_d",
        {});
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::optional<std::string> previous;
    for (;;) {
      auto step = statement->step();
      if (!step) return std::unexpected(unavailable());
      if (*step == sqlite::StepResult::Done) break;
      const sqlite::Statement& s = *statement;
      // 1.
      const auto account_column = s.column_read(0);
      if (account_column.type != sqlite::ColumnType::Text) return std::unexpected(preview_unavailable_from_column());
      const std::string_view account = account_column.text;
      if (!domain::is_valid_utf8(account)) return std::unexpected(preview_unavailable_from_column());
      // An account counts when it differs from the one before it: A, A, B gives 2. The optional
      // tells the first row apart from an empty account text, and the copy is needed because the
      // column's memory does not outlive the next step.
      if (!previous || *previous != account) {
        out.accounts_total = saturating_add(out.accounts_total, 1);
        previous = std::string(account);
      }
      // 2.
      const auto outcome_column = s.column_read(1);
      if (outcome_column.type != sqlite::ColumnType::Integer) {
        return std::unexpected(preview_unavailable_from_column());
      }
      const std::int64_t outcome = outcome_column.integer;
      // TxnCounts::count silently ignores an outcome outside 0 to 4, so the check here turns such
      // a row into an error instead of a missing count.
      if (outcome < 0 || outcome > 4) return std::unexpected(unavailable());
      out.classification.count(outcome);
      // 3. to 7.
      const auto type = entry_of(s.column_read(2), kTypes.size());
      const auto direction = entry_of(s.column_read(3), kDirections.size());
      const auto status = entry_of(s.column_read(5), kStatuses.size());
      const auto conflict = entry_of(s.column_read(6), kConflicts.size());
      const auto ils_column = s.column_read(4);
      if (ils_column.type != sqlite::ColumnType::Integer) return std::unexpected(preview_unavailable_from_column());
      if (!type || !direction || !status || !conflict) return std::unexpected(unavailable());
      out.types[*type].counts.count(outcome);
      // The last type is chosen for a NULL txn_type, which is exactly when the query fills column
      // 7 with the raw text.
      if (*type == kTypes.size() - 1) {
        const auto text = label_text(s, 7);
        if (!text) return std::unexpected(preview_unavailable_from_column());
        unknown_types.count(*text, outcome);
      }
      out.directions[*direction].counts.count(outcome);
      if (ils_column.integer == 1) {
        out.currencies[0].counts.count(outcome);
      } else {
        out.currencies[1].counts.count(outcome);
        const auto text = label_text(s, 8);
        if (!text) return std::unexpected(preview_unavailable_from_column());
        other_currencies.count(*text, outcome);
      }
      out.match_statuses[*status].counts.count(outcome);
      out.conflict_states[*conflict].counts.count(outcome);
    }
  }
  // 5.
  const TxnCounts& counted = out.classification;
  // If the header says 120 new rows and the scan found 119, the two disagree and nothing is
  // reported. The empty rows cannot be compared, as the scan skips them; their number comes
  // straight from the header.
  if (counted.new_ != header[0] || counted.duplicate != header[1] || counted.in_file_duplicate != header[2] ||
      counted.collision != header[3] || counted.invalid != header[4])
    return std::unexpected(unavailable());
  out.empty_rows = header[5];
  // 6.
  {
    auto statement = prepare_preview_statement(
        c, "SELECT state, reason, entry_count FROM phone_summaries WHERE owner_kind = 1 ORDER BY state, reason", {});
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (;;) {
      auto step = statement->step();
      if (!step) return std::unexpected(unavailable());
      if (*step == sqlite::StepResult::Done) break;
      for (int i = 0; i < 3; ++i)
        if (statement->column_type(i) != sqlite::ColumnType::Integer)
          return std::unexpected(preview_unavailable_from_column());
      const std::int64_t state = statement->column_int64(0);
      const std::int64_t reason = statement->column_int64(1);
      const std::int64_t count = statement->column_int64(2);
      // The upper limits are the last indexes of the name tables, four states and thirteen
      // reasons, so the lookups below stay in bounds. Extending a table means raising its limit
      // here.
      if (state < 0 || state > 3 || reason < 0 || reason > 12 || count < 0) return std::unexpected(unavailable());
      out.phones.push_back(PhoneCount{std::string(kPhoneStateNames[static_cast<std::size_t>(state)]),
                                      std::string(kPhoneReasonNames[static_cast<std::size_t>(reason)]),
                                      static_cast<std::uint64_t>(count)});
    }
  }
  // 7.
  auto sums = read_txn_sums(c, context);
  if (!sums) return std::unexpected(std::move(sums.error()));
  // 8.
  out.unknown_type_labels = unknown_types.rows();
  out.other_currency_labels = other_currencies.rows();
  out.accounts_with_new = sums->accounts_with_new;
  // `sums` is a local copy, so moving out of it leaves the result kept in the host context intact.
  out.new_ = std::move(sums->new_);
  // 9.
  if (auto fits = guard_reply(txn_summary_json(out), kMaxDetailResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return out;
}

}  // namespace

void TxnCounts::count(std::int64_t outcome) {
  std::uint64_t* counters[5] = {&new_, &duplicate, &in_file_duplicate, &collision, &invalid};
  // An unknown outcome changes neither a counter nor the total, so the total stays the sum of the
  // five counters as long as nothing has saturated.
  if (outcome < 0 || outcome > 4) return;
  std::uint64_t& counter = *counters[outcome];
  counter = saturating_add(counter, 1);
  total = saturating_add(total, 1);
}

domain::ImportError preview_unavailable_from_column() { return preview_error("PREVIEW_UNAVAILABLE"); }

// The preview is opened before the kept summary is looked at, so a failed open returns its error
// even when a summary is kept.
PreviewResult<TxnSummary> query_txn_summary(HostContext& context) {
  StagedPreview preview(context);
  if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
  // 3.
  KeptPreviewResults& kept = kept_preview_results(context);
  if (kept.summary) return *kept.summary;
  // 4. and 5.
  auto computed = compute_summary(preview, context);
  if (!computed) return std::unexpected(std::move(computed.error()));
  kept.summary = *computed;
  return computed;
}

}  // namespace tovren::import_preview
