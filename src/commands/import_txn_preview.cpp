// Transaction preview pages of a statement import attempt: the confirmation
// summary, the record, group, side-by-side and account pages, and the
// statement summary.
#include "commands/import_txn_preview.h"

#include <nlohmann/json.hpp>

#include "application/import/preview/preview_json.h"
#include "commands/import_preview_args.h"
#include "commands/security_frame.h"

namespace tovren::commands {

namespace ip = import_preview;

// Takes the two handles and nothing else; the work built by run_preview_query turns an error from
// the call into the command's error, and the JSON writer runs for a result.
void import_txn_confirmation(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  run_preview_query<ip::TxnConfirmation>(
      std::move(request), std::move(*command),
      [](const ip::PreviewTarget& t) { return ip::call_txn_confirmation(t); }, &ip::txn_confirmation_json);
}

void import_txn_records_page(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  // The filter is decoded before sort and cursor, so when several arguments are bad the filter is
  // the one answered.
  auto filter = decode_record_filter(request.args());
  // decode_record_filter has no access to the request and cannot answer, so the rejection is sent
  // here; optional_text below takes the request, and its callers just return.
  if (!filter) return reject_argument(request, "filter");
  auto sort = optional_text(request, "sort");
  if (!sort) return;
  auto cursor = optional_text(request, "cursorHandle");
  if (!cursor) return;
  run_preview_query<ip::RecordsPage>(
      std::move(request), std::move(*command),
      [filter = std::move(*filter), sort = std::move(*sort), cursor = std::move(*cursor)](
          const ip::PreviewTarget& t) mutable { return ip::call_records_page(t, std::move(filter), sort, std::move(cursor)); },
      &ip::records_page_json);
}

void import_txn_group_page(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  // The selector is required: a missing one is rejected like a malformed one, whereas a missing
  // filter on the records page means no filter.
  auto selector = decode_group_selector(request.args());
  if (!selector) return reject_argument(request, "selector");
  auto cursor = optional_text(request, "cursorHandle");
  if (!cursor) return;
  // A group page has the same reply type and writer as the records page, so a change to either
  // reaches both commands.
  run_preview_query<ip::RecordsPage>(
      std::move(request), std::move(*command),
      [selector = std::move(*selector), cursor = std::move(*cursor)](const ip::PreviewTarget& t) mutable {
        return ip::call_group_page(t, std::move(selector), std::move(cursor));
      },
      &ip::records_page_json);
}

void import_txn_side_by_side_page(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  // The row must be a JSON integer that fits 32 bits; the text "12" or 12.0 is rejected. Whether
  // such a row exists is left to the query.
  auto source_row = decode_u32_argument(request.args(), "sourceRow");
  if (!source_row) return reject_argument(request, "sourceRow");
  auto cursor = optional_text(request, "cursorHandle");
  if (!cursor) return;
  run_preview_query<ip::SideBySidePage>(
      std::move(request), std::move(*command),
      [row = *source_row, cursor = std::move(*cursor)](const ip::PreviewTarget& t) mutable {
        return ip::call_side_by_side_page(t, row, std::move(cursor));
      },
      &ip::side_by_side_page_json);
}

void import_txn_accounts_page(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  // The cursor is the last argument read while the request is still here; the call after it takes
  // the request away.
  auto cursor = optional_text(request, "cursorHandle");
  if (!cursor) return;
  run_preview_query<ip::StagedAccountsPage>(
      std::move(request), std::move(*command),
      [cursor = std::move(*cursor)](const ip::PreviewTarget& t) mutable {
        return ip::call_accounts_page(t, std::move(cursor));
      },
      &ip::staged_accounts_page_json);
}

// Like the confirmation, this has no arguments of its own, and the lambda captures nothing.
void import_txn_summary(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  run_preview_query<ip::TxnSummary>(
      std::move(request), std::move(*command), [](const ip::PreviewTarget& t) { return ip::call_txn_summary(t); },
      &ip::txn_summary_json);
}

}  // namespace tovren::commands
