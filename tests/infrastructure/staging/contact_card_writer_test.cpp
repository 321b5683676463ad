// The staged card writer over the contact tables of the scratch schema: rows
// as written, batches, an N without components, and a failed insert.
#include <gtest/gtest.h>

#include <string>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "infrastructure/staging/contact_card_writer.h"
#include "infrastructure/staging/scratch_database_schema.h"
#include "infrastructure/staging/scratch_schema.h"
#include "parser/vcf/byte_source.h"
#include "parser/vcf/rule_set_phones.h"

namespace tovren::staging {
namespace {

// Runs card text through the vCard reader into a ContactCardWriter and then queries an in-memory
// SQLite database for what was stored. Each test starts with a new database holding the contact
// tables. Within a test the database is carried over from load to load, so a test that loads again
// with a new writer must either clear the tables or expect its cards to clash. The later tests
// compare the index and trigger text in sqlite_master with the schema's own definitions.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:", {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(opened.has_value());
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->exec("PRAGMA foreign_keys=ON;"));
    ASSERT_TRUE(db_->exec(kScratchContactTablesSql));
  }

  vcf::ReadContactsOutcome read(std::string_view text, ContactCardWriter& writer) {
    vcf::MemoryByteSource source(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    vcf::RuleSetPhoneEvaluator phones;
    return vcf::read_vcf_cards(source, writer, phones, {});
  }

  std::int64_t count(std::string_view sql) {
    auto s = db_->prepare(sql);
    EXPECT_TRUE(s.has_value());
    // The query must yield a row. Its value need not be a count: the classification of a card is
    // fetched this way too.
    EXPECT_EQ(s->step().value(), sqlite::StepResult::Row);
    return s->column_int64(0);
  }

  std::optional<sqlite::Connection> db_;
};

std::string card(std::string_view body) {
  // END follows the body directly, so each line of a body must bring its own CRLF; an empty body
  // leaves just the VERSION line.
  return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + std::string(body) + "END:VCARD\r\n";
}

TEST_F(WriterTest, StoresCardsPropertiesAndPhones) {
  ContactCardWriter writer(*db_);
  auto outcome = read(card("FN:Ann\r\nTEL;CELL:0521234567\r\nTEL:12\r\n") +
                          card("N:a;b;c;d;e;f\r\n") + card("N;QUOTED-PRINTABLE:=ZZ\r\n") + card(""),
                      writer);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(writer.failed());
  EXPECT_FALSE(writer.transaction_open());
  EXPECT_TRUE(db_->is_autocommit());
  EXPECT_EQ(count("SELECT count(*) FROM contact_cards;"), 4);
  // VERSION is stored as a property too: 4 for the first card (VERSION, FN and two TEL), 2 for
  // each of the two N cards and 1 for the empty card make 9. This also puts the first TEL at
  // property_ordinal 3.
  EXPECT_EQ(count("SELECT count(*) FROM card_properties;"), 9);
  EXPECT_EQ(count("SELECT count(*) FROM card_phone_entries;"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM card_phone_entries WHERE normalized_key = '0521234567' "
                  "AND state = 0 AND source_order = 1 AND property_ordinal = 3;"),
            1);
  EXPECT_EQ(count("SELECT classification FROM contact_cards WHERE card_ordinal = 2;"), 2);
  EXPECT_EQ(count("SELECT classification FROM contact_cards WHERE card_ordinal = 4;"), 3);
  // The N properties without components keep five empty columns.
  EXPECT_EQ(count("SELECT count(*) FROM card_properties WHERE recognized_name = 'N' "
                  "AND n_family = '' AND n_suffix = '';"),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM card_properties WHERE decoded_value IS NULL;"), 1);
  // Property ids run on across cards instead of starting again with each one, so the last of the 9
  // is 9.
  EXPECT_EQ(count("SELECT max(property_id) FROM card_properties;"), 9);
  EXPECT_EQ(count("SELECT count(*) FROM contact_cards WHERE display_name = 'Ann' "
                  "AND search_name = 'Ann' AND length(dup21_hash) = 32 AND physical_line_start = 1;"),
            1);
}

TEST_F(WriterTest, BatchesAndFailures) {
  // Three cards in batches of 2 leave one over, which has to be committed when the read ends.
  ContactCardWriter writer(*db_, 2);
  auto outcome = read(card("") + card("") + card(""), writer);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(writer.cards_written(), 3u);
  EXPECT_EQ(count("SELECT count(*) FROM contact_cards;"), 3);

  // A card whose ordinal is taken fails its insert; the writer then refuses
  // every later card without touching the database.
  ContactCardWriter second(*db_, 2);
  outcome = read(card(""), second);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().failure_byte, vcf::kReadWriterFailed);
  EXPECT_TRUE(second.failed());
  EXPECT_TRUE(second.transaction_open());  // left uncommitted
  // Taken after the failed insert and before the next call, so an unchanged figure shows that the
  // refused card wrote nothing.
  const auto changes = db_->total_changes();
  EXPECT_FALSE(second.write_card(vcf::StagedCard{}));
  EXPECT_EQ(db_->total_changes(), changes);
  ASSERT_TRUE(db_->exec("ROLLBACK;"));
  EXPECT_EQ(count("SELECT count(*) FROM contact_cards;"), 3);
}

// The card indexes are set aside for the load and stand again, as the schema
// writes them, once the read ends, also when its last batch is a full one.
TEST_F(WriterTest, CardIndexesStandAgainAfterTheLoad) {
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(contact_cards_indexes().empty());
  // Four cards against batches of 1, 2 and 3: the first two sizes end on a full batch, the last
  // leaves one card over.
  for (const std::uint64_t batch : {1u, 2u, 3u}) {
    // Each read numbers its cards from 1, so rows of the previous pass would clash. Dependent rows
    // go first because foreign keys are enforced.
    ASSERT_TRUE(db_->exec("DELETE FROM card_phone_entries; DELETE FROM card_properties; DELETE FROM contact_cards;"));
    ContactCardWriter writer(*db_, batch);
    ASSERT_TRUE(read(card("FN:A\r\n") + card("FN:B\r\n") + card("FN:C\r\n") + card("FN:D\r\n"), writer)
                    .has_value())
        << batch;
    EXPECT_FALSE(writer.transaction_open());
    EXPECT_EQ(count("SELECT count(*) FROM contact_cards;"), 4) << batch;
    for (const IndexDefinition& index : contact_cards_indexes()) {
      // SQLite keeps the statement without its closing semicolon, so one is added to match the
      // schema text.
      auto s = db_->prepare("SELECT sql || ';' FROM sqlite_master WHERE type = 'index' AND name = ?1;");
      ASSERT_TRUE(s.has_value());
      ASSERT_TRUE(s->bind_text(1, index.name).has_value());
      ASSERT_EQ(s->step().value(), sqlite::StepResult::Row) << index.name << " after batches of " << batch;
      EXPECT_EQ(s->column_text(0), index.sql);
    }
  }
}

// With the scratch schema's freeze triggers, the load sets the three tables'
// insert triggers aside and they stand again, as the schema writes them,
// after the read; a sealed database keeps them, and they refuse the first
// card.
TEST_F(WriterTest, FreezeTriggersStandAgainAndASealedDatabaseRefusesTheLoad) {
  constexpr std::string_view kTables[] = {"contact_cards", "card_properties", "card_phone_entries"};
  std::string schema = "CREATE TABLE seal (singleton INTEGER PRIMARY KEY CHECK (singleton = 1));";
  for (const std::string_view table : kTables) schema += freeze_trigger_sql(table, FreezeEvent::Insert);
  ASSERT_TRUE(db_->exec(schema));
  const auto trigger_sql = [&](std::string_view table) {
    auto s = db_->prepare("SELECT sql || ';' FROM sqlite_master WHERE type = 'trigger' AND name = ?1;");
    EXPECT_TRUE(s.has_value());
    EXPECT_TRUE(s->bind_text(1, freeze_trigger_name(table, FreezeEvent::Insert)).has_value());
    // A missing trigger gives an empty string, so the comparison fails with the table's name in
    // the message instead of reading a row that is not there.
    return s->step().value() == sqlite::StepResult::Row ? std::string(s->column_text(0)) : std::string();
  };
  for (const std::uint64_t batch : {1u, 3u}) {
    ASSERT_TRUE(db_->exec("DELETE FROM card_phone_entries; DELETE FROM card_properties; DELETE FROM contact_cards;"));
    ContactCardWriter writer(*db_, batch);
    ASSERT_TRUE(read(card("FN:A\r\nTEL:0521234567\r\n") + card("FN:B\r\n") + card("FN:C\r\n"), writer).has_value())
        << batch;
    EXPECT_EQ(count("SELECT count(*) FROM card_phone_entries;"), 1) << batch;
    for (const std::string_view table : kTables) {
      // The schema's trigger text ends in a semicolon and a line break; the lambda adds the first
      // and this line the second.
      EXPECT_EQ(trigger_sql(table) + "\n", freeze_trigger_sql(table, FreezeEvent::Insert)) << table << ", " << batch;
    }
  }

  ASSERT_TRUE(db_->exec("DELETE FROM card_phone_entries; DELETE FROM card_properties; DELETE FROM contact_cards;"
                        "INSERT INTO seal VALUES (1);"));
  ContactCardWriter sealed(*db_);
  const auto outcome = read(card("FN:A\r\n"), sealed);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().failure_byte, vcf::kReadWriterFailed);
  // ROLLBACK outside a transaction is an error in SQLite, and this test accepts a refused load
  // that leaves one open as well as one that does not.
  if (!db_->is_autocommit()) {
    ASSERT_TRUE(db_->exec("ROLLBACK;"));
  }
  EXPECT_EQ(count("SELECT count(*) FROM contact_cards;"), 0);
  for (const std::string_view table : kTables) {
    EXPECT_EQ(trigger_sql(table) + "\n", freeze_trigger_sql(table, FreezeEvent::Insert)) << table << ", sealed";
  }
}

}  // namespace
}  // namespace tovren::staging
