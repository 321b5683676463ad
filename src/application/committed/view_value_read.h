// One read of a value on a snapshot of a session, for the committed services
// whose reads answer a view error.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/leased_read.h"
#include "domain/view_error.h"

namespace tovren::committed_services {

// Runs `read` (snapshot connection -> expected<T, ViewError>) on a snapshot
// of the ticket's session with `options`. The read's own error keeps its
// message; the frame's failures are their codes alone; a value dropped
// because the session changed while it was read is PERSISTENCE_UNAVAILABLE.
template <typename T, typename Read>
std::expected<T, domain::ViewError> read_view_value(const app::SessionTicket& ticket, std::string_view failure_code,
                                                    const app::LeasedReadOptions& options, Read&& read) {
  std::optional<T> value;
  std::optional<domain::ViewError> body_error;
  auto done = app::run_leased_read(
      ticket, failure_code,
      [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
        auto result = read(snapshot.connection());
        if (!result) {
          body_error = std::move(result.error());
          return std::unexpected(body_error->code);
        }
        value.emplace(std::move(*result));
        return {};
      },
      options);
  if (!done) {
    if (body_error && body_error->code == done.error()) return std::unexpected(std::move(*body_error));
    return std::unexpected(domain::view_error(done.error()));
  }
  if (!value) return std::unexpected(domain::persistence_unavailable());
  return std::move(*value);
}

}  // namespace tovren::committed_services
