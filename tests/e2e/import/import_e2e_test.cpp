// tovren-headless driven through import attempts as a user would go: create
// a workspace, see and dismiss the notices, start a statement import with the
// scripted file dialog (a workbook written by a spreadsheet library), poll
// its status until the preview is sealed, read the sealed preview's
// summaries and page its records, findings, groups and accounts, cancel one
// attempt and close another; the attempt the host holds is found without
// its handle; hostile workbooks end failed with their error code and
// finding; a contact file is staged too; the refusals of the start, the
// status and the continuation come with their codes, and a locked workspace
// answers none of them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "headless_driver.h"
#include "statement_rows.h"
#include "workbook_builder.h"
#include "temp_dir.h"

namespace tovren::import_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using e2e::ok_null;

constexpr const char* kPassword = "a long enough password";
constexpr const char* kGeneral = "The import operation could not be completed.";

J import_error(std::string_view code, std::string_view message = kGeneral) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

// A statement of `rows` clean records (numbers 2000001, 2000002, ...) from
// sheet row 3 on, all on the account "ACC-1", followed by one exact repeat of
// the first record.
std::string clean_statement(std::uint32_t rows) {
  static const char* kColumns[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                                   "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                                   "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};
  std::string data = xlsx::testing::title_and_header();
  for (std::uint32_t i = 0; i <= rows; ++i) {
    const std::uint32_t sheet_row = 3 + i;
    const std::uint32_t number = i == rows ? 2000001 : 2000001 + i;
    auto row = staging::test::clean_row(sheet_row, std::to_string(number));
    data += "<row r=\"" + std::to_string(sheet_row) + "\">";
    for (std::size_t c = 0; c < row.cells.size(); ++c)
      if (!row.cells[c].empty())
        data += xlsx::testing::is_cell(std::string(kColumns[c]) + std::to_string(sheet_row), row.cells[c]);
    data += "</row>";
  }
  const auto bytes = xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(data)).zip();
  return std::string(bytes.begin(), bytes.end());
}

bool is_handle(const J& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  return text.size() == 48 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One program and one workspace for the whole suite (creating a workspace
// derives its keys, which is slow under the sanitizers); every test leaves
// the session unlocked and the host's slot empty.
class ImportEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    program_ = new Headless(*dir_ / "data");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(program_->call("security_create_workspace", {{"password", kPassword}}).contains("ok"));
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    documents_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(documents_);
  }

  Headless& program() { return *program_; }

  fs::path fixture_copy(const std::string& name, const std::string& as) {
    const fs::path path = documents_ / as;
    fs::copy_file(fs::path(XLSX_FIXTURE_DIR) / name, path, fs::copy_options::overwrite_existing);
    return path;
  }
  fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path path = documents_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Starts an attempt of `kind` on `source`; answers its handle.
  std::string start(const fs::path& source, std::string_view kind = "transactions") {
    program().queue_dialog(source);
    const J started = program().call("import_start", {{"kind", kind}});
    EXPECT_TRUE(started.contains("ok") && is_handle(started["ok"]["attempt_handle"])) << started;
    return started.contains("ok") && started["ok"]["attempt_handle"].is_string()
               ? started["ok"]["attempt_handle"].get<std::string>()
               : std::string();
  }

  J status(const std::string& handle) { return program().call("import_status", {{"attemptHandle", handle}}); }

  // Polls the status until its state satisfies `done` (at most 60 s);
  // answers the last status reply.
  J poll(const std::string& handle, const std::function<bool(const std::string&)>& done) {
    J last;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      last = status(handle);
      if (!last.contains("ok")) return last;
      if (done(last["ok"]["state"].get<std::string>())) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
  }
  J poll_state(const std::string& handle, const std::string& state) {
    return poll(handle, [&](const std::string& s) { return s == state; });
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline Headless* program_ = nullptr;
  fs::path documents_;
};

TEST_F(ImportEndToEnd, AStatementIsStagedToItsPreviewThenCancelledAndClosed) {
  const fs::path statement = fixture_copy("statement_openpyxl.xlsx", "statement.xlsx");

  // A dialog closed without a choice makes no attempt and keeps the slot
  // free.
  program().queue_dialog(std::nullopt);
  EXPECT_EQ(program().call("import_start", {{"kind", "transactions"}}), (J{{"ok", {{"attempt_handle", nullptr}}}}));

  const std::string handle = start(statement);
  // The slot holds the attempt until it is closed: a second start is refused
  // before any dialog opens.
  EXPECT_EQ(program().call("import_start", {{"kind", "contacts"}}), import_error("IMPORT_IN_PROGRESS"));

  const J preview = poll_state(handle, "preview");
  ASSERT_TRUE(preview.contains("ok")) << preview;
  const J& sealed = preview["ok"];
  EXPECT_EQ(sealed["attempt_handle"], handle);
  EXPECT_TRUE(is_handle(sealed["preview_handle"])) << sealed;
  EXPECT_NE(sealed["preview_handle"], handle);
  EXPECT_EQ(sealed["cancel_requested"], false);
  EXPECT_TRUE(sealed["elapsed_ms"].is_number_unsigned());
  EXPECT_FALSE(sealed.contains("error"));
  EXPECT_FALSE(sealed.contains("cleanup_pending"));
  EXPECT_FALSE(sealed.contains("restoration_required"));
  // The keys in their order on the wire.
  std::vector<std::string> keys;
  for (const auto& item : sealed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"attempt_handle", "kind", "state", "phase", "done", "total",
                                            "records_read", "elapsed_ms", "cancel_requested", "preview_handle"}));
  EXPECT_EQ(e2e::text_member(sealed, "kind"), "transactions");

  // Handles compare as exact bytes; a continuation needs a duplicate source.
  std::string upper = handle;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(status(upper), import_error("ATTEMPT_NOT_FOUND"));
  EXPECT_EQ(program().call("import_continue_duplicate", {{"attemptHandle", handle}}), import_error("INVALID_STATE"));
  EXPECT_EQ(poll_state(handle, "preview")["ok"]["state"], "preview");

  // Cancel: the attempt moves to cancelling and the host ends it as
  // cancelled; a second cancel changes nothing.
  EXPECT_EQ(program().call("import_cancel", {{"attemptHandle", handle}}), ok_null());
  EXPECT_EQ(program().call("import_cancel", {{"attemptHandle", handle}}), ok_null());
  const J cancelled = poll_state(handle, "cancelled");
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled;
  EXPECT_EQ(cancelled["ok"]["cancel_requested"], true);
  EXPECT_FALSE(cancelled["ok"].contains("preview_handle"));
  EXPECT_EQ(program().call("import_continue_duplicate", {{"attemptHandle", handle}}), import_error("INVALID_STATE"));

  // Close frees the slot: the old handle is gone and a new start opens the
  // dialog again.
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
  EXPECT_EQ(status(handle), import_error("ATTEMPT_NOT_FOUND"));
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), import_error("ATTEMPT_NOT_FOUND"));
  EXPECT_EQ(program().call("import_cancel", {{"attemptHandle", handle}}), import_error("ATTEMPT_NOT_FOUND"));

  // The same file again, closed straight from its preview.
  const std::string again = start(statement);
  EXPECT_NE(again, handle);
  ASSERT_EQ(poll_state(again, "preview")["ok"]["state"], "preview");
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", again}}), ok_null());
  EXPECT_EQ(status(again), import_error("ATTEMPT_NOT_FOUND"));

  // A contact file is staged the same way.
  const std::string contacts =
      start(write_file("people.vcf",
                       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Family;Given;;;\r\nFN:Given Family\r\nTEL;CELL:0521234567\r\n"
                       "END:VCARD\r\n"),
            "contacts");
  ASSERT_EQ(poll_state(contacts, "preview")["ok"]["state"], "preview");
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", contacts}}), ok_null());

  // Nothing is left in the staging folder.
  const fs::path staging = *dir_ / "data" / "Tovren" / "staging";
  std::vector<std::string> left;
  if (fs::exists(staging))
    for (const auto& e : fs::directory_iterator(staging))
      if (e.path().filename() != "cleanup.lock") left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(ImportEndToEnd, TheAttemptTheHostHoldsIsFoundWithoutItsHandle) {
  // A page that loads while an import is open (after a reload) asks with a
  // null handle: the status of the attempt the host holds, in every state
  // until it is closed, or null when it holds none.
  const auto open_attempt = [&] { return program().call("import_status", {{"attemptHandle", nullptr}}); };
  EXPECT_EQ(open_attempt(), ok_null());
  struct Case {
    const char* kind;
    fs::path file;
  };
  const std::vector<Case> cases = {
      {"transactions", fixture_copy("statement_openpyxl.xlsx", "statement.xlsx")},
      {"contacts", write_file("people.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Given Family\r\nTEL;CELL:0521234567\r\n"
                                            "END:VCARD\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string handle = start(c.file, c.kind);
    const J sealed = poll_state(handle, "preview");
    ASSERT_TRUE(sealed.contains("ok")) << sealed;
    J found = open_attempt();
    ASSERT_TRUE(found.contains("ok") && found["ok"].is_object()) << found;
    EXPECT_EQ(found["ok"]["attempt_handle"], handle);
    EXPECT_EQ(found["ok"]["kind"], c.kind);
    EXPECT_EQ(found["ok"]["state"], "preview");
    EXPECT_EQ(found["ok"]["preview_handle"], sealed["ok"]["preview_handle"]);
    // A cancelled attempt still holds the slot until it is closed.
    EXPECT_EQ(program().call("import_cancel", {{"attemptHandle", handle}}), ok_null());
    ASSERT_EQ(poll_state(handle, "cancelled")["ok"]["state"], "cancelled");
    found = open_attempt();
    EXPECT_EQ(found["ok"]["attempt_handle"], handle) << found;
    EXPECT_EQ(found["ok"]["state"], "cancelled") << found;
    EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
    EXPECT_EQ(open_attempt(), ok_null());
  }
}

TEST_F(ImportEndToEnd, HostileWorkbooksEndFailedWithTheirCodeAndFinding) {
  struct Case {
    const char* name;
    fs::path file;
    std::string code;
    std::string step;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a zip that is not a workbook",
       write_file("broken.xlsx", std::string("PK\x03\x04", 4) + std::string(40, 'x')), "MALFORMED_FILE",
       "parse_metadata", "no_eocd"},
      {"a workbook of two worksheets", fixture_copy("two_sheets.xlsx", "two.xlsx"), "LAYOUT_MISMATCH",
       "parse_metadata", "sheet_count"},
      {"a legacy compound file",
       write_file("old.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0')),
       "UNSUPPORTED_FILE", "identify", "unsupported_content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string handle = start(c.file);
    const J failed = poll_state(handle, "failed");
    ASSERT_TRUE(failed.contains("ok")) << failed;
    const J& error = failed["ok"]["error"];
    ASSERT_TRUE(error.is_object()) << failed;
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], kGeneral);
    EXPECT_EQ(error["step"], c.step);
    EXPECT_EQ(error["reason"], c.reason);
    EXPECT_EQ(error["finding"], (J{{"severity", "FileBlocking"}, {"location", "file"}, {"row", nullptr},
                                   {"column", nullptr}, {"count", 1}}));
    EXPECT_FALSE(failed["ok"].contains("preview_handle"));
    // A failed attempt cannot be cancelled; it can be closed.
    EXPECT_EQ(program().call("import_cancel", {{"attemptHandle", handle}}), import_error("ALREADY_TERMINAL"));
    EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
    EXPECT_EQ(status(handle), import_error("ATTEMPT_NOT_FOUND"));
  }
}

TEST_F(ImportEndToEnd, RefusalsOfTheStartAndTheArguments) {
  // The kind is compared exactly; no dialog opens for a refused kind (the
  // queued answer is still there for the next start).
  program().queue_dialog(std::nullopt);
  EXPECT_EQ(program().call("import_start", {{"kind", "Transactions"}}), import_error("UNSUPPORTED_KIND"));
  EXPECT_EQ(program().call("import_start", {{"kind", "transactions"}}), (J{{"ok", {{"attempt_handle", nullptr}}}}));

  // Arguments missing or of the wrong type answer the shell's text, no code.
  for (const auto& [command, args] : std::vector<std::pair<std::string, J>>{
           {"import_start", J::object()},
           {"import_start", {{"kind", 1}}},
           {"import_status", {{"attemptHandle", 7}}},
           {"import_status", J::object()},
           {"import_cancel", nullptr},
           {"import_close_attempt", {{"attemptHandle", nullptr}}},
           {"import_continue_duplicate", J::object()},
           {"notices_dismiss", J::object()}}) {
    SCOPED_TRACE(command + " " + args.dump());
    const J answer = program().call(command, args);
    ASSERT_TRUE(answer.contains("error")) << answer;
    EXPECT_TRUE(answer["error"].is_string()) << answer;
  }
  const std::string nobody(48, 'a');
  for (const char* command : {"import_status", "import_cancel", "import_continue_duplicate", "import_close_attempt"})
    EXPECT_EQ(program().call(command, {{"attemptHandle", nobody}}), import_error("ATTEMPT_NOT_FOUND")) << command;
}

TEST_F(ImportEndToEnd, NoticesAreDismissedForTheSessionOnly) {
  const J unencrypted = J{{"ok", J::array({{{"id", "unencrypted_workspace"}}})}};
  EXPECT_EQ(program().call("notices_read"), unencrypted);
  // An unknown id is stored and changes no listing; dismissing twice is
  // fine.
  EXPECT_EQ(program().call("notices_dismiss", {{"id", "no_such_notice"}}), ok_null());
  EXPECT_EQ(program().call("notices_read"), unencrypted);
  EXPECT_EQ(program().call("notices_dismiss", {{"id", "unencrypted_workspace"}}), ok_null());
  EXPECT_EQ(program().call("notices_dismiss", {{"id", "unencrypted_workspace"}}), ok_null());
  EXPECT_EQ(program().call("notices_read"), (J{{"ok", J::array()}}));

  // A new session shows the notice again.
  ASSERT_EQ(program().call("security_lock"), ok_null());
  EXPECT_EQ(program().call("notices_read"), import_error("WORKSPACE_LOCKED", "The workspace is not available right now."));
  ASSERT_TRUE(program().call("security_unlock", {{"password", kPassword}}).contains("ok"));
  EXPECT_EQ(program().call("notices_read"), unencrypted);
}

TEST_F(ImportEndToEnd, AnAttemptOfALockedSessionIsNoLongerReached) {
  const std::string handle = start(fixture_copy("statement_openpyxl.xlsx", "statement.xlsx"));
  ASSERT_EQ(poll_state(handle, "preview")["ok"]["state"], "preview");
  ASSERT_EQ(program().call("security_lock"), ok_null());
  const J locked = import_error("WORKSPACE_LOCKED", "The workspace is not available right now.");
  EXPECT_EQ(status(handle), locked);
  ASSERT_TRUE(program().call("security_unlock", {{"password", kPassword}}).contains("ok"));
  // The new session has its own host: the old attempt is gone and a start
  // opens the dialog again.
  EXPECT_EQ(status(handle), import_error("ATTEMPT_NOT_FOUND"));
  program().queue_dialog(std::nullopt);
  EXPECT_EQ(program().call("import_start", {{"kind", "transactions"}}), (J{{"ok", {{"attempt_handle", nullptr}}}}));
}

TEST_F(ImportEndToEnd, PreservedLeftoversAndAFailedCleanUpAreClearedByTheUser) {
  const J nothing_blocks = J{{"ok", {{"unknown", 0}, {"cleanupFailures", 0}}}};
  EXPECT_EQ(program().call("acknowledge_preserved_leftovers"), nothing_blocks);
  const fs::path staging = *dir_ / "data" / "Tovren" / "staging";

  // Three attempt folders without a marker are kept by the start-up clean-up
  // of the next unlock and counted as unknown outcomes: the session cannot
  // be locked until the user acknowledges them.
  ASSERT_EQ(program().call("security_lock"), ok_null());
  std::vector<fs::path> leftovers;
  for (char c : {'a', 'b', 'c'}) {
    leftovers.push_back(staging / ("attempt-" + std::string(32, c)));
    fs::create_directories(leftovers.back());
  }
  ASSERT_TRUE(program().call("security_unlock", {{"password", kPassword}}).contains("ok"));
  for (const fs::path& kept : leftovers) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_NE(program().call("security_lock"), ok_null());
  EXPECT_EQ(program().call("acknowledge_preserved_leftovers"), nothing_blocks);
  EXPECT_EQ(program().call("acknowledge_preserved_leftovers"), nothing_blocks);
  for (const fs::path& kept : leftovers) fs::remove_all(kept);
  ASSERT_EQ(program().call("security_lock"), ok_null());
  ASSERT_TRUE(program().call("security_unlock", {{"password", kPassword}}).contains("ok"));

  // A close whose staging cannot be let go (another process holds the
  // staging clean-up lock) leaves the attempt failed with its clean-up
  // pending, counted once however often it is retried.
  const std::string handle = start(fixture_copy("statement_openpyxl.xlsx", "statement.xlsx"));
  ASSERT_EQ(poll_state(handle, "preview")["ok"]["state"], "preview");
  const int lock_fd = ::open((staging / "cleanup.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), import_error("IMPORT_IN_PROGRESS"));
  const J owed = status(handle);
  ASSERT_TRUE(owed.contains("ok")) << owed;
  EXPECT_EQ(owed["ok"]["state"], "failed");
  EXPECT_EQ(owed["ok"]["error"]["code"], "IMPORT_IN_PROGRESS");
  EXPECT_EQ(owed["ok"]["cleanup_pending"], true);
  const J one_failure = J{{"ok", {{"unknown", 0}, {"cleanupFailures", 1}}}};
  EXPECT_EQ(program().call("acknowledge_preserved_leftovers"), one_failure);
  EXPECT_EQ(program().call("import_retry_cleanup", {{"attemptHandle", handle}}), import_error("IMPORT_IN_PROGRESS"));
  EXPECT_EQ(program().call("acknowledge_preserved_leftovers"), one_failure);
  ::close(lock_fd);

  // The retry that succeeds ends the abandoned attempt cancelled and gives
  // the count back; nothing is left to retry, and the close goes through.
  EXPECT_EQ(program().call("import_retry_cleanup", {{"attemptHandle", handle}}), ok_null());
  const J settled = status(handle);
  EXPECT_EQ(settled["ok"]["state"], "cancelled") << settled;
  EXPECT_FALSE(settled["ok"].contains("cleanup_pending"));
  EXPECT_FALSE(settled["ok"].contains("error"));
  EXPECT_EQ(program().call("acknowledge_preserved_leftovers"), nothing_blocks);
  EXPECT_EQ(program().call("import_retry_cleanup", {{"attemptHandle", handle}}), import_error("INVALID_STATE"));
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
  EXPECT_EQ(program().call("import_retry_cleanup", {{"attemptHandle", handle}}), import_error("ATTEMPT_NOT_FOUND"));
}

TEST_F(ImportEndToEnd, TheSealedPreviewOfAStatementIsReadPageByPage) {
  const std::string handle = start(fixture_copy("statement_openpyxl.xlsx", "statement.xlsx"));
  const J sealed = poll_state(handle, "preview");
  ASSERT_TRUE(sealed.contains("ok")) << sealed;
  const std::string preview = sealed["ok"]["preview_handle"];
  const J handles = {{"attemptHandle", handle}, {"previewHandle", preview}};
  const auto call = [&](const std::string& command, J extra = J::object()) {
    J args = handles;
    for (const auto& item : extra.items()) args[item.key()] = item.value();
    return program().call(command, args);
  };
  const auto keys_of = [](const J& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  };
  const auto source_rows = [](const J& reply) {
    std::vector<std::uint32_t> rows;
    if (reply.contains("ok"))
      for (const J& row : reply["ok"]["rows"]) rows.push_back(row["source_row"].get<std::uint32_t>());
    return rows;
  };

  // The first screen: the file, its counts (four records read, one of them
  // an empty row, three that cannot be imported) and the acknowledgements.
  const J summary = call("import_preview");
  ASSERT_TRUE(summary.contains("ok")) << summary;
  const J& first = summary["ok"];
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"preview_handle", "source", "counts", "commit_eligible", "acks"}));
  EXPECT_EQ(first["preview_handle"], preview);
  EXPECT_EQ(keys_of(first["source"]), (std::vector<std::string>{"file_name", "byte_size", "sha256", "kind",
                                                                 "raw_title", "duplicate_source"}));
  EXPECT_EQ(first["source"]["file_name"], "statement.xlsx");
  EXPECT_EQ(first["source"]["byte_size"], fs::file_size(documents_ / "statement.xlsx"));
  EXPECT_EQ(first["source"]["kind"], "transactions");
  EXPECT_TRUE(first["source"]["raw_title"].is_string());
  EXPECT_EQ(first["source"]["duplicate_source"], false);
  EXPECT_EQ(first["source"]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(first["counts"], (J{{"records_read", 4}, {"new_transactions", 0}, {"duplicate_records", 0},
                                {"in_file_duplicates", 0}, {"empty_rows", 1}, {"collision_records", 0},
                                {"invalid_records", 3}}));
  EXPECT_EQ(first["commit_eligible"], false);
  EXPECT_EQ(first["acks"]["complete"], false);
  EXPECT_EQ(first["acks"]["acknowledged"], J::array());
  EXPECT_FALSE(first["acks"]["required"].empty());

  // The findings: the summary's groups add up to the rows of the one page.
  const J grouped = call("import_findings_summary");
  ASSERT_TRUE(grouped.contains("ok") && grouped["ok"].is_array()) << grouped;
  std::uint64_t findings = 0;
  for (const J& group : grouped["ok"]) {
    EXPECT_EQ(keys_of(group), (std::vector<std::string>{"severity", "code", "findings", "items"}));
    findings += group["findings"].get<std::uint64_t>();
  }
  const J page = call("import_findings_page", {{"cursorHandle", nullptr}});
  ASSERT_TRUE(page.contains("ok")) << page;
  EXPECT_EQ(page["ok"]["rows"].size(), findings);
  EXPECT_EQ(page["ok"]["next_cursor_handle"], nullptr);
  EXPECT_EQ(call("import_findings_page"), page);
  bool file_finding = false;
  for (const J& row : page["ok"]["rows"]) {
    if (row["location"] == "file") {
      file_finding = true;
      EXPECT_EQ(row["row"], nullptr) << row;
    }
  }
  EXPECT_TRUE(file_finding) << page;
  EXPECT_EQ(call("import_findings_page", {{"cursorHandle", std::string(49, 'a')}}), import_error("CURSOR_NOT_FOUND"));
  EXPECT_EQ(call("import_findings_page", {{"cursorHandle", std::string(48, 'a')}}), import_error("CURSOR_NOT_FOUND"));

  // The staged records: the empty row is left out unless asked for; filters
  // as an object or as an array; the sort is checked before anything else.
  const J records = call("import_txn_records_page");
  ASSERT_TRUE(records.contains("ok")) << records;
  EXPECT_EQ(source_rows(records), (std::vector<std::uint32_t>{3, 4, 6}));
  EXPECT_EQ(records["ok"]["next_cursor_handle"], nullptr);
  const J& record = records["ok"]["rows"][0];
  EXPECT_EQ(record["classification"], "Invalid");
  EXPECT_EQ(record["raw"].size(), 37u);
  EXPECT_FALSE(record.contains("raw_truncated"));
  EXPECT_EQ(record["match"], nullptr);
  EXPECT_EQ(record["findings"][0]["severity"], "RecordBlocking");
  EXPECT_EQ(call("import_txn_records_page", {{"filter", nullptr}, {"sort", "row"}}), records);
  EXPECT_EQ(source_rows(call("import_txn_records_page", {{"filter", {{"classification", "Empty"}}}})),
            (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(source_rows(call("import_txn_records_page", {{"filter", J::array({"Invalid"})}, {"sort", "time"}})).size(),
            3u);
  const std::string number = record["raw"][0];
  EXPECT_EQ(source_rows(call("import_txn_records_page", {{"filter", {{"number", number}}}})),
            (std::vector<std::uint32_t>{3}));
  const std::vector<std::pair<std::string, J>> invalid_filters = {
      {"sort in another case", {{"sort", "Time"}}},
      {"an empty sort", {{"sort", ""}}},
      {"time order with a number", {{"sort", "time"}, {"filter", {{"number", number}}}}},
      {"an unknown classification", {{"filter", {{"classification", "new"}}}}},
      {"a type label with a known type",
       {{"filter", {{"transaction_type", "PayToMerchant"}, {"unknown_type_label", "x"}}}}},
  };
  for (const auto& [name, extra] : invalid_filters)
    EXPECT_EQ(call("import_txn_records_page", extra), import_error("INVALID_FILTER")) << name;
  // A sort refused before the host is asked, even with a wrong preview.
  EXPECT_EQ(program().call("import_txn_records_page",
                           {{"attemptHandle", handle}, {"previewHandle", std::string(48, '0')}, {"sort", "Row"}}),
            import_error("INVALID_FILTER"));

  // A cursor of one query is no cursor of another; the shell refuses what
  // does not decode.
  for (const auto& [command, extra] : std::vector<std::pair<std::string, J>>{
           {"import_txn_records_page", {{"filter", {{"limit", "5"}}}}},
           {"import_txn_records_page", {{"filter", {{"account", 5}}}}},
           {"import_txn_records_page", {{"filter", J::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr})}}},
           {"import_txn_records_page", {{"sort", 1}}},
           {"import_txn_group_page", {{"selector", {{"source_row", 3}}}}},
           {"import_txn_group_page", {{"selector", {{"source_row", -3}, {"basis", "raw"}}}}},
           {"import_txn_side_by_side_page", {{"sourceRow", -1}}},
           {"import_txn_side_by_side_page", {{"sourceRow", 3.5}}},
           {"import_txn_side_by_side_page", {{"sourceRow", "3"}}},
           {"import_txn_accounts_page", {{"cursorHandle", 1}}},
       }) {
    SCOPED_TRACE(command + " " + extra.dump());
    const J answer = call(command, extra);
    ASSERT_TRUE(answer.contains("error")) << answer;
    EXPECT_TRUE(answer["error"].is_string()) << answer;
  }

  // The group of a record with no other member is the record alone, by
  // either basis and in either form of the selector.
  const J group = call("import_txn_group_page", {{"selector", {{"source_row", 3}, {"basis", "raw"}}}});
  EXPECT_EQ(source_rows(group), (std::vector<std::uint32_t>{3})) << group;
  EXPECT_EQ(group["ok"]["next_cursor_handle"], nullptr);
  EXPECT_EQ(source_rows(call("import_txn_group_page", {{"selector", J::array({3, "value"})}})),
            (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(call("import_txn_group_page", {{"selector", {{"source_row", 3}, {"basis", "RAW"}}}}),
            import_error("INVALID_FILTER"));
  EXPECT_EQ(call("import_txn_group_page", {{"selector", {{"source_row", 2}, {"basis", "raw"}}}}),
            import_error("INVALID_FILTER"));

  // Side by side: a number that occurs once is one row with nothing
  // committed to compare; a row that names no record is refused.
  const J side = call("import_txn_side_by_side_page", {{"sourceRow", 3}});
  ASSERT_TRUE(side.contains("ok")) << side;
  ASSERT_EQ(side["ok"]["rows"].size(), 1u);
  EXPECT_EQ(side["ok"]["rows"][0]["staged"][0], number);
  EXPECT_EQ(side["ok"]["rows"][0]["committed"], nullptr);
  EXPECT_EQ(side["ok"]["rows"][0]["differing"], J::array());
  EXPECT_EQ(side["ok"]["next_cursor_handle"], nullptr);
  for (const std::uint32_t row : {0u, 5000u})
    EXPECT_EQ(call("import_txn_side_by_side_page", {{"sourceRow", row}}), import_error("INVALID_FILTER")) << row;

  // The accounts: every record names the same (empty) account.
  const J accounts = call("import_txn_accounts_page");
  ASSERT_TRUE(accounts.contains("ok")) << accounts;
  ASSERT_EQ(accounts["ok"]["rows"].size(), 1u);
  EXPECT_EQ(accounts["ok"]["rows"][0]["counts"]["total"], 3);
  EXPECT_EQ(accounts["ok"]["rows"][0]["new"]["count"], 0);
  EXPECT_EQ(accounts["ok"]["rows"][0]["new"]["by_direction"], J::array());
  EXPECT_EQ(accounts["ok"]["next_cursor_handle"], nullptr);
  EXPECT_EQ(call("import_txn_accounts_page", {{"cursorHandle", std::string(48, 'b')}}),
            import_error("CURSOR_NOT_FOUND"));

  // The statement summary is the same on every call; its value lists are
  // complete and in their order.
  const J overview = call("import_txn_summary");
  ASSERT_TRUE(overview.contains("ok")) << overview;
  EXPECT_EQ(call("import_txn_summary"), overview);
  EXPECT_EQ(overview["ok"]["classification"]["total"], 3);
  EXPECT_EQ(overview["ok"]["empty_rows"], 1);
  EXPECT_EQ(overview["ok"]["accounts_total"], 1);
  std::vector<std::string> types;
  for (const J& t : overview["ok"]["types"]) types.push_back(t["value"]);
  EXPECT_EQ(types,
            (std::vector<std::string>{"PayToMerchant", "Administration", "PayToMerchantForBusiness", "Unknown"}));
  EXPECT_EQ(overview["ok"]["cross_account"]["scope"], "cross_account");

  // The confirmation summary: nothing to add, the empty row recorded, no
  // account in the file.
  const J confirmation = call("import_txn_confirmation");
  ASSERT_TRUE(confirmation.contains("ok")) << confirmation;
  EXPECT_EQ(confirmation["ok"]["new_total"], 0);
  EXPECT_EQ(confirmation["ok"]["new_by_account"], J::array());
  EXPECT_EQ(confirmation["ok"]["recorded_without_adding"],
            (J{{"duplicates", 0}, {"in_file_duplicates", 0}, {"empty_rows", 1}}));
  EXPECT_EQ(confirmation["ok"]["acks"], first["acks"]);
  EXPECT_EQ(confirmation["ok"]["account_check"],
            (J{{"kind", "NoAccountRows"}, {"head_activation_id", nullptr}, {"incoming_raw_d", nullptr},
               {"current", nullptr}, {"incoming", nullptr}}));

  // Every preview command: another preview handle, another attempt, a
  // missing preview handle, then the attempt cancelled and closed.
  const std::vector<std::pair<std::string, J>> commands = {
      {"import_preview", J::object()},
      {"import_findings_summary", J::object()},
      {"import_findings_page", J::object()},
      {"import_txn_confirmation", J::object()},
      {"import_txn_records_page", J::object()},
      {"import_txn_group_page", {{"selector", {{"source_row", 3}, {"basis", "raw"}}}}},
      {"import_txn_side_by_side_page", {{"sourceRow", 3}}},
      {"import_txn_accounts_page", J::object()},
      {"import_txn_summary", J::object()},
  };
  const auto each = [&](J base, const J& expected) {
    for (const auto& [command, extra] : commands) {
      J args = base;
      for (const auto& item : extra.items()) args[item.key()] = item.value();
      EXPECT_EQ(program().call(command, args), expected) << command;
    }
  };
  each({{"attemptHandle", handle}, {"previewHandle", handle}}, import_error("PREVIEW_NOT_FOUND"));
  each({{"attemptHandle", preview}, {"previewHandle", preview}}, import_error("ATTEMPT_NOT_FOUND"));
  for (const auto& [command, extra] : commands) {
    const J answer = program().call(command, {{"attemptHandle", handle}});
    EXPECT_TRUE(answer.contains("error") && answer["error"].is_string()) << command << answer;
  }
  EXPECT_EQ(program().call("import_cancel", {{"attemptHandle", handle}}), ok_null());
  ASSERT_EQ(poll_state(handle, "cancelled")["ok"]["state"], "cancelled");
  each(handles, import_error("NOT_SEALED"));
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
  each(handles, import_error("ATTEMPT_NOT_FOUND"));
}

TEST_F(ImportEndToEnd, TheRecordsAndFindingsOfALargerStatementArePagedByCursor) {
  const std::string handle = start(write_file("clean.xlsx", clean_statement(103)));
  const J sealed = poll(handle, [](const std::string& s) { return s != "processing"; });
  ASSERT_EQ(sealed["ok"]["state"], "preview") << sealed;
  const std::string preview = sealed["ok"]["preview_handle"];
  const auto call = [&](const std::string& command, J extra = J::object()) {
    J args = {{"attemptHandle", handle}, {"previewHandle", preview}};
    for (const auto& item : extra.items()) args[item.key()] = item.value();
    return program().call(command, args);
  };

  const J summary = call("import_preview");
  ASSERT_TRUE(summary.contains("ok")) << summary;
  EXPECT_EQ(summary["ok"]["counts"]["records_read"], 104);
  EXPECT_EQ(summary["ok"]["counts"]["new_transactions"], 103);
  EXPECT_EQ(summary["ok"]["counts"]["in_file_duplicates"], 1);
  EXPECT_EQ(summary["ok"]["commit_eligible"], true);

  // Every record once, in source-row order, over pages that each stay within
  // 100 records and 65,536 bytes; a cursor given again answers the same page.
  std::vector<std::uint32_t> rows;
  std::optional<std::string> cursor;
  std::size_t pages = 0;
  do {
    const J page = call("import_txn_records_page", {{"cursorHandle", cursor ? J(*cursor) : J(nullptr)}});
    ASSERT_TRUE(page.contains("ok")) << page;
    ++pages;
    EXPECT_LE(page["ok"]["rows"].size(), 100u);
    EXPECT_FALSE(page["ok"]["rows"].empty());
    EXPECT_LE(page["ok"].dump().size(), 65'536u);
    for (const J& row : page["ok"]["rows"]) rows.push_back(row["source_row"]);
    // (its own next cursor is a handle issued anew)
    if (cursor) {
      EXPECT_EQ(call("import_txn_records_page", {{"cursorHandle", *cursor}})["ok"]["rows"], page["ok"]["rows"]);
    }
    cursor = page["ok"]["next_cursor_handle"].is_string()
                 ? std::optional<std::string>(page["ok"]["next_cursor_handle"].get<std::string>())
                 : std::nullopt;
    if (cursor) { EXPECT_TRUE(is_handle(J(*cursor))); }
  } while (cursor && pages < 10);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t r = 3; r <= 106; ++r) expected.push_back(r);
  EXPECT_EQ(rows, expected);
  EXPECT_GT(pages, 1u);

  // A records cursor belongs to its filter and its sort, and to no other
  // page.
  const J first = call("import_txn_records_page");
  const std::string next = first["ok"]["next_cursor_handle"];
  const J mismatch = import_error("CURSOR_MISMATCH");
  EXPECT_EQ(call("import_txn_records_page", {{"cursorHandle", next}, {"sort", "time"}}), mismatch);
  EXPECT_EQ(call("import_txn_records_page", {{"cursorHandle", next}, {"filter", {{"classification", "New"}}}}),
            mismatch);
  EXPECT_EQ(call("import_txn_group_page",
                 {{"cursorHandle", next}, {"selector", {{"source_row", 3}, {"basis", "raw"}}}}),
            mismatch);
  EXPECT_EQ(call("import_txn_side_by_side_page", {{"cursorHandle", next}, {"sourceRow", 3}}), mismatch);
  EXPECT_EQ(call("import_txn_accounts_page", {{"cursorHandle", next}}), mismatch);

  // The repeat of the first record: in its group, beside it, and counted.
  const J group = call("import_txn_group_page", {{"selector", {{"source_row", 106}, {"basis", "raw"}}}});
  ASSERT_TRUE(group.contains("ok")) << group;
  std::vector<std::uint32_t> members;
  for (const J& row : group["ok"]["rows"]) members.push_back(row["source_row"]);
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.front(), 3u);
  EXPECT_EQ(group["ok"]["rows"].back()["source_row"] == 106 || group["ok"]["next_cursor_handle"].is_string(), true);
  const J side = call("import_txn_side_by_side_page", {{"sourceRow", 106}});
  ASSERT_TRUE(side.contains("ok")) << side;
  ASSERT_EQ(side["ok"]["rows"].size(), 2u) << side;
  EXPECT_EQ(side["ok"]["rows"][0]["source_row"], 3);
  EXPECT_EQ(side["ok"]["rows"][0]["classification"], "New");
  EXPECT_EQ(side["ok"]["rows"][1]["classification"], "InFileDuplicate");
  EXPECT_EQ(side["ok"]["rows"][1]["first_staged_row"], 3);
  for (const J& row : side["ok"]["rows"]) {
    EXPECT_EQ(row["committed"], nullptr);
    EXPECT_EQ(row["differing"], J::array());
    EXPECT_EQ(row["staged"].size(), 37u);
  }
  EXPECT_EQ(side["ok"]["next_cursor_handle"], nullptr);
  EXPECT_EQ(call("import_txn_records_page", {{"filter", {{"classification", "InFileDuplicate"}}}})["ok"]["rows"].size(),
            1u);

  // The account of the file with its new records, in the accounts page, the
  // confirmation and the statement summary alike.
  const J accounts = call("import_txn_accounts_page");
  ASSERT_TRUE(accounts.contains("ok")) << accounts;
  ASSERT_EQ(accounts["ok"]["rows"].size(), 1u);
  const J& account = accounts["ok"]["rows"][0];
  EXPECT_EQ(account["account"], "ACC-1");
  EXPECT_EQ(account["counts"], (J{{"new", 103}, {"duplicate", 0}, {"in_file_duplicate", 1}, {"collision", 0},
                                  {"invalid", 0}, {"total", 104}}));
  EXPECT_EQ(account["earliest"], "05/03/2024 09:07");
  EXPECT_EQ(account["new"]["count"], 103);
  ASSERT_EQ(account["new"]["by_direction"].size(), 1u);
  EXPECT_EQ(account["new"]["by_direction"][0]["direction"], "Credit");
  EXPECT_EQ(account["new"]["by_direction"][0]["fee_present"], 0);
  const J confirmation = call("import_txn_confirmation");
  ASSERT_TRUE(confirmation.contains("ok")) << confirmation;
  EXPECT_EQ(confirmation["ok"]["new_total"], 103);
  EXPECT_EQ(confirmation["ok"]["new_by_account"],
            J::array({{{"account", "ACC-1"}, {"account_truncated", false}, {"count", 103}}}));
  EXPECT_EQ(confirmation["ok"]["account_check"]["kind"], "Establish");
  EXPECT_EQ(confirmation["ok"]["account_check"]["incoming_raw_d"], "ACC-1");
  const J overview = call("import_txn_summary");
  ASSERT_TRUE(overview.contains("ok")) << overview;
  EXPECT_EQ(overview["ok"]["classification"], account["counts"]);
  EXPECT_EQ(overview["ok"]["accounts_total"], 1);
  EXPECT_EQ(overview["ok"]["cross_account"]["accounts_with_new"], 1);
  EXPECT_EQ(overview["ok"]["cross_account"]["new"], account["new"]);

  // The findings over several pages add up to the summary; the oldest of 65
  // issued cursors is forgotten.
  std::uint64_t grouped = 0;
  const J groups = call("import_findings_summary");
  for (const J& g : groups["ok"]) grouped += g["findings"].get<std::uint64_t>();
  std::uint64_t listed = 0;
  cursor.reset();
  pages = 0;
  do {
    const J page = call("import_findings_page", {{"cursorHandle", cursor ? J(*cursor) : J(nullptr)}});
    ASSERT_TRUE(page.contains("ok")) << page;
    ++pages;
    EXPECT_LE(page["ok"]["rows"].size(), 100u);
    listed += page["ok"]["rows"].size();
    cursor = page["ok"]["next_cursor_handle"].is_string()
                 ? std::optional<std::string>(page["ok"]["next_cursor_handle"].get<std::string>())
                 : std::nullopt;
  } while (cursor && pages < 20);
  EXPECT_EQ(listed, grouped);
  EXPECT_GT(pages, 1u);
  const std::string oldest = call("import_findings_page")["ok"]["next_cursor_handle"];
  const J second = call("import_findings_page", {{"cursorHandle", oldest}});
  ASSERT_TRUE(second.contains("ok")) << second;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(call("import_findings_page")["ok"]["next_cursor_handle"].is_string());
  EXPECT_EQ(call("import_findings_page", {{"cursorHandle", oldest}}), import_error("CURSOR_NOT_FOUND"));

  // Every record repeats the others but for its number: one set of 104
  // possible duplicates, each of whose findings carries the set's size. The
  // group covers the file's 104 records, once each (not 104 * 104), before
  // the save and in the saved import's detail alike.
  const auto possible_duplicates = [](const J& list) {
    for (const J& g : list)
      if (g["code"] == "POSSIBLE_DUPLICATE") return g;
    return J();
  };
  const J staged = possible_duplicates(groups["ok"]);
  ASSERT_TRUE(staged.is_object()) << groups;
  EXPECT_EQ(staged["findings"], 104) << staged;
  EXPECT_EQ(staged["items"], 104) << staged;
  for (const J& g : groups["ok"]) EXPECT_LE(g["items"].get<std::uint64_t>(), 104u) << g;
  const J acks = call("import_ack_state");
  ASSERT_TRUE(acks.contains("ok")) << acks;
  for (const J& code : acks["ok"]["required"])
    ASSERT_TRUE(call("import_acknowledge", {{"code", code}}).contains("ok")) << code;
  const J committed = call("import_confirm");
  ASSERT_TRUE(committed.contains("ok")) << committed;
  EXPECT_EQ(program().call("import_close_attempt", {{"attemptHandle", handle}}), ok_null());
  const J history = program().call("history_imports_page", {{"filter", {{"source_kind", "TransactionsXlsx"}}},
                                                           {"page", {{"offset", 0}, {"limit", 25}}}});
  ASSERT_TRUE(history.contains("ok")) << history;
  std::optional<std::int64_t> saved;
  for (const J& row : history["ok"]["rows"])
    if (row["file_name"] == "clean.xlsx") saved = row["import_id"].get<std::int64_t>();
  ASSERT_TRUE(saved.has_value()) << history;
  const J detail = program().call("history_import_detail", {{"importId", *saved}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  const J kept = possible_duplicates(detail["ok"]["finding_counts"]);
  ASSERT_TRUE(kept.is_object()) << detail;
  EXPECT_EQ(kept["findings"], 104) << kept;
  EXPECT_EQ(kept["items"], 104) << kept;
}

}  // namespace
}  // namespace tovren::import_e2e
