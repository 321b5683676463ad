// The import history and re-evaluation history operations of the committed
// views port: each runs its reader in one read frame.
#include "application/committed/committed_views.h"

namespace tovren::committed_services {

// Serves import and re-evaluation history from read frames, giving each reader the frame's
// connection and preview revision but no matching state. List operations also show their page to
// the frame, and detail operations pass a null pointer instead. A correction batch lookup first
// picks a source by the kind of its reference, and for a legacy one it goes through
// reevaluation_detail and converts the answer.
std::expected<committed::ImportHistoryPage, ViewError> CommittedViews::imports_page(
    const app::SessionTicket& ticket, const committed::ImportFilter& filter, const domain::PageDefinition& page) const {
  return read_view_value<committed::ImportHistoryPage>(ticket, &page, [&](ViewFrame& frame) {
    return committed::read_imports_page(frame.snapshot.connection(), filter, page, frame.preview_revision);
  });
}

std::expected<committed::ImportDetail, ViewError> CommittedViews::import_detail(const app::SessionTicket& ticket,
                                                                                std::int64_t import_id) const {
  return read_view_value<committed::ImportDetail>(ticket, nullptr, [&](ViewFrame& frame) {
    return committed::read_import_detail(frame.snapshot.connection(), import_id, frame.preview_revision);
  });
}

std::expected<committed::ReevaluationHistoryPage, ViewError> CommittedViews::reevaluations_page(
    const app::SessionTicket& ticket, std::optional<committed::TriggerKind> trigger,
    const domain::PageDefinition& page) const {
  // An absent trigger is forwarded as it is, so its meaning is settled in the reader and not here.
  return read_view_value<committed::ReevaluationHistoryPage>(ticket, &page, [&](ViewFrame& frame) {
    return committed::read_reevaluations_page(frame.snapshot.connection(), trigger, page, frame.preview_revision);
  });
}

std::expected<committed::RuleReevaluationPage, ViewError> CommittedViews::rule_reevaluations_page(
    const app::SessionTicket& ticket, std::optional<committed::TriggerKind> trigger,
    const domain::PageDefinition& page) const {
  return read_view_value<committed::RuleReevaluationPage>(ticket, &page, [&](ViewFrame& frame) {
    return committed::read_rule_reevaluations_page(frame.snapshot.connection(), trigger, page,
                                                   frame.preview_revision);
  });
}

std::expected<committed::ReevaluationRunDetail, ViewError> CommittedViews::reevaluation_detail(
    const app::SessionTicket& ticket, std::int64_t reevaluation_id) const {
  return read_view_value<committed::ReevaluationRunDetail>(ticket, nullptr, [&](ViewFrame& frame) {
    return committed::read_reevaluation_detail(frame.snapshot.connection(), reevaluation_id, frame.preview_revision);
  });
}

std::expected<committed::ReevaluationDetail, ViewError> CommittedViews::correction_batch_detail(
    const app::SessionTicket& ticket, const committed::EvaluationRef& ref) const {
  // The kind must be tested before the id is used, because the id alone does not say which reader
  // to ask. A Legacy reference with id 7 goes to reevaluation_detail(7), and any other kind with
  // id 7 goes to read_correction_batch_detail.
  if (ref.kind == committed::EvaluationKind::Legacy) {
    // This call opens a frame of its own, so it stays outside read_view_value below; each path
    // thus takes one frame, not one inside another.
    auto run = reevaluation_detail(ticket, ref.id);
    // The two results hold different value types, so the error is moved into a new unexpected and
    // run is dereferenced only after this check.
    if (!run) return std::unexpected(std::move(run.error()));
    return committed::detail_of_run(*run);
  }
  return read_view_value<committed::ReevaluationDetail>(ticket, nullptr, [&](ViewFrame& frame) {
    return committed::read_correction_batch_detail(frame.snapshot.connection(), ref.id, frame.preview_revision);
  });
}

}  // namespace tovren::committed_services
