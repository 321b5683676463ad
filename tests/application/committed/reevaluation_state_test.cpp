// The rule-state read of the session's re-evaluation port on real
// workspaces: a new workspace needs nothing, a missing classification needs
// a re-evaluation, an older active rule version with unchanged matching
// rules can be adopted; the read is refused while a re-evaluation holds the
// gate and answered with the session's code once the session is gone.
#include <gtest/gtest.h>

#include "application/committed/reevaluation_port.h"
#include "application/committed/reevaluation_start.h"
#include "committed_workspace.h"

namespace tovren::operations {
namespace state_test {

class ReevaluationStateRead : public testing::CommittedWorkspaceFixture {
 protected:
  std::expected<domain::ReevaluationState, std::string> read() {
    SessionReevaluationPort port(ticket());
    return port.state(ticket(), domain::built_in_rule_set());
  }
};

TEST_F(ReevaluationStateRead, ANewWorkspaceIsCurrent) {
  const auto state = read();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, (domain::ReevaluationState{"v2-reviewed", "v2-reviewed", false, false, "0"}));
}

TEST_F(ReevaluationStateRead, AMissingClassificationNeedsAReevaluation) {
  write("UPDATE workspace_state SET classified_fingerprint=NULL, preview_revision=41 WHERE singleton=1;");
  EXPECT_EQ(read(), (domain::ReevaluationState{"v2-reviewed", "v2-reviewed", true, false, "41"}));
  // Another fingerprint than the running rules' is the same.
  write("UPDATE workspace_state SET classified_fingerprint=zeroblob(32) WHERE singleton=1;");
  EXPECT_EQ(read(), (domain::ReevaluationState{"v2-reviewed", "v2-reviewed", true, false, "41"}));
}

TEST_F(ReevaluationStateRead, AnOlderRuleVersionWithTheSameMatchingCanBeAdopted) {
  // Every workspace registers the earlier rule version too.
  write("UPDATE workspace_state SET active_rule_version='v1-reviewed' WHERE singleton=1;");
  EXPECT_EQ(read(), (domain::ReevaluationState{"v2-reviewed", "v1-reviewed", false, true, "0"}));
}

TEST_F(ReevaluationStateRead, TheReadAnswersBusyAndSessionCodes) {
  ReevaluationServices services;
  services.port = std::make_shared<SessionReevaluationPort>(ticket());
  services.rules = domain::shared_built_in_rule_set();
  services.admission = std::make_shared<app::WorkspaceAccessGate>();
  {
    app::AccessGateHold running(services.admission, app::AccessGateHold::Mode::Exclusive);
    EXPECT_EQ(read_reevaluation_state(services, ticket()), std::unexpected(std::string("WORKSPACE_BUSY")));
  }
  EXPECT_TRUE(read_reevaluation_state(services, ticket()));
  app::SessionTicket stale = ticket();
  stale.epoch += 1000;
  EXPECT_EQ(read_reevaluation_state(services, stale), std::unexpected(std::string("WORKSPACE_LOCKED")));
  close_session();
  EXPECT_EQ(read_reevaluation_state(services, ticket()), std::unexpected(std::string("APP_CLOSING")));
}

}  // namespace state_test
}  // namespace tovren::operations
