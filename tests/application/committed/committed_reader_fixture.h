// The imported standard workspace with a committed reader over it (a gate of
// its own and the built-in rules), for the tests of the commands that read
// through the reader.
#pragma once

#include <memory>

#include "app/workspace_access_gate.h"
#include "application/committed/committed_reader.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace tovren::testing {

class CommittedReaderFixture : public ImportedWorkspaceFixture {
 protected:
  committed_services::CommittedReader reader_{std::make_shared<app::WorkspaceAccessGate>(),
                                              domain::shared_built_in_rule_set()};
};

}  // namespace tovren::testing
