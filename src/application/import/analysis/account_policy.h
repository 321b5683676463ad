// The account policy of a staged statement: how the account named in column D
// relates to the workspace's current account (the account of the head
// activation). The file has no account rows, names the current account,
// establishes the first account of an empty workspace, or replaces the
// current account; or the import cannot go on: several accounts in one file
// (MULTIPLE_ACCOUNTS_IN_FILE), no current account chosen among several
// (ACCOUNT_CHOICE_REQUIRED), or an inconsistent workspace or a failed read
// (PERSISTENCE_FAILURE).
//
// Contract: runs on the attempt's import host thread; reads the scratch
// database and the workspace snapshot, writes neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "application/import/analysis/analysis_context.h"
#include "domain/account_policy.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/workspace_read_error.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// The account value of the staged statement: none (no row has a non-blank
// raw_d), one (all non-blank values equal byte for byte) or several.
struct StatementAccount {
  enum class Kind : std::uint8_t { None, One, Several };
  Kind kind = Kind::None;
  std::string value;  // One only: the text exactly as staged
  bool operator==(const StatementAccount&) const = default;
};

// Walks the distinct raw_d values of all staged rows in byte order, one query
// per value, and stops at the second distinct non-blank value. Cancelled, or
// Scratch for a failed query.
AnalysisResult<StatementAccount> list_staged_account_numbers(sqlite::Connection& scratch, AnalysisContext& context);

using committed::ActivationHead;

struct AccountDecision {
  std::optional<ActivationHead> head;
  domain::AccountCheckKind kind = domain::AccountCheckKind::NoAccountRows;
};
enum class AccountHeadRefusal : std::uint8_t { SeveralAccountValues, NoHeadSeveralAccounts, NoHeadOneAccount };
using AccountHeadFailure = std::variant<AccountHeadRefusal, committed::WorkspaceReadError>;

// The decision, first rule that applies: no head with exactly one committed
// account is refused; several values are refused; with a head the file has
// no value (NoAccountRows), the head's value (Same) or another (Replace);
// without a head, two or more accounts are refused, else NoAccountRows or
// Establish.
std::expected<AccountDecision, AccountHeadFailure> read_account_head(sqlite::Connection& snapshot,
                                                                     const StatementAccount& statement);

// The policy of a decision with the summaries of the current and the
// incoming account.
std::expected<domain::AccountPolicy, committed::WorkspaceReadError> build_account_check(
    sqlite::Connection& snapshot, const AccountDecision& decision, const StatementAccount& statement);

// The step: Scratch when the scratch database is unavailable; the walk's
// Cancelled and Scratch; a refusal or read failure as its finding or as
// AccountChoiceRequired.
AnalysisResult<domain::AccountPolicy> classify_account_policy(staging::ScratchDb& db, AnalysisContext& context,
                                                              database::ReadSnapshot& snapshot);

}  // namespace tovren::analysis
