// contact_phone_validate through tovren-headless after a user's import of a
// contact file in which 23 contacts hold the same number: the number's
// holders (20 listed, the list marked truncated; the validating contact's
// own holding not counted), an invalid number, a stale and a non-canonical
// revision, and a request without its contact_id key. The bound of 50,000
// contacts that a contact import keeps the workspace within.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <chrono>

#include "headless_driver.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace contact_phone_validate_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;

constexpr const char* kPassword = "a long enough password";
// Goes with the code INVALID_CONTACT_REQUEST in the refusals below. INVALID_PAGE, VIEW_STALE and
// NOT_FOUND carry kQueryFailed instead, so a case that mixes the two fails on its message even
// when its code is right.
constexpr const char* kContactFailed = "The contact operation could not be completed.";
constexpr const char* kQueryFailed = "The workspace query could not be completed.";

// Holder 01 ... Holder 23, each with 0599123456.
std::string shared_number_cards() {
  std::string out;
  for (int i = 1; i <= 23; ++i) {
    // The number is padded to two digits, 7 giving "07" and 23 giving "23", so byte order and
    // numeric order of the names agree; the test relies on "Holder 01" and "Holder 02" coming
    // first. This works up to 99. The casts are needed because '0' plus an int is an int, not a
    // character.
    const std::string name = std::string("Holder ") + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10);
    out += "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:" + name + "\r\nTEL;CELL:0599123456\r\nEND:VCARD\r\n";
  }
  return out;
}

TEST(ContactPhoneValidateEndToEnd, AnswersTheValidationOrTheRefusal) {
  testing::TempDir dir;
  Headless program(dir.path() / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path file = dir.path() / "holders.vcf";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before preview_file has it read. Binary mode keeps each \r\n as written.
  std::ofstream(file, std::ios::binary) << shared_number_cards();
  const J handles = preview_file(program, file, "contacts");
  ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
  (void)program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}});

  // The limit of 50 exceeds the 23 contacts, so one page covers them. It supplies the two values
  // the requests below depend on: the current revision and a real contact id.
  const J page = program.call("committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  ASSERT_TRUE(page.contains("ok")) << page;
  const std::string revision = page["ok"]["revision"];
  const std::int64_t first_holder = page["ok"]["rows"][0]["contact_id"];
  // Wraps its argument under "request". The case with a sibling key "extra" has to call the
  // program directly, since this helper can't add anything beside "request".
  const auto validate = [&](const J& request) { return program.call("contact_phone_validate", {{"request", request}}); };

  // A null contact_id means that no contact's own holding is left out, so all 23 are counted. The
  // dashes are there to show that the key is normalized while raw_value comes back as typed.
  const J shared = validate({{"revision", revision}, {"raw_value", "0599-123-456"}, {"contact_id", nullptr}});
  ASSERT_TRUE(shared.contains("ok")) << shared;
  const J& v = shared["ok"];
  EXPECT_EQ(v["state"], "Valid");
  EXPECT_EQ(v["reason"], "Eligible");
  EXPECT_EQ(v["key"], "0599123456");
  EXPECT_EQ(v["raw_value"], "0599-123-456");
  EXPECT_EQ(v["revision"], revision);
  EXPECT_EQ(v["current"], true);
  EXPECT_EQ(v["shared_holder_count"], 23);
  // An ASSERT, since the next line indexes the first holder. The count above tells all 23 while
  // the list stops at 20, which is why the truncated flag must be true.
  ASSERT_EQ(v["shared_holders"].size(), 20u);
  // Ties the first row of the contacts page to "Holder 01", which the next request needs in order
  // to leave out that very contact. An ordered_json compares objects member by member in order, so
  // expected objects here must list their keys in the order the program answers them.
  EXPECT_EQ(v["shared_holders"][0], (J{{"contact_id", first_holder}, {"display_name", "Holder 01"}}));
  EXPECT_EQ(v["shared_holders_truncated"], true);
  // Keys in ascending byte order.
  EXPECT_EQ(v.begin().key(), "current");

  // The same number asked on behalf of one of its holders: 23 less its own holding gives 22, and
  // the list now starts at "Holder 02".
  const J own = validate({{"revision", revision}, {"raw_value", "0599123456"}, {"contact_id", first_holder}});
  ASSERT_TRUE(own.contains("ok")) << own;
  EXPECT_EQ(own["ok"]["shared_holder_count"], 22);
  EXPECT_EQ(own["ok"]["shared_holders"][0]["display_name"], "Holder 02");

  // A number that can't be used is still an answered request: the verdict is in "state" under
  // "ok", with a null key and no holders, and not an "error".
  const J invalid = validate({{"revision", revision}, {"raw_value", "12ab"}, {"contact_id", nullptr}});
  ASSERT_TRUE(invalid.contains("ok")) << invalid;
  EXPECT_EQ(invalid["ok"]["state"], "Invalid");
  EXPECT_EQ(invalid["ok"]["key"], nullptr);
  EXPECT_EQ(invalid["ok"]["shared_holder_count"], 0);
  EXPECT_EQ(invalid["ok"]["shared_holders"], J::array());
  EXPECT_EQ(invalid["ok"]["shared_holders_truncated"], false);

  const J refused_contact{{"error", {{"code", "INVALID_CONTACT_REQUEST"}, {"message", kContactFailed}}}};
  // "0" before the revision leaves its numeric value unchanged but not its text, so it is refused
  // as a malformed request and not as a stale view.
  EXPECT_EQ(validate({{"revision", "0" + revision}, {"raw_value", "0599123456"}, {"contact_id", nullptr}}),
            refused_contact);
  // Leaving contact_id out is not the same as sending null: the key is required, and null is its
  // way to say "no contact".
  EXPECT_EQ(validate({{"revision", revision}, {"raw_value", "0599123456"}}), refused_contact);
  EXPECT_EQ(program.call("contact_phone_validate",
                         {{"request", {{"revision", revision}, {"raw_value", "1"}, {"contact_id", nullptr}}},
                          {"extra", 1}}),
            refused_contact);
  // Builds a revision that is well formed but not the current one, by adding one to its number:
  // "7" would become "8". That separates VIEW_STALE from the malformed case above. The 24
  // characters hold any 64-bit value, and the string is made from a pointer range because to_chars
  // writes no terminating zero.
  std::int64_t value = 0;
  std::from_chars(revision.data(), revision.data() + revision.size(), value);
  char buffer[24];
  const std::string later(buffer, std::to_chars(buffer, buffer + sizeof buffer, value + 1).ptr);
  EXPECT_EQ(validate({{"revision", later}, {"raw_value", "0599123456"}, {"contact_id", nullptr}}),
            (J{{"error", {{"code", "VIEW_STALE"}, {"message", kQueryFailed}}}}));
}

// The outcome of a request id the workspace never saw, and the change
// history of an imported contact that was never changed, with the refusals
// of their arguments.
TEST(ContactChangeReadsEndToEnd, ResolvesAnUnusedRequestAndPagesAnEmptyHistory) {
  testing::TempDir dir;
  Headless program(dir.path() / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path file = dir.path() / "one.vcf";
  std::ofstream(file, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Amal\r\nTEL:0521111111\r\nEND:VCARD\r\n";
  const J handles = preview_file(program, file, "contacts");
  ASSERT_TRUE(program.call("import_contacts_confirm", handles).contains("ok"));
  (void)program.call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}});
  const J contacts =
      program.call("committed_contacts_page", {{"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 50}}}});
  ASSERT_TRUE(contacts.contains("ok")) << contacts;
  const std::string revision = contacts["ok"]["revision"];
  const std::int64_t amal = contacts["ok"]["rows"][0]["contact_id"];

  // 64 lowercase letters make a well-formed id, so the workspace answers that nothing was applied.
  // The cases below vary just the letter case, the length or the type to reach the refusal.
  const J unused = program.call("contact_change_resolve_outcome", {{"requestId", std::string(64, 'a')}});
  EXPECT_EQ(unused, (J{{"ok", {{"outcome", nullptr}, {"state", "NotApplied"}}}}));

  const J history = program.call("committed_contact_changes_page",
                                 {{"contactId", amal}, {"page", {{"offset", 0}, {"limit", 20}, {"revision", revision}}}});
  EXPECT_EQ(history, (J{{"ok", {{"count", 0}, {"next_offset", nullptr}, {"revision", revision}, {"rows", J::array()}}}}));
  // Without a revision the first page is answered too, and tells the revision it was read at.
  const J first = program.call("committed_contact_changes_page",
                               {{"contactId", amal}, {"page", {{"offset", 0}, {"limit", 20}}}});
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_EQ(first["ok"]["revision"], revision);

  const auto refusal = [](const char* code, const char* message) {
    return J{{"error", {{"code", code}, {"message", message}}}};
  };
  struct Case {
    const char* command;
    J arguments;
    J answer;
  };
  // Valid on its own, so a case using it can be refused only for its contactId.
  const J page{{"offset", 0}, {"limit", 20}};
  // 9007199254740992 is 2^53, just past the range in which a double holds every integer exactly.
  // Offset 1 without a revision is stale, although offset 0 without one was answered above: a
  // later page must name the revision it continues. Appending "0" multiplies the revision by ten,
  // so it stays canonical but isn't current. One contact was imported, so amal + 1000 names none.
  const Case cases[] = {
      {"contact_change_resolve_outcome", {{"requestId", std::string(64, 'A')}},
       refusal("INVALID_CONTACT_REQUEST", kContactFailed)},
      {"contact_change_resolve_outcome", {{"requestId", std::string(63, 'a')}},
       refusal("INVALID_CONTACT_REQUEST", kContactFailed)},
      {"contact_change_resolve_outcome", {{"requestId", 1}}, refusal("INVALID_CONTACT_REQUEST", kContactFailed)},
      {"committed_contact_changes_page", {{"contactId", 0}, {"page", page}},
       refusal("INVALID_CONTACT_REQUEST", kContactFailed)},
      {"committed_contact_changes_page", {{"contactId", 9007199254740992LL}, {"page", page}},
       refusal("INVALID_CONTACT_REQUEST", kContactFailed)},
      {"committed_contact_changes_page", {{"contactId", 1.5}, {"page", page}},
       refusal("INVALID_CONTACT_REQUEST", kContactFailed)},
      {"committed_contact_changes_page", {{"contactId", amal}, {"page", {{"offset", 0}, {"limit", 0}}}},
       refusal("INVALID_PAGE", kQueryFailed)},
      {"committed_contact_changes_page", {{"contactId", amal}, {"page", {{"offset", 1}, {"limit", 20}}}},
       refusal("VIEW_STALE", kQueryFailed)},
      {"committed_contact_changes_page",
       {{"contactId", amal}, {"page", {{"offset", 0}, {"limit", 20}, {"revision", revision + "0"}}}},
       refusal("VIEW_STALE", kQueryFailed)},
      {"committed_contact_changes_page", {{"contactId", amal + 1000}, {"page", page}},
       refusal("NOT_FOUND", kQueryFailed)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program.call(c.command, c.arguments), c.answer) << c.command << " " << c.arguments;
  }
}

// Contact cards "C<n>" with the phone 0<n>, n from 500,000,000 + `from`.
std::string numbered_cards(int from, int count) {
  std::string out;
  char digits[16];
  for (int i = from; i < from + count; ++i) {
    // With i = 10 the number is 500000010 and the phone 0500000010. Equal indexes give equal
    // cards, so calls whose ranges don't overlap produce distinct contacts.
    const auto end = std::to_chars(digits, digits + sizeof digits, 500'000'000 + i).ptr;
    const std::string number(digits, end);
    out += "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:C" + number + "\r\nTEL:0" + number + "\r\nEND:VCARD\r\n";
  }
  return out;
}

// A contact file chosen and staged up to its preview or its failure (the
// shared helper waits a minute; tens of thousands of cards take longer
// here): the attempt's handle and its last status.
std::pair<std::string, J> stage_contacts(Headless& program, const fs::path& file) {
  // Queued before the start, because import_start is given only a kind and no path.
  program.queue_dialog(file);
  const J started = program.call("import_start", {{"kind", "contacts"}});
  // An EXPECT, since ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(started.contains("ok")) << started;
  const std::string attempt = started.contains("ok") ? e2e::text_member(started["ok"], "attempt_handle") : "";
  J state;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(15);
  while (std::chrono::steady_clock::now() < until) {
    state = program.call("import_status", {{"attemptHandle", attempt}});
    // Three ends: an error answer, a preview, or a failed analysis. If the time runs out instead,
    // the last status is returned as it stands and the caller's check of its state reports it.
    if (!state.contains("ok") || state["ok"]["state"] == "preview" || state["ok"]["state"] == "failed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return {attempt, state};
}

// The bound of 50,000 contacts counts the workspace's contacts and the
// file's new cards together: with 2 contacts saved, a file of 49,998 new
// cards comes to its preview and one of 49,999 is refused by its analysis.
TEST(ContactImportBoundsEndToEnd, TheWorkspacesContactsAndTheFilesNewCardsStayWithinFiftyThousand) {
  testing::TempDir dir;
  Headless program(dir.path() / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path saved = dir.path() / "saved.vcf";
  std::ofstream(saved, std::ios::binary) << numbered_cards(1, 2);
  ASSERT_TRUE(import_contacts_file(program, saved));

  const fs::path at_bound = dir.path() / "at-bound.vcf";
  // 2 saved and 49,998 new make exactly 50,000. Starting at 10 keeps the cards apart from saved
  // numbers 1 and 2, so each one counts as new.
  std::ofstream(at_bound, std::ios::binary) << numbered_cards(10, 49'998);
  const auto [admitted, previewed] = stage_contacts(program, at_bound);
  EXPECT_EQ(e2e::text_member(previewed["ok"], "state"), "preview") << previewed;
  // Closed without a confirm, so the workspace still holds 2 contacts and the next file, which
  // repeats these numbers, is again entirely new.
  EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", admitted}}), e2e::ok_null());

  const fs::path past_bound = dir.path() / "past-bound.vcf";
  // One card more: 2 + 49,999 = 50,001.
  std::ofstream(past_bound, std::ios::binary) << numbered_cards(10, 49'999);
  const auto [refused_attempt, refused] = stage_contacts(program, past_bound);
  EXPECT_EQ(e2e::text_member(refused["ok"], "state"), "failed") << refused;
  EXPECT_EQ(refused["ok"]["error"]["code"], "CONTACT_LIMIT_EXCEEDED") << refused;
  EXPECT_EQ(program.call("import_close_attempt", {{"attemptHandle", refused_attempt}}), e2e::ok_null());
}

// Opt-in (--gtest_also_run_disabled_tests; minutes in a sanitized build): a workspace of
// 50,000 contacts takes no further contact from an import, which its
// analysis refuses, since contact changes work only within that bound.
TEST(ContactImportBoundsEndToEnd, DISABLED_AnImportPastFiftyThousandContactsIsRefused) {
  testing::TempDir dir;
  Headless program(dir.path() / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path full = dir.path() / "full.vcf";
  std::ofstream(full, std::ios::binary) << numbered_cards(1, 50'000);
  const auto [attempt, previewed] = stage_contacts(program, full);
  ASSERT_EQ(e2e::text_member(previewed["ok"], "state"), "preview") << previewed;
  // stage_contacts returns only the attempt's handle, so the pair that the confirm takes is put
  // together here from the last status.
  const J handles{{"attemptHandle", attempt}, {"previewHandle", e2e::text_member(previewed["ok"], "preview_handle")}};
  acknowledge_all(program, handles);
  const J confirmed = program.call("import_contacts_confirm", handles);
  ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
  (void)program.call("import_close_attempt", {{"attemptHandle", attempt}});

  const fs::path one = dir.path() / "one.vcf";
  // Index 60,000 lies outside the 1 to 50,000 already imported, so this card would be contact
  // 50,001 and not a duplicate.
  std::ofstream(one, std::ios::binary) << numbered_cards(60'000, 1);
  const auto [second, refused] = stage_contacts(program, one);
  EXPECT_EQ(e2e::text_member(refused["ok"], "state"), "failed") << refused;
  EXPECT_NE(refused.dump().find("CONTACT_LIMIT_EXCEEDED"), std::string::npos) << refused;
}

}  // namespace
}  // namespace contact_phone_validate_e2e
}  // namespace tovren::views_e2e
