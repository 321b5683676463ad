// The progress of a check and of a save as the user interface reads it.
// tovren-headless checks a statement and a contact file of some thousands of
// records, their counts no multiple of the thousand at which the reading
// reports, while the attempt status is read again and again: the records
// read never go back and, once the reading has ended, every status tells the
// count it reached, through the later phases of the check to the preview.
// Then it saves a statement of some thousands of records and a contact file
// of some thousands of cards while the attempt status is read again and
// again beside the confirm. While the state is "committing" the status
// counts the commit's own work: a total is known, the count stays below it
// and never goes back, and no status of the commit carries the counts of the
// check before it. Only the committed attempt has its count at the total.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "confirm_workbooks.h"
#include "headless_driver.h"
#include "temp_dir.h"

namespace tovren::import_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using commands::test::contact_cards_file;
using commands::test::statement_workbook;
using commands::test::write_input_file;

constexpr const char* kPassword = "a long enough password";
constexpr std::uint32_t kRecords = 5000;

// Whether the answer to the command sent as `id` has come (it is then kept
// among the program's other lines until it is waited for).
bool answered(const Headless& program, int id) {
  for (const J& line : program.others) {
    if (line.contains("id") && line["id"] == id) return true;
  }
  return false;
}

// The file chosen, its preview waited for and every warning acknowledged;
// answers the two handles.
J previewed(Headless& program, const fs::path& file, const std::string& kind) {
  program.queue_dialog(file);
  const J started = program.call("import_start", {{"kind", kind}});
  EXPECT_TRUE(started.contains("ok")) << started;
  const std::string attempt = started.contains("ok") ? started["ok"].value("attempt_handle", "") : "";
  J status;
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < until) {
    status = program.call("import_status", {{"attemptHandle", attempt}});
    if (!status.contains("ok") || status["ok"]["state"] != "processing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status["ok"]["state"], "preview") << status;
  const J handles{{"attemptHandle", attempt}, {"previewHandle", status["ok"].value("preview_handle", "")}};
  const J acks = program.call("import_ack_state", handles);
  EXPECT_TRUE(acks.contains("ok")) << acks;
  if (acks.contains("ok")) {
    for (const J& code : acks["ok"]["required"]) {
      J ack = handles;
      ack["code"] = code;
      EXPECT_TRUE(program.call("import_acknowledge", ack).contains("ok"));
    }
  }
  return handles;
}

// Sends `confirm` and reads the status until its answer has come; checks
// every status read while the state was "committing" and the status of the
// committed attempt.
void expect_truthful_progress(Headless& program, const std::string& confirm, const J& handles) {
  const J attempt{{"attemptHandle", handles["attemptHandle"]}};
  const int id = program.send(confirm, handles);
  std::vector<J> committing;
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (!answered(program, id) && Clock::now() < until) {
    const J status = program.call("import_status", attempt);
    ASSERT_TRUE(status.contains("ok")) << status;
    if (status["ok"]["state"] == "committing") committing.push_back(status["ok"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const J reply = program.wait(id);
  ASSERT_TRUE(reply.contains("ok")) << reply;

  ASSERT_FALSE(committing.empty()) << "no status was read while the commit ran";
  std::optional<std::uint64_t> total;
  std::uint64_t done = 0;
  int counted = 0;
  for (const J& status : committing) {
    EXPECT_EQ(status["phase"], "committing") << status;
    const std::uint64_t count = status["done"].get<std::uint64_t>();
    EXPECT_GE(count, done) << "the count went back: " << status;
    done = count;
    if (status["total"].is_null()) {
      EXPECT_FALSE(total) << "the total was lost: " << status;
      continue;
    }
    const std::uint64_t all = status["total"].get<std::uint64_t>();
    if (total) {
      EXPECT_EQ(all, *total) << status;
    }
    total = all;
    EXPECT_LT(count, all) << "full while the commit still ran: " << status;
    if (count > 0) ++counted;
  }
  ASSERT_TRUE(total) << "no status of the commit had a total: " << committing.back();
  EXPECT_GT(counted, 0) << "the count never moved while the commit ran";

  const J settled = program.call("import_status", attempt);
  ASSERT_TRUE(settled.contains("ok")) << settled;
  EXPECT_EQ(settled["ok"]["state"], "committed");
  EXPECT_EQ(settled["ok"]["total"], *total);
  EXPECT_EQ(settled["ok"]["done"], *total);
  EXPECT_EQ(program.call("import_close_attempt", attempt), e2e::ok_null());
}

// Chooses `file` and reads the status, as fast as it is answered, until the
// check has ended; checks the records read of every status against the
// `records` of the file.
void expect_reached_count_told(Headless& program, const fs::path& file, const std::string& kind,
                               std::uint64_t records) {
  program.queue_dialog(file);
  const J started = program.call("import_start", {{"kind", kind}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const J attempt{{"attemptHandle", started["ok"].value("attempt_handle", "")}};
  std::vector<J> statuses;
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < until) {
    const J status = program.call("import_status", attempt);
    ASSERT_TRUE(status.contains("ok")) << status;
    statuses.push_back(status["ok"]);
    if (status["ok"]["state"] != "processing") break;
  }
  ASSERT_EQ(statuses.back()["state"], "preview") << statuses.back();
  std::uint64_t read = 0;
  bool reading_ended = false;
  int later = 0;
  for (const J& status : statuses) {
    ASSERT_TRUE(status.contains("records_read") && status["records_read"].is_number_unsigned())
        << "no records read told: " << status;
    const std::uint64_t count = status["records_read"].get<std::uint64_t>();
    EXPECT_GE(count, read) << "the records read went back: " << status;
    read = count;
    EXPECT_LE(count, records) << status;
    const bool staging = status["state"] == "processing" && status["phase"] == "staging";
    if (staging) {
      EXPECT_FALSE(reading_ended) << "staging again: " << status;
      // The reading's own count, read a moment before the records read.
      EXPECT_LE(status["done"].get<std::uint64_t>(), count) << status;
    } else if (status["state"] != "processing" || status["phase"] != "identifying") {
      reading_ended = true;
      // Past the reading, its phases count their own work: the records read
      // stay the count the reading reached.
      EXPECT_EQ(count, records) << "the count reached is not told: " << status;
      if (status["state"] == "processing") ++later;
    }
  }
  EXPECT_EQ(read, records);
  std::cout << kind << ": " << statuses.size() << " statuses, " << later << " in the later phases of the check\n";
  EXPECT_EQ(program.call("import_close_attempt", attempt), e2e::ok_null());
}

TEST(CheckProgressEndToEnd, EveryStatusAfterTheReadingTellsTheCountItReached) {
  testing::TempDir dir;
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  constexpr std::uint32_t kChecked = 4321;
  const fs::path statement = write_input_file(dir / "statement.xlsx", statement_workbook(kChecked, false));
  expect_reached_count_told(program, statement, "transactions", kChecked);
  const fs::path contacts = write_input_file(dir / "contacts.vcf", contact_cards_file(kChecked));
  expect_reached_count_told(program, contacts, "contacts", kChecked);
}

TEST(CommitProgressEndToEnd, TheStatusOfASaveCountsItsWorkAndIsFullOnlyOnceCommitted) {
  testing::TempDir dir;
  Headless program(dir / "data");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));

  const fs::path statement = write_input_file(dir / "statement.xlsx", statement_workbook(kRecords, false));
  expect_truthful_progress(program, "import_confirm", previewed(program, statement, "transactions"));

  const fs::path contacts = write_input_file(dir / "contacts.vcf", contact_cards_file(kRecords));
  expect_truthful_progress(program, "import_contacts_confirm", previewed(program, contacts, "contacts"));
}

}  // namespace
}  // namespace tovren::import_e2e
