// A contact's phones, its snapshot digest, the append of a change event and
// phone validation over the standard imported workspace (Amal 0521111111;
// Basel and Dana sharing 0522222222, Dana also 0533333333; Fadi "12ab").
#include <gtest/gtest.h>

#include <functional>

#include "application/workspace/lifecycle/session_write_admission.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_outcome.h"
#include "infrastructure/committed/contact_change_records.h"
#include "infrastructure/committed/contact_phone_validation.h"
#include "infrastructure/committed/contact_state.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::committed {
namespace contact_change_records_test {
namespace {

using tovren::testing::StandardWorkspace;

// The tests read contacts through phones_of() and write through in_rolled_back_write(), which
// passes an open write connection to the body and then always answers an error. Each write
// therefore starts from the standard workspace, and several can run in one test with the same ids.
// The next free ids are read separately, before a write begins.
class ContactChangeRecords : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  std::int64_t contact(std::string_view name) {
    return id_of("SELECT contact_id FROM contact_effective WHERE display_name='" + std::string(name) + "'");
  }
  ContactPhones phones_of(std::int64_t contact_id) {
    // A failed read is reported inside the lambda and leaves this default state, which has no
    // phones. Tests therefore check the size before they index.
    ContactPhones out;
    read_workspace([&](sqlite::Connection& c) {
      auto read = read_contact_phones(c, contact_id);
      ASSERT_TRUE(read.has_value()) << read.error().code;
      out = std::move(*read);
    });
    return out;
  }
  // `body` inside a write transaction that is rolled back afterwards.
  void in_rolled_back_write(const std::function<void(sqlite::Connection&)>& body) {
    keys::SessionWriteAdmission admission(ticket());
    (void)r5::r5_write_transaction(admission, r5::WriteSite::W01,
                                   [&](sqlite::Connection& c) -> std::expected<int, int> {
                                     // An assertion that fails in the body leaves only the body;
                                     // the error below is still returned and the write is still
                                     // rolled back.
                                     body(c);
                                     return std::unexpected(1);
                                   });
  }
  std::int64_t next_event_id() { return id_of("SELECT coalesce(max(event_id),0)+1 FROM contact_change_event"); }
  std::int64_t next_batch_id() { return id_of("SELECT coalesce(max(batch_id),0)+1 FROM contact_change_batch"); }
};

TEST_F(ContactChangeRecords, ReadsTheWholeEffectiveStateAndThePhonesInOrder) {
  const std::int64_t dana = contact("Dana");
  const ContactPhones read = phones_of(dana);
  EXPECT_EQ(read.contact_id, dana);
  EXPECT_EQ(read.display_name, "Dana");
  EXPECT_EQ(read.origin, "VcfImport");
  EXPECT_FALSE(read.removed);
  // The head is the contact's latest change event, and an imported contact has none until its
  // first change.
  EXPECT_FALSE(read.head_event_id.has_value());
  // Provenance comes in two forms: an imported contact names its import and card and has no
  // creation batch.
  EXPECT_TRUE(read.introduced_import_id.has_value());
  EXPECT_TRUE(read.introducing_card_id.has_value());
  EXPECT_FALSE(read.creation_batch_id.has_value());
  ASSERT_EQ(read.phones.size(), 2U);
  EXPECT_EQ(read.phones[0].entry_kind, "Imported");
  // The phones keep the order of the contact's card, with the shared key first and Dana's own
  // second.
  EXPECT_EQ(read.phones[0].normalized_key, std::string(StandardWorkspace::kSharedKey));
  EXPECT_EQ(read.phones[1].normalized_key, std::string(StandardWorkspace::kDanaKey));
  EXPECT_EQ(read.phones[0].state, "Valid");
  // The fingerprint is held as 32 raw bytes, not as 64 hex digits.
  EXPECT_EQ(read.phones[0].matching_fingerprint.size(), 32U);
  EXPECT_GT(read.phones[0].revision, 0);

  read_workspace([&](sqlite::Connection& c) {
    // An unknown contact is an error and not an empty state, so a contact without phones cannot be
    // mistaken for a missing one.
    auto missing = read_contact_phones(c, 999'999);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), contact_change_error("NOT_FOUND"));
  });
}

// The phones' own order and their evaluations are part of the digest; the
// contact id, provenance and head event are not.
TEST_F(ContactChangeRecords, SnapshotDigestCarriesTheOrderAndTheEvaluations) {
  const ContactPhones read = phones_of(contact("Dana"));
  ContactPhones reevaluated = read;
  // Name, number and key are the same here. A new evaluation revision alone has to give another
  // digest.
  reevaluated.phones[0].revision += 1;
  EXPECT_NE(contact_snapshot_digest(reevaluated), contact_snapshot_digest(read));
  ContactPhones swapped = read;
  // Both phones are unchanged and only trade places, which shows that the digest does not sort
  // them first.
  std::swap(swapped.phones[0], swapped.phones[1]);
  EXPECT_NE(contact_snapshot_digest(swapped), contact_snapshot_digest(read));
  ContactPhones renamed = read;
  // Only the id and the head event are altered here; the display name stays "Dana", and so the
  // digest must stay the same.
  renamed.contact_id = 1;
  renamed.head_event_id = 5;
  EXPECT_EQ(contact_snapshot_digest(renamed), contact_snapshot_digest(read));
}

TEST_F(ContactChangeRecords, AppendsAnEventMovesTheHeadAndProvesTheReadBack) {
  const std::int64_t dana = contact("Dana");
  // One state serves all four writes below, which is sound because each is rolled back and leaves
  // Dana without a head and the two ids unused.
  const ContactPhones before = phones_of(dana);
  const std::int64_t event = next_event_id();
  const std::int64_t batch = next_batch_id();
  in_rolled_back_write([&](sqlite::Connection& c) {
    ContactPhones renamed = before;
    renamed.display_name = "Dana K";
    renamed.search_name = "dana k";
    ChangeProgress progress;
    // An empty predecessor states that the contact has no head yet, which holds for Dana at this
    // point.
    auto first = append_contact_change_event(c, batch, event, std::nullopt, "Rename", renamed, &progress);
    ASSERT_TRUE(first.has_value()) << first.error().code;
    EXPECT_EQ(progress.done.load(), 1U);  // one checkpoint for two phones
    auto after = read_contact_phones(c, dana);
    ASSERT_TRUE(after.has_value());
    // The new event is visible as the head on the same connection, before any commit.
    EXPECT_EQ(after->head_event_id, event);
    EXPECT_EQ(after->display_name, "Dana K");

    // A predecessor that is not the head (an older one, none while a head
    // exists) is a stale preview, answered before the schema sees the row.
    ContactPhones removed = *after;
    // The removal starts from the state as just read, so apart from the flag it agrees with what
    // is stored.
    removed.removed = true;
    for (const std::optional<std::int64_t> predecessor : {std::optional<std::int64_t>(event - 1),
                                                          std::optional<std::int64_t>()}) {
      // Batch and event ids are new ones, so nothing but the predecessor can cause the refusal.
      auto stale = append_contact_change_event(c, batch + 1, event + 1, predecessor, "RemoveContact", removed);
      ASSERT_FALSE(stale.has_value());
      EXPECT_EQ(stale.error(), contact_change_error("STALE_PREVIEW"));
    }
    // The true head is accepted, under the very ids the refused attempts used.
    auto moved = append_contact_change_event(c, batch + 1, event + 1, event, "RemoveContact", removed);
    EXPECT_TRUE(moved.has_value()) << moved.error().code;
  });
  in_rolled_back_write([&](sqlite::Connection& c) {
    // A predecessor for a contact that has no head yet.
    auto stale = append_contact_change_event(c, batch, event, event - 1, "Rename", before);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), contact_change_error("STALE_PREVIEW"));
  });
  in_rolled_back_write([&](sqlite::Connection& c) {
    // An evaluation that differs from the stored one fails the read-back.
    ContactPhones changed = before;
    changed.display_name = "Dana K";
    // The event would claim an evaluation one revision ahead of the stored one, and an append does
    // not write evaluations. Reading the contact back exposes the difference.
    changed.phones[1].revision += 1;
    auto failed = append_contact_change_event(c, batch, event, std::nullopt, "Rename", changed);
    ASSERT_FALSE(failed.has_value());
    // This failure is a broken expectation and not a stale request, so it has a code of its own.
    // The error is spelled out here to compare its message and its empty last member as well.
    EXPECT_EQ(failed.error(),
              (ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), std::nullopt}));
  });
  in_rolled_back_write([&](sqlite::Connection& c) {
    ContactPhones renamed = before;
    renamed.display_name = "Dana K";
    ChangeProgress progress;
    // With the phase already set to cancelling, the append stops at its first checkpoint, which is
    // counted before the stop.
    progress.phase = kChangeCancelling;
    auto cancelled = append_contact_change_event(c, batch, event, std::nullopt, "Rename", renamed, &progress);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), contact_change_error("CONTACT_CHANGE_CANCELLED"));
    EXPECT_EQ(progress.done.load(), 1U);
  });
}

TEST_F(ContactChangeRecords, ValidatesAPhoneAgainstItsOtherHolders) {
  const domain::RuleSet& rules = domain::built_in_rule_set();
  const std::int64_t basel = contact("Basel");
  const std::int64_t dana = contact("Dana");
  const std::int64_t revision = id_of("SELECT preview_revision FROM workspace_state WHERE singleton=1");
  read_workspace([&](sqlite::Connection& c) {
    // No contact is named, so every holder of the key is reported, Basel and Dana alike.
    auto shared = validate_phone_reads(c, rules, revision, "0522222222", std::nullopt);
    ASSERT_TRUE(shared.has_value()) << shared.error().code;
    EXPECT_EQ(shared->state, "Valid");
    EXPECT_EQ(shared->key, std::string(StandardWorkspace::kSharedKey));
    EXPECT_EQ(shared->shared_holder_count, 2U);
    ASSERT_EQ(shared->shared_holders.size(), 2U);
    // The holders are ordered by contact id, so the first is the smaller of the two whichever
    // contact was imported first.
    EXPECT_EQ(shared->shared_holders[0].contact_id, std::min(basel, dana));
    EXPECT_FALSE(shared->shared_holders_truncated);

    // Naming Basel leaves him out of his own phone's holders: the count drops from 2 to 1 and only
    // Dana remains.
    auto own = validate_phone_reads(c, rules, revision, "0522222222", basel);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->shared_holder_count, 1U);
    ASSERT_EQ(own->shared_holders.size(), 1U);
    EXPECT_EQ(own->shared_holders[0].display_name, "Dana");

    // An invalid number is a successful validation with an Invalid state and a reason. Having no
    // key, it can have no holders either.
    auto letters = validate_phone_reads(c, rules, revision, "12ab", std::nullopt);
    ASSERT_TRUE(letters.has_value());
    EXPECT_EQ(letters->state, "Invalid");
    EXPECT_EQ(letters->reason, "ContainsLetters");
    EXPECT_FALSE(letters->key.has_value());
    EXPECT_EQ(letters->shared_holder_count, 0U);
    EXPECT_TRUE(letters->shared_holders.empty());

    // The same number was accepted above; only the revision differs, so the refusal comes from the
    // revision check.
    auto stale = validate_phone_reads(c, rules, revision + 1, "0522222222", std::nullopt);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), contact_change_error("VIEW_STALE"));
    // The number is valid and the revision current, yet an unknown contact id is refused and not
    // treated as if no contact were named.
    auto unknown = validate_phone_reads(c, rules, revision, "0522222222", 999'999);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, "NOT_FOUND");
  });
}

TEST_F(ContactChangeRecords, LooksRequestsUpAndPagesAnEmptyHistory) {
  const std::int64_t amal = contact("Amal");
  const std::string revision = domain::contact_change::decimal_text(id_of("SELECT preview_revision FROM workspace_state WHERE singleton=1"));
  read_workspace([&](sqlite::Connection& c) {
    // The samples are one character short, one too long, and one of the right length with an
    // upper-case letter.
    for (const std::string& malformed : {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a')}) {
      auto refused = find_batch_by_request(c, malformed, std::nullopt);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), contact_change_error("INVALID_CONTACT_REQUEST"));
    }
    // A well-formed id that no batch uses is not an error: the lookup succeeds and holds an empty
    // optional. Hence the two separate checks.
    auto unused = find_batch_by_request(c, std::string(64, 'c'), std::nullopt);
    ASSERT_TRUE(unused.has_value());
    EXPECT_FALSE(unused->has_value());

    using domain::contact_change::PageRequest;
    auto empty = read_contact_history_page(c, amal, PageRequest{0, 50, revision});
    ASSERT_TRUE(empty.has_value()) << empty.error().code;
    EXPECT_EQ(empty->count, 0);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->next_offset, 0U);
    EXPECT_FALSE(empty->more);
    EXPECT_EQ(empty->revision, revision);
    // The next offset is the requested offset plus the entries returned, 30 + 0 here. It is not
    // pulled back to the count, and nothing more is announced.
    auto past = read_contact_history_page(c, amal, PageRequest{30, 50, revision});
    ASSERT_TRUE(past.has_value());
    EXPECT_EQ(past->next_offset, 30U);
    EXPECT_FALSE(past->more);
    // An added zero makes a different revision, as 7 becomes 70, so a page of an older view is
    // refused.
    EXPECT_EQ(read_contact_history_page(c, amal, PageRequest{0, 50, revision + "0"}).error(),
              contact_change_error("VIEW_STALE"));
    // This request carries no revision, which leaves the unknown contact as the reason for the
    // refusal.
    EXPECT_EQ(read_contact_history_page(c, 999'999, PageRequest{0, 50, std::nullopt}).error(),
              contact_change_error("NOT_FOUND"));
  });
}

// A rename of Dana written as a whole batch (the schema's seal accepts it),
// then read back as the request's applied outcome and as Dana's history.
TEST_F(ContactChangeRecords, ReadsTheOutcomeAndTheHistoryOfAWrittenBatch) {
  const std::int64_t dana = contact("Dana");
  const ContactPhones before = phones_of(dana);
  const std::int64_t event = next_event_id();
  const std::int64_t batch = next_batch_id();
  const std::int64_t revision = id_of("SELECT preview_revision FROM workspace_state WHERE singleton=1");
  // Written into the x'' literal below, the 64 hex digits become 32 bytes. The outcome must give
  // them back as the same text.
  const std::string request_id(64, 'c');
  in_rolled_back_write([&](sqlite::Connection& c) {
    // The revision moves on first, so the workspace already stands at the to_revision that the
    // batch row is about to record.
    ASSERT_TRUE(c.exec("UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1"));
    ContactPhones renamed = before;
    renamed.display_name = "Dana K";
    renamed.search_name = "dana k";
    // The event is written before its batch row. The batch comes last and closes the set with a
    // member count of 1, matching this single event.
    auto appended = append_contact_change_event(c, batch, event, std::nullopt, "Rename", renamed);
    ASSERT_TRUE(appended.has_value()) << appended.error().code;
    const std::string b = std::to_string(batch);
    const std::string r = std::to_string(revision);
    // Rule version and fingerprint are selected from the active rule set and not written as
    // literals, so the row fits whichever rules the workspace uses. From and to revision are one
    // apart, for example 7 and 8.
    auto sealed = c.exec(
        "INSERT INTO contact_change_batch(batch_id,request_id,request_digest,manifest_digest,kind,rule_version,"
        "matching_fingerprint,from_revision,to_revision,occurred_at,member_count,matching_relevant,"
        "transactions_affected,becoming_unmatched,becoming_needs_review,approved_sales_becoming_effective,"
        "decisions_becoming_needs_review,approved_sales_remaining_suppressed,result_contact_id) SELECT " +
        b + ",x'" + request_id + "',zeroblob(32),zeroblob(32),'Single',w.active_rule_version,r.matching_fingerprint," +
        r + "," + r + "+1,'2026-03-04T05:06:07.890+02:00',1,0,0,0,0,0,0,0," + std::to_string(dana) +
        " FROM workspace_state w JOIN rule_set r ON r.rule_version=w.active_rule_version WHERE w.singleton=1");
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message;

    // The digest passed in equals the request_digest just stored, so the batch counts as the
    // answer to this very request.
    auto found = find_batch_by_request(c, request_id, Sha256Digest{});
    ASSERT_TRUE(found.has_value()) << found.error().code;
    ASSERT_TRUE(found->has_value());
    const ContactChangeOutcome& outcome = (*found)->outcome;
    EXPECT_EQ(outcome.state, "Applied");
    EXPECT_EQ(outcome.code, "CONTACT_CHANGE_APPLIED");
    EXPECT_EQ(outcome.request_id, request_id);
    EXPECT_EQ(outcome.batch_id, batch);
    // The outcome reports the revision after the change, not the one the request was made for.
    EXPECT_EQ(outcome.revision, std::to_string(revision + 1));
    EXPECT_EQ(outcome.contact_id, dana);
    ASSERT_TRUE(outcome.impact.has_value());
    EXPECT_EQ(outcome.impact->contacts_affected, 1U);
    // The batch row has no column for phones, so the 2 stands for Dana's two phones and not for a
    // number inserted above.
    EXPECT_EQ(outcome.impact->retained_phone_references, 2U);
    EXPECT_EQ(outcome.impact->transactions_affected, 0U);
    EXPECT_FALSE(outcome.transaction.has_value());
    EXPECT_FALSE(outcome.failure_kind.has_value());
    EXPECT_FALSE((*found)->matching_relevant);

    // The same id for another request; and the lookup without a digest.
    Sha256Digest other{};
    // A single differing byte makes it another request under the same id, which is refused and not
    // answered with the stored outcome.
    other[0] = 1;
    auto reused = find_batch_by_request(c, request_id, other);
    ASSERT_FALSE(reused.has_value());
    EXPECT_EQ(reused.error(), contact_change_error("CONTACT_REQUEST_REUSED"));
    // Without a digest there is nothing to compare, and the same outcome is found by the id alone.
    auto any = find_batch_by_request(c, request_id, std::nullopt);
    ASSERT_TRUE(any.has_value() && any->has_value());
    EXPECT_EQ((*any)->outcome, outcome);

    using domain::contact_change::PageRequest;
    // The page must ask for the raised revision: this connection sees its own uncommitted update,
    // and the old number would be stale.
    auto history = read_contact_history_page(c, dana, PageRequest{0, 50, std::to_string(revision + 1)});
    ASSERT_TRUE(history.has_value()) << history.error().code;
    EXPECT_EQ(history->count, 1);
    ASSERT_EQ(history->entries.size(), 1U);
    const ContactHistoryEntry& entry = history->entries[0];
    // The members are given by position: event, batch, contact, no predecessor, kind, name, not
    // removed, two phones, the time, then the revisions before and after. The time keeps its
    // offset exactly as inserted.
    EXPECT_EQ(entry, (ContactHistoryEntry{event, batch, dana, std::nullopt, "Rename", "Dana K", false, 2,
                                          "2026-03-04T05:06:07.890+02:00", std::to_string(revision),
                                          std::to_string(revision + 1)}));
    EXPECT_EQ(history->next_offset, 1U);
    EXPECT_FALSE(history->more);
  });
}

// A contact may retain 5,000 phones; the 5,001st is past the limit. The
// contact of an import that is not sealed yet, with its card and phones,
// inserted directly and rolled back.
TEST_F(ContactChangeRecords, ReadsAtMostFiveThousandPhones) {
  // Ids start 1000 above the highest existing ones, so the rows inserted here cannot collide with
  // the imported data.
  const std::int64_t import_id = id_of("SELECT max(import_id)+1000 FROM committed_import");
  const std::int64_t contact_id = id_of("SELECT max(contact_id)+1000 FROM contact");
  const std::int64_t card_id = id_of("SELECT max(card_id)+1000 FROM card_occurrence");
  const std::int64_t property_base = id_of("SELECT max(property_id)+1000 FROM card_property");
  const std::int64_t phone_base = id_of("SELECT max(phone_id)+1000 FROM phone_entry");
  const auto text = [](std::int64_t v) { return std::to_string(v); };
  // Both bounds are included. The first row is produced unconditionally and the recursion
  // continues while i is below the upper bound, so 5001 to 5001 yields exactly one row.
  const auto add_phones = [&](sqlite::Connection& c, int from, int to) {
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + text(from) + " UNION ALL SELECT i+1 FROM n WHERE i<" +
                              text(to) + ") ";
    // Properties go in before phones because each phone refers to its property. Both ids are a
    // base plus i, which pairs them without a lookup.
    auto properties = c.exec(range +
                             "INSERT INTO card_property(property_id,card_id,property_ordinal,logical_line_raw,name_raw,"
                             "parameters_raw,decoded_value,recognized_name) SELECT " +
                             text(property_base) + "+i," + text(card_id) +
                             ",i,'TEL:'||(500000000+i),'TEL','',printf('0%d',500000000+i),'TEL' FROM n");
    ASSERT_TRUE(properties.has_value()) << properties.error().message;
    // The number is derived from i, so no two phones are equal: i = 1 gives 0500000001 and i =
    // 5000 gives 0500005000. i also serves as the source order.
    auto phones = c.exec(range +
                         "INSERT INTO phone_entry(phone_id,introduced_import_id,contact_id,property_id,source_order,"
                         "raw_value,parameters_raw) SELECT " +
                         text(phone_base) + "+i," + text(import_id) + "," + text(contact_id) + "," +
                         text(property_base) + "+i,i,printf('0%d',500000000+i),'' FROM n");
    ASSERT_TRUE(phones.has_value()) << phones.error().message;
  };
  in_rolled_back_write([&](sqlite::Connection& c) {
    // The contact names the card and the card names the contact, so one of the two rows has to go
    // in before the row it refers to.
    auto person = c.exec("INSERT INTO contact(contact_id,introduced_import_id,introducing_card_id,display_name,"
                         "search_name,display_rule_version,content_warning_hash,origin) SELECT " +
                         text(contact_id) + "," + text(import_id) + "," + text(card_id) +
                         ",'Many','many',active_rule_version,zeroblob(32),'VcfImport' FROM workspace_state WHERE "
                         "singleton=1");
    ASSERT_TRUE(person.has_value()) << person.error().message;
    auto card = c.exec("INSERT INTO card_occurrence VALUES (" + text(card_id) + "," + text(import_id) + ",1,1,'New'," +
                       text(contact_id) + ")");
    ASSERT_TRUE(card.has_value()) << card.error().message;
    add_phones(c, 1, 5000);
    auto full = read_contact_phones(c, contact_id);
    ASSERT_TRUE(full.has_value()) << full.error().code;
    // Exactly 5,000 phones are still within the limit and are returned in full.
    EXPECT_EQ(full->phones.size(), kMaxRetainedPhones);
    // The last phone read is the one with the highest source order, i = 5000, so this checks the
    // order as well as the count.
    EXPECT_EQ(full->phones.back().raw_value, "0500005000");
    // One more phone is added within the same write, so the two reads differ by that phone alone.
    add_phones(c, 5001, 5001);
    auto over = read_contact_phones(c, contact_id);
    // Past the limit the whole read fails. The caller never receives a list cut off at 5,000 that
    // could pass for complete.
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), contact_change_error("CONTACT_LIMIT_EXCEEDED"));
  });
}

}  // namespace
}  // namespace contact_change_records_test
}  // namespace tovren::committed
