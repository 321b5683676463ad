// Contact files committed into real workspaces through the write transaction:
// cards that change the matching of committed payments (a new unique holder,
// a key that becomes shared), a re-import that restores or keeps removed
// contacts, previews that went stale behind the revision, and the limits of a
// restoration at and one past each bound.
#include <gtest/gtest.h>

#include "application/import/commit/contact_cards.h"
#include "application/import/commit/contact_key_changes.h"
#include "application/import/commit/contact_rechecks.h"
#include "base/sha256.h"
#include "contact_commit_fixture.h"

namespace tovren::import_commit::test {
namespace {

using domain::staging::RestorationPolicy;
using tovren::testing::ContactChange;
using tovren::testing::RetainedPhone;
using tovren::testing::source_file;
using Lines = std::vector<std::string>;

// Each key serves both as the raw phone on a card and as the normalized key in the queries. The
// two texts are equal for these numbers, so one constant can stand in both columns of an expected
// row.
const std::string K1 = "0541111111";
const std::string K2 = "0542222222";
const std::string K3 = "0543333333";

// The tests share one order: build the committed state, call store_input_fingerprints, prepare the
// preview, disturb something if the case needs it, then commit and compare rows or the footprint.
// A change made before prepare becomes part of the preview, while the same change made after it is
// what the staleness checks have to find.
class ContactCommitTest : public ContactCommitFixture {
 protected:
  // Read from the workspace on each call, so a value kept from before a commit can be compared
  // with a later one. The successful commits checked here raise it by exactly one.
  std::int64_t revision() { return workspace_int("SELECT preview_revision FROM workspace_state"); }

  // Runs `change` and then puts the preview revision back where it was: a
  // change the revision does not show, which only the rechecks can see.
  void behind_the_revision(const std::function<void()>& change) {
    // Read before `change` runs, because the change may raise the revision itself. If it goes from
    // 4 to 5, the update below sets it back to 4.
    const std::int64_t before = revision();
    change();
    // Without this reset the commit could refuse on the revision number alone, and the test would
    // pass without showing that the rechecks compare the contacts and generations themselves.
    write("UPDATE workspace_state SET preview_revision=" + std::to_string(before) + " WHERE singleton=1;");
  }

  // The fourth value is the removed flag: true here, false in the rename and restore changes
  // further down. The contact's phones are still listed, one retained entry for each imported
  // phone id, although the contact itself goes away.
  void remove(std::int64_t contact, const std::string& name, const std::vector<std::int64_t>& phones) {
    ContactChange change{"RemoveContact", name, name, true, {}};
    for (const std::int64_t phone : phones) change.phones.push_back(RetainedPhone::imported(phone));
    change_contact(contact, change);
  }

  // Ann, Bob and Cara committed from this attempt's file, Bob and Cara then
  // removed, nobody holding their keys; a payment to Bob's number.
  void expect_stale_after(const std::function<void(std::int64_t bob)>& change) {
    // The preview is built on Bob holding K2: it adds Ann on the free key K1 and puts Cara next to
    // Bob on K2. Contacts, holder names and key generations are therefore all inputs of the sealed
    // result, and each `change` passed in touches one of them.
    const auto bob = commit_contacts({{"Bob", {K2}}}, source_file(1));
    commit_statement({paid("T1", K2)}, source_file(2));
    store_input_fingerprints();
    prepare(phone_card("Ann", {K1}) + phone_card("Cara", {K2}));
    behind_the_revision([&] { change(bob[0].contact_id); });
    // Taken after the change and before the commit, so the comparison at the end covers only what
    // the refused commit did and not the change that made the preview stale.
    const auto before = footprint();
    const CommitWriteResult result = commit();
    // A fatal check, because the lines below dereference the error, which is only expected to be
    // present on a failed result.
    ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed);
    EXPECT_EQ(result.error, CommitError::EngineStale);
    EXPECT_EQ(commit_error_message(*result.error).code, "STALE_PREVIEW");
    EXPECT_EQ(footprint(), before);
  }

  // Every row of the workspace, table by table in rowid order, as text (a
  // blob in hex): the digest of each table's rows, one line per table, and
  // the digest of those lines in `whole`. The write's own record and the
  // migrations' times differ from run to run, as does each import's random
  // confirmation token (its length is kept).
  std::string workspace_dump_digests(std::string& whole) {
    // Feeds the exact bytes of the text. The length comes from the view and not from a terminator,
    // so a zero byte inside a value is hashed like the others.
    const auto feed = [](Sha256& digest, std::string_view text) {
      digest.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    std::string report;
    Sha256 all;
    // Sorting by name keeps `whole` independent of the order in which the tables were created.
    for (const auto& table : workspace_lines(
             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
      if (table == "tovren_txn" || table == "schema_version") continue;
      // The committed views' derived rows follow from the others (each write
      // proves them equal to their recomputation).
      if (table == "transaction_view_state" || table == "account_view_count" || table == "import_view_account" ||
          table.starts_with("view_pending_") || table == "account_summary_state" ||
          table == "summary_pending_import") {
        continue;
      }
      // A statement import's marks live only inside its write.
      if (table == "statement_rows_unchecked" || table == "change_log_bulk_rows") continue;
      // The token of an import is random, so its value has to stay out of the digest. Its length
      // is selected as an extra column in front of the table's own, so a token of another size
      // still changes the result.
      const bool import = table == "committed_import";
      const std::string columns = import ? "rowid, length(confirmation_token), *" : "rowid, *";
      Sha256 one;
      for (auto row : workspace_rows("SELECT " + columns + " FROM \"" + table + "\" ORDER BY rowid")) {
        // The positions are rowid at 0, the token length at 1 and the table's own columns from 2
        // on, so the token has to be the second column of committed_import. Another column placed
        // before it would be blanked instead, and the digest would differ on each run.
        if (import) row.at(3) = std::monostate{};
        std::string line;
        for (const auto& value : row) {
          // A type letter goes before each value so that equal-looking values stay apart: the
          // integer 1 becomes "i1" and the text "1" becomes "t1:1". The length in front of a text
          // stops one that contains "|" from passing for two columns, and a null is written as
          // "n".
          if (const auto* i = std::get_if<std::int64_t>(&value)) {
            line += "i" + std::to_string(*i);
          } else if (const auto* t = std::get_if<std::string>(&value)) {
            line += "t" + std::to_string(t->size()) + ":" + *t;
          } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value)) {
            line += "b" + hex_lower(*b);
          } else if (const auto* d = std::get_if<double>(&value)) {
            line += "r" + std::to_string(*d);
          } else {
            line += "n";
          }
          line += "|";
        }
        feed(one, line + "\n");
      }
      // The table name is part of the hashed line, so an empty table still counts and two tables
      // with equal rows do not look alike. The same line goes into the report, which shows the
      // table that differs when `whole` does not match.
      const std::string item = table + " " + hex_lower(one.finish()) + "\n";
      report += item;
      feed(all, item);
    }
    whole = hex_lower(all.finish());
    return report;
  }

  // Commits three contacts with ids 1 to 3, removes the last two, and returns the text of the file
  // so that the caller can prepare the very same cards again. The contact file is import 1 and the
  // statement import 2, so the re-import that follows is import 3.
  std::string removed_contacts_workspace() {
    const std::string text = phone_card("Ann", {K1}) + phone_card("Bob", {K2}) + phone_card("Cara", {K3});
    staging::ScratchDb first = new_scratch(0x42);
    stage_vcf_into(first, text);
    const auto contacts = commit_contact_file(staged_records(first), source_);
    remove(contacts[1]->contact_id, "Bob", contacts[1]->phone_ids);
    remove(contacts[2]->contact_id, "Cara", contacts[2]->phone_ids);
    // The new generations of K2 and K3 come after the removals, when nobody holds these keys any
    // more. K1 needs none because Ann stays. The payment to K2 committed next therefore starts as
    // Unmatched, the state that the re-import tests compare against.
    write_key_generation(K2);
    write_key_generation(K3);
    commit_statement({paid("T1", K2)}, source_file(3));
    store_input_fingerprints();
    return text;
  }
};

// T1 pays to K1, which nobody holds, and T2 to K2, held by Bob. Ann takes K1 and Cara joins Bob,
// so T1 goes from Unmatched to Matched and T2 from Matched to an unresolved conflict. The checks
// follow this one change through the import, cards, holders, generations, results and the
// re-evaluation record.
TEST_F(ContactCommitTest, NewCardsBecomeContactsAndChangeTheMatchesOfCommittedPayments) {
  const auto bob = commit_contacts({{"Bob", {K2}}}, source_file(1));
  commit_statement({paid("T1", K1), paid("T2", K2)}, source_file(2));
  store_input_fingerprints();
  const std::int64_t before = revision();
  // K1 already has a current generation although no contact holds it. That is why the key change
  // recorded for K1 is expected to have a previous generation, and this id is the one it must
  // name.
  const std::int64_t k1_generation = workspace_int("SELECT generation_id FROM phone_key_current WHERE normalized_key='" + K1 + "'");
  // Three cards: Ann with one usable phone, Cara with one too short and one on Bob's key, and an
  // empty card. This gives three records read, two new contacts and one empty card in the outcome.
  prepare(phone_card("Ann", {K1}) + phone_card("Cara", {"050-123", K2}) + analysis::test::empty_card());

  const CommitWriteResult result = commit();
  // Fatal, since the outcome is dereferenced next. On failure the message shows the error's
  // number, or -1 when the result carries none.
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << (result.error ? static_cast<int>(*result.error) : -1);
  const EngineOutcome& outcome = *result.outcome;
  // Bob's contact file was import 1 and the statement import 2.
  EXPECT_EQ(outcome.import_id, 3);
  EXPECT_EQ(outcome.records_read, 3);
  EXPECT_EQ(outcome.new_contacts, 2);
  EXPECT_EQ(outcome.empty_cards, 1);
  // The file names no removed contact, so there is neither a policy to apply nor a batch, and the
  // batch id stays empty instead of being zero.
  EXPECT_EQ(outcome.restoration, (RestorationResult{"None", 0, std::nullopt}));
  EXPECT_EQ(revision(), before + 1);

  // The import and its file.
  EXPECT_EQ(workspace_lines("SELECT source_kind, filename, records_read, new_contacts, duplicate_records, "
                            "empty_cards, sealed_revision, committed_at FROM committed_import WHERE import_id=3"),
            (Lines{"ContactsVcf|contacts.vcf|3|2|0|1|" + std::to_string(before) + "|2024-03-05T11:01:40.456+02:00"}));
  EXPECT_EQ(workspace_lines("SELECT source_kind, first_import_id FROM source_file WHERE first_import_id=3"),
            (Lines{"ContactsVcf|3"}));
  // Cards, contacts and phones: the ids the analysis sealed, the phone's
  // source order its property ordinal.
  EXPECT_EQ(workspace_lines("SELECT card_ordinal, classification, contact_id FROM card_occurrence WHERE import_id=3 "
                            "ORDER BY card_ordinal"),
            (Lines{"1|New|2", "2|New|3", "3|Empty|-"}));
  EXPECT_EQ(workspace_lines("SELECT contact_id, display_name, origin FROM contact WHERE introduced_import_id=3"),
            (Lines{"2|Ann|VcfImport", "3|Cara|VcfImport"}));
  // The order counts the properties of the card, not only its phones, so the first phone of each
  // card has 4 and Cara's second has 5. The phone that cannot be used still gets its own entry and
  // evaluation, with a reason and without a normalized key.
  EXPECT_EQ(workspace_lines("SELECT p.contact_id, p.source_order, p.raw_value, e.revision, e.state, e.reason, "
                            "ifnull(e.normalized_key,'-') FROM phone_entry p JOIN phone_evaluation e USING(phone_id) "
                            "WHERE p.introduced_import_id=3 ORDER BY p.phone_id"),
            (Lines{"2|4|" + K1 + "|1|Valid|Eligible|" + K1, "3|4|050-123|1|UnsupportedFormat|TooFewDigits|-",
                   "3|5|" + K2 + "|1|Valid|Eligible|" + K2}));
  // The expected number is read from the scratch database instead of being written out, so the
  // check says that each staged property arrived, whatever properties the card helpers put on a
  // card.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM card_property p JOIN card_occurrence o USING(card_id) WHERE "
                          "o.import_id=3"),
            scratch_count("SELECT count(*) FROM card_properties"));

  // Ann is the first holder of K1; Cara makes K2 shared with Bob. The new
  // generations carry the commit's fingerprint and time.
  EXPECT_EQ(workspace_lines("SELECT normalized_key, group_concat(contact_id) FROM phone_key_holder GROUP BY "
                            "normalized_key ORDER BY normalized_key"),
            (Lines{K1 + "|2", K2 + "|1,3"}));
  // Both keys had a generation before, so the second column is 1 twice. The holder counts are 1
  // for K1 with Ann and 2 for K2 with Bob and Cara.
  const auto changes = workspace_lines(
      "SELECT k.normalized_key, k.from_generation_id IS NOT NULL, g.holder_count, g.created_at FROM "
      "reevaluation_key_change k JOIN phone_key_generation g ON g.generation_id=k.to_generation_id ORDER BY "
      "k.normalized_key");
  EXPECT_EQ(changes, (Lines{K1 + "|1|1|2024-03-05T11:01:40.456+02:00", K2 + "|1|2|2024-03-05T11:01:40.456+02:00"}));
  EXPECT_EQ(workspace_int("SELECT from_generation_id FROM reevaluation_key_change WHERE normalized_key='" + K1 + "'"),
            k1_generation);
  // The join keeps a change only if its target is the generation now current for the key. A result
  // of 2 means that both keys were moved on to their new generation, not merely given one.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM phone_key_current c JOIN reevaluation_key_change k ON "
                          "k.normalized_key=c.normalized_key AND k.to_generation_id=c.generation_id"),
            2);

  // The payments: T1 now matched to Ann, T2 a conflict between Bob and Cara.
  EXPECT_EQ(workspace_lines("SELECT status, ifnull(conflict_state,'-'), reason, ifnull(attributed_contact_id,'-'), "
                            "holder_count, explicitly_stale, evaluated_at, key_generation_id=(SELECT generation_id FROM "
                            "phone_key_current c WHERE c.normalized_key=m.normalized_key) FROM match_result m ORDER "
                            "BY transaction_id"),
            (Lines{"Matched|-|UniqueHolder|2|1|0|2024-03-05T11:01:40.456+02:00|1",
                   "Conflict|Unresolved|SharedKey|-|2|0|2024-03-05T11:01:40.456+02:00|1"}));
  (void)bob;
  // One re-evaluation of the import with its counts and transitions.
  EXPECT_EQ(workspace_lines("SELECT trigger_kind, trigger_import_id, transactions_evaluated, phones_evaluated, "
                            "from_preview_revision, to_preview_revision FROM reevaluation"),
            (Lines{"ContactImport|3|2|0|" + std::to_string(before) + "|" + std::to_string(before + 1)}));
  // The table stores a row for zero counts too: seven pairs of status and conflict state, listed
  // in ContactCountSlotTest, for each of the two sides make 14.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM reevaluation_count"), 14);
  // Each side adds up to the two payments: one matched and one unmatched before, one matched and
  // one in conflict after.
  EXPECT_EQ(workspace_lines("SELECT side, status, conflict_state, record_count FROM reevaluation_count WHERE "
                            "record_count>0 ORDER BY side, status"),
            (Lines{"After|Conflict|Unresolved|1", "After|Matched|None|1", "Before|Matched|None|1",
                   "Before|Unmatched|None|1"}));
  // The fingerprints are 32 bytes long on both sides. The phone revision stays at 1, because the
  // holders of the keys changed and not the evaluation of the payments' own phones, which agrees
  // with the zero phones evaluated above.
  EXPECT_EQ(workspace_lines("SELECT transaction_id, length(from_input_fingerprint), length(to_input_fingerprint), "
                            "from_phone_revision, to_phone_revision FROM reevaluation_transaction_change ORDER BY "
                            "transaction_id"),
            (Lines{"1|32|32|1|1", "2|32|32|1|1"}));
  // The findings of the file sit on this import's cards.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM import_finding WHERE import_id=3 AND card_id IS NOT NULL AND card_id "
                          "NOT IN (SELECT card_id FROM card_occurrence WHERE import_id=3)"),
            0);
  // Keeps the check above from passing merely because the import has no findings at all.
  EXPECT_GT(workspace_int("SELECT count(*) FROM import_finding WHERE import_id=3"), 0);
  // A choice is recorded only where removed contacts were candidates for restoration, as in the
  // re-import tests below.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM contact_reimport_choice"), 0);
}

// A file of new cards with several phones each, a key shared inside the file
// and with a committed contact, unusable phones, cards without phones, an
// empty card and further properties, known and unknown: the seal and every row the commit
// writes are the bytes they always were.
TEST_F(ContactCommitTest, AVariedFileCommitsTheRowsItAlwaysCommitted) {
  commit_contacts({{"Bob", {K2}}}, source_file(1));
  commit_statement({paid("T1", K1), paid("T2", K2), paid("T3", K3)}, source_file(2));
  store_input_fingerprints();
  // Ann has the same number in its national and its international form, Cara joins the committed
  // Bob on K2, and Dov and Eli share K3 within the file. The payments T1 to T3 touch all three
  // keys, so the commit has to produce new matches and conflicts together.
  std::string text = phone_card("Ann", {K1, "+972541111111"}) + phone_card("Cara", {"050-123", K2}) +
                     analysis::test::empty_card() +
                     phone_card("Dov", {K3, "abc", "0501234567"}, {"EMAIL:dov@example.com", "NOTE:a note"}) +
                     phone_card("Eli", {K3}) + phone_card("Fay", {}, {"X-CUSTOM:kept as it is"});
  // The numbers run from 0520000000 to 0520000273 in steps of seven, each ten digits long and
  // different from the others, so these 40 cards add contacts and keys without adding a conflict.
  for (int i = 0; i < 40; ++i) {
    text += phone_card("Card " + std::to_string(i), {"05" + std::to_string(20000000 + i * 7)});
  }
  prepare(text);
  // The seal is compared before the commit. A difference here comes from the preview, while a
  // difference only in the workspace digest further down comes from the write.
  ASSERT_TRUE(pipeline_.seal_record);
  EXPECT_EQ(hex_lower(pipeline_.seal_record->core_digest),
            "f7ab9e617519aa15fb73a41c120e7ee07452072bf6148abc7134efbc84ec57bf");
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << (result.error ? static_cast<int>(*result.error) : -1);
  std::string whole;
  const std::string report = workspace_dump_digests(whole);
  // Any difference in a covered table changes this value, including a new column or a new table,
  // since the rows are read with all their columns and the table names are hashed too. The
  // attached report then tells which tables to look at.
  EXPECT_EQ(whole, "cac887c91119e05e92fc1f25f80ec7434df3019f8828bf14ab32967e6189a527") << report;
}

// Ann's only phone has too few digits and the other card is empty, so the file brings a new
// contact but no usable key. No holder set changes, and the payment to K1 keeps its result.
TEST_F(ContactCommitTest, AFileThatChangesNoKeyWritesNoReevaluation) {
  commit_statement({paid("T1", K1)}, source_file(2));
  store_input_fingerprints();
  prepare(phone_card("Ann", {"050-123"}) + analysis::test::empty_card());
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << (result.error ? static_cast<int>(*result.error) : -1);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM reevaluation"), 0);
  // The commit's clock reads 11:01:40 on this day, so the pattern finds a generation written by
  // this commit and leaves out those the set-up wrote before it.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM phone_key_generation WHERE created_at LIKE '2024-03-05T11:%'"), 0);
  EXPECT_EQ(workspace_lines("SELECT status, reason FROM match_result"), (Lines{"Unmatched|NoHolder"}));
}

// Refusals inside the write: a clock that cannot be read and a required
// warning without its acknowledgement leave nothing behind.
TEST_F(ContactCommitTest, AClockFailureOrAMissingAcknowledgementRollsTheImportBack) {
  // The same three cards are already committed, so the file brings nothing new. This is the
  // situation in which the preview asks for an acknowledgement, which the second half of the test
  // takes away.
  prepare(removed_contacts_workspace(), RestorationPolicy::KeepRemoved);
  const auto before = footprint();
  {
    // Only the clock is replaced in the inputs. The other parts are those of a commit that could
    // succeed, so the refusal can be put down to the failed reading.
    EngineInputs in = inputs();
    in.clock = [] { return std::expected<platform::ClockReading, platform::ClockUnavailable>(
                        std::unexpected(platform::ClockUnavailable{})); };
    // The admission lives in this block and is gone before the second commit further down starts.
    keys::SessionWriteAdmission admission(ticket());
    const CommitWriteResult result = run_commit_write(admission, in);
    ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed);
    EXPECT_EQ(result.error, CommitError::EnginePersistence);
    EXPECT_EQ(commit_error_message(*result.error).cause, "PERSISTENCE_FAILURE");
  }
  EXPECT_EQ(footprint(), before);
  // Shows that there is a row to delete. Without one, the refusal that follows would say nothing
  // about acknowledgements.
  ASSERT_GT(scratch_count("SELECT count(*) FROM staged_ack"), 0) << "a file with nothing new needs an acknowledgement";
  ASSERT_TRUE(scratch_connection().exec("DELETE FROM staged_ack;").has_value());
  // The second attempt uses the same preview, with only the acknowledgement gone. It fails with a
  // different error from the clock failure: the staged data is no longer complete, whereas before
  // it the write could not be carried out.
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed);
  EXPECT_EQ(result.error, CommitError::EngineSnapshotIntegrity);
  EXPECT_EQ(commit_error_message(*result.error).cause, "SNAPSHOT_INTEGRITY");
  EXPECT_EQ(footprint(), before);
}

// A key shared by Bob and Dan under the owner's decision for Bob gains
// Cara: the payment on it is re-evaluated under the decision, and the new
// generation carries the decision's event forward.
class ContactCommitResolutionTest : public ContactCommitTest {
 protected:
  // Bob and Dan become contacts 1 and 2 on K2, the decision picks Bob, and Cara arrives as the
  // third holder. `expected` is the payment's row after the commit: status, conflict state,
  // reason, attributed contact and number of holders.
  void expect_after_third_holder(bool needs_review, const std::string& expected) {
    const auto held = commit_contacts({{"Bob", {K2}}, {"Dan", {K2}}}, source_file(1));
    activate_resolution(K2, held[0].contact_id);
    // Moved before the payment is committed and the preview prepared, so both already see the
    // decision in the state under test.
    if (needs_review) move_resolution(K2, "NeedsReview", "NeedsReview");
    commit_statement({paid("T1", K2)}, source_file(2));
    store_input_fingerprints();
    // Read from the current generation after the optional move, so it is the event in force when
    // the preview is made. The last check wants this same id on the generation that counts three
    // holders: the commit carries the event over and does not create another.
    const std::int64_t event =
        workspace_int("SELECT resolution_event_id FROM phone_key_generation g JOIN phone_key_current c USING "
                      "(generation_id) WHERE c.normalized_key='" + K2 + "'");
    prepare(phone_card("Cara", {K2}));
    const CommitWriteResult result = commit();
    ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
        << (result.error ? static_cast<int>(*result.error) : -1);
    EXPECT_EQ(workspace_lines("SELECT status, ifnull(conflict_state,'-'), reason, ifnull(attributed_contact_id,'-'), "
                              "holder_count FROM match_result"),
              (Lines{expected}));
    EXPECT_EQ(workspace_lines("SELECT g.holder_count, g.resolution_event_id FROM phone_key_generation g JOIN "
                              "phone_key_current c USING (generation_id) WHERE c.normalized_key='" + K2 + "'"),
              (Lines{"3|" + std::to_string(event)}));
  }
};

TEST_F(ContactCommitResolutionTest, AnActiveDecisionKeepsItsContactWhenTheKeyGainsAHolder) {
  // The payment stays with contact 1, Bob, although the key now has three holders.
  expect_after_third_holder(false, "Conflict|Resolved|SharedKey|1|3");
}
TEST_F(ContactCommitResolutionTest, ADecisionInReviewKeepsThePaymentInReview) {
  // While the decision is in review no contact is attributed, hence the dash, but the holder count
  // still rises to 3.
  expect_after_third_holder(true, "Conflict|NeedsReview|ResolutionNeedsReview|-|3");
}

// Changes made after the preview that the revision does not show: each is
// found before anything is written.
TEST_F(ContactCommitTest, AContactCommittedElsewhereSinceThePreviewMakesItStale) {
  // Dan holds K3, which neither the cards of the preview nor the payment use. The keys involved
  // look the same as before, so the additional contact itself has to give the change away.
  expect_stale_after([this](std::int64_t) { create_manual_contact("Dan", {K3}); });
}
TEST_F(ContactCommitTest, AHolderRenamedSinceThePreviewMakesItStale) {
  expect_stale_after([this](std::int64_t bob) {
    // Bob keeps his phone and his key, so the set of holders of K2 is the same contact as before.
    // Only the name differs, and that alone must be enough to refuse the preview.
    change_contact(bob, ContactChange{"Rename", "Robert", "Robert", false, {RetainedPhone::imported(1)}});
  });
}
TEST_F(ContactCommitTest, AKeyGenerationWrittenSinceThePreviewMakesItStale) {
  // No contact changes here. K2 gets a further generation while Bob remains its only holder, so
  // the preview refers to a generation that is no longer the current one.
  expect_stale_after([this](std::int64_t) { write_key_generation(K2); });
}

TEST_F(ContactCommitTest, ARestoreAllReimportBringsTheRemovedContactsBackInOneBatch) {
  const std::string text = removed_contacts_workspace();
  prepare(text, RestorationPolicy::RestoreAll);
  const std::int64_t sealed = revision();
  // Kept so that the events of the restoration can be checked relative to it: they must be the
  // next two ids, 1 and 2 above this value, whatever number of events the set-up wrote.
  const std::int64_t last_event = workspace_int("SELECT max(event_id) FROM contact_change_event");

  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << (result.error ? static_cast<int>(*result.error) : -1);
  // The removals of the set-up are contact changes too, so the batch is looked up by its kind and
  // its id is then used to narrow the queries below.
  const std::int64_t batch = workspace_int("SELECT batch_id FROM contact_change_batch WHERE kind='VcfRestore'");
  EXPECT_EQ(result.outcome->restoration, (RestorationResult{"RestoreAll", 2, batch}));
  EXPECT_EQ(revision(), sealed + 1);

  // Bob and Cara are back, each with one RestoreContact event in the batch,
  // in contact order and consecutive ids, chained to their previous heads.
  EXPECT_EQ(workspace_lines("SELECT contact_id, removed FROM contact_effective_state ORDER BY contact_id"),
            (Lines{"1|0", "2|0", "3|0"}));
  EXPECT_EQ(workspace_lines("SELECT event_id - " + std::to_string(last_event) +
                            ", contact_id, kind, removed, phone_count, previous_event_id IS NOT NULL FROM "
                            "contact_change_event WHERE batch_id=" + std::to_string(batch) + " ORDER BY event_id"),
            (Lines{"1|2|RestoreContact|0|1|1", "2|3|RestoreContact|0|1|1"}));
  // The restored phones carry the staged evaluations with the commit's rule
  // version, fingerprint and time.
  EXPECT_EQ(workspace_lines("SELECT phone_id, revision, state, evaluated_at FROM phone_evaluation WHERE phone_id IN "
                            "(2,3) ORDER BY phone_id"),
            (Lines{"2|1|Valid|2024-03-05T11:01:40.456+02:00", "3|1|Valid|2024-03-05T11:01:40.456+02:00"}));
  // Bob holds his key again and the payment to his number is matched.
  EXPECT_EQ(workspace_lines("SELECT normalized_key, group_concat(contact_id) FROM phone_key_holder GROUP BY "
                            "normalized_key ORDER BY normalized_key"),
            (Lines{K1 + "|1", K2 + "|2", K3 + "|3"}));
  // Contact 2 is Bob. The payment was Unmatched as long as his removal left K2 without a holder.
  EXPECT_EQ(workspace_lines("SELECT status, reason, attributed_contact_id FROM match_result"),
            (Lines{"Matched|UniqueHolder|2"}));

  // The batch: from the sealed revision to the next, its members, its
  // evaluation with nine phone counts, its transaction change and the choice.
  EXPECT_EQ(workspace_lines("SELECT import_id, from_revision, to_revision, member_count, matching_relevant, "
                            "transactions_affected, becoming_unmatched, length(manifest_digest), occurred_at FROM "
                            "contact_change_batch WHERE batch_id=" + std::to_string(batch)),
            (Lines{"3|" + std::to_string(sealed) + "|" + std::to_string(sealed + 1) +
                   "|2|1|1|0|32|2024-03-05T11:01:40.456+02:00"}));
  // One payment and the two restored phones were evaluated. The last column is 1 when the
  // evaluation points to the re-evaluation recorded for the import, so the two records describe
  // the same event.
  EXPECT_EQ(workspace_lines("SELECT cause, transactions_evaluated, phones_evaluated, legacy_reevaluation_id=(SELECT "
                            "reevaluation_id FROM reevaluation) FROM contact_change_evaluation WHERE batch_id=" +
                            std::to_string(batch)),
            (Lines{"ContactCorrection|1|2|1"}));
  // Four states after and five before give the nine rows, because Unclassified exists only on the
  // before side. Zero counts are stored as well. Valid rises from 2 to 4, one for each restored
  // phone.
  EXPECT_EQ(workspace_lines("SELECT side, state, entry_count FROM contact_evaluation_phone_count WHERE batch_id=" +
                            std::to_string(batch) + " ORDER BY side, state"),
            (Lines{"After|Ambiguous|0", "After|Invalid|0", "After|UnsupportedFormat|0", "After|Valid|4",
                   "Before|Ambiguous|0", "Before|Invalid|0", "Before|Unclassified|0", "Before|UnsupportedFormat|0",
                   "Before|Valid|2"}));
  EXPECT_EQ(workspace_lines("SELECT transaction_id, before_status, before_conflict, after_status, after_conflict FROM "
                            "contact_evaluation_transaction_change"),
            (Lines{"1|Unmatched|None|Matched|None"}));
  EXPECT_EQ(workspace_lines("SELECT side, status, record_count FROM contact_evaluation_count ORDER BY side"),
            (Lines{"After|Matched|1", "Before|Unmatched|1"}));
  EXPECT_EQ(workspace_lines("SELECT import_id, policy, candidate_count, batch_id IS NOT NULL FROM "
                            "contact_reimport_choice"),
            (Lines{"3|RestoreAll|2|1"}));
}

// A payment resolved to Ann on a key that holds a contact beyond the
// decision is sealed as a transition without row digests (no holder
// arrives). Restoring Bob records the import's re-evaluation, which counts
// the payment without a change of its input fingerprint.
TEST_F(ContactCommitTest, ARestorationRecordsAResolvedPaymentWhoseKeyGainsNoHolder) {
  // Ann and Bob become contacts 1 and 2. K1 ends up with Ann, Dan and Eve, K2 with nobody once Bob
  // is removed, and the only payment goes to K1, which the restoration of Bob does not touch.
  const std::string text = phone_card("Ann", {K1}) + phone_card("Bob", {K2});
  staging::ScratchDb first = new_scratch(0x42);
  stage_vcf_into(first, text);
  const auto contacts = commit_contact_file(staged_records(first), source_);
  // The order matters here. Dan joins Ann on K1, the generation is written and the decision is
  // made on it. Eve comes only afterwards and no generation is written for her, which makes her
  // the holder beyond the decision.
  create_manual_contact("Dan", {K1});
  write_key_generation(K1);
  activate_resolution(K1, contacts[0]->contact_id);
  create_manual_contact("Eve", {K1});
  remove(contacts[1]->contact_id, "Bob", contacts[1]->phone_ids);
  write_key_generation(K2);
  commit_statement({paid("T1", K1)}, source_file(3));
  store_input_fingerprints();
  prepare(text, RestorationPolicy::RestoreAll);
  // The sealed row has equal status and conflict values before and after, and both digests are
  // null. Checking this first makes sure that the commit really meets this kind of transition.
  ASSERT_EQ(rows_of(scratch(), "SELECT committed_transaction_id, before_status, before_conflict, after_status, "
                               "after_conflict, before_rowgen_hash IS NULL, after_rowgen_hash IS NULL FROM "
                               "matching_mat20_transactions"),
            (Lines{"1|2|2|2|2|1|1"}));
  // Copied before the commit, so it can be compared with both sides of the recorded change: the
  // payment is listed, but its fingerprint goes from this value to the same value.
  const std::vector<std::uint8_t> fingerprint =
      std::get<std::vector<std::uint8_t>>(workspace_rows("SELECT input_fingerprint FROM match_result")[0][0]);

  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << (result.error ? static_cast<int>(*result.error) : -1);
  EXPECT_EQ(workspace_lines("SELECT transactions_evaluated FROM reevaluation"), (Lines{"1"}));
  EXPECT_EQ(workspace_lines("SELECT side, status, conflict_state, record_count FROM reevaluation_count WHERE "
                            "record_count>0 ORDER BY side"),
            (Lines{"After|Conflict|Resolved|1", "Before|Conflict|Resolved|1"}));
  const auto change = workspace_rows(
      "SELECT from_input_fingerprint, to_input_fingerprint FROM reevaluation_transaction_change");
  // Fatal, because the two lines below read the first row.
  ASSERT_EQ(change.size(), 1U);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(change[0][0]), fingerprint);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(change[0][1]), fingerprint);
  EXPECT_EQ(workspace_lines("SELECT status, conflict_state, attributed_contact_id FROM match_result"),
            (Lines{"Conflict|Resolved|1"}));
}

TEST_F(ContactCommitTest, AKeepRemovedReimportRecordsOnlyTheChoice) {
  // Bob and Cara are the two candidates, and the choice to leave them removed is stored with a
  // count of 2 and without a batch.
  const std::string text = removed_contacts_workspace();
  prepare(text, RestorationPolicy::KeepRemoved);
  // Counted after the removals of the set-up, which wrote events of their own, so the later
  // comparison shows that this commit added none.
  const std::int64_t events = workspace_int("SELECT count(*) FROM contact_change_event");
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Committed)
      << (result.error ? static_cast<int>(*result.error) : -1);
  EXPECT_EQ(result.outcome->restoration, (RestorationResult{"KeepRemoved", 0, std::nullopt}));
  EXPECT_EQ(workspace_lines("SELECT import_id, policy, candidate_count, ifnull(batch_id,'-') FROM "
                            "contact_reimport_choice"),
            (Lines{"3|KeepRemoved|2|-"}));
  EXPECT_EQ(workspace_int("SELECT count(*) FROM contact_change_event"), events);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM contact_change_batch WHERE kind='VcfRestore'"), 0);
  EXPECT_EQ(workspace_int("SELECT count(*) FROM reevaluation"), 0);
  // The cards of removed contacts still count as duplicates of them and keep pointing to contacts
  // 2 and 3, although these stay removed.
  EXPECT_EQ(workspace_lines("SELECT card_ordinal, classification, contact_id FROM card_occurrence WHERE import_id=3"),
            (Lines{"1|Duplicate|1", "2|Duplicate|2", "3|Duplicate|3"}));
  EXPECT_EQ(workspace_lines("SELECT status FROM match_result"), (Lines{"Unmatched"}));
}

TEST_F(ContactCommitTest, ACandidateRestoredByTheUserSinceThePreviewMakesTheRestorationStale) {
  const std::string text = removed_contacts_workspace();
  prepare(text, RestorationPolicy::RestoreAll);
  behind_the_revision([&] {
    // Contact 2 is Bob and phone 2 is his imported phone. Restoring him leaves one of the two
    // sealed candidates no longer removed, so a commit of the sealed restoration would bring back
    // a contact that is already there.
    change_contact(2, ContactChange{"RestoreContact", "Bob", "Bob", false, {RetainedPhone::imported(2)}});
  });
  const auto before = footprint();
  const CommitWriteResult result = commit();
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed);
  EXPECT_EQ(result.error, CommitError::EngineStale);
  EXPECT_EQ(footprint(), before);
}

// The restoration limits, each at its bound and one past it, against a
// workspace with one effective contact holding one phone.
TEST_F(ContactCommitTest, TheRestorationLimitsHoldAtTheirBoundsAndRefuseOnePast) {
  // Dan and his phone count towards the totals. The largest restoration that passes is therefore
  // one less than each total: 49,999 contacts and 499,999 phones.
  create_manual_contact("Dan", {K1});
  struct Case {
    const char* name;
    // 1 restores all candidates and 2 keeps them removed, as the case names say.
    int policy;
    std::int64_t candidates;
    std::int64_t phone_contacts;  // staged phones spread over this many contacts
    std::int64_t phones;
    bool passes;
  };
  // Keeping contacts removed adds none, so the total of 50,000 contacts does not apply there and
  // the candidate count has its own bound of 1,048,576. In the phone cases, 500,000 phones over
  // 100 contacts are 5,000 each, which is still allowed for one contact, so that case can only
  // fail on the total of 500,001 with Dan's phone.
  const std::vector<Case> cases = {
      {"RestoreAll: contacts reach 50,000", 1, 49'999, 0, 0, true},
      {"RestoreAll: contacts one past", 1, 50'000, 0, 0, false},
      {"RestoreAll: candidates one past", 1, 50'001, 0, 0, false},
      {"KeepRemoved at its bound", 2, 1'048'576, 0, 0, true},
      {"KeepRemoved one past", 2, 1'048'577, 0, 0, false},
      {"no candidate", 2, 0, 0, 0, false},
      {"phones reach 500,000", 1, 100, 100, 499'999, true},
      {"phones one past", 1, 100, 100, 500'000, false},
      {"one contact with 5,000 phones", 1, 1, 1, 5'000, true},
      {"one contact with 5,001 phones", 1, 1, 1, 5'001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The staged tables without the scratch schema's own bounds, so that the
    // commit's bounds are the ones tested.
    auto scratch = sqlite::Connection::open(":memory:", sqlite::OpenOptions{sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(scratch.has_value());
    ASSERT_TRUE(scratch->exec("CREATE TABLE restoration_selection (singleton INTEGER PRIMARY KEY, policy INTEGER, "
                              "earliest_import_id INTEGER, candidate_count INTEGER, candidate_digest BLOB);"
                              "CREATE TABLE restoration_phones (contact_id INTEGER, entry_kind TEXT, entry_id "
                              "INTEGER);")
                    .has_value());
    // The number of candidates is a stored value, so the large cases need no contact rows at all.
    ASSERT_TRUE(scratch
                    ->exec("INSERT INTO restoration_selection VALUES (1," + std::to_string(c.policy) + ",1," +
                           std::to_string(c.candidates) + ",zeroblob(32));")
                    .has_value());
    // The recursion starts with a row for 0 before it tests its limit, so it would insert one
    // phone even for a count of zero. The condition keeps the table empty in those cases.
    if (c.phones > 0) {
      // Produces i from 0 to one less than the count and deals the phones out in turn. With 100
      // contacts, i = 0 and i = 100 both go to contact 1, and the shares differ by one phone at
      // most.
      ASSERT_TRUE(scratch
                      ->exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i+1<" +
                             std::to_string(c.phones) + ") INSERT INTO restoration_phones SELECT i % " +
                             std::to_string(c.phone_contacts) + " + 1, 'Imported', i + 1 FROM n;")
                      .has_value());
    }
    // Filled inside the callback, because the snapshot is only available there. The check for a
    // value afterwards also proves that the callback ran.
    std::optional<RecheckResult> checked;
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      checked = check_restoration_limits(snapshot.connection(), *scratch);
    });
    ASSERT_TRUE(checked);
    if (c.passes) {
      EXPECT_TRUE(checked->has_value());
    } else {
      ASSERT_FALSE(checked->has_value());
      // The same error answers each refused case, including the one without any candidate.
      EXPECT_EQ(checked->error(), CommitError::ContactLimitExceeded);
    }
  }
}

// The sealed after state of a re-evaluated transaction: a missing row or
// after digest is a stale preview; a scratch read that fails, or a malformed
// value, is a fault of the sealed store and answers SNAPSHOT_INTEGRITY.
TEST_F(ContactCommitTest, TheSealedAfterStateOfAReevaluatedPaymentIsStaleOnlyWhenItIsMissing) {
  // One payment on K2, matched to Bob, is the transaction to be re-evaluated. The cases differ
  // only in the evidence the scratch database holds for it.
  commit_contacts({{"Bob", {K2}}}, source_file(1));
  commit_statement({paid("T1", K2)}, source_file(2));
  const std::int64_t generation =
      workspace_int("SELECT generation_id FROM phone_key_current WHERE normalized_key='" + K2 + "'");
  // The account id is read from the workspace, so the evidence rows belong to the account that the
  // payment really has.
  const std::string account = std::to_string(workspace_int("SELECT account_id FROM business_transaction"));
  struct Case {
    const char* name;
    const char* rows;  // the evidence table and its rows, or none at all
    ContactFailure expected;
  };
  // "A" stands for the account id and is replaced before the SQL runs. The unrelated table in the
  // second case only makes the text non-empty, so that the evidence table is created but gets no
  // row. With an empty text the table itself is absent, and the read fails instead of finding
  // nothing.
  const std::vector<Case> cases = {
      {"no evidence table", "", ContactFailure::Integrity},
      {"no row for the payment", "CREATE TABLE m (x);", ContactFailure::Stale},
      {"no after digest", "INSERT INTO matching_mat20_transactions VALUES (A, 1, 0, 0, NULL);", ContactFailure::Stale},
      {"a 31-byte after digest", "INSERT INTO matching_mat20_transactions VALUES (A, 1, 0, 0, zeroblob(31));",
       ContactFailure::Integrity},
      {"a status that is no integer", "INSERT INTO matching_mat20_transactions VALUES (A, 1, 'x', 0, zeroblob(32));",
       ContactFailure::Integrity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scratch = sqlite::Connection::open(":memory:", sqlite::OpenOptions{sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(scratch.has_value());
    std::string rows = c.rows;
    if (!rows.empty()) {
      rows = "CREATE TABLE matching_mat20_transactions (account_id, committed_transaction_id, after_status, "
             "after_conflict, after_rowgen_hash);" + rows;
      // The replacement starts with a digit, so the search cannot find the same place again and
      // the loop ends.
      for (std::size_t at = rows.find("(A,"); at != std::string::npos; at = rows.find("(A,")) {
        rows.replace(at, 3, "(" + account + ",");
      }
      ASSERT_TRUE(scratch->exec(rows).has_value());
    }
    // Names the current generation of K2 on both sides. The key is listed as changed, so its
    // payment has to be looked up, without a second generation having to be written first.
    const std::vector<KeyGenerationChange> changes = {{K2, generation, generation}};
    const Sha256Digest fingerprint = domain::built_in_rule_set().matching_fingerprint();
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      auto done = reevaluate_key_matches(changes, snapshot.connection(), *scratch, "v2-reviewed",
                                         "2024-03-05T11:01:40.456+02:00", fingerprint);
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), c.expected);
    });
  }
}

// The pieces on sealed data that break their rules, each run in a write
// transaction of its own that is then rolled back.
class ContactPieceTest : public ContactCommitTest {
 protected:
  // A scratch database with the staged tables the pieces read, without the
  // schema's own checks, filled by `sql`.
  static sqlite::Connection staged(const std::string& sql) {
    // The checks in this function are not fatal ones, because a fatal check returns without a
    // value and this function has to return a connection.
    auto scratch = sqlite::Connection::open(":memory:", sqlite::OpenOptions{sqlite::OpenAccess::ReadWriteCreate});
    EXPECT_TRUE(scratch.has_value());
    // The columns have no types or constraints, so a case can store values that break the rules.
    // `sql` comes last in the same text and finds the tables already made.
    const auto made = scratch->exec(
        "CREATE TABLE contact_cards (card_ordinal, physical_line_start, classification, linked_contact_id, "
        "display_name, search_name, dup21_hash);"
        "CREATE TABLE card_properties (property_id, card_ordinal, property_ordinal, logical_line_raw, name_raw, "
        "parameters_raw, decoded_value, recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix);"
        "CREATE TABLE card_phone_entries (card_ordinal, property_ordinal, source_order, raw_value, parameters_raw, "
        "state, reason, normalized_key);"
        "CREATE TABLE matching_prospective_contacts (card_ordinal, contact_id);"
        "CREATE TABLE restoration_phones (contact_id, entry_kind, entry_id, ordinal, raw_value, state, reason, "
        "normalized_key, revision);"
        "CREATE TABLE matching_per_key (key, rule_version, matching_fingerprint, key_generation_id, decision_id, "
        "event_id, state, selected_contact_ref_kind, selected_contact_id, activated_at);" + sql);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
    return std::move(*scratch);
  }

  // Runs `piece` on the write connection and rolls everything back.
  void in_write(const std::function<void(sqlite::Connection&)>& piece) {
    // The callback returns an error after the piece has run, whatever the piece found, and this
    // rolls the write back. A fatal check inside the piece only leaves the piece, so the rollback
    // still happens. Each case in a loop therefore starts from the same workspace and the same
    // next ids.
    keys::SessionWriteAdmission admission(ticket());
    auto written = r5::r5_write_transaction(admission, r5::WriteSite::W01,
                                            [&](sqlite::Connection& c) -> std::expected<int, int> {
                                              piece(c);
                                              return std::unexpected(0);
                                            });
    EXPECT_FALSE(written.committed());
  }
};

TEST_F(ContactPieceTest, NewCardsMustReceiveExactlyTheContactIdsTheAnalysisSealed) {
  // The ten values that follow the property id, card ordinal and property ordinal, shared by both
  // cards because their content does not matter for the ids.
  const std::string card = "'BEGIN:VCARD', 'FN', '', 'Ann', 'FN', NULL, NULL, NULL, NULL, NULL";
  struct Case {
    const char* name;
    const char* prospective;  // the sealed ids of the two New cards
    const char* classification;
    std::optional<ContactFailure> expected;
  };
  // The first number of each pair is the card and the second its sealed contact id. Only the
  // second card takes the classification of the case. In the last case the ids are right, so the
  // refusal comes from the classification alone.
  const std::vector<Case> cases = {
      {"the ids the cards receive", "(1, 1), (2, 2)", "0", std::nullopt},
      {"the second id one too high", "(1, 1), (2, 3)", "0", ContactFailure::Inconsistent},
      {"no sealed id for a card", "(1, 1)", "0", ContactFailure::Inconsistent},
      {"a card that made the attempt ineligible", "(1, 1), (2, 2)", "2", ContactFailure::Inconsistent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite::Connection scratch = staged(
        std::string("INSERT INTO contact_cards VALUES (1, 1, 0, NULL, 'Ann', 'ann', zeroblob(32)), (2, 5, ") +
        c.classification + ", NULL, 'Bob', 'bob', zeroblob(32));INSERT INTO card_properties VALUES (1, 1, 1, " + card +
        "), (2, 2, 1, " + card + ");INSERT INTO matching_prospective_contacts VALUES " + c.prospective + ";");
    in_write([&](sqlite::Connection& workspace) {
      auto statements = prepare_card_statements(workspace);
      ASSERT_TRUE(statements.has_value());
      CommitProgress progress{{}, 0, {}};
      // The counters start at 1, so the two cards receive the contact ids 1 and 2. The sealed
      // pairs (1, 1) and (2, 2) agree with that, while (2, 3) does not.
      IdCounter contacts(1), cards(1), properties(1), phones(1);
      const Sha256Digest fingerprint = domain::built_in_rule_set().matching_fingerprint();
      CardWriteContext context{workspace,    progress,     contacts,  cards,
                               properties,   phones,       1,         *statements,
                               "v2-reviewed", fingerprint, "2024-03-05T11:01:40.456+02:00"};
      // Only the card step runs here, so the row of the source file is inserted by hand. It
      // disappears with the rollback.
      ASSERT_TRUE(workspace.exec("INSERT INTO source_file VALUES (1, zeroblob(32), 1, 'ContactsVcf', 1);").has_value());
      auto written = write_staged_cards(scratch, context);
      if (!c.expected) {
        EXPECT_TRUE(written.has_value());
        // Two cards with one property each give 2, so cards and properties are not both counted as
        // progress.
        EXPECT_EQ(progress.rows, 2U);
      } else {
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), *c.expected);
      }
    });
  }
}

TEST_F(ContactPieceTest, AKeyWhoseHoldersDisagreeWithItsGenerationIsRefused) {
  const auto held = commit_contacts({{"Bob", {K2}}, {"Dan", {K2}}}, source_file(1));
  // A current generation that counts one holder where two are recorded.
  write("INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, "
        "holder_set_fingerprint, holder_count, resolution_event_id, rule_version, created_at, holder_encoding) "
        "SELECT 90, '" + K2 + "', matching_fingerprint, zeroblob(32), 1, NULL, 'v2-reviewed', "
        "'2024-03-05T10:00:00.000+02:00', 'tovren.holders.v2' FROM rule_set WHERE rule_version='v2-reviewed';"
        "UPDATE phone_key_current SET generation_id=90 WHERE normalized_key='" + K2 + "';");
  // The staged key also names generation 90, so preview and workspace agree on the generation, and
  // only its holder count contradicts the recorded holders. Cara would be contact 3, the next id
  // after Bob and Dan.
  sqlite::Connection scratch =
      staged("INSERT INTO matching_per_key VALUES ('" + K2 + "', 'v2-reviewed', zeroblob(32), 90, NULL, NULL, NULL, "
             "NULL, NULL, NULL);INSERT INTO contact_cards VALUES (1, 1, 0, NULL, 'Cara', 'cara', zeroblob(32));"
             "INSERT INTO card_phone_entries VALUES (1, 1, 1, '" + K2 + "', '', 0, 0, '" + K2 + "');"
             "INSERT INTO matching_prospective_contacts VALUES (1, 3);");
  (void)held;
  in_write([&](sqlite::Connection& workspace) {
    // Starts just above the generation inserted by hand, so a new id could not collide with it.
    IdCounter generations(91);
    auto written = write_key_generations(workspace, scratch, "v2-reviewed", "2024-03-05T11:01:40.456+02:00",
                                         domain::built_in_rule_set().matching_fingerprint(), generations);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), ContactFailure::Inconsistent);
    // The failure inside the piece and the error shown for the commit are separate values. This
    // fixes the translation between them for data that contradicts itself.
    EXPECT_EQ(commit_error_of(written.error()), CommitError::StagingUnavailable);
  });
}

TEST(ContactHolderFingerprintTest, AKeyThatIsNotNormalizedGivesNoFingerprintBeforeAnyQuery) {
  // Connections without any table: a query would fail as Storage.
  auto workspace = sqlite::Connection::open(":memory:", sqlite::OpenOptions{sqlite::OpenAccess::ReadWriteCreate});
  auto scratch = sqlite::Connection::open(":memory:", sqlite::OpenOptions{sqlite::OpenAccess::ReadWriteCreate});
  ASSERT_TRUE(workspace.has_value() && scratch.has_value());
  // One digit too few, one too many, ten digits that begin with two zeros, and ten characters that
  // end in a letter.
  for (const std::string key : {"054111111", "05411111111", "0041111111", "054111111x"}) {
    SCOPED_TRACE(key);
    auto digest = prospective_holder_set_fingerprint(*workspace, *scratch, key, 0);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error(), ContactFailure::Inconsistent);
  }
  // The counterpart to the loop: a normalized key passes the check, reaches the missing tables and
  // fails as Storage. This shows that the refusals above came from the key and not from the empty
  // databases.
  auto digest = prospective_holder_set_fingerprint(*workspace, *scratch, K1, 0);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), ContactFailure::Storage);
}

TEST(ContactCountSlotTest, OnlyTheSevenPairsHaveASlot) {
  struct Case {
    std::string_view status;
    std::optional<std::string_view> conflict;
    std::optional<std::size_t> slot;
  };
  // A conflict state belongs to Conflict and to no other status, and Conflict needs one. The text
  // "None" is not the same as an absent state: the pair with Conflict has no slot either. The slot
  // numbers run from 0 to 6 without a gap.
  const std::vector<Case> cases = {
      {"Matched", std::nullopt, 0},      {"Unmatched", std::nullopt, 1},     {"Conflict", "Unresolved", 2},
      {"Conflict", "Resolved", 3},       {"Conflict", "NeedsReview", 4},     {"NotMatchable", std::nullopt, 5},
      {"NotApplicable", std::nullopt, 6}, {"Matched", "Resolved", std::nullopt}, {"Conflict", std::nullopt, std::nullopt},
      {"Conflict", "None", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_count_slot(c.status, c.conflict), c.slot) << c.status << " " << c.conflict.value_or("-");
  }
}

}  // namespace
}  // namespace tovren::import_commit::test
