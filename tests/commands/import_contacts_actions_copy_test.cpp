// What a restoration choice carries into its new scratch database: every
// staged card, property line and phone entry with its values and storage
// classes, the cards linked to committed contacts reset to new without a
// link; a cancelled or failing copy leaves the new database empty. And the
// limits each policy admits.
#include <gtest/gtest.h>

#include "../application/import/analysis/contacts_fixture.h"
#include "application/import/host/restoration_restaging.h"

namespace tovren::import_host::test {
namespace {

using domain::staging::RestorationOptions;
using domain::staging::RestorationPolicy;

constexpr const char* kCards =
    "SELECT card_ordinal, physical_line_start, classification, linked_contact_id, display_name, search_name, "
    "hex(dup21_hash) FROM contact_cards ORDER BY card_ordinal";
constexpr const char* kProperties =
    "SELECT property_id, card_ordinal, property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, "
    "typeof(decoded_value), recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix FROM card_properties "
    "ORDER BY property_id";
constexpr const char* kPhones =
    "SELECT card_ordinal, property_ordinal, source_order, raw_value, parameters_raw, state, reason, normalized_key, "
    "typeof(normalized_key) FROM card_phone_entries ORDER BY card_ordinal, property_ordinal";

class CardCopyTest : public analysis::test::ContactsFixture {
 protected:
  std::vector<std::string> lines(staging::ScratchDb& db, const char* sql) { return scratch_lines(db, sql); }

  std::vector<std::string> scratch_lines(staging::ScratchDb& db, const std::string& sql) {
    return row_lines(sqlite::query_rows(*db.connection(), sql).value());
  }
};

TEST_F(CardCopyTest, EveryStagedRowArrivesUnchangedAndLinksAreReset) {
  staging::ScratchDb former = new_scratch(0x51);
  stage_vcf_into(former,
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B9=D9=84=D9=8A;;;;\r\n"
                 "FN:Ali\r\nTEL;CELL:0521234567\r\nTEL;HOME:+972 52-765-4321\r\nTEL:abc\r\nEND:VCARD\r\n"
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob\r\nNOTE:no phone\r\nEND:VCARD\r\n"
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n");
  // An earlier analysis linked the first card to a committed contact.
  ASSERT_TRUE(former.connection()->exec("UPDATE contact_cards SET classification=1, linked_contact_id=7 WHERE "
                                        "card_ordinal=1").has_value());
  const auto cards = lines(former, kCards);
  ASSERT_EQ(cards.size(), 3u);

  staging::ScratchDb fresh = new_scratch(0x52);
  ASSERT_TRUE(copy_staged_cards(fresh, former, [] { return false; }));
  EXPECT_EQ(lines(fresh, kProperties), lines(former, kProperties));
  EXPECT_EQ(lines(fresh, kPhones), lines(former, kPhones));
  EXPECT_FALSE(lines(fresh, kPhones).empty());
  // Only the link differs: the first card is new again, without a contact;
  // the empty card keeps its class.
  EXPECT_EQ(scratch_lines(fresh, "SELECT card_ordinal, classification, linked_contact_id FROM contact_cards ORDER BY "
                                 "card_ordinal"),
            scratch_lines(former, "SELECT card_ordinal, CASE classification WHEN 1 THEN 0 ELSE classification END, "
                                  "NULL FROM contact_cards ORDER BY card_ordinal"));
  EXPECT_EQ(scratch_lines(fresh, "SELECT display_name, search_name, hex(dup21_hash), physical_line_start FROM "
                                 "contact_cards ORDER BY card_ordinal"),
            scratch_lines(former, "SELECT display_name, search_name, hex(dup21_hash), physical_line_start FROM "
                                  "contact_cards ORDER BY card_ordinal"));
  // The former database is only read.
  EXPECT_EQ(lines(former, kCards), cards);
}

TEST_F(CardCopyTest, ACancelledOrFailingCopyLeavesTheNewDatabaseEmpty) {
  staging::ScratchDb former = new_scratch(0x61);
  stage_vcf_into(former, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nTEL:0521234567\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob\r\nTEL:0527654321\r\nEND:VCARD\r\n");
  const auto count = [&](staging::ScratchDb& db) {
    return scratch_lines(db, "SELECT (SELECT count(*) FROM contact_cards), (SELECT count(*) FROM card_properties), "
                             "(SELECT count(*) FROM card_phone_entries)");
  };
  const std::vector<std::string> empty{"0|0|0"};

  // Cancelled at the third row asked.
  staging::ScratchDb cancelled = new_scratch(0x62);
  int asked = 0;
  EXPECT_FALSE(copy_staged_cards(cancelled, former, [&] { return ++asked >= 3; }));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(count(cancelled), empty);

  // A new database that already holds a card of the same ordinal refuses the
  // insert: nothing of the copy stays.
  staging::ScratchDb taken = new_scratch(0x63);
  stage_vcf_into(taken, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Zed\r\nEND:VCARD\r\n");
  const auto before = count(taken);
  EXPECT_FALSE(copy_staged_cards(taken, former, [] { return false; }));
  EXPECT_EQ(count(taken), before);

  // A closed connection on either side is refused before anything runs.
  staging::ScratchDb closed = new_scratch(0x64);
  closed.close_connection();
  EXPECT_FALSE(copy_staged_cards(closed, former, [] { return false; }));
  staging::ScratchDb target = new_scratch(0x65);
  former.close_connection();
  EXPECT_FALSE(copy_staged_cards(target, former, [] { return false; }));
  EXPECT_EQ(count(target), empty);
}

TEST(RestorationLimitsTest, EachPolicyAdmitsUpToItsLimit) {
  const struct {
    RestorationPolicy policy;
    std::int64_t candidates;
    bool restore_all_fits;
    bool within;
  } rows[] = {
      {RestorationPolicy::RestoreAll, 50'000, true, true},
      {RestorationPolicy::RestoreAll, 50'001, true, false},
      {RestorationPolicy::RestoreAll, 3, false, false},
      {RestorationPolicy::KeepRemoved, 50'001, false, true},
      {RestorationPolicy::KeepRemoved, 1'048'576, false, true},
      {RestorationPolicy::KeepRemoved, 1'048'577, true, false},
      {RestorationPolicy::None, 0, true, false},
  };
  for (const auto& row : rows) {
    RestorationOptions options;
    options.candidate_count = row.candidates;
    options.choice_required = row.candidates > 0;
    options.restore_all_within_limit = row.restore_all_fits;
    EXPECT_EQ(restoration_within_limits(row.policy, options), row.within)
        << int(row.policy) << " " << row.candidates << " " << row.restore_all_fits;
  }
}

}  // namespace
}  // namespace tovren::import_host::test
