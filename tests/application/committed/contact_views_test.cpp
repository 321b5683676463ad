// The committed contact readers through the committed views port, over the
// standard history imported through the import road (Amal 0521111111;
// Basel and Dana sharing 0522222222, Dana also 0533333333; Fadi with the
// invalid "12ab"): the search plan's phone terms, the search and the
// contacts page by name and by phone in every form, the summaries of the
// page, removed contacts, stored matching results that are not current, the
// detail and the overview of a contact, and the properties of its card with
// values over the limit withheld. Then the view commands over the same
// port: the argument envelope, the filter and id checks and the reply
// shapes.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "application/committed/committed_views.h"
#include "base/sqlite_query.h"
#include "commands/contact_views.h"
#include "commands/view_request.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace tovren::committed_services {
namespace contact_views_test {
namespace {

using Json = nlohmann::ordered_json;
using domain::ContactFilterDefinition;
using domain::PageDefinition;
using tovren::testing::StandardWorkspace;

// Each row gives a typed query, the key prefixes expected from it and the digit run expected from
// it. A country prefix folds to a leading 0 in the prefix while the run keeps the digits as typed:
// "00970599123456" gives the prefix "0599123456" but a run that still starts with 00970. Three
// digits such as "123" still give the prefix "0123" but no run, and a letter, as in "Ali 0599",
// turns both off.
TEST(ContactPhoneTerms, FoldDigitsAndCountryPrefixes) {
  const struct {
    const char* query;
    // Expected key prefixes in stored key form, with the leading 0. Empty means the query adds no
    // key range to the search.
    std::vector<std::string> prefixes;
    // Expected digits to look for inside a key. It can be empty while a prefix is present, so the
    // two fields are compared separately.
    std::string run;
  } cases[] = {
      {"+972 59-912 3456", {"0599123456"}, "972599123456"},
      {"00970599123456", {"0599123456"}, "00970599123456"},
      {"\xD9\xA0\xD9\xA5\xD9\xA9\xD9\xA9\xD9\xA1\xD9\xA2", {"059912"}, "059912"},  // Arabic-Indic
      {"\xDB\xB0\xDB\xB5\xDB\xB9\xDB\xB9\xDB\xB1\xDB\xB2", {"059912"}, "059912"},  // Extended Arabic-Indic
      {"0599 123", {"0599123"}, "0599123"},
      {"599123456", {"0599123456"}, "599123456"},
      {"123", {"0123"}, ""},
      {"12", {}, ""},
      {"Ali 0599", {}, ""},
      {"Dr. Ali", {}, ""},
      {"(059)", {}, ""},
      {"+", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    const committed::ContactPhoneTerms terms = committed::contact_phone_terms(std::string(c.query));
    EXPECT_EQ(terms.prefixes, c.prefixes) << c.query;
    EXPECT_EQ(terms.digit_run, c.run) << c.query;
  }
  // An absent query is a separate case from the empty string in the table, and it must also leave
  // no phone term.
  EXPECT_FALSE(committed::contact_phone_terms(std::nullopt).any());
}

// Placeholders are numbered as the SQL text is built, so the parameter list must follow the same
// order. A clause added or moved without its parameter would bind the later values to the wrong
// places, which is why positions are checked here one by one.
TEST(ContactSearchPlan, NumbersItsParametersInTheOrderBuilt) {
  Sha256Digest fingerprint{};
  // A fill other than zero makes the blob in the first parameter differ from a default digest, so
  // the check below shows that this fingerprint was passed through.
  fingerprint.fill(7);
  ContactFilterDefinition filter;
  filter.query = "0599 123";
  const committed::ContactSearchPlan plan = committed::contact_search(filter, fingerprint);
  EXPECT_TRUE(plan.has_phone_terms);
  // The fingerprint, the key prefix's range, the digit run, the name's bytes,
  // then the name's range over the two name indexes.
  ASSERT_EQ(plan.param_count, 7u);
  // The later checks index the vector directly, so a wrong size has to stop the test here.
  ASSERT_EQ(plan.params.size(), 7u);
  EXPECT_TRUE(plan.params[0] == committed::sql_blob(fingerprint));
  // A prefix search is written as a range whose end is the prefix with its last character raised
  // by one. The query "0599 123" folds to "0599123", so the range runs from "0599123" to
  // "0599124".
  EXPECT_TRUE(plan.params[1] == committed::sql_text("0599123"));
  EXPECT_TRUE(plan.params[2] == committed::sql_text("0599124"));
  // The digit run equals the prefix here because the query has no country code. It is still a
  // parameter of its own, since it is looked for inside the key and not at its start.
  EXPECT_TRUE(plan.params[3] == committed::sql_text("0599123"));
  // The name side uses the query as typed, so the space stays and the length is 8 bytes, against 7
  // digits on the phone side. The literal has static storage, so the pointer stays valid for the
  // comparison.
  EXPECT_TRUE(plan.params[4] == committed::sql_blob({reinterpret_cast<const std::uint8_t*>("0599 123"), 8}));
  EXPECT_TRUE(plan.params[5] == committed::sql_text("0599 123"));
  EXPECT_TRUE(plan.params[6] == committed::sql_text("0599 124"));
  // With phone terms the statement opens with the phone source. NOT MATERIALIZED asks SQLite to
  // fold the expression into its users as it would a view, so that their conditions can reach the
  // underlying indexes.
  EXPECT_TRUE(plan.sql.starts_with("WITH contact_phone_source AS NOT MATERIALIZED ("));
  EXPECT_NE(plan.sql.find(",\nphone_hits AS ("), std::string::npos);
  EXPECT_NE(plan.sql.find(",\nname_hits AS ("), std::string::npos);
  EXPECT_NE(plan.sql.find("OR c.contact_id IN (SELECT contact_id FROM phone_hits)"), std::string::npos);
  // A contact qualifies by name or by phone. Membership in the union yields one row for a contact
  // found both ways, so neither the page nor the count sees it twice.
  EXPECT_NE(plan.sql.find("c.contact_id IN (SELECT contact_id FROM name_hits UNION SELECT contact_id FROM phone_hits)"),
            std::string::npos);
  // The count reuses the text of the common expressions, so it reads the same seven parameters as
  // the page and cannot drift from the page's conditions.
  EXPECT_TRUE(plan.count_sql.starts_with(plan.sql));
  // Limit and offset take the next two numbers after the plan's seven, so the caller has to bind
  // them last.
  EXPECT_TRUE(plan.ordered_page.ends_with(" LIMIT ?8 OFFSET ?9")) << plan.ordered_page;
  // A name alone: its bytes and its range, no phone tables.
  filter.query = "Ali 0599";
  const committed::ContactSearchPlan names = committed::contact_search(filter, fingerprint);
  EXPECT_FALSE(names.has_phone_terms);
  // Seven parameters shrink to three: the fingerprint, the key range and the run are gone, and the
  // numbering starts again with the name's bytes.
  EXPECT_EQ(names.param_count, 3u);
  EXPECT_TRUE(names.sql.starts_with("WITH name_hits AS ("));
  EXPECT_NE(names.sql.find(",\neligible_contacts AS NOT MATERIALIZED ("), std::string::npos);
  // No name: the page merges the two name indexes and the count needs no
  // plan of its own; with a flag both keep the flag's condition.
  const committed::ContactSearchPlan all = committed::contact_search(ContactFilterDefinition{}, fingerprint);
  EXPECT_EQ(all.param_count, 0u);
  // INDEXED BY makes SQLite refuse to prepare the statement when the index is missing or unusable,
  // so renaming or dropping it breaks this page with an error and not with a slow scan.
  EXPECT_NE(all.ordered_page.find("INDEXED BY ix_contact_display_name"), std::string::npos);
  EXPECT_NE(all.ordered_page.find(" UNION ALL "), std::string::npos);
  // With no condition, the count is taken as the total of contact rows minus a second figure,
  // without going through the eligible contacts.
  EXPECT_TRUE(all.count_sql.starts_with("SELECT (SELECT count(*) FROM contact)-"));
  ContactFilterDefinition flagged;
  flagged.phone_flag = domain::PhoneFlagFilter::Invalid;
  const committed::ContactSearchPlan flags = committed::contact_search(flagged, fingerprint);
  EXPECT_TRUE(flags.count_sql.ends_with(" SELECT count(*) FROM eligible_contacts"));
  // Equal first and last positions mean the text does not occur twice, so the flag adds no further
  // branch to the merge. The next check is the reverse: unequal positions mean the flag's
  // condition occurs at least twice, as it must when both branches carry it.
  EXPECT_EQ(flags.ordered_page.find(" UNION ALL "), flags.ordered_page.rfind(" UNION ALL "));
  EXPECT_NE(flags.ordered_page.find("='invalid'"), flags.ordered_page.rfind("='invalid'"));
  // One nested replace is made for each digit, starting from the given zero and working outwards.
  // U+0660 is the bytes D9 A0 and becomes '0' innermost; U+0669 is D9 A9 and becomes '9'
  // outermost. The other digit block needs a call with its own zero.
  const std::string folded = committed::digit_fold_expression("e", U'\u0660');
  EXPECT_TRUE(folded.starts_with("replace(replace(replace(replace(replace(replace(replace(replace(replace(replace("
                                 "e,'\xD9\xA0','0'),'\xD9\xA1','1')"))
      << folded;
  EXPECT_TRUE(folded.ends_with(",'\xD9\xA9','9')")) << folded;
}

// Holds the views port over the imported workspace, with helpers that turn a search or a page into
// a plain list of names. The list keeps the reply's order, so comparing it checks the sorting as
// well as the membership.
class ContactViewsTest : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  // Declared before the port because members are initialised in declaration order and the port's
  // initialiser reads this one.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  // The port gets the built-in rules, and their fingerprint is what stored phone evaluations are
  // measured against. Tests make results out of date by changing the database and not this object.
  CommittedViews views_{gate_, domain::shared_built_in_rule_set()};

  // Read from the database at each call, so a test that has written since gets the new revision
  // and not one it saw earlier.
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state"); }
  // The values are revision, offset and limit. Without a revision the page is not tied to an
  // earlier one, so this form does not run into the stale check.
  PageDefinition first_page(std::uint32_t limit = 50) { return PageDefinition{std::nullopt, 0, limit}; }

  static ContactFilterDefinition query(std::string text) {
    ContactFilterDefinition filter;
    filter.query = std::move(text);
    return filter;
  }

  // Comparing the count with the number of rows works because the few contacts here fit on one
  // page of 50; a larger data set would break it. A refused search records a failure and returns
  // an empty list, so it cannot pass for a search that found nothing.
  std::vector<std::string> search_names(const std::string& text) {
    auto found = views_.search_contacts(ticket(), query(text), first_page());
    EXPECT_TRUE(found.has_value()) << text << ": " << (found ? "" : found.error().code);
    std::vector<std::string> names;
    if (found) {
      for (const auto& hit : found->rows) names.push_back(hit.display_name);
      EXPECT_EQ(found->count, static_cast<std::int64_t>(names.size())) << text;
    }
    return names;
  }

  // The same reduction for the contacts page. It takes a whole filter so that flags, removed
  // contacts and name prefixes can be tried, and an error is again recorded as a failure and not
  // read as an empty page.
  std::vector<std::string> page_names(const ContactFilterDefinition& filter) {
    auto page = views_.contacts_page(ticket(), filter, first_page());
    EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().code);
    std::vector<std::string> names;
    if (page) {
      for (const auto& row : page->rows) names.push_back(row.display_name);
    }
    return names;
  }

  // Returns the text the statement selects, with an empty string standing for an absent one.
  std::string id_of_text(const std::string& sql) {
    std::string text;
    read_workspace([&](sqlite::Connection& c) { text = sqlite::query_text(c, sql)->value_or(""); });
    return text;
  }

  // Changes the workspace's classified fingerprint and leaves the phone evaluations alone. The
  // matching state as a whole is then out of date while each phone's own evaluation still counts
  // as current, and some tests below depend on that difference.
  void make_matching_not_current() {
    write("UPDATE workspace_state SET classified_fingerprint=zeroblob(32) WHERE singleton=1;");
  }
};

using Names = std::vector<std::string>;

TEST_F(ContactViewsTest, SearchFindsNamesAndPhonesInEveryForm) {
  // Names match by prefix and by exact case: "Da" finds Dana and "da" finds nobody. An empty query
  // puts no condition on the name and lists the four live contacts in name order.
  EXPECT_EQ(search_names("Da"), (Names{"Dana"}));
  EXPECT_EQ(search_names("da"), (Names{}));
  EXPECT_EQ(search_names(""), (Names{"Amal", "Basel", "Dana", "Fadi"}));
  // The folded key is 0522222222, which two contacts share, so one number returns both of them.
  EXPECT_EQ(search_names("+972 52-222 2222"), (Names{"Basel", "Dana"}));
  EXPECT_EQ(search_names("00970521111111"), (Names{"Amal"}));
  // The digits 0521111111 in Arabic-Indic form, which have to be folded before they can match the
  // stored key.
  EXPECT_EQ(search_names("\xD9\xA0\xD9\xA5\xD9\xA2\xD9\xA1\xD9\xA1\xD9\xA1\xD9\xA1\xD9\xA1\xD9\xA1\xD9\xA1"),
            (Names{"Amal"}));
  EXPECT_EQ(search_names("\xDB\xB0\xDB\xB5\xDB\xB3\xDB\xB3"), (Names{"Dana"}));  // the prefix 0533
  EXPECT_EQ(search_names("3333"), (Names{"Dana"}));                           // a run inside the key
  EXPECT_EQ(search_names("12"), (Names{}));  // too short for a phone term; Fadi's "12ab" is not found
  // Brackets and spaces are dropped, leaving the prefix 052222 of the shared key. The bracketed
  // "(059)" on its own is too short to give a term.
  EXPECT_EQ(search_names("(052) 222"), (Names{"Basel", "Dana"}));

  auto hits = views_.search_contacts(ticket(), query("Basel"), first_page());
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->rows.size(), 1u);
  EXPECT_EQ(hits->rows[0].phone_count, 1);
  // This counts the contact's keys that other contacts also hold, not the contacts holding them:
  // Basel's one number is shared, so it is 1.
  EXPECT_EQ(hits->rows[0].shared_key_count, 1);
  EXPECT_EQ(hits->rows[0].phone_flag, "none");
  EXPECT_TRUE(hits->rows[0].introduced_import_id.has_value());
  EXPECT_EQ(hits->revision, revision());
  // The contacts page uses the same plan.
  EXPECT_EQ(page_names(query("+972 52-222 2222")), (Names{"Basel", "Dana"}));
}

// A summary splits a contact's phones into those whose key is shared and the ordinary rest, with a
// count and one sample for each side. Rows come in name order, so Amal, Basel, Dana and Fadi are
// at indexes 0 to 3.
TEST_F(ContactViewsTest, ThePageSummarisesEachContactsPhones) {
  auto page = views_.contacts_page(ticket(), ContactFilterDefinition{}, first_page());
  ASSERT_TRUE(page.has_value()) << page.error().code;
  ASSERT_EQ(page->rows.size(), 4u);
  EXPECT_EQ(page->count, 4);
  const committed::ContactSummary& amal = page->rows[0];
  EXPECT_EQ(amal.display_name, "Amal");
  EXPECT_EQ(amal.origin, "VcfImport");
  EXPECT_TRUE(amal.phones_current);
  EXPECT_EQ(amal.ordinary_phone_count, 1);
  EXPECT_EQ(amal.shared_phone_count, 0);
  EXPECT_EQ(amal.shared_key_count, 0);
  EXPECT_FALSE(amal.shared_phone.has_value());
  const committed::ContactSummary& dana = page->rows[2];
  EXPECT_EQ(dana.display_name, "Dana");
  EXPECT_EQ(dana.phone_count, 2);
  // Dana has one phone of each kind. Her shared number comes first in her detail, yet the ordinary
  // sample is 0533333333, so the sample is chosen by kind and not by position.
  ASSERT_TRUE(dana.ordinary_phone && dana.shared_phone);
  EXPECT_EQ(dana.ordinary_phone->raw, "0533333333");
  EXPECT_EQ(dana.ordinary_phone->key, std::string(StandardWorkspace::kDanaKey));
  EXPECT_EQ(dana.ordinary_phone->state, "Valid");
  EXPECT_EQ(dana.ordinary_phone->reason, "Eligible");
  EXPECT_EQ(dana.ordinary_phone->entry.kind, committed::PhoneRef::Kind::Imported);
  EXPECT_EQ(dana.shared_phone->key, std::string(StandardWorkspace::kSharedKey));
  EXPECT_EQ(dana.shared_phone_count, 1);
  EXPECT_EQ(dana.shared_key_count, 1);
  const committed::ContactSummary& fadi = page->rows[3];
  EXPECT_EQ(fadi.phone_flag, "invalid");
  // An invalid number has no key and so cannot be shared. It still appears as an ordinary phone
  // with its raw text, which lets the reader see what was imported.
  ASSERT_TRUE(fadi.ordinary_phone.has_value());
  EXPECT_EQ(fadi.ordinary_phone->raw, "12ab");
  EXPECT_EQ(fadi.ordinary_phone->key, std::nullopt);

  ContactFilterDefinition shared;
  shared.shared_key_only = true;
  EXPECT_EQ(page_names(shared), (Names{"Basel", "Dana"}));
  ContactFilterDefinition flagged;
  flagged.phone_flag = domain::PhoneFlagFilter::Invalid;
  EXPECT_EQ(page_names(flagged), (Names{"Fadi"}));
  // Any matches contacts that carry some flag, not the whole list, so the three contacts flagged
  // "none" stay out.
  flagged.phone_flag = domain::PhoneFlagFilter::Any;
  EXPECT_EQ(page_names(flagged), (Names{"Fadi"}));
  flagged.phone_flag = domain::PhoneFlagFilter::ServiceCode;
  EXPECT_EQ(page_names(flagged), (Names{}));

  // Pages continue at the revision they began at.
  auto second = views_.contacts_page(ticket(), ContactFilterDefinition{}, PageDefinition{revision(), 1, 2});
  ASSERT_TRUE(second.has_value());
  // Offset 1 with limit 2 skips Amal and returns Basel and Dana. The count stays 4 because it
  // covers the whole filter and not the rows of this page.
  ASSERT_EQ(second->rows.size(), 2u);
  EXPECT_EQ(second->rows[0].display_name, "Basel");
  EXPECT_EQ(second->count, 4);
  // A revision that differs from the stored one is refused, even one ahead of it, because rows
  // from two states could repeat or skip a contact between pages.
  EXPECT_EQ(views_.contacts_page(ticket(), ContactFilterDefinition{}, PageDefinition{revision() + 1, 1, 2})
                .error()
                .code,
            "VIEW_STALE");
  // This is 2 to the power 63, one more than SQLite's signed 64-bit integer can hold. The addition
  // is done in the unsigned type to avoid signed overflow, and such an offset has to be refused
  // before it is bound.
  const std::uint64_t beyond = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  EXPECT_EQ(views_.contacts_page(ticket(), ContactFilterDefinition{}, PageDefinition{revision(), beyond, 2})
                .error()
                .code,
            "INVALID_PAGE");
}

// A contact shows a single flag even when its phones would give different ones, so the order of
// precedence has to be fixed.
TEST_F(ContactViewsTest, AServiceCodeWinsOverAnInvalidPhone) {
  const std::int64_t fadi = contact_id_of("Fadi");
  const std::int64_t phone = id_of("SELECT phone_id FROM phone_entry WHERE contact_id=" + std::to_string(fadi));
  // The new phone list names the imported "12ab" as well as the added code, so both reasons for a
  // flag are present at once and the result shows which one wins.
  change_contact(fadi, {"AddPhone", "Fadi", "Fadi", false,
                        {tovren::testing::RetainedPhone::imported(phone), tovren::testing::RetainedPhone::app("*121#")}});
  auto page = views_.contacts_page(ticket(), query("Fadi"), first_page());
  ASSERT_TRUE(page.has_value()) << page.error().code;
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].phone_flag, "service_code");
}

// Removed contacts have their own page, which searches names and leaves out the phone side. Their
// phones are kept but no longer count in matching.
TEST_F(ContactViewsTest, RemovedContactsAreListedByNamePrefixOnly) {
  const std::int64_t amal = contact_id_of("Amal");
  const std::int64_t phone = id_of("SELECT phone_id FROM phone_entry WHERE contact_id=" + std::to_string(amal));
  // The imported phone stays in the retained list, which is why the row below still reports one
  // phone.
  change_contact(amal, {"RemoveContact", "Amal", "Amal", true, {tovren::testing::RetainedPhone::imported(phone)}});

  ContactFilterDefinition removed;
  removed.removed = true;
  auto page = views_.contacts_page(ticket(), removed, first_page());
  ASSERT_TRUE(page.has_value()) << page.error().code;
  ASSERT_EQ(page->rows.size(), 1u);
  const committed::ContactSummary& row = page->rows[0];
  EXPECT_EQ(row.display_name, "Amal");
  EXPECT_TRUE(row.removed);
  EXPECT_EQ(row.phone_count, 1);
  EXPECT_EQ(row.phone_flag, "none");
  // The counts are zero and not absent: the matching state is current and the removed contact
  // simply takes no part in it. Absent counts mean that the answer is not known.
  EXPECT_EQ(row.shared_key_count, 0);
  EXPECT_EQ(row.ordinary_phone_count, 0);
  EXPECT_EQ(row.shared_phone_count, 0);
  EXPECT_FALSE(row.ordinary_phone.has_value());
  // The prefix is matched by case here too, and the empty prefix below is accepted as no
  // restriction.
  removed.name_prefix = "am";
  EXPECT_EQ(page_names(removed), (Names{}));
  removed.name_prefix = "";
  EXPECT_EQ(page_names(removed), (Names{"Amal"}));
  // Cleared so that the query alone decides the next result; on this page it works as a name
  // prefix.
  removed.name_prefix.reset();
  removed.query = "Am";
  EXPECT_EQ(page_names(removed), (Names{"Amal"}));
  removed.phone_flag = domain::PhoneFlagFilter::Invalid;
  EXPECT_EQ(page_names(removed), (Names{}));
  removed.phone_flag.reset();
  // "A" would match Amal by name, so the empty result shows that the search covers live contacts
  // and leaves removed ones out.
  EXPECT_EQ(search_names("A"), (Names{}));

  // Looking a contact up by its id still works after removal. Its phones are returned but marked
  // as not effective, and they bring no shared keys with them.
  auto detail = views_.contact_detail(ticket(), amal);
  ASSERT_TRUE(detail.has_value()) << detail.error().code;
  EXPECT_TRUE(detail->removed);
  ASSERT_EQ(detail->phones.size(), 1u);
  EXPECT_FALSE(detail->phones[0].effective);
  EXPECT_TRUE(detail->shared_keys.empty());
  ASSERT_EQ(detail->occurrences.size(), 1u);
  EXPECT_EQ(detail->occurrences[0].contact_removed, true);
}

// A filter that needs keys is refused as a whole, because an empty or partial result would look
// like a real answer. Names and phone flags do not need the matching state and go on working.
TEST_F(ContactViewsTest, WhileMatchingIsNotCurrentPhoneTermsAreRefusedAndNamesStillAnswer) {
  make_matching_not_current();
  EXPECT_EQ(views_.search_contacts(ticket(), query("0521111111"), first_page()).error().code,
            "MATCH_STATE_NOT_CURRENT");
  EXPECT_EQ(views_.contacts_page(ticket(), query("+972 52-111 1111"), first_page()).error().code,
            "MATCH_STATE_NOT_CURRENT");
  ContactFilterDefinition shared;
  shared.shared_key_only = true;
  EXPECT_EQ(views_.contacts_page(ticket(), shared, first_page()).error().code, "MATCH_STATE_NOT_CURRENT");
  EXPECT_EQ(search_names("Ba"), (Names{"Basel"}));
  ContactFilterDefinition flagged;
  flagged.phone_flag = domain::PhoneFlagFilter::Invalid;
  EXPECT_EQ(page_names(flagged), (Names{"Fadi"}));

  auto page = views_.contacts_page(ticket(), query("Dana"), first_page());
  ASSERT_TRUE(page.has_value()) << page.error().code;
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_FALSE(page->rows[0].phones_current);
  // Absent, not zero: with the matching state out of date, whether a number is shared is unknown.
  // The plain number of phones does not depend on matching and is still given.
  EXPECT_EQ(page->rows[0].shared_key_count, std::nullopt);
  EXPECT_EQ(page->rows[0].ordinary_phone_count, std::nullopt);
  EXPECT_EQ(page->rows[0].shared_phone, std::nullopt);
  EXPECT_EQ(page->rows[0].phone_count, 2);

  // The phones were evaluated under the port's own fingerprint: each keeps
  // its stored evaluation, while the keys are not shown.
  auto detail = views_.contact_detail(ticket(), contact_id_of("Dana"));
  ASSERT_TRUE(detail.has_value()) << detail.error().code;
  EXPECT_FALSE(detail->phones_current);
  EXPECT_TRUE(detail->shared_keys.empty());
  ASSERT_EQ(detail->phones.size(), 2u);
  EXPECT_TRUE(detail->phones[0].current);
  EXPECT_EQ(detail->phones[0].state, "Valid");
  // The overview lists shared keys whatever the matching state.
  auto overview = views_.contact_overview(ticket(), contact_id_of("Dana"));
  ASSERT_TRUE(overview.has_value()) << overview.error().code;
  ASSERT_EQ(overview->shared_keys.size(), 1u);
  EXPECT_EQ(overview->shared_keys[0].key, StandardWorkspace::kSharedKey);
}

// The matching-state answer is kept for the committed state it was read in:
// a write that leaves the classified fingerprint as it is but changes the
// phones' evaluations is seen by the very next read, and so is the write that
// puts them back.
TEST_F(ContactViewsTest, TheMatchingStateIsReadAgainAfterEveryWrite) {
  // The query is the shared key itself, so it produces phone terms and has to pass the
  // matching-state check on each of the three searches.
  const std::string key(StandardWorkspace::kSharedKey);
  auto found = views_.search_contacts(ticket(), query(key), first_page());
  ASSERT_TRUE(found.has_value()) << found.error().code;
  // Without this guard, the comparison at the end could succeed on two empty lists.
  ASSERT_FALSE(found->rows.empty());
  // The classified fingerprint is left alone on purpose. An answer remembered under that
  // fingerprint alone would still say current, and the next search would be served instead of
  // refused.
  write("UPDATE phone_evaluation SET matching_fingerprint=zeroblob(32);");
  auto refused = views_.search_contacts(ticket(), query(key), first_page());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "MATCH_STATE_NOT_CURRENT");
  auto page = views_.contacts_page(ticket(), ContactFilterDefinition{}, first_page());
  ASSERT_TRUE(page.has_value()) << page.error().code;
  ASSERT_FALSE(page->rows.empty());
  EXPECT_FALSE(page->rows[0].phones_current);
  // Restores each phone's fingerprint from the rule set of the version it was evaluated under,
  // which undoes the earlier write without importing again.
  write("UPDATE phone_evaluation SET matching_fingerprint=(SELECT r.matching_fingerprint FROM rule_set r WHERE "
        "r.rule_version=phone_evaluation.rule_version);");
  auto again = views_.search_contacts(ticket(), query(key), first_page());
  ASSERT_TRUE(again.has_value()) << again.error().code;
  EXPECT_EQ(again->rows, found->rows);
  EXPECT_EQ(again->count, found->count);
}

// The opposite case to a changed workspace fingerprint: here the evaluations themselves belong to
// other rules. Their stored state, reason and key can no longer be relied on, so each phone is
// reported as Unclassified and without a key.
TEST_F(ContactViewsTest, PhonesEvaluatedUnderOtherRulesAreUnclassified) {
  write("UPDATE phone_evaluation SET matching_fingerprint=zeroblob(32);");
  auto detail = views_.contact_detail(ticket(), contact_id_of("Dana"));
  ASSERT_TRUE(detail.has_value()) << detail.error().code;
  EXPECT_FALSE(detail->phones_current);
  for (const committed::RetainedPhone& phone : detail->phones) {
    EXPECT_FALSE(phone.current);
    EXPECT_EQ(phone.state, "Unclassified");
    EXPECT_EQ(phone.reason, "Unclassified");
    EXPECT_EQ(phone.key, std::nullopt);
  }
}

// Dana is the useful case because she has one shared and one unshared phone. Values that depend on
// the import are compared with the tables, so the test does not fix file names or row ids.
TEST_F(ContactViewsTest, TheDetailOfAnImportedContact) {
  const std::int64_t dana = contact_id_of("Dana");
  auto detail = views_.contact_detail(ticket(), dana);
  ASSERT_TRUE(detail.has_value()) << detail.error().code;
  EXPECT_EQ(detail->contact_id, dana);
  EXPECT_EQ(detail->display_name, "Dana");
  EXPECT_EQ(detail->origin, "VcfImport");
  EXPECT_FALSE(detail->removed);
  EXPECT_EQ(detail->head_event_id, std::nullopt);
  // The provenance is a variant, and get_if gives null when the contact came about in another way.
  // The pointer is used from here on, so the test has to stop if it is null.
  const auto* imported = std::get_if<committed::VcfImportProvenance>(&detail->provenance);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->introducing_file_name, id_of_text("SELECT filename FROM committed_import WHERE import_id=" +
                                                         std::to_string(imported->introduced_import_id)));
  const std::string card = std::to_string(imported->introducing_card_id);
  EXPECT_TRUE(detail->phones_current);
  ASSERT_EQ(detail->phones.size(), 2u);
  EXPECT_EQ(detail->phones[0].raw, "0522222222");
  EXPECT_EQ(detail->phones[0].parameters, "CELL");
  EXPECT_EQ(detail->phones[0].state, "Valid");
  EXPECT_EQ(detail->phones[0].reason, "Eligible");
  EXPECT_EQ(detail->phones[0].key, std::string(StandardWorkspace::kSharedKey));
  EXPECT_TRUE(detail->phones[0].current && detail->phones[0].effective);
  EXPECT_EQ(detail->phones[1].raw, "0533333333");
  EXPECT_FALSE(detail->phones_truncated);
  ASSERT_EQ(detail->shared_keys.size(), 1u);
  // The values are the key, the number of contacts holding it and the state of its resolution. The
  // 2 stands for Basel and Dana.
  EXPECT_EQ(detail->shared_keys[0], (committed::SharedKeySummary{"0522222222", 2, "NoResolution"}));
  ASSERT_EQ(detail->occurrences.size(), 1u);
  const committed::OccurrenceRow& occurrence = detail->occurrences[0];
  // For a card from a contacts file, the occurrence is the card itself, so its id equals the
  // introducing card's id.
  EXPECT_EQ(occurrence.occurrence_id, imported->introducing_card_id);
  EXPECT_EQ(occurrence.import_id, imported->introduced_import_id);
  EXPECT_EQ(occurrence.source_kind, "ContactsVcf");
  EXPECT_EQ(occurrence.classification, "New");
  EXPECT_EQ(occurrence.contact_name, "Dana");
  EXPECT_EQ(occurrence.effective_contact_name, "Dana");
  EXPECT_EQ(occurrence.contact_removed, false);
  EXPECT_EQ(occurrence.raw, std::nullopt);
  const std::int64_t properties = id_of("SELECT count(*) FROM card_property WHERE card_id=" + card);
  // Makes sure that the equalities below compare a real number and do not merely match zero with
  // zero.
  EXPECT_GT(properties, 0);
  EXPECT_EQ(occurrence.property_count, properties);
  EXPECT_EQ(detail->property_count, properties);
  // The detail and the overview give the revision as decimal text, while the pages give it as a
  // number, hence the conversion.
  EXPECT_EQ(detail->revision, std::to_string(revision()));
  EXPECT_EQ(views_.contact_detail(ticket(), 999'999).error().code, "NOT_FOUND");

  // A key with a current resolution shows its state.
  activate_resolution(std::string(StandardWorkspace::kSharedKey), contact_id_of("Basel"));
  auto resolved = views_.contact_detail(ticket(), dana);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().code;
  ASSERT_EQ(resolved->shared_keys.size(), 1u);
  EXPECT_EQ(resolved->shared_keys[0].state, "Active");

  auto overview = views_.contact_overview(ticket(), dana);
  ASSERT_TRUE(overview.has_value()) << overview.error().code;
  EXPECT_EQ(overview->introducing_file_name, imported->introducing_file_name);
  ASSERT_EQ(overview->phones.size(), 2u);
  EXPECT_EQ(overview->phones[0], (committed::OverviewPhone{"0522222222", "CELL", "Valid", "Eligible", "0522222222"}));
  ASSERT_EQ(overview->occurrences.size(), 1u);
  // Detail and overview have to describe the card in the same way, so the whole row is compared
  // and not single fields.
  EXPECT_EQ(overview->occurrences[0], occurrence);
  EXPECT_EQ(overview->property_count, properties);
  EXPECT_EQ(overview->revision, std::to_string(revision()));
}

// A contact made by hand has no source card. The detail answers with another kind of provenance,
// the overview refuses, and the properties page is empty.
TEST_F(ContactViewsTest, AManualContactHasItsBatchAndNoCard) {
  const std::int64_t manual = create_manual_contact("Hand Made", {"0599123456"});
  auto detail = views_.contact_detail(ticket(), manual);
  ASSERT_TRUE(detail.has_value()) << detail.error().code;
  EXPECT_EQ(detail->origin, "Manual");
  const auto* provenance = std::get_if<committed::ManualProvenance>(&detail->provenance);
  ASSERT_NE(provenance, nullptr);
  EXPECT_EQ(provenance->created_at.size(), 29u);
  EXPECT_EQ(provenance->source_transaction, std::nullopt);
  EXPECT_EQ(detail->property_count, 0);
  ASSERT_EQ(detail->phones.size(), 1u);
  EXPECT_EQ(detail->phones[0].entry.kind, committed::PhoneRef::Kind::App);
  EXPECT_EQ(detail->phones[0].parameters, "");
  EXPECT_TRUE(detail->occurrences.empty());
  // The overview reports NOT_FOUND although the contact exists and its detail can be read, so a
  // caller must not take this code as proof that the id is unknown.
  EXPECT_EQ(views_.contact_overview(ticket(), manual).error().code, "NOT_FOUND");
  auto properties = views_.contact_properties_page(ticket(), manual, first_page());
  // The contact exists, so the page succeeds with no rows. An unknown id gives NOT_FOUND instead.
  ASSERT_TRUE(properties.has_value()) << properties.error().code;
  EXPECT_TRUE(properties->rows.empty());
  EXPECT_EQ(properties->count, 0);
}

// The limit applies to the raw line and to the decoded value separately, and passing it on either
// side withholds both. The card has a line over the limit, a line exactly at it, and a short line
// with a long decoded value.
TEST_F(ContactViewsTest, PropertiesOverTheLimitAreWithheldInTheRead) {
  using tovren::testing::CardPropertyRecord;
  using tovren::testing::CardRecord;
  const std::string exact(262'144 - 5, 'x');  // "NOTE:" and the value: 262,144 bytes
  const std::string over(300'000, 'y');
  CardRecord card;
  card.display_name = "Big Card";
  card.properties.push_back(tovren::testing::simple_property("FN", "Big Card"));
  card.properties.push_back(tovren::testing::simple_property("NOTE", over));
  card.properties.push_back(tovren::testing::simple_property("NOTE", exact));
  // Built by hand because the raw line and the value have to disagree: the line "NOTE:short" is 10
  // bytes while the decoded value is 262,145, one over the limit.
  card.properties.push_back(CardPropertyRecord{"NOTE:short", "NOTE", "", std::string(262'145, 'z'), "NOTE", {}});
  card.properties.push_back(tovren::testing::simple_property("TEL", "0599000111", "CELL"));
  const auto committed = commit_contact_file({card}, tovren::testing::source_file(0x5A));
  ASSERT_EQ(committed.size(), 1u);
  ASSERT_TRUE(committed[0].has_value());
  const std::int64_t contact = committed[0]->contact_id;

  auto page = views_.contact_properties_page(ticket(), contact, first_page());
  ASSERT_TRUE(page.has_value()) << page.error().code;
  EXPECT_EQ(page->count, 5);
  EXPECT_EQ(page->revision, revision());
  ASSERT_EQ(page->rows.size(), 5u);
  // Ordinals start at 1 and follow the card's own order, withheld properties included, so a gap
  // cannot hide an omission.
  for (std::size_t i = 0; i < page->rows.size(); ++i) EXPECT_EQ(page->rows[i].ordinal, static_cast<std::int64_t>(i + 1));
  const committed::CardPropertyRow& big = page->rows[1];
  EXPECT_TRUE(big.omitted);
  EXPECT_EQ(big.decoded_value, std::nullopt);
  EXPECT_EQ(big.logical_line_raw, std::nullopt);
  // The size is still reported for a withheld property: 5 bytes for "NOTE:" and 300,000 for the
  // value.
  EXPECT_EQ(big.value_bytes, 300'005);
  const committed::CardPropertyRow& fits = page->rows[2];
  EXPECT_FALSE(fits.omitted);
  // Exactly 262,144 bytes is still allowed, so the limit is inclusive.
  EXPECT_EQ(fits.value_bytes, 262'144);
  EXPECT_EQ(fits.decoded_value, exact);
  const committed::CardPropertyRow& decoded_over = page->rows[3];
  EXPECT_TRUE(decoded_over.omitted);
  EXPECT_EQ(decoded_over.logical_line_raw, std::nullopt);
  // The reported size is that of the raw line, here 10, even though the decoded value is what went
  // over the limit. A small size therefore does not mean that the property was shown.
  EXPECT_EQ(decoded_over.value_bytes, 10);
  EXPECT_EQ(page->rows[4].parameters_raw, "CELL");
  EXPECT_EQ(page->rows[0].parameters_raw, "");

  auto window = views_.contact_properties_page(ticket(), contact, PageDefinition{revision(), 4, 2});
  ASSERT_TRUE(window.has_value());
  // Offset 4 of five properties leaves one row, although two were asked for.
  ASSERT_EQ(window->rows.size(), 1u);
  EXPECT_EQ(window->rows[0].ordinal, 5);
  // An offset past the end is a valid request: it returns no rows and still gives the full count.
  auto beyond = views_.contact_properties_page(ticket(), contact, PageDefinition{revision(), 9, 2});
  ASSERT_TRUE(beyond.has_value());
  EXPECT_TRUE(beyond->rows.empty());
  EXPECT_EQ(beyond->count, 5);
  EXPECT_EQ(views_.contact_properties_page(ticket(), 999'999, first_page()).error().code, "NOT_FOUND");
  // The id is unknown and the revision is wrong at the same time. The answer is VIEW_STALE, so the
  // revision is checked before the contact is looked up.
  EXPECT_EQ(views_.contact_properties_page(ticket(), 999'999, PageDefinition{revision() + 1, 0, 2}).error().code,
            "VIEW_STALE");
}

// One card has exactly 100 phones and the other 101. Both lists show 100, so the truncated flag is
// what tells a full list from a cut one.
TEST_F(ContactViewsTest, PhoneListsAreCutAtOneHundred) {
  std::vector<tovren::testing::CardRecord> cards(2);
  for (std::size_t c = 0; c < 2; ++c) {
    cards[c].display_name = c == 0 ? "Hundred" : "Hundred And One";
    cards[c].properties.push_back(tovren::testing::simple_property("FN", cards[c].display_name));
    for (std::size_t i = 0; i < 100 + c; ++i) {
      // Invalid numbers: no key generations to write.
      cards[c].properties.push_back(tovren::testing::simple_property("TEL", "n" + std::to_string(c * 1000 + i)));
    }
  }
  const auto committed = commit_contact_file(cards, tovren::testing::source_file(0x6B));
  ASSERT_EQ(committed.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    const std::int64_t id = committed[c]->contact_id;
    auto detail = views_.contact_detail(ticket(), id);
    ASSERT_TRUE(detail.has_value()) << detail.error().code;
    EXPECT_EQ(detail->phones.size(), 100u) << c;
    EXPECT_EQ(detail->phones_truncated, c == 1);
    // The last phone shown is n99 or n1099, so the cut keeps the first hundred in card order and
    // drops n1100.
    EXPECT_EQ(detail->phones.back().raw, "n" + std::to_string(c * 1000 + 99));
    auto overview = views_.contact_overview(ticket(), id);
    ASSERT_TRUE(overview.has_value()) << overview.error().code;
    EXPECT_EQ(overview->phones.size(), 100u);
    EXPECT_EQ(overview->phones_truncated, c == 1);
  }
}

// ---- the view commands over the port ----

class ContactCommandsTest : public ContactViewsTest {
 protected:
  // Sends the arguments through the same entry point for each command, so the envelope checks and
  // the reply's key order are part of what is tested.
  commands::ViewReply dispatch(std::string_view command, const Json& arguments) {
    return commands::dispatch_view_request(views_, commands::ViewSession{nullptr, ticket()}, command, arguments);
  }
  // Turns success into "ok" so that a table can hold accepted and refused requests in one column.
  std::string code_of(std::string_view command, const Json& arguments) {
    auto reply = dispatch(command, arguments);
    return reply ? std::string("ok") : reply.error().code;
  }
  static Json page_json() { return Json{{"offset", 0}, {"limit", 10}}; }
};

// The ordered JSON type keeps keys in the order they were inserted, so comparing this list checks
// their order as well as their presence. The default nlohmann type would sort them and hide a
// difference.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The keys must be exactly the expected ones, in the expected case, inside an object. Ids must be
// whole numbers from 1 to 9007199254740991, the largest integer below which a double holds each
// one exactly. That value reaches the lookup and gives NOT_FOUND, while one more is refused as
// INVALID_FILTER, as is 7.0.
TEST_F(ContactCommandsTest, TheArgumentEnvelopeIsCheckedBeforeTheQuery) {
  const struct {
    const char* command;
    Json arguments;
    const char* code;
  } cases[] = {
      {"committed_contacts_page", Json{{"filter", Json::object()}, {"page", page_json()}}, "ok"},
      {"committed_contacts_page", Json{{"filter", Json::object()}, {"page", page_json()}, {"extra", 1}}, "INVALID_FILTER"},
      {"committed_contacts_page", Json{{"page", page_json()}}, "INVALID_FILTER"},
      {"committed_contacts_page", Json{{"Filter", Json::object()}, {"page", page_json()}}, "INVALID_FILTER"},
      {"committed_contacts_page", Json::object(), "INVALID_FILTER"},
      {"committed_contacts_page", Json::array({Json::object(), page_json()}), "INVALID_FILTER"},
      {"committed_contacts_page", Json{{"filter", Json::array()}, {"page", page_json()}}, "INVALID_FILTER"},
      // The filter is judged before the page.
      {"committed_contacts_page", Json{{"filter", Json{{"sort", 1}}}, {"page", nullptr}}, "INVALID_FILTER"},
      {"committed_contacts_page", Json{{"filter", Json::object()}, {"page", nullptr}}, "INVALID_PAGE"},
      {"committed_contact_properties_page", Json{{"contactId", 1}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", 7.0}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", "7"}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", 9223372036854775808ULL}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", 9223372036854775807LL}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", -1}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", 0}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", 9007199254740992LL}}, "INVALID_FILTER"},
      {"committed_contact_detail", Json{{"contactId", 9007199254740991LL}}, "NOT_FOUND"},
      {"committed_contact_detail", Json{{"contactid", 1}}, "INVALID_FILTER"},
  };
  // The arguments are printed with the command because many rows share the same command and
  // expected code.
  for (const auto& c : cases) EXPECT_EQ(code_of(c.command, c.arguments), c.code) << c.command << " " << c.arguments;

  // The whole argument text may be 16,384 bytes: a long revision reaches
  // the page's own check (a stale revision) at exactly that size.
  Json arguments{{"filter", Json::object()}, {"page", {{"offset", 0}, {"limit", 1}, {"revision", ""}}}};
  // Measured with an empty revision. Each '0' needs no escaping and adds one byte, so padding with
  // the difference brings the text to the exact limit.
  const std::size_t base = json::dump(arguments).size();
  arguments["page"]["revision"] = std::string(commands::kMaxViewRequestBytes - base, '0');
  ASSERT_EQ(json::dump(arguments).size(), commands::kMaxViewRequestBytes);
  EXPECT_EQ(code_of("committed_contacts_page", arguments), "VIEW_STALE");
  // One byte more changes the answer from the page's own error to the envelope's, which shows that
  // the size is checked before the revision is looked at.
  arguments["page"]["revision"] = std::string(commands::kMaxViewRequestBytes - base + 1, '0');
  EXPECT_EQ(code_of("committed_contacts_page", arguments), "INVALID_FILTER");
}

TEST_F(ContactCommandsTest, RepliesListTheirKeysInByteOrder) {
  auto page = dispatch("committed_contacts_page", Json{{"filter", Json{{"query", "Dana"}}}, {"page", page_json()}});
  ASSERT_TRUE(page.has_value()) << page.error().code;
  EXPECT_EQ(keys_of(*page), (std::vector<std::string>{"count", "next_offset", "revision", "rows"}));
  EXPECT_EQ((*page)["revision"], std::to_string(revision()));
  // On the last page the key is present with a null value and is not left out, so a reader can
  // rely on the same set of keys.
  EXPECT_EQ((*page)["next_offset"], nullptr);
  ASSERT_EQ((*page)["rows"].size(), 1u);
  const Json& row = (*page)["rows"][0];
  EXPECT_EQ(keys_of(row), (std::vector<std::string>{"contact_id", "display_name", "introduced_import_id", "ordinary_phone",
                                                    "ordinary_phone_count", "origin", "phone_count", "phone_flag",
                                                    "phones_current", "removed", "shared_key_count", "shared_phone",
                                                    "shared_phone_count"}));
  EXPECT_EQ(keys_of(row["shared_phone"]),
            (std::vector<std::string>{"current", "key", "phone_ref", "raw", "reason", "state"}));
  EXPECT_EQ(row["shared_phone"]["phone_ref"]["kind"], "Imported");

  auto detail = dispatch("committed_contact_detail", Json{{"contactId", contact_id_of("Dana")}});
  ASSERT_TRUE(detail.has_value()) << detail.error().code;
  EXPECT_EQ(keys_of(*detail),
            (std::vector<std::string>{"contact_id", "display_name", "head_event_id", "occurrences", "occurrences_truncated",
                                      "origin", "phones", "phones_current", "phones_truncated", "property_count",
                                      "provenance", "removed", "revision", "shared_keys", "shared_keys_truncated"}));
  // The detail's revision stays text in the reply, while the properties page has its own format
  // and key order.
  EXPECT_TRUE((*detail)["revision"].is_string());
  EXPECT_EQ((*detail)["provenance"]["kind"], "VcfImport");
  EXPECT_EQ(keys_of((*detail)["phones"][0]), (std::vector<std::string>{"current", "effective", "key", "parameters",
                                                                       "phone_ref", "raw", "reason", "state"}));
  EXPECT_EQ((*detail)["occurrences"][0].size(), 14u);
  // The text the size cap measures has the declared order and the same
  // length.
  auto record = views_.contact_detail(ticket(), contact_id_of("Dana"));
  ASSERT_TRUE(record.has_value());
  // Built directly from the record, this object has the declared order, from contact_id to
  // revision, while the dispatched reply is sorted.
  const Json declared = commands::contact_detail_json(*record);
  EXPECT_EQ(keys_of(declared).front(), "contact_id");
  EXPECT_EQ(keys_of(declared).back(), "revision");
  // Sorting moves keys but adds and removes no bytes, so a size measured on the declared form also
  // holds for the reply that is sent.
  EXPECT_EQ(json::dump(declared).size(), json::dump(*detail).size());
}

TEST_F(ContactCommandsTest, ThePropertiesPageChecksTheIdFirstAndKeepsItsOrder) {
  // The page is null as well as the id being 0. INVALID_FILTER and not INVALID_PAGE shows that the
  // id is judged first.
  EXPECT_EQ(commands::run_contact_properties_page(views_, ticket(), 0, nullptr).error().code, "INVALID_FILTER");
  EXPECT_EQ(commands::run_contact_properties_page(views_, ticket(), -3, page_json()).error().code, "INVALID_FILTER");
  auto reply = commands::run_contact_properties_page(views_, ticket(), contact_id_of("Dana"),
                                                     Json{{"offset", 0}, {"limit", 1}});
  ASSERT_TRUE(reply.has_value()) << reply.error().code;
  // Unlike the dispatched replies above, this one keeps its declared order, with the rows first,
  // so sorting its keys would change the reply's shape.
  EXPECT_EQ(keys_of(*reply), (std::vector<std::string>{"rows", "count", "revision", "next_offset"}));
  ASSERT_EQ((*reply)["rows"].size(), 1u);
  EXPECT_EQ(keys_of((*reply)["rows"][0]),
            (std::vector<std::string>{"ordinal", "name_raw", "recognized_name", "parameters_raw", "decoded_value",
                                      "logical_line_raw", "omitted", "value_bytes"}));
  // Offset 0 plus the one row returned gives 1, and it is not null because Dana's card has further
  // properties.
  EXPECT_EQ((*reply)["next_offset"], 1);
}

}  // namespace
}  // namespace contact_views_test
}  // namespace tovren::committed_services
