// The account walk of the staged rows, the decision over the workspace's
// head and accounts, and the policy built from it.
#include "application/import/analysis/account_policy.h"

#include "domain/interpretation/blank_text.h"
#include "infrastructure/committed/account_overview.h"

namespace tovren::analysis {
namespace {

using committed::WorkspaceReadError;
using domain::AccountCheckKind;

}  // namespace

// Turns the account numbers of the staged rows into an account policy, or an error. This walk
// reduces the rows to no number, one or several; read_account_head weighs that against the
// workspace's head and account count; build_account_check fills in the details.
// classify_account_policy runs them in that order, using the scratch connection for staged rows
// and one snapshot for both workspace steps, so the decision and the details describe the same
// state.
AnalysisResult<StatementAccount> list_staged_account_numbers(sqlite::Connection& scratch, AnalysisContext& context) {
  StatementAccount account;
  std::optional<std::string> position;
  while (true) {
    // 1.
    if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
    // 2.
    auto s =
        scratch.prepare_cached(position ? "SELECT raw_d FROM transactions WHERE raw_d > ?1 ORDER BY raw_d ASC LIMIT 1;"
                                        : "SELECT raw_d FROM transactions ORDER BY raw_d ASC LIMIT 1;");
    // The strict comparison skips repeats, so each step gives the next distinct value: rows A, A,
    // B take one step to A and one to B, then one that finds nothing.
    if (!s || (position && !s->bind_text(1, *position))) return std::unexpected(AnalysisError::scratch());
    auto step = s->step();
    if (!step) return std::unexpected(AnalysisError::scratch());
    if (*step == sqlite::StepResult::Done) return account;
    // SQLite sorts NULL and numbers before text and blobs after it, so the walk meets a value of
    // another type unless it has already ended early.
    if (s->column_type(0) != sqlite::ColumnType::Text) return std::unexpected(AnalysisError::scratch());
    std::string value(s->column_text(0));
    // 3.
    if (!domain::interpretation::is_blank_text(value)) {
      // Values are distinct, so a second one that is not blank settles the answer and the rest
      // need not be read. Blank values leave the account as it was but still move the position on;
      // otherwise the walk would find the same blank forever.
      if (account.kind == StatementAccount::Kind::One) return StatementAccount{StatementAccount::Kind::Several, {}};
      account = StatementAccount{StatementAccount::Kind::One, value};
    }
    // 4.
    position = std::move(value);
  }
}

// The order of the refusals decides which one is answered. With no head and one account, a file
// with several numbers gives NoHeadOneAccount; with no head and three accounts, the same file
// gives SeveralAccountValues.
std::expected<AccountDecision, AccountHeadFailure> read_account_head(sqlite::Connection& snapshot,
                                                                     const StatementAccount& statement) {
  // 1.
  auto head = committed::read_activation_head(snapshot);
  // Two levels: the outer value says whether the read worked, the inner one whether a head exists.
  if (!head) return std::unexpected(head.error());
  auto count = committed::count_committed_accounts(snapshot);
  if (!count) return std::unexpected(count.error());
  // 2.
  if (!*head && *count == 1) return std::unexpected(AccountHeadRefusal::NoHeadOneAccount);
  // 3.
  if (statement.kind == StatementAccount::Kind::Several)
    return std::unexpected(AccountHeadRefusal::SeveralAccountValues);
  const bool has_value = statement.kind == StatementAccount::Kind::One;
  // 4.
  if (*head) {
    AccountCheckKind kind = AccountCheckKind::NoAccountRows;
    // An exact comparison of the stored text. With head A, a file of A gives Same and a file of B
    // gives Replace; a file with only blank numbers keeps NoAccountRows.
    if (has_value) kind = statement.value == (*head)->raw_d ? AccountCheckKind::Same : AccountCheckKind::Replace;
    // Beyond this point there is no head. A count of one was refused above and two or more is
    // refused next, so Establish is reached only for a workspace without accounts.
    return AccountDecision{std::move(*head), kind};
  }
  // 5.
  if (*count >= 2) return std::unexpected(AccountHeadRefusal::NoHeadSeveralAccounts);
  // 6.
  return AccountDecision{std::nullopt, has_value ? AccountCheckKind::Establish : AccountCheckKind::NoAccountRows};
}

// Expects the decision and the statement that produced it, read from this same snapshot. The
// incoming part stays empty when the file names no account.
std::expected<domain::AccountPolicy, WorkspaceReadError> build_account_check(sqlite::Connection& snapshot,
                                                                             const AccountDecision& decision,
                                                                             const StatementAccount& statement) {
  // 1.
  domain::AccountPolicy policy;
  policy.kind = decision.kind;
  if (decision.head) policy.head_activation_id = decision.head->activation_id;
  // 2.
  if (decision.head) {
    auto current = committed::read_account_overview(snapshot, decision.head->account_id);
    if (!current) return std::unexpected(current.error());
    policy.current = std::move(*current);
  }
  // 3, 4.
  if (decision.kind == AccountCheckKind::NoAccountRows || statement.kind != StatementAccount::Kind::One) return policy;
  policy.incoming_raw_d = statement.value;
  domain::IncomingAccount incoming;
  // Starts as the file's number, so an account the workspace does not know still has something to
  // show.
  incoming.account = statement.value;
  auto s = snapshot.prepare("SELECT account_id FROM account WHERE raw_d=?1");
  if (!s) return std::unexpected(WorkspaceReadError::storage(s.error()));
  if (auto b = s->bind_text(1, statement.value); !b) return std::unexpected(WorkspaceReadError::storage(b.error()));
  auto step = s->step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  // No row is a normal case, not an error: the number is new here, and incoming goes out without
  // an id, label, balance or history.
  if (*step == sqlite::StepResult::Row) {
    if (s->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(WorkspaceReadError::storage());
    auto summary = committed::read_account_overview(snapshot, s->column_int64(0));
    if (!summary) return std::unexpected(summary.error());
    if (*summary) {
      incoming.account_id = (*summary)->account_id;
      incoming.account = std::move((*summary)->account);
      incoming.label = std::move((*summary)->label);
      incoming.latest_balance = std::move((*summary)->latest_balance);
      incoming.transaction_history = std::move((*summary)->transaction_history);
    }
  }
  policy.incoming = std::move(incoming);
  return policy;
}

AnalysisResult<domain::AccountPolicy> classify_account_policy(staging::ScratchDb& db, AnalysisContext& context,
                                                              database::ReadSnapshot& snapshot) {
  using domain::FindingCode;
  // 1.
  auto scratch = available_connection(db);
  if (!scratch) return std::unexpected(scratch.error());
  // 2.
  auto statement = list_staged_account_numbers(**scratch, context);
  if (!statement) return std::unexpected(statement.error());
  // 3, 4.
  auto decision = read_account_head(snapshot.connection(), *statement);
  if (!decision) {
    // The error holds either a refusal or a failed read; a failed read skips the switch and ends
    // as PersistenceFailure.
    if (const auto* refusal = std::get_if<AccountHeadRefusal>(&decision.error())) {
      switch (*refusal) {
        case AccountHeadRefusal::SeveralAccountValues:
          return std::unexpected(AnalysisError::of_finding(FindingCode::MultipleAccountsInFile));
        case AccountHeadRefusal::NoHeadSeveralAccounts:
          return std::unexpected(AnalysisError::account_choice_required());
        // Leaves the switch only, and so shares the PersistenceFailure below with failed reads.
        case AccountHeadRefusal::NoHeadOneAccount: break;
      }
    }
    return std::unexpected(AnalysisError::of_finding(FindingCode::PersistenceFailure));
  }
  // 5.
  auto policy = build_account_check(snapshot.connection(), *decision, *statement);
  if (!policy) return std::unexpected(AnalysisError::of_finding(FindingCode::PersistenceFailure));
  return std::move(*policy);
}

}  // namespace tovren::analysis
