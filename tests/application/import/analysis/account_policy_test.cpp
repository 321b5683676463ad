// The account policy: the decision table of the head read over small
// hand-made account tables (including the states no commit can produce), and
// the policies with their account summaries over a real workspace as its
// current account is established and replaced.
#include "application/import/analysis/account_policy.h"

#include <gtest/gtest.h>

#include "analysis_fixture.h"
#include "infrastructure/committed/account_overview.h"

namespace tovren::analysis::test {
namespace {

using domain::AccountCheckKind;
using Kind = StatementAccount::Kind;

// ---- The decision, over the three tables it reads -------------------------

struct HeadCase {
  // Printed with each failed check, because the generated test names carry only the index of the
  // case.
  const char* name;
  const char* accounts_sql;  // accounts, activations and imports
  StatementAccount statement;
  std::variant<AccountCheckKind, AccountHeadRefusal, committed::WorkspaceReadError::Kind> expected;
};

// Holds no state of its own. Each case opens its own database inside the test body, so the small
// ids used in the SQL can repeat from case to case.
class AccountHeadTable : public ::testing::TestWithParam<HeadCase> {};

// The alternative held by `expected` selects the branch. An AccountCheckKind means the read must
// succeed with that kind, an AccountHeadRefusal means it must fail with exactly that refusal, and
// the remaining alternative means it must fail with a workspace read error.
TEST_P(AccountHeadTable, Decides) {
  const HeadCase& c = GetParam();
  auto db = sqlite::Connection::open(":memory:").value();
  // The tables declare no foreign keys, so a case can insert an account of an import that has no
  // row, or an activation of an account that has none. The real workspace is not involved here.
  ASSERT_TRUE(
      db.exec("CREATE TABLE committed_import(import_id INTEGER PRIMARY KEY);"
              "CREATE TABLE account(account_id INTEGER PRIMARY KEY, raw_d TEXT, introduced_import_id INTEGER);"
              "CREATE TABLE account_activation(activation_id INTEGER PRIMARY KEY, account_id INTEGER);"));
  ASSERT_TRUE(db.exec(c.accounts_sql));
  auto decision = read_account_head(db, c.statement);
  // The pointer form of std::get_if yields null for another alternative, so the chain tries the
  // types in turn without throwing.
  if (const auto* kind = std::get_if<AccountCheckKind>(&c.expected)) {
    ASSERT_TRUE(decision.has_value()) << c.name;
    EXPECT_EQ(decision->kind, *kind) << c.name;
  } else if (const auto* refusal = std::get_if<AccountHeadRefusal>(&c.expected)) {
    ASSERT_FALSE(decision.has_value()) << c.name;
    // The error is itself a variant, so the alternative is asserted first; std::get on the wrong
    // one would throw instead of reporting the case name.
    ASSERT_TRUE(std::holds_alternative<AccountHeadRefusal>(decision.error())) << c.name;
    EXPECT_EQ(std::get<AccountHeadRefusal>(decision.error()), *refusal) << c.name;
  } else {
    ASSERT_FALSE(decision.has_value()) << c.name;
    EXPECT_TRUE(std::holds_alternative<committed::WorkspaceReadError>(decision.error())) << c.name;
  }
}

constexpr const char* kEmpty = "";
// Import 1 introduces account 1, and activation 1 makes that account the head.
constexpr const char* kOneHeaded =
    "INSERT INTO committed_import VALUES(1); INSERT INTO account VALUES(1,'ACC-1',1);"
    "INSERT INTO account_activation VALUES(1,1);";
// The same rows as above without the activation, so the account exists but nothing makes it
// current.
constexpr const char* kOneUnheaded = "INSERT INTO committed_import VALUES(1); INSERT INTO account VALUES(1,'ACC-1',1);";
// Each account is introduced by its own committed import, so both of them count, and neither has
// an activation.
constexpr const char* kTwoUnheaded =
    "INSERT INTO committed_import VALUES(1); INSERT INTO committed_import VALUES(2);"
    "INSERT INTO account VALUES(1,'ACC-1',1); INSERT INTO account VALUES(2,'ACC-2',2);";

// The value is filled in only for Kind::One; None and Several leave it empty.
const StatementAccount kNone{Kind::None, {}};
const StatementAccount kAcc1{Kind::One, "ACC-1"};
// Matches no account row in any of the tables, so against a head it must lead to Replace.
const StatementAccount kAcc9{Kind::One, "ACC-9"};
const StatementAccount kSeveral{Kind::Several, {}};

// The order of the checks shows where two problems meet. With one unheaded account, several values
// still give NoHeadOneAccount, but with two unheaded accounts several values win with
// SeveralAccountValues. The tests are named by index since the case names contain spaces and
// commas, which GoogleTest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountHeadTable,
    ::testing::Values(
        HeadCase{"empty, no value", kEmpty, kNone, AccountCheckKind::NoAccountRows},
        HeadCase{"empty, one value", kEmpty, kAcc1, AccountCheckKind::Establish},
        HeadCase{"empty, several values", kEmpty, kSeveral, AccountHeadRefusal::SeveralAccountValues},
        HeadCase{"head, no value", kOneHeaded, kNone, AccountCheckKind::NoAccountRows},
        HeadCase{"head, its value", kOneHeaded, kAcc1, AccountCheckKind::Same},
        HeadCase{"head, another value", kOneHeaded, kAcc9, AccountCheckKind::Replace},
        HeadCase{"head, several values", kOneHeaded, kSeveral, AccountHeadRefusal::SeveralAccountValues},
        // One committed account without an activation is inconsistent,
        // whatever the file holds.
        HeadCase{"one account, no head", kOneUnheaded, kAcc1, AccountHeadRefusal::NoHeadOneAccount},
        HeadCase{"one account, no head, several", kOneUnheaded, kSeveral, AccountHeadRefusal::NoHeadOneAccount},
        HeadCase{"two accounts, no head", kTwoUnheaded, kAcc1, AccountHeadRefusal::NoHeadSeveralAccounts},
        HeadCase{"two accounts, no head, no value", kTwoUnheaded, kNone, AccountHeadRefusal::NoHeadSeveralAccounts},
        HeadCase{"two accounts, no head, several", kTwoUnheaded, kSeveral, AccountHeadRefusal::SeveralAccountValues},
        // An account of an import not committed does not count.
        HeadCase{"uncommitted account", "INSERT INTO account VALUES(1,'ACC-1',7);", kAcc1, AccountCheckKind::Establish},
        HeadCase{"head without its account row", "INSERT INTO account_activation VALUES(1,5);", kAcc1,
                 committed::WorkspaceReadError::Kind::Storage},
        HeadCase{"head id out of range",
                 "INSERT INTO committed_import VALUES(1); INSERT INTO account VALUES(1,'ACC-1',1);"
                 "INSERT INTO account_activation VALUES(9007199254740992,1);",
                 kAcc1, committed::WorkspaceReadError::Kind::Storage}),
    [](const ::testing::TestParamInfo<HeadCase>& param_info) { return "case" + std::to_string(param_info.index); });

// ---- The staged account values -----------------------------------------------

class StagedAccountsTest : public AnalysisFixture {
 protected:
  // Runs the classification inside a read snapshot of the workspace and copies the outcome out,
  // since the snapshot is only available within the callback.
  AnalysisResult<domain::AccountPolicy> policy_of(staging::ScratchDb& db) {
    // An expected needs some initial state; starting as an error means that a callback that did
    // not run cannot pass for a policy.
    AnalysisResult<domain::AccountPolicy> result = std::unexpected(AnalysisError::scratch());
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      AnalysisContext context({}, {});
      result = classify_account_policy(db, context, snapshot);
    });
    return result;
  }
  // Stages one row per account value into a new scratch database. The rows are numbered R1, R2 and
  // so on, so repeated account values still come from distinct transactions.
  AnalysisResult<domain::AccountPolicy> policy_of(const std::vector<std::string>& accounts, std::uint8_t seed) {
    std::vector<StatementRaw> rows;
    int n = 0;
    for (const std::string& a : accounts) rows.push_back(plain_statement_raw("R" + std::to_string(++n), a));
    staging::ScratchDb db = new_scratch(seed);
    stage_into(db, rows);
    return policy_of(db);
  }
};

// The steps share one workspace and depend on their order: the first three policies need it empty,
// the next three need ACC-1 current, and the last needs ACC-2 to have replaced it. Moving a commit
// changes the expected ids and kinds. Staging a file for policy_of commits nothing.
TEST_F(StagedAccountsTest, PoliciesFollowTheCurrentAccount) {
  // An empty workspace.
  auto establish = policy_of({"ACC-1", "ACC-1"}, 1);
  ASSERT_TRUE(establish.has_value());
  EXPECT_EQ(establish->kind, AccountCheckKind::Establish);
  EXPECT_FALSE(establish->head_activation_id);
  EXPECT_FALSE(establish->current);
  EXPECT_EQ(establish->incoming_raw_d, "ACC-1");
  ASSERT_TRUE(establish->incoming);
  // Two rows with the same value give one incoming account. It has no id or balance yet, because
  // the workspace does not know it.
  EXPECT_EQ(*establish->incoming, (domain::IncomingAccount{std::nullopt, "ACC-1", std::nullopt, std::nullopt, {}}));

  auto blank = policy_of({"", " \t", "\xC2\xA0"}, 2);  // empty, blanks, no-break space
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->kind, AccountCheckKind::NoAccountRows);
  EXPECT_FALSE(blank->incoming);
  EXPECT_FALSE(blank->incoming_raw_d);

  // Values are compared as stored: a trailing blank makes another account.
  auto several = policy_of({"123", "123 "}, 3);
  ASSERT_FALSE(several.has_value());
  // The refusal SeveralAccountValues of the decision table surfaces here as a finding about the
  // file.
  EXPECT_EQ(several.error(), AnalysisError::of_finding(domain::FindingCode::MultipleAccountsInFile));

  // ACC-1 becomes current: two transactions at one time, the later number
  // gives the latest balance.
  StatementRaw later = plain_statement_raw("T2");
  // Column 8 is the balance, as the summary read back below shows.
  later[8] = "150.50";
  commit_statement({plain_statement_raw("T1"), later}, tovren::testing::source_file(1));
  auto same = policy_of({"ACC-1"}, 4);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->kind, AccountCheckKind::Same);
  EXPECT_EQ(same->head_activation_id, 1);
  ASSERT_TRUE(same->current && same->incoming);
  const domain::AccountSummary& current = *same->current;
  EXPECT_EQ(current.account_id, 1);
  EXPECT_EQ(current.account, "ACC-1");
  EXPECT_EQ(current.role, domain::AccountRole::Current);
  ASSERT_TRUE(current.latest_balance);
  EXPECT_TRUE(current.latest_balance->available);
  // The amount is held in hundredths, so 150.50 reads 15050, while `raw` keeps the text as it was
  // staged.
  EXPECT_EQ(current.latest_balance->amount->text(), "15050");
  EXPECT_EQ(current.latest_balance->raw, "150.50");
  EXPECT_EQ(current.latest_balance->transaction_number, "T2");
  EXPECT_EQ(current.latest_balance->timestamp, "2024-03-05 09:07");
  EXPECT_EQ(current.transaction_history.first_timestamp, "2024-03-05 09:07");
  ASSERT_TRUE(current.latest_activation_period);
  EXPECT_EQ(current.latest_activation_period->kind, domain::ActivationKind::FirstImport);
  EXPECT_EQ(current.latest_activation_period->import_id, 1);
  // The period stays open while its activation is the head.
  EXPECT_FALSE(current.latest_activation_period->ended_at);
  EXPECT_FALSE(current.latest_activation_period->reconstructed);
  // With Same, both sides describe one account, so the incoming summary takes its id and balance
  // from the workspace and not from the staged row R1.
  EXPECT_EQ(same->incoming->account_id, 1);
  EXPECT_EQ(same->incoming->latest_balance, current.latest_balance);

  auto unnamed = policy_of({"", ""}, 5);
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->kind, AccountCheckKind::NoAccountRows);
  // A file without account values leaves the head and the current account in the policy; only the
  // incoming side is missing.
  EXPECT_EQ(unnamed->head_activation_id, 1);
  EXPECT_TRUE(unnamed->current);

  auto unknown = policy_of({"ACC-9"}, 6);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->kind, AccountCheckKind::Replace);
  ASSERT_TRUE(unknown->incoming);
  // ACC-9 was never committed, so it has no id, unlike ACC-1 in the next replacement.
  EXPECT_FALSE(unknown->incoming->account_id);
  EXPECT_EQ(unknown->incoming->account, "ACC-9");

  // ACC-2 replaces ACC-1; a file of ACC-1 now replaces the current account
  // with the earlier one.
  commit_statement({plain_statement_raw("T3", "ACC-2")}, tovren::testing::source_file(2));
  auto back = policy_of({"ACC-1"}, 7);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind, AccountCheckKind::Replace);
  EXPECT_EQ(back->head_activation_id, 2);
  EXPECT_EQ(back->current->account, "ACC-2");
  EXPECT_EQ(back->current->latest_activation_period->kind, domain::ActivationKind::Replacement);
  // The activations form a chain: 2, for ACC-2, points back to 1, for ACC-1.
  EXPECT_EQ(back->current->latest_activation_period->previous_activation_id, 1);
  ASSERT_TRUE(back->incoming);
  EXPECT_EQ(back->incoming->account_id, 1);
  // The balance belongs to the account, so T3 of ACC-2 does not displace T2.
  EXPECT_EQ(back->incoming->latest_balance->transaction_number, "T2");

  // The earlier account's own summary: Previous, its activation ended.
  with_snapshot([&](database::ReadSnapshot& snapshot) {
    auto previous = committed::read_account_overview(snapshot.connection(), 1);
    // The outer value says that the read succeeded, the inner one that the account exists.
    ASSERT_TRUE(previous.has_value() && previous->has_value());
    EXPECT_EQ((*previous)->role, domain::AccountRole::Previous);
    EXPECT_EQ((*previous)->latest_activation_period->ended_at, "2024-03-05T10:00:00.000+02:00");
    // Only accounts 1 and 2 exist. An unknown id is a successful read with no summary, whereas id
    // 0 below is an error.
    auto missing = committed::read_account_overview(snapshot.connection(), 3);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(committed::read_account_overview(snapshot.connection(), 0).has_value());
  });
}

TEST_F(StagedAccountsTest, TheWalkStopsAtTheSecondValueAndHonoursCancellation) {
  stage({plain_statement_raw("R1", "A"), plain_statement_raw("R2", "B"), plain_statement_raw("R3", "C")});
  int ticks = 0;
  // The callback is polled for cancellation and doubles as a counter; its limit of 100 lies far
  // above the three staged rows, so this walk is not cancelled.
  AnalysisContext counting([&] { return ++ticks > 100; }, {});
  auto several = list_staged_account_numbers(scratch_connection(), counting);
  ASSERT_TRUE(several.has_value());
  EXPECT_EQ(several->kind, Kind::Several);
  // A gives the first value and B already settles Several, so a walk through all rows would show 3
  // here.
  EXPECT_EQ(ticks, 2);  // one per value read, none for C

  AnalysisContext cancelled([] { return true; }, {});
  auto stopped = list_staged_account_numbers(scratch_connection(), cancelled);
  ASSERT_FALSE(stopped.has_value());
  // Cancellation comes back as an error, not as an account list cut short.
  EXPECT_EQ(stopped.error().kind, AnalysisError::Kind::Cancelled);

  // Kept as the last step, because the scratch database is marked aborted from here on and the
  // walks above need it usable.
  scratch().set_aborted();
  auto policy = policy_of(scratch());
  ASSERT_FALSE(policy.has_value());
  EXPECT_EQ(policy.error().kind, AnalysisError::Kind::Scratch);
}

}  // namespace
}  // namespace tovren::analysis::test
