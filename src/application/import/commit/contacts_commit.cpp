// The contact branch of the engine, still to be written.
#include "application/import/commit/contacts_commit.h"

namespace tovren::import_commit {

std::expected<EngineOutcome, CommitError> commit_contacts_import(sqlite::Connection& workspace, EngineInputs& inputs,
                                                                 const StagedHeader& header,
                                                                 const Sha256Digest& running_fingerprint,
                                                                 CommitProgress& progress) {
  (void)workspace;
  (void)inputs;
  (void)header;
  (void)running_fingerprint;
  (void)progress;
  return std::unexpected(CommitError::Unmapped);
}

}  // namespace tovren::import_commit
