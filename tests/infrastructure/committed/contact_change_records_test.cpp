// A contact's phones, its snapshot digest, the append of a change event and
// phone validation over the standard imported workspace (Amal 0521111111;
// Basel and Dana sharing 0522222222, Dana also 0533333333; Fadi "12ab").
#include <gtest/gtest.h>

#include <functional>

#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/contact_change_outcome.h"
#include "infrastructure/committed/contact_change_records.h"
#include "infrastructure/committed/contact_phone_validation.h"
#include "infrastructure/committed/contact_state.h"

namespace tovren::committed {
namespace contact_change_records_test {
namespace {

using tovren::testing::StandardWorkspace;

class ContactChangeRecords : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  std::int64_t contact(std::string_view name) {
    return id_of("SELECT contact_id FROM contact_effective WHERE display_name='" + std::string(name) + "'");
  }
  ContactPhones phones_of(std::int64_t contact_id) {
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
  EXPECT_FALSE(read.head_event_id.has_value());
  EXPECT_TRUE(read.introduced_import_id.has_value());
  EXPECT_TRUE(read.introducing_card_id.has_value());
  EXPECT_FALSE(read.creation_batch_id.has_value());
  ASSERT_EQ(read.phones.size(), 2U);
  EXPECT_EQ(read.phones[0].entry_kind, "Imported");
  EXPECT_EQ(read.phones[0].normalized_key, std::string(StandardWorkspace::kSharedKey));
  EXPECT_EQ(read.phones[1].normalized_key, std::string(StandardWorkspace::kDanaKey));
  EXPECT_EQ(read.phones[0].state, "Valid");
  EXPECT_EQ(read.phones[0].matching_fingerprint.size(), 32U);
  EXPECT_GT(read.phones[0].revision, 0);

  read_workspace([&](sqlite::Connection& c) {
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
  reevaluated.phones[0].revision += 1;
  EXPECT_NE(contact_snapshot_digest(reevaluated), contact_snapshot_digest(read));
  ContactPhones swapped = read;
  std::swap(swapped.phones[0], swapped.phones[1]);
  EXPECT_NE(contact_snapshot_digest(swapped), contact_snapshot_digest(read));
  ContactPhones renamed = read;
  renamed.contact_id = 1;
  renamed.head_event_id = 5;
  EXPECT_EQ(contact_snapshot_digest(renamed), contact_snapshot_digest(read));
}

TEST_F(ContactChangeRecords, AppendsAnEventMovesTheHeadAndProvesTheReadBack) {
  const std::int64_t dana = contact("Dana");
  const ContactPhones before = phones_of(dana);
  const std::int64_t event = next_event_id();
  const std::int64_t batch = next_batch_id();
  in_rolled_back_write([&](sqlite::Connection& c) {
    ContactPhones renamed = before;
    renamed.display_name = "Dana K";
    renamed.search_name = "dana k";
    ChangeProgress progress;
    auto first = append_contact_change_event(c, batch, event, std::nullopt, "Rename", renamed, &progress);
    ASSERT_TRUE(first.has_value()) << first.error().code;
    EXPECT_EQ(progress.done.load(), 1U);  // one checkpoint for two phones
    auto after = read_contact_phones(c, dana);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->head_event_id, event);
    EXPECT_EQ(after->display_name, "Dana K");

    // A predecessor that is no longer the head.
    ContactPhones removed = *after;
    removed.removed = true;
    // A predecessor that is not the head: the schema refuses the event row,
    // a database failure.
    auto stale = append_contact_change_event(c, batch, event + 1, event - 1, "RemoveContact", removed);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), contact_change_persistence_error());
  });
  in_rolled_back_write([&](sqlite::Connection& c) {
    // An evaluation that differs from the stored one fails the read-back.
    ContactPhones changed = before;
    changed.display_name = "Dana K";
    changed.phones[1].revision += 1;
    auto failed = append_contact_change_event(c, batch, event, std::nullopt, "Rename", changed);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              (ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), std::nullopt}));
  });
  in_rolled_back_write([&](sqlite::Connection& c) {
    ContactPhones renamed = before;
    renamed.display_name = "Dana K";
    ChangeProgress progress;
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
    auto shared = validate_phone_reads(c, rules, revision, "0522222222", std::nullopt);
    ASSERT_TRUE(shared.has_value()) << shared.error().code;
    EXPECT_EQ(shared->state, "Valid");
    EXPECT_EQ(shared->key, std::string(StandardWorkspace::kSharedKey));
    EXPECT_EQ(shared->shared_holder_count, 2U);
    ASSERT_EQ(shared->shared_holders.size(), 2U);
    EXPECT_EQ(shared->shared_holders[0].contact_id, std::min(basel, dana));
    EXPECT_FALSE(shared->shared_holders_truncated);

    auto own = validate_phone_reads(c, rules, revision, "0522222222", basel);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->shared_holder_count, 1U);
    ASSERT_EQ(own->shared_holders.size(), 1U);
    EXPECT_EQ(own->shared_holders[0].display_name, "Dana");

    auto letters = validate_phone_reads(c, rules, revision, "12ab", std::nullopt);
    ASSERT_TRUE(letters.has_value());
    EXPECT_EQ(letters->state, "Invalid");
    EXPECT_EQ(letters->reason, "ContainsLetters");
    EXPECT_FALSE(letters->key.has_value());
    EXPECT_EQ(letters->shared_holder_count, 0U);
    EXPECT_TRUE(letters->shared_holders.empty());

    auto stale = validate_phone_reads(c, rules, revision + 1, "0522222222", std::nullopt);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), contact_change_error("VIEW_STALE"));
    auto unknown = validate_phone_reads(c, rules, revision, "0522222222", 999'999);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, "NOT_FOUND");
  });
}

TEST_F(ContactChangeRecords, LooksRequestsUpAndPagesAnEmptyHistory) {
  const std::int64_t amal = contact("Amal");
  const std::string revision = domain::contact_change::decimal_text(id_of("SELECT preview_revision FROM workspace_state WHERE singleton=1"));
  read_workspace([&](sqlite::Connection& c) {
    for (const std::string& malformed : {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a')}) {
      auto refused = find_batch_by_request(c, malformed, std::nullopt);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), contact_change_error("INVALID_CONTACT_REQUEST"));
    }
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
    auto past = read_contact_history_page(c, amal, PageRequest{30, 50, revision});
    ASSERT_TRUE(past.has_value());
    EXPECT_EQ(past->next_offset, 30U);
    EXPECT_FALSE(past->more);
    EXPECT_EQ(read_contact_history_page(c, amal, PageRequest{0, 50, revision + "0"}).error(),
              contact_change_error("VIEW_STALE"));
    EXPECT_EQ(read_contact_history_page(c, 999'999, PageRequest{0, 50, std::nullopt}).error(),
              contact_change_error("NOT_FOUND"));
  });
}

}  // namespace
}  // namespace contact_change_records_test
}  // namespace tovren::committed
