// The contact-change port's reads in the committed read frame over the
// standard imported history: phone validation, the fate of a request that
// was never applied (the snapshot's integrity and foreign-key checks pass),
// the history page of a contact without change events, and the frame's
// refusal while the access gate is held exclusively.
#include <gtest/gtest.h>

#include "application/committed/contact_change_port.h"
#include "domain/contact_change_replies.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace tovren::committed_services {
namespace contact_change_port_test {
namespace {

class ContactChangePortTest : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  ContactChangePort port_{gate_, domain::shared_built_in_rule_set()};
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state WHERE singleton=1"); }
};

TEST_F(ContactChangePortTest, ReadsThroughTheFrame) {
  auto validation = port_.validate_phone(ticket(), revision(), "0522222222", std::nullopt);
  ASSERT_TRUE(validation.has_value()) << validation.error().code;
  EXPECT_EQ(validation->shared_holder_count, 2U);

  auto resolved = port_.resolve_outcome(ticket(), std::string(64, 'd'));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->state, "NotApplied") << (resolved->unknown_because ? resolved->unknown_because->code : "");

  const std::int64_t amal = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Amal'");
  auto page = port_.history_page(ticket(), amal, {0, 20, std::nullopt});
  ASSERT_TRUE(page.has_value()) << page.error().code;
  EXPECT_EQ(page->count, 0);
  EXPECT_EQ(page->revision, domain::contact_change::decimal_text(revision()));
}

TEST_F(ContactChangePortTest, FoldsAFrameRefusalIntoAnUnknownFate) {
  ASSERT_TRUE(gate_->try_acquire_exclusive());
  auto validation = port_.validate_phone(ticket(), revision(), "0522222222", std::nullopt);
  ASSERT_FALSE(validation.has_value());
  EXPECT_EQ(validation.error().code, "WORKSPACE_BUSY");
  auto resolved = port_.resolve_outcome(ticket(), std::string(64, 'd'));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->state, "Unknown");
  ASSERT_TRUE(resolved->unknown_because.has_value());
  EXPECT_EQ(resolved->unknown_because->code, "WORKSPACE_BUSY");
  gate_->release_exclusive();
}

}  // namespace
}  // namespace contact_change_port_test
}  // namespace tovren::committed_services
