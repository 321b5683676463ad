// Restoration candidates of a contact file imported again: the driver waits
// for the user's choice, then stages the chosen restoration and classifies
// the file with the candidates as arriving key holders; the options and the
// staging of each policy and the phone revisions.
#include <gtest/gtest.h>

#include "application/import/analysis/restoration_candidates.h"
#include "contacts_fixture.h"
#include "domain/match_row_digest.h"
#include "infrastructure/committed/contact_state.h"
#include "preimage.h"

namespace tovren::analysis::test {
namespace {

using domain::staging::RestorationOptions;
using domain::staging::RestorationPolicy;
using tovren::testing::ContactChange;
using tovren::testing::Preimage;
using tovren::testing::RetainedPhone;
using tovren::testing::source_file;

// Four different keys, so a holder found under one of them can't have come from another card: K1
// is Ann's, K2 Bob's, K3 Cara's, and K4 is Bob's second phone in the policy test.
const std::string K1 = "0541111111";
const std::string K2 = "0542222222";
const std::string K3 = "0543333333";
const std::string K4 = "0544444444";

// Index 14 is column O counted from zero (A is 0), the same column payment_row names as its
// matching field. The type text must also be the same in both helpers, or the expected digests
// would describe a different payment.
StatementRaw paid(std::string number, std::string raw_o) {
  StatementRaw raw = plain_statement_raw(std::move(number));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(raw_o);
  return raw;
}

// The match row of a committed payment to a Valid key, without resolution.
domain::MatchRow payment_row(const std::string& key) {
  // Rebuilds the digest inputs of a payment made by paid(), so the test can compute the expected
  // hash instead of storing bytes. The fingerprint comes from the built-in rule set, so a change
  // of the rules moves the expectation along with the result.
  domain::MatchRow row;
  row.type_text = "Pay to merchant";
  row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, key};
  row.phone = domain::MatchRowPhone{0, 0, key};
  row.matching_fingerprint = domain::built_in_rule_set().matching_fingerprint();
  return row;
}

std::vector<std::uint8_t> bytes_of(const Sha256Digest& digest) { return {digest.begin(), digest.end()}; }

class ContactRestorationTest : public ContactsFixture {
 protected:
  // Removes a committed contact (its name unchanged) keeping its phones.
  void remove(std::int64_t contact, const std::string& name, const std::vector<std::int64_t>& phones) {
    // The name is passed twice, as the value before and after the removal. The phone ids go along
    // as retained phones; the restoration later reads those same ids back into restoration_phones.
    ContactChange change{"RemoveContact", name, name, true, {}};
    for (const std::int64_t phone : phones) change.phones.push_back(RetainedPhone::imported(phone));
    change_contact(contact, change);
  }

  // Reads a single blob. A wrong row count is reported with the SQL and yields an empty vector, so
  // rows[0] is never read out of range and the comparison with a digest fails as well. A column
  // that holds something other than a blob makes std::get throw.
  std::vector<std::uint8_t> blob(staging::ScratchDb& db, const std::string& sql) {
    auto rows = sqlite::query_rows(*db.connection(), sql).value();
    EXPECT_EQ(rows.size(), 1U) << sql;
    if (rows.size() != 1) return {};
    return std::get<std::vector<std::uint8_t>>(rows[0][0]);
  }
};

TEST_F(ContactRestorationTest, RemovedContactsOfTheEarlierImportWaitForTheChoiceAndComeBackAsKeyHolders) {
  const std::string text = phone_card("Ann", {K1}) + phone_card("Bob", {K2}) + phone_card("Cara", {K3});
  // The earlier import is staged in a scratch database of its own and committed under source_.
  // Staging the same text again below therefore counts as a repeat of that import, with Ann as
  // contact 1, Bob as 2 and Cara as 3.
  staging::ScratchDb first = new_scratch(0x42);
  stage_vcf_into(first, text);
  const auto contacts = commit_contact_file(staged_records(first), source_);
  remove(contacts[1]->contact_id, "Bob", contacts[1]->phone_ids);
  remove(contacts[2]->contact_id, "Cara", contacts[2]->phone_ids);
  write_key_generation(K2);  // nobody holds Bob's and Cara's keys now
  write_key_generation(K3);
  commit_statement({paid("T1", K2)}, source_file(3));  // a payment to Bob's number, unmatched

  stage_vcf(text);
  preflight();
  pipeline_.seal_inputs.duplicate_continued = true;
  // Without a choice: the cards are linked and the attempt waits.
  auto waiting = analyse();
  ASSERT_TRUE(waiting.has_value()) << waiting.error().code;
  ASSERT_TRUE(pipeline_.restoration_options);
  // Import 1 is the earlier one and 2 counts Bob and Cara; Ann was not removed and is no
  // candidate. The first flag follows that count: it is true for 2 here, and false for 0 in the
  // policy test.
  EXPECT_EQ(*pipeline_.restoration_options, (RestorationOptions{1, "4", 2, true, true, true}));
  EXPECT_FALSE(pipeline_.seal_inputs.analysed);
  // The links are already written while the attempt waits, and they point at contacts 2 and 3
  // although both are removed.
  EXPECT_EQ(rows_of(scratch(), "SELECT classification, linked_contact_id FROM contact_cards"),
            (std::vector<std::string>{"1|1", "1|2", "1|3"}));
  // Neither findings nor key evaluations may exist yet, because both depend on whether Bob and
  // Cara come back.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM findings"), 0);
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_per_key"), 0);

  // The choice starts a new run: the restoration is staged, the file
  // classified with Bob and Cara as arriving holders of their keys.
  pipeline_.restoration_choice = RestorationPolicy::RestoreAll;
  auto chosen = analyse();
  ASSERT_TRUE(chosen.has_value()) << chosen.error().code;
  EXPECT_TRUE(pipeline_.seal_inputs.analysed);

  // RestoreAll is stored as 1 and KeepRemoved as 2, as the policy test shows. The last two columns
  // are the earlier import and the number of candidates.
  EXPECT_EQ(rows_of(scratch(), "SELECT singleton, policy, earliest_import_id, candidate_count FROM "
                               "restoration_selection"),
            (std::vector<std::string>{"1|1|1|2"}));
  // The digest runs over the candidates in ascending contact id, each as id, head event id and the
  // raw 32-byte witness. Swapping Bob and Cara, or two of the parts, gives another digest.
  Preimage candidates;
  with_rules_snapshot([&](database::ReadSnapshot& snapshot) {
    for (const std::int64_t contact : {contacts[1]->contact_id, contacts[2]->contact_id}) {
      const auto state = committed::read_contact_effective_state(snapshot.connection(), contact).value();
      const auto witness = committed::read_contact_phone_snapshot(snapshot.connection(), contact).value();
      candidates.i64(contact).i64(state.head_event_id.value()).raw(witness);
    }
  });
  EXPECT_EQ(blob(scratch(), "SELECT candidate_digest FROM restoration_selection"), bytes_of(candidates.digest()));
  // The head event is the removal itself: Bob was removed first (event 1), then Cara (event 2).
  EXPECT_EQ(rows_of(scratch(), "SELECT contact_id, head_event_id, length(last_state_witness) FROM "
                               "restoration_candidates"),
            (std::vector<std::string>{"2|1|32", "3|2|32"}));
  // The fourth column is the stored revision and the last one the revision after the restoration.
  // Both are 1 because the phones classify now as they did at the import.
  EXPECT_EQ(rows_of(scratch(), "SELECT * FROM restoration_phones"),
            (std::vector<std::string>{"2|Imported|2|1|" + K2 + "|Valid|Eligible|" + K2 + "|1",
                                      "3|Imported|3|1|" + K3 + "|Valid|Eligible|" + K3 + "|1"}));
  // Bob's key: the restored Bob and the (Duplicate) card, each with its entry.
  EXPECT_EQ(rows_of(scratch(), "SELECT holder_kind, holder_id, display_name FROM matching_per_key_holders WHERE key = "
                               "'" + K2 + "'"),
            (std::vector<std::string>{"0|2|Bob", "1|2|Bob"}));
  // The restored Bob enters with his committed phone 2 and property 0, the staged card with card 2
  // and the ordinal of its phone property, 4.
  EXPECT_EQ(rows_of(scratch(), "SELECT holder_kind, entry_kind, entry_id, property_ordinal FROM "
                               "matching_per_key_entries WHERE key = '" + K2 + "'"),
            (std::vector<std::string>{"0|0|2|0", "1|1|2|4"}));
  // The payment to Bob's number becomes matched, with the digests of its
  // inputs before (no holder) and after (Bob).
  EXPECT_EQ(rows_of(scratch(), "SELECT account_id, committed_transaction_id, before_status, before_conflict, "
                               "after_status, after_conflict, key FROM matching_mat20_transactions"),
            (std::vector<std::string>{"1|1|1|0|0|0|" + K2}));
  EXPECT_EQ(blob(scratch(), "SELECT before_rowgen_hash FROM matching_mat20_transactions"),
            bytes_of(domain::match_set_row_digest(payment_row(K2), 0, {}).value()));
  // The Duplicate card adds no holder to the digest: the count is 1 and the list has Bob's contact
  // id alone.
  EXPECT_EQ(blob(scratch(), "SELECT after_rowgen_hash FROM matching_mat20_transactions"),
            bytes_of(domain::match_set_row_digest(payment_row(K2), 1, {contacts[1]->contact_id}).value()));
  // After the account come the five transition counters; the single payment is in the first,
  // unmatched to matched.
  EXPECT_EQ(rows_of(scratch(), "SELECT * FROM matching_mat20_accounts"), (std::vector<std::string>{"1|1|0|0|0|0"}));
  EXPECT_EQ(rows_of(scratch(), "SELECT key FROM matching_per_key"), (std::vector<std::string>{K1, K2, K3}));
  // Ann's key is on a staged card and held by Ann: the shared-key step
  // counts both (the card is Ann's own); nothing ends in conflict.
  EXPECT_EQ(findings(scratch()), (std::vector<StoredFinding>{{"MATCHING_CONFLICT", 1, 0, std::nullopt, std::nullopt, 2},
                                                             {"NOTHING_NEW", 0, 0, std::nullopt, std::nullopt, 1}}));

  seal_contacts();
}

TEST_F(ContactRestorationTest, AFileThatDoesNotReplayWhileTheChoiceIsPendingEndsTheRunWithoutARecord) {
  staging::ScratchDb first = new_scratch(0x42);
  stage_vcf_into(first, phone_card("Ann", {K1}) + phone_card("Bob", {K2}));
  const auto contacts = commit_contact_file(staged_records(first), source_);
  // Bob's removal gives the earlier import a candidate, so this run takes the path that has to
  // wait for a choice.
  remove(contacts[1]->contact_id, "Bob", contacts[1]->phone_ids);
  stage_vcf(phone_card("Ann", {K1}));  // one card fewer than the earlier import
  preflight();
  pipeline_.seal_inputs.duplicate_continued = true;
  auto waiting = analyse();
  ASSERT_FALSE(waiting.has_value());
  // The same kind of mismatch without a pending choice is reported as SOURCE_REPLAY_MISMATCH and
  // recorded with its stage, as the classification tests show. Here the error is a different one
  // and last_failure stays empty.
  EXPECT_EQ(waiting.error().code, "INTERNAL_ERROR");
  EXPECT_FALSE(pipeline_.last_failure);
  EXPECT_TRUE(record().scratch());  // nothing was discarded
}

TEST_F(ContactRestorationTest, EachPolicyStagesItsRowsAndRestoredPhonesKeepOrMoveTheirRevision) {
  staging::ScratchDb first = new_scratch(0x42);
  stage_vcf_into(first, phone_card("Ann", {K1}) + phone_card("Bob", {K2, K4}));
  const auto contacts = commit_contact_file(staged_records(first), source_file(5));
  const std::int64_t bob = contacts[1]->contact_id;
  remove(bob, "Bob", contacts[1]->phone_ids);
  // Bob's second phone was last classified otherwise; its first is as now.
  write("UPDATE phone_evaluation SET state='Invalid', reason='NoDigits', normalized_key=NULL, revision=2 WHERE "
        "phone_id=" + std::to_string(contacts[1]->phone_ids[1]) + ";");

  with_rules_snapshot([&](database::ReadSnapshot& snapshot) {
    // Without an earlier import the id is empty and the count 0. The last argument comes back as
    // text, the negative one included.
    EXPECT_EQ(count_restoration_candidates(snapshot, false, 0, -3).value(),
              (RestorationOptions{std::nullopt, "-3", 0, false, true, true}));
    EXPECT_EQ(count_restoration_candidates(snapshot, true, 1, 7).value(),
              (RestorationOptions{1, "7", 1, true, true, true}));
    // An import id that has no candidates is still echoed, with a count of 0 and no choice to
    // make.
    EXPECT_EQ(count_restoration_candidates(snapshot, true, 99, 7).value(),
              (RestorationOptions{99, "7", 0, false, true, true}));

    // One call of stage_restoration_candidates with its expected result and the rows it leaves in
    // the three restoration tables.
    struct Case {
      const char* name;
      RestorationPolicy policy;
      std::int64_t import_id;
      bool cancel;
      std::expected<void, RestorationFailure> result;
      std::vector<std::string> selection, candidates, phones;
    };
    const std::string p2 = std::to_string(contacts[1]->phone_ids[0]);
    const std::string p3 = std::to_string(contacts[1]->phone_ids[1]);
    // Bob's first phone keeps revision 1, while the second goes from Invalid at revision 2 to
    // Valid at 3. KeepRemoved still records the selection and the candidate but no phones. The two
    // failing cases leave all three tables empty, and so does import 99, which succeeds.
    const Case cases[] = {
        {"restore all", RestorationPolicy::RestoreAll, 1, false, {}, {"1|1|1"}, {"2"},
         {"2|Imported|" + p2 + "|1|" + K2 + "|Valid|Eligible|" + K2 + "|1",
          "2|Imported|" + p3 + "|2|" + K4 + "|Valid|Eligible|" + K4 + "|3"}},
        {"keep removed", RestorationPolicy::KeepRemoved, 1, false, {}, {"1|2|1"}, {"2"}, {}},
        {"no policy with candidates", RestorationPolicy::None, 1, false,
         std::unexpected(RestorationFailure::TooManyCandidates), {}, {}, {}},
        {"an import without candidates", RestorationPolicy::RestoreAll, 99, false, {}, {}, {}, {}},
        {"cancelled", RestorationPolicy::RestoreAll, 1, true, std::unexpected(RestorationFailure::Cancelled), {}, {},
         {}},
    };
    std::uint8_t seed = 0x70;
    for (const Case& c : cases) {
      // A fresh scratch database for each case, so rows staged by one policy can't satisfy the
      // expectations of the next. The snapshot is shared, since the cases write to scratch
      // databases alone.
      staging::ScratchDb db = new_scratch(seed++);
      AnalysisContext context([&] { return c.cancel; }, {});
      EXPECT_EQ(stage_restoration_candidates(db, snapshot, c.import_id, c.policy, domain::built_in_rule_set(),
                                             context),
                c.result)
          << c.name;
      EXPECT_EQ(rows_of(db, "SELECT singleton, policy, candidate_count FROM restoration_selection"), c.selection)
          << c.name;
      EXPECT_EQ(rows_of(db, "SELECT contact_id FROM restoration_candidates"), c.candidates) << c.name;
      EXPECT_EQ(rows_of(db, "SELECT * FROM restoration_phones"), c.phones) << c.name;
    }
    // An aborted scratch database is refused.
    staging::ScratchDb aborted = new_scratch(0x7F);
    aborted.set_aborted();
    AnalysisContext context({}, {});
    // The arguments are those of the "restore all" case, which succeeds, so the aborted state
    // alone causes the Storage failure.
    EXPECT_EQ(stage_restoration_candidates(aborted, snapshot, 1, RestorationPolicy::RestoreAll,
                                           domain::built_in_rule_set(), context),
              std::unexpected(RestorationFailure::Storage));
  });
}

}  // namespace
}  // namespace tovren::analysis::test
