// The activity reader's frame and operations.
#include "application/committed/activity_reader.h"

#include <utility>

#include "app/leased_read.h"

namespace tovren::committed_services {
namespace {

constexpr std::string_view kUnavailable = "PERSISTENCE_UNAVAILABLE";

// The frame around `read` (snapshot connection -> expected<T, ViewError>):
// the body's own error keeps its code; the frame's failures are codes alone.
template <typename T, typename Read>
std::expected<T, domain::ViewError> read_activity(const app::SessionTicket& ticket,
                                                  const std::shared_ptr<app::WorkspaceAccessGate>& gate, Read&& read) {
  std::optional<T> value;
  std::optional<domain::ViewError> body_error;
  auto done = app::run_leased_read(
      ticket, kUnavailable,
      [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
        auto result = read(snapshot.connection());
        if (!result) {
          body_error = std::move(result.error());
          return std::unexpected(body_error->code);
        }
        value.emplace(std::move(*result));
        return {};
      },
      app::committed_read_options(gate));
  if (!done) {
    if (body_error && body_error->code == done.error()) return std::unexpected(std::move(*body_error));
    return std::unexpected(domain::view_error(done.error()));
  }
  if (!value) return std::unexpected(domain::persistence_unavailable());
  return std::move(*value);
}

}  // namespace

std::expected<committed::ActivityPage, domain::ViewError> ActivityReader::activity_page(
    const app::SessionTicket& ticket, const domain::ActivityFilter& filter,
    const std::optional<domain::ActivityKey>& cursor, std::uint32_t limit) const {
  return read_activity<committed::ActivityPage>(ticket, gate_, [&](sqlite::Connection& connection) {
    return committed::read_activity_page(connection, filter, cursor, limit);
  });
}

std::expected<committed::BatchMembersPage, domain::ViewError> ActivityReader::batch_members_page(
    const app::SessionTicket& ticket, std::int64_t account_id, const std::string& batch_id,
    const domain::PageDefinition& page) const {
  return read_activity<committed::BatchMembersPage>(ticket, gate_, [&](sqlite::Connection& connection) {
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
