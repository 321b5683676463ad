// The commit error tables.
#include "application/import/commit/commit_error.h"

#include <string>

namespace tovren::import_commit {
namespace {

// Turns the failure kinds of the commit and of the attempt checks into an import error body, and a
// body's code into the state the attempt then shows. Commit kinds get code, cause and message from
// commit_error_message; attempt errors get theirs from commit_error_code. commit_refusal_body
// compares the resulting code by its text, so a code changed in one table must change there too,
// or the attempt falls to state 6.
constexpr std::string_view kRolledBack = "IMPORT_ROLLED_BACK";

// The cause stays unset unless given, and it comes before the message, so a caller that wants only
// its own message passes nullopt for the cause.
domain::ImportError body(std::string_view code, std::optional<std::string_view> cause = std::nullopt,
                         std::string_view message = domain::kDefaultImportMessage) {
  domain::ImportError error;
  error.code = std::string(code);
  error.message = std::string(message);
  if (cause) error.cause = std::string(*cause);
  return error;
}

}  // namespace

// The mapping changes the answer: ClockUnavailable alone gives CLOCK_UNAVAILABLE, but once mapped
// gives IMPORT_ROLLED_BACK with cause PERSISTENCE_FAILURE. Mapping twice is harmless, since
// neither result is itself remapped.
CommitError map_engine_error(CommitError kind) {
  switch (kind) {
    case CommitError::AcksIncomplete:
    case CommitError::StagingUnavailable:
      return CommitError::EngineSnapshotIntegrity;
    case CommitError::PersistenceFailure:
    case CommitError::ClockUnavailable:
      return CommitError::EnginePersistence;
    default:
      return kind;
  }
}

domain::ImportError commit_error_message(CommitError kind) {
  // Bytes 0 to 15 have no enumerators, so they are tested before the switch; there they would fall
  // to INTERNAL_ERROR. Byte 7, for example, gives IMPORT_ROLLED_BACK with cause SELF_CHECK_FAILED,
  // and which check failed is lost.
  if (is_self_check_failure(kind)) return body(kRolledBack, "SELF_CHECK_FAILED");
  switch (kind) {
    case CommitError::EngineStale: return body("STALE_PREVIEW");
    // Here SNAPSHOT_INTEGRITY is the cause of a rollback, while for a token or digest mismatch
    // below it is the code itself.
    case CommitError::EngineSnapshotIntegrity: return body(kRolledBack, "SNAPSHOT_INTEGRITY");
    case CommitError::EnginePersistence: return body(kRolledBack, "PERSISTENCE_FAILURE");
    case CommitError::EngineConstraint: return body(kRolledBack, "CONSTRAINT");
    case CommitError::ContactLimitExceeded: return body("CONTACT_LIMIT_EXCEEDED");
    case CommitError::NotCommittable: return body("BLOCKING_FINDINGS");
    case CommitError::UnsupportedSnapshot: return body("UNSUPPORTED_SNAPSHOT");
    case CommitError::AcksIncomplete: return body("ACKS_INCOMPLETE");
    case CommitError::TokenMismatch:
    case CommitError::DigestMismatch: return body("SNAPSHOT_INTEGRITY");
    case CommitError::StalePreview: return body("STALE_PREVIEW");
    case CommitError::CommitInProgress: return body("COMMIT_IN_PROGRESS");
    case CommitError::Unmapped: return body("INTERNAL_ERROR");
    case CommitError::PersistenceFailure: return body(kRolledBack, "PERSISTENCE_FAILURE");
    case CommitError::ClockUnavailable: return body("CLOCK_UNAVAILABLE");
    case CommitError::StagingUnavailable: return body("STAGING_UNAVAILABLE");
    case CommitError::OutcomeUnknown: return body("COMMIT_OUTCOME_UNKNOWN");
    // The code decides the state that follows: this kind leads to 2, the other two account kinds
    // to 7.
    case CommitError::AccountTransitionRequired:
      return body("ACCOUNT_TRANSITION_REQUIRED", std::nullopt, "Confirm account replacement to save this statement.");
    case CommitError::AccountTransitionStale:
      return body("ACCOUNT_TRANSITION_STALE", std::nullopt,
                  "The account or file preview changed. Review the file again before replacement.");
    case CommitError::AccountChoiceRequired:
      return body("ACCOUNT_CHOICE_REQUIRED", std::nullopt, "Choose the current account before importing a statement.");
    default: return body("INTERNAL_ERROR");
  }
}

domain::ImportError commit_error_code(const AttemptError& error) {
  switch (error.kind) {
    case AttemptErrorKind::Finding:
      // A Finding error that carries no finding code still gets an answer, INTERNAL_ERROR, instead
      // of reading an empty optional.
      return domain::user_message_for_code(
          error.finding ? domain::finding_code_name(*error.finding) : std::string_view("INTERNAL_ERROR"));
    case AttemptErrorKind::SourceUnreadable: return domain::user_message_for_code("SOURCE_UNREADABLE");
    case AttemptErrorKind::ImportCancelled: return domain::user_message_for_code("IMPORT_CANCELLED");
    case AttemptErrorKind::WorkspaceBusy: return domain::user_message_for_code("WORKSPACE_BUSY");
    case AttemptErrorKind::AccountChoiceMissing:
    case AttemptErrorKind::AccountChoiceRequired: return domain::user_message_for_code("ACCOUNT_CHOICE_REQUIRED");
    case AttemptErrorKind::ImportInProgress: return domain::user_message_for_code("IMPORT_IN_PROGRESS");
    case AttemptErrorKind::InvalidState: return domain::user_message_for_code("INVALID_STATE");
    case AttemptErrorKind::CommitInProgress: return domain::user_message_for_code("COMMIT_IN_PROGRESS");
    case AttemptErrorKind::CommitOutcomeUnknown: return domain::user_message_for_code("COMMIT_OUTCOME_UNKNOWN");
    case AttemptErrorKind::AlreadyTerminal: return domain::user_message_for_code("ALREADY_TERMINAL");
    case AttemptErrorKind::StalePreview: return domain::user_message_for_code("STALE_PREVIEW");
    // Both mismatches share one code, so the body does not tell which of the two differed.
    case AttemptErrorKind::TokenMismatch:
    case AttemptErrorKind::DigestMismatch: return domain::user_message_for_code("SNAPSHOT_INTEGRITY");
    case AttemptErrorKind::NotSealed: return domain::user_message_for_code("NOT_SEALED");
    case AttemptErrorKind::DuplicateSourceAckRequired:
    case AttemptErrorKind::DuplicateSourceAckRequiredAgain:
      return domain::user_message_for_code("DUPLICATE_SOURCE_ACK_REQUIRED");
    case AttemptErrorKind::AccountTransitionRequired: return domain::user_message_for_code("ACCOUNT_TRANSITION_REQUIRED");
    case AttemptErrorKind::AccountTransitionStale: return domain::user_message_for_code("ACCOUNT_TRANSITION_STALE");
    case AttemptErrorKind::ContactLimitExceeded: return domain::user_message_for_code("CONTACT_LIMIT_EXCEEDED");
    case AttemptErrorKind::RestorationChoiceInvalid:
      return domain::user_message_for_code("CONTACT_RESTORATION_CHOICE_INVALID");
    // The Internal kinds, numbered or not, end here, as does a byte outside the enumeration.
    default: return domain::user_message_for_code("INTERNAL_ERROR");
  }
}

// Codes not listed end in 6: CLOCK_UNAVAILABLE is treated like IMPORT_ROLLED_BACK. A new code that
// should keep the preview usable has to be added to the first line.
std::uint8_t commit_refusal_body(std::string_view code) {
  if (code == "ACKS_INCOMPLETE" || code == "BLOCKING_FINDINGS" || code == "ACCOUNT_TRANSITION_REQUIRED") return 2;
  if (code == "STALE_PREVIEW" || code == "ACCOUNT_CHOICE_REQUIRED" || code == "ACCOUNT_TRANSITION_STALE") return 7;
  if (code == "COMMIT_OUTCOME_UNKNOWN") return 8;
  return 6;
}

}  // namespace tovren::import_commit
