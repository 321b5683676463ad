// The shared helpers of the committed side over a real workspace whose data
// came through the import road (a contact file, then statements of two
// accounts): the fixture itself, the account facts and identifier
// allocation, the matching-state checks, the rule identity, the input
// fingerprint recomputed from what the commit stored, the operational
// classification with the latest review, the read context under the
// session's access gate, and the contact-change messages.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "app/leased_read.h"
#include "base/sqlite_query.h"
#include "domain/match_row_digest.h"
#include "domain/operational_classification.h"
#include "domain/phone_rules.h"
#include "imported_workspace.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/identifier_allocation.h"
#include "infrastructure/committed/matching_state.h"
#include "infrastructure/committed/operational_state.h"
#include "infrastructure/committed/workspace_freshness.h"
#include "infrastructure/committed/workspace_read_context.h"
#include "temp_dir.h"

namespace tovren::committed {
namespace shared_helpers_test {
namespace {

using tovren::testing::StandardWorkspace;
using Rows = std::vector<sqlite::Row>;

// Any value that is not text, whether NULL, integer or blob, comes back as the word "NULL", so
// this suits text columns only. An empty string stays empty and can be told apart from NULL.
std::string text_of(const sqlite::Value& value) {
  return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : std::string("NULL");
}
// The view points into the string inside the value, so the row must outlive it. The callers below
// use it while they loop over rows that are still alive.
std::optional<std::string_view> optional_of(const sqlite::Value& value) {
  if (!std::holds_alternative<std::string>(value)) return std::nullopt;
  return std::string_view(std::get<std::string>(value));
}

// Tests change the workspace through the inherited writers and then look at it through the read
// helpers here, which report a failed query as a test failure and still return a value.
class SharedHelpers : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  // A body returns nothing because gtest's ASSERT macros can only return from a void function; the
  // helpers carry their results out through captured references.
  void read(const std::function<void(sqlite::Connection&)>& body) { read_workspace(body); }
  // A failed ASSERT leaves only the lambda. The test then goes on with an empty list, so callers
  // that index into the result check its size first or loop over it.
  Rows rows(const std::string& sql) {
    Rows out;
    read([&](sqlite::Connection& c) {
      auto got = sqlite::query_rows(c, sql);
      ASSERT_TRUE(got.has_value()) << sql;
      out = std::move(*got);
    });
    return out;
  }
  // The query must give exactly one row whose first column is an integer. No row gives -1 next to
  // the recorded failure; a NULL or text column makes std::get throw, so an aggregate over a table
  // that may be empty needs a coalesce.
  std::int64_t integer(const std::string& sql) {
    const Rows got = rows(sql);
    EXPECT_EQ(got.size(), 1U) << sql;
    return got.empty() ? -1 : std::get<std::int64_t>(got[0][0]);
  }
  // The number goes into the SQL text as it is, so it must not hold a single quote. An unknown
  // number fails the size check and gives -1.
  std::int64_t transaction(std::string_view number) {
    return integer("SELECT transaction_id FROM business_transaction WHERE transaction_number='" + std::string(number) +
                   "'");
  }
  // The display name must belong to one contact: two rows fail the size check, and the first row's
  // id is used.
  std::int64_t contact(std::string_view name) {
    return integer("SELECT contact_id FROM contact WHERE display_name='" + std::string(name) + "'");
  }
  // This check sees the holders and the phone classification but not the cached match results;
  // ensure() covers those too. A read error also leaves the answer false, but the ASSERT marks the
  // test as failed, so the two cannot be mixed up.
  bool matching_current() {
    bool answer = false;
    read([&](sqlite::Connection& c) {
      auto got = matching_state_is_current(c, fingerprint_);
      ASSERT_TRUE(got.has_value());
      answer = *got;
    });
    return answer;
  }
  // Code and message are joined into one string, so a single comparison checks both; success
  // becomes "ok".
  std::string ensure() {
    std::string answer;
    read([&](sqlite::Connection& c) {
      auto got = ensure_matching_current(c, domain::built_in_rule_set());
      answer = got ? "ok" : got.error().code + " " + got.error().message;
    });
    return answer;
  }
  // An instant-sale review event of the transaction, in a write of its own
  // that advances the preview revision.
  void review(std::int64_t event_id, std::string_view number, std::string_view kind, std::string_view reason) {
    // The id is looked up in a read that has ended before the write below starts.
    const std::string tid = std::to_string(transaction(number));
    // The revision is raised first so that applied_revision picks up the new value: 4 for the
    // first review after the three imports. The previous event is the transaction's highest event
    // id, or NULL when it has none. The underlying columns are copied from the current match
    // result, so a transaction without one would get no event. The event id must be one digit: it
    // completes both a 32-character request id and the seconds of the decision time, so event 2 is
    // decided at 10:00:02.
    write("UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;"
          "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,request_id,"
          "decided_at,applied_revision,underlying_status,underlying_conflict_state,underlying_reason,phone_key,"
          "rule_version) SELECT " + std::to_string(event_id) + "," + tid +
          ",(SELECT max(event_id) FROM instant_sale_review_event WHERE transaction_id=" + tid + "),'" +
          std::string(kind) + "','" + std::string(reason) + "','" + std::string(31, '0') + std::to_string(event_id) +
          "','2024-03-07T10:00:0" + std::to_string(event_id) +
          ".000+02:00',(SELECT preview_revision FROM workspace_state),m.status,m.conflict_state,m.reason,"
          "m.normalized_key,m.rule_version FROM match_result m WHERE m.transaction_id=" + tid + ";");
  }

  // Taken from the running rules, not from the database, so comparing it with stored fingerprints
  // shows whether the workspace was classified under these rules.
  const Sha256Digest fingerprint_ = domain::built_in_rule_set().matching_fingerprint();
};

// Pins down the starting state on which the other fixture tests rely: the order of imports, the
// two accounts and the match result of all eight transactions.
TEST_F(SharedHelpers, TheStandardHistoryCameThroughTheImportRoad) {
  EXPECT_EQ(rows("SELECT source_kind, filename FROM committed_import ORDER BY import_id"),
            (Rows{{std::string("ContactsVcf"), std::string("source-1-contacts.vcf")},
                  {std::string("TransactionsXlsx"), std::string("source-2-statement-acc1.xlsx")},
                  {std::string("TransactionsXlsx"), std::string("source-3-statement-acc2.xlsx")}}));
  // The second statement belongs to another account, so importing it replaced ACC-1 as the active
  // account instead of adding a second active one.
  EXPECT_EQ(rows("SELECT a.raw_d, h.kind FROM account_activation h JOIN account a USING(account_id) ORDER BY "
                 "h.activation_id"),
            (Rows{{std::string("ACC-1"), std::string("FirstImport")},
                  {std::string("ACC-2"), std::string("Replacement")}}));
  // The form is status/conflict state/reason/contact, with "-" for NULL. A shared key leaves the
  // contact empty: 4000002 is an unresolved conflict and is attributed to nobody.
  const std::map<std::string, std::string> expected = {
      {"4000001", "Matched/-/UniqueHolder/Amal"}, {"4000002", "Conflict/Unresolved/SharedKey/-"},
      {"4000003", "Unmatched/-/NoHolder/-"},      {"4000004", "NotMatchable/-/NoPhone/-"},
      {"4000005", "NotApplicable/-/TypeHasNoMatchingField/-"},
      {"4000006", "Matched/-/UniqueHolder/Dana"}, {"5000001", "Matched/-/UniqueHolder/Amal"},
      {"5000002", "NotApplicable/-/TypeHasNoMatchingField/-"}};
  std::map<std::string, std::string> got;
  // The LEFT JOIN keeps results without an attributed contact; an inner join would drop five of
  // the eight. The coalesce calls turn NULL into "-" before text_of could turn it into "NULL".
  for (const sqlite::Row& row :
       rows("SELECT b.transaction_number, m.status, coalesce(m.conflict_state,'-'), m.reason, "
            "coalesce(c.display_name,'-') FROM business_transaction b JOIN match_result m USING(transaction_id) LEFT "
            "JOIN contact c ON c.contact_id=m.attributed_contact_id")) {
    got[text_of(row[0])] = text_of(row[1]) + "/" + text_of(row[2]) + "/" + text_of(row[3]) + "/" + text_of(row[4]);
  }
  // Comparing whole maps also catches a transaction that is missing or was not expected.
  EXPECT_EQ(got, expected);
  // The commit computed real input and holder-set fingerprints.
  EXPECT_EQ(integer("SELECT count(*) FROM match_result WHERE input_fingerprint=zeroblob(32)"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM phone_key_generation WHERE holder_set_fingerprint=zeroblob(32)"), 0);
  // The revision stands at 3 after the three imports. Later tests expect this number.
  EXPECT_EQ(integer("SELECT preview_revision FROM workspace_state"), 3);
  // The full check accepts the untouched workspace, so a refusal in a later test comes from the
  // change that test made.
  EXPECT_EQ(ensure(), "ok");
}

// The SQL writers of the fixture continue after the imported rows.
TEST_F(SharedHelpers, TheFixturesWritersContinueTheImportedWorkspace) {
  // Read before the commit, because the new transaction must get exactly the next id.
  const std::int64_t before = integer("SELECT max(transaction_id) FROM business_transaction");
  const std::int64_t import_id =
      commit_statement({tovren::testing::plain_statement_raw("6000001", "ACC-2")}, tovren::testing::source_file(9));
  // The three imports of the standard history hold ids 1 to 3.
  EXPECT_EQ(import_id, 4);
  EXPECT_EQ(transaction("6000001"), before + 1);
  EXPECT_EQ(account_id_of("ACC-2"), integer("SELECT account_id FROM account WHERE raw_d='ACC-2'"));
  const auto added = commit_contacts({{"Hala", {"0599999999"}}}, tovren::testing::source_file(10));
  ASSERT_EQ(added.size(), 1U);
  EXPECT_EQ(added[0].contact_id, contact("Hala"));
  // A further statement for the account that is already current adds no activation, so the two
  // from the standard history remain.
  EXPECT_EQ(integer("SELECT count(*) FROM account_activation"), 2);  // ACC-2 stays the current account
}

// Covers the account roles and the rule that a new id is the largest stored id plus one.
TEST_F(SharedHelpers, AccountFactsAndTheNextIdentifiers) {
  read([&](sqlite::Connection& c) {
    auto head = read_activation_head(c);
    // There are two layers: the outer one says that the read worked, the inner one that an
    // activation exists at all.
    ASSERT_TRUE(head.has_value() && head->has_value());
    EXPECT_EQ((*head)->raw_d, "ACC-2");
    EXPECT_EQ((*head)->activation_id, 2);
    EXPECT_EQ(count_committed_accounts(c), 2U);
    // The role follows from the activation history: ACC-2 holds the latest activation and is
    // Current, while ACC-1 was active before it and is Previous.
    EXPECT_EQ(read_account_role(c, account_id_of("ACC-2")), domain::AccountRole::Current);
    EXPECT_EQ(read_account_role(c, account_id_of("ACC-1")), domain::AccountRole::Previous);
    // An id without an account row is an error here, not a role. The bare SQL expression below
    // gives "Legacy" for the same id 999, because it looks only at activations.
    auto missing = read_account_role(c, 999);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, DatabaseFailureKind::NoRow);
    // The same expression for another alias: an account never activated.
    auto legacy = sqlite::query_text(c, "SELECT " + account_role_sql("z") + " FROM (SELECT 999 AS account_id) z");
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(*legacy, std::optional<std::string>("Legacy"));

    // Pairs each allocator with the query for the largest id in its table. The last two need the
    // coalesce: max() over an empty table is NULL, and 0 makes the expected first id 1.
    const std::pair<ReadResult<std::int64_t> (*)(sqlite::Connection&), std::string> allocations[] = {
        {next_import_id, "SELECT max(import_id) FROM committed_import"},
        {next_transaction_id, "SELECT max(transaction_id) FROM business_transaction"},
        {next_contact_id, "SELECT max(contact_id) FROM contact"},
        {next_generation_id, "SELECT max(generation_id) FROM phone_key_generation"},
        {next_reevaluation_id, "SELECT coalesce(max(reevaluation_id),0) FROM reevaluation"},
        {next_change_batch_id, "SELECT coalesce(max(batch_id),0) FROM contact_change_batch"},
    };
    for (const auto& [allocate, largest] : allocations) {
      auto value = sqlite::query_int64(c, largest);
      ASSERT_TRUE(value && value->has_value()) << largest;
      // The allocator and its max query run on the same connection within one read, so both look
      // at the same rows.
      EXPECT_EQ(allocate(c), **value + 1) << largest;
    }
  });
}

// Walks through both ways in which holders and Valid phones can disagree, an extra holder and a
// missing one, undoing each before going on.
TEST_F(SharedHelpers, MatchingIsCurrentOnlyWhileTheHoldersAreTheValidPhones) {
  EXPECT_TRUE(matching_current());
  // A holder row for a contact without a Valid phone of the key.
  write_key_generation(std::string(StandardWorkspace::kUnheldKey), std::vector<std::int64_t>{contact("Amal")});
  EXPECT_FALSE(matching_current());
  EXPECT_EQ(ensure(), "MATCH_STATE_NOT_CURRENT The workspace query could not be completed.");
  // An empty list takes the wrong holder away again. The key has no Valid phone, so having no
  // holders is its correct state.
  write_key_generation(std::string(StandardWorkspace::kUnheldKey), std::vector<std::int64_t>{});
  EXPECT_TRUE(matching_current());
  // A Valid phone whose key has no holder row.
  write_key_generation(std::string(StandardWorkspace::kDanaKey), std::vector<std::int64_t>{});
  EXPECT_FALSE(matching_current());
  // No holder list is given this time, and the next check shows that the key's holders then agree
  // with the Valid phones again.
  write_key_generation(std::string(StandardWorkspace::kDanaKey));
  EXPECT_TRUE(matching_current());
  // The holders are right again, but the match results of the key now name an
  // older generation: only the full check sees them.
  EXPECT_EQ(ensure(), "MATCH_STATE_NOT_CURRENT The workspace query could not be completed.");
}

// Changes one phone only, which is enough to make the whole workspace not current.
TEST_F(SharedHelpers, MatchingIsNotCurrentUnderAnotherClassificationOrPhoneRuleVersion) {
  // The contact_id test picks a phone that belongs to a contact. Only the rule version changes;
  // the fingerprint on the row stays as it was, so the two no longer belong together.
  write("UPDATE phone_evaluation SET rule_version='v1-reviewed' WHERE phone_id=(SELECT min(phone_id) FROM "
        "phone_entry WHERE contact_id IS NOT NULL);");
  // Every phone still carries the running fingerprint and the holders are
  // unchanged, yet a phone names a rule version of another fingerprint.
  read([&](sqlite::Connection& c) {
    // Comparing the result with false also fails when the read itself failed, since an error never
    // equals a value.
    EXPECT_EQ(is_classification_current(c, fingerprint_), false);
    EXPECT_EQ(matching_state_is_current(c, fingerprint_), false);
  });
  EXPECT_EQ(ensure(), "MATCH_STATE_NOT_CURRENT The workspace query could not be completed.");
}

TEST_F(SharedHelpers, TheFullCheckSeesAStaleMatchAndAnotherClassifiedFingerprint) {
  // The holders stay untouched, so the narrower check still passes while the full check refuses
  // because of this one row.
  write("UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=" + std::to_string(transaction("4000003")) +
        ";");
  EXPECT_TRUE(matching_current());
  EXPECT_EQ(ensure(), "MATCH_STATE_NOT_CURRENT The workspace query could not be completed.");
  // Now the workspace state itself names another fingerprint, which the narrower check does look
  // at.
  write("UPDATE workspace_state SET classified_fingerprint=zeroblob(32) WHERE singleton=1;");
  EXPECT_FALSE(matching_current());
  // Reading the identity passes no judgement: it succeeds and returns the stored values even
  // though they disagree. The revision is still 3 because neither write raised it.
  read([&](sqlite::Connection& c) {
    auto identity = read_rule_identity(c);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->preview_revision, 3);
    EXPECT_EQ(identity->active_rule_version, "v2-reviewed");
    EXPECT_EQ(identity->matching_fingerprint, std::vector<std::uint8_t>(fingerprint_.begin(), fingerprint_.end()));
    EXPECT_EQ(identity->classified_fingerprint, std::vector<std::uint8_t>(32, 0));
  });
}

// The counterpart of the damaged identity above: after a normal import both stored fingerprints
// equal the running one.
TEST_F(SharedHelpers, TheRuleIdentityOfTheImportedWorkspace) {
  read([&](sqlite::Connection& c) {
    auto identity = read_rule_identity(c);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->preview_revision, 3);
    const std::vector<std::uint8_t> running(fingerprint_.begin(), fingerprint_.end());
    EXPECT_EQ(identity->matching_fingerprint, running);
    // The classified fingerprint may be absent, so it is compared as an optional; a missing one
    // would fail here.
    EXPECT_EQ(identity->classified_fingerprint, std::optional(running));
  });
}

// The input fingerprint recomputed from the stored inputs of every match
// result equals what the commit stored.
TEST_F(SharedHelpers, TheInputFingerprintIsTheOneTheCommitStored) {
  // The raw columns come from the occurrence that introduced the transaction. The LEFT JOIN keeps
  // results without a phone, whose state, reason and key are then NULL. The loop reads columns by
  // position, so a change to this list must be carried over to the row indexes below.
  const Rows stored = rows(
      "SELECT b.transaction_number, o.raw_c, m.matching_field, o.raw_o, e.state, e.reason, e.normalized_key, "
      "m.holder_count, m.matching_fingerprint, m.input_fingerprint, m.normalized_key FROM match_result m JOIN "
      "business_transaction b USING(transaction_id) JOIN transaction_occurrence o ON "
      "o.occurrence_id=b.introducing_occurrence_id LEFT JOIN phone_evaluation e ON e.phone_id=m.phone_id ORDER BY "
      "b.transaction_number");
  // Without this count an empty result would pass, since the loop would check nothing.
  ASSERT_EQ(stored.size(), 8U);
  for (const sqlite::Row& row : stored) {
    domain::MatchInput input;
    input.row.type_text = text_of(row[1]);
    // A NULL matching field means that the type has none, and the input then leaves the field out.
    // When the field is set, an empty cell is still passed on as empty text.
    if (optional_of(row[2])) input.row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, text_of(row[3])};
    // A NULL state comes from the LEFT JOIN and means that there is no phone, which is not the
    // same input as a phone in a bad state.
    if (const auto state = optional_of(row[4])) {
      domain::MatchRowPhone phone;
      // The digest input holds state and reason as bytes, so the stored names are parsed back into
      // their enums first. A name that does not parse would be an empty optional, and it is
      // dereferenced here unchecked.
      phone.state = static_cast<std::uint8_t>(*domain::parse_phone_state(*state));
      phone.reason = static_cast<std::uint8_t>(*domain::parse_phone_reason(*optional_of(row[5])));
      if (const auto key = optional_of(row[6])) phone.key = std::string(*key);
      input.row.phone = phone;
    }
    const auto& fingerprint = std::get<std::vector<std::uint8_t>>(row[8]);
    std::copy(fingerprint.begin(), fingerprint.end(), input.row.matching_fingerprint.begin());
    input.holder_count = static_cast<std::uint64_t>(std::get<std::int64_t>(row[7]));
    // The holders are looked up by the key on the match result, not the one on the phone
    // evaluation, and in contact order, so the same set gives the same list. A result without a
    // key leaves the list empty.
    if (const auto key = optional_of(row[10])) {
      for (const sqlite::Row& holder : rows("SELECT contact_id FROM phone_key_holder WHERE normalized_key='" +
                                            std::string(*key) + "' ORDER BY contact_id")) {
        input.holders.push_back(std::get<std::int64_t>(holder[0]));
      }
    }
    const auto digest = domain::match_input_fingerprint(input);
    ASSERT_TRUE(digest.has_value()) << text_of(row[0]);
    const auto& expected = std::get<std::vector<std::uint8_t>>(row[9]);
    EXPECT_EQ(std::vector<std::uint8_t>(digest->begin(), digest->end()), expected) << text_of(row[0]);
  }
}

// The classification of every committed transaction, then of the unmatched
// credit once approved and once the approval is revoked.
TEST_F(SharedHelpers, TransactionsAreClassifiedWithTheirLatestReview) {
  // Run again after each change and compared as a whole map, so a review that also altered another
  // transaction would show up.
  const auto classify_all = [&] {
    std::map<std::string, std::string> out;
    read([&](sqlite::Connection& c) {
      auto all = sqlite::query_rows(c,
                                    "SELECT b.transaction_id, b.transaction_number, b.direction, m.status, "
                                    "m.conflict_state, m.reason FROM active_business_transaction b JOIN "
                                    "active_match_result m USING(transaction_id)");
      ASSERT_TRUE(all.has_value());
      for (const sqlite::Row& row : *all) {
        // The review is read in the same read as the match rows, so both describe one state of the
        // workspace.
        auto latest = read_latest_review_event(c, std::get<std::int64_t>(row[0]));
        ASSERT_TRUE(latest.has_value());
        // A NULL column is passed as an empty optional, as with the conflict state of a result
        // that is not a conflict.
        auto classified = domain::classify_operational_state(optional_of(row[3]), optional_of(row[4]),
                                                             optional_of(row[5]), true, optional_of(row[2]),
                                                             review_state_of(*latest));
        ASSERT_TRUE(classified.has_value()) << text_of(row[1]);
        out[text_of(row[1])] = std::string(domain::operational_classification_name(*classified));
      }
    });
    return out;
  };
  std::map<std::string, std::string> expected = {
      {"4000001", "ContactMatched"},   {"4000002", "ConflictUnresolved"}, {"4000003", "AwaitingDecision"},
      {"4000004", "NotMatchableNeutral"}, {"4000005", "NoMatchingNeeded"}, {"4000006", "ContactMatched"},
      {"5000001", "ContactMatched"},   {"5000002", "NoMatchingNeeded"}};
  EXPECT_EQ(classify_all(), expected);

  const std::int64_t unmatched = transaction("4000003");
  // Matches what is stored for 4000003. It serves as both the before and the after state, so a
  // difference in the answer can only come from the review or from the state a test swaps in.
  const OperationalMatchState state{"Unmatched", std::nullopt, "NoHolder", true};
  read([&](sqlite::Connection& c) {
    auto none = read_latest_review_event(c, unmatched);
    ASSERT_TRUE(none.has_value());
    // No review event is a normal answer, not an error: the read succeeds with an empty value.
    EXPECT_FALSE(none->has_value());
    auto facts = read_transaction_operational_state(c, unmatched, state, state);
    ASSERT_TRUE(facts.has_value());
    EXPECT_FALSE(facts->review_approved || facts->before_completed_sale || facts->after_completed_sale);
  });

  // The two events belong to different transactions, so each is the first of its own chain and has
  // no previous event.
  review(1, "4000003", "Approved", "ManualApproval");
  review(2, "4000004", "Approved", "ManualApproval");
  // An approval leads to the same classification from two different starting points,
  // AwaitingDecision and NotMatchableNeutral.
  expected["4000003"] = "CompletedInstantSale";
  expected["4000004"] = "CompletedInstantSale";
  EXPECT_EQ(classify_all(), expected);
  read([&](sqlite::Connection& c) {
    auto latest = read_latest_review_event(c, unmatched);
    ASSERT_TRUE(latest.has_value() && latest->has_value());
    EXPECT_EQ((*latest)->event_id, 1);
    EXPECT_EQ((*latest)->kind, domain::ReviewState::Approved);
    EXPECT_EQ((*latest)->decided_at, "2024-03-07T10:00:01.000+02:00");
    // Differs from the state above only in its last member. With the same approval in force, that
    // alone keeps the before side from counting as a completed sale while the after side does.
    const OperationalMatchState stale{"Unmatched", std::nullopt, "NoHolder", false};
    auto facts = read_transaction_operational_state(c, unmatched, stale, state);
    ASSERT_TRUE(facts.has_value());
    EXPECT_TRUE(facts->review_approved);
    EXPECT_FALSE(facts->before_completed_sale);
    EXPECT_TRUE(facts->after_completed_sale);
    // A damaged state is refused.
    const OperationalMatchState damaged{"NotMatchable", std::nullopt, std::nullopt, true};
    auto refused = read_transaction_operational_state(c, unmatched, damaged, state);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "PERSISTENCE_UNAVAILABLE");
    // An unknown transaction is an error too, not a set of facts that are all false.
    EXPECT_FALSE(read_transaction_operational_state(c, 999, state, state).has_value());
  });

  // This event follows event 1 of the same transaction, and only the latest event counts, so the
  // transaction returns to AwaitingDecision. The approval of 4000004 stays in force.
  review(3, "4000003", "Revoked", "ManualRevocation");
  expected["4000003"] = "AwaitingDecision";
  EXPECT_EQ(classify_all(), expected);
}

// A committed read under the session's access gate: refused at once while a
// writer holds the gate; otherwise holds it shared for the read, with the
// built-in rules and a hook that is never stopped.
TEST_F(SharedHelpers, ACommittedReadHoldsTheAccessGateAndTheReadContext) {
  // Shared, because the read options and the writer's hold below must refer to the same gate.
  auto access = std::make_shared<app::WorkspaceAccessGate>();
  // Gives the number of shared holders seen from inside the read, or the error code when the read
  // was refused.
  const auto counted_read = [&]() -> std::expected<std::int64_t, std::string> {
    std::int64_t holders = -1;
    auto done = app::run_leased_read(
        ticket(), "INTERNAL_ERROR",
        [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
          EXPECT_EQ(snapshot.rule_set()->rule_version(), "v2-reviewed");
          EXPECT_FALSE(snapshot.stopped());
          EXPECT_EQ(ensure_matching_current(snapshot.connection(), *snapshot.rule_set()),
                    ContactChangeResult<>());
          // Counted inside the body, the only point at which the read's own hold shows.
          holders = static_cast<std::int64_t>(access->shared_holders());
          return {};
        },
        app::committed_read_options(access));
    if (!done) return std::unexpected(done.error());
    return holders;
  };
  EXPECT_EQ(counted_read(), 1);
  // Back to zero: the hold ends with the read.
  EXPECT_EQ(access->shared_holders(), 0U);
  {
    // The exclusive hold lasts until the end of this block. Reader and writer share one thread, so
    // a read that waited for the gate would hang here; it has to return WORKSPACE_BUSY instead.
    app::AccessGateHold writer(access, app::AccessGateHold::Mode::Exclusive);
    EXPECT_EQ(counted_read(), std::unexpected(std::string("WORKSPACE_BUSY")));
  }
  EXPECT_EQ(counted_read(), 1);
}

// Tries the two conditions one at a time and then a connection that meets both.
TEST(WorkspaceReadContext, WrapsOnlyAReadOnlyConnectionInsideATransaction) {
  tovren::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "plain.db";
  {
    auto created = sqlite::Connection::open(file, {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(created && created->exec("CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
    // This connection has no open transaction either, yet the answer is NotReadOnly, so that
    // condition is reported ahead of the missing transaction.
    auto writable = begin_workspace_read(std::move(*created));
    ASSERT_FALSE(writable.has_value());
    EXPECT_EQ(writable.error().kind, database::SnapshotFailure::NotReadOnly);
  }
  // Read-only this time, but without a BEGIN, which leaves the transaction as the one condition
  // not met.
  auto outside = sqlite::Connection::open(file, {sqlite::OpenAccess::ReadOnly});
  ASSERT_TRUE(outside.has_value());
  auto refused = begin_workspace_read(std::move(*outside));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, database::SnapshotFailure::NoTransaction);

  auto inside = sqlite::Connection::open(file, {sqlite::OpenAccess::ReadOnly});
  // A plain BEGIN is enough: SQLite leaves autocommit mode at once, although it takes no read lock
  // until the first query.
  ASSERT_TRUE(inside && inside->exec("PRAGMA query_only=ON; BEGIN;"));
  auto snapshot = begin_workspace_read(std::move(*inside));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_FALSE(snapshot->stopped());
  // Compares addresses: the snapshot hands out the built-in rule set itself, not an equal copy.
  EXPECT_EQ(snapshot->rule_set().get(), &domain::built_in_rule_set());
  auto value = sqlite::query_int64(snapshot->connection(), "SELECT x FROM t");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::optional<std::int64_t>(1));
}

// The message depends on the code alone. ACCOUNT_SCOPE_REQUIRED is the one code in the table with
// a text of its own.
TEST(ContactChangeError, EveryCodeGetsItsFamilysMessage) {
  constexpr std::string_view kContact = "The contact operation could not be completed.";
  constexpr std::string_view kImport = "The import operation could not be completed.";
  constexpr std::string_view kQuery = "The workspace query could not be completed.";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"CONTACT_LIMIT_EXCEEDED", kContact},
      {"CONTACT_CHANGE_FAILED", kContact},
      {"INVALID_CONTACT_REQUEST", kContact},
      {"STALE_PREVIEW", kImport},
      {"PREVIEW_NOT_FOUND", kImport},
      {"ATTEMPT_NOT_FOUND", kImport},
      {"ACCOUNT_SCOPE_REQUIRED", "Select one account to view or export financial data."},
      {"MATCH_STATE_NOT_CURRENT", kQuery},
      {"VIEW_STALE", kQuery},
      {"NOT_FOUND", kQuery},
      {"WORKSPACE_BUSY", kQuery},
      {"PERSISTENCE_UNAVAILABLE", kQuery},
      {"CLOCK_UNAVAILABLE", kQuery},
      {"INVALID_FILTER", kQuery},
  };
  for (const auto& [code, message] : cases) {
    // The third member must be empty: an error built from a code alone carries nothing more.
    EXPECT_EQ(contact_change_error(code), (ContactChangeError{std::string(code), std::string(message), std::nullopt}))
        << code;
  }
}

// The reference is added as one nested member, after whatever the object already holds.
TEST(PhoneRefJson, IsWrittenAsItsKindAndId) {
  json::Json object = json::Json::object();
  object["raw"] = "0521111111";
  write_phone_ref_json(object, PhoneRef{PhoneRef::Kind::App, 7});
  EXPECT_EQ(json::dump(object), R"({"raw":"0521111111","phone_ref":{"kind":"App","id":7}})");
  json::Json imported = json::Json::object();
  // This id is 2^53 - 1, the largest integer up to which a reader that keeps numbers as doubles is
  // exact. It must be written with all its digits and no exponent.
  write_phone_ref_json(imported, PhoneRef{PhoneRef::Kind::Imported, 9007199254740991});
  EXPECT_EQ(json::dump(imported), R"({"phone_ref":{"kind":"Imported","id":9007199254740991}})");
}

}  // namespace
}  // namespace shared_helpers_test
}  // namespace tovren::committed
