// The import history and re-evaluation history operations of the committed
// views port: each runs its reader in one read frame.
#include "application/committed/committed_views.h"

namespace tovren::committed_services {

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

}  // namespace tovren::committed_services
