// The argument check of the contact-change commands: the size cap, the exact
// key sets and the further requirements of each command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "commands/contact_changes.h"

namespace tovren::commands {
namespace {

using json::Json;

// Parses argument texts with the strict JSON parser and hands the values to
// check_contact_change_arguments, which answers by command name. The first test runs a table of
// accepted and refused payloads and expects one and the same error for each refusal, an unknown
// command included. The second pins the size cap from both sides, with texts one byte apart.
TEST(ContactChangeArguments, RefusesAnythingButTheCommandsKeysAndTypes) {
  struct Case {
    std::string command;
    std::string arguments;
    // True does not mean that the record inside is usable: a preview with a null request passes
    // this check.
    bool accepted;
  } cases[] = {
      {"contact_change_status", R"({"handle":"h"})", true},
      {"contact_change_status", R"({"handle":"h","extra":1})", false},
      {"contact_change_status", R"({})", false},
      {"contact_change_status", R"({"handle":5})", false},
      {"contact_change_status", R"({"Handle":"h"})", false},
      {"contact_change_confirm", R"({"requestId":"r","previewHandle":"p","confirmation":{"remove_all_phrase":null}})",
       true},
      {"contact_change_confirm", R"({"requestId":"r","previewHandle":"p","confirmation":{"allow_shared_keys":true}})",
       false},
      {"contact_change_confirm", R"({"requestId":1,"previewHandle":"p","confirmation":{"remove_all_phrase":null}})",
       false},
      {"contact_phone_validate", R"({"request":{"contact_id":null}})", true},
      {"contact_phone_validate", R"({"request":{"revision":"1","raw_value":"1"}})", false},
      {"contact_phone_validate", R"({"request":["1","1",null]})", false},
      {"contact_change_preview", R"({"request":null})", true},
      {"committed_contact_changes_page", R"({"contactId":-4,"page":null})", true},
      {"committed_contact_changes_page", R"({"contactId":4.0,"page":null})", false},
      {"committed_contact_changes_page", R"({"contactId":"4","page":null})", false},
      {"committed_contact_changes_page", R"({"contactId":9223372036854775808,"page":null})", false},
      {"contact_change_unknown", R"({"handle":"h"})", false},
      {"contact_change_status", R"(["h"])", false},
  };
  for (const Case& c : cases) {
    auto parsed = json::parse_strict(c.arguments, {1 << 20});
    // The parser has to take every text, so that a refusal below comes from the argument check.
    // Even 9223372036854775808, one past the signed 64-bit maximum, parses, as an unsigned number.
    ASSERT_TRUE(parsed.has_value()) << c.arguments;
    auto checked = check_contact_change_arguments(c.command, *parsed);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.command << " " << c.arguments;
    if (!checked) {
      EXPECT_EQ(checked.error(), committed::contact_change_error("INVALID_CONTACT_REQUEST"));
      EXPECT_EQ(checked.error().message, "The contact operation could not be completed.");
    }
  }
}

TEST(ContactChangeArguments, CapsTheCompactTextAt16384Bytes) {
  const std::string head = R"({"handle":")";
  // The 2 stands for the closing quote and brace: 11 bytes of head, 16371 of 'h' and 2 of ending
  // make 16384. Without spaces or escapes, the text is already in its compact form.
  const std::string fits = head + std::string(16'384 - head.size() - 2, 'h') + "\"}";
  ASSERT_EQ(fits.size(), 16'384U);
  EXPECT_TRUE(check_contact_change_arguments("contact_change_status", *json::parse_strict(fits, {1 << 20})));
  // One more 'h' gives 16385 bytes, the smallest size over the cap. The parser's own limit of 1 <<
  // 20 bytes is far higher, so it does not interfere.
  const std::string over = head + std::string(16'384 - head.size() - 1, 'h') + "\"}";
  EXPECT_FALSE(check_contact_change_arguments("contact_change_status", *json::parse_strict(over, {1 << 20})));
}

}  // namespace
}  // namespace tovren::commands
