// The classification of contact files exported by phones (vCard 2.1 with
// quoted-printable names) against workspaces that already hold contacts: the
// card findings and NOTHING_NEW, identical-content groups with committed
// contacts (one created by hand among the key holders), a file imported
// before (its links, and the replay failures), keys shared inside the file
// and with committed contacts, and cancellation at every point the step
// polls.
#include <gtest/gtest.h>

#include <set>

#include "application/import/analysis/contact_content.h"
#include "application/import/analysis/contact_matching.h"
#include "contacts_fixture.h"

namespace tovren::analysis::test {
namespace {

using tovren::testing::ContactCard;
using tovren::testing::SourceFile;
using tovren::testing::source_file;

// UTF-8 spelled as byte escapes, so the comparison with the decoded names doesn't depend on the
// encoding of the source. A hex escape takes in every hex digit that follows it; the space after
// \xAF ends that one.
const std::string kAhmad = "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xD8\xB9\xD9\x84\xD9\x8A";  // أحمد علي
const std::string kSara = "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9";                            // سارة

// The three builders differ in location: kind 2 is a card and has no property, kind 3 a property
// and carries both ordinals, and kind 0 the whole file with neither.
StoredFinding at_card(std::string code, std::int64_t severity, std::int64_t card, std::int64_t count = 1) {
  return {std::move(code), severity, 2, card, std::nullopt, count};
}
StoredFinding at_property(std::string code, std::int64_t severity, std::int64_t card, std::int64_t property) {
  return {std::move(code), severity, 3, card, property, 1};
}
StoredFinding at_file(std::string code, std::int64_t severity, std::int64_t count = 1) {
  return {std::move(code), severity, 0, std::nullopt, std::nullopt, count};
}

using ContactsClassificationTest = ContactsFixture;

// Runs the whole driver on one card of each interesting sort: a plain New card, a New card with
// one unsupported phone, an empty card and an invalid one. Dan's key is not in the file, so it
// must not show up in any result.
TEST_F(ContactsClassificationTest, AFileExportedByAPhoneIsClassifiedCardByCardAndSeals) {
  commit_contacts({{"Bob", {"0522222222"}}, {"Dan", {"0533333333"}}}, source_file(1));
  stage_vcf(phone_card(kAhmad, {"0521234567"}, {"X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Hamoud"}) +
            phone_card(kSara, {"12", "0522222222"}, {"ORG:Shop"}) + empty_card() + invalid_card({"abc"}));
  preflight();
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  EXPECT_TRUE(pipeline_.seal_inputs.analysed);

  // Classification 0 is New, 2 Invalid and 3 Empty; 1, a Duplicate, needs an earlier import.
  // Sara's card stays New despite the unsupported "12", because her other phone is Valid.
  EXPECT_EQ(rows_of(scratch(), "SELECT card_ordinal, classification, display_name FROM contact_cards"),
            (std::vector<std::string>{"1|0|" + kAhmad, "2|0|" + kSara, "3|3|", "4|2|"}));
  // Card by card: the unknown property, the unsupported and the invalid
  // phone, the empty card; then the key the second card shares with Bob (the
  // shared-key step and the matching evaluation each report it).
  EXPECT_EQ(findings(scratch()), (std::vector<StoredFinding>{
                                     at_property("UNKNOWN_VCARD_PROPERTY", 1, 1, 5),
                                     at_property("PHONE_UNSUPPORTED", 0, 2, 4),
                                     at_card("EMPTY_CARD_SKIPPED", 1, 3),
                                     at_property("PHONE_INVALID", 0, 4, 3),
                                     at_file("MATCHING_CONFLICT", 1, 2),
                                     at_file("MATCHING_CONFLICT", 1, 2),
                                 }));
  // The New cards get the ids after the committed contacts, in card order.
  EXPECT_EQ(rows_of(scratch(), "SELECT card_ordinal, contact_id FROM matching_prospective_contacts"),
            (std::vector<std::string>{"1|3", "2|4"}));
  // Holder kind 0 is a committed contact named by its contact id, kind 1 a staged card named by
  // its ordinal. The "1" of Bob and the "1" of the first card are therefore different things.
  EXPECT_EQ(rows_of(scratch(), "SELECT key, holder_kind, holder_id, display_name FROM matching_per_key_holders"),
            (std::vector<std::string>{"0521234567|1|1|" + kAhmad, "0522222222|0|1|Bob", "0522222222|1|2|" + kSara}));
  EXPECT_EQ(rows_of(scratch(), "SELECT key FROM matching_shared_staged_vs_committed_keys"),
            (std::vector<std::string>{"0522222222"}));
  // The step creates these three indexes on the staged cards itself. The stale-state test below
  // uses the absence of the first to show that nothing was written.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM sqlite_master WHERE name IN ('ix_contacts_key_ordinal', "
                          "'ix_contacts_name_hash_ordinal', 'ix_contacts_class_ordinal')"),
            3);

  seal_contacts();
  // Two New cards, no Duplicate, one Invalid and one Empty, which adds up to the four cards
  // staged.
  EXPECT_EQ(rows_of(scratch(), "SELECT card_new, card_duplicate, card_invalid, card_empty, commit_eligible FROM header"),
            (std::vector<std::string>{"2|0|1|1|0"}));
  // The two phone findings of severity 0 need an acknowledgement; the unknown property, the empty
  // card and the shared key have severity 1 and need none.
  EXPECT_EQ(rows_of(scratch(), "SELECT code FROM required_acks ORDER BY code"),
            (std::vector<std::string>{"PHONE_INVALID", "PHONE_UNSUPPORTED"}));
}

TEST_F(ContactsClassificationTest, NothingNewWhenNoCardIsNewOrInvalid) {
  struct Case {
    const char* name;
    std::string text;
    bool nothing_new;
  };
  // NOTHING_NEW asks for the absence of New and Invalid cards, not for the presence of something
  // else, so a file without any card gets it too. A New card without phones is still New and
  // suppresses it.
  const Case cases[] = {
      {"only empty cards", empty_card() + empty_card(), true},
      {"an invalid card suppresses it", empty_card() + invalid_card({}), false},
      {"a new card", empty_card() + phone_card("Ann", {}), false},
      {"no card at all", "", true},
  };
  // The seed serves twice: new_scratch takes it and moves it on, then source_file gets the next
  // value. The first case uses 0x30 for the database and 0x31 for the source, so the cases share
  // neither, and no source here was imported before.
  std::uint8_t seed = 0x30;
  for (const Case& c : cases) {
    staging::ScratchDb db = new_scratch(seed++);
    // With an empty text nothing is staged, which leaves the scratch database without cards for
    // the last case.
    if (!c.text.empty()) stage_vcf_into(db, c.text);
    ASSERT_TRUE(classify(db, source_file(seed)).has_value()) << c.name;
    EXPECT_EQ(scratch_count_in(db, "SELECT count(*) FROM findings WHERE code = 'NOTHING_NEW' AND severity = 0 AND "
                                   "location_kind = 0 AND card_ordinal IS NULL AND item_count = 1"),
              c.nothing_new ? 1 : 0)
        << c.name;
  }
}

TEST_F(ContactsClassificationTest, IdenticalContentIsGroupedWithCommittedContactsOfTheSameContent) {
  // The same strings build the earlier file and the new one, which makes the contents equal down
  // to the raw lines.
  const std::string ann = phone_card("Ann", {"0541111111"});
  const std::string eve = phone_card("Eve", {"0542222222"});
  // A committed contact with Ann's content (from another file), one created
  // by hand that holds Ann's key, and one whose content hash claims Eve's
  // content while its content differs.
  staging::ScratchDb earlier = new_scratch(0x41);
  stage_vcf_into(earlier, ann + eve);
  std::vector<CardRecord> records = staged_records(earlier);
  // The hash has to be taken before the name changes. Afterwards the record carries the hash of
  // Eve's content with Mallory's name, so a grouping that trusted the hash alone would wrongly
  // join it with the staged Eve.
  const Sha256Digest eve_hash = tovren::testing::card_content_hash(records[1].properties);
  records[1].properties[2].decoded_value = "Mallory";  // the FN
  records[1].content_warning_hash = eve_hash;
  const auto committed = commit_contact_file(records, source_file(1));
  // The dashed number normalises to 0541111111, Ann's key. This contact counts among the holders
  // of the key but must stay out of the content group.
  const std::int64_t by_hand = create_manual_contact("Ann by hand", {"054-111-1111"});
  write_key_generation("0541111111");

  // Cards 1 and 3 are Ann, card 2 is Eve, and cards 4 and 5 are empty. The two empty cards are
  // alike as well, yet they form no group and get EMPTY_CARD_SKIPPED alone.
  stage_vcf(ann + eve + ann + empty_card() + empty_card());
  ASSERT_TRUE(classify(scratch(), source_).has_value());

  // Cards 1 and 3 and the committed Ann: three of one content.
  EXPECT_EQ(findings(scratch()), (std::vector<StoredFinding>{
                                     at_card("EMPTY_CARD_SKIPPED", 1, 4), at_card("EMPTY_CARD_SKIPPED", 1, 5),
                                     at_card("IDENTICAL_CONTACT_CONTENT", 0, 1, 3),
                                     at_card("IDENTICAL_CONTACT_CONTENT", 0, 3, 3),
                                     // The shared keys, then their evaluation: 0541111111
                                     // on two cards and two committed holders, 0542222222
                                     // on one card and the committed "Mallory".
                                     at_file("MATCHING_CONFLICT", 1, 4), at_file("MATCHING_CONFLICT", 1, 2),
                                     at_file("MATCHING_CONFLICT", 1, 4), at_file("MATCHING_CONFLICT", 1, 2),
                                 }));
  // The group is represented by its lowest card, 1, and has one row for its single key; the last
  // value is the length of the hash.
  EXPECT_EQ(rows_of(scratch(), "SELECT key, lowest_card_ordinal, length(group_content_hash) FROM "
                               "matching_shared_identical_content_keys"),
            (std::vector<std::string>{"0541111111|1|32"}));
  EXPECT_EQ(rows_of(scratch(), "SELECT card_ordinal FROM matching_shared_ic_cards ORDER BY card_ordinal"),
            (std::vector<std::string>{"1", "3"}));
  // The contact made by hand has no content; it is not of the group.
  EXPECT_EQ(rows_of(scratch(), "SELECT contact_id FROM matching_shared_ic_contacts"),
            (std::vector<std::string>{std::to_string(committed[0]->contact_id)}));
  // Makes the check above meaningful: with equal ids, the missing hand-made contact would go
  // unnoticed.
  EXPECT_NE(by_hand, committed[0]->contact_id);

  with_rules_snapshot([&](database::ReadSnapshot& snapshot) {
    // Two levels of result: the outer one tells whether the read worked, the inner one whether the
    // contact has imported content. The hand-made contact reads fine and has none, while the
    // unknown id 999 fails on the outer level.
    auto content = committed_contact_content(snapshot.connection(), by_hand);
    ASSERT_TRUE(content.has_value());
    EXPECT_FALSE(content->has_value());
    auto ann_content = committed_contact_content(snapshot.connection(), committed[0]->contact_id);
    ASSERT_TRUE(ann_content.has_value() && ann_content->has_value());
    // Content read back from the committed contact equals the content of the staged card, which is
    // what lets the two sides be compared in one group.
    EXPECT_EQ(**ann_content, staged_card_content(scratch_connection(), 1).value());
    EXPECT_FALSE(committed_contact_content(snapshot.connection(), 999).has_value());  // no such contact
  });
}

TEST_F(ContactsClassificationTest, AFileImportedBeforeIsLinkedToItsContactsAndAddsNothing) {
  const std::string ann = phone_card(kAhmad, {"0541111111"});
  // The empty card sits between two equal cards, so the links have to follow card positions;
  // counting the non-empty cards alone would shift the third.
  const std::string text = ann + empty_card() + ann;
  staging::ScratchDb first = new_scratch(0x42);
  stage_vcf_into(first, text);
  const auto contacts = commit_contact_file(staged_records(first), source_);

  stage_vcf(text);
  preflight();
  pipeline_.seal_inputs.duplicate_continued = true;  // the user accepted the earlier import
  auto analysed = analyse();
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  ASSERT_TRUE(pipeline_.restoration_options);
  EXPECT_EQ(pipeline_.restoration_options->earliest_import_id, 1);
  // No contact of the earlier import was removed, so there is nothing to choose and a single
  // analyse() runs to the end.
  EXPECT_FALSE(pipeline_.restoration_options->choice_required);

  // The committed contacts are indexed by card, and the empty card keeps its place: card 3 is
  // contacts[2], not contacts[1].
  const std::string a = std::to_string(contacts[0]->contact_id);
  const std::string b = std::to_string(contacts[2]->contact_id);
  EXPECT_EQ(rows_of(scratch(), "SELECT card_ordinal, classification, linked_contact_id FROM contact_cards"),
            (std::vector<std::string>{"1|1|" + a, "2|3|-", "3|1|" + b}));
  // No IDENTICAL_CONTACT_CONTENT for a file imported before, but its groups
  // and their keys are recorded; nothing is New, so NOTHING_NEW.
  EXPECT_EQ(findings(scratch()),
            (std::vector<StoredFinding>{at_card("EMPTY_CARD_SKIPPED", 1, 2), at_file("MATCHING_CONFLICT", 1, 4),
                                        at_file("MATCHING_CONFLICT", 1, 2), at_file("NOTHING_NEW", 0)}));
  EXPECT_EQ(rows_of(scratch(), "SELECT card_ordinal FROM matching_shared_ic_cards"),
            (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(rows_of(scratch(), "SELECT contact_id FROM matching_shared_ic_contacts"), (std::vector<std::string>{a, b}));
  // Duplicate cards get no contact id of their own. That is why the two conflict findings differ:
  // the shared-key step counts 4 holders (two contacts and two cards), the evaluation only the 2
  // contacts.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_prospective_contacts"), 0);
  // The staged holders of every classification are listed with the key.
  EXPECT_EQ(rows_of(scratch(), "SELECT holder_kind, holder_id FROM matching_per_key_holders"),
            (std::vector<std::string>{"0|" + a, "0|" + b, "1|1", "1|3"}));

  seal_contacts();
  // Two Duplicates and one empty card; the attempt is eligible for commit although no card is New.
  EXPECT_EQ(rows_of(scratch(), "SELECT card_new, card_duplicate, card_empty, commit_eligible FROM header"),
            (std::vector<std::string>{"0|2|1|1"}));
}

// Each case changes the earlier import and keeps the staged file the same. Linking must then stop
// at the first card that differs, and the links left behind show how far it came.
TEST_F(ContactsClassificationTest, ACardThatDoesNotReplayItsEarlierCardFailsTheLink) {
  const std::string text = phone_card("Ann", {"0541111111"}) + phone_card("Bob", {"0542222222"}) + empty_card();
  staging::ScratchDb reference = new_scratch(0x43);
  stage_vcf_into(reference, text);
  const std::vector<CardRecord> staged = staged_records(reference);
  // In links_left the number after the bar is a card ordinal, not a contact id; the loop below
  // translates it, since the contact ids differ from case to case.
  struct Case {
    const char* name;
    std::function<void(std::vector<CardRecord>&)> change;
    std::vector<std::string> links_left;  // classification|link of each card afterwards
  };
  // A different number of cards leaves no link, even though the first cards agree, so the count is
  // compared before any linking. A difference in card 2 leaves the link of card 1, and one in card
  // 3 leaves both.
  const Case cases[] = {
      {"one card more", [](auto& r) { r.push_back(r[0]); }, {"0|-", "0|-", "3|-"}},
      {"one card fewer", [](auto& r) { r.pop_back(); }, {"0|-", "0|-", "3|-"}},
      {"another first line", [](auto& r) { r[0].physical_line_start += 1; }, {"0|-", "0|-", "3|-"}},
      {"a property of the second card", [](auto& r) { r[1].properties[2].logical_line_raw += " "; },
       {"1|1", "0|-", "3|-"}},
      {"a property more", [](auto& r) { r[1].properties.push_back(r[1].properties[2]); }, {"1|1", "0|-", "3|-"}},
      {"an empty earlier card opposite a new one", [](auto& r) { r[1].empty = true; }, {"1|1", "0|-", "3|-"}},
      {"a new earlier card opposite an empty one", [](auto& r) { r[2].empty = false; }, {"1|1", "1|2", "3|-"}},
  };
  std::uint8_t seed = 0x50;
  for (const Case& c : cases) {
    std::vector<CardRecord> earlier = staged;
    c.change(earlier);
    // The seed moves on only after this line, so the commit and the classification use the same
    // source and each case finds its own earlier import, not that of a previous case.
    const SourceFile source = source_file(seed);
    const auto contacts = commit_contact_file(earlier, source);
    staging::ScratchDb db = new_scratch(seed++);
    stage_vcf_into(db, text);
    auto result = classify(db, source);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), ContactsFailure::SourceReplayMismatch) << c.name;
    // Links written before the mismatch stay; the ids are the contacts of
    // this case's import.
    std::vector<std::string> expected;
    for (const std::string& link : c.links_left) {
      if (link.back() == '-') {
        expected.push_back(link);
      } else {
        // Turns the ordinal into an index: "1|2" ends in '2', which gives 1 and so the contact of
        // the second card. One digit is enough for three cards.
        const std::size_t card = static_cast<std::size_t>(link.back() - '1');
        expected.push_back("1|" + std::to_string(contacts[card]->contact_id));
      }
    }
    EXPECT_EQ(rows_of(db, "SELECT classification, ifnull(linked_contact_id, '-') FROM contact_cards"), expected)
        << c.name;
  }

  // Through the driver, the failure is recorded under the step's label.
  std::vector<CardRecord> earlier = staged;
  // A mismatch in the first card, this time through the driver. duplicate_continued must be set
  // below because source_ now has an earlier import.
  earlier[0].physical_line_start += 1;
  commit_contact_file(earlier, source_);
  stage_vcf(text);
  preflight();
  pipeline_.seal_inputs.duplicate_continued = true;
  auto analysed = analyse();
  ASSERT_FALSE(analysed.has_value());
  EXPECT_EQ(analysed.error().code, "SOURCE_REPLAY_MISMATCH");
  ASSERT_TRUE(pipeline_.last_failure);
  EXPECT_EQ(pipeline_.last_failure->stage, "run_contacts_classify");
}

// Three cards whose phones cover the ways a key can be shared; the two committed contacts add one
// key the file also holds and one it doesn't.
TEST_F(ContactsClassificationTest, KeysSharedInTheFileOrWithCommittedContactsAreRecorded) {
  commit_contacts({{"Held", {"0543333333"}}, {"Only committed", {"0545555555"}}}, source_file(1));
  stage_vcf(phone_card("A", {"0541111111", "0542222222", "0543333333"}) +
            phone_card("B", {"0542222222", "0543333333", "0544444444", "054-444-4444"}) +
            phone_card("C", {"0546", "+1 212 555 0100"}));
  ASSERT_TRUE(classify(scratch(), source_).has_value());
  // 0541111111 on one card: nothing. 0542222222 on two cards: in file.
  // 0543333333 on two cards and Held: staged vs committed only. 0544444444
  // twice on one card: one card, nothing. 0545555555 committed only: nothing.
  // The phones of card C are not Valid and take no part.
  EXPECT_EQ(rows_of(scratch(), "SELECT key, card_ordinal FROM matching_shared_in_file_keys"),
            (std::vector<std::string>{"0542222222|1", "0542222222|2"}));
  EXPECT_EQ(rows_of(scratch(), "SELECT key FROM matching_shared_staged_vs_committed_keys"),
            (std::vector<std::string>{"0543333333"}));
  // For a key that is also held by a committed contact, the cards and the contacts are kept in
  // separate tables: cards 1 and 2 here, contact 1 in the next query.
  EXPECT_EQ(rows_of(scratch(), "SELECT key, card_ordinal FROM matching_shared_svc_cards"),
            (std::vector<std::string>{"0543333333|1", "0543333333|2"}));
  EXPECT_EQ(rows_of(scratch(), "SELECT key, contact_id FROM matching_shared_svc_contacts"),
            (std::vector<std::string>{"0543333333|1"}));
  // 0542222222 has 2 holders, cards 1 and 2; 0543333333 has 3, the same cards and Held. The pair
  // appears twice because the shared-key step and the evaluation each report it.
  EXPECT_EQ(rows_of(scratch(), "SELECT item_count FROM findings WHERE code = 'MATCHING_CONFLICT' ORDER BY finding_id"),
            (std::vector<std::string>{"2", "3", "2", "3"}));
  // Every valid key of the file is evaluated once.
  EXPECT_EQ(rows_of(scratch(), "SELECT key FROM matching_per_key"),
            (std::vector<std::string>{"0541111111", "0542222222", "0543333333", "0544444444"}));
  // Card 2 holds this key through two spellings, its third and fourth phone. The first phone has
  // ordinal 4, so these are 6 and 7: two entries under one holder.
  EXPECT_EQ(rows_of(scratch(), "SELECT holder_id, entry_id, property_ordinal FROM matching_per_key_entries WHERE "
                               "key = '0544444444'"),
            (std::vector<std::string>{"2|2|6", "2|2|7"}));
}

TEST_F(ContactsClassificationTest, CancellationEndsTheStepAtEveryPointItPolls) {
  commit_contacts({{"Held", {"0543333333"}}}, source_file(1));
  // Equal cards, a key shared with a committed contact and an empty card, so that the polls of the
  // grouping, the shared-key step and the evaluation are all reached.
  const std::string text = phone_card("A", {"0541111111", "0543333333"}) + phone_card("A", {"0541111111", "0543333333"}) +
                           empty_card();
  // Cancelled at its n-th poll, for every n until a run polls fewer times
  // than n: each of those polls must have ended the step.
  int polls_without_cancel = 0;
  int polls = 0;
  std::uint8_t seed = 0x60;
  for (;; ++polls_without_cancel) {
    // Bounds the loop if the step never succeeds. The seed is one byte and may wrap, but 200
    // rounds stay below its 256 values, so no seed comes up twice.
    ASSERT_LT(polls_without_cancel, 200) << "the step never finished";
    staging::ScratchDb db = new_scratch(seed++);
    stage_vcf_into(db, text);
    polls = 0;
    // The callback returns true at exactly one poll and false afterwards. A step that overlooked
    // that answer would poll again, and the counts checked below would give it away.
    auto result = classify(db, source_file(9), [&] { return polls++ == polls_without_cancel; });
    if (result.has_value()) break;
    EXPECT_EQ(result.error(), ContactsFailure::Cancelled) << "poll " << polls_without_cancel;
    EXPECT_EQ(polls, polls_without_cancel + 1) << "the step went on after its cancellation";
  }
  // With a step that polls 3 times, rounds 0, 1 and 2 are cancelled after 1, 2 and 3 polls, and
  // round 3 finishes having polled 3 times. The round number then equals the number of polls.
  EXPECT_EQ(polls, polls_without_cancel);
  // Without a lower limit, a step that hardly polled would pass the loop as well.
  EXPECT_GT(polls_without_cancel, 10);
}

TEST_F(ContactsClassificationTest, AStaleMatchStateAndABadKeyFailBeforeAnythingIsWritten) {
  commit_statement({plain_statement_raw("T1")}, source_file(1));
  // Marks the stored match result of the one payment as stale; the classification compares against
  // these results and must refuse to start from them.
  write("UPDATE match_result SET explicitly_stale = 1 WHERE transaction_id = 1;");
  stage_vcf(phone_card("A", {"0541111111"}));
  auto result = classify(scratch(), source_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ContactsFailure::MatchStateNotCurrent);
  // The index is created by the step, so its absence shows that the match state is checked before
  // the first write.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM sqlite_master WHERE name = 'ix_contacts_key_ordinal'"), 0);

  with_rules_snapshot([&](database::ReadSnapshot& snapshot) {
    AccountTransitions transitions;
    // Each key breaks the form of the valid ones (ten digits starting with 05) in its own way: a
    // second digit other than 5, nine digits, eleven digits, a letter in front, and a first digit
    // other than 0.
    for (const std::string key : {"0051234567", "052123456", "05212345678", "x521234567", "1521234567"}) {
      auto evaluated = evaluate_contact_key(scratch_connection(), snapshot.connection(), key, "v2-reviewed",
                                            Sha256Digest{}, {}, transitions);
      EXPECT_EQ(evaluated, std::unexpected(ContactsFailure::Storage)) << key;
    }
  });
  // The bad keys were refused before a row was stored for them.
  EXPECT_EQ(scratch_count("SELECT count(*) FROM matching_per_key"), 0);
}

TEST(ContactTransitions, TheFiveClassesAndTheTextsOfStoredStates) {
  using domain::ConflictState;
  using domain::MatchStatus;
  // One change of a payment's state; extra says whether the key gained a holder beyond the active
  // decision, and an empty expected means the change is not counted.
  struct Case {
    MatchStatus before;
    ConflictState before_conflict;
    MatchStatus after;
    ConflictState after_conflict;
    bool extra;
    std::optional<TransitionClass> expected;
  };
  // Resolved to Resolved appears with both values of extra, and only the additional holder makes
  // it a transition. A change that ends in NeedsReview, starts from NotMatchable or stays Matched
  // has no class, even with extra set.
  const Case cases[] = {
      {MatchStatus::Unmatched, ConflictState::None, MatchStatus::Matched, ConflictState::None, false,
       TransitionClass::UnmatchedToMatched},
      {MatchStatus::Unmatched, ConflictState::None, MatchStatus::Conflict, ConflictState::Unresolved, true,
       TransitionClass::UnmatchedToConflict},
      {MatchStatus::Matched, ConflictState::None, MatchStatus::Conflict, ConflictState::Unresolved, true,
       TransitionClass::MatchedToConflict},
      {MatchStatus::Matched, ConflictState::None, MatchStatus::Conflict, ConflictState::Resolved, true,
       TransitionClass::MatchedToResolved},
      {MatchStatus::Conflict, ConflictState::Resolved, MatchStatus::Conflict, ConflictState::Resolved, true,
       TransitionClass::ResolvedAdditional},
      {MatchStatus::Conflict, ConflictState::Resolved, MatchStatus::Conflict, ConflictState::Resolved, false,
       std::nullopt},
      {MatchStatus::Matched, ConflictState::None, MatchStatus::Conflict, ConflictState::NeedsReview, true,
       std::nullopt},
      {MatchStatus::Unmatched, ConflictState::None, MatchStatus::Conflict, ConflictState::NeedsReview, true,
       std::nullopt},
      {MatchStatus::NotMatchable, ConflictState::None, MatchStatus::Matched, ConflictState::None, true, std::nullopt},
      {MatchStatus::Matched, ConflictState::None, MatchStatus::Matched, ConflictState::None, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_transition(c.before, c.before_conflict, c.after, c.after_conflict, c.extra), c.expected)
        << static_cast<int>(c.before) << "/" << static_cast<int>(c.before_conflict) << " to "
        << static_cast<int>(c.after) << "/" << static_cast<int>(c.after_conflict);
  }
  // The counters stand in the order of the classes, so two MatchedToResolved land in the fourth
  // place.
  TransitionCounters counters{};
  count_transition(counters, TransitionClass::MatchedToResolved);
  count_transition(counters, TransitionClass::MatchedToResolved);
  EXPECT_EQ(counters, (TransitionCounters{0, 0, 0, 2, 0}));

  // A missing text and "None" both read as None. An unknown text gives nullopt instead, so it
  // can't pass for a state without conflict.
  EXPECT_EQ(conflict_state_from_text(std::nullopt), ConflictState::None);
  EXPECT_EQ(conflict_state_from_text("None"), ConflictState::None);
  EXPECT_EQ(conflict_state_from_text("NeedsReview"), ConflictState::NeedsReview);
  // The texts are compared exactly: lower case here and the trailing space below are both refused.
  EXPECT_EQ(conflict_state_from_text("resolved"), std::nullopt);
  EXPECT_EQ(match_status_from_text("NotApplicable"), MatchStatus::NotApplicable);
  EXPECT_EQ(match_status_from_text("Matched "), std::nullopt);
}

}  // namespace
}  // namespace tovren::analysis::test
