// The preview summary, the acknowledgement state and the confirmation view.
#include "application/import/preview/preview_summary.h"

#include <nlohmann/json.hpp>

#include "application/import/preview/preview_json.h"
#include "application/import/preview/txn_sums.h"
#include "base/hex.h"

namespace tovren::import_preview {
namespace {

// Collects column 0 of every row in the order the query gives. An empty table yields an empty
// list, not an error, while one failed step or one non-text value discards everything read so far.
PreviewResult<std::vector<std::string>> read_codes(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  std::vector<std::string> out;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    if (*step == sqlite::StepResult::Done) return out;
    // SQLite can convert a value of another type when it is read as text, so the stored type is
    // tested first; otherwise a number would pass for a code.
    if (statement->column_type(0) != sqlite::ColumnType::Text)
      return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    // Builds an own string, since the column's text belongs to the statement and ends with the
    // next step.
    out.emplace_back(statement->column_text(0));
  }
}

// A count column: an integer of 0 or more.
std::optional<std::uint64_t> count_column(const sqlite::Statement& s, int column) {
  // SQLite reads NULL as 0 through its integer getter, so without this test a missing count would
  // look like a real zero.
  if (s.column_type(column) != sqlite::ColumnType::Integer) return std::nullopt;
  const std::int64_t value = s.column_int64(column);
  // The cast below would turn -1 into 18446744073709551615, so a negative count is refused
  // instead.
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Any integer other than 0 is true. NULL or another type gives none, so that the callers report an
// error and do not take it for false.
std::optional<bool> bool_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Integer) return std::nullopt;
  return s.column_int64(column) != 0;
}

}  // namespace

PreviewResult<AckState> read_required_acks(HostContext& context) {
  StagedPreview preview(context);
  if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
  auto connection = preview.require_scratch();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto required = read_codes(**connection, "SELECT code FROM required_acks ORDER BY code");
  if (!required) return std::unexpected(std::move(required.error()));
  // The binary search below needs this list sorted as std::string compares; without the ORDER BY a
  // code that is present could be missed and complete come out false.
  auto acknowledged = read_codes(**connection, "SELECT code FROM staged_ack ORDER BY code");
  if (!acknowledged) return std::unexpected(std::move(acknowledged.error()));
  AckState out;
  // With A and B required and A and C acknowledged, the search for B fails and the result is
  // false; C plays no part. An empty required list gives true.
  out.complete = std::all_of(required->begin(), required->end(), [&](const std::string& code) {
    return std::binary_search(acknowledged->begin(), acknowledged->end(), code);
  });
  // The lists are moved only after the comparison, which still reads both.
  out.required = std::move(*required);
  out.acknowledged = std::move(*acknowledged);
  return out;
}

// The context decides which preview is read; the handle is only copied into the reply and neither
// looked up nor checked here.
PreviewResult<PreviewSummary> query_preview_summary(HostContext& context, std::string_view preview_handle) {
  PreviewSummary summary;
  {
    // 1. to 3.
    StagedPreview preview(context);
    if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
    // 4.
    auto connection = preview.require_scratch();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // 5. One row by its primary key.
    auto statement = (*connection)->prepare_cached(
        "SELECT file_name, byte_size, sha256, title, source_identity, records_read, txn_new, txn_duplicate, "
        "txn_infile, empty_rows, txn_collision, txn_invalid, commit_eligible FROM header WHERE singleton=1");
    if (!statement) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    auto step = statement->step();
    // The header must exist: a missing row is an error like a failed step, not an empty summary.
    if (!step || *step != sqlite::StepResult::Row) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    const sqlite::Statement& s = *statement;
    // Tests the types of the columns read directly below. The counts and commit_eligible are left
    // out because count_column and bool_column test their own, and only the title may be NULL.
    if (s.column_type(2) != sqlite::ColumnType::Blob || s.column_type(0) != sqlite::ColumnType::Text ||
        (s.column_type(3) != sqlite::ColumnType::Text && s.column_type(3) != sqlite::ColumnType::Null) ||
        s.column_type(4) != sqlite::ColumnType::Integer)
      return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    // 7.
    summary.source.sha256 = hex_lower(s.column_blob(2));
    summary.source.file_name = std::string(s.column_text(0));
    const auto byte_size = count_column(s, 1);
    if (!byte_size) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    summary.source.byte_size = *byte_size;
    if (s.column_type(3) == sqlite::ColumnType::Text) summary.source.raw_title = std::string(s.column_text(3));
    summary.duplicate_source = s.column_int64(4) != 0;
    // The order must follow the SELECT list: entry 0 takes column 5 (records_read) and entry 6
    // takes column 11 (txn_invalid), with commit_eligible next at 12. Moving a column there means
    // moving its pointer here.
    std::array<std::uint64_t*, 7> counts = {&summary.counts.records_read,       &summary.counts.new_transactions,
                                            &summary.counts.duplicate_records,  &summary.counts.in_file_duplicates,
                                            &summary.counts.empty_rows,         &summary.counts.collision_records,
                                            &summary.counts.invalid_records};
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const auto value = count_column(s, static_cast<int>(5 + i));
      if (!value) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
      *counts[i] = *value;
    }
    const auto eligible = bool_column(s, 12);
    if (!eligible) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    summary.commit_eligible = *eligible;
  }  // 6. The lock is given back here.
  // 8.
  auto acks = read_required_acks(context);
  if (!acks) return std::unexpected(std::move(acks.error()));
  // 9.
  summary.preview_handle = std::string(preview_handle);
  // Handle and acknowledgements are set before the size check so that the measured JSON is the
  // full reply. A summary over the cap is refused, not shortened.
  summary.acks = std::move(*acks);
  // 10.
  if (auto fits = guard_reply(preview_summary_json(summary), kMaxDetailResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return summary;
}

// Header counts and sums are read while one preview is open, so they can be compared with each
// other; the policy and the acknowledgements follow after it is closed.
PreviewResult<TxnConfirmation> query_txn_confirmation(HostContext& context) {
  TxnConfirmation out;
  // Declared outside the block because the account list is built from it after the lock has been
  // given back.
  TxnSums sums;
  {
    StagedPreview preview(context);
    if (auto opened = preview.open(); !opened) return std::unexpected(std::move(opened.error()));
    // 2.
    auto connection = preview.require_scratch();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // 3.
    auto statement = prepare_preview_statement(
        **connection, "SELECT txn_new, txn_duplicate, txn_infile, empty_rows, commit_eligible FROM header WHERE singleton = 1",
        {});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    const auto txn_new = count_column(*statement, 0);
    const auto duplicates = count_column(*statement, 1);
    const auto infile = count_column(*statement, 2);
    const auto empty = count_column(*statement, 3);
    const auto eligible = bool_column(*statement, 4);
    if (!txn_new || !duplicates || !infile || !empty || !eligible)
      return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    out.new_total = *txn_new;
    out.duplicates = *duplicates;
    out.in_file_duplicates = *infile;
    out.empty_rows = *empty;
    out.commit_eligible = *eligible;
    // 4.
    auto read = read_txn_sums(**connection, context);
    if (!read) return std::unexpected(std::move(read.error()));
    // The next step compares two separate sources of the same number: if the header says 12 new
    // records and the sums count 11, the view fails rather than show figures that disagree.
    sums = std::move(*read);
    // 5.
    if (sums.new_.count != out.new_total) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  }  // 6.
  // 7.
  if (!context.staging || !context.staging->pipeline.account_policy)
    return std::unexpected(preview_error("NOT_SEALED"));
  // Copied, not moved, so the context keeps its policy for a later call.
  out.account_check = *context.staging->pipeline.account_policy;
  // 8.
  auto acks = read_required_acks(context);
  if (!acks) return std::unexpected(std::move(acks.error()));
  out.acks = std::move(*acks);
  // 9.
  const std::size_t listed = std::min<std::size_t>(50, sums.accounts.size());
  // Only the listed accounts are cut and copied; the rest are represented by the total and the
  // flag below.
  for (std::size_t i = 0; i < listed; ++i) {
    CutText cut = cut_text(sums.accounts[i].account, 256);
    out.new_by_account.push_back(AccountNewCount{std::move(cut.text), cut.truncated, sums.accounts[i].count});
  }
  out.new_by_account_truncated = sums.accounts.size() > 50;
  out.new_accounts_total = sums.accounts_with_new;
  // The positions follow by_conflict: none, unresolved, resolved, needs_review. Entry 0 is not
  // reported.
  out.conflicts_unresolved = sums.new_.by_conflict[1];
  out.conflicts_needs_review = sums.new_.by_conflict[3];
  out.conflicts_attributed_by_resolution = sums.new_.by_conflict[2];
  // 10.
  if (auto fits = guard_reply(txn_confirmation_json(out), kMaxDetailResponseBytes); !fits)
    return std::unexpected(std::move(fits.error()));
  return out;
}

}  // namespace tovren::import_preview
