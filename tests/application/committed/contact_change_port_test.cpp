// The contact-change port's reads in the committed read frame over the
// standard imported history: phone validation, the fate of a request that
// was never applied (the snapshot's integrity and foreign-key checks pass),
// the history page of a contact without change events, the frame's refusal
// while the access gate is held exclusively, and the previews of changes to
// the holders of a decided number, which tell the transactions the decision
// gave to a contact the change keeps from the changed contacts' own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "application/committed/contact_change_port.h"
#include "application/committed/resolution_apply.h"
#include "domain/contact_change_replies.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_plan.h"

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

// 0522222222 decided for Basel (4000002 Conflict, Resolved, attributed to
// Basel); Dana, the other recorded holder, also holds 0533333333 alone
// (4000006 Matched to Dana).
TEST_F(ContactChangePortTest, PreviewsTellTheTransactionsADecisionGaveToAKeptContact) {
  namespace cc = domain::contact_change;
  const std::string shared(tovren::testing::StandardWorkspace::kSharedKey);
  const std::int64_t basel = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Basel'");
  const std::int64_t dana = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Dana'");
  const std::int64_t amal = id_of("SELECT contact_id FROM contact_effective WHERE display_name='Amal'");
  const committed::ResolutionRequest decision{
      shared, domain::DecisionAction::Activate, basel,
      id_of("SELECT generation_id FROM phone_key_current WHERE normalized_key='" + shared + "'"), revision()};
  auto decided = ResolutionWriter(ticket(), domain::shared_built_in_rule_set())
                     .apply_resolution(decision, "2026-12-18T01:02:03.004+02:00");
  ASSERT_TRUE(decided.has_value()) << decided.error().code;

  struct Case {
    const char* what;
    cc::Action action;
    std::uint64_t affected, unmatched, review, others, others_review;
  };
  const Case cases[] = {
      {"the holder the decision did not choose", cc::RemoveContact{dana}, 2, 1, 1, 1, 1},
      {"the chosen holder", cc::RemoveContact{basel}, 1, 0, 1, 0, 0},
      {"both holders", cc::RemoveContacts{{basel, dana}}, 2, 2, 0, 0, 0},
      {"the unchosen holder among others", cc::RemoveContacts{{amal, dana}}, 4, 3, 1, 1, 1},
      {"a new holder of the decided number", cc::AddPhone{amal, "0522222222"}, 1, 0, 0, 1, 0},
  };
  const std::string revision_text = cc::decimal_text(revision());
  for (const Case& c : cases) {
    std::optional<committed::ContactChangeResult<committed::ContactChangePlan>> planned;
    read_workspace([&](sqlite::Connection& connection) {
      planned = committed::plan_contact_change(connection, {std::string(64, 'e'), revision_text, c.action},
                                               *domain::shared_built_in_rule_set(), "VIEW_STALE");
    });
    ASSERT_TRUE(planned && planned->has_value()) << c.what;
    const committed::ContactChangePreview& preview = (*planned)->preview;
    EXPECT_EQ(preview.affected_transaction_count, c.affected) << c.what;
    EXPECT_EQ(preview.impact.transactions_becoming_unmatched, c.unmatched) << c.what;
    EXPECT_EQ(preview.impact.transactions_becoming_needs_review, c.review) << c.what;
    EXPECT_EQ(preview.other_contact_transaction_count, c.others) << c.what;
    EXPECT_EQ(preview.other_contact_needs_review_count, c.others_review) << c.what;
    const std::string json = committed::write_preview_json(preview);
    EXPECT_NE(json.find("\"other_contact_transaction_count\":" + std::to_string(c.others) +
                        ",\"other_contact_needs_review_count\":" + std::to_string(c.others_review) + ","),
              std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace contact_change_port_test
}  // namespace tovren::committed_services
