// The activity reader's frame and operations.
#include "application/committed/activity_reader.h"

#include <utility>

#include "app/leased_read.h"
#include "application/committed/view_value_read.h"

namespace tovren::committed_services {
namespace {

// Runs activity queries in leased reads. An operation wraps its arguments in a lambda,
// read_activity adds the gate's read options and the failure code, and the lambda calls its query
// on the connection it is handed. The outcome comes back by value or as an error, and the gate
// pointer is the one thing the operations share.
constexpr std::string_view kActivityUnavailable = "PERSISTENCE_UNAVAILABLE";

// An activity read, under a shared hold of the session's gate.
template <typename T, typename Read>
std::expected<T, domain::ViewError> read_activity(const app::SessionTicket& ticket,
                                                  const std::shared_ptr<app::WorkspaceAccessGate>& gate, Read&& read) {
  return read_view_value<T>(ticket, kActivityUnavailable, app::committed_read_options(gate), read);
}

}  // namespace

std::expected<committed::ActivityPage, domain::ViewError> ActivityReader::activity_page(
    const app::SessionTicket& ticket, const domain::ActivityFilter& filter,
    const std::optional<domain::ActivityKey>& cursor, std::uint32_t limit) const {
  // The result type is spelled out because no parameter of read_activity lets the compiler deduce
  // T. Capturing by reference is fine since the lambda runs before this call returns.
  return read_activity<committed::ActivityPage>(ticket, gate_, [&](sqlite::Connection& connection) {
    return committed::read_activity_page(connection, filter, cursor, limit);
  });
}

std::expected<committed::BatchMembersPage, domain::ViewError> ActivityReader::batch_members_page(
    const app::SessionTicket& ticket, std::int64_t account_id, const std::string& batch_id,
    const domain::PageDefinition& page) const {
  return read_activity<committed::BatchMembersPage>(ticket, gate_, [&](sqlite::Connection& connection) {
    // The page reaches the query alone, as read_activity has no parameter through which the frame
    // could see it.
    return committed::read_batch_members_page(connection, account_id, batch_id, page);
  });
}

std::expected<committed::ExportDetail, domain::ViewError> ActivityReader::export_detail(
    const app::SessionTicket& ticket, std::int64_t export_id, bool include_filter,
    std::optional<std::int64_t> account_id) const {
  return read_activity<committed::ExportDetail>(ticket, gate_, [&](sqlite::Connection& connection) {
    return committed::read_export_event(connection, export_id, include_filter, account_id);
  });
}

}  // namespace tovren::committed_services
