// The effective state of a contact and its last-state witness over a real
// workspace. The witness is compared with hand-built preimages (the contact
// commit recomputes these bytes), and every change the witness must see
// changes it: a rename, the removed flag, an added App phone, swapped
// ordinals, a lost evaluation, a letter moved between the names.
#include "infrastructure/committed/contact_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/leased_read.h"
#include "committed_workspace.h"
#include "preimage.h"

namespace tovren::committed {
namespace {

using tovren::testing::ContactChange;
using tovren::testing::Preimage;
using tovren::testing::RetainedPhone;

// Each digest is reached in two ways that share no code path here: witness() asks the reader under
// test, while expected() writes the preimage by hand from plain values. A change to the byte
// layout on either side therefore shows up as a failed comparison.
class ContactStateTest : public tovren::testing::CommittedWorkspaceFixture {
 protected:
  // The body gets the connection of a leased read snapshot, so it sees one consistent state and
  // must not keep the connection after it returns. The callback reports success whatever the body
  // found; an error in done comes from the lease itself.
  void read(const std::function<void(sqlite::Connection&)>& body) {
    auto done = app::run_leased_read(ticket(), "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
      body(snapshot.connection());
      return std::expected<void, std::string>();
    });
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // The digest leaves the nested lambda through out. A failed ASSERT inside it ends only the
  // lambda, so the test goes on with an all-zero digest and the failure is already recorded.
  Sha256Digest witness(std::int64_t contact_id) {
    Sha256Digest out{};
    read([&](sqlite::Connection& c) {
      auto w = read_contact_phone_snapshot(c, contact_id);
      ASSERT_TRUE(w.has_value()) << static_cast<int>(w.error().kind);
      out = *w;
    });
    return out;
  }

  // The bytes of one retained phone.
  struct Phone {
    // 0 stands for an imported phone and 2 for one added in the application, as the cases below
    // use it.
    std::uint8_t entry = 0;
    std::int64_t id = 0;
    std::int64_t ordinal = 0;
    std::string raw;
    std::string state = "Valid";
    std::string reason = "Eligible";
    // Empty for a phone that is not Valid; the preimage then holds a single 0 byte and no text.
    std::optional<std::string> key;
    std::int64_t revision = 1;
    // False when the phone has no evaluation row, so there is no rule fingerprint to write.
    bool fingerprint = true;
  };
  // Field order is part of the contract: display name, search name, removed byte, phone count,
  // then the phones in the order given. The caller has to pass them in the witness's own order,
  // since nothing is sorted here.
  Sha256Digest expected(std::string_view display, std::string_view search, bool removed,
                        const std::vector<Phone>& phones) const {
    Preimage p;
    p.framed(display).framed(search).byte(removed ? 1 : 0).u64(phones.size());
    for (const Phone& phone : phones) {
      // The empty framed field after the raw text is the phone's parameters. It is written even
      // when empty, so a phone with parameters cannot run into the fields that follow.
      p.byte(phone.entry).i64(phone.id).i64(phone.ordinal).framed(phone.raw).framed("");
      p.framed(phone.state).framed(phone.reason);
      // The leading 1 or 0 keeps a missing key apart from a key that is present, whatever text it
      // holds.
      if (phone.key) {
        p.byte(1).framed(*phone.key);
      } else {
        p.byte(0);
      }
      p.i64(phone.revision);
      if (phone.fingerprint) {
        p.framed(running_);
      } else {
        p.u64(0);
      }
    }
    return p.digest();
  }

  // Taken from the same rule set that evaluates "12" below. The expected digests match only while
  // the workspace stores evaluations under this fingerprint.
  const Sha256Digest running_ = domain::built_in_rule_set().matching_fingerprint();
};

TEST_F(ContactStateTest, TheEffectiveStateFollowsTheLatestChange) {
  const auto contacts = commit_contacts({{"Ann", {"0521111111"}}}, tovren::testing::source_file(3));
  const std::int64_t ann = contacts[0].contact_id;
  read([&](sqlite::Connection& c) {
    auto state = read_contact_effective_state(c, ann);
    ASSERT_TRUE(state.has_value());
    // Before any change both names come from the import, here the same "Ann", and the sixth value
    // is empty because no change exists yet.
    EXPECT_EQ(*state, (ContactEffectiveState{ann, "Ann", "Ann", "VcfImport", false, std::nullopt, 1, 1, std::nullopt}));
    // ann is the single contact committed, so ann + 1 does not exist. Both readers must answer
    // NoRow, not an empty state or the digest of a contact with no names.
    EXPECT_EQ(read_contact_effective_state(c, ann + 1), std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow)));
    EXPECT_EQ(read_contact_phone_snapshot(c, ann + 1), std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow)));
  });
  // Each change carries the full names and the full list of phones kept, not a difference, which
  // is why the removal repeats both.
  change_contact(ann, ContactChange{"Rename", "Anna", "anna", false, {RetainedPhone::imported(contacts[0].phone_ids[0])}});
  change_contact(ann, ContactChange{"RemoveContact", "Anna", "anna", true,
                                    {RetainedPhone::imported(contacts[0].phone_ids[0])}});
  read([&](sqlite::Connection& c) {
    auto state = read_contact_effective_state(c, ann);
    ASSERT_TRUE(state.has_value());
    // Names and the removed flag come from the second change, and the sixth value is now 2, the
    // later of the two changes. The source kind still tells of the import.
    EXPECT_EQ(*state, (ContactEffectiveState{ann, "Anna", "anna", "VcfImport", true, 2, 1, 1, std::nullopt}));
  });
}

TEST_F(ContactStateTest, TheWitnessCoversNamesRemovedFlagAndEveryRetainedPhone) {
  const auto contacts = commit_contacts({{"Ann", {"0521111111", "12"}}, {"Bob", {}}}, tovren::testing::source_file(3));
  const std::int64_t ann = contacts[0].contact_id;
  const std::int64_t first = contacts[0].phone_ids[0];
  const std::int64_t second = contacts[0].phone_ids[1];
  // Imported phones of a contact without changes keep the ordinals of the import, which start at 2
  // here: 2 for the first phone and 3 for the second.
  const Phone valid{0, first, 2, "0521111111", "Valid", "Eligible", "0521111111"};
  const domain::PhoneEvaluation short_number = domain::built_in_rule_set().evaluate_phone("12");
  // If the rules ever accepted "12", the expected empty key below would be wrong and the case of a
  // phone without a key would be lost, so the test stops here.
  ASSERT_NE(short_number.state, domain::PhoneState::Valid);
  const Phone invalid{0,
                      second,
                      3,
                      "12",
                      std::string(domain::phone_state_name(short_number.state)),
                      std::string(domain::phone_reason_name(short_number.reason)),
                      std::nullopt};

  // No phones: the names, the removed byte and a count of 0.
  EXPECT_EQ(witness(contacts[1].contact_id), expected("Bob", "Bob", false, {}));
  const Sha256Digest imported = witness(ann);
  EXPECT_EQ(imported, expected("Ann", "Ann", false, {valid, invalid}));

  // Renamed: the phones come from the change's snapshot, with its ordinals.
  change_contact(ann, ContactChange{"Rename", "Anna", "anna", false,
                                    {RetainedPhone::imported(second), RetainedPhone::imported(first)}});
  // A change numbers the phones by their place in its list, from 1: second gets 1 and first gets
  // 2. The preimage still lists first before second, so the phone order does not follow the
  // ordinals.
  Phone valid_2 = valid, invalid_1 = invalid;
  valid_2.ordinal = 2;
  invalid_1.ordinal = 1;
  const Sha256Digest renamed = witness(ann);
  EXPECT_EQ(renamed, expected("Anna", "anna", false, {valid_2, invalid_1}));

  // Ordinals swapped back.
  change_contact(ann, ContactChange{"ReplacePhone", "Anna", "anna", false,
                                    {RetainedPhone::imported(first), RetainedPhone::imported(second)}});
  // Names, phones and evaluations are those of the previous step, so the two ordinals alone make
  // this digest differ from renamed.
  Phone valid_1 = valid, invalid_2 = invalid;
  valid_1.ordinal = 1;
  invalid_2.ordinal = 2;
  const Sha256Digest swapped = witness(ann);
  EXPECT_EQ(swapped, expected("Anna", "anna", false, {valid_1, invalid_2}));

  // An App phone: after the imported ones, entry byte 2, no parameters.
  const auto app = change_contact(ann, ContactChange{"AddPhone", "Anna", "anna", false,
                                                     {RetainedPhone::app("053-333-3333"),
                                                      RetainedPhone::imported(first), RetainedPhone::imported(second)}});
  // The raw text keeps its hyphens while the key holds digits only. The phone leads the change's
  // list and so has ordinal 1, yet its bytes come last, after the imported phones with ordinals 2
  // and 3.
  Phone added{2, app.at(0), 1, "053-333-3333", "Valid", "Eligible", "0533333333"};
  valid_2.ordinal = 2;
  Phone invalid_3 = invalid;
  invalid_3.ordinal = 3;
  const Sha256Digest with_app = witness(ann);
  EXPECT_EQ(with_app, expected("Anna", "anna", false, {valid_2, invalid_3, added}));

  // Removed.
  change_contact(ann, ContactChange{"RemoveContact", "Anna", "anna", true,
                                    {RetainedPhone::app("053-333-3333"), RetainedPhone::imported(first),
                                     RetainedPhone::imported(second)}});
  const Sha256Digest removed = witness(ann);
  EXPECT_NE(removed, with_app);

  // A phone that lost its evaluation reads as unclassified.
  write("DELETE FROM phone_evaluation WHERE phone_id = " + std::to_string(second) + ";");
  // No contact change lies between this witness and the one before, so the deleted evaluation row
  // alone explains the difference. The witness thus reads evaluations as they stand now.
  const Sha256Digest unclassified = witness(ann);
  EXPECT_NE(unclassified, removed);

  // The comparisons above look at neighbouring steps; the set compares all pairs. Had swapping the
  // ordinals led back to the imported digest, for instance, the size would be 5.
  const std::set<Sha256Digest> all{imported, renamed, swapped, with_app, removed, unclassified};
  EXPECT_EQ(all.size(), 6U);
}

TEST_F(ContactStateTest, APhoneWithoutEvaluationIsUnclassified) {
  const auto contacts = commit_contacts({{"Ann", {"0521111111"}}}, tovren::testing::source_file(3));
  const std::int64_t phone = contacts[0].phone_ids[0];
  write("DELETE FROM phone_evaluation WHERE phone_id = " + std::to_string(phone) + ";");
  // Without an evaluation, state and reason both read "Unclassified", the key is absent, the
  // revision is 0 and no fingerprint is written. The raw text and the import's ordinal 2 remain,
  // as they do not depend on the evaluation.
  const Phone unclassified{0, phone, 2, "0521111111", "Unclassified", "Unclassified", std::nullopt, 0, false};
  EXPECT_EQ(witness(contacts[0].contact_id), expected("Ann", "Ann", false, {unclassified}));
}

TEST_F(ContactStateTest, TheNamesAreLengthFramed) {
  const auto contacts = commit_contacts({{"x", {}}, {"y", {}}}, tovren::testing::source_file(3));
  // Joined without lengths, both pairs of names would give "Abc". With no phones on either contact
  // and the same removed flag, the frame lengths alone can tell the two digests apart.
  change_contact(contacts[0].contact_id, ContactChange{"Rename", "Ab", "c", false, {}});
  change_contact(contacts[1].contact_id, ContactChange{"Rename", "A", "bc", false, {}});
  const Sha256Digest moved_left = witness(contacts[0].contact_id);
  EXPECT_EQ(moved_left, expected("Ab", "c", false, {}));
  EXPECT_NE(moved_left, witness(contacts[1].contact_id));
}

}  // namespace
}  // namespace tovren::committed
