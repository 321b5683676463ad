// The export job on real committed workspaces: a results export and an
// import export that write, verify, publish and keep their receipt; the
// receipt's row in export_event, recorded once; the refusals before any
// file exists; and the failures after the temporary workbook exists, which
// leave neither it nor the journal behind; the summary of an import for its
// export, and the destination a save dialog chose.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "app/admission_gate.h"
#include "application/committed/export.h"
#include "application/committed/operation_host.h"
#include "base/sqlite_query.h"
#include "committed_reader_fixture.h"
#include "domain/utf8.h"
#include "fault_fs.h"
#include "file_contents.h"
#include "infrastructure/committed/export_record_writer.h"
#include "infrastructure/workspace_files/export_publication.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "infrastructure/xlsx_export/verifier/export_verifier.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace tovren::committed_services {
namespace {

namespace fs = std::filesystem;
using durability::ExportReceipt;
using durability::FinalizedMarker;

class ExportJobTest : public testing::CommittedReaderFixture {
 protected:
  void SetUp() override {
    CommittedReaderFixture::SetUp();
    folder_ = fs::canonical(out_.path()) / "Tovren";
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    exports_ = fs::canonical(out_.path()) / "Exports";
    fs::create_directory(exports_);
    auto gate = controller().snapshot();
    ASSERT_TRUE(gate);
    recorder_ = r5::ExportReceiptRecorder::create(platform::real_file_system(), folder_, key_,
                                                  session_receipt_write_services(ticket(), *gate),
                                                  [this](std::string_view line) { notices_.emplace_back(line); });
    acc1_ = account_id_of("ACC-1");
    import1_ = id_of("SELECT min(import_id) FROM active_import WHERE source_kind='TransactionsXlsx'");
    ASSERT_GT(import1_, 0);
  }

  ExportJob results_job(std::string name = "results.xlsx") {
    ExportJob job;
    job.filter.accounts = std::vector<std::int64_t>{acc1_};
    job.scope = FilteredResultsScope{job.filter, std::nullopt};
    job.filter_json = "{\"accounts\":[" + std::to_string(acc1_) + "]}";
    return finish(std::move(job), name);
  }
  ExportJob import_job(std::string name = "import.xlsx") {
    ExportJob job;
    job.import_id = import1_;
    job.scope = ImportOccurrencesScope{import1_};
    return finish(std::move(job), name);
  }
  ExportJob finish(ExportJob job, const std::string& name) {
    job.export_context = ExportContext{folder_, key_, true};
    job.started_at = export_started_at(1'765'000'000'000);
    job.destination = exports_ / name;
    job.session = ticket();
    job.reader = reader_shared_;
    job.recorder = recorder_;
    job.clock = [] { return platform::ClockReading{1'765'000'000'123, 120}; };
    return job;
  }

  app::OperationJobResult run(ExportJob job, std::uint8_t phase = app::operation_phase::kRunning) {
    record_ = std::make_unique<app::OperationRecord>(0);
    record_->state.store(phase);
    return run_export(std::move(job), *record_);
  }

  // Files left beside the destinations and in the export folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(exports_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tovren-incomplete-") != std::string::npos) names.push_back(name);
    }
    if (fs::exists(recorder_->marker_path())) names.push_back(recorder_->marker_path().filename().string());
    return names;
  }

  std::int64_t export_rows() { return id_of("SELECT count(*) FROM export_event"); }

  bool record_pending() {
    recorder_->with_state([](r5::ReceiptRecorderState& s) { s.armed = true; });
    return r5::record_export_receipt(*recorder_, false);
  }

  testing::TempDir out_;
  fs::path folder_;
  fs::path exports_;
  std::string key_ = "0123456789abcdef";
  std::shared_ptr<const CommittedReader> reader_shared_ =
      std::make_shared<CommittedReader>(std::make_shared<app::WorkspaceAccessGate>(), domain::shared_built_in_rule_set());
  std::shared_ptr<r5::ExportReceiptRecorder> recorder_;
  std::unique_ptr<app::OperationRecord> record_;
  std::vector<std::string> notices_;
  std::int64_t acc1_ = 0;
  std::int64_t import1_ = 0;
};

// Both kinds of export: the workbook at its destination verifies, nothing
// temporary is left, the receipt describes the file, and it becomes exactly
// one export_event row however often it is recorded.
TEST_F(ExportJobTest, AnExportPublishesAVerifiedWorkbookAndRecordsItOnce) {
  struct Case {
    bool import;
    std::string scope_kind;
    std::string layout;
    std::uint64_t rows;
    std::uint8_t sheet_layout;
  };
  const Case cases[] = {{false, "FilteredResults", "ReviewedResults", 6, 2},
                        {true, "ImportOccurrences", "ImportOccurrences", 6, 3}};
  std::int64_t recorded = 0;
  for (const Case& c : cases) {
    ExportJob job = c.import ? import_job() : results_job();
    const fs::path destination = job.destination;
    const auto result = run(std::move(job));
    ASSERT_EQ(result.code, "EXPORT_COMPLETED") << c.scope_kind;
    EXPECT_EQ(result.state, 0);
    // The job counted all of its steps, not only its rows, and ended in its
    // last step short of the total: only the completed outcome fills it.
    EXPECT_GT(record_->progress_total.load(), 2 * c.rows);
    EXPECT_GT(record_->progress_done.load(), 2 * c.rows);
    EXPECT_LT(record_->progress_done.load(), record_->progress_total.load());
    EXPECT_EQ(record_->progress_step.load(), kPublishingStep);
    EXPECT_EQ(record_->state.load(), app::operation_phase::kFinalizing);

    const auto hash = r5::hash_export_file(destination);
    ASSERT_TRUE(hash);
    const r5::ReceiptRecorderState state = recorder_->state_copy();
    ASSERT_TRUE(state.pending_receipt);
    const ExportReceipt& r = *state.pending_receipt;
    EXPECT_EQ(r.scope_kind, c.scope_kind);
    EXPECT_EQ(r.layout, c.layout);
    EXPECT_EQ(r.row_count, static_cast<std::int64_t>(c.rows));
    EXPECT_EQ(r.account_id, acc1_);
    EXPECT_EQ(r.import_id, c.import ? std::optional<std::int64_t>(import1_) : std::nullopt);
    EXPECT_EQ(r.file_name, destination.filename().string());
    EXPECT_EQ(r.file_size, hash->size);
    EXPECT_TRUE(std::equal(r.file_sha256.begin(), r.file_sha256.end(), hash->sha256.begin()));
    EXPECT_FALSE(r.overwrote_existing);
    EXPECT_EQ(r.exported_at, "2025-12-06T07:46:40.123+02:00");
    // The journal holds the published receipt (no temporary name any more).
    auto marker = recorder_->read_marker();
    ASSERT_EQ(marker.kind, durability::ExportMarkerReadKind::Found);
    EXPECT_EQ(std::get<FinalizedMarker>(*marker.marker), (FinalizedMarker{r, std::nullopt}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{recorder_->marker_path().filename().string()});

    ASSERT_TRUE(record_pending());
    EXPECT_EQ(export_rows(), ++recorded);
    EXPECT_TRUE(leftovers().empty());
    // The same receipt again: recorded, one row.
    recorder_->with_state([&](r5::ReceiptRecorderState& s) { s.pending_receipt = r; });
    ASSERT_TRUE(record_pending());
    EXPECT_EQ(export_rows(), recorded);
    EXPECT_EQ(id_of("SELECT count(*) FROM export_event WHERE recorded_by='Export' AND export_token='" +
                    r.export_token + "'"),
              1);
  }
}

// Refusals that come before any file exists.
TEST_F(ExportJobTest, RefusalsBeforeAnyFileExists) {
  struct Case {
    std::string name;
    std::function<void(ExportJob&)> change;
    std::string code;
    std::uint8_t phase = app::operation_phase::kRunning;
  };
  const std::vector<Case> cases = {
      {"no account", [](ExportJob& j) { j.filter.accounts.reset(); }, "ACCOUNT_SCOPE_REQUIRED"},
      {"two accounts",
       [this](ExportJob& j) { j.filter.accounts = std::vector<std::int64_t>{acc1_, account_id_of("ACC-2")}; },
       "ACCOUNT_SCOPE_REQUIRED"},
      {"no rows",
       [](ExportJob& j) { j.filter.from = domain::StatementTime{2099, 1, 1, 0, 0}; }, "EXPORT_EMPTY"},
      {"other revision",
       [](ExportJob& j) { std::get<FilteredResultsScope>(j.scope).revision = 987654; }, "MATCH_STATE_NOT_CURRENT"},
      {"row cap", [](ExportJob& j) { j.max_data_rows = 5; }, "EXPORT_LIMIT_EXCEEDED"},
      {"cell limit", [](ExportJob& j) { j.max_cell_units = 4; }, "EXPORT_LIMIT_EXCEEDED"},
      {"unknown import", [](ExportJob& j) { j.import_id = 999; j.scope = ImportOccurrencesScope{999}; }, "NOT_FOUND"},
      {"private folder unavailable", [](ExportJob& j) { j.export_context.usable = false; }, "EXPORT_FAILED"},
      {"cancelled", [](ExportJob&) {}, "EXPORT_CANCELLED", app::operation_phase::kCancelling},
  };
  for (const Case& c : cases) {
    ExportJob job = results_job();
    c.change(job);
    const fs::path destination = job.destination;
    ::testing::internal::CaptureStderr();
    const auto result = run(std::move(job), c.phase);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_FALSE(fs::exists(destination)) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
    EXPECT_FALSE(recorder_->state_copy().pending_receipt) << c.name;
  }
}

// At the destination: a file that appeared after the choice is never
// replaced without overwrite; with overwrite it is, and the receipt says so.
TEST_F(ExportJobTest, TheDestinationIsReplacedOnlyWhenOverwriteWasAsked) {
  struct Case {
    bool overwrite;
    bool existing;
    std::string code;
    bool overwrote;
  };
  const Case cases[] = {{false, true, "EXPORT_DESTINATION_EXISTS", false},
                        {true, true, "EXPORT_COMPLETED", true},
                        {true, false, "EXPORT_COMPLETED", false}};
  int n = 0;
  for (const Case& c : cases) {
    ExportJob job = results_job("dest-" + std::to_string(n++) + ".xlsx");
    job.overwrite = c.overwrite;
    const fs::path destination = job.destination;
    if (c.existing) {
      job.before_publication = [destination] { std::ofstream(destination) << "someone else's"; };
    }
    recorder_->with_state([](r5::ReceiptRecorderState& s) { s.pending_receipt.reset(); });
    (void)r5::delete_export_marker(*recorder_);
    const auto result = run(std::move(job));
    EXPECT_EQ(result.code, c.code);
    const std::string content = tovren::testing::whole_file_text(destination);
    if (c.code == "EXPORT_DESTINATION_EXISTS") {
      EXPECT_EQ(content, "someone else's");
      EXPECT_TRUE(leftovers().empty());
      EXPECT_FALSE(recorder_->state_copy().pending_receipt);
    } else {
      EXPECT_EQ(content.substr(0, 2), "PK");
      ASSERT_TRUE(recorder_->state_copy().pending_receipt);
      EXPECT_EQ(recorder_->state_copy().pending_receipt->overwrote_existing, c.overwrote);
    }
  }
}

// A file another process puts under the temporary workbook's name is not
// the workbook that was verified and hashed: it is neither published nor
// removed, and the job fails without a receipt or a journal, whether it came
// before the last check of the name (the hold right before the move) or
// between that check and the move itself (a folder whose rename meets it).
// The workbook has no name before its publication; another process's file
// put under any name the export would use is neither published nor
// removed, and a replaced file stays when the publication cannot finish.
TEST_F(ExportJobTest, AFileSwappedInUnderATemporaryNameIsNeitherPublishedNorRemoved) {
  const std::string planted = "PK someone else's";
  const auto text_of = [](const fs::path& path) { return tovren::testing::whole_file_text(path); };
  // The staged path the journal names just before the publication.
  const auto staged_path = [&](r5::ExportReceiptRecorder& recorder) {
    auto read = recorder.read_marker();
    if (read.kind != durability::ExportMarkerReadKind::Found) return fs::path();
    const auto* finalized = std::get_if<durability::FinalizedMarker>(&*read.marker);
    return finalized && finalized->unpublished ? finalized->unpublished->temp_path : fs::path();
  };
  testing::FaultFileSystem faults;
  auto gate = controller().snapshot();
  ASSERT_TRUE(gate);
  auto hooked = r5::ExportReceiptRecorder::create(faults, folder_, key_, session_receipt_write_services(ticket(), *gate),
                                                  [this](std::string_view line) { notices_.emplace_back(line); });
  struct Case {
    const char* name;
    bool at_the_exchange;  // else: just before the publication
    bool overwrite;
    const char* code;
  };
  for (const Case& c : {Case{"before the publication", false, false, "EXPORT_COMPLETED"},
                        Case{"before the publication, overwrite", false, true, "EXPORT_FAILED"},
                        Case{"at the exchange, overwrite", true, true, "EXPORT_FAILED"}}) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(exports_)) fs::remove_all(entry.path());
    ExportJob job = results_job();
    const fs::path destination = job.destination;
    job.overwrite = c.overwrite;
    if (c.overwrite) std::ofstream(destination) << "the user's earlier file";
    fs::path planted_at;
    // Outlives the hook below, which the run calls after this block.
    bool acted = false;
    if (c.at_the_exchange) {
      job.recorder = hooked;
      faults.before_folder_rename([&](const fs::path& folder, std::string_view from, std::string_view) {
        if (acted || from.empty() || folder.filename().string().find(".tovren-incomplete-") == std::string::npos) return;
        acted = true;
        planted_at = folder / std::string(from);
        fs::remove(planted_at);
        std::ofstream(planted_at) << planted;
      });
    } else {
      // Under the temporary name beside the destination and, in a staging
      // folder of its own, under the staged name.
      job.before_publication = [&] {
        const fs::path staged = staged_path(*recorder_);
        ASSERT_FALSE(staged.empty());
        fs::create_directory(staged.parent_path());
        std::ofstream(staged) << planted;
        std::ofstream(staged.parent_path().parent_path() / staged.filename()) << planted;
        planted_at = staged;
      };
    }
    EXPECT_EQ(run(std::move(job)).code, c.code);
    faults.before_folder_rename(nullptr);
    ASSERT_FALSE(planted_at.empty());
    // The other process's files are where it put them.
    EXPECT_EQ(text_of(planted_at), planted);
    if (!c.at_the_exchange) {
      EXPECT_EQ(text_of(exports_ / planted_at.filename()), planted);
    }
    // The destination holds the verified workbook or what it held.
    if (std::string_view(c.code) == "EXPORT_COMPLETED") {
      EXPECT_EQ(text_of(destination).substr(0, 2), "PK");
    } else if (c.overwrite) {
      EXPECT_EQ(text_of(destination), "the user's earlier file");
    }
    EXPECT_NE(text_of(destination), planted);
    // A failed export leaves no journal and no receipt.
    if (std::string_view(c.code) != "EXPORT_COMPLETED") {
      EXPECT_FALSE(fs::exists(recorder_->marker_path()));
      EXPECT_FALSE(hooked->state_copy().pending_receipt);
    }
  }
}

// The record writer: a token already recorded with other values is an
// integrity failure that writes nothing; a binding the workspace no longer
// holds is not recorded.
TEST_F(ExportJobTest, TheRecordWriterRefusesAConflictingRowAndAForeignBinding) {
  ASSERT_EQ(run(results_job()).code, "EXPORT_COMPLETED");
  const ExportReceipt receipt = *recorder_->state_copy().pending_receipt;
  ASSERT_TRUE(record_pending());
  ASSERT_EQ(export_rows(), 1);

  ExportReceipt changed = receipt;
  changed.file_size += 1;
  ExportReceipt foreign = receipt;
  foreign.export_token = "ffffffffffffffffffffffffffffffff";
  foreign.binding = durability::AccountBinding{"SOMEONE-ELSE"};
  struct Case {
    const ExportReceipt* receipt;
    bool recorded;  // record_export_receipt's answer
    std::string notice;
  };
  const Case cases[] = {{&changed, false, "Tovren: activity integrity failure.\n"}, {&foreign, true, ""}};
  for (const Case& c : cases) {
    recorder_->with_state([&](r5::ReceiptRecorderState& s) { s.pending_receipt = *c.receipt; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(record_pending(), c.recorded);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.notice);
    EXPECT_EQ(export_rows(), 1);
  }
  EXPECT_FALSE(recorder_->state_copy().recorded);  // the foreign one was dropped unrecorded
}

// On the operation host: a cancel before the job's cancel point stops it
// and leaves nothing; one after it (while the workbook is about to be
// moved) is answered past_cancel_point and the export completes.
TEST_F(ExportJobTest, TheCancelPointOnTheOperationHost) {
  auto access = std::make_shared<app::WorkspaceAccessGate>();
  operations::OperationHost host(access, ticket().epoch);
  struct Case {
    bool at_publication;
    std::string answer;
    std::string code;
  };
  const Case cases[] = {{false, "requested", "EXPORT_CANCELLED"}, {true, "past_cancel_point", "EXPORT_COMPLETED"}};
  for (const Case& c : cases) {
    ExportJob job = results_job(c.at_publication ? "late.xlsx" : "early.xlsx");
    const fs::path destination = job.destination;
    std::optional<std::string> answer;
    std::string handle;
    std::mutex handle_mutex;
    if (c.at_publication) {
      job.before_publication = [&] {
        std::lock_guard lock(handle_mutex);
        auto cancelled = host.cancel(handle);
        answer = cancelled ? std::string(operations::cancel_answer_text(*cancelled)) : cancelled.error().code();
      };
    }
    std::unique_lock lock(handle_mutex);
    auto started = host.start(ticket(), 0, app::AdmissionClass::Shared,
                              [job = std::move(job)](const std::shared_ptr<app::OperationRecord>& record) mutable {
                                return run_export(std::move(job), *record);
                              });
    ASSERT_TRUE(started);
    handle = *started;
    if (!c.at_publication) {
      auto cancelled = host.cancel(handle);
      ASSERT_TRUE(cancelled);
      answer = std::string(operations::cancel_answer_text(*cancelled));
      EXPECT_EQ(operations::cancel_answer_text(*host.cancel(handle)), "requested");  // twice: the same answer
    }
    lock.unlock();
    std::optional<app::OperationOutcome> outcome;
    for (int i = 0; i < 6000 && !outcome; ++i) {
      auto taken = host.take_outcome(handle);
      ASSERT_TRUE(taken);
      outcome = *taken;
      if (!outcome) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(fs::exists(destination), c.at_publication);
    EXPECT_EQ(leftovers().empty(), !c.at_publication);  // a completed export keeps its journal until recorded
    (void)r5::delete_export_marker(*recorder_);
  }
}

// The summary of one statement import, its members in the order the user
// interface reads them, and the import ids it refuses.
TEST_F(ExportJobTest, TheImportScopeSummarisesAStatementImportAndRefusesOtherIds) {
  ExportService service(ExportContext{folder_, key_, true}, reader_shared_, nullptr, recorder_);
  auto summary = read_export_import_scope(service, ticket(), json::Json(import1_));
  ASSERT_TRUE(summary) << summary.error().json();
  std::vector<std::string> members;
  for (const auto& [key, value] : summary->items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"scope_kind", "import_id", "source_kind", "file_name", "revision",
                                               "counts", "has_stale", "max_data_rows", "row_limit_exceeded"}));
  std::vector<std::string> counts;
  for (const auto& [key, value] : (*summary)["counts"].items()) counts.push_back(key);
  EXPECT_EQ(counts, (std::vector<std::string>{"new", "duplicate", "in_file_duplicate", "empty_rows", "total_rows",
                                              "distinct_transactions"}));
  const std::string where = " FROM active_import WHERE import_id=" + std::to_string(import1_);
  const json::Json& c = (*summary)["counts"];
  EXPECT_EQ(c["new"], id_of("SELECT new_transactions" + where));
  EXPECT_EQ(c["duplicate"], id_of("SELECT duplicate_records" + where));
  EXPECT_EQ(c["in_file_duplicate"], id_of("SELECT in_file_duplicates" + where));
  EXPECT_EQ(c["empty_rows"], id_of("SELECT empty_rows" + where));
  EXPECT_EQ(c["total_rows"].get<std::int64_t>(),
            c["new"].get<std::int64_t>() + c["duplicate"].get<std::int64_t>() +
                c["in_file_duplicate"].get<std::int64_t>());
  EXPECT_EQ((*summary)["scope_kind"], "ImportOccurrences");
  EXPECT_EQ((*summary)["source_kind"], "TransactionsXlsx");
  EXPECT_EQ((*summary)["revision"], std::to_string(id_of("SELECT preview_revision FROM workspace_state")));
  EXPECT_EQ((*summary)["has_stale"], false);
  EXPECT_EQ((*summary)["max_data_rows"], 1048574);
  EXPECT_EQ((*summary)["row_limit_exceeded"], false);

  const std::int64_t contacts = id_of("SELECT min(import_id) FROM active_import WHERE source_kind='ContactsVcf'");
  ASSERT_GT(contacts, 0);
  struct Case {
    json::Json id;
    std::string code;
  };
  const Case cases[] = {{"1", "INVALID_FILTER"},
                        {json::Json::parse("1.0"), "INVALID_FILTER"},
                        {0, "INVALID_FILTER"},
                        {-1, "INVALID_FILTER"},
                        {json::Json::parse("9007199254740992"), "INVALID_FILTER"},
                        {nullptr, "INVALID_FILTER"},
                        {json::Json::parse("9007199254740991"), "NOT_FOUND"},
                        {contacts, "EXPORT_IMPORT_KIND_UNSUPPORTED"}};
  for (const Case& k : cases) {
    auto refused = read_export_import_scope(service, ticket(), k.id);
    ASSERT_FALSE(refused) << k.id.dump();
    EXPECT_EQ(refused.error().json(), "{\"code\":\"" + k.code + "\"}") << k.id.dump();
  }
}

// After the save dialog: a path the journal cannot name gives no token; what
// is at the path is read without following a final link, so a dangling link
// counts as there; and a job onto a dangling link replaces the link only
// when overwriting was asked, never its target.
TEST_F(ExportJobTest, AChosenDestinationIsIssuedForAPathTheExportCanNameAndReplace) {
  ExportService service(ExportContext{folder_, key_, true}, reader_shared_, nullptr, recorder_);
  domain::CommittedFilter filter;
  filter.accounts = std::vector<std::int64_t>{acc1_};
  auto check = check_export_destination(service, ticket(), FilteredResultsScope{filter, std::nullopt});
  ASSERT_TRUE(check) << check.error().json();
  std::ofstream(exports_ / "present.xlsx") << "x";
  fs::create_symlink(exports_ / "present.xlsx", exports_ / "to-present.xlsx");
  fs::create_symlink(exports_ / "gone.xlsx", exports_ / "dangling.xlsx");
  fs::create_directory(exports_ / "folder.xlsx");
  fs::create_symlink(exports_ / "folder.xlsx", exports_ / "to-folder.xlsx");
  struct Case {
    fs::path path;
    std::string refusal;  // the error body; empty: a token
    bool exists = false;
    std::string file_name;
  };
  const auto unsupported = [](std::string_view detail, std::string_view file_name = {}) {
    std::string body = "{\"code\":\"EXPORT_DESTINATION_UNSUPPORTED\"";
    if (!file_name.empty()) body += ",\"file_name\":\"" + std::string(file_name) + "\"";
    return body + ",\"detail\":\"" + std::string(detail) + "\"}";
  };
  const Case cases[] = {{exports_ / "new.xlsx", "", false, "new.xlsx"},
                        {exports_ / "present.xlsx", "", true, "present.xlsx"},
                        {exports_ / "to-present.xlsx", "", true, "to-present.xlsx"},
                        {exports_ / "dangling.xlsx", "", true, "dangling.xlsx"},
                        {exports_ / "\xd9\x83\xd8\xb4\xd9\x81.xlsx", "", false, "\xd9\x83\xd8\xb4\xd9\x81.xlsx"},
                        {exports_ / "bad\xff.xlsx", unsupported("name_not_text"), false, ""},
                        {fs::path("/tmp\xc3/ok.xlsx"), unsupported("name_not_text"), false, ""},
                        // A folder is never replaced, the root folder
                        // included, and a missing folder cannot take the
                        // file; a link to a folder is replaced as a link.
                        {fs::path("/"), unsupported("not_a_file"), false, ""},
                        {exports_ / "folder.xlsx", unsupported("not_a_file", "folder.xlsx"), false, ""},
                        {exports_ / "missing" / "new.xlsx", unsupported("folder_missing", "new.xlsx"), false, ""},
                        {exports_ / "present.xlsx" / "new.xlsx", unsupported("folder_missing", "new.xlsx"), false, ""},
                        {exports_ / "to-folder.xlsx", "", true, "to-folder.xlsx"}};
  std::size_t tokens = 0;
  for (const Case& c : cases) {
    auto issued = issue_export_destination(service, check->expectations, c.path);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(issued) << c.path;
      EXPECT_EQ(issued.error().json(), c.refusal) << c.path;
      EXPECT_EQ(service.destination_count(), tokens) << c.path;
      continue;
    }
    ASSERT_TRUE(issued) << c.path << " " << issued.error().json();
    EXPECT_EQ(issued->exists, c.exists) << c.path;
    EXPECT_EQ(issued->file_name, c.file_name) << c.path;
    EXPECT_EQ(issued->token.size(), 32U);
    EXPECT_EQ(service.destination_count(), ++tokens);
    ASSERT_TRUE(service.find_destination(issued->token));
    EXPECT_EQ(service.find_destination(issued->token)->path, c.path);
  }

  for (bool overwrite : {false, true}) {
    ExportJob job = results_job("dangling.xlsx");
    job.overwrite = overwrite;
    EXPECT_EQ(run(std::move(job)).code, overwrite ? "EXPORT_COMPLETED" : "EXPORT_DESTINATION_EXISTS");
    EXPECT_EQ(fs::is_symlink(exports_ / "dangling.xlsx"), !overwrite);
    EXPECT_FALSE(fs::exists(exports_ / "gone.xlsx"));
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(exports_ / "dangling.xlsx")));
}

TEST(ExportRecords, ScopesAndErrorBodies) {
  domain::CommittedFilter a;
  a.accounts = std::vector<std::int64_t>{1};
  domain::CommittedFilter b = a;
  b.sort = domain::ResultsSort::Canonical;
  EXPECT_TRUE(same_export_scope(FilteredResultsScope{a, 3}, FilteredResultsScope{b, 3}));
  EXPECT_FALSE(same_export_scope(FilteredResultsScope{a, 3}, FilteredResultsScope{b, std::nullopt}));
  b.accounts = std::vector<std::int64_t>{2};
  EXPECT_FALSE(same_export_scope(FilteredResultsScope{a, std::nullopt}, FilteredResultsScope{b, std::nullopt}));
  EXPECT_TRUE(same_export_scope(ImportOccurrencesScope{4}, ImportOccurrencesScope{4}));
  EXPECT_FALSE(same_export_scope(ImportOccurrencesScope{4}, ImportOccurrencesScope{5}));
  EXPECT_FALSE(same_export_scope(ImportOccurrencesScope{4}, FilteredResultsScope{a, std::nullopt}));

  EXPECT_EQ(export_error("JOB_NOT_FOUND").json(), R"({"code":"JOB_NOT_FOUND"})");
  EXPECT_EQ(export_error("ACCOUNT_SCOPE_REQUIRED").json(),
            R"({"code":"ACCOUNT_SCOPE_REQUIRED","message":"Select one account to view or export financial data."})");
  ExportError exists = export_error("EXPORT_DESTINATION_EXISTS");
  exists.file_name = "a.xlsx";
  EXPECT_EQ(exists.json(), R"({"code":"EXPORT_DESTINATION_EXISTS","file_name":"a.xlsx"})");
  EXPECT_EQ(export_started_at(0), "1970-01-01 00:00 UTC");

  ExportService service({}, nullptr, nullptr, nullptr);
  for (int i = 0; i < 16; ++i) service.keep_destination("t" + std::to_string(i), {});
  EXPECT_EQ(service.destination_count(), 16U);
  service.keep_destination("t16", {});  // a 17th drops the 16 first
  EXPECT_EQ(service.destination_count(), 1U);
  EXPECT_TRUE(service.find_destination("t16"));
  EXPECT_FALSE(service.find_destination("t1"));
  service.remove_destination("t16");
  EXPECT_FALSE(service.find_destination("t16"));
  auto held = service.try_start_lock();
  EXPECT_TRUE(held.owns_lock());
  EXPECT_FALSE(service.try_start_lock().owns_lock());
}

// The proposed file name: its parts in order, and its length in UTF-8
// bytes: the label part within 80 bytes, the whole name within 199, each
// cut between whole characters.
TEST(ExportRecords, TheProposedFileName) {
  xlsx_export::FinishedNameFacts month;
  month.earliest_date = "2024-01-01";
  month.latest_date = "2024-01-31";
  month.account_part = "T";
  domain::CommittedFilter matching;
  matching.section = domain::ResultsSection::Matching;
  domain::CommittedFilter two = matching;
  two.statuses = {domain::MatchStatus::Unmatched, domain::MatchStatus::Conflict};
  xlsx_export::FinishedNameFacts several;
  several.several_accounts = true;
  EXPECT_EQ(suggest_export_file_name(&matching, month), "كشف تورن - T - المطابقة - 2024-01-01 إلى 2024-01-31.xlsx");
  EXPECT_EQ(suggest_export_file_name(&two, month), "كشف تورن - T - غير مطابق، تعارض - 2024-01-01 إلى 2024-01-31.xlsx");
  EXPECT_EQ(suggest_export_file_name(nullptr, several), "كشف تورن - عدة حسابات - بدون تاريخ.xlsx");

  // Every status, conflict state and review state: the label is cut to 80
  // bytes; an account part of three-byte characters gets what is left.
  domain::CommittedFilter all;
  all.statuses = {domain::MatchStatus::Matched, domain::MatchStatus::Unmatched, domain::MatchStatus::Conflict,
                  domain::MatchStatus::NotMatchable, domain::MatchStatus::NotApplicable};
  all.conflict_states = {domain::ConflictState::Unresolved, domain::ConflictState::Resolved,
                         domain::ConflictState::NeedsReview};
  all.review_states = {domain::ReviewState::NoReview, domain::ReviewState::Approved, domain::ReviewState::Revoked};
  xlsx_export::FinishedNameFacts long_account = month;
  long_account.account_part.emplace();
  for (int i = 0; i < 40; ++i) *long_account.account_part += "\xE6\xBC\xA2";  // 漢
  const std::string name = suggest_export_file_name(&all, long_account);
  EXPECT_LE(name.size(), xlsx_export::kMaxSuggestedNameBytes);
  EXPECT_GT(name.size(), xlsx_export::kMaxSuggestedNameBytes - 3) << "the account part takes the room left";
  EXPECT_TRUE(domain::is_valid_utf8(name));
  const std::string head = "كشف تورن - ";
  const std::string tail = " - 2024-01-01 إلى 2024-01-31.xlsx";
  ASSERT_TRUE(name.starts_with(head + "\xE6\xBC\xA2") && name.ends_with(tail)) << name;
  const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
  const std::size_t cut = middle.find(" - ");
  ASSERT_NE(cut, std::string::npos);
  const std::string label = middle.substr(cut + 3);
  EXPECT_LE(label.size(), 80U) << label;
  EXPECT_GT(label.size(), 70U) << label;
  EXPECT_TRUE(label.starts_with("مطابق، غير مطابق، تعارض")) << label;
}

}  // namespace
}  // namespace tovren::committed_services
