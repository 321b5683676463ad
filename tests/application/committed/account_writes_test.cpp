// The account choice and the account label: the label rules, the choice's
// body over a workspace upgraded from before the activation chain with two
// accounts (the only workspaces in which a choice can be made), and both
// services over a real imported workspace (the choice refused there, the
// label history written through the write transaction).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application/committed/account_writes.h"
#include "imported_workspace.h"
#include "import_rows.h"
#include "schema_fixture.h"

namespace tovren::account_writes_test {
namespace {

using committed_services::AccountChoiceOutcome;
using committed_services::AccountChoiceService;
using committed_services::AccountChoiceWriter;
using committed_services::AccountLabelResult;
using committed_services::AccountLabelService;
using committed_services::AccountLabelWriter;
using committed_services::AccountWriteError;
using committed_services::normalize_account_label;
using J = nlohmann::ordered_json;

// Shared by four codes in these tests, INVALID_FILTER, ACCOUNT_NOT_FOUND, WORKSPACE_BUSY and
// CLOCK_UNAVAILABLE, so the code tells those failures apart and the text does not. The stale and
// the not-available refusals have their own texts below. The comparisons are exact, so a reworded
// message must be changed here as well.
constexpr std::string_view kChoiceFailed = "The account choice could not be completed.";
constexpr std::string_view kLabelFailed = "The account name could not be saved.";
constexpr std::string_view kNotAvailable = "A current account has been established. Refresh to check it.";
constexpr std::string_view kStale = "Workspace data changed. Review the accounts and choose again.";

// Builds the expected error for EXPECT_EQ, so both the code and the message take part in each
// comparison.
AccountWriteError error(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

// Repeats a whole unit, which may be several bytes long: 64 times a two-byte letter gives 128
// bytes but 64 characters. A count of zero or less gives an empty string.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(AccountLabelNormalization, TrimsWhiteSpaceRefusesInvisibleCharactersAndCountsScalarValues) {
  using Result = std::optional<std::optional<std::string>>;
  // The two optional layers mean different things. An empty outer layer is a refused label, while
  // a filled outer layer around an empty inner one is a valid request to clear. The inner optional
  // is therefore spelled out here, because a bare std::nullopt would mean refusal.
  const Result cleared = Result(std::optional<std::string>());
  // Fills both layers: the label is accepted and this is the text that remains after trimming.
  const auto kept = [](std::string text) { return Result(std::optional<std::string>(std::move(text))); };
  // Two bytes in UTF-8, so the 64-letter case is 128 bytes long and passes only if the limit of 64
  // counts characters, not bytes.
  const std::string alef = "\xD8\xA7";  // ا
  struct Case {
    const char* what;
    std::optional<std::string> label;
    Result expected;
  } cases[] = {
      {"null clears", std::nullopt, cleared},
      {"empty clears", "", cleared},
      {"blanks clear", " \t\n\xC2\xA0\xE3\x80\x80", cleared},
      {"ends trimmed", "\t  Savings \xE2\x80\xA8\n", kept("Savings")},
      {"inner no-break space kept", "a\xC2\xA0" "b", kept("a\xC2\xA0" "b")},
      {"64 Arabic letters", repeat(alef, 64), kept(repeat(alef, 64))},
      {"65 characters", repeat("x", 65), std::nullopt},
      {"one character beyond U+FFFF counts once", repeat("x", 63) + "\xF0\x9F\x98\x80",
       kept(repeat("x", 63) + "\xF0\x9F\x98\x80")},
      {"tab inside", "a\tb", std::nullopt},
      {"line feed inside", "a\nb", std::nullopt},
      {"right-to-left mark at the end", "abc\xE2\x80\x8F", std::nullopt},
      {"Arabic letter mark", "\xD8\x9C" "abc", std::nullopt},
      {"left-to-right isolate", "a\xE2\x81\xA6" "b", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" "abc", std::nullopt},
      {"soft hyphen", "a\xC2\xAD" "b", std::nullopt},
      {"not UTF-8", "a\xFF", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_account_label(c.label), c.expected) << c.what;
}

// A workspace that held two accounts before the activation chain existed:
// brought up to the current schema with no activation at all.
sqlite::Connection legacy_two_account_workspace() {
  using namespace database::testing;
  // Starts at version 4 so that the rows below go in under the old schema; the later migrations
  // then have to carry existing data forward.
  sqlite::Connection db = database_at_version(4);
  // The second statement: import 3 (source 3) of account 2, transaction 2.
  std::string transaction = transaction_insert(2, "T2", "2025-03-01 14:05", "100");
  // Moves the generated row from account 1 and import 1 to account 2 and import 3. The length 20
  // is exactly that of the searched text. If the helper's text changes, find gives npos and
  // replace throws std::out_of_range, so the fixture cannot go on with the wrong account.
  transaction.replace(transaction.find("VALUES(2,'T2',1,1,2,"), 20, "VALUES(2,'T2',2,3,2,");
  RawRow raw;
  raw.a = "T2";
  raw.d = "Second";
  std::string seal = statement_seal(3, 1, 1);
  // The same kind of patch for the seal: the 17 characters searched for end in the value 1, which
  // becomes 3 to match the second statement's source.
  seal.replace(seal.find("randomblob(32),1,"), 17, "randomblob(32),3,");
  const std::string second =
      "INSERT INTO source_file VALUES(3,randomblob(32),200,'TransactionsXlsx',3);"
      "INSERT INTO account VALUES(2,'Second',3);" +
      transaction + occurrence_insert(2, 3, 3, 2, "New", raw) +
      "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
      "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, reason, "
      "attributed_contact_id, holder_count, explicitly_stale, evaluated_at) VALUES(2,NULL,NULL,NULL,NULL,NULL," +
      std::string(kFingerprintV1) +
      ",zeroblob(32),'v1-reviewed','NotApplicable',NULL,'TypeHasNoMatchingField',NULL,0,0,"
      "'2025-03-02T09:05:09.123+02:00');" +
      headers(3, 37) +
      "INSERT INTO import_transaction_summary VALUES(3,2,'New','Administration','\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86',"
      "'NotApplicable','None',1,'2025-03-01 14:05','2025-03-01 14:05','100','0','0',0,0);" +
      seal;
  // Both statements are written in one transaction, the first one before the rows of the second.
  exec_ok(db, "BEGIN;" + statement_import(false) + second + "COMMIT;");
  auto list = database::embedded_migration_list();
  EXPECT_TRUE(list.has_value());
  // The list is indexed from zero while versions start at one, so version 5 is element 4 and
  // version 11 is element 10. The steps run in ascending order, seven in all.
  for (std::int32_t v = 5; v <= 11; ++v) {
    auto applied = database::apply_migration(db, (*list)[static_cast<std::size_t>(v - 1)]);
    EXPECT_TRUE(applied.has_value()) << "migration " << v;
  }
  return db;
}

// Reads one integer from the database. A failed query is reported together with its SQL. EXPECT is
// used because the ASSERT macros need a function that returns void.
std::int64_t count(sqlite::Connection& db, const std::string& sql) {
  auto value = sqlite::query_int64(db, sql);
  EXPECT_TRUE(value.has_value()) << sql;
  // Two layers again: the query can fail, or it can succeed without a value. Both give -1, which
  // no count(*) can equal.
  return value && *value ? **value : -1;
}

constexpr std::string_view kAt = "2026-01-05T09:05:01.250+02:00";

// Calls the choice's body directly on a connection, with no gate, clock or JSON arguments
// involved, so the time is passed in as finished text.
TEST(AccountChoiceBody, WritesTheFirstLegacyChoiceOnceAndRaisesTheRevision) {
  sqlite::Connection db = legacy_two_account_workspace();
  ASSERT_EQ(count(db, "SELECT count(*) FROM account_activation"), 0);
  // Read from the workspace instead of being written as a number; the expectations below are all
  // relative to it.
  const std::int64_t revision = count(db, "SELECT preview_revision FROM workspace_state");

  // Checked before the revision: an account that no committed import
  // introduced, then a stale revision; neither writes.
  EXPECT_EQ(committed_services::choose_current_account_body(db, 7, revision + 5, kAt).error(),
            error("ACCOUNT_NOT_FOUND", kChoiceFailed));
  // Account 2 exists, so here only the revision is wrong. In the call before, both were wrong
  // (account 7, revision + 5) and the account error won, which fixes the order of the two checks.
  EXPECT_EQ(committed_services::choose_current_account_body(db, 2, revision + 1, kAt).error(),
            error("ACCOUNT_CHOICE_STALE", kStale));
  EXPECT_EQ(count(db, "SELECT count(*) FROM account_activation"), 0);

  auto chosen = committed_services::choose_current_account_body(db, 2, revision, kAt);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().code;
  // The revision comes back as text and already raised by one. The last field is false for a
  // choice written by this call and true when a stored one is returned.
  EXPECT_EQ(*chosen, (AccountChoiceOutcome{2, 1, std::string(kAt), std::to_string(revision + 1), false}));
  // The first link of the chain: it has no predecessor, and no import is named because the choice
  // did not come from one.
  EXPECT_EQ(count(db, "SELECT count(*) FROM account_activation WHERE activation_id=1 AND account_id=2 AND "
                      "previous_activation_id IS NULL AND kind='LegacyChoice' AND import_id IS NULL AND "
                      "activated_at='" + std::string(kAt) + "'"),
            1);
  EXPECT_EQ(count(db, "SELECT preview_revision FROM workspace_state"), revision + 1);

  // The same choice again, even with the old revision: the stored choice,
  // nothing written.
  auto again = committed_services::choose_current_account_body(db, 2, revision, "2027-01-01T00:00:00.000+00:00");
  ASSERT_TRUE(again.has_value());
  // The time is still kAt although the repeat passed one from 2027, so the answer comes from the
  // stored row. The revision is the current one, not the outdated one passed in.
  EXPECT_EQ(*again, (AccountChoiceOutcome{2, 1, std::string(kAt), std::to_string(revision + 1), true}));
  EXPECT_EQ(count(db, "SELECT count(*) FROM account_activation"), 1);
  // The next call passes this current revision, so its refusal cannot be due to staleness.
  EXPECT_EQ(count(db, "SELECT preview_revision FROM workspace_state"), revision + 1);
  // Another account once a head exists.
  EXPECT_EQ(committed_services::choose_current_account_body(db, 1, revision + 1, kAt).error(),
            error("ACCOUNT_CHOICE_NOT_AVAILABLE", kNotAvailable));
}

// The services over the standard history: ACC-1, then ACC-2 as the current
// account (so the chain has a head and no choice can be made).
class AccountWritesOnAWorkspace : public testing::ImportedWorkspaceFixture {
 protected:
  // 1767596701250 milliseconds is 2026-01-05 07:05:01.250 UTC, and 120 minutes of offset make it
  // 09:05:01.250+02:00, the text expected in the label rows. It is static because a default
  // argument cannot call a non-static member.
  static committed_services::ClockPort fixed_clock() {
    return [] { return std::expected<platform::ClockReading, platform::ClockUnavailable>(platform::ClockReading{1767596701250, 120}); };
  }
  AccountChoiceService choice(committed_services::ClockPort clock = fixed_clock()) {
    return AccountChoiceService(gate_, std::make_shared<AccountChoiceWriter>(ticket()), std::move(clock));
  }
  AccountLabelService labels(committed_services::ClockPort clock = fixed_clock()) {
    return AccountLabelService(gate_, std::make_shared<AccountLabelWriter>(ticket()), std::move(clock));
  }
  std::int64_t scalar(const std::string& sql) { return id_of(sql); }
  // Shared by every service made here, so a test that holds it stands in for another operation in
  // the same session.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
};

TEST_F(AccountWritesOnAWorkspace, TheChoiceChecksItsArgumentsAndIsRefusedOnceTheChainHasAHead) {
  // Each row spoils one argument and keeps the other valid. Accounts must be JSON integers from 1
  // to 2^53 - 1, so 5.0 is refused as a float. Revisions must be text in plain decimal form,
  // without sign, blank or extra leading zero, and at most 9223372036854775807.
  const AccountChoiceService service = choice();
  struct Case {
    const char* what;
    J account;
    J revision;
  } invalid[] = {
      {"account 0", 0, "0"},
      {"account -1", -1, "0"},
      {"account 2^53", 9007199254740992LL, "0"},
      {"account 5.0", 5.0, "0"},
      {"account as text", "5", "0"},
      {"account null", nullptr, "0"},
      {"revision 00", 1, "00"},
      {"revision -1", 1, "-1"},
      {"revision +1", 1, "+1"},
      {"revision with a blank", 1, " 1"},
      {"revision 1.0", 1, "1.0"},
      {"revision empty", 1, ""},
      {"revision as number", 1, 1},
      {"revision beyond 64 bits", 1, "9223372036854775808"},
  };
  for (const Case& c : invalid) {
    EXPECT_EQ(service.choose(c.account, c.revision).error(), error("INVALID_FILTER", kChoiceFailed)) << c.what;
  }
  const std::int64_t acc1 = account_id_of("ACC-1");
  EXPECT_EQ(service.choose(acc1, "0").error(), error("ACCOUNT_CHOICE_NOT_AVAILABLE", kNotAvailable));
  // The largest account and revision that pass the argument check; one more of either is in the
  // table above. Revisions 0 and this one cannot both be current, yet both get the same answer, so
  // an existing head is reported ahead of a stale revision.
  EXPECT_EQ(service.choose(9007199254740991LL, "9223372036854775807").error(),
            error("ACCOUNT_CHOICE_NOT_AVAILABLE", kNotAvailable));
  EXPECT_EQ(scalar("SELECT count(*) FROM account_activation WHERE kind='LegacyChoice'"), 0);

  // Another write holding the session's gate: busy before the clock is
  // read (a short read holding it goes on beside the choice).
  bool clock_read = false;
  // Wraps the fixed clock and records whether it was asked.
  const AccountChoiceService watched = choice([&] {
    clock_read = true;
    return fixed_clock()();
  });
  ASSERT_TRUE(gate_->try_acquire_write());
  EXPECT_EQ(watched.choose(acc1, "0").error(), error("WORKSPACE_BUSY", kChoiceFailed));
  EXPECT_FALSE(clock_read);
  // Without this release the next call would end in WORKSPACE_BUSY and never reach its clock.
  gate_->release_exclusive();
  const AccountChoiceService no_clock = choice([] {
    return std::expected<platform::ClockReading, platform::ClockUnavailable>(std::unexpected(platform::ClockUnavailable{}));
  });
  // With a working clock the same arguments gave ACCOUNT_CHOICE_NOT_AVAILABLE, so the clock is
  // read before the chain is looked at.
  EXPECT_EQ(no_clock.choose(acc1, "0").error(), error("CLOCK_UNAVAILABLE", kChoiceFailed));
}

TEST_F(AccountWritesOnAWorkspace, LabelsAreSetReplacedAndClearedWithOneEventEachAndNoEventForNoChange) {
  const AccountLabelService service = labels();
  const std::int64_t acc1 = account_id_of("ACC-1");
  const std::int64_t acc2 = account_id_of("ACC-2");
  const std::string at = "2026-01-05T09:05:01.250+02:00";
  const auto events = [&] { return scalar("SELECT count(*) FROM account_label_event"); };
  // Taken before the first call, so that the six label calls below can be counted by the rise in
  // the sequence.
  const std::int64_t sequence = scalar("SELECT seq FROM tovren_txn");

  EXPECT_EQ(service.set_label(acc1, std::nullopt), (AccountLabelResult{acc1, std::nullopt}));  // nothing to clear
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(service.set_label(acc1, "  Savings  "), (AccountLabelResult{acc1, "Savings"}));
  EXPECT_EQ(service.set_label(acc2, "Shop"), (AccountLabelResult{acc2, "Shop"}));
  // The tab is trimmed before the comparison with the stored label, so this counts as no change
  // and adds no event.
  EXPECT_EQ(service.set_label(acc1, "Savings\t"), (AccountLabelResult{acc1, "Savings"}));  // the same label
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(service.set_label(acc1, "Main"), (AccountLabelResult{acc1, "Main"}));
  // A label of blanks is trimmed to nothing and clears, just as null does; as a label was set,
  // this writes a Clear event.
  EXPECT_EQ(service.set_label(acc1, "   "), (AccountLabelResult{acc1, std::nullopt}));
  EXPECT_EQ(events(), 4);
  // Event ids run over all accounts; each account's first event has no
  // previous one; the label row follows the latest event.
  EXPECT_EQ(scalar("SELECT count(*) FROM account_label_event WHERE "
                   "(event_id=1 AND account_id=" + std::to_string(acc1) + " AND previous_event_id IS NULL AND kind='Set' "
                   "AND label='Savings' AND previous_label IS NULL AND occurred_at='" + at + "') OR "
                   "(event_id=2 AND account_id=" + std::to_string(acc2) + " AND previous_event_id IS NULL AND kind='Set' "
                   "AND label='Shop' AND previous_label IS NULL) OR "
                   "(event_id=3 AND previous_event_id=1 AND kind='Set' AND label='Main' AND previous_label='Savings') OR "
                   "(event_id=4 AND previous_event_id=3 AND kind='Clear' AND label IS NULL AND previous_label='Main')"),
            4);
  // Clearing removes the row instead of keeping an empty label; the old name lives on only in the
  // events.
  EXPECT_EQ(scalar("SELECT count(*) FROM account_label WHERE account_id=" + std::to_string(acc1)), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM account_label WHERE account_id=" + std::to_string(acc2) +
                   " AND label='Shop' AND updated_at='" + at + "'"),
            1);
  // Every call went through its own W03 write, the ones without a change too.
  EXPECT_EQ(scalar("SELECT seq FROM tovren_txn"), sequence + 6);

  // Refusals, in their order, none of them writing.
  EXPECT_EQ(service.set_label(0, "\xE2\x80\x8F").error(), error("ACCOUNT_NOT_FOUND", kLabelFailed));
  // The label is valid here, so only the id can be at fault. The call before had a bad id and a
  // bad label, and the id was reported.
  EXPECT_EQ(service.set_label(-5, "ok").error(), error("ACCOUNT_NOT_FOUND", kLabelFailed));
  EXPECT_EQ(service.set_label(acc1, repeat("x", 65)).error(), error("LABEL_INVALID", kLabelFailed));
  EXPECT_EQ(service.set_label(999, "ok").error(), error("ACCOUNT_NOT_FOUND", kLabelFailed));
  // Takes the gate through the exclusive call, where the choice test used the write one; a label
  // write is refused as busy.
  ASSERT_TRUE(gate_->try_acquire_exclusive());
  EXPECT_EQ(service.set_label(acc1, "ok").error(), error("WORKSPACE_BUSY", kLabelFailed));
  gate_->release_exclusive();
  EXPECT_EQ(events(), 4);
}

}  // namespace
}  // namespace tovren::account_writes_test
