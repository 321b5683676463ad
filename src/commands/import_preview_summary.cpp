// The preview summary and the findings commands of a sealed attempt.
#include "commands/import_preview_summary.h"

#include <nlohmann/json.hpp>

#include "application/import/preview/preview_json.h"
#include "commands/import_preview_args.h"

namespace tovren::commands {

namespace ip = import_preview;

// The query needs nothing beyond the two handles, so no argument is decoded after
// open_preview_command.
void import_preview(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  run_preview_query<ip::PreviewSummary>(
      std::move(request), std::move(*command), [](const ip::PreviewTarget& t) { return ip::call_preview_summary(t); },
      &ip::preview_summary_json);
}

void import_findings_summary(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  run_preview_query<ip::FindingsSummary>(
      std::move(request), std::move(*command),
      [](const ip::PreviewTarget& t) { return ip::call_findings_summary(t); }, &ip::findings_summary_json);
}

void import_findings_page(app::CommandRequest request) {
  auto command = open_preview_command(request);
  if (!command) return;
  // Read before the request is moved into run_preview_query. An empty result ends the command, so
  // the findings query does not run.
  auto cursor = optional_text(request, "cursorHandle");
  if (!cursor) return;
  run_preview_query<ip::FindingsPage>(
      std::move(request), std::move(*command),
      [cursor = std::move(*cursor)](const ip::PreviewTarget& t) mutable {
        return ip::call_findings_page(t, std::move(cursor));
      },
      &ip::findings_page_json);
}

}  // namespace tovren::commands
