// The shared code vocabularies: import messages, admission and lease codes,
// the gateway and security bodies, and the durability codes with their
// mapping to the secure commands' kinds.
#include <gtest/gtest.h>

#include <set>
#include <nlohmann/json.hpp>

#include "app/gateway_errors.h"
#include "domain/outcome_codes.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren {
namespace {

// Codes are matched exactly. The lower-case form, the one with a trailing space and the empty text
// all get the general message, and so do the session codes, which have no import message of their
// own.
TEST(ImportMessages, Table) {
  struct Case {
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"WORKSPACE_LOCKED", "The workspace is not available right now."},
      {"APP_CLOSING", "The application is closing."},
      {"WORKSPACE_BUSY", "Workspace busy, try again."},
      {"CLEANUP_FAILED_RETRYABLE", "The import cleanup did not finish. Retry the cleanup before closing."},
      {"ACCOUNT_TRANSITION_STALE", "The account or file preview changed. Review the file again before replacement."},
      {"workspace_locked", "The import operation could not be completed."},
      {"APP_CLOSING ", "The import operation could not be completed."},
      {"SESSION_BUSY", "The import operation could not be completed."},
      {"SESSION_CLOSING", "The import operation could not be completed."},
      {"", "The import operation could not be completed."},
  };
  for (const auto& c : cases) {
    const auto error = domain::user_message_for_code(c.code);
    // The code comes back as it was given even when the message is the general one, so a caller
    // can still see which code was not in the table.
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message) << c.code;
    // A lookup by code alone fills in only the code and the message; the optional details stay
    // unset.
    EXPECT_FALSE(error.cause || error.step || error.reason || error.finding);
  }
}

TEST(RefusalCodes, Tables) {
  EXPECT_EQ(domain::admission_error_code(domain::AdmissionError::CloseBlockedUnknown), "CLOSE_BLOCKED_UNKNOWN");
  EXPECT_EQ(domain::lease_refusal_code(domain::LeaseRefusal::SessionStaleEpoch), "SESSION_STALE_EPOCH");
  EXPECT_EQ(domain::lease_refusal_code(domain::LeaseRefusal::SessionStorageFailed), "SESSION_STORAGE_FAILED");
  EXPECT_EQ(domain::security_error_kind_code(domain::SecurityErrorKind::RestoreRolledBack), "RESTORE_ROLLED_BACK");
  EXPECT_EQ(domain::security_error_kind_code(domain::SecurityErrorKind::BackupDestinationExists),
            "BACKUP_DESTINATION_EXISTS");
  EXPECT_EQ(domain::security_error_kind_code(domain::SecurityErrorKind::BackupDestinationUnsupported),
            "BACKUP_DESTINATION_UNSUPPORTED");
  EXPECT_EQ(domain::security_error_kind_code(domain::SecurityErrorKind::WorkspacePathUnsupported),
            "WORKSPACE_PATH_UNSUPPORTED");
}

TEST(GatewayBodies, Json) {
  using app::SecurityCommandError;
  using domain::SecurityErrorKind;
  // An absent retry time is left out of the body altogether, unlike the update status record,
  // which writes null for what it does not have.
  EXPECT_EQ(json::dump(app::security_error_json({SecurityErrorKind::Internal, std::nullopt})), R"({"code":"INTERNAL"})");
  EXPECT_EQ(json::dump(app::security_error_json({SecurityErrorKind::Throttled, 2000})),
            R"({"code":"THROTTLED","retry_after_ms":2000})");
  // Zero is a value and not an absence, so the key has to be written. A test for a non-zero number
  // in place of a present one would lose it.
  EXPECT_EQ(json::dump(app::security_error_json({SecurityErrorKind::Throttled, 0})),
            R"({"code":"THROTTLED","retry_after_ms":0})");
  // The third member comes out as "detail", and the unset retry time before it leaves no key
  // behind.
  EXPECT_EQ(json::dump(app::security_error_json({SecurityErrorKind::BackupDestinationUnsupported, std::nullopt,
                                                 "name_too_long"})),
            R"({"code":"BACKUP_DESTINATION_UNSUPPORTED","detail":"name_too_long"})");
  EXPECT_EQ(json::dump(app::gate_error_json(app::SessionGateError::app_closing())),
            R"({"code":"APP_CLOSING","message":"The application is closing."})");
  // The body carries the producer's message whatever the code.
  EXPECT_EQ(json::dump(app::gate_error_json({app::SessionGateErrorKind::PersistenceUnavailable, "x"})),
            R"({"code":"PERSISTENCE_UNAVAILABLE","message":"x"})");

  using domain::LeaseRefusal;
  // Six refusals become three codes, so the body does not tell a stale epoch from a locked
  // workspace. A busy session is PERSISTENCE_UNAVAILABLE here, whereas session_check_outcome_code
  // answers WORKSPACE_BUSY for the same refusal.
  const std::pair<LeaseRefusal, const char*> mapping[] = {
      {LeaseRefusal::WorkspaceLocked, "WORKSPACE_LOCKED"},
      {LeaseRefusal::SessionStaleEpoch, "WORKSPACE_LOCKED"},
      {LeaseRefusal::SessionBusy, "PERSISTENCE_UNAVAILABLE"},
      {LeaseRefusal::SessionClosing, "APP_CLOSING"},
      {LeaseRefusal::WriteUnacknowledged, "PERSISTENCE_UNAVAILABLE"},
      {LeaseRefusal::SessionStorageFailed, "PERSISTENCE_UNAVAILABLE"},
  };
  for (const auto& [refusal, code] : mapping) {
    // This goes through both steps, from the refusal to a gate error and from its kind to the
    // text, so a change in either one shows up here.
    EXPECT_EQ(app::session_gate_error_code(app::gate_error_for_refusal(refusal).kind), code);
  }
}

TEST(R5Error, CodesAndSecurityKinds) {
  using durability::R5Error;
  EXPECT_EQ(durability::r5_error_code(R5Error::KeyRandomFailed), "KEY_RANDOM_FAILED");
  // The casts from plain numbers pin the positions in the enumeration. An enumerator inserted
  // ahead of 23 would shift the later ones and fail these lines, even if each name still had its
  // right text.
  EXPECT_EQ(durability::r5_error_code(static_cast<R5Error>(23)), "KEY_REJECTED");
  EXPECT_EQ(durability::r5_error_code(static_cast<R5Error>(24)), "WORKSPACE_ROLLBACK_DETECTED");
  EXPECT_EQ(durability::r5_error_code(static_cast<R5Error>(57)), "R5_SEQUENCE_OVERFLOW");
  // The value after 57 has no text, and the lookup answers with an empty one.
  EXPECT_EQ(durability::r5_error_code(static_cast<R5Error>(58)), "");

  using domain::SecurityErrorKind;
  // The mapping starts from the text and is case-sensitive: "SECRET_REJECTED" is a wrong secret,
  // while "secret_rejected" falls to Internal. Several codes share a kind, as both the missing and
  // the tampered workspace data are reported as unreadable, so the original code cannot be
  // recovered from the kind.
  const std::pair<const char*, SecurityErrorKind> cases[] = {
      {"SECRET_REJECTED", SecurityErrorKind::WrongSecret},
      {"secret_rejected", SecurityErrorKind::Internal},
      {"META_MISSING", SecurityErrorKind::WorkspaceUnreadable},
      {"WORKSPACE_TAMPERED", SecurityErrorKind::WorkspaceUnreadable},
      {"ANCHOR_VERSION_UNSUPPORTED", SecurityErrorKind::WorkspaceUnsupported},
      {"SESSION_CLOSING", SecurityErrorKind::Busy},
      {"R5_WRITE_BUSY", SecurityErrorKind::Busy},
      {"SESSION_STALE_EPOCH", SecurityErrorKind::Internal},
      {"R5_CONNECTION_RETIRED", SecurityErrorKind::Internal},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(durability::security_error_from_code(code), kind) << code;

  // Every code text maps to some kind without surprises: the texts are
  // distinct.
  std::set<std::string_view> seen;
  // The loop runs over the numeric values below kR5ErrorCount, so a new code is covered once the
  // count includes it.
  for (int v = 0; v < durability::kR5ErrorCount; ++v) {
    // The second member of insert's result is false when the text is already in the set. Two codes
    // with the same text therefore fail, and the message gives the number of the later one.
    EXPECT_TRUE(seen.insert(durability::r5_error_code(static_cast<R5Error>(v))).second) << v;
  }
}

}  // namespace
}  // namespace tovren
