// The self-check driver. Its checks are not written yet: every commit passes.
#include "application/import/commit/self_check.h"

namespace tovren::import_commit {

std::uint8_t commit_self_check(const SelfCheckContext& context) {
  (void)context;
  return kSelfCheckPassed;
}

std::uint8_t check_foreign_keys(sqlite::Connection& workspace) {
  auto check = workspace.prepare("PRAGMA foreign_key_check;");
  if (!check) return kSelfCheckQueryFailure;
  auto step = check->step();
  if (!step) return kSelfCheckQueryFailure;
  return *step == sqlite::StepResult::Row ? kSelfCheckForeignKeys : kSelfCheckPassed;
}

}  // namespace tovren::import_commit
