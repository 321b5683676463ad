// The reads of a sealed contact preview over scratch databases written by
// hand: the staged card record and its detail, the card list and search,
// a card's phones and properties, the key holders, the shared keys, the
// conflict and transition summaries, and what their pages share (cursor
// store, row budget, reply caps). The workspace is an in-memory database
// with the two tables the jobs read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application/import/preview/contact_cards.h"
#include "application/import/preview/contact_keys.h"
#include "application/import/preview/contact_paging.h"
#include "contact_fixture.h"

namespace tovren::import_preview {
namespace {

using test::code_of;
using Json = json::Json;

// Each test writes its rows through the fixture's add helpers and exec, calls seal_contacts, and
// then takes a job from job() that it hands to the run functions. workspace_reads_ and
// workspace_code_ are state shared with the workspace read: the first counts the reads, the second
// makes them fail with the code it holds.
class ContactPages : public test::ContactFixture {
 protected:
  // The reply, or a failing assertion with the code.
  static Json reply(const PreviewResult<Json>& result) {
    // EXPECT is needed here because the fatal ASSERT macros return without a value and so do not
    // compile in a function that returns Json.
    EXPECT_TRUE(result.has_value()) << code_of(result);
    // On a refusal the caller gets a null Json, so the error result is not dereferenced after the
    // failed expectation.
    return result ? *result : Json();
  }
  // Works for card listings, whose rows carry card_ordinal. Phone, property and key rows have
  // other fields and are compared directly in their tests.
  static std::vector<std::int64_t> ordinals(const Json& page) {
    std::vector<std::int64_t> out;
    for (const Json& row : page["rows"]) out.push_back(row["card_ordinal"].get<std::int64_t>());
    return out;
  }
  // Turns the JSON null of a last page into nullopt, so the result can be passed straight back as
  // the cursor argument of the next call. The member has to be present, since a const lookup does
  // not add a missing one.
  static std::optional<std::string> next(const Json& page) {
    if (page["next_cursor_handle"].is_null()) return std::nullopt;
    return page["next_cursor_handle"].get<std::string>();
  }
  // SQLite then skips CHECK constraints on later writes of this connection, which lets a test
  // store values the table would refuse. It has to run before the inserts that depend on it.
  void ignore_checks() { exec("PRAGMA ignore_check_constraints = ON"); }
};

// ---------------------------------------------------------------- shared

TEST(ContactPaging, LiteralsAndNul) {
  // A quote inside the text is doubled, the SQL way to keep it from ending the literal.
  EXPECT_EQ(sql_text_literal("O'Neil"), "'O''Neil'");
  EXPECT_EQ(sql_text_literal(""), "''");
  // The bytes are four two-byte UTF-8 characters, which must come through unescaped and unchanged
  // between the quotes.
  EXPECT_EQ(sql_text_literal("\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9"), "'\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9'");
  std::array<std::uint8_t, 32> hash{};
  hash[0] = 0xab;
  hash[31] = 0x0f;
  const std::string blob = sql_blob_literal(hash);
  // X and the opening quote are 2 characters, 32 bytes give 64 hex digits, and the closing quote
  // makes 67. The last byte therefore stands at offsets 64 and 65.
  EXPECT_EQ(blob.size(), 67u);
  EXPECT_EQ(blob.substr(0, 4), "X'AB");
  EXPECT_EQ(blob.substr(64), "0F'");
  // The length is passed explicitly because building the string from the bare literal would stop
  // at the NUL and leave just "a".
  EXPECT_TRUE(contains_nul(std::string("a\0b", 3)));
  EXPECT_FALSE(contains_nul("ab"));
}

// The cap is inclusive: a reply of exactly the cap passes and one byte more is refused, for both
// the page cap and the detail cap.
TEST(ContactPaging, ResponseCaps) {
  // A JSON string of n characters is n + 2 bytes long.
  struct Case {
    std::size_t bytes, cap;
    const char* code;
  };
  const Case cases[] = {{MAX_RESPONSE_BYTES, MAX_RESPONSE_BYTES, ""},
                        {MAX_RESPONSE_BYTES + 1, MAX_RESPONSE_BYTES, "RESPONSE_TOO_LARGE"},
                        {MAX_DETAIL_RESPONSE_BYTES, MAX_DETAIL_RESPONSE_BYTES, ""},
                        {MAX_DETAIL_RESPONSE_BYTES + 1, MAX_DETAIL_RESPONSE_BYTES, "RESPONSE_TOO_LARGE"}};
  // The two quotes that JSON adds are taken off first, so the serialized value is exactly c.bytes
  // long.
  for (const Case& c : cases)
    EXPECT_EQ(code_of(enforce_response_size(Json(std::string(c.bytes - 2, 'a')), c.cap)), c.code) << c.bytes;
}

// Two limits apply together, 100 rows and a byte budget in which each row costs its text plus one
// separator on top of a fixed 128. A first row is taken even when it alone exceeds the budget,
// since a page that took nothing could not advance its cursor.
TEST(ContactPaging, RowBudget) {
  // text is the serialized length of a row, quotes included, so the string itself is two
  // characters shorter.
  const auto rows_of = [](std::size_t count, std::size_t text) {
    return std::vector<Json>(count, Json(std::string(text - 2, 'x')));
  };
  struct Case {
    std::vector<Json> rows;
    // With 101 rows of 10 bytes the sum for 100 rows is 128 + 100 * 11 = 1,228, far below the
    // budget, so it is the row limit that cuts there. No rows give 0 and not an error.
    std::size_t taken;
  };
  // 128 + 3 * (21,000 + 1) = 63,131; a fourth row passes 65,280.
  const Case cases[] = {{{}, 0},
                        {rows_of(101, 10), 100},
                        {rows_of(5, 21'000), 3},
                        {rows_of(2, 70'000), 1},
                        {rows_of(1, 65'280 - 128 - 1), 1}};
  for (const Case& c : cases) {
    auto taken = fit_page_rows(c.rows);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, c.taken) << c.rows.size();
  }
}

// The store holds 64 cursors. Both registering and looking up make an entry the newest, and a new
// entry beyond the limit pushes out the one unused for longest.
TEST(ContactPaging, CursorStoreEvictsTheLeastRecentlyUsed) {
  PreviewCursorStore store;
  auto first = store.register_preview_cursor(Cf20Cursor{"0501111111"});
  auto second = store.register_preview_cursor(Mat20Cursor{7});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // With the two above this makes 64, which fills the store without evicting anything.
  for (int i = 0; i < 62; ++i) ASSERT_TRUE(store.register_preview_cursor(Mat20Cursor{i}).has_value());
  // Looked up, the first is now the newest; the second is the oldest.
  auto found = store.lookup_preview_cursor(*first);
  ASSERT_TRUE(found.has_value());
  // The store keeps cursors of different kinds in one variant, and std::get throws if the kind
  // that comes back is not the one registered.
  EXPECT_EQ(std::get<Cf20Cursor>(*found).key, "0501111111");
  // This is the 65th registration. Without the lookup of the first cursor just before, the first
  // and not the second would be the one to go.
  ASSERT_TRUE(store.register_preview_cursor(Mat20Cursor{99}).has_value());
  EXPECT_EQ(store.size(), 64u);
  EXPECT_EQ(code_of(store.lookup_preview_cursor(*second)), "CURSOR_NOT_FOUND");
  EXPECT_TRUE(store.lookup_preview_cursor(*first).has_value());
  // A second lookup of the same handle still succeeds, so looking up does not use a cursor up.
  EXPECT_TRUE(store.lookup_preview_cursor(*first).has_value());
  EXPECT_EQ(code_of(store.lookup_preview_cursor("")), "CURSOR_NOT_FOUND");
}

// ---------------------------------------------------------------- cards

TEST_F(ContactPages, StagedCardRowsAreReadByColumnNameAndChecked) {
  // The second argument is the stored classification: 0 is New, 1 Duplicate, 2 Invalid and 3
  // Empty. A Duplicate also carries the id of the contact it is linked to.
  add_card(2, 1, "Dup", 5);
  add_card(3, 0, "New");
  ignore_checks();
  // Each row breaks one rule of the reader: card 10 has a classification past the last known value
  // 3, card 11 is a Duplicate without a link, card 12 is New with one, and card 13 is a Duplicate
  // whose link is 0.
  exec("INSERT INTO contact_cards VALUES (10, 10, 4, NULL, 'bad class', 'x', zeroblob(32)), "
       "(11, 11, 1, NULL, 'dup without link', 'x', zeroblob(32)), (12, 12, 0, 7, 'new with link', 'x', zeroblob(32)), "
       "(13, 13, 1, 0, 'link zero', 'x', zeroblob(32))");
  // The name is bound because it holds a NUL, which would end the statement if it were written
  // into the SQL text.
  auto st = conn().prepare("INSERT INTO contact_cards VALUES (14, 14, 0, NULL, ?1, 'x', zeroblob(32))");
  ASSERT_TRUE(st.has_value());
  (void)st->bind_text(1, std::string("a\0b", 3));
  ASSERT_TRUE(st->step().has_value());
  seal_contacts();
  // The columns are selected in a different order from the queries below, so a reader that went by
  // position would put the name where the ordinal belongs.
  auto reordered = read_staged_cards(
      conn(), "SELECT display_name, linked_contact_id, classification, card_ordinal FROM contact_cards WHERE "
              "card_ordinal < 4 ORDER BY card_ordinal ASC;");
  ASSERT_TRUE(reordered.has_value()) << code_of(reordered);
  EXPECT_EQ(*reordered, (std::vector<StagedCardRow>{{2, CardClassification::Duplicate, 5, "Dup"},
                                                    {3, CardClassification::New, std::nullopt, "New"}}));
  // A query of the wrong shape or a row that breaks a rule is answered PREVIEW_UNAVAILABLE, while
  // a NUL in a name gives INVALID_FILTER. The first two queries fail for a missing
  // linked_contact_id column and for a parameter left unbound.
  struct Case {
    std::string sql;
    const char* code;
  };
  const std::string columns = "SELECT card_ordinal, classification, linked_contact_id, display_name FROM contact_cards";
  const Case cases[] = {
      {"SELECT card_ordinal, classification, display_name FROM contact_cards;", "PREVIEW_UNAVAILABLE"},
      {columns + " WHERE card_ordinal = ?1;", "PREVIEW_UNAVAILABLE"},
      {columns + " ORDER BY search_name;", "PREVIEW_UNAVAILABLE"},  // a sort the plan guard refuses
      {columns + " WHERE card_ordinal = 10;", "PREVIEW_UNAVAILABLE"},
      {columns + " WHERE card_ordinal = 11;", "PREVIEW_UNAVAILABLE"},
      {columns + " WHERE card_ordinal = 12;", "PREVIEW_UNAVAILABLE"},
      {columns + " WHERE card_ordinal = 13;", "PREVIEW_UNAVAILABLE"},
      {columns + " WHERE card_ordinal = 14;", "INVALID_FILTER"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(read_staged_cards(conn(), c.sql)), c.code) << c.sql;
}

TEST_F(ContactPages, CardDetailRecord) {
  // The workspace name differs from the staged name on purpose, so the linked name in the reply
  // can be traced to the workspace.
  ws_exec("INSERT INTO contact_effective_state VALUES (7, 'Sara (renamed)')");
  // same_name_count leaves out the card itself and compares names exactly. Cards 1 and 2 count
  // each other, "sara" differs in case and counts none, and cards 4 and 5 match although their
  // classifications differ. "No name" and the empty name count as no name at all, so those pairs
  // give 0.
  add_card(1, 0, "Sara");
  add_card(2, 1, "Sara", 7);
  add_card(3, 0, "sara");
  add_card(4, 2, "O'Neil");
  add_card(5, 3, "O'Neil");
  add_card(6, 0, "No name");
  add_card(7, 0, "No name");
  add_card(8, 0, "");
  add_card(9, 0, "");
  add_property(1, 1, "N", std::nullopt, "N:Sara;;;;");
  // A phone is also a property of its card, which is why card 1 ends up with a property_count of 2
  // and a phone_count of 1.
  add_phone(1, 2);
  const std::array<std::uint8_t, 32> g1{}, g2{1};
  // The groups are inserted with the higher key first, while the reply for card 1 lists 0501111111
  // before 0509999999, so the order is by key and not by insertion.
  exec("INSERT INTO matching_shared_identical_content_keys VALUES ('0509999999', " + sql_blob_literal(g1) + ", 1), "
       "('0501111111', " + sql_blob_literal(g2) + ", 1)");
  // Card 3 belongs to the group whose lowest card is 1. Its own detail must therefore show
  // lowest_card_ordinal 1 and not 3.
  exec("INSERT INTO matching_shared_ic_cards VALUES ('0509999999', " + sql_blob_literal(g1) + ", 1, 1), "
       "('0509999999', " + sql_blob_literal(g1) + ", 1, 3), ('0501111111', " + sql_blob_literal(g2) + ", 1, 1)");
  seal_contacts();

  ContactJob first_job = job();
  // The whole reply is compared as text, which fixes the order of its members as well as their
  // values, and that absent links are written as null.
  EXPECT_EQ(json::dump(reply(run_card_job(first_job, 1))),
            R"({"card_ordinal":1,"display_name":"Sara","classification":"New","linked_contact_id":null,)"
            R"("linked_display_name":null,"same_name_count":1,"identical_groups":[{"key":"0501111111",)"
            R"("lowest_card_ordinal":1},{"key":"0509999999","lowest_card_ordinal":1}],"property_count":2,)"
            R"("phone_count":1})");
  struct Case {
    std::uint32_t ordinal;
    const char* classification;
    Json linked_id, linked_name;
    std::uint32_t same;
  };
  const Case cases[] = {{2, "Duplicate", 7, "Sara (renamed)", 1}, {3, "New", nullptr, nullptr, 0},
                        {4, "Invalid", nullptr, nullptr, 1},      {5, "Empty", nullptr, nullptr, 1},
                        {6, "New", nullptr, nullptr, 0},          {8, "New", nullptr, nullptr, 0}};
  for (const Case& c : cases) {
    ContactJob j = job();
    const Json card = reply(run_card_job(j, c.ordinal));
    EXPECT_EQ(card["classification"], c.classification) << c.ordinal;
    EXPECT_EQ(card["linked_contact_id"], c.linked_id) << c.ordinal;
    EXPECT_EQ(card["linked_display_name"], c.linked_name) << c.ordinal;
    EXPECT_EQ(card["same_name_count"], c.same) << c.ordinal;
    EXPECT_EQ(card["property_count"], 0u + (c.ordinal == 1 ? 2 : 0));
  }
  ContactJob j = job();
  EXPECT_EQ(reply(run_card_job(j, 3))["identical_groups"], Json::parse(R"([{"key":"0509999999","lowest_card_ordinal":1}])"));
  // A card in no group gives an empty array rather than null or a missing member.
  EXPECT_EQ(reply(run_card_job(j, 4))["identical_groups"], Json::array());
}

// Besides the codes this fixes when the workspace is read. An ordinal with no card is refused
// before any read, while an existing card costs one read even when it has no link.
TEST_F(ContactPages, CardDetailRefusals) {
  // The card links to contact 9, which is not written to the workspace, so the linked name cannot
  // be found and the detail is refused.
  add_card(1, 1, "Gone", 9);
  add_card(2, 0, "Here");
  seal_contacts();
  ContactJob j = job();
  struct Case {
    std::uint32_t ordinal;
    const char* code;
    int workspace_reads;
  };
  const Case cases[] = {{0, "INVALID_FILTER", 0},
                        {4'294'967'295u, "INVALID_FILTER", 0},
                        {1, "PREVIEW_UNAVAILABLE", 1},
                        {2, "", 1}};
  for (const Case& c : cases) {
    // The counter adds up over calls and has to start at zero for each case.
    workspace_reads_ = 0;
    EXPECT_EQ(code_of(run_card_job(j, c.ordinal)), c.code) << c.ordinal;
    EXPECT_EQ(workspace_reads_, c.workspace_reads) << c.ordinal;
  }
  // A workspace that cannot be read fails a New card too.
  workspace_code_ = "PERSISTENCE_UNAVAILABLE";
  EXPECT_EQ(code_of(run_card_job(j, 2)), "PERSISTENCE_UNAVAILABLE");
}

TEST_F(ContactPages, CardDetailCap) {
  // The record of card 1 with an empty name is `base` bytes; a name of n
  // ASCII letters adds n.
  add_card(1, 0, "");
  // The name alone has as many bytes as the cap, so with the rest of the record around it the
  // reply must exceed it.
  add_card(2, 0, std::string(MAX_DETAIL_RESPONSE_BYTES, 'a'));
  seal_contacts();
  ContactJob j = job();
  // The size is measured and not written as a number, so the test still holds if the record gains
  // a member. Both ordinals used here have one digit and the letters need no JSON escapes, so the
  // name length is all that changes the size.
  const std::size_t base = json::dump(reply(run_card_job(j, 1))).size();
  EXPECT_EQ(code_of(run_card_job(j, 2)), "RESPONSE_TOO_LARGE");
  // The exact name lengths depend on base, which is known only after a first preview was sealed
  // and read, so the cards are written a second time and sealed again.
  rebuild(2);
  identify_contacts();
  // base + (cap - base) is exactly the cap and passes. The next card has one letter more and is
  // refused.
  add_card(1, 0, std::string(MAX_DETAIL_RESPONSE_BYTES - base, 'a'));
  add_card(2, 0, std::string(MAX_DETAIL_RESPONSE_BYTES - base + 1, 'a'));
  seal_contacts();
  ContactJob k = job();
  EXPECT_EQ(code_of(run_card_job(k, 1)), "");
  EXPECT_EQ(code_of(run_card_job(k, 2)), "RESPONSE_TOO_LARGE");
}

TEST_F(ContactPages, CardListByClassification) {
  ws_exec("INSERT INTO contact_effective_state VALUES (5, 'Old')");
  // i % 4 goes through the classifications evenly: 1 and 5 are Duplicate, 2 and 6 Invalid, 3 and 7
  // Empty, 4 and 8 New. The Duplicates alone get a link, as the row check demands.
  for (std::uint32_t i = 1; i <= 8; ++i) add_card(i, static_cast<int>(i % 4), "c" + std::to_string(i), i % 4 == 1 ? std::optional<std::int64_t>(5) : std::nullopt);
  seal_contacts();
  ContactJob j = job();
  struct Case {
    std::optional<std::string> filter;
    std::vector<std::int64_t> cards;
    const char* code;
  };
  // A filter has to match a classification name exactly, with no trimming and no change of case.
  // To list all cards the filter is left out: neither the empty string nor "All" stands for that.
  const Case cases[] = {{std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
                        {"New", {4, 8}, ""},
                        {"Duplicate", {1, 5}, ""},
                        {"Invalid", {2, 6}, ""},
                        {"Empty", {3, 7}, ""},
                        {"new", {}, "INVALID_FILTER"},
                        {" New", {}, "INVALID_FILTER"},
                        {"New ", {}, "INVALID_FILTER"},
                        {"", {}, "INVALID_FILTER"},
                        {"All", {}, "INVALID_FILTER"}};
  for (const Case& c : cases) {
    auto page = run_cards_job(j, c.filter, std::nullopt);
    EXPECT_EQ(code_of(page), c.code) << c.filter.value_or("(none)");
    if (page) {
      EXPECT_EQ(ordinals(*page), c.cards);
      EXPECT_FALSE(next(*page));
    }
  }
  EXPECT_EQ(reply(run_cards_job(j, "Duplicate", std::nullopt))["rows"][0]["linked_display_name"], "Old");
}

TEST_F(ContactPages, CardListPagesAndCursors) {
  // One card more than the 100 a page holds, so the second page has exactly one row.
  for (std::uint32_t i = 1; i <= 101; ++i) add_card(i, 0, "n" + std::to_string(i));
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_cards_job(j, std::nullopt, std::nullopt));
  ASSERT_EQ(first["rows"].size(), 100u);
  const std::optional<std::string> handle = next(first);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->size(), 48u);
  // The same handle is used twice to show that continuing a listing does not consume its cursor,
  // so a caller may repeat a request.
  for (int twice = 0; twice < 2; ++twice) {
    const Json second = reply(run_cards_job(j, std::nullopt, handle));
    EXPECT_EQ(ordinals(second), std::vector<std::int64_t>{101});
    EXPECT_FALSE(next(second));
  }
  // A cursor answers only the listing that issued it, and survives a refusal.
  EXPECT_EQ(code_of(run_cards_job(j, "New", handle)), "CURSOR_NOT_FOUND");
  // The query and the cursor each come from valid requests, but a cursor of the plain listing does
  // not carry over to a search, nor to a card's phones below.
  EXPECT_EQ(code_of(run_search_job(j, "n", "ordinal", handle)), "CURSOR_NOT_FOUND");
  EXPECT_EQ(code_of(run_card_phones_job(j, 1, handle)), "CURSOR_NOT_FOUND");
  // An empty handle is a cursor that was not found, not a request for the first page. The two
  // after it have the length of a real handle and one character too many.
  EXPECT_EQ(code_of(run_cards_job(j, std::nullopt, std::string())), "CURSOR_NOT_FOUND");
  EXPECT_EQ(code_of(run_cards_job(j, std::nullopt, std::string(48, 'f'))), "CURSOR_NOT_FOUND");
  EXPECT_EQ(code_of(run_cards_job(j, std::nullopt, std::string(49, 'f'))), "CURSOR_NOT_FOUND");
  EXPECT_EQ(ordinals(reply(run_cards_job(j, std::nullopt, handle))), std::vector<std::int64_t>{101});
}

TEST_F(ContactPages, CardListEmptyAndBudget) {
  // Each record is a little over 21,000 bytes. Three fit in the 65,280 byte budget, while a fourth
  // would bring the sum above 84,000.
  for (std::uint32_t i = 1; i <= 5; ++i) add_card(i, 0, std::string(21'000, static_cast<char>('a' + i)));
  add_card(6, 3, std::string(70'000, 'z'));
  seal_contacts();
  ContactJob j = job();
  workspace_reads_ = 0;
  // No card is Invalid, so the page is empty, yet the workspace is still read once. A workspace
  // failure therefore shows on an empty listing too, as the next call checks.
  EXPECT_EQ(json::dump(reply(run_cards_job(j, "Invalid", std::nullopt))), R"({"rows":[],"next_cursor_handle":null})");
  EXPECT_EQ(workspace_reads_, 1);
  workspace_code_ = "PERSISTENCE_UNAVAILABLE";
  EXPECT_EQ(code_of(run_cards_job(j, "Invalid", std::nullopt)), "PERSISTENCE_UNAVAILABLE");
  // Left set, the code would make the remaining listings fail as well.
  workspace_code_.clear();
  // The budget cuts after the third record; the next page starts at the fourth.
  const Json first = reply(run_cards_job(j, "New", std::nullopt));
  EXPECT_EQ(ordinals(first), (std::vector<std::int64_t>{1, 2, 3}));
  const Json second = reply(run_cards_job(j, "New", next(first)));
  EXPECT_EQ(ordinals(second), (std::vector<std::int64_t>{4, 5}));
  EXPECT_FALSE(next(second));
  // A first record over the budget is carried, and the reply is then too large.
  EXPECT_EQ(code_of(run_cards_job(j, "Empty", std::nullopt)), "RESPONSE_TOO_LARGE");
}

TEST_F(ContactPages, SearchMatchesAndOrders) {
  // Written as UTF-8 bytes, so the query and the stored names are the same whatever encoding the
  // compiler assumes for the source.
  const std::string sara = "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9";  // سارة
  add_card(1, 0, "zed " + sara);
  add_card(2, 0, "Ann");
  add_card(3, 0, "ann");
  add_card(4, 0, sara);
  add_card(5, 0, "O'Neil");
  add_card(6, 0, "Ann");
  add_card(7, 0, "50%_off");
  seal_contacts();
  ContactJob j = job();
  struct Case {
    std::string query, sort;
    std::vector<std::int64_t> cards;
    const char* code;
  };
  // The query is a plain substring, compared by case: "Ann" finds 2 and 6 but not 3, and % and _
  // match just themselves in card 7, not as LIKE wildcards. Sorting by display_name goes by bytes
  // and then by ordinal, so "nn" gives 2, 6, 3 because "A" comes before "a".
  const Case cases[] = {{sara, "ordinal", {1, 4}, ""},
                        {sara, "display_name", {1, 4}, ""},
                        {"Ann", "ordinal", {2, 6}, ""},
                        {"nn", "display_name", {2, 6, 3}, ""},
                        {"ann", "ordinal", {3}, ""},
                        {"'", "ordinal", {5}, ""},
                        {"O'N", "ordinal", {5}, ""},
                        {" ", "ordinal", {1}, ""},
                        {"%", "ordinal", {7}, ""},
                        {"_", "ordinal", {7}, ""},
                        {"nobody", "ordinal", {}, ""},
                        {"", "ordinal", {}, "INVALID_FILTER"},
                        {std::string("a\0", 2), "ordinal", {}, "INVALID_FILTER"},
                        {"Ann", "Ordinal", {}, "INVALID_FILTER"},
                        {"Ann", "display-name", {}, "INVALID_FILTER"},
                        {"Ann", "", {}, "INVALID_FILTER"}};
  for (const Case& c : cases) {
    auto page = run_search_job(j, c.query, c.sort, std::nullopt);
    EXPECT_EQ(code_of(page), c.code) << c.query << "/" << c.sort;
    if (page) { EXPECT_EQ(ordinals(*page), c.cards) << c.query << "/" << c.sort; }
  }
  // The empty query is refused before the sort.
  EXPECT_EQ(code_of(run_search_job(j, "", "bad", std::nullopt)), "INVALID_FILTER");
}

TEST_F(ContactPages, SearchContinuesInDisplayNameOrder) {
  // Two cards of the same long name: the budget cuts between them.
  const std::string name(40'000, 'q');
  // Card 3 is written before card 1, so the order of the equal names must come from the ordinal
  // and not from insertion.
  add_card(3, 0, name);
  add_card(1, 0, name);
  add_card(2, 0, "q");
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_search_job(j, "q", "display_name", std::nullopt));
  // "q" is a prefix of the long name and sorts first, then card 1 fits with about 40,000 bytes,
  // and card 3 would pass the budget. The cursor has to hold the ordinal beside the name: with the
  // name alone, the next page would skip card 3 or repeat card 1.
  EXPECT_EQ(ordinals(first), (std::vector<std::int64_t>{2, 1}));
  ASSERT_TRUE(next(first));
  const Json second = reply(run_search_job(j, "q", "display_name", next(first)));
  EXPECT_EQ(ordinals(second), std::vector<std::int64_t>{3});
  EXPECT_FALSE(next(second));
  // A search cursor is bound to the exact query and the sort. Another letter case, a trailing
  // space or the other sort makes it unknown.
  for (const auto& [query, sort] : std::vector<std::pair<std::string, std::string>>{
           {"Q", "display_name"}, {"q ", "display_name"}, {"q", "ordinal"}})
    EXPECT_EQ(code_of(run_search_job(j, query, sort, next(first))), "CURSOR_NOT_FOUND") << query << sort;
  EXPECT_EQ(code_of(run_cards_job(j, std::nullopt, next(first))), "CURSOR_NOT_FOUND");
}

// ---------------------------------------------------------------- phones and properties

TEST_F(ContactPages, CardPhonesAndProperties) {
  add_card(1, 0, "a");
  add_card(2, 0, "b");
  add_property(1, 1, "N", "Sara", "N:Sara;;;;");
  add_property(1, 2, "NOTE", std::nullopt, "NOTE:");
  // The last numbers are the stored state and reason: 0 and 0 read as Valid and Eligible, 2 and 8
  // as UnsupportedFormat and TooFewDigits. The second phone has no normalized key, which the reply
  // shows as null.
  add_phone(1, 3, 0, 0);
  add_phone(1, 4, 2, 8, "12");
  seal_contacts();
  ContactJob j = job();
  const Json phones = reply(run_card_phones_job(j, 1, std::nullopt));
  EXPECT_EQ(json::dump(phones),
            R"({"card_ordinal":1,"rows":[{"property_ordinal":3,"source_order":3,"raw_value":"050-1234567",)"
            R"("parameters_raw":"CELL","state":"Valid","reason":"Eligible","normalized_key":"0501234567"},)"
            R"({"property_ordinal":4,"source_order":4,"raw_value":"12","parameters_raw":"CELL",)"
            R"("state":"UnsupportedFormat","reason":"TooFewDigits","normalized_key":null}],"next_cursor_handle":null})");
  const Json properties = reply(run_card_properties_job(j, 1, std::nullopt));
  // The two phones are properties of the card as well, so they are listed beside N and NOTE.
  ASSERT_EQ(properties["rows"].size(), 4u);
  EXPECT_EQ(json::dump(properties["rows"][0]),
            R"({"property_ordinal":1,"name_raw":"N","parameters_raw":"","decoded_value":"Sara",)"
            R"("recognized_name":"N","logical_line_raw":"N:Sara;;;;","n_family":"part","n_given":"part",)"
            R"("n_middle":"part","n_prefix":"part","n_suffix":"part"})");
  // The five name parts belong to the N property. Other properties still carry the members, as
  // null, and an absent decoded value is null too and not an empty string.
  EXPECT_EQ(json::dump(properties["rows"][1]),
            R"({"property_ordinal":2,"name_raw":"NOTE","parameters_raw":"","decoded_value":null,)"
            R"("recognized_name":"NOTE","logical_line_raw":"NOTE:","n_family":null,"n_given":null,)"
            R"("n_middle":null,"n_prefix":null,"n_suffix":null})");
  // Card 2 exists but has no phones, which is an empty page. A card that does not exist is refused
  // instead, as the cases below show.
  EXPECT_EQ(json::dump(reply(run_card_phones_job(j, 2, std::nullopt))),
            R"({"card_ordinal":2,"rows":[],"next_cursor_handle":null})");
  struct Case {
    std::uint32_t ordinal;
    const char* code;
  };
  // Ordinals start at 1 and the highest card is 2, so 0, 3 and the largest 32-bit value all name
  // no card.
  for (const Case& c : {Case{0, "INVALID_FILTER"}, Case{3, "INVALID_FILTER"}, Case{4'294'967'295u, "INVALID_FILTER"}}) {
    EXPECT_EQ(code_of(run_card_phones_job(j, c.ordinal, std::nullopt)), c.code);
    EXPECT_EQ(code_of(run_card_properties_job(j, c.ordinal, std::nullopt)), c.code);
  }
  // Both the ordinal and the handle are bad here, and the code shows that the ordinal is checked
  // first.
  EXPECT_EQ(code_of(run_card_phones_job(j, 0, std::string(48, '0'))), "INVALID_FILTER");
}

TEST_F(ContactPages, CardRowPagesAndCursors) {
  add_card(3, 0, "a");
  add_card(4, 0, "b");
  // These phones also give card 3 101 properties, so the property listing below has a second page
  // and a cursor of its own.
  for (std::uint32_t i = 1; i <= 101; ++i) add_phone(3, i);
  add_phone(4, 1);
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_card_phones_job(j, 3, std::nullopt));
  ASSERT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(first["rows"][99]["property_ordinal"], 100);
  const Json second = reply(run_card_phones_job(j, 3, next(first)));
  ASSERT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["rows"][0]["property_ordinal"], 101);
  EXPECT_FALSE(next(second));
  // The cursor is tied to both the kind of row and the card: the phone cursor of card 3 answers
  // neither the properties of card 3 nor the phones of card 4.
  EXPECT_EQ(code_of(run_card_properties_job(j, 3, next(first))), "CURSOR_NOT_FOUND");
  EXPECT_EQ(code_of(run_card_phones_job(j, 4, next(first))), "CURSOR_NOT_FOUND");
  const Json properties = reply(run_card_properties_job(j, 3, std::nullopt));
  EXPECT_EQ(code_of(run_card_phones_job(j, 3, next(properties))), "CURSOR_NOT_FOUND");
  EXPECT_EQ(reply(run_card_properties_job(j, 3, next(properties)))["rows"].size(), 1u);
}

TEST_F(ContactPages, CardRowsThatCannotBeRead) {
  add_card(1, 0, "a");
  add_property(1, 1, "NOTE", std::string("x\0y", 3), "NOTE:x");
  add_card(2, 0, "b");
  // The NUL is in the raw line this time, where it makes the page unreadable, unlike one in the
  // decoded value.
  add_property(2, 1, "NOTE", "v", std::string("NOTE:\0", 6));
  add_card(3, 0, "c");
  for (std::uint32_t i = 1; i <= 100; ++i) add_phone(3, i);
  // The bad phone is the 101st row and would not appear on the first page. That page is refused
  // all the same, because the read goes one row past the page to learn whether another follows.
  add_phone(3, 101, 0, 0, std::string("05\0", 3));
  add_card(4, 0, "d");
  add_card(5, 0, "e");
  ignore_checks();
  add_property(4, 1);
  // The row has state 4 together with reason 0 and no key. It is inserted directly since the
  // table's checks are off from here on.
  exec("INSERT INTO card_phone_entries VALUES (4, 1, 1, '0', '', 4, 0, NULL)");
  add_property(5, 1);
  // The source order 4294967296 is one more than an unsigned 32-bit integer can hold, so the
  // reader has to refuse it rather than let it wrap to 0.
  exec("INSERT INTO card_phone_entries VALUES (5, 1, 4294967296, '0', '', 1, 1, NULL)");
  seal_contacts();
  ContactJob j = job();
  // A NUL in decoded_value passes through.
  EXPECT_EQ(reply(run_card_properties_job(j, 1, std::nullopt))["rows"][0]["decoded_value"], std::string("x\0y", 3));
  struct Case {
    bool phones;
    std::uint32_t card;
  };
  for (const Case& c : {Case{false, 2}, Case{true, 3}, Case{true, 4}, Case{true, 5}}) {
    auto page = c.phones ? run_card_phones_job(j, c.card, std::nullopt) : run_card_properties_job(j, c.card, std::nullopt);
    EXPECT_EQ(code_of(page), "PREVIEW_UNAVAILABLE") << c.card;
  }
}

// ---------------------------------------------------------------- keys

TEST_F(ContactPages, KeyHolders) {
  ws_exec("INSERT INTO contact_effective_state VALUES (12, 'Committed Sara'), (30, 'Other')");
  add_card(2, 0, "Staged Sara");
  add_card(9, 0, "Staged Ann");
  add_key("0501111111", 0);
  // Holder kind 1 is a staged card and 0 a committed contact. They are written out of order, and
  // the reply puts the committed contact first and then the cards by id.
  add_holder("0501111111", 1, 9, true);
  add_holder("0501111111", 0, 12);
  add_holder("0501111111", 1, 2);
  // A key without a state leaves resolution_state out of the reply altogether, where other absent
  // values in these replies are written as null.
  add_key("0502222222", std::nullopt);
  add_holder("0502222222", 0, 30);
  add_key("0503333333", 3);
  // Contact 44 is not in the workspace, so this holder has no name to show and the whole page is
  // refused.
  add_holder("0503333333", 0, 44);
  seal_contacts();
  ContactJob j = job();
  EXPECT_EQ(json::dump(reply(run_key_holders_job(j, "0501111111", std::nullopt))),
            R"({"key":"0501111111","resolution_state":"Active","holder_count":3,"additional_count":1,"rows":[)"
            R"({"kind":"committed_contact","id":12,"display_name":"Committed Sara","is_additional":false},)"
            R"({"kind":"staged_card","id":2,"display_name":"Staged Sara","is_additional":false},)"
            R"({"kind":"staged_card","id":9,"display_name":"Staged Ann","is_additional":true}],)"
            R"("next_cursor_handle":null})");
  const Json undecided = reply(run_key_holders_job(j, "0502222222", std::nullopt));
  EXPECT_FALSE(undecided.contains("resolution_state"));
  workspace_reads_ = 0;
  // An unknown key is an empty page and not a refusal. The quote in it also checks that the key
  // reaches the SQL as an escaped literal.
  EXPECT_EQ(json::dump(reply(run_key_holders_job(j, "nothing'here", std::nullopt))),
            R"({"key":"nothing'here","holder_count":0,"additional_count":0,"rows":[],"next_cursor_handle":null})");
  EXPECT_EQ(workspace_reads_, 1);
  struct Case {
    std::string key;
    const char* code;
  };
  const Case cases[] = {{"", "INVALID_FILTER"}, {std::string("05\0", 3), "INVALID_FILTER"},
                        {"0503333333", "PREVIEW_UNAVAILABLE"}};  // a committed holder the workspace lacks
  for (const Case& c : cases) EXPECT_EQ(code_of(run_key_holders_job(j, c.key, std::nullopt)), c.code) << c.key;
}

TEST_F(ContactPages, KeyHolderPages) {
  add_key("0501111111", 0);
  add_key("0502222222", 0);
  for (std::uint32_t i = 1; i <= 101; ++i) {
    add_card(i, 0, "c" + std::to_string(i));
    // The one additional holder is the last of the 101, so it falls on the second page.
    add_holder("0501111111", 1, i, i == 101);
  }
  add_holder("0502222222", 1, 1);
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_key_holders_job(j, "0501111111", std::nullopt));
  ASSERT_EQ(first["rows"].size(), 100u);
  // The counts cover the whole key and not the page: 101 here with 100 rows shown. The second page
  // likewise reports its one additional holder.
  EXPECT_EQ(first["holder_count"], 101);
  const Json second = reply(run_key_holders_job(j, "0501111111", next(first)));
  ASSERT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["rows"][0]["id"], 101);
  EXPECT_EQ(second["rows"][0]["is_additional"], true);
  EXPECT_EQ(second["additional_count"], 1);
  EXPECT_FALSE(next(second));
  // Both keys exist and card 1 holds each of them, yet a cursor stays with the key that issued it.
  EXPECT_EQ(code_of(run_key_holders_job(j, "0502222222", next(first))), "CURSOR_NOT_FOUND");
  // The key is checked before the cursor.
  EXPECT_EQ(code_of(run_key_holders_job(j, "", std::string(48, 'a'))), "INVALID_FILTER");
}

TEST_F(ContactPages, SharedKeysSections) {
  // high starts with 0xff and so sorts after low. Its group is inserted first and has the smaller
  // lowest card, 2 against 7, so a reply that lists low first can only have been ordered by the
  // hash.
  const std::array<std::uint8_t, 32> low{}, high{0xff};
  exec("INSERT INTO matching_shared_in_file_keys VALUES ('0501111111', 1), ('0501111111', 2), ('0502222222', 3), "
       "('0502222222', 4), ('0502222222', 5)");
  exec("INSERT INTO matching_shared_staged_vs_committed_keys VALUES ('0503333333')");
  // The counts of a row come from these side tables: two card rows and one contact row for the key
  // give 2 and 1.
  exec("INSERT INTO matching_shared_svc_cards VALUES ('0503333333', 1), ('0503333333', 2)");
  exec("INSERT INTO matching_shared_svc_contacts VALUES ('0503333333', 40)");
  exec("INSERT INTO matching_shared_identical_content_keys VALUES ('0504444444', " + sql_blob_literal(high) +
       ", 2), ('0504444444', " + sql_blob_literal(low) + ", 7)");
  // Cards and contacts are counted per group and not per key. The group of high has cards 2 and 8
  // and no contact, the group of low has card 7 and contact 50.
  exec("INSERT INTO matching_shared_ic_cards VALUES ('0504444444', " + sql_blob_literal(high) + ", 2, 2), "
       "('0504444444', " + sql_blob_literal(high) + ", 2, 8), ('0504444444', " + sql_blob_literal(low) + ", 7, 7)");
  exec("INSERT INTO matching_shared_ic_contacts VALUES ('0504444444', " + sql_blob_literal(low) + ", 7, 50)");
  seal_contacts();
  ContactJob j = job();
  EXPECT_EQ(json::dump(reply(run_shared_keys_job(j, "in_file", std::nullopt))),
            R"({"section":"in_file","rows":[{"key":"0501111111","staged_card_count":2,"committed_contact_count":0},)"
            R"({"key":"0502222222","staged_card_count":3,"committed_contact_count":0}],"next_cursor_handle":null})");
  EXPECT_EQ(json::dump(reply(run_shared_keys_job(j, "staged_vs_committed", std::nullopt))),
            R"({"section":"staged_vs_committed","rows":[{"key":"0503333333","staged_card_count":2,)"
            R"("committed_contact_count":1}],"next_cursor_handle":null})");
  // One row per group of a key, by group hash bytes.
  EXPECT_EQ(json::dump(reply(run_shared_keys_job(j, "identical_content", std::nullopt))),
            R"({"section":"identical_content","rows":[{"key":"0504444444","staged_card_count":1,)"
            R"("committed_contact_count":1,"lowest_card_ordinal":7},{"key":"0504444444","staged_card_count":2,)"
            R"("committed_contact_count":0,"lowest_card_ordinal":2}],"next_cursor_handle":null})");
  // The handle is unknown as well, so INVALID_FILTER shows that the section is checked before the
  // cursor. Section names are matched exactly, like the card filters.
  for (const char* section : {"In_file", "in-file", " in_file", "in_file ", "", "identical"})
    EXPECT_EQ(code_of(run_shared_keys_job(j, section, std::string(48, 'a'))), "INVALID_FILTER") << section;
}

TEST_F(ContactPages, SharedKeyPages) {
  for (int i = 0; i < 101; ++i) {
    // Zero padding keeps all keys at ten characters, so text order equals number order. For i =
    // 100 it adds 5 zeros, which gives 0500000100, the last key.
    const std::string key = "05" + std::string(8 - std::to_string(i).size(), '0') + std::to_string(i);
    exec("INSERT INTO matching_shared_in_file_keys VALUES ('" + key + "', 1), ('" + key + "', 2)");
  }
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_shared_keys_job(j, "in_file", std::nullopt));
  ASSERT_EQ(first["rows"].size(), 100u);
  const Json second = reply(run_shared_keys_job(j, "in_file", next(first)));
  ASSERT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["rows"][0]["key"], "0500000100");
  EXPECT_FALSE(next(second));
  EXPECT_EQ(code_of(run_shared_keys_job(j, "staged_vs_committed", next(first))), "CURSOR_NOT_FOUND");
  EXPECT_EQ(code_of(run_cf20_job(j, next(first))), "CURSOR_NOT_FOUND");
}

TEST_F(ContactPages, IdenticalContentPageBoundaryBetweenGroupsOfOneKey) {
  // Two groups of one key and a budget that cuts between them: the rows are
  // small, so 101 groups of another key come first.
  for (int i = 1; i <= 99; ++i) {
    std::array<std::uint8_t, 32> h{};
    // The first byte makes each hash distinct and puts the groups in the order of i.
    h[0] = static_cast<std::uint8_t>(i);
    exec("INSERT INTO matching_shared_identical_content_keys VALUES ('0501111111', " + sql_blob_literal(h) + ", " +
         std::to_string(i) + ")");
  }
  std::array<std::uint8_t, 32> a{}, b{};
  // a sorts before b although its lowest card is the higher one, 5 against 3, so the row on each
  // side of the cut shows that hash order decides.
  a[0] = 1;
  b[0] = 2;
  exec("INSERT INTO matching_shared_identical_content_keys VALUES ('0502222222', " + sql_blob_literal(a) + ", 5), "
       "('0502222222', " + sql_blob_literal(b) + ", 3)");
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_shared_keys_job(j, "identical_content", std::nullopt));
  // The 99 groups of the first key and the first group of the second fill the page. A cursor
  // holding the key alone would then either skip the last group or return the one before it again.
  ASSERT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(first["rows"][99]["lowest_card_ordinal"], 5);
  const Json second = reply(run_shared_keys_job(j, "identical_content", next(first)));
  ASSERT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["rows"][0]["key"], "0502222222");
  EXPECT_EQ(second["rows"][0]["lowest_card_ordinal"], 3);
}

TEST_F(ContactPages, Cf20ListsActiveKeysWithAdditionalHolders) {
  // A key is listed when it is Active and has at least one additional holder. This one meets both,
  // with a committed contact marked additional and a staged card that is not, hence 2 holders and
  // 1 additional.
  add_key("0501000001", 0);
  add_holder("0501000001", 0, 1, true);
  add_holder("0501000001", 1, 2);
  add_key("0501000002", 0);  // Active, no additional holder
  add_holder("0501000002", 0, 1);
  add_key("0501000003", 1);  // another state
  add_holder("0501000003", 0, 1, true);
  // Without a state the key is left out, even though its holder is additional.
  add_key("0501000004", std::nullopt);
  add_holder("0501000004", 0, 1, true);
  seal_contacts();
  ContactJob j = job();
  EXPECT_EQ(json::dump(reply(run_cf20_job(j, std::nullopt))),
            R"({"rows":[{"key":"0501000001","resolution_state":"Active","holder_count":2,"additional_count":1}],)"
            R"("next_cursor_handle":null})");
}

TEST_F(ContactPages, Cf20ScansBatches) {
  // 250 keys of which only the 240th qualifies.
  for (int i = 1; i <= 250; ++i) {
    // The padding gives keys of equal length in the order of i, so the 240th is 0502000240.
    const std::string key = "0502" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i);
    add_key(key, 0);
    add_holder(key, 0, 1, i == 240);
  }
  seal_contacts();
  ContactJob j = job();
  const Json page = reply(run_cf20_job(j, std::nullopt));
  // The first 239 keys yield no row. A job that stopped after a stretch of keys without a match
  // would return an empty page and lose this one, so it has to read on until the page is full or
  // the keys run out.
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["key"], "0502000240");
  EXPECT_FALSE(next(page));
}

TEST_F(ContactPages, Cf20HandleAfterAFullPage) {
  for (int i = 1; i <= 103; ++i) {
    const std::string key = "0503" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i);
    add_key(key, 0);
    // The first 100 keys fill a page exactly, and the three after them do not qualify.
    add_holder(key, 0, 1, i <= 100);
  }
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_cf20_job(j, std::nullopt));
  ASSERT_EQ(first["rows"].size(), 100u);
  // A full page comes with a handle when keys remain, even if none of them qualifies. A caller
  // must therefore accept an empty page after a handle and stop at the null cursor that comes with
  // it.
  ASSERT_TRUE(next(first));
  EXPECT_EQ(json::dump(reply(run_cf20_job(j, next(first)))), R"({"rows":[],"next_cursor_handle":null})");
  EXPECT_EQ(code_of(run_mat20_job(j, next(first))), "CURSOR_NOT_FOUND");
}

TEST_F(ContactPages, Mat20Accounts) {
  for (int i = 1; i <= 101; ++i) {
    // The id is followed by the five transition counts. They all differ, so two columns swapped in
    // the reply would show.
    exec("INSERT INTO matching_mat20_accounts VALUES (" + std::to_string(i) + ", 1, 2, 3, 4, 5)");
    // The label comes from the workspace and not from the sealed data, so every account of a page
    // needs a row here.
    ws_exec("INSERT INTO account VALUES (" + std::to_string(i) + ", 'ACC-" + std::to_string(i) + "')");
  }
  seal_contacts();
  ContactJob j = job();
  const Json first = reply(run_mat20_job(j, std::nullopt));
  ASSERT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(json::dump(first["rows"][0]),
            R"({"account_label":"ACC-1","unmatched_to_matched":1,"unmatched_to_conflict":2,)"
            R"("matched_to_conflict":3,"matched_to_resolved":4,"resolved_additional":5})");
  const Json second = reply(run_mat20_job(j, next(first)));
  ASSERT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["rows"][0]["account_label"], "ACC-101");
  EXPECT_FALSE(next(second));
  EXPECT_EQ(code_of(run_cf20_job(j, next(first))), "CURSOR_NOT_FOUND");
  // The workspace is read again on each call, so the handle that worked above is now refused: the
  // account it leads to has no label. The cursor itself is still known, or the code would be
  // CURSOR_NOT_FOUND.
  ws_exec("DELETE FROM account WHERE account_id = 101");
  EXPECT_EQ(code_of(run_mat20_job(j, next(first))), "PREVIEW_UNAVAILABLE");
  // An empty label counts as a missing one, and the page is refused rather than shown with a blank
  // account.
  ws_exec("INSERT INTO account VALUES (101, '')");
  EXPECT_EQ(code_of(run_mat20_job(j, next(first))), "PREVIEW_UNAVAILABLE");
}

TEST_F(ContactPages, Mat20EmptyStillReadsTheWorkspace) {
  seal_contacts();
  ContactJob j = job();
  workspace_reads_ = 0;
  EXPECT_EQ(json::dump(reply(run_mat20_job(j, std::nullopt))), R"({"rows":[],"next_cursor_handle":null})");
  // With no accounts there are no labels to look up, but the read still takes place, and the
  // failure below is reported instead of an empty page.
  EXPECT_EQ(workspace_reads_, 1);
  workspace_code_ = "PERSISTENCE_UNAVAILABLE";
  EXPECT_EQ(code_of(run_mat20_job(j, std::nullopt)), "PERSISTENCE_UNAVAILABLE");
}

TEST_F(ContactPages, JobsAnswerTheStateChecks) {
  add_card(1, 0, "a");
  seal_contacts();
  ContactJob j = job();
  // The job was taken while the preview was sealed. It still answers COMMIT_IN_PROGRESS, so the
  // state is checked on each call and not remembered from when the job was made.
  record().state() = staging::staging_state::kCommitting;
  EXPECT_EQ(code_of(run_cards_job(j, std::nullopt, std::nullopt)), "COMMIT_IN_PROGRESS");
  EXPECT_EQ(code_of(run_cf20_job(j, std::nullopt)), "COMMIT_IN_PROGRESS");
  // The state is put back so that the abort alone decides the next answer.
  record().state() = staging::staging_state::kSealed;
  record().scratch()->set_aborted();
  EXPECT_EQ(code_of(run_card_phones_job(j, 1, std::nullopt)), "PREVIEW_UNAVAILABLE");
  // The scratch is still marked aborted, yet the code changes to INTERNAL_ERROR, so a closed
  // connection takes precedence over the abort.
  record().scratch()->close_connection();
  EXPECT_EQ(code_of(run_card_phones_job(j, 1, std::nullopt)), "INTERNAL_ERROR");
  // Without a seal record the answer is NOT_SEALED, whatever became of the scratch database
  // before.
  context_.staging->pipeline.seal_record.reset();
  EXPECT_EQ(code_of(run_search_job(j, "a", "ordinal", std::nullopt)), "NOT_SEALED");
}

}  // namespace
}  // namespace tovren::import_preview
