// The unit counter, its reports and the failure-to-outcome table.
#include "application/import/analysis/analysis_context.h"

#include <limits>

namespace tovren::analysis {

// Keeps the run's shared work count, reports it, and turns a step's failure into the outcome of
// the attempt. Steps call analysis_tick once per unit of work and must stop when it answers true.
void AnalysisContext::report_units() const {
  if (report) report(stage_code, units.load(std::memory_order_relaxed), 0, 0);
}

bool analysis_tick(AnalysisContext& context) {
  std::uint64_t now = context.units.load(std::memory_order_relaxed);
  // A failed exchange reloads now, so the retry starts from the fresh count; at the maximum
  // nothing is added and the count cannot wrap to 0.
  while (now != std::numeric_limits<std::uint64_t>::max() &&
         !context.units.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
  }
  if (now != std::numeric_limits<std::uint64_t>::max()) ++now;
  // The maximum leaves remainder 255, so a saturated counter sends no more reports from here.
  if (now % 256 == 0 && context.report) context.report(context.stage_code, now, 0, 0);
  return context.cancelled && context.cancelled();
}

staging::AttemptFailure attempt_failure_of(const AnalysisError& error) {
  switch (error.kind) {
    case AnalysisError::Kind::Finding:
      // A Finding without a code falls through to INTERNAL_ERROR.
      if (error.finding) return {std::string(domain::finding_code_name(*error.finding)), true, {}, {}};
      break;
    case AnalysisError::Kind::Cancelled: return {"IMPORT_CANCELLED", false, {}, {}};
    case AnalysisError::Kind::AccountChoiceRequired: return {"ACCOUNT_CHOICE_REQUIRED", false, {}, {}};
    case AnalysisError::Kind::WorkspaceRead:
    case AnalysisError::Kind::Scratch: break;
  }
  return {"INTERNAL_ERROR", false, {}, {}};
}

AnalysisResult<sqlite::Connection*> available_connection(staging::ScratchDb& db) {
  if (!db.available()) return std::unexpected(AnalysisError::scratch());
  return db.connection();
}

}  // namespace tovren::analysis
