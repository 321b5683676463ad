// The session's workspace lease as the write discipline's admission: a
// WriteAdmission that takes the lease of a captured session in writer mode
// (never waiting) and hands the write the session's primary connection.
// Refusals are recorded in the session event log before they are answered.
#pragma once

#include <expected>
#include <memory>

#include "app/session_controller.h"
#include "app/workspace_lease.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::keys {

class SessionWriteAdmission final : public r5::WriteAdmission {
 public:
  explicit SessionWriteAdmission(app::SessionTicket ticket) : ticket_(std::move(ticket)) {}
  std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> acquire_write_lease() override;

 private:
  app::SessionTicket ticket_;
};

// The same over a lease the caller already holds (the lease stays the
// caller's; the returned admission hands it out once).
std::unique_ptr<r5::WriteAdmission> admission_over_lease(app::WorkspaceLease& lease);

}  // namespace tovren::keys
