// The activity reader: the read port behind the activity commands. Its three
// operations each run in a frame of their own: a shared hold of the
// session's access gate taken without waiting (refused: WORKSPACE_BUSY),
// the workspace lease in read mode, a private verified snapshot, the body,
// then the session checked again, whose refusal replaces the body's result.
// Unlike the committed views the frame reads no workspace state and no
// matching freshness; the members page compares its page revision itself.
//
// Built once per session by the session services registry; safe from any
// thread, one snapshot per calling thread. Nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "domain/activity_filter.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"
#include "infrastructure/committed/activity_feed.h"

namespace tovren::committed_services {

class ActivityReader {
 public:
  explicit ActivityReader(std::shared_ptr<app::WorkspaceAccessGate> gate) : gate_(std::move(gate)) {}

  // committed::read_activity_page in a frame of its own.
  std::expected<committed::ActivityPage, domain::ViewError> activity_page(
      const app::SessionTicket& ticket, const domain::ActivityFilter& filter,
      const std::optional<domain::ActivityKey>& cursor, std::uint32_t limit) const;

  // committed::read_batch_members_page in a frame of its own.
  std::expected<committed::BatchMembersPage, domain::ViewError> batch_members_page(
      const app::SessionTicket& ticket, std::int64_t account_id, const std::string& batch_id,
      const domain::PageDefinition& page) const;

  // committed::read_export_event in a frame of its own.
  std::expected<committed::ExportDetail, domain::ViewError> export_detail(const app::SessionTicket& ticket,
                                                                          std::int64_t export_id, bool include_filter,
                                                                          std::optional<std::int64_t> account_id) const;

 private:
  std::shared_ptr<app::WorkspaceAccessGate> gate_;
};

}  // namespace tovren::committed_services
