// The small readers of view requests: the page, the revision pin, the
// canonical 64-bit text, the contact key check, and the view error's body.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/canonical_integer.h"
#include "domain/contact_subject_key.h"
#include "domain/page_definition.h"
#include "domain/revision_pin.h"
#include "domain/view_error.h"

namespace tovren::domain {
namespace view_request_test {
namespace {

using J = nlohmann::ordered_json;

// Parses a case's text before a reader sees it. A text the strict parser refuses fails the test
// here and goes on as null. The readers answer INVALID_PAGE for null, so in a row expecting that
// code this check alone would reveal a malformed text.
J parsed(std::string_view text) {
  auto value = json::parse_strict(text, json::ParseLimits{65536});
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : J();
}

// The answer of PageDefinition::parse as a short text: the code, or
// "offset/limit/revision" ("-" for no revision).
std::string page_answer(std::string_view text) {
  auto page = PageDefinition::parse(parsed(text));
  if (!page) {
    // Checked on every refusal, so the rows below need to name only the code: INVALID_PAGE and
    // VIEW_STALE carry the same message.
    EXPECT_EQ(page.error().message, kViewQueryFailedMessage) << text;
    return page.error().code;
  }
  // For example, [3,10,"12"] becomes "3/10/12", and a page without a revision ends in "-", which
  // no number can produce.
  return std::to_string(page->offset) + "/" + std::to_string(page->limit) + "/" +
         (page->revision ? std::to_string(*page->revision) : std::string("-"));
}

TEST(PageDefinition, ReadsTheObjectAndTheArrayFormWithTheirLimits) {
  // The rows pin both sides of each limit: a limit of 200 passes and 201 fails, an offset of
  // 10000000 passes and 10000001 fails. An offset above 0 needs a revision, else the answer is
  // VIEW_STALE. Numbers must be written as integers, so 1.0 and 1e0 fail. The revision must be
  // text, but its form is lenient: "+5", "007" and "-0" read as 5, 7 and 0. The array form needs
  // exactly three elements, even when the last is null.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"offset":0,"limit":1})", "0/1/-"},
      {R"({"limit":1,"offset":0,"revision":null})", "0/1/-"},
      {R"({"offset":1,"limit":1})", "VIEW_STALE"},
      {R"({"offset":1,"limit":1,"revision":null})", "VIEW_STALE"},
      {R"({"offset":0,"limit":0})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":201})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":200})", "0/200/-"},
      {R"({"offset":10000000,"limit":5,"revision":"7"})", "10000000/5/7"},
      {R"({"offset":10000001,"limit":5,"revision":"7"})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":4294967296})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":-1})", "INVALID_PAGE"},
      {R"({"offset":-1,"limit":1})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1.0})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1e0})", "INVALID_PAGE"},
      {R"({"offset":"0","limit":1})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"revision":5})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"revision":"+5"})", "0/1/5"},
      {R"({"offset":0,"limit":1,"revision":"-1"})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"revision":"-0"})", "0/1/0"},
      {R"({"offset":0,"limit":1,"revision":""})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"revision":"+"})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"revision":" 5"})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"revision":"007"})", "0/1/7"},
      {R"({"offset":0,"limit":1,"revision":"9223372036854775807"})", "0/1/9223372036854775807"},
      {R"({"offset":0,"limit":1,"revision":"9223372036854775808"})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"revision":"99999999999999999999"})", "INVALID_PAGE"},
      {R"({"offset":0,"limit":1,"cursor":"x"})", "INVALID_PAGE"},
      {R"({"offset":0})", "INVALID_PAGE"},
      {R"({"limit":1})", "INVALID_PAGE"},
      {R"(null)", "INVALID_PAGE"},
      {R"("page")", "INVALID_PAGE"},
      {R"([0,1,null])", "0/1/-"},
      {R"([3,10,"12"])", "3/10/12"},
      {R"([3,10])", "INVALID_PAGE"},
      {R"([3,10,null,null])", "INVALID_PAGE"},
      {R"([3,10,null])", "VIEW_STALE"},
      {R"([0,1,7])", "INVALID_PAGE"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(page_answer(text), expected) << text;
}

TEST(PageDefinition, ACheckAgainRefusesTheSameWay) {
  // Built directly rather than through parse, so check() has to enforce the rules on the fields by
  // itself.
  PageDefinition page{std::nullopt, 0, 20};
  EXPECT_TRUE(page.check().has_value());
  // Still without a revision, so leaving offset 0 is enough to make the page stale; setting the
  // revision below makes the same offset acceptable.
  page.offset = 5;
  EXPECT_EQ(page.check().error().code, "VIEW_STALE");
  page.revision = 3;
  EXPECT_TRUE(page.check().has_value());
  // The revision stays set, so only the limit, one past 200, can cause this refusal.
  page.limit = 201;
  EXPECT_EQ(page.check().error().code, "INVALID_PAGE");
}

// The pinned revision of a pin argument as a short text: the code, "-" for
// no pin, or the revision.
std::string pin_answer(std::string_view text) {
  // Either step may refuse, parse or pinned_revision, and both give their code in the same form;
  // the table therefore does not tell which of them refused.
  auto pin = RevisionPinDefinition::parse(parsed(text));
  if (!pin) return pin.error().code;
  auto revision = pin->pinned_revision();
  if (!revision) return revision.error().code;
  // The first dereference opens the result, the second the optional revision inside it.
  return *revision ? std::to_string(**revision) : "-";
}

TEST(RevisionPinDefinition, ReadsAnObjectOrAOneElementArray) {
  // Stricter than the page's revision: "012" and "+12" are refused here, while the page reads
  // "007" and "+5". An empty object means no pin, but an empty array is refused, and so is an
  // extra key even when its value is null.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "-"},
      {R"({"revision":null})", "-"},
      {R"([null])", "-"},
      {R"(["12"])", "12"},
      {R"({"revision":"0"})", "0"},
      {R"({"revision":"12"})", "12"},
      {R"({"revision":12})", "INVALID_PAGE"},
      {R"({"rev":"12"})", "INVALID_PAGE"},
      {R"({"revision":"12","extra":null})", "INVALID_PAGE"},
      {R"(["12","13"])", "INVALID_PAGE"},
      {R"([])", "INVALID_PAGE"},
      {R"([12])", "INVALID_PAGE"},
      {R"("12")", "INVALID_PAGE"},
      {R"(null)", "INVALID_PAGE"},
      {R"(true)", "INVALID_PAGE"},
      {R"({"revision":"012"})", "INVALID_PAGE"},
      {R"({"revision":"+12"})", "INVALID_PAGE"},
      {R"({"revision":"-1"})", "INVALID_PAGE"},
      {R"({"revision":""})", "INVALID_PAGE"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(pin_answer(text), expected) << text;
}

TEST(ParseCanonicalI64, AcceptsOnlyTheCanonicalDigits) {
  // 9223372036854775807 is the largest signed 64-bit value, and the next row is one above it.
  // 18446744073709551616 is 2^64, which would wrap round to 0 in unchecked 64-bit arithmetic, so
  // it must be refused rather than read as a small number.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"7", 7},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"00", std::nullopt},
      {"01", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit one
  };
  // Compares optionals, so a refusal is never confused with an accepted 0.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_canonical_i64(text), expected) << text;
}

TEST(ContactIdKeyCheck, AcceptsOnlyTheContactIdKeyAndNamesItWhenRefusing) {
  EXPECT_TRUE(check_contact_id_key("contact_id").has_value());
  // Near misses in case, plural, spelling and trailing space: the key must match exactly, with no
  // trimming or case folding.
  for (const std::string_view key : {"contactId", "contact_ids", "kind", "", "CONTACT_ID", "contact_id "}) {
    const auto refused = check_contact_id_key(key);
    // Stops the test on an accepted key, because error() may only be read from a refusal.
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_EQ(refused.error().key, key);
    // Asserted before the element is read, since indexing an empty list would be undefined.
    ASSERT_EQ(refused.error().expected.size(), 1U);
    EXPECT_EQ(refused.error().expected[0], "contact_id");
  }
}

TEST(ViewError, CarriesTheFixedMessagesAndSerialisesCodeThenMessage) {
  EXPECT_EQ(view_error("VIEW_STALE"), (ViewError{"VIEW_STALE", "The workspace query could not be completed."}));
  EXPECT_EQ(view_error("ACCOUNT_SCOPE_REQUIRED").message, "Select one account to view or export financial data.");
  // The cause passed in must not show up in the error: the whole value is compared, code and
  // message.
  EXPECT_EQ(persistence_unavailable(std::string("the cause is dropped")),
            (ViewError{"PERSISTENCE_UNAVAILABLE", "The workspace query could not be completed."}));
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::dump(ViewError::serialize(view_error("INVALID_PAGE"))),
            R"({"code":"INVALID_PAGE","message":"The workspace query could not be completed."})");
}

}  // namespace
}  // namespace view_request_test
}  // namespace tovren::domain
