// The host calls of the preview commands: each resolves the attempt and its
// sealed preview, sends its query as a job to the attempt's host thread
// (base preamble: session epoch, closed attempt, preview handle; the query
// then takes the attempt record's lock for the staged-data and seal checks)
// and waits for the one reply, which passes the reply gate there.
//
// Threads: any command thread; the queries run on the host thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/host/host_job.h"
#include "application/import/host/import_host.h"
#include "application/import/preview/preview_replies.h"
#include "application/import/preview/records_page.h"

namespace tovren::import_preview {

// The attempt of `attempt_handle` when `preview_handle` is its current
// preview and the preview can be read: the lookup's refusals;
// CONTACT_RESTORATION_REQUIRED while a restoration choice is pending;
// HOST_UNAVAILABLE (poisoned preview mutex); PREVIEW_NOT_FOUND (another
// preview handle); by attempt state: 4 COMMIT_IN_PROGRESS, 7 STALE_PREVIEW, 8
// COMMIT_OUTCOME_UNKNOWN, outside 2 to 8 NOT_SEALED; 2, 3, 5 and 6 go on.
std::expected<std::shared_ptr<import_host::AttemptEntry>, domain::ImportError> resolve_sealed_preview(
    import_host::ImportHost& host, std::string_view attempt_handle, std::string_view preview_handle);

struct PreviewTarget {
  import_host::ImportHost& host;
  std::string_view attempt_handle;
  std::string_view preview_handle;
};

PreviewResult<PreviewSummary> call_preview_summary(const PreviewTarget& target);
PreviewResult<TxnConfirmation> call_txn_confirmation(const PreviewTarget& target);
PreviewResult<SideBySidePage> call_side_by_side_page(const PreviewTarget& target, std::uint32_t source_row,
                                                     std::optional<std::string> cursor_handle);
PreviewResult<RecordsPage> call_group_page(const PreviewTarget& target, GroupSelector selector,
                                           std::optional<std::string> cursor_handle);
// `sort` absent, "row" or "time" (anything else INVALID_FILTER before the
// lookup).
PreviewResult<RecordsPage> call_records_page(const PreviewTarget& target, RecordFilter filter,
                                             const std::optional<std::string>& sort,
                                             std::optional<std::string> cursor_handle);
PreviewResult<StagedAccountsPage> call_accounts_page(const PreviewTarget& target,
                                                     std::optional<std::string> cursor_handle);
PreviewResult<TxnSummary> call_txn_summary(const PreviewTarget& target);
PreviewResult<FindingsSummary> call_findings_summary(const PreviewTarget& target);
// A cursor handle longer than 48 characters is CURSOR_NOT_FOUND before the
// lookup.
PreviewResult<FindingsPage> call_findings_page(const PreviewTarget& target, std::optional<std::string> cursor_handle);

}  // namespace tovren::import_preview
