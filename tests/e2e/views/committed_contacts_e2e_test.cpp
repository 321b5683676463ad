// The committed contact commands through tovren-headless after a user's
// import of a phone's vCard export (an Arabic name, a number with its
// country prefix and one without it sharing a key, a service code, a note), chosen in the scripted file dialog, previewed, acknowledged and
// confirmed. Then the contacts page paged and filtered, searches by name and
// by phone in its written forms, a contact's detail with its phones and
// their states, its card's properties paged, and the refusals of the three
// commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace committed_contacts_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;

constexpr const char* kQueryFailed = "The workspace query could not be completed.";
const std::string kLaila = "\xD9\x84\xD9\x8A\xD9\x84\xD9\x89";  // ليلى

// The message is fixed to the query text, so refusals with another message, such as those of a
// locked workspace, are compared by code alone.
J failure(std::string_view code) { return J{{"error", {{"code", code}, {"message", kQueryFailed}}}}; }

// vCard 2.1 as phones export it: the Arabic name quoted-printable, the
// type as a bare parameter.
std::string phone_export() {
  // The first card's +972599123456 and the second card's 0599123456 reduce to the same key,
  // 0599123456, which makes those two contacts share it. The third card holds only a service code.
  // The order of the cards matters, since the detail expects the first at position 1.
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Haddad;Samir;;;\r\nFN:Samir Haddad\r\n"
         "item1.TEL;CELL;PREF:+972599123456\r\nTEL;WORK:0521234567\r\nNOTE:Met at the market\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=D9=84=D9=8A=D9=84=D9=89;;;\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D9=84=D9=8A=D9=84=D9=89\r\n"
         "TEL;CELL:0599123456\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;Balance;;;\r\nFN:Balance\r\nTEL:*121#\r\nEND:VCARD\r\n";
}

class CommittedContactsEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  // Called by the test and not from SetUp, because the contacts test first checks the page of a
  // workspace that has no contacts yet.
  void import_phone_export() {
    const fs::path file = dir_ / "phone contacts.vcf";
    // Binary mode keeps the CRLF line ends as written. The temporary stream closes at the end of
    // this statement, so the file is complete before the import reads it.
    std::ofstream(file, std::ios::binary) << phone_export();
    ASSERT_TRUE(import_contacts_file(*program_, file));
  }

  // Leaves "revision" out when none is given, which lets a test ask for a later page without it
  // and see the refusal.
  J page(const J& filter, int offset = 0, int limit = 50, std::optional<std::string> revision = std::nullopt) {
    J p{{"offset", offset}, {"limit", limit}};
    if (revision) p["revision"] = *revision;
    return call("committed_contacts_page", {{"filter", filter}, {"page", p}});
  }

  std::vector<std::string> names(const J& filter) {
    const J reply = page(filter);
    EXPECT_TRUE(reply.contains("ok")) << filter << " " << reply;
    std::vector<std::string> out;
    // The EXPECT above does not stop the function, so this check keeps a refusal from being read
    // as rows.
    if (reply.contains("ok"))
      for (const J& row : reply["ok"]["rows"]) out.push_back(row["display_name"]);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(CommittedContactsEndToEnd, ContactsPagesSearchesDetailAndProperties) {
  // An empty workspace still answers with a full page object, whose revision is the text "0".
  EXPECT_EQ(page(J::object()), (J{{"ok", {{"count", 0}, {"next_offset", nullptr}, {"revision", "0"}, {"rows", J::array()}}}}));
  import_phone_export();

  // Ordered by the names' bytes: Latin before Arabic.
  const J first = page(J::object(), 0, 2);
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_EQ(first["ok"]["count"], 3);
  EXPECT_EQ(first["ok"]["next_offset"], 2);
  const std::string revision = first["ok"]["revision"];
  ASSERT_EQ(first["ok"]["rows"].size(), 2u);
  EXPECT_EQ(first["ok"]["rows"][0]["display_name"], "Balance");
  EXPECT_EQ(first["ok"]["rows"][0]["phone_flag"], "service_code");
  // Refers into `first`, which must stay alive because the contact's id is taken from this row
  // much further down.
  const J& samir = first["ok"]["rows"][1];
  EXPECT_EQ(samir["display_name"], "Samir Haddad");
  EXPECT_EQ(samir["origin"], "VcfImport");
  EXPECT_EQ(samir["phone_count"], 2);
  EXPECT_EQ(samir["phones_current"], true);
  EXPECT_EQ(samir["shared_key_count"], 1);
  // Of the contact's two phones, the one whose key another contact also holds is given as the
  // shared phone and the other one as the ordinary phone.
  EXPECT_EQ(samir["shared_phone"]["raw"], "+972599123456");
  EXPECT_EQ(samir["shared_phone"]["key"], "0599123456");
  EXPECT_EQ(samir["shared_phone"]["state"], "Valid");
  EXPECT_EQ(samir["ordinary_phone"]["key"], "0521234567");
  const J rest = page(J::object(), 2, 2, revision);
  ASSERT_TRUE(rest.contains("ok")) << rest;
  EXPECT_EQ(rest["ok"]["rows"][0]["display_name"], kLaila);
  EXPECT_EQ(rest["ok"]["next_offset"], nullptr);
  // The same offset and limit succeeded just above with the revision, so a page past the first
  // needs one.
  EXPECT_EQ(page(J::object(), 2, 2), failure("VIEW_STALE"));

  // Names and phones, as typed.
  EXPECT_EQ(names({{"query", "Sam"}}), (Names{"Samir Haddad"}));
  EXPECT_EQ(names({{"name_prefix", "\xD9\x84"}}), (Names{kLaila}));
  // Spaces and hyphens are ignored and the country prefix becomes a leading 0, so this query turns
  // into 0599123456 and finds both holders. The 00970 form and the one in Arabic-Indic digits
  // below lead to the same key.
  EXPECT_EQ(names({{"query", "+972 59-912 3456"}}), (Names{"Samir Haddad", kLaila}));
  EXPECT_EQ(names({{"query", "00970599123456"}}), (Names{"Samir Haddad", kLaila}));
  EXPECT_EQ(names({{"query", "\xD9\xA0\xD9\xA5\xD9\xA9\xD9\xA9\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6"}}),
            (Names{"Samir Haddad", kLaila}));
  // All three contacts have 12 somewhere in a number, yet none is found, whereas the longer "052
  // 123" below matches the start of 0521234567.
  EXPECT_EQ(names({{"query", "12"}}), (Names{}));
  EXPECT_EQ(names({{"query", "052 123"}}), (Names{"Samir Haddad"}));
  EXPECT_EQ(names({{"shared_key_only", true}}), (Names{"Samir Haddad", kLaila}));
  EXPECT_EQ(names({{"phone_flag", "service_code"}}), (Names{"Balance"}));
  EXPECT_EQ(names({{"removed", true}}), (Names{}));
  // Each of the two searches is accepted alone; together they are refused.
  EXPECT_EQ(page({{"query", "a"}, {"name_prefix", "b"}}), failure("INVALID_FILTER"));
  EXPECT_EQ(page({{"phone_flag", "Any"}}), failure("INVALID_FILTER"));
  EXPECT_EQ(call("committed_contacts_page", {{"filter", J::object()}}), failure("INVALID_FILTER"));

  // The detail of one contact: its phones with their states, the key it
  // shares and the card it came from.
  const std::int64_t samir_id = samir["contact_id"];
  const J detail = call("committed_contact_detail", {{"contactId", samir_id}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  const J& d = detail["ok"];
  EXPECT_EQ(d["display_name"], "Samir Haddad");
  EXPECT_EQ(d["revision"], revision);
  EXPECT_EQ(d["provenance"]["kind"], "VcfImport");
  EXPECT_EQ(d["provenance"]["introducing_file_name"], "phone contacts.vcf");
  ASSERT_EQ(d["phones"].size(), 2u);
  // The expected phone_ref is copied from the reply itself, so this comparison fixes every other
  // member and leaves the reference to the check of its kind below.
  EXPECT_EQ(d["phones"][0], (J{{"current", true}, {"effective", true}, {"key", "0599123456"}, {"parameters", "CELL;PREF"},
                               {"phone_ref", d["phones"][0]["phone_ref"]}, {"raw", "+972599123456"},
                               {"reason", "Eligible"}, {"state", "Valid"}}));
  EXPECT_EQ(d["phones"][0]["phone_ref"]["kind"], "Imported");
  EXPECT_EQ(d["phones"][1]["raw"], "0521234567");
  // Two contacts hold the key and no decision has been made about it, hence NoResolution.
  EXPECT_EQ(d["shared_keys"], (J::array({{{"holder_count", 2}, {"key", "0599123456"}, {"state", "NoResolution"}}})));
  ASSERT_EQ(d["occurrences"].size(), 1u);
  EXPECT_EQ(d["occurrences"][0]["source_kind"], "ContactsVcf");
  EXPECT_EQ(d["occurrences"][0]["position"], 1);
  const std::int64_t property_count = d["property_count"];
  // The name, formatted name, two phones and note make five properties; a lower bound leaves room
  // for others from the card.
  EXPECT_GE(property_count, 5);
  // 2^53 - 1 is accepted as an id and simply not found, whereas 0 and an id sent as text are
  // refused as arguments.
  EXPECT_EQ(call("committed_contact_detail", {{"contactId", 9007199254740991LL}}), failure("NOT_FOUND"));
  EXPECT_EQ(call("committed_contact_detail", {{"contactId", 0}}), failure("INVALID_FILTER"));
  EXPECT_EQ(call("committed_contact_detail", {{"contactId", "1"}}), failure("INVALID_FILTER"));
  EXPECT_EQ(call("committed_contact_detail", {{"contactId", 1}, {"extra", true}}), failure("INVALID_FILTER"));

  // Its card's properties, two at a time, in card order.
  std::vector<std::string> lines;
  // A JSON value because next_offset is a number while pages remain and null after the last one,
  // which ends the loop.
  J next = 0;
  while (!next.is_null()) {
    const J properties = call("committed_contact_properties_page",
                              {{"contactId", samir_id}, {"page", {{"offset", next}, {"limit", 2}, {"revision", revision}}}});
    ASSERT_TRUE(properties.contains("ok")) << properties;
    EXPECT_EQ(properties["ok"]["count"], property_count);
    for (const J& row : properties["ok"]["rows"]) {
      // Ordinals count from 1 across the whole card and do not restart on each page, so the lines
      // collected so far plus one is the next ordinal.
      EXPECT_EQ(row["ordinal"], static_cast<std::int64_t>(lines.size()) + 1);
      EXPECT_EQ(row["omitted"], false);
      lines.push_back(row["logical_line_raw"]);
    }
    next = properties["ok"]["next_offset"];
  }
  // Shows that the pages together returned as many lines as the detail announced.
  ASSERT_EQ(static_cast<std::int64_t>(lines.size()), property_count);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "NOTE:Met at the market"), lines.end());
  EXPECT_EQ(call("committed_contact_properties_page", {{"contactId", 0}, {"page", nullptr}}), failure("INVALID_FILTER"));
  EXPECT_EQ(call("committed_contact_properties_page", {{"contactId", 999}, {"page", {{"offset", 0}, {"limit", 2}}}}),
            failure("NOT_FOUND"));
  EXPECT_FALSE(call("committed_contact_properties_page", {{"contactId", "1"}, {"page", nullptr}}).contains("ok"));
}

// Needs no import. Both calls carry arguments the commands do not accept, so seeing
// WORKSPACE_LOCKED instead of INVALID_FILTER shows that the lock is checked first.
TEST_F(CommittedContactsEndToEnd, ALockedWorkspaceAnswersBeforeTheArgumentsAreRead) {
  ASSERT_EQ(call("security_lock"), e2e::ok_null());
  EXPECT_EQ(call("committed_contacts_page", {{"nonsense", 1}})["error"]["code"], "WORKSPACE_LOCKED");
  EXPECT_EQ(call("committed_contact_detail", {{"contactId", "x"}})["error"]["code"], "WORKSPACE_LOCKED");
}

}  // namespace
}  // namespace committed_contacts_e2e
}  // namespace tovren::views_e2e
