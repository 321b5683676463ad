// The contact side of the self-check over contact imports written through
// the write transaction: the card, duplicate-card and restoration checks,
// the card pass of the phone entries, the contact paths of the counts, links
// and key generations, each run on a read snapshot against a scratch
// database that stages the same file, first as it was written (passes),
// then with the one difference the check must see.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "application/import/commit/self_check_steps.h"
#include "base/hex.h"
#include "commit_fixture.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/holder_set_digest.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::import_commit::test {
namespace {

using tovren::testing::CardPropertyRecord;
using tovren::testing::CardRecord;
using tovren::testing::simple_property;

// One commit time for the rows written by hand (the second import, the key generations, the
// restoration batch) and for the context handed to each check, so that both sides hold the same
// text.
constexpr std::string_view kCommittedAt = "2024-03-05T11:01:40.456+02:00";

// Makes an SQL text literal, doubling each single quote inside it: O'Neil becomes 'O''Neil'. An
// empty text becomes '' and not NULL, so callers write NULL themselves where a column has no
// value.
std::string quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The file: a New card with a name, two phones and an N property, an Empty
// card with one property, and a New card with one phone.
std::vector<CardRecord> contact_file() {
  CardRecord bob;
  bob.display_name = "Bob";
  // The position in this list becomes the property ordinal, counted from 1, so Bob's phones sit at
  // ordinals 2 and 4. The staged differences below address them by these numbers, and a property
  // put in front would shift them.
  bob.properties = {simple_property("FN", "Bob"), simple_property("TEL", "0522222222", "TYPE=CELL"),
                    CardPropertyRecord{"N:Smith;Bob;;;", "N", "", "Smith;Bob;;;", "N",
                                       std::array<std::string, 5>{"Smith", "Bob", "", "", ""}},
                    simple_property("TEL", "0533333333")};
  CardRecord empty;
  // The flag and not the property list decides how the card is staged: it gets classification 3
  // and no phone entries, yet its NOTE property is still stored.
  empty.empty = true;
  empty.properties = {simple_property("NOTE", "nothing")};
  CardRecord carol;
  carol.display_name = "Carol";
  carol.properties = {simple_property("FN", "Carol"), simple_property("TEL", "0544444444")};
  return {bob, empty, carol};
}

// Holds the two sides each check compares: the workspace, written by the commit helpers, and the
// scratch database, written by stage_file(), with header_ as the sealed counts and source facts. A
// test changes one side or the header, runs a check, and puts the value back before the next step,
// because all of this state is shared within the test.
class ContactSelfCheckTest : public CommitFixture {
 protected:
  void SetUp() override {
    CommitFixture::SetUp();
    // A fatal assertion in the base SetUp() returns only from that function, so the failure has to
    // be asked for here before the workspace is used.
    if (HasFatalFailure()) return;
    // Taken before the commit, so that every generation the commit adds has this id or a higher
    // one. On an empty table COALESCE turns the NULL maximum into 0 and the first id is 1.
    first_generation_ = workspace_int("SELECT COALESCE(MAX(generation_id), 0) + 1 FROM phone_key_generation");
    cards_ = contact_file();
    contacts_ = commit_contact_file(cards_, source_);
    first_import_ = workspace_int("SELECT max(import_id) FROM committed_import");
    header_.source_kind = 1;
    header_.sha256 = source_.sha256;
    header_.byte_size = static_cast<std::int64_t>(source_.byte_size);
    header_.running_rule_version = "v2-reviewed";
    // These counts describe contact_file(): Bob and Carol are New, one card is Empty, three
    // records are read. A card added to the file needs new numbers here and in the re-import's
    // row.
    header_.card_new = 2;
    header_.card_empty = 1;
    header_.records_read = 3;
    stage_file(/*duplicates=*/false);
  }

  // Stages the cards of the file, New and Empty as committed, or every
  // non-empty card as a Duplicate of the contact it created.
  void stage_file(bool duplicates) {
    // Rebuilds the three card tables from cards_ and leaves the other scratch tables alone, so a
    // test that changed one of those has to reset it itself. The contacts must be committed first
    // when duplicates are staged, because the links come from contacts_.
    sqlite::Connection& s = scratch_connection();
    ASSERT_TRUE(s.exec("DELETE FROM card_phone_entries; DELETE FROM card_properties; DELETE FROM contact_cards;"));
    std::int64_t property_id = 1;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
      const CardRecord& card = cards_[i];
      const std::string ordinal = std::to_string(i + 1);
      const auto hash = tovren::testing::card_content_hash(card.properties);
      // Scratch codes for the classes that the workspace stores as words: 0 New, 1 Duplicate, 3
      // Empty. Empty is tested first, so the empty card keeps its 3 when the others are staged as
      // Duplicates.
      const std::string classification = card.empty ? "3" : duplicates ? "1" : "0";
      const std::string linked =
          duplicates && contacts_[i] ? std::to_string(contacts_[i]->contact_id) : std::string("NULL");
      std::string sql = "INSERT INTO contact_cards VALUES(" + ordinal + "," + std::to_string((i + 1) * 10) + "," +
                        classification + "," + linked + "," + quote(card.display_name) + "," +
                        quote(card.display_name) + ",x'" + hex_lower(hash) + "');";
      int position = 0;
      for (const CardPropertyRecord& p : card.properties) {
        ++position;
        // Five NULLs for the name parts of a property without components. An N property replaces
        // them with five quoted texts, where a part that is empty is stored as '' and not as NULL.
        std::string n = ",NULL,NULL,NULL,NULL,NULL";
        if (p.n_components) {
          n.clear();
          for (const std::string& part : *p.n_components) n += "," + quote(part);
        }
        // The property id runs on across the cards while the position restarts: Bob's four
        // properties get ids 1 to 4, the empty card's gets 5 and Carol's get 6 and 7.
        sql += "INSERT INTO card_properties VALUES(" + std::to_string(property_id++) + "," + ordinal + "," +
               std::to_string(position) + "," + quote(p.logical_line_raw) + "," + quote(p.name_raw) + "," +
               quote(p.parameters_raw) + "," + quote(p.decoded_value) + "," + quote(p.recognized_name) + n + ");";
        // Comes after the property row has been added, so each property is staged, but only a TEL
        // on a card that is not empty goes on to get a phone entry.
        if (card.empty || p.recognized_name != "TEL") continue;
        // The phone is evaluated with the same built-in rule set that run() puts into the context,
        // so the staged state, reason and key follow the rules the check is given. A phone without
        // a key is staged with NULL.
        const domain::PhoneEvaluation e = domain::built_in_rule_set().evaluate_phone(p.decoded_value);
        sql += "INSERT INTO card_phone_entries VALUES(" + ordinal + "," + std::to_string(position) + "," +
               std::to_string(position) + "," + quote(p.decoded_value) + "," + quote(p.parameters_raw) + "," +
               std::to_string(static_cast<int>(e.state)) + "," + std::to_string(static_cast<int>(e.reason)) + "," +
               (e.key ? quote(e.key->to_string()) : std::string("NULL")) + ");";
      }
      ASSERT_TRUE(s.exec(sql).has_value()) << sql;
    }
  }

  // Writes a second import of the same file whose cards repeat the first's:
  // Duplicate occurrences on the same contacts with the same properties, and
  // the rows `extra` ($ID for the new import's id).
  void commit_reimport(std::string extra = {}) {
    // first_import_ is the highest import id at this point, so the next number is free. The same
    // holds for the card and property ids below, which are raised from their maximum before each
    // use.
    const std::int64_t id = first_import_ + 1;
    const std::string ids = std::to_string(id);
    std::string sql;
    const auto rows = workspace_rows("SELECT card_id, card_ordinal, physical_line_start, classification, contact_id "
                                     "FROM card_occurrence WHERE import_id=" + std::to_string(first_import_) +
                                     " ORDER BY card_ordinal");
    std::int64_t card_id = workspace_int("SELECT max(card_id) FROM card_occurrence");
    std::int64_t property_id = workspace_int("SELECT max(property_id) FROM card_property");
    for (const sqlite::Row& row : rows) {
      const std::string old_card = std::to_string(std::get<std::int64_t>(row[0]));
      const bool empty = std::get<std::string>(row[3]) == "Empty";
      const std::string card = std::to_string(++card_id);
      // The contact id is read only in the branch for cards that are not Empty. An Empty card has
      // NULL there, and std::get for an integer would throw on it.
      sql += "INSERT INTO card_occurrence VALUES(" + card + "," + ids + "," +
             std::to_string(std::get<std::int64_t>(row[1])) + "," + std::to_string(std::get<std::int64_t>(row[2])) +
             (empty ? ",'Empty',NULL);" : ",'Duplicate'," + std::to_string(std::get<std::int64_t>(row[4])) + ");");
      const auto properties = workspace_rows("SELECT property_id FROM card_property WHERE card_id=" + old_card +
                                             " ORDER BY property_ordinal");
      for (const sqlite::Row& p : properties) {
        // The row is copied inside the database, with only the property id and the card replaced,
        // so the texts of the repeated card equal those of the first import exactly.
        sql += "INSERT INTO card_property SELECT " + std::to_string(++property_id) + "," + card +
               ", property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, "
               "n_family, n_given, n_middle, n_prefix, n_suffix FROM card_property WHERE property_id=" +
               std::to_string(std::get<std::int64_t>(p[0])) + ";";
      }
    }
    // Replaces each $ID in turn, searching from the start again. The loop ends because the id put
    // in is made of digits and can never form another $ID.
    for (std::size_t at = extra.find("$ID"); at != std::string::npos; at = extra.find("$ID")) {
      extra.replace(at, 3, ids);
    }
    sql += extra;
    sql += "INSERT INTO import_phone_summary SELECT " + ids +
           ", owner_kind, state, reason, entry_count FROM import_phone_summary WHERE import_id=" +
           std::to_string(first_import_) + ";";
    // The counts at the end must agree with the cards copied above: 3 records read, no new
    // contacts, 2 duplicates and 1 empty card. The header gets the same numbers further down.
    sql += "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, "
           "started_at, previewed_at, committed_at, rule_version, sealed_revision, raw_title, records_read, "
           "new_transactions, new_contacts, duplicate_records, in_file_duplicates, empty_rows, empty_cards, "
           "ignored_trailing_header_cells, hidden_rows, hidden_columns) VALUES(" +
           ids + ",randomblob(32)," + std::to_string(first_import_) +
           ",'ContactsVcf','contacts.vcf','2024-03-05T10:59:00.000+02:00','2024-03-05T10:59:30.000+02:00','" +
           std::string(kCommittedAt) + "','v2-reviewed',0,NULL,3,0,0,2,0,0,1,0,0,0);";
    write(sql);
    if (HasFatalFailure()) return;
    stage_file(/*duplicates=*/true);
    // The header now says that the source was seen before and by which import.
    // check_duplicate_cards() needs both values, as the tests that take one of them away show.
    header_.source_identity = 1;
    header_.earliest_import_id = first_import_;
    header_.card_new = 0;
    header_.card_duplicate = 2;
    // Set last, so it stays 0 when the write fails. Callers ask HasFatalFailure() before they use
    // it.
    reimport_ = id;
  }

  // New current generations of `keys` as a contact commit writes them: the
  // running fingerprint and rule version, the live holder count and holder
  // set fingerprint, the previous generation's resolution event (none here).
  void write_generations(const std::vector<std::string>& keys) {
    // Moves the boundary up to the first id written here, so the checks take exactly these
    // generations as the commit's own. Three keys get three ids in a row, beginning at
    // first_generation_.
    first_generation_ = workspace_int("SELECT max(generation_id)+1 FROM phone_key_generation");
    std::int64_t generation = first_generation_;
    std::string sql;
    for (const std::string& key : keys) {
      // The count and the digest are read from the live holders before anything is written, and
      // the count is also handed to the digest function. The rows therefore describe the holders
      // as the commit left them.
      const std::int64_t holders =
          workspace_int("SELECT count(*) FROM phone_key_holder WHERE normalized_key='" + key + "'");
      std::string digest;
      with_snapshot([&](database::ReadSnapshot& snapshot) {
        auto computed = committed::holder_set_digest(snapshot.connection(), key, static_cast<std::uint64_t>(holders));
        ASSERT_TRUE(computed.has_value()) << key;
        digest = hex_lower(*computed);
      });
      const std::string g = std::to_string(generation++);
      // Each key gets its new generation first, and then the current pointer moves to it. The
      // UPDATE adds no row, so the key must already have one in phone_key_current, otherwise the
      // generation is stored without becoming current.
      sql += "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, "
             "holder_set_fingerprint, holder_count, resolution_event_id, rule_version, created_at, holder_encoding) "
             "VALUES(" + g + ",'" + key + "',(SELECT matching_fingerprint FROM rule_set WHERE "
             "rule_version='v2-reviewed'),x'" + digest + "'," + std::to_string(holders) + ",NULL,'v2-reviewed','" +
             std::string(kCommittedAt) + "','tovren.holders.v2');"
             "UPDATE phone_key_current SET generation_id=" + g + " WHERE normalized_key='" + key + "';";
    }
    write(sql);
  }

  // Runs `check` for the import `import_id` on a read snapshot.
  std::uint8_t run(std::uint8_t (*check)(const SelfCheckContext&), std::int64_t import_id) {
    // Runs one check and hands its answer out of the snapshot callback. The context is built anew
    // on each call, so changes to header_ or first_generation_ between two calls are seen. The
    // answer keeps this 0 unless the callback runs.
    std::uint8_t answer = 0;
    const Sha256Digest fingerprint = domain::built_in_rule_set().matching_fingerprint();
    with_snapshot([&](database::ReadSnapshot& snapshot) {
      const SelfCheckContext context{domain::built_in_rule_set(), snapshot.connection(), scratch_connection(),
                                     header_,     kCommittedAt,   import_id,
                                     fingerprint, first_generation_};
      answer = check(context);
    });
    return answer;
  }
  std::uint8_t run(std::uint8_t (*check)(const SelfCheckContext&)) { return run(check, first_import_); }

  // A failed statement is reported with its SQL, but the assertion returns only from this helper
  // and the calling test goes on.
  void scratch_sql(const std::string& sql) { ASSERT_TRUE(scratch_connection().exec(sql).has_value()) << sql; }

  tovren::testing::SourceFile source_ = tovren::testing::source_file(0x61);
  std::vector<CardRecord> cards_;
  // One element for each card, at the same index as in cards_. An element may hold no contact, so
  // stage_file() tests it before it reads the id.
  std::vector<std::optional<tovren::testing::CommittedContact>> contacts_;
  std::int64_t first_import_ = 0;
  std::int64_t reimport_ = 0;
  std::int64_t first_generation_ = 0;
  StagedHeader header_;
};

TEST_F(ContactSelfCheckTest, AFileWrittenAsStagedPassesTheContactSteps) {
  // The file has no Duplicate cards and no restoration choice, so the checks for those two have to
  // accept their absence and not demand rows.
  for (const auto check : {check_classification_counts, check_record_classifications, check_transaction_ownership,
                           check_duplicate_raw_texts, check_card_occurrences, check_duplicate_cards,
                           check_restoration_choice, check_phone_entries, check_unlinked_rows}) {
    EXPECT_EQ(run(check), kSelfCheckPassed);
  }
}

// One staged difference and the answer of the check that must see it.
struct CardCase {
  const char* name;
  // Kept as a pointer so that each case names the one check that answers for it; the other checks
  // are not run on the changed rows.
  std::uint8_t (*check)(const SelfCheckContext&);
  std::string scratch_sql;
  std::uint8_t answer;
};

TEST_F(ContactSelfCheckTest, EachStagedDifferenceIsSeenByItsCheck) {
  // The answers group by subject: 4 for the content of a card, 6 for its phones, 5 for the
  // restoration choice. Class and number of cards have their own: 31 for a class that cannot be
  // committed, 29 for a staged card too many, which two different checks report. The inserted rows
  // use free numbers, such as property id 99 and card ordinal 4, so the insert itself succeeds and
  // the check has to find them.
  const std::vector<CardCase> cases = {
      {"a search name that differs in letter case", check_card_occurrences,
       "UPDATE contact_cards SET search_name='bob' WHERE card_ordinal=1;", 4},
      {"another physical line", check_card_occurrences,
       "UPDATE contact_cards SET physical_line_start=11 WHERE card_ordinal=1;", 4},
      {"another content hash", check_card_occurrences,
       "UPDATE contact_cards SET dup21_hash=zeroblob(32) WHERE card_ordinal=3;", 4},
      {"a staged property the card does not have", check_card_occurrences,
       "INSERT INTO card_properties VALUES(99,3,3,'NOTE:x','NOTE','','x','NOTE',NULL,NULL,NULL,NULL,NULL);", 4},
      {"a staged property without a decoded value", check_card_occurrences,
       "UPDATE card_properties SET decoded_value=NULL WHERE card_ordinal=2;", 4},
      {"a name part that differs", check_card_occurrences,
       "UPDATE card_properties SET n_given='Rob' WHERE recognized_name='N';", 4},
      {"a card classification no committed file has", check_card_occurrences,
       "UPDATE contact_cards SET classification=2 WHERE card_ordinal=3;", 31},
      {"a card the import did not write", check_card_occurrences,
       "INSERT INTO contact_cards VALUES(4,40,3,NULL,'','',zeroblob(32));", 29},
      {"the total of card occurrences", check_record_classifications,
       "INSERT INTO contact_cards VALUES(4,40,3,NULL,'','',zeroblob(32));", 29},
      {"a staged phone with another raw text", check_phone_entries,
       "UPDATE card_phone_entries SET raw_value='0522222223' WHERE card_ordinal=1 AND property_ordinal=2;", 6},
      {"a staged phone with other parameters", check_phone_entries,
       "UPDATE card_phone_entries SET parameters_raw='' WHERE card_ordinal=1 AND property_ordinal=2;", 6},
      {"a staged phone missing", check_phone_entries,
       "DELETE FROM card_phone_entries WHERE card_ordinal=3;", 6},
      {"a staged phone on the empty card", check_phone_entries,
       "INSERT INTO card_phone_entries VALUES(2,1,1,'nothing','',1,3,NULL);", 6},
      {"a staged restoration selection the import did not store", check_restoration_choice,
       "INSERT INTO restoration_selection VALUES(1,2,1,1,zeroblob(32));", 5},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_sql(c.scratch_sql);
    EXPECT_EQ(run(c.check), c.answer);
    // The file staged again as it was written.
    scratch_sql("DELETE FROM restoration_selection;");
    // Staging again undoes any change to the card tables, but it does not touch
    // restoration_selection, which is why that table is emptied separately.
    stage_file(/*duplicates=*/false);
    // The second run proves that the answer came from the one difference, and that the next case
    // starts from a file that passes.
    EXPECT_EQ(run(c.check), kSelfCheckPassed);
  }
}

TEST_F(ContactSelfCheckTest, TheCountsAndLinksOfAContactImport) {
  EXPECT_EQ(run(check_classification_counts), kSelfCheckPassed);
  // Each header value is changed alone and put back before the next one. With card_empty at 0 the
  // header denies the one Empty card. With records_read at 4 it claims one record more than the
  // three cards, and another check answers, with 3.
  header_.card_empty = 0;
  EXPECT_EQ(run(check_classification_counts), 0);
  header_.card_empty = 1;
  header_.records_read = 4;
  EXPECT_EQ(run(check_record_classifications), 3);
  header_.records_read = 3;
  // A contact import whose activation step finds no account and no activation.
  EXPECT_EQ(run(check_activation_chain), kSelfCheckPassed);
  // The import record of a committed import is no longer free.
  EXPECT_EQ(run(check_import_record), 12);
}

TEST_F(ContactSelfCheckTest, DuplicateCardsMustRepeatTheEarliestImportsCards) {
  commit_reimport();
  if (HasFatalFailure()) return;
  EXPECT_EQ(run(check_card_occurrences, reimport_), kSelfCheckPassed);
  EXPECT_EQ(run(check_duplicate_cards, reimport_), kSelfCheckPassed);
  EXPECT_EQ(run(check_phone_entries, reimport_), kSelfCheckPassed);
  EXPECT_EQ(run(check_classification_counts, reimport_), kSelfCheckPassed);

  // Duplicate cards are accepted only from a source that was seen before, so the same rows now
  // give 5. With the identity back at 1 but no earliest import the header contradicts itself, and
  // the answer is a bad stored value instead of a difference.
  header_.source_identity = 0;
  EXPECT_EQ(run(check_duplicate_cards, reimport_), 5);
  header_.source_identity = 1;
  header_.earliest_import_id.reset();
  EXPECT_EQ(run(check_duplicate_cards, reimport_), kSelfCheckBadStoredValue);
  header_.earliest_import_id = first_import_;

  // A staged link to another contact than the one the earliest card made.
  scratch_sql("UPDATE contact_cards SET linked_contact_id=linked_contact_id+1 WHERE card_ordinal=1;");
  EXPECT_EQ(run(check_duplicate_cards, reimport_), 5);
  // The exact reverse of the change above. The passing run after it shows that the link alone
  // caused the 5.
  scratch_sql("UPDATE contact_cards SET linked_contact_id=linked_contact_id-1 WHERE card_ordinal=1;");
  EXPECT_EQ(run(check_duplicate_cards, reimport_), kSelfCheckPassed);

  // The earliest import's cards checked as if they were Duplicates: they are
  // New, so no card is in order.
  EXPECT_EQ(run(check_duplicate_cards, first_import_), 5);

  // A file without Duplicate cards whose import wrote one.
  stage_file(/*duplicates=*/false);
  header_.card_duplicate = 0;
  // Both the staged cards and the header now say there are no Duplicates, while the import still
  // has two such occurrences. The check must look at the committed side even when nothing is
  // staged for it.
  EXPECT_EQ(run(check_duplicate_cards, reimport_), 5);
}

TEST_F(ContactSelfCheckTest, TheStoredRestorationChoiceMustEqualTheSealedSelection) {
  // 64 hex digits, which the x'...' literal turns into the 32 bytes of a digest. The stored choice
  // and the sealed row use the same text, so they agree unless a case changes it.
  const std::string digest(64, 'a');
  commit_reimport("INSERT INTO contact_reimport_choice VALUES($ID,'KeepRemoved',2,x'" + digest + "',NULL);");
  if (HasFatalFailure()) return;
  // A stored choice without a sealed selection.
  EXPECT_EQ(run(check_restoration_choice, reimport_), 5);
  struct Sealed {
    const char* name;
    // The values of one restoration_selection row: the row number, the policy (0 none, 1
    // RestoreAll, 2 KeepRemoved), the earliest import, the number of candidates and their digest.
    std::string row;
    std::uint8_t answer;
  };
  // The stored choice is KeepRemoved with 2 candidates. The first row repeats it, and the next
  // three each change only the policy, the count or the digest. In the last one no policy was
  // sealed at all, although a choice is stored.
  for (const Sealed& s : std::vector<Sealed>{
           {"KeepRemoved as sealed", "1,2," + std::to_string(first_import_) + ",2,x'" + digest + "'", kSelfCheckPassed},
           {"RestoreAll sealed", "1,1," + std::to_string(first_import_) + ",2,x'" + digest + "'", 5},
           {"another count", "1,2," + std::to_string(first_import_) + ",3,x'" + digest + "'", 5},
           {"another digest", "1,2," + std::to_string(first_import_) + ",2,zeroblob(32)", 5},
           {"no policy", "1,0,NULL,0,x'" + digest + "'", 5}}) {
    SCOPED_TRACE(s.name);
    // The old row is deleted first, so each case is judged against a single sealed selection.
    scratch_sql("DELETE FROM restoration_selection; INSERT INTO restoration_selection VALUES(" + s.row + ");");
    EXPECT_EQ(run(check_restoration_choice, reimport_), s.answer);
  }
}

TEST_F(ContactSelfCheckTest, TheKeyGenerationsOfTheNewCards) {
  // Every key of the file gets a new generation from the commit.
  write_generations({"0522222222", "0533333333", "0544444444"});
  if (HasFatalFailure()) return;
  // Stages one row for each key of the new cards. The resolution columns are not named and stay
  // without a value, which matches the generations written without a resolution event.
  scratch_sql("INSERT INTO matching_per_key (key, rule_version, matching_fingerprint) VALUES "
              "('0522222222','v2-reviewed',zeroblob(32)),('0533333333','v2-reviewed',zeroblob(32)),"
              "('0544444444','v2-reviewed',zeroblob(32));");
  EXPECT_EQ(run(check_key_generations), kSelfCheckPassed);
  // The commit stamped them with another rule version than the header's.
  header_.running_rule_version = "v1-reviewed";
  EXPECT_EQ(run(check_key_generations), 8);
  header_.running_rule_version = "v2-reviewed";
  // A generation older than the commit for a key the commit gave holders.
  first_generation_ += 3;
  // Raising the boundary by 3 puts it just past the three generations: with ids 5, 6 and 7 it
  // moves from 5 to 8, and all of them count as older than the commit.
  EXPECT_EQ(run(check_key_generations), 8);
  first_generation_ -= 3;
  // A generation the commit created for a key no new card holds.
  scratch_sql("UPDATE card_phone_entries SET state=1, reason=3, normalized_key=NULL WHERE card_ordinal=3;");
  // Carol's staged phone no longer has a key, so nothing in the staged file accounts for the
  // generation of 0544444444. The check has to go from generations to keys as well as from keys to
  // generations.
  EXPECT_EQ(run(check_key_generations), 8);
}

// A committed payment the contact import re-matched (its MAT-20 row): the
// outcome its key's holders give now, the staged after-codes, the staged
// resolution snapshot, and the provenance of the written match row.
TEST_F(ContactSelfCheckTest, RematchedPaymentsAndResolutionSnapshots) {
  // The payment comes from another source than the contact file and uses Bob's first phone. It is
  // the only transaction in the workspace, which is why the two queries below need no condition.
  commit_statement({paid("P1", "0522222222")}, tovren::testing::source_file(0x62));
  const std::string tid = std::to_string(workspace_int("SELECT transaction_id FROM business_transaction"));
  const std::string account = std::to_string(workspace_int("SELECT account_id FROM business_transaction"));
  const auto rematched = [&](const std::string& after, const std::string& key, const std::string& digests) {
    // Replaces the one staged re-match row. The arguments are pasted in as SQL, so a text key must
    // bring its own quotes and NULL is written as a plain word.
    scratch_sql("DELETE FROM matching_mat20_transactions; INSERT INTO matching_mat20_transactions (account_id, "
                "committed_transaction_id, before_status, after_status, before_conflict, after_conflict, key, "
                "before_rowgen_hash, after_rowgen_hash) VALUES (" + account + "," + tid + ",1," + after + ",0," +
                key + "," + digests + ");");
  };
  struct Case {
    const char* name;
    std::string after;  // after_status, after_conflict
    std::string key;
    std::string digests;
    std::uint8_t outcomes;
    std::uint8_t provenance;
  };
  // Both checks run on each row, to show that they answer for different things. A staged outcome
  // that the holders do not give is seen only by check_match_outcomes(), with 9, and a digest that
  // does not fit only by check_match_provenance(), with 10. A re-matched payment without a key
  // cannot be evaluated, so it is a bad stored value and not a difference.
  for (const Case& c : std::vector<Case>{
           {"matched to its one holder", "0,0", "'0522222222'", "NULL,NULL", kSelfCheckPassed, kSelfCheckPassed},
           {"staged as a conflict", "2,1", "'0522222222'", "NULL,NULL", 9, kSelfCheckPassed},
           {"held to its sealed digest", "0,0", "'0522222222'", "zeroblob(32),zeroblob(32)", kSelfCheckPassed,
            kSelfCheckPassed},
           {"another sealed digest", "0,0", "'0522222222'", "zeroblob(32),randomblob(32)", kSelfCheckPassed, 10},
           {"without a key", "0,0", "NULL", "NULL,NULL", kSelfCheckBadStoredValue, kSelfCheckPassed}}) {
    SCOPED_TRACE(c.name);
    rematched(c.after, c.key, c.digests);
    EXPECT_EQ(run(check_match_outcomes), c.outcomes);
    EXPECT_EQ(run(check_match_provenance), c.provenance);
  }

  // Back to the row that passes, so that the resolution snapshot staged next is the only
  // difference.
  rematched("0,0", "'0522222222'", "NULL,NULL");
  // A staged resolution snapshot of a key that has no resolution now.
  scratch_sql("INSERT INTO matching_per_key VALUES ('0522222222','v2-reviewed',zeroblob(32),NULL,1,1,0,0,1,'" +
              std::string(kCommittedAt) + "');");
  EXPECT_EQ(run(check_match_outcomes), 9);
  scratch_sql("UPDATE matching_per_key SET decision_id=NULL, event_id=NULL, state=NULL, "
              "selected_contact_ref_kind=NULL, selected_contact_id=NULL, activated_at=NULL;");
  // The row for the key is still there, only its resolution columns are NULL. A staged key without
  // a resolution is therefore in order; the resolution values caused the 9.
  EXPECT_EQ(run(check_match_outcomes), kSelfCheckPassed);

  // The written match row left stale.
  write("UPDATE match_result SET explicitly_stale=1;");
  EXPECT_EQ(run(check_match_provenance), 10);
}

// A RestoreAll choice: the batch restored exactly the sealed candidates from
// their sealed head events, with exactly their sealed phones.
TEST_F(ContactSelfCheckTest, ARestoreAllBatchMustRestoreTheSealedCandidatesWithTheirPhones) {
  const std::int64_t bob = contacts_.at(0)->contact_id;
  const std::vector<std::int64_t> phones = contacts_.at(0)->phone_ids;
  using tovren::testing::ContactChange;
  using tovren::testing::RetainedPhone;
  std::vector<RetainedPhone> retained;
  // Both of Bob's phones are kept in the removal event, so the later restoration has the same
  // phones to bring back.
  for (const std::int64_t phone : phones) retained.push_back(RetainedPhone::imported(phone));
  change_contact(bob, ContactChange{"RemoveContact", "Bob", "Bob", true, retained});
  // The removal is the newest event, so its id is the head of Bob's history. The restoration must
  // name it as its predecessor, and the sealed candidate must name it as its head.
  const std::int64_t removal = workspace_int("SELECT max(event_id) FROM contact_change_event");
  // The re-import's restoration batch: one RestoreContact event after the
  // removal, with the same phones at the same ordinals.
  const std::string event = std::to_string(removal + 1);
  const std::string batch = std::to_string(workspace_int("SELECT max(batch_id) FROM contact_change_batch") + 1);
  const std::string digest(64, 'b');
  const std::string fingerprint = "(SELECT matching_fingerprint FROM rule_set WHERE rule_version='v2-reviewed')";
  std::string restore = "INSERT INTO contact_change_event VALUES(" + event + "," + std::to_string(bob) + "," + batch +
                        "," + std::to_string(removal) + ",'RestoreContact','Bob','Bob',0," +
                        std::to_string(phones.size()) + ");";
  // Phone ordinals count from 1 while the index counts from 0, so the first phone is written at
  // ordinal 1, as in the event it follows.
  for (std::size_t i = 0; i < phones.size(); ++i) {
    restore += "INSERT INTO contact_event_phone VALUES(" + event + "," + std::to_string(i + 1) + ",'Imported'," +
               std::to_string(phones[i]) + ",NULL);";
  }
  restore += "UPDATE contact_change_head SET event_id=" + event + " WHERE contact_id=" + std::to_string(bob) + ";";
  restore += "INSERT INTO contact_change_evaluation VALUES(" + batch + ",'ContactCorrection',NULL,'v2-reviewed',"
             "'v2-reviewed'," + fingerprint + "," + fingerprint +
             ",'2024-03-06T09:00:00.000+02:00','2024-03-06T09:00:01.000+02:00',0,0);";
  // The revision is raised before the batch row is written, because that row reads it back: if it
  // goes from 7 to 8, the batch stores 7 (current minus one) and 8. With the order reversed it
  // would store 6 and 7.
  restore += "UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;";
  restore += "INSERT INTO contact_change_batch VALUES(" + batch +
             ",randomblob(32),zeroblob(32),zeroblob(32),'VcfRestore',$ID,'v2-reviewed'," + fingerprint +
             ",(SELECT preview_revision-1 FROM workspace_state),(SELECT preview_revision FROM workspace_state),'" +
             std::string(kCommittedAt) + "',1,1,0,0,0,0,0,0,NULL,NULL,NULL,NULL,NULL);";
  // commit_reimport() replaces $ID here and in the batch row, so the choice and the batch name the
  // same import, and the choice also points to the batch that carried it out.
  restore += "INSERT INTO contact_reimport_choice VALUES($ID,'RestoreAll',1,x'" + digest + "'," + batch + ");";
  commit_reimport(restore);
  if (HasFatalFailure()) return;
  scratch_sql("INSERT INTO restoration_selection VALUES(1,1," + std::to_string(first_import_) + ",1,x'" + digest +
              "');");
  scratch_sql("INSERT INTO restoration_candidates VALUES(" + std::to_string(bob) + "," + std::to_string(removal) +
              ",zeroblob(32));");
  // Read after the restoration, when Bob has his phones again. These rows are then staged as the
  // sealed ones, so both sides agree before a case changes anything.
  const auto sealed = workspace_rows("SELECT entry_kind, entry_id, ordinal, raw_value, state, reason, "
                                     "normalized_key, revision FROM contact_effective_phone WHERE contact_id=" +
                                     std::to_string(bob) + " ORDER BY ordinal");
  // Without this an empty result would stage no phones, and the comparison would prove nothing
  // about them.
  ASSERT_EQ(sealed.size(), phones.size());
  for (const sqlite::Row& row : sealed) {
    const auto text = [&](std::size_t i) { return quote(std::get<std::string>(row[i])); };
    // A phone may have no key, and the text helper would throw on NULL, so the type is tested
    // first.
    const auto key = std::holds_alternative<std::string>(row[6]) ? text(6) : std::string("NULL");
    scratch_sql("INSERT INTO restoration_phones VALUES(" + std::to_string(bob) + "," + text(0) + "," +
                std::to_string(std::get<std::int64_t>(row[1])) + "," + std::to_string(std::get<std::int64_t>(row[2])) +
                "," + text(3) + "," + text(4) + "," + text(5) + "," + key + "," +
                std::to_string(std::get<std::int64_t>(row[7])) + ");");
  }
  EXPECT_EQ(run(check_restoration_choice, reimport_), kSelfCheckPassed);

  struct Case {
    const char* name;
    std::string change;
    // Each change brings its own reverse, because stage_file() does not rebuild the restoration
    // tables.
    std::string undo;
    std::uint8_t answer;
  };
  const std::string first_phone = std::to_string(phones.front());
  // Differences in the phones give 6, differences in the choice or its candidates 5. The extra
  // phone uses entry id 999 and ordinal 3, after Bob's two, so it collides with neither. Raising
  // the sealed head by one makes it the id of the restoration event itself, which cannot be its
  // own predecessor.
  for (const Case& c : std::vector<Case>{
           {"a sealed revision one lower than the effective one",
            "UPDATE restoration_phones SET revision=revision+1 WHERE entry_id=" + first_phone,
            "UPDATE restoration_phones SET revision=revision-1 WHERE entry_id=" + first_phone, 6},
           {"a sealed phone the contact does not have",
            "INSERT INTO restoration_phones VALUES(" + std::to_string(bob) +
                ",'Imported',999,3,'0599999999','Valid','Eligible','0599999999',1)",
            "DELETE FROM restoration_phones WHERE entry_id=999", 6},
           {"a sealed phone at another ordinal",
            "UPDATE restoration_phones SET ordinal=ordinal+10 WHERE entry_id=" + first_phone,
            "UPDATE restoration_phones SET ordinal=ordinal-10 WHERE entry_id=" + first_phone, 6},
           {"a restore that does not follow the sealed head",
            "UPDATE restoration_candidates SET head_event_id=head_event_id+1",
            "UPDATE restoration_candidates SET head_event_id=head_event_id-1", 5},
           {"another number of candidates", "UPDATE restoration_selection SET candidate_count=2",
            "UPDATE restoration_selection SET candidate_count=1", 5}}) {
    SCOPED_TRACE(c.name);
    scratch_sql(c.change + ";");
    EXPECT_EQ(run(check_restoration_choice, reimport_), c.answer);
    scratch_sql(c.undo + ";");
    EXPECT_EQ(run(check_restoration_choice, reimport_), kSelfCheckPassed);
  }
}

}  // namespace
}  // namespace tovren::import_commit::test
