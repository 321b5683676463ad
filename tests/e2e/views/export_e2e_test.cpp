// Exports through a real tovren-headless after a user's imports: the scope
// of one import asked for, the destination chosen with the scripted save
// dialog, the exports of the account's results, of one statement's results
// and of one import's rows started, followed, concluded and recorded, each
// workbook read back by python3-openpyxl; the progress that an export's
// statuses tell from its start to its outcome, 8 and 3,000 rows; an export
// cancelled while it runs; and the export killed (SIGKILL) at
// random moments from its start to its recorded receipt (half of them
// replacing an earlier file), after which the next start finds the complete
// workbook and exactly one record, or no file (the earlier file, when one
// was replaced) and no record, and never a temporary workbook or a staging
// folder. The information sheet's filter names the statement by its
// file's name, a conflict state by its sub-tab's name and a direction as
// the export panel does, in both languages, and a scope without transactions is refused before the save
// dialog.
//
// TOVREN_EXPORT_KILLS sets the number of kills (4 by default),
// TOVREN_EXPORT_KILL_ROWS the killed statement's size (600 rows by default),
// TOVREN_EXPORT_CANCEL_ROWS the cancelled one's (6,000 by default) and
// TOVREN_EXPORT_SEED repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "committed_workspace.h"
#include "export_steps.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "journal_watch.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace export_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using e2e::Headless;
using e2e::ok_null;
using export_steps::file_sha256_hex;
using export_steps::file_text;
using export_steps::follow;
using export_steps::read_with_openpyxl;
using export_steps::temporary_workbooks;

constexpr const char* kPassword = "correct horse";

std::vector<std::array<std::string, 4>> export_rows(const fs::path& data) {
  return export_steps::export_rows(data, kPassword);
}

// A workspace with one statement of `rows` rows on ACC-1 (account 1); with
// `contacts`, a contact file of one card is imported first (import 1, the
// statement then being import 2).
void make_workspace(const fs::path& data, const fs::path& dir, int rows, bool contacts = false) {
  Headless program(data);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  if (contacts) {
    const fs::path cards = dir / "contacts.vcf";
    std::ofstream(cards, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;Amal;;;\r\nFN:Amal\r\n"
                                              "TEL;CELL:0599123456\r\nEND:VCARD\r\n";
    ASSERT_TRUE(import_contacts_file(program, cards));
  }
  std::vector<tovren::testing::StatementRaw> statement;
  for (int i = 0; i < rows; ++i)
    statement.push_back(tovren::testing::merchant_row(std::to_string(7000000 + i), "0521" + std::to_string(100000 + i % 80)));
  const fs::path file = dir / "statement.xlsx";
  std::ofstream(file, std::ios::binary) << tovren::testing::statement_workbook_bytes(statement);
  ASSERT_TRUE(import_statement_file(program, file));
  ASSERT_EQ(program.call("security_lock"), ok_null());
}

// One workspace of `rows` rows per program, copied by the tests that need a
// statement large enough for an export to be caught while it runs.
const fs::path& pristine_workspace(int rows) {
  static testing::TempDir dir;
  static std::map<int, fs::path> made;
  auto found = made.find(rows);
  if (found == made.end()) {
    const fs::path folder = dir / ("pristine-" + std::to_string(rows));
    make_workspace(folder, dir.path(), rows);
    found = made.emplace(rows, folder).first;
  }
  return found->second;
}

const J kFilter = {{"accounts", J::array({1})}};

// Chooses `destination` for the account's results; answers the token.
std::string choose(Headless& program, const fs::path& destination) {
  program.queue_dialog(destination);
  const J chosen = program.call("export_choose_destination", {{"request", kFilter}});
  EXPECT_TRUE(chosen.contains("ok")) << chosen;
  return chosen.contains("ok") ? e2e::text_member(chosen["ok"], "token") : "";
}

TEST(ExportEndToEnd, AnExportIsChosenStartedFollowedRecordedAndConcluded) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  make_workspace(data, dir.path(), 12, true);
  if (::testing::Test::HasFailure()) return;
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const fs::path destination = out / "results.xlsx";
  constexpr int kStatement = 2;
  constexpr int kContacts = 1;

  Headless program(data);
  ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
  // A cancelled dialog gives no token; a request of another shape is refused.
  EXPECT_EQ(program.call("export_choose_destination", {{"request", kFilter}}), e2e::error_code("EXPORT_CANCELLED"));
  EXPECT_EQ(program.call("export_choose_destination", {{"request", {{"kind", "import"}, {"importId", "5"}}}}),
            e2e::error_code("INVALID_FILTER"));
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", "0123"}, {"overwrite", false}}),
            e2e::error_code("EXPORT_DESTINATION_EXPIRED"));

  // What an export of the statement import would hold, and the imports that
  // cannot be exported.
  const J scope = program.call("export_import_scope", {{"importId", kStatement}});
  ASSERT_TRUE(scope.contains("ok")) << scope;
  EXPECT_EQ(scope, (J{{"ok",
                       {{"scope_kind", "ImportOccurrences"},
                        {"import_id", kStatement},
                        {"source_kind", "TransactionsXlsx"},
                        {"file_name", "statement.xlsx"},
                        {"revision", scope["ok"]["revision"]},
                        {"counts",
                         {{"new", 12},
                          {"duplicate", 0},
                          {"in_file_duplicate", 0},
                          {"empty_rows", 0},
                          {"total_rows", 12},
                          {"distinct_transactions", 12}}},
                        {"has_stale", false},
                        {"max_data_rows", 1048574},
                        {"row_limit_exceeded", false}}}}))
      << scope;
  EXPECT_TRUE(scope["ok"]["revision"].is_string());
  for (const J& id : {J("2"), J::parse("2.0"), J(0), J::parse("9007199254740992")})
    EXPECT_EQ(program.call("export_import_scope", {{"importId", id}}), e2e::error_code("INVALID_FILTER")) << id;
  EXPECT_EQ(program.call("export_import_scope", {{"importId", 99}}), e2e::error_code("NOT_FOUND"));
  EXPECT_EQ(program.call("export_import_scope", {{"importId", kContacts}}),
            e2e::error_code("EXPORT_IMPORT_KIND_UNSUPPORTED"));
  EXPECT_TRUE(program.call("export_import_scope", J::object()).contains("error"));
  EXPECT_EQ(program.call("export_choose_destination", {{"request", {{"kind", "import"}, {"importId", kContacts}}}}),
            e2e::error_code("EXPORT_IMPORT_KIND_UNSUPPORTED"));
  // Filter requests refused before any dialog is shown.
  for (const J& revision : {J(12), J("012"), J("-1"), J(nullptr)}) {
    EXPECT_EQ(program.call("export_choose_destination",
                           {{"request", {{"accounts", J::array({1})}, {"revision", revision}}}}),
              e2e::error_code("INVALID_FILTER"))
        << revision;
  }
  EXPECT_EQ(program.call("export_choose_destination", {{"request", J::object()}}),
            (J{{"error",
                {{"code", "ACCOUNT_SCOPE_REQUIRED"},
                 {"message", "Select one account to view or export financial data."}}}}));

  const std::string token = choose(program, destination);
  // Another scope than the one chosen.
  EXPECT_EQ(program.call("export_start",
                         {{"filter", {{"accounts", J::array({1})}, {"sort", "amount_descending"}}}, {"token", token},
                          {"overwrite", false}}),
            e2e::error_code("EXPORT_SCOPE_MISMATCH"));
  const J started = program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}});
  ASSERT_TRUE(started.contains("ok")) << started;
  const std::string handle = started["ok"]["handle"];
  EXPECT_EQ(handle.size(), 48U);
  const J status = follow(program, handle);
  EXPECT_EQ(status["ok"]["outcome"],
            (J{{"activity_record", "Recorded"}, {"phase", "completed"}, {"code", "EXPORT_COMPLETED"}}))
      << status;
  EXPECT_EQ(status["ok"]["phase"], "completed");
  EXPECT_EQ(status["ok"]["handle"], handle);
  // All of the work is done: its last step, and the count at its total.
  EXPECT_EQ(status["ok"]["step"], "publishing");
  EXPECT_TRUE(status["ok"]["total"].is_number_unsigned()) << status;
  EXPECT_EQ(status["ok"]["done"], status["ok"]["total"]);
  EXPECT_EQ(program.call("export_cancel", {{"handle", handle}}), e2e::error_code("JOB_ALREADY_ENDED"));
  EXPECT_EQ(program.call("export_outcome", {{"handle", handle}}),
            (J{{"ok", {{"activity_record", "Recorded"}, {"phase", "completed"}, {"code", "EXPORT_COMPLETED"}}}}));
  // Taken once: the host no longer knows the job.
  EXPECT_EQ(program.call("export_outcome", {{"handle", handle}}), e2e::error_code("JOB_NOT_FOUND"));
  EXPECT_EQ(program.call("export_status", {{"handle", handle}}), e2e::error_code("JOB_NOT_FOUND"));
  EXPECT_EQ(program.call("export_cancel", {{"handle", handle}}), e2e::error_code("JOB_NOT_FOUND"));
  // The token was spent.
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}}),
            e2e::error_code("EXPORT_DESTINATION_EXPIRED"));
  // The same destination again: it exists now, and only overwrite replaces it.
  program.queue_dialog(destination);
  const J chosen_again = program.call("export_choose_destination", {{"request", kFilter}});
  ASSERT_TRUE(chosen_again.contains("ok")) << chosen_again;
  EXPECT_EQ(chosen_again["ok"]["exists"], true);
  EXPECT_EQ(chosen_again["ok"]["file_name"], "results.xlsx");
  const std::string again = chosen_again["ok"]["token"];
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", again}, {"overwrite", false}}),
            (J{{"error", {{"code", "EXPORT_DESTINATION_EXISTS"}, {"file_name", "results.xlsx"}}}}));
  const J replaced = program.call("export_start", {{"filter", kFilter}, {"token", again}, {"overwrite", true}});
  ASSERT_TRUE(replaced.contains("ok")) << replaced;
  EXPECT_EQ(follow(program, replaced["ok"]["handle"])["ok"]["outcome"]["activity_record"], "Recorded");
  // Each outcome is taken before the next export may start.
  EXPECT_EQ(program.call("export_outcome", {{"handle", replaced["ok"]["handle"]}})["ok"]["code"], "EXPORT_COMPLETED");

  // The Arabic workbook of the same results, the workbook of the statement's
  // own results, and a destination that is a dangling symbolic link, each to
  // a destination of its own.
  const fs::path arabic = out / "arabic.xlsx";
  const std::string arabic_token = choose(program, arabic);
  const J arabic_started =
      program.call("export_start_arabic", {{"filter", kFilter}, {"token", arabic_token}, {"overwrite", false}});
  ASSERT_TRUE(arabic_started.contains("ok")) << arabic_started;
  EXPECT_EQ(follow(program, arabic_started["ok"]["handle"])["ok"]["outcome"]["code"], "EXPORT_COMPLETED");
  EXPECT_EQ(program.call("export_outcome", {{"handle", arabic_started["ok"]["handle"]}})["ok"]["code"],
            "EXPORT_COMPLETED");

  const fs::path statement = out / "statement results.xlsx";
  // Its members in an order of their own, with the revision the user
  // interface saw.
  const J current = program.call("export_import_scope", {{"importId", kStatement}});
  ASSERT_TRUE(current.contains("ok")) << current;
  const J statement_filter = {
      {"statement_import", kStatement}, {"revision", current["ok"]["revision"]}, {"accounts", J::array({1})}};
  program.queue_dialog(statement);
  const J statement_chosen = program.call("export_choose_destination", {{"request", statement_filter}});
  ASSERT_TRUE(statement_chosen.contains("ok")) << statement_chosen;
  J without_revision = statement_filter;
  without_revision.erase("revision");
  for (const J& other : {kFilter, without_revision}) {
    EXPECT_EQ(program.call("export_start",
                           {{"filter", other}, {"token", statement_chosen["ok"]["token"]}, {"overwrite", false}}),
              e2e::error_code("EXPORT_SCOPE_MISMATCH"))
        << other;
  }
  const J statement_started = program.call(
      "export_start", {{"filter", statement_filter}, {"token", statement_chosen["ok"]["token"]}, {"overwrite", false}});
  ASSERT_TRUE(statement_started.contains("ok")) << statement_started;
  EXPECT_EQ(follow(program, statement_started["ok"]["handle"])["ok"]["outcome"]["activity_record"], "Recorded");
  EXPECT_EQ(program.call("export_outcome", {{"handle", statement_started["ok"]["handle"]}})["ok"]["code"],
            "EXPORT_COMPLETED");

  const fs::path dangling = out / "dangling.xlsx";
  fs::create_symlink(out / "nowhere" / "gone.xlsx", dangling);
  program.queue_dialog(dangling);
  const J dangling_chosen = program.call("export_choose_destination", {{"request", kFilter}});
  ASSERT_TRUE(dangling_chosen.contains("ok")) << dangling_chosen;
  EXPECT_EQ(dangling_chosen["ok"]["exists"], true);
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", dangling_chosen["ok"]["token"]},
                                          {"overwrite", false}}),
            (J{{"error", {{"code", "EXPORT_DESTINATION_EXISTS"}, {"file_name", "dangling.xlsx"}}}}));
  const J dangling_started = program.call(
      "export_start", {{"filter", kFilter}, {"token", dangling_chosen["ok"]["token"]}, {"overwrite", true}});
  ASSERT_TRUE(dangling_started.contains("ok")) << dangling_started;
  EXPECT_EQ(follow(program, dangling_started["ok"]["handle"])["ok"]["outcome"]["activity_record"], "Recorded");
  EXPECT_EQ(program.call("export_outcome", {{"handle", dangling_started["ok"]["handle"]}})["ok"]["code"],
            "EXPORT_COMPLETED");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dangling)));

  const fs::path imported = out / "import.xlsx";
  const J import_request = {{"kind", "import"}, {"importId", kStatement}};
  program.queue_dialog(imported);
  const J import_chosen = program.call("export_choose_destination", {{"request", import_request}});
  ASSERT_TRUE(import_chosen.contains("ok")) << import_chosen;
  EXPECT_EQ(import_chosen["ok"]["exists"], false);
  EXPECT_EQ(program.call("export_start_import", {{"importId", kStatement}, {"token", token}, {"overwrite", false}}),
            e2e::error_code("EXPORT_DESTINATION_EXPIRED"));
  EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", import_chosen["ok"]["token"]},
                                          {"overwrite", false}}),
            e2e::error_code("EXPORT_SCOPE_MISMATCH"));
  const J import_started = program.call(
      "export_start_import", {{"importId", kStatement}, {"token", import_chosen["ok"]["token"]}, {"overwrite", false}});
  ASSERT_TRUE(import_started.contains("ok")) << import_started;
  EXPECT_EQ(follow(program, import_started["ok"]["handle"])["ok"]["outcome"]["code"], "EXPORT_COMPLETED");
  EXPECT_TRUE(fs::is_regular_file(arabic));
  EXPECT_TRUE(fs::is_regular_file(imported));
  EXPECT_EQ(program.call("security_lock"), ok_null());

  // One record per finished export, each naming its file's bytes.
  const auto rows = export_rows(data);
  const std::vector<std::pair<std::string, fs::path>> expected = {
      {"results.xlsx", destination}, {"results.xlsx", destination},        {"arabic.xlsx", arabic},
      {"statement results.xlsx", statement}, {"dangling.xlsx", dangling}, {"import.xlsx", imported}};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], expected[i].first) << i;
    // The first workbook was replaced by the second.
    if (i > 0) {
      EXPECT_EQ(rows[i][1], file_sha256_hex(expected[i].second)) << i;
    }
    EXPECT_EQ(rows[i][2], "Export") << i;
  }
  // A results export records its filter without the revision, its members
  // in byte order; an import export records none.
  EXPECT_EQ(rows[0][3], "{\"accounts\":[1]}");
  EXPECT_EQ(rows[3][3], "{\"accounts\":[1],\"statement_import\":2}");
  EXPECT_EQ(rows[5][3], "");
  EXPECT_TRUE(temporary_workbooks(out).empty());

  // The workbooks as python3-openpyxl reads them: the three sheets in order,
  // a header and a row per transaction (the transactions sheet closes with
  // its totals row), the full data with its review or import columns.
  const J books = read_with_openpyxl({destination, arabic, statement, dangling, imported}, dir.path());
  struct Book {
    std::string key;
    std::size_t full_columns;
  };
  for (const Book& book : {Book{"results", 77}, Book{"arabic", 77}, Book{"statement results", 77},
                           Book{"dangling", 77}, Book{"import", 72}}) {
    SCOPED_TRACE(book.key);
    ASSERT_TRUE(books.contains(book.key)) << books;
    const J& sheets = books[book.key]["sheets"];
    ASSERT_EQ(sheets.size(), 3U) << books[book.key];
    EXPECT_EQ(sheets[0]["name"], "الحركات");
    EXPECT_EQ(sheets[1]["name"], "البيانات الكاملة");
    EXPECT_EQ(sheets[2]["name"], "معلومات التصدير");
    EXPECT_EQ(sheets[0]["rows"], 14);
    EXPECT_EQ(sheets[0]["first"].size(), 20U);
    EXPECT_EQ(sheets[1]["rows"], 13);
    EXPECT_EQ(sheets[1]["first"].size(), book.full_columns);
  }
}

// The cell to the right of the first cell reading `label` on the sheet
// `name` of a workbook as read_with_openpyxl (mode "openpyxl") gives it.
std::string cell_beside(const J& book, const std::string& name, const std::string& label) {
  for (const J& sheet : book["sheets"]) {
    if (sheet["name"] != name) continue;
    for (const auto& [coordinate, cell] : sheet["cells"].items()) {
      if (cell.value("text", "") != label || coordinate.empty() || coordinate[0] != 'A') continue;
      const std::string beside = "B" + coordinate.substr(1);
      return sheet["cells"].contains(beside) ? sheet["cells"][beside].value("text", "") : "";
    }
  }
  return "";
}

// The statement's results under "Conflict" › "Resolved by your decision",
// and under the Incoming tab, exported: the information sheet's filter names
// the statement by its file's name, the conflict state by its sub-tab's and
// the direction as the export panel and the direction column do, in Arabic
// and in English. A scope that holds no transaction is refused before the save
// dialog opens: the answer queued for that dialog is left for the next.
TEST(ExportEndToEnd, TheWorkbookNamesItsFilterInTheScreensWordsAndAnEmptyScopeIsRefusedBeforeTheDialog) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  constexpr const char* kShared = "0522222222";
  const std::string file_name = "كشف آذار 2024 (نسخة).xlsx";
  Headless program(data);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  const fs::path cards = dir / "contacts.vcf";
  std::ofstream(cards, std::ios::binary)
      << tovren::testing::contact_file_text({{"Basel", {kShared}}, {"Dana", {kShared}}});
  ASSERT_TRUE(import_contacts_file(program, cards));
  const fs::path file = dir / file_name;
  std::ofstream(file, std::ios::binary) << tovren::testing::statement_workbook_bytes(
      {tovren::testing::merchant_row("7000001", kShared), tovren::testing::merchant_row("7000002", kShared),
       tovren::testing::merchant_row("7000003", "0521100000")});
  ASSERT_TRUE(import_statement_file(program, file));
  const J review = program.call("conflicts_key_review", {{"key", kShared}});
  ASSERT_TRUE(review.contains("ok")) << review;
  const J decided = program.call("resolution_apply", {{"request",
                                                       {{"key", kShared},
                                                        {"action", "activate"},
                                                        {"contact_id", review["ok"]["holders"][0]["contact_id"]},
                                                        {"generation", review["ok"]["generation"]},
                                                        {"revision", review["ok"]["revision"]}}}});
  ASSERT_TRUE(decided.contains("ok")) << decided;

  const fs::path out = dir / "out";
  fs::create_directory(out);
  // The page's filter of the sub-tab, in the statement (import 2).
  const J resolved = {{"accounts", J::array({1})}, {"statement_import", 2}, {"section", "Matching"},
                      {"statuses", J::array({"Matched"})}, {"conflict_states", J::array({"Resolved"})}};
  const fs::path destination = out / "resolved.xlsx";
  program.queue_dialog(destination);
  const J chosen = program.call("export_choose_destination", {{"request", resolved}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen;
  const J started =
      program.call("export_start", {{"filter", resolved}, {"token", chosen["ok"]["token"]}, {"overwrite", false}});
  ASSERT_TRUE(started.contains("ok")) << started;
  EXPECT_EQ(follow(program, started["ok"]["handle"])["ok"]["outcome"]["code"], "EXPORT_COMPLETED");
  EXPECT_EQ(program.call("export_outcome", {{"handle", started["ok"]["handle"]}})["ok"]["code"], "EXPORT_COMPLETED");

  // The page's Incoming tab, in the statement: its direction is stored by
  // the source's word, the workbook names it as the panel does.
  const J incoming = {{"accounts", J::array({1})}, {"statement_import", 2}, {"directions", J::array({"دائن"})}};
  const fs::path incoming_destination = out / "incoming.xlsx";
  program.queue_dialog(incoming_destination);
  const J incoming_chosen = program.call("export_choose_destination", {{"request", incoming}});
  ASSERT_TRUE(incoming_chosen.contains("ok")) << incoming_chosen;
  const J incoming_started = program.call(
      "export_start", {{"filter", incoming}, {"token", incoming_chosen["ok"]["token"]}, {"overwrite", false}});
  ASSERT_TRUE(incoming_started.contains("ok")) << incoming_started;
  EXPECT_EQ(follow(program, incoming_started["ok"]["handle"])["ok"]["outcome"]["code"], "EXPORT_COMPLETED");

  // A phone search that finds nothing: refused with the dialog's answer
  // still queued, which the next choice takes.
  J nothing = {{"accounts", J::array({1})}, {"search", {{"kind", "phone_key_exact"}, {"term", "0599000131"}}}};
  const fs::path unused = out / "never.xlsx";
  program.queue_dialog(unused);
  EXPECT_EQ(program.call("export_choose_destination", {{"request", nothing}}), e2e::error_code("EXPORT_EMPTY"));
  const J next = program.call("export_choose_destination", {{"request", resolved}});
  ASSERT_TRUE(next.contains("ok")) << next;
  EXPECT_EQ(next["ok"]["file_name"], "never.xlsx");
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_EQ(program.call("security_lock"), ok_null());

  const J books = read_with_openpyxl({destination, incoming_destination}, dir.path(), "openpyxl");
  ASSERT_TRUE(books.contains("resolved")) << books;
  const std::string arabic = cell_beside(books["resolved"], "معلومات التصدير", "التصفية");
  const std::string english = cell_beside(books["resolved"], "معلومات التصدير", "Filter Definition (EN)");
  EXPECT_EQ(arabic, "حسابات محددة (1) | كل أنواع الحركات | كل الاتجاهات | الكشف: " + file_name +
                        " | حالات المطابقة: مطابق | حالات التعارض: محلول بقرارك | القسم: المطابقة | الترتيب: القياسي "
                        "(حسب التاريخ ورقم الحركة)");
  EXPECT_EQ(english, "Specific accounts (1) | All transaction types | All directions | Statement: " + file_name +
                         " | Match statuses: Matched | Conflict states: Resolved by your decision | Section: "
                         "Matching | Sort: Canonical (by timestamp then transaction number)");

  // The direction in the filter line in the words of the panel («الاتجاه: وارد», "Direction: Incoming") and
  // of the workbook's own direction column, never by the source's «دائن» or its stored name.
  ASSERT_TRUE(books.contains("incoming")) << books;
  EXPECT_EQ(cell_beside(books["incoming"], "معلومات التصدير", "التصفية"),
            "حسابات محددة (1) | كل أنواع الحركات | الاتجاه: وارد | الكشف: " + file_name +
                " | الترتيب: القياسي (حسب التاريخ ورقم الحركة)");
  EXPECT_EQ(cell_beside(books["incoming"], "معلومات التصدير", "Filter Definition (EN)"),
            "Specific accounts (1) | All transaction types | Direction: Incoming | Statement: " + file_name +
                " | Sort: Canonical (by timestamp then transaction number)");
  for (const J& sheet : books["incoming"]["sheets"]) {
    if (sheet["name"] != "الحركات") continue;
    EXPECT_EQ(sheet["cells"]["D1"].value("text", ""), "الاتجاه");
    EXPECT_EQ(sheet["cells"]["D2"].value("text", ""), "وارد");
  }
}

// The names of an export's steps, in their order.
const std::vector<std::string> kExportSteps = {"reading", "writing", "verifying", "publishing"};

// Reads the export's status, as fast as it is answered, until it carries
// the outcome; answers every status read, the last with the outcome.
std::vector<J> statuses_until_outcome(Headless& program, const std::string& handle) {
  std::vector<J> statuses;
  const auto end = Clock::now() + std::chrono::seconds(120);
  for (;;) {
    const J status = program.call("export_status", {{"handle", handle}});
    EXPECT_TRUE(status.contains("ok")) << status;
    if (!status.contains("ok")) return statuses;
    statuses.push_back(status["ok"]);
    if (!status["ok"]["outcome"].is_null() || Clock::now() > end) return statuses;
  }
}

// What the statuses of one export tell of its progress, checked as they come:
// no total until the job has counted its work, then the same total; a count
// that never goes back and stays below the total while the job runs; the
// steps in their order; the completed export at its last step with its count
// at its total. Answers the steps seen while the count stood between none
// and all.
std::vector<std::string> expect_truthful_progress(const std::vector<J>& statuses) {
  std::vector<std::string> counted_steps;
  EXPECT_FALSE(statuses.empty());
  if (statuses.empty()) return counted_steps;
  std::optional<std::uint64_t> total;
  std::uint64_t done = 0;
  std::size_t step = 0;
  bool named = false;
  for (const J& status : statuses) {
    EXPECT_TRUE(status.contains("step")) << "no step named: " << status;
    const J step_name = status.contains("step") ? status["step"] : J(nullptr);
    const std::uint64_t count = status["done"].get<std::uint64_t>();
    EXPECT_GE(count, done) << "the count went back: " << status;
    done = count;
    if (status["total"].is_null()) {
      EXPECT_FALSE(total) << "the total was lost: " << status;
      EXPECT_EQ(count, 0U) << "counted without a total: " << status;
    } else {
      if (total) {
        EXPECT_EQ(status["total"], *total) << status;
      }
      total = status["total"].get<std::uint64_t>();
    }
    if (!step_name.is_string()) {
      EXPECT_FALSE(named) << "the step was lost: " << status;
    } else {
      const auto at = std::find(kExportSteps.begin(), kExportSteps.end(), step_name.get<std::string>());
      EXPECT_NE(at, kExportSteps.end()) << status;
      const auto index = static_cast<std::size_t>(at - kExportSteps.begin());
      EXPECT_GE(index, step) << "a step came back: " << status;
      step = std::max(step, index);
      named = true;
    }
    if (!status["outcome"].is_null()) continue;
    EXPECT_TRUE(status["phase"] == "running" || status["phase"] == "finalizing") << status;
    if (total) {
      EXPECT_LT(count, *total) << "full while the export still ran: " << status;
      if (count > 0 && count < *total && step_name.is_string()) counted_steps.push_back(step_name);
    }
  }
  const J& last = statuses.back();
  EXPECT_EQ(last["outcome"], (J{{"activity_record", "Pending"}, {"phase", "completed"}, {"code", "EXPORT_COMPLETED"}}))
      << last;
  EXPECT_EQ(last["phase"], "completed");
  EXPECT_EQ(last.value("step", J()), "publishing");
  EXPECT_TRUE(total) << "no status had a total: " << last;
  if (total) {
    EXPECT_EQ(last["done"], *total) << "the completed export is not full: " << last;
  }
  return counted_steps;
}

// The export's progress as the user interface reads it: its statuses read
// again and again from the start to the outcome, for an export of a few rows
// (done before a second status, often) and of some thousands.
TEST(ExportProgress, AnExportCountsItsWholeWorkAndIsFullOnlyOnceCompleted) {
  for (const int rows : {8, 3000}) {
    SCOPED_TRACE(rows);
    testing::TempDir dir;
    const fs::path& pristine = pristine_workspace(rows);
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path data = dir / "data";
    fs::copy(pristine, data, fs::copy_options::recursive);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    Headless program(data);
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const std::string token = choose(program, out / "results.xlsx");
    const J started = program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}});
    ASSERT_TRUE(started.contains("ok")) << started;
    const std::vector<std::string> counted = expect_truthful_progress(statuses_until_outcome(program, started["ok"]["handle"]));
    if (rows >= 3000) {
      // Long enough to be caught in every step that takes a while: the
      // verification too, which once stood at a full count.
      for (const char* step : {"reading", "writing", "verifying"}) {
        EXPECT_NE(std::find(counted.begin(), counted.end(), step), counted.end()) << "no count seen while " << step;
      }
    }
    EXPECT_EQ(program.call("export_outcome", {{"handle", started["ok"]["handle"]}})["ok"]["code"], "EXPORT_COMPLETED");
    EXPECT_EQ(program.call("security_lock"), ok_null());
  }
}

TEST(ExportKill, AnExportKilledAtAnyMomentIsWholeAndRecordedOnceOrAbsent) {
  const int rows = e2e::env_setting("TOVREN_EXPORT_KILL_ROWS", 600);
  const int kills = e2e::env_setting("TOVREN_EXPORT_KILLS", 4);
  testing::TempDir dir;
  const fs::path& pristine = pristine_workspace(rows);
  if (::testing::Test::HasFailure()) return;
  const auto fresh = [&](const std::string& name) {
    const fs::path data = dir / name;
    fs::copy(pristine, data, fs::copy_options::recursive);
    fs::create_directory(data / "out");
    return data;
  };

  // How long an export takes from its start to its record.
  std::int64_t took_us = 0;
  {
    const fs::path data = fresh("calibration");
    Headless program(data);
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const std::string token = choose(program, data / "out" / "results.xlsx");
    const auto start = Clock::now();
    const J started = program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}});
    ASSERT_TRUE(started.contains("ok")) << started;
    EXPECT_EQ(follow(program, started["ok"]["handle"])["ok"]["outcome"]["activity_record"], "Recorded");
    took_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  }
  const unsigned seed =
      static_cast<unsigned>(e2e::env_setting("TOVREN_EXPORT_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("an export of %d rows takes %lld us; %d kills; seed %u\n", rows, static_cast<long long>(took_us), kills,
              seed);
  std::mt19937 random(seed);
  // Every other kill lands in the export's last fifth and a little after,
  // where the workbook is verified, journalled, moved and recorded.
  std::uniform_int_distribution<std::int64_t> anywhere(0, took_us);
  std::uniform_int_distribution<std::int64_t> near_the_end(took_us * 4 / 5, took_us + took_us / 10);

  int published = 0;
  const std::string earlier = "the user's earlier file";
  for (int i = 0; i < kills; ++i) {
    const std::int64_t delay = i % 2 == 1 ? near_the_end(random) : anywhere(random);
    // Every other pair of kills replaces an earlier file at the destination.
    const bool replacing = i % 4 >= 2;
    SCOPED_TRACE("killed " + std::to_string(delay) + " us after the start (kill " + std::to_string(i) + ", seed " +
                 std::to_string(seed) + (replacing ? ", replacing a file)" : ")"));
    const fs::path data = fresh("run-" + std::to_string(i));
    const fs::path destination = data / "out" / "results.xlsx";
    if (replacing) std::ofstream(destination, std::ios::binary) << earlier;
    {
      Headless program(data);
      ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      const std::string token = choose(program, destination);
      program.send("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", replacing}});
      // Poll the status as the user interface does, so that the recording
      // of a finished export starts within the window.
      const auto until = Clock::now() + std::chrono::microseconds(delay);
      while (Clock::now() < until) {
        program.send("export_status", {{"handle", ""}});
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      program.kill_now();
    }
    {
      // The next start settles whatever the journal says.
      Headless program(data);
      ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
      EXPECT_EQ(program.call("security_lock"), ok_null());
    }
    const auto recorded = export_rows(data);
    // Nothing of the export but the destination: no workbook, and no
    // staging folder of a replacement.
    EXPECT_EQ(temporary_workbooks(data / "out"), std::vector<std::string>{});
    if (replacing && file_text(destination) == earlier) {
      EXPECT_TRUE(recorded.empty());
    } else if (fs::exists(destination)) {
      ++published;
      ASSERT_EQ(recorded.size(), 1U);
      EXPECT_EQ(recorded[0][1], file_sha256_hex(destination));
    } else {
      EXPECT_TRUE(recorded.empty());
    }
    fs::remove_all(data);
  }
  std::printf("%d of %d killed exports had published\n", published, kills);
}

// An export cancelled while it runs: no outcome to take before it ends, and
// no other export starts meanwhile (its token stays usable); the cancel is
// requested (asked again: the same answer, or ended once it has stopped),
// the job stops at its next cancel check, no file is written and nothing is
// recorded. A start after the end but before the outcome is taken spends
// its token and is refused by the operation host; the outcome is taken
// once, and then the waiting token starts its export.
TEST(ExportCancel, AnExportCancelledWhileItRunsWritesNothing) {
  testing::TempDir dir;
  // Large enough that the export is still running after the calls below,
  // which take a few milliseconds.
  const fs::path& pristine = pristine_workspace(e2e::env_setting("TOVREN_EXPORT_CANCEL_ROWS", 6000));
  if (::testing::Test::HasFailure()) return;
  const fs::path data = dir / "data";
  fs::copy(pristine, data, fs::copy_options::recursive);
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const fs::path destination = out / "results.xlsx";
  const fs::path waiting = out / "waiting.xlsx";
  const fs::path early = out / "early.xlsx";
  {
    Headless program(data);
    ASSERT_EQ(program.call("security_unlock", {{"password", kPassword}}), ok_null());
    const std::string token = choose(program, destination);
    const std::string waiting_token = choose(program, waiting);
    const std::string early_token = choose(program, early);
    const J started = program.call("export_start", {{"filter", kFilter}, {"token", token}, {"overwrite", false}});
    ASSERT_TRUE(started.contains("ok")) << started;
    const std::string handle = started["ok"]["handle"];
    // While it runs: no outcome to take yet, and no second export.
    const J running = program.call("export_status", {{"handle", handle}});
    EXPECT_EQ(running["ok"]["phase"], "running") << running;
    EXPECT_TRUE(running["ok"]["outcome"].is_null()) << running;
    EXPECT_EQ(program.call("export_outcome", {{"handle", handle}}), ok_null());
    EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", waiting_token}, {"overwrite", false}}),
              e2e::error_code("WORKSPACE_BUSY"));
    EXPECT_EQ(program.call("export_cancel", {{"handle", handle}}), (J{{"ok", "requested"}}));
    // Asked again: the same answer while it stops, or ended once it has
    // reached its next cancel check.
    const J again = program.call("export_cancel", {{"handle", handle}});
    EXPECT_TRUE(again == (J{{"ok", "requested"}}) || again == e2e::error_code("JOB_ALREADY_ENDED")) << again;
    const J stopping = program.call("export_status", {{"handle", handle}});
    EXPECT_TRUE(stopping["ok"]["phase"] == "cancelling" || stopping["ok"]["phase"] == "cancelled") << stopping;
    EXPECT_EQ(program.call("export_cancel", {{"handle", std::string(48, '0')}}), e2e::error_code("JOB_NOT_FOUND"));
    const J status = follow(program, handle);
    EXPECT_EQ(status["ok"]["phase"], "cancelled") << status;
    const J cancelled = {{"activity_record", nullptr}, {"phase", "cancelled"}, {"code", "EXPORT_CANCELLED"}};
    EXPECT_EQ(status["ok"]["outcome"], cancelled) << status;
    EXPECT_EQ(program.call("export_cancel", {{"handle", handle}}), e2e::error_code("JOB_ALREADY_ENDED"));
    EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", early_token}, {"overwrite", false}}),
              e2e::error_code("JOB_OUTCOME_PENDING"));
    EXPECT_EQ(program.call("export_start", {{"filter", kFilter}, {"token", early_token}, {"overwrite", false}}),
              e2e::error_code("EXPORT_DESTINATION_EXPIRED"));
    EXPECT_EQ(program.call("export_outcome", {{"handle", handle}}), (J{{"ok", cancelled}}));
    EXPECT_EQ(program.call("export_outcome", {{"handle", handle}}), e2e::error_code("JOB_NOT_FOUND"));

    const J next = program.call("export_start", {{"filter", kFilter}, {"token", waiting_token}, {"overwrite", false}});
    ASSERT_TRUE(next.contains("ok")) << next;
    EXPECT_EQ(follow(program, next["ok"]["handle"])["ok"]["outcome"]["activity_record"], "Recorded");
    EXPECT_EQ(program.call("export_outcome", {{"handle", next["ok"]["handle"]}})["ok"]["code"], "EXPORT_COMPLETED");
    EXPECT_EQ(program.call("security_lock"), ok_null());
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(early)));
  EXPECT_TRUE(temporary_workbooks(out).empty());
  const auto rows = export_rows(data);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0][0], "waiting.xlsx");
  EXPECT_EQ(rows[0][1], file_sha256_hex(waiting));
}

}  // namespace
}  // namespace export_e2e
}  // namespace tovren::views_e2e
