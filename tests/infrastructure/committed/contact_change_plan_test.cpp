// Plans of contact changes over the standard imported workspace (Amal
// 0521111111; Basel and Dana sharing 0522222222, Dana also 0533333333; Fadi
// "12ab"; 4000001 Matched to Amal, 4000002 a Conflict over the shared key,
// 4000003 Unmatched on 0544444444, 4000006 Matched to Dana; 5000001 on ACC-2
// Matched to Amal).
#include <gtest/gtest.h>

#include <string>

#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/sqlite_query.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_plan.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::committed {
namespace contact_change_plan_test {
namespace {

namespace cc = domain::contact_change;
using tovren::testing::StandardWorkspace;

// A request id has 64 characters in lower case; it is only carried through the plan here, and no
// batch is stored under it.
const std::string kRequestId(64, 'b');

// Each plan is made for the revision held in revision_, inside a read of the workspace, and the
// re-matched transactions are collected in changes_ through an observer. planned() is for actions
// that must succeed, plan() for those whose error is checked. Nothing here applies a plan; the
// tests that need altered data write it in a transaction that is rolled back.
class ContactChangePlanning : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  // The revision can be read only once the base fixture has built the workspace, so the base call
  // comes first.
  void SetUp() override {
    ImportedWorkspaceFixture::SetUp();
    revision_ = cc::decimal_text(id_of("SELECT preview_revision FROM workspace_state WHERE singleton=1"));
  }
  std::int64_t contact(std::string_view name) {
    return id_of("SELECT contact_id FROM contact_effective WHERE display_name='" + std::string(name) + "'");
  }
  std::int64_t phone_of(std::string_view name) {
    return id_of("SELECT entry_id FROM contact_effective_phone WHERE contact_id=" + std::to_string(contact(name)) +
                 " ORDER BY ordinal LIMIT 1");
  }
  // The revision comes from the fixture rather than the workspace, which lets a test make every
  // later request stale by changing revision_.
  ChangeRequest request(cc::Action action) const { return ChangeRequest{kRequestId, revision_, std::move(action)}; }
  // The plan of `action`; the transactions it re-matches are left in changes_.
  ContactChangeResult<ContactChangePlan> plan(const cc::Action& action, std::string_view stale = "VIEW_STALE",
                                              ChangeProgress* progress = nullptr) {
    // The result has no value until the read body has run, so it is held in an optional and moved
    // out at the end.
    std::optional<ContactChangeResult<ContactChangePlan>> out;
    // changes_ describes the latest plan alone. A test has to check it before it plans anything
    // else.
    changes_.clear();
    const TransactionObserver observe = [this](const TransactionChange& change) { changes_.push_back(change); };
    read_workspace([&](sqlite::Connection& c) {
      out = plan_contact_change(c, request(action), domain::built_in_rule_set(), stale, progress, observe);
    });
    if (*out) {
      // The plan keeps only their number and digest sum.
      TransactionExpectations expected;
      // The digests of the observed changes are summed up again and compared with what the plan
      // kept, so every successful plan in these tests also proves that the observer saw the same
      // transactions the plan counted.
      for (const TransactionChange& change : changes_) expected.add(expected_change_digest(change));
      EXPECT_EQ((*out)->transactions, expected);
    }
    return std::move(*out);
  }
  ContactChangePlan planned(const cc::Action& action) {
    auto made = plan(action);
    EXPECT_TRUE(made.has_value()) << made.error().code;
    // A failed plan is reported above and replaced by an empty one, because a function with a
    // return value cannot use the ASSERT macros. Tests that index into the plan's vectors check
    // the size first.
    return made ? std::move(*made) : ContactChangePlan{};
  }
  static std::int64_t value_in(sqlite::Connection& c, const std::string& sql) {
    auto value = sqlite::query_int64(c, sql);
    EXPECT_TRUE(value && *value) << sql;
    // Two layers are unwrapped: the query may have failed, and it may have answered no value.
    // Either one is reported with its SQL and yields 0.
    return value && *value ? **value : 0;
  }
  // Inside a write: `contact` given an App phone `raw` that copies the
  // evaluation of its first phone, with its AddPhone event; answers the
  // event's batch id.
  static std::int64_t add_app_phone(sqlite::Connection& c, std::int64_t contact, const std::string& raw) {
    // Ids are taken as the highest one plus one, and 1 in an empty table, which is also how the
    // tests expect a plan to choose them.
    const std::int64_t app_phone = value_in(c, "SELECT coalesce(max(app_phone_id),0)+1 FROM contact_app_phone");
    const std::int64_t batch = value_in(c, "SELECT coalesce(max(batch_id),0)+1 FROM contact_change_batch");
    const std::int64_t event = value_in(c, "SELECT coalesce(max(event_id),0)+1 FROM contact_change_event");
    auto state = read_contact_phones(c, contact);
    EXPECT_TRUE(state.has_value());
    if (!state) return batch;
    // The contact must have at least one phone, and that phone must be an imported one: its
    // evaluation is copied below from phone_evaluation by its entry id.
    RetainedPhoneState phone = state->phones.front();
    phone.entry_kind = "App";
    phone.entry_id = app_phone;
    phone.raw_value = raw;
    phone.parameters_raw = "";
    phone.revision = 1;
    // The raw text is stored without being evaluated. The caller has to pass a number that
    // normalizes to the key of the first phone, as "052-2222222" does for Basel's 0522222222. The
    // rows go in before the event, whose append reads the contact back and compares it.
    auto rows = c.exec("INSERT INTO contact_app_phone(app_phone_id,contact_id,introduced_batch_id,raw_value) VALUES (" +
                       std::to_string(app_phone) + "," + std::to_string(contact) + "," + std::to_string(batch) + ",'" +
                       raw + "');INSERT INTO contact_app_phone_evaluation(app_phone_id,revision,state,reason,"
                       "normalized_key,rule_version,matching_fingerprint,evaluated_at) SELECT " +
                       std::to_string(app_phone) + ",1,state,reason,normalized_key,rule_version,matching_fingerprint,"
                       "evaluated_at FROM phone_evaluation WHERE phone_id=" + std::to_string(state->phones.front().entry_id));
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    state->phones.push_back(phone);
    // No predecessor is named, so this helper suits only a contact that has no change event yet.
    auto appended = append_contact_change_event(c, batch, event, std::nullopt, "AddPhone", *state);
    EXPECT_TRUE(appended.has_value()) << appended.error().code;
    return batch;
  }
  std::string revision_;
  std::vector<TransactionChange> changes_;
};

TEST_F(ContactChangePlanning, RefusesWhatCannotBePlanned) {
  const std::int64_t amal = contact("Amal");
  const std::int64_t basel_phone = phone_of("Basel");
  struct Case {
    const char* what;
    cc::Action action;
    std::string code;
  };
  // The code depends on where the unknown id stands: a contact or phone addressed directly answers
  // NOT_FOUND, while one unknown member makes a whole RemoveContacts list an invalid request. A
  // phone that exists but belongs to someone else is an invalid action.
  const Case cases[] = {
      {"unknown contact", cc::Rename{999'999, "X"}, "NOT_FOUND"},
      {"another contact's phone", cc::RemovePhone{amal, {domain::PhoneRef::Kind::Imported, basel_phone}},
       "CONTACT_ACTION_INVALID"},
      {"unknown phone", cc::RemovePhone{amal, {domain::PhoneRef::Kind::App, 999'999}}, "NOT_FOUND"},
      {"no valid phone", cc::CreateManual{"New", {"12ab", "1"}}, "CONTACT_VALID_PHONE_REQUIRED"},
      {"removal of an unknown contact", cc::RemoveContacts{{amal, 999'999}}, "INVALID_CONTACT_REQUEST"},
      {"quick save of a matched transaction", cc::QuickSave{"Q", "4000001", 1}, "CONTACT_QUICK_SAVE_INELIGIBLE"},
      {"quick save of an unknown transaction", cc::QuickSave{"Q", "9999999", 1}, "NOT_FOUND"},
  };
  for (const Case& c : cases) {
    auto refused = plan(c.action);
    ASSERT_FALSE(refused.has_value()) << c.what;
    // The whole error is compared, not just its code, so the message that belongs to the code is
    // checked too.
    EXPECT_EQ(refused.error(), contact_change_error(c.code)) << c.what;
  }
  // Another revision answers the caller's stale code.
  revision_ = revision_ + "1";
  // One more digit makes another revision, as 7 becomes 71. The same rename then fails with
  // whichever stale code the caller passed, the default one first.
  EXPECT_EQ(plan(cc::Rename{amal, "X"}).error(), contact_change_error("VIEW_STALE"));
  EXPECT_EQ(plan(cc::Rename{amal, "X"}, "STALE_PREVIEW").error(), contact_change_error("STALE_PREVIEW"));
}

// Dana's removal: the shared key keeps Basel alone and Dana's own key loses
// its only holder.
TEST_F(ContactChangePlanning, ARemovalRematchesTheTransactionsOfTheContactsKeys) {
  const std::int64_t dana = contact("Dana");
  const std::int64_t basel = contact("Basel");
  const ContactChangePlan plan = planned(cc::RemoveContact{dana});
  EXPECT_FALSE(plan.no_change);
  EXPECT_TRUE(plan.matching_relevant);
  // The plan already names the ids its batch and first event will take, although nothing has been
  // written.
  EXPECT_EQ(plan.batch_id, id_of("SELECT coalesce(max(batch_id),0)+1 FROM contact_change_batch"));
  EXPECT_EQ(plan.first_event_id, id_of("SELECT coalesce(max(event_id),0)+1 FROM contact_change_event"));
  ASSERT_TRUE(plan.single.has_value());
  EXPECT_TRUE(plan.single->after.removed);
  // The state before is optional because a contact that is being created has none; here it must
  // exist and not be removed yet.
  EXPECT_FALSE(plan.single->before->removed);

  const ContactChangeImpact& impact = plan.preview.impact;
  // Dana's two phones lead to two transactions. 4000002 was a Conflict between Basel and Dana and
  // now matches Basel; 4000006 was matched to Dana through her own key and becomes Unmatched. That
  // makes two affected and one becoming unmatched, with none left for review.
  EXPECT_EQ(impact.contacts_affected, 1U);
  EXPECT_EQ(impact.retained_phone_references, 2U);
  EXPECT_EQ(impact.transactions_affected, 2U);
  EXPECT_EQ(impact.transactions_becoming_unmatched, 1U);
  EXPECT_EQ(impact.transactions_becoming_needs_review, 0U);
  // Dana is the one linked contact, by way of 4000006.
  EXPECT_EQ(plan.preview.linked_contact_count, 1U);
  EXPECT_FALSE(plan.shared_key_warning);

  // The shared key 0522222222 comes before Dana's 0533333333, and the checks below rely on these
  // positions.
  ASSERT_EQ(plan.keys.size(), 2U);
  EXPECT_EQ(plan.keys[0].key, StandardWorkspace::kSharedKey);
  // Holders are listed by ascending contact id. The test takes the smaller id first instead of
  // assuming who was imported first.
  EXPECT_EQ(plan.keys[0].holders_before, (std::vector<std::int64_t>{std::min(basel, dana), std::max(basel, dana)}));
  EXPECT_EQ(plan.keys[0].holders_after, std::vector<std::int64_t>{basel});
  EXPECT_EQ(plan.keys[1].key, StandardWorkspace::kDanaKey);
  EXPECT_TRUE(plan.keys[1].holders_after.empty());

  ASSERT_EQ(changes_.size(), 2U);
  EXPECT_EQ(changes_[0].stored_status, "Conflict");
  EXPECT_EQ(changes_[0].new_status, "Matched");
  EXPECT_EQ(changes_[0].new_reason, "UniqueHolder");
  // The match goes to Basel, whose phones this request does not touch: a removal can attribute a
  // transaction to a contact other than the one it names.
  EXPECT_EQ(changes_[0].attributed_contact, basel);
  EXPECT_EQ(changes_[1].new_status, "Unmatched");
  EXPECT_EQ(changes_[1].new_reason, "NoHolder");
  // The account rows group the changes by how the status moves. The Conflict that becomes Matched
  // and the match that becomes Unmatched therefore stand apart, the latter with a count of 1.
  ASSERT_EQ(plan.accounts.size(), 2U);
  EXPECT_EQ(plan.accounts[0].before_status, "Conflict");
  EXPECT_EQ(plan.accounts[0].before_conflict, std::string("Unresolved"));
  EXPECT_EQ(plan.accounts[0].after_status, "Matched");
  EXPECT_EQ(plan.accounts[0].role, "Previous");
  EXPECT_EQ(plan.accounts[1].after_status, "Unmatched");
  EXPECT_EQ(plan.accounts[1].count, 1U);

  // The same request on the same workspace plans the same preview and
  // manifest.
  const ContactChangePlan again = planned(cc::RemoveContact{dana});
  // Planning must depend on nothing but the request and the workspace. The full comparison takes
  // in the predicted ids, the key records and the manifest digest.
  EXPECT_EQ(again, plan);
  EXPECT_NE(plan.manifest_digest, Sha256Digest{});

  const std::string json = write_preview_json(plan.preview);
  // Fourteen characters are the opening brace, the quoted name request_id and its colon, so this
  // pins the first member of the JSON.
  EXPECT_EQ(json.substr(0, 14), "{\"request_id\":");
  EXPECT_NE(json.find("\"action\":{\"kind\":\"RemoveContact\",\"contact_id\":" + std::to_string(dana) + "}"),
            std::string::npos)
      << json;
  // The closing brace belongs to the searched text: the confirmation is the last member and is
  // written as null for a single removal.
  EXPECT_NE(json.find("\"remove_all_confirmation\":null}"), std::string::npos) << json;
}

TEST_F(ContactChangePlanning, NewPhonesAndContactsChangeTheHoldersOfTheirKeys) {
  const std::int64_t amal = contact("Amal");
  // A second holder for the shared key: still a conflict, with a warning.
  const ContactChangePlan added = planned(cc::AddPhone{amal, "0522-222-222"});
  ASSERT_EQ(added.new_phones.size(), 1U);
  EXPECT_EQ(added.new_phones[0].entry_kind, "App");
  // The phone has no row yet; its entry id is the next free App phone id, predicted like the batch
  // id.
  EXPECT_EQ(added.new_phones[0].entry_id, id_of("SELECT coalesce(max(app_phone_id),0)+1 FROM contact_app_phone"));
  EXPECT_EQ(added.new_phones[0].normalized_key, std::string(StandardWorkspace::kSharedKey));
  ASSERT_EQ(added.preview.phones.size(), 1U);
  // Basel and Dana are the two other holders. Amal, who is receiving the phone, is not counted
  // among them.
  EXPECT_EQ(added.preview.phones[0].shared_holder_count, 2U);
  EXPECT_TRUE(added.shared_key_warning);
  EXPECT_EQ(added.single->after.phones.size(), 2U);
  // The transaction on the shared key is a Conflict before and after, yet it is reported and
  // counted as affected, because its set of holders grows from two contacts to three.
  ASSERT_EQ(changes_.size(), 1U);
  EXPECT_EQ(changes_[0].new_status, "Conflict");
  EXPECT_EQ(changes_[0].new_conflict, std::string("Unresolved"));
  EXPECT_EQ(added.preview.impact.transactions_affected, 1U);

  // A new contact holding the unheld key matches its transaction.
  const ContactChangePlan created = planned(cc::CreateManual{"New   Person", {"0544444444", "12ab"}});
  ASSERT_TRUE(created.single.has_value());
  EXPECT_FALSE(created.single->before.has_value());
  EXPECT_EQ(created.single->contact_id, id_of("SELECT max(contact_id)+1 FROM contact"));
  EXPECT_EQ(created.single->after.display_name, "New   Person");
  // The display name keeps the three spaces as typed, while the search name reduces the run to
  // one.
  EXPECT_EQ(created.single->after.search_name, "New Person");
  EXPECT_EQ(created.preview.phones.size(), 2U);
  EXPECT_EQ(created.preview.phones[1].state, "Invalid");
  ASSERT_EQ(changes_.size(), 1U);
  EXPECT_EQ(changes_[0].stored_status, "Unmatched");
  EXPECT_EQ(changes_[0].new_status, "Matched");
  // The transaction is attributed to a contact id that exists only in the plan so far.
  EXPECT_EQ(changes_[0].attributed_contact, created.single->contact_id);
  // Linked contacts are counted from the matches already stored, and a contact still to be created
  // has none.
  EXPECT_EQ(created.preview.linked_contact_count, 0U);

  // A quick save of the unmatched transaction's number, on its own account
  // only.
  const std::int64_t acc1 = id_of("SELECT account_id FROM account WHERE raw_d='ACC-1'");
  // The request gives no phone. The number 0544444444 is taken from the transaction itself and
  // becomes the new contact's only phone.
  const ContactChangePlan saved = planned(cc::QuickSave{"Saved", "4000003", acc1});
  ASSERT_TRUE(saved.quick_save.has_value());
  EXPECT_EQ(saved.quick_save->account_id, acc1);
  ASSERT_EQ(saved.new_phones.size(), 1U);
  EXPECT_EQ(saved.new_phones[0].raw_value, StandardWorkspace::kUnheldKey);
  ASSERT_EQ(changes_.size(), 1U);
  EXPECT_EQ(changes_[0].transaction_id, saved.quick_save->transaction_id);
  EXPECT_EQ(changes_[0].new_status, "Matched");
  // The transaction exists, but not on this account, so the answer is ineligible and not
  // NOT_FOUND.
  EXPECT_EQ(plan(cc::QuickSave{"Saved", "4000003", acc1 + 1000}).error(),
            contact_change_error("CONTACT_QUICK_SAVE_INELIGIBLE"));

  // An invalid number changes no holder set.
  const ContactChangePlan invalid = planned(cc::AddPhone{amal, "12ab"});
  // "12ab" has no normalized key, so no transaction can be looked up through it. The contact's
  // valid key is still recorded, with the same holders on both sides.
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(invalid.keys.size(), 1U);  // Amal's own key, unchanged
  EXPECT_EQ(invalid.keys[0].holders_before, invalid.keys[0].holders_after);
}

TEST_F(ContactChangePlanning, RenamesAndNoChangePlans) {
  const std::int64_t dana = contact("Dana");
  const ContactChangePlan renamed = planned(cc::Rename{dana, "Dana  K"});
  // A name plays no part in matching, so the plan skips the keys, the phone counts and the
  // transactions, which stay empty below. The contact and its two phones are still counted in the
  // impact.
  EXPECT_FALSE(renamed.matching_relevant);
  EXPECT_EQ(renamed.single->after.search_name, "Dana K");
  EXPECT_EQ(renamed.preview.impact.contacts_affected, 1U);
  EXPECT_EQ(renamed.preview.impact.retained_phone_references, 2U);
  EXPECT_EQ(renamed.preview.impact.transactions_affected, 0U);
  EXPECT_TRUE(renamed.keys.empty());
  EXPECT_EQ(renamed.phones_before, PhoneStateCounts{});
  EXPECT_EQ(renamed.preview.linked_contact_count, 1U);

  // Giving Dana the name she already has and restoring her while she is not removed both leave the
  // state as it is.
  for (const cc::Action& action : {cc::Action(cc::Rename{dana, "Dana"}), cc::Action(cc::RestoreContact{dana})}) {
    const ContactChangePlan same = planned(action);
    EXPECT_TRUE(same.no_change);
    EXPECT_TRUE(same.preview.no_change);
    // Zero means that no id is set aside: a plan without change has no batch and no event to
    // write.
    EXPECT_EQ(same.batch_id, 0);
    EXPECT_EQ(same.first_event_id, 0);
    EXPECT_EQ(same.preview.impact, ContactChangeImpact{});
  }
}

TEST_F(ContactChangePlanning, BulkRemovalsWalkTheEffectiveContacts) {
  const std::int64_t amal = contact("Amal");
  const std::int64_t basel = contact("Basel");
  const std::int64_t contacts = id_of("SELECT count(*) FROM contact_effective");
  const ContactChangePlan all = planned(cc::RemoveAll{});
  ASSERT_EQ(all.members.size(), static_cast<std::size_t>(contacts));
  EXPECT_TRUE(all.remaining.empty());
  // The phrase carries the number of contacts, so it changes with the workspace: for 4 contacts it
  // would be "REMOVE ALL CONTACTS 4".
  EXPECT_EQ(all.preview.remove_all_confirmation, "REMOVE ALL CONTACTS " + std::to_string(contacts));
  // Each removed contact gets an event of its own, with consecutive ids that start at the plan's
  // first event id.
  EXPECT_EQ(all.members[1].event_id, all.members[0].event_id + 1);
  EXPECT_EQ(all.first_event_id, all.members[0].event_id);
  EXPECT_EQ(all.preview.impact.retained_phone_references,
            static_cast<std::uint64_t>(id_of("SELECT count(*) FROM contact_effective_phone")));
  // With every contact gone, no affected key may keep a holder, shared ones included.
  for (const KeyRecord& key : all.keys) EXPECT_TRUE(key.holders_after.empty()) << key.key;
  EXPECT_EQ(all.preview.linked_contact_count, 3U);  // Amal, Basel, Dana hold matched keys

  const ContactChangePlan some = planned(cc::RemoveContacts{{basel, amal}});
  ASSERT_EQ(some.members.size(), 2U);
  // The request names Basel before Amal, but the members are ordered by contact id and not as
  // requested.
  EXPECT_EQ(some.members[0].contact_id, std::min(amal, basel));
  // The contacts left over are listed in full and in ascending order. Only the removal of all
  // contacts asks for a confirmation phrase.
  EXPECT_EQ(some.remaining.size(), static_cast<std::size_t>(contacts - 2));
  EXPECT_TRUE(std::is_sorted(some.remaining.begin(), some.remaining.end()));
  EXPECT_EQ(some.preview.remove_all_confirmation, std::nullopt);

  // A cancel asked for stops the plan at its first checkpoint.
  ChangeProgress progress;
  // The phase is set before the plan starts, so the outcome depends on no timing between threads.
  progress.phase = kChangeCancelling;
  auto cancelled = plan(cc::RemoveAll{}, "VIEW_STALE", &progress);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), contact_change_error("CONTACT_CHANGE_CANCELLED"));
  // The checkpoint that notices the cancel has already counted itself, which is why the number is
  // 1 and not 0.
  EXPECT_EQ(progress.done.load(), 1U);
}

// The manifest binds the valid phones of every affected key, even another
// contact's: Basel given a second phone of the shared key (in a write that
// is rolled back) leaves the holders, the impact and the preview of Amal's
// new phone of that key as they were, and changes its manifest.
TEST_F(ContactChangePlanning, AnotherHoldersPhoneOfAnAffectedKeyChangesTheManifest) {
  const std::int64_t amal = contact("Amal");
  const std::int64_t basel = contact("Basel");
  const cc::Action action = cc::AddPhone{amal, "0522222222"};
  const ContactChangePlan before = planned(action);
  const domain::RuleSet& rules = domain::built_in_rule_set();
  // The second plan is kept outside the write, since the transaction's own result is an error and
  // is dropped.
  std::optional<ContactChangeResult<ContactChangePlan>> after;
  keys::SessionWriteAdmission admission(ticket());
  (void)r5::r5_write_transaction(admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
    // Basel already holds 0522222222, so a second phone with that key adds no holder. Only the
    // phones behind the key differ from those the first plan saw.
    add_app_phone(c, basel, "052-2222222");
    after = plan_contact_change(c, request(action), rules, "VIEW_STALE");
    // An error answered from the body rolls the write back, so the workspace is the same
    // afterwards for whatever is read next.
    return std::unexpected(1);
  });
  ASSERT_TRUE(after.has_value() && after->has_value()) << (after && !*after ? (*after).error().code : "");
  const ContactChangePlan& changed = **after;
  // Index 1 is the shared key; index 0 is Amal's own 0521111111, which sorts before it.
  EXPECT_EQ(changed.keys[1].holders_before, before.keys[1].holders_before);
  EXPECT_EQ(changed.preview.impact, before.preview.impact);
  // The phone digest of the key feeds the manifest digest. A manifest made before Basel's second
  // phone therefore no longer equals one made after it, even though the impact shown to the user
  // is identical.
  EXPECT_NE(changed.keys[1].phone_digest, before.keys[1].phone_digest);
  EXPECT_NE(changed.manifest_digest, before.manifest_digest);
}

// The phones of many keys are read in one statement: its digests are those
// of the reads key by key, for a key no contact holds, a key of a removed
// contact, a key with an App phone beside an imported one and a key held
// by two contacts.
TEST_F(ContactChangePlanning, KeyPhoneDigestsReadAtOnceAreThoseReadKeyByKey) {
  std::vector<KeyRecord> keys;
  // The first three keys have holders in the standard workspace, the last two have none. The write
  // further down adds an App phone to the second key and takes the only holder from the third.
  for (const std::string_view key : {"0521111111", "0522222222", "0533333333", "0544444444", "0599999999"}) {
    KeyRecord record;
    record.key = key;
    keys.push_back(std::move(record));
  }
  const auto compare = [&](sqlite::Connection& c) {
    // Both ways of reading run on the same connection, so they see the same rows, including those
    // of a write that is still open.
    auto one_by_one = key_phone_digests(c, keys, nullptr, KeyPhoneRead::KeyByKey);
    auto at_once = key_phone_digests(c, keys, nullptr, KeyPhoneRead::OneStatement);
    EXPECT_TRUE(one_by_one.has_value() && at_once.has_value());
    if (!one_by_one || !at_once) return std::vector<Sha256Digest>{};
    EXPECT_EQ(*at_once, *one_by_one);
    return *at_once;
  };
  std::vector<Sha256Digest> before;
  read_workspace([&](sqlite::Connection& c) { before = compare(c); });
  // Later checks index this vector, and it is empty when a read failed, so the size must be
  // asserted first.
  ASSERT_EQ(before.size(), keys.size());
  // Two different keys without holders give the same digest, so the key's own text is not part of
  // it. The check on Dana's key at the end depends on this.
  EXPECT_EQ(before[3], before[4]);  // no contact holds 0544444444
  EXPECT_NE(before[0], before[1]);

  const std::int64_t basel = contact("Basel");
  const std::int64_t dana = contact("Dana");
  std::vector<Sha256Digest> after;
  keys::SessionWriteAdmission admission(ticket());
  (void)r5::r5_write_transaction(admission, r5::WriteSite::W01, [&](sqlite::Connection& c) -> std::expected<int, int> {
    const std::int64_t batch = add_app_phone(c, basel, "052-2222222");
    auto removed = read_contact_phones(c, dana);
    EXPECT_TRUE(removed.has_value());
    if (!removed) return std::unexpected(1);
    removed->removed = true;
    // No coalesce is needed, because add_app_phone has just written an event and the table cannot
    // be empty.
    const std::int64_t event = value_in(c, "SELECT max(event_id)+1 FROM contact_change_event");
    // Dana's event shares the batch of Basel's, but its predecessor is empty because she has no
    // event of her own yet.
    EXPECT_TRUE(append_contact_change_event(c, batch, event, std::nullopt, "RemoveContact", *removed).has_value());
    after = compare(c);
    return std::unexpected(1);
  });
  ASSERT_EQ(after.size(), keys.size());
  // Amal's key was touched by neither change, so its digest must stay exactly as it was.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);  // Basel's App phone, Dana's gone
  EXPECT_EQ(after[2], before[4]);  // Dana's own key: no holder left
}

// A workspace without contacts: removing them all changes nothing.
class ContactChangePlanningWithoutContacts : public ContactChangePlanning {
 protected:
  // The function returns a reference, so the empty list is static and outlives the call. With no
  // files to import, the base fixture builds a workspace that has no contacts.
  const std::vector<tovren::testing::ImportFile>& imports() const override {
    static const std::vector<tovren::testing::ImportFile> none;
    return none;
  }
};

TEST_F(ContactChangePlanningWithoutContacts, RemovingEveryContactOfNoneIsNoChange) {
  const ContactChangePlan plan = planned(cc::RemoveAll{});
  EXPECT_TRUE(plan.no_change);
  EXPECT_TRUE(plan.members.empty());
  EXPECT_EQ(plan.batch_id, 0);
  EXPECT_EQ(plan.first_event_id, 0);
  // The phrase is present with a zero count even though there is nothing to confirm, unlike the
  // other removals, which have none.
  EXPECT_EQ(plan.preview.remove_all_confirmation, std::string("REMOVE ALL CONTACTS 0"));
  EXPECT_EQ(plan.preview.impact, ContactChangeImpact{});
}

}  // namespace
}  // namespace contact_change_plan_test
}  // namespace tovren::committed
