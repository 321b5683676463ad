// The matching state of a phone key over a real workspace: the current
// resolution with its decision and event, the current generation, the holder
// rows (left out: removed contacts and holders without a Valid phone of the
// key; Imported entries before App entries), and the streamed match row
// digest over the holders; the per-holder references of the holder-set
// fingerprint read exactly what contact_effective_phone gives. The shape checks of the readers run on small
// tables that the workspace's own checks would refuse.
#include "infrastructure/committed/key_matching_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/leased_read.h"
#include "committed_workspace.h"
#include "infrastructure/committed/holder_set_digest.h"
#include "infrastructure/committed/key_holders.h"
#include "infrastructure/committed/match_key_row_digest.h"

namespace tovren::committed {
namespace {

using tovren::testing::ContactCard;
using tovren::testing::ContactChange;
using tovren::testing::RetainedPhone;

// The key that several contacts hold in these tests. The application phone "052-222-2222"
// normalizes to it as well.
constexpr const char* kShared = "0522222222";

// Reads go through a lease on the workspace, as in production use, while the fixture's helpers
// write contacts, generations and resolutions beforehand. Each test writes first and reads
// afterwards.
class KeyMatchingStateTest : public tovren::testing::CommittedWorkspaceFixture {
 protected:
  // The callback reports success on its own account, so done fails only when the lease or the
  // snapshot does. Expectations inside the body are recorded directly by the test framework.
  void read(const std::function<void(sqlite::Connection&)>& body) {
    auto done = app::run_leased_read(ticket(), "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
      body(snapshot.connection());
      return std::expected<void, std::string>();
    });
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // Drains the holder statement through the row mapper. If opening or mapping fails, the failure
  // is recorded and the rows read so far are returned, so an empty list alone does not prove that
  // there are no holders.
  std::vector<HolderPhoneRow> holder_rows(sqlite::Connection& c, std::string_view key) {
    std::vector<HolderPhoneRow> rows;
    auto s = open_key_holder_phones(c, key);
    EXPECT_TRUE(s.has_value());
    if (!s) return rows;
    while (true) {
      auto row = map_holder_phone_row(*s);
      EXPECT_TRUE(row.has_value());
      // Two ways out: the outer value is missing when a row could not be read, the inner one when
      // the statement has no more rows.
      if (!row || !*row) break;
      rows.push_back(**row);
    }
    return rows;
  }

  // The rule fingerprint that the current generation must carry, and that the match rows below are
  // built with.
  const Sha256Digest running_ = domain::built_in_rule_set().matching_fingerprint();
};

TEST_F(KeyMatchingStateTest, AKeyWithoutStateReadsAbsent) {
  read([&](sqlite::Connection& c) {
    auto resolution = read_key_resolution(c, kShared);
    auto generation = read_key_generation(c, kShared);
    // Success with nothing inside: a key that was never seen is a normal answer for both readers,
    // kept apart from a database failure.
    EXPECT_TRUE(resolution.has_value() && !*resolution);
    EXPECT_TRUE(generation.has_value() && !*generation);
    EXPECT_TRUE(holder_rows(c, kShared).empty());
  });
}

TEST_F(KeyMatchingStateTest, TheCurrentResolutionAndGenerationAreReadWithEveryColumn) {
  const auto contacts = commit_contacts({{"Bob", {kShared}}, {"Carol", {kShared}}}, tovren::testing::source_file(7));
  const std::int64_t carol = contacts[1].contact_id;
  // Carol is chosen although Bob comes first, so a reader that simply took the first holder would
  // fail below.
  const auto ids = activate_resolution(kShared, carol);

  read([&](sqlite::Connection& c) {
    auto generation = read_key_generation(c, kShared);
    ASSERT_TRUE(generation.has_value() && *generation);
    EXPECT_EQ((*generation)->generation_id, 1);
    EXPECT_EQ((*generation)->matching_fingerprint, running_);
    EXPECT_EQ((*generation)->holder_set_fingerprint, Sha256Digest{});
    // Bob and Carol, one phone each.
    EXPECT_EQ((*generation)->holder_count, 2);
    // Activating the resolution does not rewrite the generation: it keeps no link to the event,
    // while the resolution points to generation 1.
    EXPECT_EQ((*generation)->resolution_event_id, std::nullopt);
    EXPECT_EQ((*generation)->rule_version, "v2-reviewed");
    EXPECT_EQ((*generation)->created_at, "2024-03-05T10:00:00.000+02:00");

    auto resolution = read_key_resolution(c, kShared);
    ASSERT_TRUE(resolution.has_value() && *resolution);
    // The whole struct is compared, so the fields not set here, the two previous ids, must read as
    // their defaults. Decision and event each have their own time, rule version and generation,
    // and mixing up their columns is what this guards against.
    KeyResolution expected;
    expected.state = "Active";
    expected.decision_id = ids.decision_id;
    expected.event_id = ids.event_id;
    expected.selected_contact_id = carol;
    expected.selected_display_name = "Carol";
    expected.activated_at = "2024-03-06T08:00:00.000+02:00";
    expected.rule_version = "v2-reviewed";
    expected.decision_generation_id = 1;
    expected.event_type = "Activated";
    expected.state_after = "Active";
    expected.cause_code = "OwnerChoice";
    expected.occurred_at = "2024-03-06T08:00:00.000+02:00";
    expected.event_rule_version = "v2-reviewed";
    expected.generation_id = 1;
    EXPECT_EQ(**resolution, expected);
    // The summary keeps two things, the chosen contact and the state, with the stored text
    // "Active" turned into its enum value.
    EXPECT_EQ(resolution_summary(**resolution), (domain::ResolutionSummary{carol, domain::ResolutionState::Active}));
  });

  // A later event moves the pointer; the event's columns follow it.
  const std::int64_t review = move_resolution(kShared, "NeedsReview", "NeedsReview");
  read([&](sqlite::Connection& c) {
    auto resolution = read_key_resolution(c, kShared);
    ASSERT_TRUE(resolution.has_value() && *resolution);
    EXPECT_EQ((*resolution)->state, "NeedsReview");
    EXPECT_EQ((*resolution)->event_id, review);
    // The new event links back to the activation. No new decision was made, so
    // previous_decision_id stays empty: events and decisions form separate chains.
    EXPECT_EQ((*resolution)->previous_event_id, ids.event_id);
    EXPECT_EQ((*resolution)->previous_decision_id, std::nullopt);
    EXPECT_EQ((*resolution)->event_type, "NeedsReview");
    // One day after the activation, so the time must come from the new event and not from the
    // first.
    EXPECT_EQ((*resolution)->occurred_at, "2024-03-07T08:00:00.000+02:00");
    EXPECT_EQ(resolution_summary(**resolution).state, domain::ResolutionState::NeedsReview);
  });
}

TEST_F(KeyMatchingStateTest, HolderRowsAreTheEffectiveContactsWithAValidPhoneOfTheKey) {
  // Ann has two numbers and the shared one is her second, so phone_ids[1] is the one that may
  // appear among the holder rows.
  const auto first = commit_contacts({{"Ann", {"0531111111", kShared}}, {"Bob", {kShared}}, {"Cid", {kShared}}},
                                     tovren::testing::source_file(7));
  const auto dan = commit_contacts({{"Dan", {"0539999999"}}}, tovren::testing::source_file(8));
  // Ann adds the key again in the application; Cid is removed.
  const std::int64_t ann = first[0].contact_id;
  // The list gives the new phone ordinal 3, after her two imported ones. Ann now holds the key
  // twice, once per kind of entry.
  const auto app = change_contact(ann, ContactChange{"AddPhone", "Ann", "Ann", false,
                                                     {RetainedPhone::imported(first[0].phone_ids[0]),
                                                      RetainedPhone::imported(first[0].phone_ids[1]),
                                                      RetainedPhone::app("052-222-2222")}});
  const std::int64_t cid = first[2].contact_id;
  // Cid's phone stays in the retained list with its valid key, so the removed flag is the one
  // thing that can leave him out.
  change_contact(cid, ContactChange{"RemoveContact", "Cid", "Cid", true, {RetainedPhone::imported(first[2].phone_ids[0])}});
  // Dan is named a holder although no phone of his carries the key.
  write_key_generation(kShared, std::vector<std::int64_t>{ann, first[1].contact_id, cid, dan[0].contact_id});

  read([&](sqlite::Connection& c) {
    using K = PhoneRef::Kind;
    // Contacts come in id order, and Ann's Imported row precedes her App row. Her ordinals 2 and 3
    // are places in the change's list; Bob's 2 comes from the import. The raw text is given as
    // entered, hyphens included. Cid and Dan have no row although the generation names them.
    const std::vector<HolderPhoneRow> expected = {
        {K::Imported, ann, first[0].phone_ids[1], 2, kShared, ""},
        {K::App, ann, app.at(0), 3, "052-222-2222", ""},
        {K::Imported, first[1].contact_id, first[1].phone_ids[0], 2, kShared, ""},
    };
    EXPECT_EQ(holder_rows(c, kShared), expected);

    // The digest over the holder table streams every holder row.
    domain::MatchRow row;
    // The row describes one match without its holders. Their ids are added from the statement, so
    // a key with many holders needs no list in memory.
    row.type_text = "Pay to merchant";
    row.matching_field = domain::MatchRowField{0, kShared};
    row.phone = domain::MatchRowPhone{0, 0, std::string(kShared)};
    row.matching_fingerprint = running_;
    // The order is needed: the digest is compared with one computed from a std::set, which runs
    // through its ids in ascending order.
    auto holders = c.prepare("SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id ASC;");
    ASSERT_TRUE(holders.has_value());
    ASSERT_TRUE(holders->bind_text(1, kShared).has_value());
    bool failed = false;
    // All four stored holders, Cid and Dan included. The digest covers the holder table as
    // written, not the effective rows checked above, which name just Ann and Bob.
    const std::set<std::int64_t> all{ann, first[1].contact_id, cid, dan[0].contact_id};
    // The 4 is stated before the first row is read and then checked against the rows that arrive.
    EXPECT_EQ(match_key_row_digest(row, 4, *holders, failed), domain::match_set_row_digest(row, 4, all));
    EXPECT_FALSE(failed);
    // The statement was reset: a second run gives the same digest; a wrong
    // count is refused.
    EXPECT_EQ(match_key_row_digest(row, 3, *holders, failed),
              std::unexpected(domain::MatchDigestFailure::HolderCountMismatch));
    // A count that does not match is a result about the data. The flag is kept for a statement
    // that fails while it is being read.
    EXPECT_FALSE(failed);
    EXPECT_EQ(match_key_row_digest(row, 4, *holders, failed), domain::match_set_row_digest(row, 4, all));
  });
}

TEST_F(KeyMatchingStateTest, HolderReferencesAreThoseOfTheEffectivePhoneView) {
  // Imported and App phones, a removed contact and one without the key give the view something to
  // include and something to leave out in the same run.
  const auto first = commit_contacts({{"Ann", {"0531111111", kShared}}, {"Bob", {kShared}}, {"Cid", {kShared}}},
                                     tovren::testing::source_file(7));
  const auto dan = commit_contacts({{"Dan", {"0539999999"}}}, tovren::testing::source_file(8));
  const std::int64_t ann = first[0].contact_id;
  change_contact(ann, ContactChange{"AddPhone", "Ann", "Ann", false,
                                    {RetainedPhone::imported(first[0].phone_ids[0]),
                                     RetainedPhone::imported(first[0].phone_ids[1]),
                                     RetainedPhone::app("052-222-2222")}});
  const std::int64_t cid = first[2].contact_id;
  change_contact(cid, ContactChange{"RemoveContact", "Cid", "Cid", true, {RetainedPhone::imported(first[2].phone_ids[0])}});

  // The view is the reference that the faster queries have to agree with. Rows are compared in
  // sequence, so the order counts too: Imported first, then the other kind, each by id.
  constexpr std::string_view kViewRefs =
      "SELECT entry_kind,entry_id FROM contact_effective_phone WHERE contact_id=?1 AND normalized_key=?2 AND "
      "state='Valid' ORDER BY CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,entry_id;";
  constexpr std::string_view kViewCount =
      "SELECT count(*) FROM contact_effective_phone WHERE contact_id=?1 AND normalized_key=?2 AND state='Valid';";
  // Turns a result into comparable text, with a bar after each column, so a row reads like
  // "App|12|" and neighbouring values cannot merge. Every query passed in has to take the contact
  // as ?1 and the key as ?2.
  const auto rows = [](sqlite::Connection& c, std::string_view sql, std::int64_t contact, std::string_view key) {
    std::vector<std::string> out;
    auto s = c.prepare(sql);
    EXPECT_TRUE(s.has_value());
    if (!s) return out;
    EXPECT_TRUE(s->bind_int64(1, contact).has_value());
    EXPECT_TRUE(s->bind_text(2, key).has_value());
    while (true) {
      auto step = s->step();
      EXPECT_TRUE(step.has_value());
      // A failed step also ends the loop, after the expectation above has recorded it; otherwise
      // it would spin on the same error.
      if (!step || *step == sqlite::StepResult::Done) break;
      std::string row;
      for (int i = 0; i < s->column_count(); ++i) row += std::string(s->column_text(i)) + "|";
      out.push_back(row);
    }
    return out;
  };
  struct Case {
    const char* who;
    std::int64_t contact;
    std::string_view key;
    // Counted by hand. Without it, two queries that both wrongly return nothing would agree and
    // pass.
    std::size_t refs;
  };
  // Ann: an imported and an application phone of the key; Bob: one; Cid:
  // removed, none; Dan: no phone of the key; an unknown contact: none.
  const Case cases[] = {{"Ann", ann, kShared, 2},         {"Ann other key", ann, "0531111111", 1},
                        {"Bob", first[1].contact_id, kShared, 1}, {"Cid", cid, kShared, 0},
                        {"Dan", dan[0].contact_id, kShared, 0},   {"nobody", 999, kShared, 0}};
  read([&](sqlite::Connection& c) {
    for (const Case& k : cases) {
      const auto expected = rows(c, kViewRefs, k.contact, k.key);
      EXPECT_EQ(expected.size(), k.refs) << k.who;
      EXPECT_EQ(rows(c, kValidHolderRefsSql, k.contact, k.key), expected) << k.who;
      // The count is checked against the view as well: it always yields one row, "0|" for Cid,
      // where the reference query yields none.
      EXPECT_EQ(rows(c, kValidHolderRefCountSql, k.contact, k.key), rows(c, kViewCount, k.contact, k.key)) << k.who;
    }
  });
}

TEST(KeyReaderShapes, StoredValuesOfTheWrongShapeAreFailures) {
  // Plain tables without NOT NULL or CHECK let the test store values that the readers must refuse
  // by themselves.
  auto c = sqlite::Connection::open(":memory:").value();
  // Keys 1, 3 and 4 have one faulty column each in their generation: a 31-byte holder fingerprint,
  // text in place of a blob, and a NULL count. Key 2 has two wrong lengths. SQLite keeps the text
  // as text in a BLOB column. Decisions 1 and 2 differ, apart from the id, in a NULL activated_at.
  ASSERT_TRUE(c.exec("CREATE TABLE phone_key_current(normalized_key TEXT, generation_id INTEGER);"
                     "CREATE TABLE phone_key_generation(generation_id INTEGER, normalized_key TEXT, "
                     "matching_fingerprint BLOB, holder_set_fingerprint BLOB, holder_count INTEGER, "
                     "resolution_event_id INTEGER, rule_version TEXT, created_at TEXT);"
                     "CREATE TABLE resolution_current(normalized_key TEXT, decision_id INTEGER, event_id INTEGER, "
                     "state TEXT);"
                     "CREATE TABLE resolution_decision(decision_id INTEGER, selected_contact_id INTEGER, "
                     "selected_display_name TEXT, activated_at TEXT, rule_version TEXT, decision_generation_id "
                     "INTEGER, previous_decision_id INTEGER);"
                     "CREATE TABLE resolution_event(event_id INTEGER, previous_event_id INTEGER, event_type TEXT, "
                     "state_after TEXT, cause_code TEXT, occurred_at TEXT, rule_version TEXT, generation_id INTEGER);"
                     "INSERT INTO phone_key_current VALUES('0521111111',1),('0522222222',2),('0523333333',3),"
                     "('0524444444',4);"
                     "INSERT INTO phone_key_generation VALUES(1,'0521111111',zeroblob(32),zeroblob(31),0,NULL,'v','t'),"
                     "(2,'0522222222',zeroblob(33),zeroblob(31),0,NULL,'v','t'),"
                     "(3,'0523333333','text',zeroblob(32),0,NULL,'v','t'),"
                     "(4,'0524444444',zeroblob(32),zeroblob(32),NULL,NULL,'v','t');"
                     "INSERT INTO resolution_current VALUES('0521111111',1,1,'Active'),('0522222222',2,2,'Active');"
                     "INSERT INTO resolution_decision VALUES(1,5,'E','t','v',1,NULL),(2,5,'E',NULL,'v',1,NULL);"
                     "INSERT INTO resolution_event VALUES(1,NULL,'Activated','Active','c','t','v',1),"
                     "(2,NULL,'Activated','Active','c','t','v',1);")
                  .has_value());
  using K = DatabaseFailureKind;
  const auto holder_length = read_key_generation(c, "0521111111");
  // The number in a failure is the result column, counted from 0: generation id, matching
  // fingerprint, holder fingerprint, holder count.
  EXPECT_EQ(holder_length, std::unexpected(DatabaseFailure::of(K::Conversion, 2, "invalid holder fingerprint length")));
  // Both wrong: the matching fingerprint is reported.
  EXPECT_EQ(read_key_generation(c, "0522222222"),
            std::unexpected(DatabaseFailure::of(K::Conversion, 1, "invalid fingerprint length")));
  // A wrong type and a wrong length are different failures: text where a blob belongs is
  // UnexpectedType, a blob of 31 or 33 bytes is a Conversion failure.
  EXPECT_EQ(read_key_generation(c, "0523333333"), std::unexpected(DatabaseFailure::of(K::UnexpectedType, 1)));
  // Both fingerprints are well formed here, so the reader gets as far as the count and must not
  // read its NULL as 0.
  EXPECT_EQ(read_key_generation(c, "0524444444"), std::unexpected(DatabaseFailure::of(K::UnexpectedType, 3)));

  auto complete = read_key_resolution(c, "0521111111");
  ASSERT_TRUE(complete.has_value() && *complete);
  // NULL is allowed in the two previous-id columns, and a first decision or event reads as having
  // no predecessor.
  EXPECT_EQ((*complete)->previous_decision_id, std::nullopt);
  EXPECT_EQ((*complete)->previous_event_id, std::nullopt);
  // Column 5 is the decision's activated_at, the one value in which this key's data falls short of
  // the complete key above.
  EXPECT_EQ(read_key_resolution(c, "0522222222"), std::unexpected(DatabaseFailure::of(K::UnexpectedType, 5)));
  auto none = read_key_resolution(c, "0529999999");
  EXPECT_TRUE(none.has_value() && !*none);
}

TEST(KeyReaderShapes, PhoneEntryKindsAndHolderRowsAreChecked) {
  // Kinds match exactly, including case, and the id must be positive: 7 passes, 0 and -3 do not.
  // The unknown kinds come with the valid ids 1 and 2, so the text alone is what gets them
  // refused.
  const std::tuple<std::string_view, std::int64_t, std::optional<PhoneRef>> kinds[] = {
      {"Imported", 1, PhoneRef{PhoneRef::Kind::Imported, 1}},
      {"App", 7, PhoneRef{PhoneRef::Kind::App, 7}},
      {"imported", 1, std::nullopt},
      {"App", 0, std::nullopt},
      {"App", -3, std::nullopt},
      {"Manual", 2, std::nullopt},
      {"", 2, std::nullopt},
  };
  for (const auto& [text, id, expected] : kinds) {
    auto parsed = parse_phone_entry_kind(text, id);
    if (expected) {
      EXPECT_EQ(parsed, *expected) << text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << text;
      EXPECT_EQ(parsed.error().kind, DatabaseFailureKind::Conversion) << text;
    }
  }

  auto c = sqlite::Connection::open(":memory:").value();
  // Each query supplies one literal row in the mapper's column order: contact, entry id, ordinal,
  // raw text, parameters, kind. A NULL or a value of the wrong type is UnexpectedType; a
  // well-typed value that makes no sense, such as entry id 0, is Conversion.
  const std::pair<const char*, std::optional<DatabaseFailureKind>> rows[] = {
      {"SELECT 4, 9, 2, 'raw', 'TYPE=CELL', 'App'", std::nullopt},
      {"SELECT 4, 0, 2, 'raw', '', 'App'", DatabaseFailureKind::Conversion},
      {"SELECT 4, 9, 2, 'raw', '', 'imported'", DatabaseFailureKind::Conversion},
      {"SELECT 4, 9, 2, 'raw', '', NULL", DatabaseFailureKind::UnexpectedType},
      {"SELECT 4, 9, 'two', 'raw', '', 'Imported'", DatabaseFailureKind::UnexpectedType},
      {"SELECT 4, 9, 2, 'raw', NULL, 'Imported'", DatabaseFailureKind::UnexpectedType},
  };
  for (const auto& [sql, failure] : rows) {
    auto s = c.prepare(sql).value();
    auto row = map_holder_phone_row(s);
    if (!failure) {
      ASSERT_TRUE(row.has_value() && *row) << sql;
      // The kind is the last column of the row but the first field of the struct.
      EXPECT_EQ(**row, (HolderPhoneRow{PhoneRef::Kind::App, 4, 9, 2, "raw", "TYPE=CELL"}));
      // The mapper steps the statement itself. After the single row a further call succeeds with
      // an empty value, which is the end mark that holder_rows() relies on.
      auto end = map_holder_phone_row(s);
      ASSERT_TRUE(end.has_value()) << sql;
      EXPECT_EQ(*end, std::nullopt);
    } else {
      ASSERT_FALSE(row.has_value()) << sql;
      EXPECT_EQ(row.error().kind, *failure) << sql;
    }
  }
}

TEST(KeyReaderShapes, AHolderStreamThatFailsRaisesTheFlag) {
  auto c = sqlite::Connection::open(":memory:").value();
  domain::MatchRow row;
  row.type_text = "Pay to merchant";
  row.matching_field = domain::MatchRowField{0, ""};
  row.phone = domain::MatchRowPhone{0, 0, std::string("0521234567")};
  // SQLite names the column of a VALUES list column1. The text 'x' between two integers makes the
  // second row unreadable as a contact id, so 3 is the one id that gets through.
  auto s = c.prepare("SELECT column1 FROM (VALUES (3), ('x'), (9));").value();
  bool failed = false;
  // One id was read against a stated count of 3, so the count check fails too. The returned error
  // names the mismatch, and only the flag tells that the stream itself broke.
  EXPECT_EQ(match_key_row_digest(row, 3, s, failed),
            std::unexpected(domain::MatchDigestFailure::HolderCountMismatch));
  EXPECT_TRUE(failed);
  // The flag stands even when the rows read happen to match the count.
  failed = false;
  // The same statement runs again from its first row. With a stated count of 1 the single id read
  // satisfies the check and a digest comes back, although the stream was cut short. A caller must
  // therefore look at the flag before it uses the digest.
  EXPECT_TRUE(match_key_row_digest(row, 1, s, failed).has_value());
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tovren::committed
