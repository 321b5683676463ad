// tovren-headless driven through a contact import as a user goes: create a
// workspace, choose a contact file exported by a phone (vCard 2.1, Arabic
// names in quoted-printable UTF-8) in the scripted file dialog, wait for its
// sealed preview, then page its cards by classification, search them by
// name in both orders, open one card with its phones and properties, list
// the holders of a shared number and the shared keys, read the conflict and
// transition summaries, and meet the refusals a user can provoke: another
// preview, cursors of another listing, over-long cursors, unknown sections
// and sorts, and a locked workspace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::import_contacts_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;

constexpr const char* kPassword = "a long enough password";
const std::string kSara = "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9";                              // سارة
const std::string kAhmad = "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xD8\xB9\xD9\x84\xD9\x8A";  // أحمد علي

J import_error(std::string_view code) {
  return J{{"error", {{"code", code}, {"message", "The import operation could not be completed."}}}};
}

std::string quoted_printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || c == '=') {
      out += '=';
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

std::string card(std::string_view name, std::string_view phones) {
  const std::string qp = quoted_printable(name);
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;" + qp +
         ";;;\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp + "\r\n" + std::string(phones) + "END:VCARD\r\n";
}

// 103 cards "سارة 1" to "سارة 103" with numbers of their own, then Ahmad
// Ali twice with the same content and a shared number, then a card without
// a name.
std::string phone_export() {
  std::string out;
  for (int i = 1; i <= 103; ++i) {
    const std::string digits = std::to_string(1000 + i);
    out += card(kSara + " " + std::to_string(i), "TEL;CELL:052123" + digits + "\r\n");
  }
  out += card(kAhmad, "TEL;CELL;PREF:0547654321\r\nTEL;WORK:12\r\n");
  out += card(kAhmad, "TEL;CELL;PREF:0547654321\r\nTEL;WORK:12\r\n");
  out += "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL;HOME:0547654321\r\nEND:VCARD\r\n";
  return out;
}

class ContactPreviewEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.emplace(dir_ / "data");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(program().call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
    const fs::path source = dir_ / "contacts.vcf";
    std::ofstream(source, std::ios::binary) << source_text();
    program().queue_dialog(source);
    const J started = program().call("import_start", {{"kind", "contacts"}});
    ASSERT_TRUE(started.contains("ok")) << started;
    attempt_ = started["ok"]["attempt_handle"].get<std::string>();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    J status;
    while (std::chrono::steady_clock::now() < until) {
      status = program().call("import_status", {{"attemptHandle", attempt_}});
      if (!status.contains("ok") || status["ok"]["state"] == "preview" || status["ok"]["state"] == "failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(status["ok"]["state"], "preview") << status;
    preview_ = status["ok"]["preview_handle"].get<std::string>();
  }

  virtual std::string source_text() const { return phone_export(); }

  Headless& program() { return *program_; }
  J handles(J extra = J::object()) {
    J args{{"attemptHandle", attempt_}, {"previewHandle", preview_}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return args;
  }
  J ok(const std::string& command, J extra = J::object()) {
    const J answer = program().call(command, handles(std::move(extra)));
    EXPECT_TRUE(answer.contains("ok")) << command << " " << answer;
    return answer.contains("ok") ? answer["ok"] : J();
  }
  // Every row of a paged listing, following its cursors.
  std::vector<J> all_rows(const std::string& command, J extra = J::object(), int* pages = nullptr) {
    std::vector<J> rows;
    J cursor = nullptr;
    int count = 0;
    do {
      J args = extra;
      args["cursorHandle"] = cursor;
      const J page = ok(command, args);
      if (!page.is_object()) break;
      EXPECT_LE(page["rows"].size(), 100u);
      for (const J& row : page["rows"]) rows.push_back(row);
      cursor = page["next_cursor_handle"];
      ++count;
    } while (!cursor.is_null() && count < 20);
    if (pages) *pages = count;
    return rows;
  }

  testing::TempDir dir_;
  std::optional<Headless> program_;
  std::string attempt_, preview_;
};

TEST_F(ContactPreviewEndToEnd, AUserReviewsEveryCardKeyAndSummary) {
  // Every card, in card order over two pages; each classification's page
  // holds only its own cards, and together they are all of them.
  int pages = 0;
  const std::vector<J> cards = all_rows("import_contacts_cards", J::object(), &pages);
  ASSERT_EQ(cards.size(), 106u);
  EXPECT_EQ(pages, 2);
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i]["card_ordinal"], i + 1);
  EXPECT_EQ(cards[0]["display_name"], kSara + " 1");
  EXPECT_EQ(cards[103]["display_name"], kAhmad);
  EXPECT_EQ(cards[103]["same_name_count"], 1);
  EXPECT_EQ(cards[103]["identical_groups"], (J::array({{{"key", "0547654321"}, {"lowest_card_ordinal", 104}}})));
  std::size_t classified = 0;
  for (const char* classification : {"New", "Duplicate", "Invalid", "Empty"}) {
    for (const J& row : all_rows("import_contacts_cards", {{"classification", classification}})) {
      EXPECT_EQ(row["classification"], classification);
      ++classified;
    }
  }
  EXPECT_EQ(classified, cards.size());
  EXPECT_EQ(program().call("import_contacts_cards", handles({{"classification", "new"}})),
            import_error("INVALID_FILTER"));

  // The search in both orders: the Arabic names by their bytes ("سارة 10"
  // before "سارة 2").
  const std::vector<J> by_ordinal = all_rows("import_contacts_search", {{"query", kSara}, {"sort", "ordinal"}});
  ASSERT_EQ(by_ordinal.size(), 103u);
  const std::vector<J> by_name = all_rows("import_contacts_search", {{"query", kSara}, {"sort", "display_name"}});
  ASSERT_EQ(by_name.size(), 103u);
  EXPECT_EQ(by_name[0]["display_name"], kSara + " 1");
  EXPECT_EQ(by_name[1]["display_name"], kSara + " 10");
  for (std::size_t i = 1; i < by_name.size(); ++i)
    EXPECT_LT(by_name[i - 1]["display_name"].get<std::string>(), by_name[i]["display_name"].get<std::string>());
  EXPECT_TRUE(ok("import_contacts_search", {{"query", "SARA"}, {"sort", "ordinal"}})["rows"].empty());
  EXPECT_EQ(program().call("import_contacts_search", handles({{"query", kSara}, {"sort", "name"}})),
            import_error("INVALID_FILTER"));

  // One card, its phones and its properties.
  const J ahmad = ok("import_contacts_card", {{"cardOrdinal", 104}});
  EXPECT_EQ(ahmad, cards[103]);
  EXPECT_EQ(ahmad["phone_count"], 2);
  const J phones = ok("import_contacts_card_phones", {{"cardOrdinal", 104}});
  EXPECT_EQ(phones["card_ordinal"], 104);
  ASSERT_EQ(phones["rows"].size(), 2u);
  EXPECT_EQ(phones["rows"][0]["state"], "Valid");
  EXPECT_EQ(phones["rows"][0]["normalized_key"], "0547654321");
  EXPECT_TRUE(phones["rows"][1]["normalized_key"].is_null());
  const J properties = ok("import_contacts_card_properties", {{"cardOrdinal", 104}});
  bool name_line = false;
  for (const J& row : properties["rows"]) {
    if (row["recognized_name"] != "N") continue;
    name_line = true;
    EXPECT_EQ(row["n_given"], kAhmad);
  }
  EXPECT_TRUE(name_line) << properties;
  EXPECT_EQ(program().call("import_contacts_card", handles({{"cardOrdinal", 0}})), import_error("INVALID_FILTER"));
  EXPECT_EQ(program().call("import_contacts_card", handles({{"cardOrdinal", 107}})), import_error("INVALID_FILTER"));

  // The shared number: its holders, and the shared-key sections.
  const J holders = ok("import_contacts_key_holders", {{"key", "0547654321"}});
  EXPECT_EQ(holders["key"], "0547654321");
  EXPECT_EQ(holders["holder_count"], holders["rows"].size());
  ASSERT_GE(holders["rows"].size(), 2u);
  EXPECT_EQ(holders["rows"][0]["kind"], "staged_card");
  EXPECT_EQ(holders["rows"][0]["display_name"], kAhmad);
  const J in_file = ok("import_contacts_shared_keys", {{"section", "in_file"}});
  ASSERT_EQ(in_file["rows"].size(), 1u) << in_file;
  EXPECT_EQ(in_file["rows"][0]["key"], "0547654321");
  EXPECT_EQ(in_file["rows"][0]["committed_contact_count"], 0);
  EXPECT_FALSE(in_file["rows"][0].contains("lowest_card_ordinal"));
  const J identical = ok("import_contacts_shared_keys", {{"section", "identical_content"}});
  ASSERT_EQ(identical["rows"].size(), 1u) << identical;
  EXPECT_EQ(identical["rows"][0]["staged_card_count"], 2);
  EXPECT_EQ(identical["rows"][0]["lowest_card_ordinal"], 104);
  EXPECT_EQ(ok("import_contacts_shared_keys", {{"section", "staged_vs_committed"}}),
            (J{{"section", "staged_vs_committed"}, {"rows", J::array()}, {"next_cursor_handle", nullptr}}));
  EXPECT_EQ(program().call("import_contacts_shared_keys", handles({{"section", "in-file"}})),
            import_error("INVALID_FILTER"));

  // A new workspace: nothing to change in its matching.
  const J empty{{"rows", J::array()}, {"next_cursor_handle", nullptr}};
  EXPECT_EQ(ok("import_contacts_cf20"), empty);
  EXPECT_EQ(ok("import_contacts_mat20"), empty);
}

TEST_F(ContactPreviewEndToEnd, RefusalsAUserCanMeet) {
  const J first = ok("import_contacts_cards");
  const J cursor = first["next_cursor_handle"];
  ASSERT_TRUE(cursor.is_string());
  // The same handle twice continues at the same place; another listing
  // refuses it and leaves it usable.
  const J second = ok("import_contacts_cards", {{"cursorHandle", cursor}});
  EXPECT_EQ(ok("import_contacts_cards", {{"cursorHandle", cursor}}), second);
  EXPECT_EQ(second["rows"][0]["card_ordinal"], 101);
  EXPECT_EQ(program().call("import_contacts_cards", handles({{"classification", "New"}, {"cursorHandle", cursor}})),
            import_error("CURSOR_NOT_FOUND"));
  EXPECT_EQ(program().call("import_contacts_search",
                           handles({{"query", kSara}, {"sort", "ordinal"}, {"cursorHandle", cursor}})),
            import_error("CURSOR_NOT_FOUND"));
  EXPECT_EQ(program().call("import_contacts_cards", handles({{"cursorHandle", ""}})),
            import_error("CURSOR_NOT_FOUND"));
  EXPECT_EQ(ok("import_contacts_cards", {{"cursorHandle", cursor}}), second);
  // An over-long handle is refused before the attempt is looked up.
  EXPECT_EQ(program().call("import_contacts_cf20", {{"attemptHandle", "nobody"},
                                                    {"previewHandle", preview_},
                                                    {"cursorHandle", std::string(49, 'a')}}),
            import_error("CURSOR_NOT_FOUND"));
  EXPECT_EQ(program().call("import_contacts_cf20", {{"attemptHandle", attempt_}, {"previewHandle", attempt_}}),
            import_error("PREVIEW_NOT_FOUND"));
  EXPECT_EQ(program().call("import_contacts_cf20", {{"attemptHandle", preview_}, {"previewHandle", preview_}}),
            import_error("ATTEMPT_NOT_FOUND"));
  // A missing argument is the shell's text, without a code.
  const J missing = program().call("import_contacts_card", handles());
  ASSERT_TRUE(missing.contains("error"));
  EXPECT_TRUE(missing["error"].is_string()) << missing;

  // A locked workspace answers none of the reads.
  ASSERT_EQ(program().call("security_lock"), (J{{"ok", nullptr}}));
  const J locked = program().call("import_contacts_cards", handles());
  ASSERT_TRUE(locked.contains("error")) << locked;
  EXPECT_EQ(locked["error"]["code"], "WORKSPACE_LOCKED");
}

// A card the reader cannot read (its name's quoted-printable is broken)
// between two readable ones, the last with a number in a form not supported and
// a property that is not standard.
class UnreadableCardEndToEnd : public ContactPreviewEndToEnd {
 protected:
  std::string source_text() const override {
    return card("Ann", "TEL;CELL:0521231001\r\n") +
           "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:=ZZ\r\nTEL:0521231002\r\nEND:VCARD\r\n" +
           card("Bob", "TEL;CELL:12\r\nX-NICKNAME:Bobby\r\n");
  }
};

TEST_F(UnreadableCardEndToEnd, TheFindingsNameEveryCardTheyConcern) {
  EXPECT_EQ(ok("import_contacts_summary")["commit_eligible"], false);
  // The unreadable card blocks saving, and its finding says which card.
  const J summary = ok("import_findings_summary");
  ASSERT_TRUE(summary.is_array() && !summary.empty()) << summary;
  EXPECT_EQ(summary[0], (J{{"severity", "RecordBlocking"}, {"code", "MALFORMED_CONTACT"}, {"findings", 1}, {"items", 1}}));
  const std::vector<J> rows = all_rows("import_findings_page");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (J{{"code", "MALFORMED_CONTACT"},
                        {"severity", "RecordBlocking"},
                        {"location", "row"},
                        {"row", 2},
                        {"column", nullptr},
                        {"count", 1}}));
  // The stored findings of a card or of one of its properties answer the
  // card as their row.
  std::set<std::string> codes;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    codes.insert(rows[i]["code"].get<std::string>());
    EXPECT_EQ(rows[i]["location"], "row") << rows[i];
    EXPECT_EQ(rows[i]["row"], 3) << rows[i];
  }
  EXPECT_EQ(codes, (std::set<std::string>{"PHONE_UNSUPPORTED", "UNKNOWN_VCARD_PROPERTY"}));
  std::size_t summarised = 0;
  for (const J& group : summary) summarised += group["findings"].get<std::size_t>();
  EXPECT_EQ(summarised, rows.size());
}

}  // namespace
}  // namespace tovren::import_contacts_e2e
