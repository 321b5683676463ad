// The imported standard workspace with a committed reader over it (a gate of
// its own and the built-in rules), for the tests of the commands that read
// through the reader.
#pragma once

#include <memory>
#include <string>

#include "app/workspace_access_gate.h"
#include "application/committed/committed_reader.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace tovren::testing {

class CommittedReaderFixture : public ImportedWorkspaceFixture {
 protected:
  committed_services::CommittedReader reader_{std::make_shared<app::WorkspaceAccessGate>(),
                                              domain::shared_built_in_rule_set()};

  // A decision for the shared key and a statement of ACC-3 matching it: the
  // ACC-3 conflict is resolved, ACC-1's result for that key is left stale.
  void commit_acc3_over_the_resolved_shared_key() {
    activate_resolution(std::string(StandardWorkspace::kSharedKey), contact_id_of("Dana"));
    StatementRaw row = merchant_row("6000001", std::string(StandardWorkspace::kSharedKey), "ACC-3");
    row[15].clear();
    row[25].clear();
    commit_statement({row}, source_file(0x63));
  }
};

}  // namespace tovren::testing
