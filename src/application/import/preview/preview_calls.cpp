// The host calls of the preview commands.
#include "application/import/preview/preview_calls.h"

#include "application/import/host/attempt_operations.h"
#include "application/import/preview/accounts_page.h"
#include "application/import/preview/findings_queries.h"
#include "application/import/preview/preview_summary.h"
#include "application/import/preview/side_by_side.h"
#include "application/import/preview/txn_summary.h"

namespace tovren::import_preview {
namespace {

using import_host::JobPreamble;

// Runs preview queries as jobs on the attempt's host thread and returns their replies to the
// calling command thread. The call_ functions all go through preview_call, which resolves the two
// handles first and then passes the query to call_import_host, so a refused handle or state costs
// no job. The string views in the target are used for that lookup only; cursors, filters and
// selectors are moved into the job, which owns them while it runs on the other thread.
template <typename Reply, typename Body>
PreviewResult<Reply> preview_call(const PreviewTarget& target, Body body) {
  auto entry = resolve_sealed_preview(target.host, target.attempt_handle, target.preview_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return import_host::call_import_host<Reply>(*entry, JobPreamble::Base,
                                              import_host::HostJobBody<Reply>(std::move(body)));
}

}  // namespace

// The answer holds only for the moment of reading, as the state can change before the job runs.
// The job's preamble and the query's own checks under the record lock therefore decide again on
// the host thread.
std::expected<std::shared_ptr<import_host::AttemptEntry>, domain::ImportError> resolve_sealed_preview(
    import_host::ImportHost& host, std::string_view attempt_handle, std::string_view preview_handle) {
  namespace as = import_host::attempt_state;
  auto entry = import_host::find_import_attempt(host, attempt_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  import_host::AttemptShared& shared = *(*entry)->shared;
  // Comes before the handle comparison, so a pending choice is reported even when the preview
  // handle is wrong too.
  if (shared.restoration_choice_pending.load(std::memory_order_acquire) != 0)
    return std::unexpected(preview_error("CONTACT_RESTORATION_REQUIRED"));
  {
    // The handle is a plain string and not an atomic, so it is compared under its mutex. The lock
    // ends with this block, before the state is read.
    PoisonGuard lock(shared.preview_mutex);
    if (lock.poisoned()) return std::unexpected(preview_error("HOST_UNAVAILABLE"));
    if (shared.preview_handle != preview_handle) return std::unexpected(preview_error("PREVIEW_NOT_FOUND"));
  }
  switch (shared.state.load(std::memory_order_acquire)) {
    case as::kPreview:
    case as::kAcknowledged:
    case as::kCommitted:
    // Passing here only lets the job start. A query that opens the staged data is still judged by
    // the staging state, where a committed attempt is refused as ALREADY_TERMINAL.
    case as::kRolledBack: return std::move(*entry);
    case as::kCommitting: return std::unexpected(preview_error("COMMIT_IN_PROGRESS"));
    case as::kStale: return std::unexpected(preview_error("STALE_PREVIEW"));
    case as::kUnknown: return std::unexpected(preview_error("COMMIT_OUTCOME_UNKNOWN"));
    default: return std::unexpected(preview_error("NOT_SEALED"));
  }
}

PreviewResult<PreviewSummary> call_preview_summary(const PreviewTarget& target) {
  // The handle is taken from the host context and not from the target, so the job keeps no view
  // into the caller's string.
  return preview_call<PreviewSummary>(
      target, [](HostContext& context) { return query_preview_summary(context, context.preview_handle); });
}

PreviewResult<TxnConfirmation> call_txn_confirmation(const PreviewTarget& target) {
  return preview_call<TxnConfirmation>(target, [](HostContext& context) { return query_txn_confirmation(context); });
}

PreviewResult<SideBySidePage> call_side_by_side_page(const PreviewTarget& target, std::uint32_t source_row,
                                                     std::optional<std::string> cursor_handle) {
  // The row number is copied and the cursor moved in, so the job refers to none of this function's
  // parameters.
  return preview_call<SideBySidePage>(target, [source_row, cursor = std::move(cursor_handle)](HostContext& context) {
    return query_side_by_side_job(context, source_row, cursor);
  });
}

PreviewResult<RecordsPage> call_group_page(const PreviewTarget& target, GroupSelector selector,
                                           std::optional<std::string> cursor_handle) {
  return preview_call<RecordsPage>(
      target, [selector = std::move(selector), cursor = std::move(cursor_handle)](HostContext& context) {
        return run_group_page_job(context, selector, cursor);
      });
}

PreviewResult<RecordsPage> call_records_page(const PreviewTarget& target, RecordFilter filter,
                                             const std::optional<std::string>& sort,
                                             std::optional<std::string> cursor_handle) {
  const std::optional<RecordSort> order = record_sort_from_argument(sort);
  // A sort of "amount" gives INVALID_FILTER even if the attempt handle is unknown as well. The
  // capture below dereferences the order and relies on this return.
  if (!order) return std::unexpected(preview_error("INVALID_FILTER"));
  return preview_call<RecordsPage>(
      target, [filter = std::move(filter), order = *order, cursor = std::move(cursor_handle)](HostContext& context) {
        return run_records_page_job(context, filter, order, cursor);
      });
}

PreviewResult<StagedAccountsPage> call_accounts_page(const PreviewTarget& target,
                                                     std::optional<std::string> cursor_handle) {
  return preview_call<StagedAccountsPage>(target, [cursor = std::move(cursor_handle)](HostContext& context) {
    return query_staged_accounts_page(context, cursor);
  });
}

PreviewResult<TxnSummary> call_txn_summary(const PreviewTarget& target) {
  return preview_call<TxnSummary>(target, [](HostContext& context) { return query_txn_summary(context); });
}

PreviewResult<FindingsSummary> call_findings_summary(const PreviewTarget& target) {
  return preview_call<FindingsSummary>(target,
                                       [](HostContext& context) { return query_findings_summary(context); });
}

PreviewResult<FindingsPage> call_findings_page(const PreviewTarget& target, std::optional<std::string> cursor_handle) {
  // An absent cursor skips the test; 48 bytes pass and 49 are refused. The length has to be read
  // before the handle is moved into the job.
  if (cursor_handle && cursor_handle->size() > kMaxCursorHandleBytes)
    return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
  return preview_call<FindingsPage>(target, [cursor = std::move(cursor_handle)](HostContext& context) {
    return query_findings_page(context, cursor);
  });
}

}  // namespace tovren::import_preview
