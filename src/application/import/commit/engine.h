// The commit engine: the body of the commit's write transaction. From the
// sealed attempt alone it decides whether the import may still be written,
// rechecks against the live workspace everything the preview showed,
// allocates the identifiers, writes the statement import (or hands a contact
// import to its own body), runs the self-check, writes the committed_import
// row last and moves the workspace's preview revision on.
//
// It never commits or rolls back: any failure it answers makes the write
// transaction roll the whole import back. An import whose confirmation token
// is already committed is answered from the stored row, and nothing is
// written.
//
// Contract: runs on the attempt's host thread inside the write transaction
// (the workspace connection held exclusively, foreign keys deferred), with
// the attempt's borrowed scratch store; keeps nothing between commits.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "application/import/commit/commit_error.h"
#include "application/import/commit/commit_reads.h"
#include "application/import/commit/staged_rows.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"
#include "platform/clock.h"

namespace tovren::import_commit {

// The user's acknowledgement of an account replacement: the new account
// number and the activation it replaces.
struct AccountTransitionAck {
  std::string account;
  std::int64_t activation_id = 0;
  bool operator==(const AccountTransitionAck&) const = default;
};

// The account decision classes of a statement import.
inline constexpr std::uint8_t kAccountNoNumber = 0;
inline constexpr std::uint8_t kAccountSame = 1;
inline constexpr std::uint8_t kAccountFirstImport = 2;
inline constexpr std::uint8_t kAccountReplacement = 3;

// What the preview showed of the statement's account, and the user's
// acknowledgement of a replacement.
struct StatementContext {
  std::optional<std::int64_t> head_activation_id;
  std::uint8_t decision_class = kAccountNoNumber;
  std::optional<std::string> account_number;
  std::optional<AccountTransitionAck> ack;
};

using ClockPort = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

struct EngineInputs {
  staging::ScratchDb& store;          // the borrowed scratch store (its connection is the scratch connection)
  const staging::SealRecord& sealed;  // what the attempt kept when it was sealed
  ClockPort clock;
  // (stage 3, units done, units in all) as the work goes on (CommitProgress);
  // may be empty.
  std::function<void(std::uint8_t, std::uint64_t, std::uint64_t)> progress;
  const domain::RuleSet& rules;
  Sha256Digest token{};         // the confirmation token given to the confirm
  Sha256Digest final_digest{};  // the final digest given to the confirm
  std::optional<StatementContext> statement;  // statement imports only
};

struct EngineOutcome {
  std::optional<RestorationResult> restoration;  // contact imports only
  std::string committed_at;
  std::int64_t import_id = 0;
  std::int64_t records_read = 0;
  std::int64_t new_transactions = 0;
  std::int64_t new_contacts = 0;
  std::int64_t duplicate_records = 0;
  std::int64_t in_file_duplicates = 0;
  std::int64_t empty_rows = 0;
  std::int64_t empty_cards = 0;
  bool newly_committed = false;
  bool operator==(const EngineOutcome&) const = default;
};

std::expected<EngineOutcome, CommitError> commit_engine_run(sqlite::Connection& workspace, EngineInputs& inputs);

struct AccountDecision {
  std::uint8_t decision_class = kAccountNoNumber;
  std::optional<std::int64_t> head_activation_id;
  std::optional<std::string> account_number;  // the statement's number, classes 1 to 3
};

// The statement's account decision recomputed from the workspace and
// compared with the preview and the acknowledgement.
std::expected<AccountDecision, CommitError> recheck_account_transition(sqlite::Connection& workspace,
                                                                       sqlite::Connection& scratch,
                                                                       const StatementContext& context);

}  // namespace tovren::import_commit
