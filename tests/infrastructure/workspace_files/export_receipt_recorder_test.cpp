// The export receipt recorder over a real write transaction: recording a
// pending receipt (and what keeps it pending), the single-recording rule,
// reconciliation of every journal kind, the leftover recovery of a
// Generating journal, and the proven deletion of the journal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/sqlite_query.h"
#include "fault_fs.h"
#include "file_contents.h"
#include "infrastructure/workspace_files/export_publication.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

using durability::AccountBinding;
using durability::ExportReceipt;
using durability::FinalizedMarker;
using durability::GeneratingMarker;
using tovren::testing::FaultFileSystem;
using tovren::testing::FsOp;

ExportReceipt receipt(std::string token = "0123456789abcdef0123456789abcdef") {
  ExportReceipt r;
  r.export_token = std::move(token);
  r.destination = "/home/u/Exports/results.xlsx";
  r.scope_kind = "FilteredResults";
  r.layout = "FilteredResults";
  r.account_id = 7;
  r.row_count = 12;
  r.filter_json = "{}";
  r.snapshot_revision = 3;
  r.rule_version = "2024.1";
  r.file_name = "results.xlsx";
  r.file_sha256 = std::vector<std::uint8_t>(32, 0xAB);
  r.file_size = 4096;
  r.exported_at = "2026-12-15T20:46:44.123+02:00";
  r.binding = AccountBinding{"0599123456"};
  return r;
}

struct TestHold final : ReceiptAdmission {
  explicit TestHold(int& out) : out_(out) { ++out_; }
  ~TestHold() override { --out_; }
  int& out_;
};

// The session's side of the W10 write: the fixture's lease, a gate that
// counts its admissions, and a record writer that stores the receipt's token
// and label as a contact row.
class TestServices final : public ReceiptWriteServices {
 public:
  explicit TestServices(TestAdmission& admission) : admission_(admission) {}

  std::expected<std::unique_ptr<ReceiptAdmission>, domain::AdmissionError> admit(std::uint8_t kind) override {
    kinds.push_back(kind);
    if (refuse) return std::unexpected(*refuse);
    return std::make_unique<TestHold>(admitted_out);
  }
  WriteAdmission& write_admission() override { return admission_; }
  WriteOptions write_options() override { return options; }
  std::expected<bool, ExportEventWriteFailure> insert_export_event(sqlite::Connection& c, const ExportReceipt& r,
                                                                   std::string_view label) override {
    labels.emplace_back(label);
    if (before_write) before_write();
    if (answer_error) return std::unexpected(ExportEventWriteFailure{"SQL"});
    if (!answer_recorded) return false;
    auto s = c.prepare("INSERT INTO contact(name) VALUES(?1)");
    if (!s || !s->bind_text(1, r.export_token + "/" + std::string(label)) || !s->step())
      return std::unexpected(ExportEventWriteFailure{"SQL"});
    return true;
  }

  TestAdmission& admission_;
  std::optional<domain::AdmissionError> refuse;
  bool answer_error = false;
  bool answer_recorded = true;
  WriteOptions options;
  std::function<void()> before_write;
  std::vector<std::uint8_t> kinds;
  std::vector<std::string> labels;
  int admitted_out = 0;
};

// Passes everything to the real file system, except that a file removal
// answers success and removes nothing.
class KeepingFileSystem final : public platform::FileSystem {
 public:
  platform::Result<std::unique_ptr<platform::WritableFile>> create_new_file(const fs::path& p) override {
    return real().create_new_file(p);
  }
  platform::Result<std::vector<std::uint8_t>> read_file(const fs::path& p, std::size_t max) override {
    return real().read_file(p, max);
  }
  platform::Status sync_file(const fs::path& p) override { return real().sync_file(p); }
  platform::Status sync_directory(const fs::path& p) override { return real().sync_directory(p); }
  platform::Status rename_replace(const fs::path& a, const fs::path& b) override { return real().rename_replace(a, b); }
  platform::Status rename_no_replace(const fs::path& a, const fs::path& b) override {
    return real().rename_no_replace(a, b);
  }
  platform::Status remove_file(const fs::path&) override { return {}; }
  platform::Status create_directory(const fs::path& p) override { return real().create_directory(p); }
  platform::Status remove_directory(const fs::path& p) override { return real().remove_directory(p); }
  platform::Status remove_tree(const fs::path& p) override { return real().remove_tree(p); }
  platform::Result<platform::FileLock> lock_file(const fs::path& p) override { return real().lock_file(p); }

 private:
  static platform::FileSystem& real() { return platform::real_file_system(); }
};

class RecorderTest : public WriteFixture {
 protected:
  void SetUp() override {
    WriteFixture::SetUp();
    folder_ = root_ / "journal";
    services_ = std::make_shared<TestServices>(*admission_);
    recorder_ = make_recorder(platform::real_file_system());
  }

  std::shared_ptr<ExportReceiptRecorder> make_recorder(platform::FileSystem& fs) {
    return ExportReceiptRecorder::create(fs, folder_, std::string("00112233aabbccdd"), services_,
                                         [this](std::string_view line) { notices_.emplace_back(line); });
  }

  fs::path marker() const { return recorder_->marker_path(); }
  fs::path companion() const { return durability::marker_companion_path(marker()); }
  void write_marker(const durability::DurableMarker& m) {
    ASSERT_TRUE(durability::write_export_journal_file(platform::real_file_system(), marker(), m).has_value());
  }
  static void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The contact rows the writer stored, as seen by a fresh connection.
  std::vector<std::string> recorded_rows() {
    auto fresh = reopen();
    std::vector<std::string> rows;
    auto s = fresh.prepare("SELECT name FROM contact WHERE id > 1 ORDER BY id");
    while (s && s->step().value_or(sqlite::StepResult::Done) == sqlite::StepResult::Row)
      rows.emplace_back(s->column_text(0));
    return rows;
  }
  void pend(const ExportReceipt& r, bool armed = true) {
    recorder_->set_pending_receipt(r);
    recorder_->with_state([&](ReceiptRecorderState& s) { s.armed = armed; });
  }

  fs::path folder_;
  std::shared_ptr<TestServices> services_;
  std::shared_ptr<ExportReceiptRecorder> recorder_;
  std::vector<std::string> notices_;
};

TEST_F(RecorderTest, NothingToRecord) {
  recorder_->with_state([](ReceiptRecorderState& s) { s.blocked = true; });
  reconcile_export_receipt(*recorder_, false);  // no journal: the block is lifted
  EXPECT_FALSE(recorder_->state_copy().blocked);
  EXPECT_TRUE(record_export_receipt(*recorder_, false));
  // A pending receipt not yet armed is not recorded and not "nothing".
  pend(receipt(), false);
  EXPECT_FALSE(record_export_receipt(*recorder_, false));
  EXPECT_TRUE(services_->kinds.empty());
  EXPECT_TRUE(recorded_rows().empty());
}

TEST_F(RecorderTest, FinalizedJournalAtSessionStartIsRecordedAndRemoved) {
  write_marker(FinalizedMarker{receipt(), std::nullopt});
  write_text(companion(), "left by a failed write");
  reconcile_export_receipt(*recorder_, true);

  EXPECT_EQ(recorded_rows(), std::vector<std::string>{"0123456789abcdef0123456789abcdef/StartupRecovery"});
  EXPECT_EQ(services_->kinds, std::vector<std::uint8_t>{kReceiptAdmissionStartup});
  EXPECT_EQ(services_->admitted_out, 0);  // the admission was released
  EXPECT_EQ(admission_->events.back().codes.back(), "WRITE_W10");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(companion()));
  const ReceiptRecorderState state = recorder_->state_copy();
  EXPECT_FALSE(state.pending_receipt);
  EXPECT_TRUE(state.armed);
  EXPECT_TRUE(state.recorded);
  EXPECT_FALSE(state.blocked);
}

TEST_F(RecorderTest, ReceiptStaysPendingUntilWrittenAndJournalGone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool unknown = false;
  };
  const std::vector<Case> cases = {
      {"admission refused", [this] { services_->refuse = domain::AdmissionError::AppClosing; }},
      {"lease refused", [this] { admission_->refuse = domain::LeaseRefusal::SessionBusy; }},
      {"writer failed", [this] { services_->answer_error = true; }},
      {"commit in doubt",
       [this] {
         services_->options.fault = [](WriteFaultPoint p) { return p == WriteFaultPoint::SecondAnchor; };
       },
       true},
  };
  // The case whose commit is in doubt fences the connection: it runs last.
  for (const Case& c : cases) {
    services_->refuse.reset();
    admission_->refuse.reset();
    services_->answer_error = false;
    write_marker(FinalizedMarker{receipt(), std::nullopt});
    pend(receipt());
    c.arrange();
    EXPECT_FALSE(record_export_receipt(*recorder_, false)) << c.name;
    EXPECT_TRUE(recorder_->state_copy().pending_receipt) << c.name;
    EXPECT_TRUE(fs::exists(marker())) << c.name;
    EXPECT_EQ(services_->admitted_out, 0) << c.name;
    if (!c.unknown) {
      EXPECT_TRUE(recorded_rows().empty()) << c.name;
    }
  }
}

TEST_F(RecorderTest, UndeletableJournalKeepsTheReceiptAndTheRetryDoesNotDuplicate) {
  FaultFileSystem faults;
  recorder_ = make_recorder(faults);
  write_marker(FinalizedMarker{receipt(), std::nullopt});
  pend(receipt());
  faults.fail_nth(FsOp::kRemoveFile, 1, EACCES);
  EXPECT_FALSE(record_export_receipt(*recorder_, false));
  EXPECT_TRUE(recorder_->state_copy().pending_receipt);
  EXPECT_TRUE(fs::exists(marker()));
  // The row went in; the retry writes again (the real writer finds the equal
  // row and answers true) and this time the journal goes.
  EXPECT_TRUE(record_export_receipt(*recorder_, false));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(recorder_->state_copy().pending_receipt);
  EXPECT_EQ(services_->labels, (std::vector<std::string>{"Export", "Export"}));
}

TEST_F(RecorderTest, UnboundReceiptIsDroppedWithoutARow) {
  write_marker(FinalizedMarker{receipt(), std::nullopt});
  pend(receipt());
  services_->answer_recorded = false;
  EXPECT_TRUE(record_export_receipt(*recorder_, false));
  const ReceiptRecorderState state = recorder_->state_copy();
  EXPECT_FALSE(state.pending_receipt);
  EXPECT_FALSE(state.recorded);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(recorded_rows().empty());
}

TEST_F(RecorderTest, SecondRecordingWhileOneWritesAnswersFalseAtOnce) {
  pend(receipt());
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool go = false;
  services_->before_write = [&] {
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  };
  std::thread first([&] { EXPECT_TRUE(record_export_receipt(*recorder_, false)); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  EXPECT_FALSE(record_export_receipt(*recorder_, false));
  EXPECT_EQ(services_->labels.size(), 1u);
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(recorded_rows().size(), 1u);
}

TEST_F(RecorderTest, BackgroundRecorderRecordsOnce) {
  pend(receipt());
  ASSERT_TRUE(start_background_recorder(recorder_));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder_->state_copy().pending_receipt && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(recorder_->state_copy().pending_receipt);
  // The flag is cleared after the recording; a new thread may then start.
  while (!start_background_recorder(recorder_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  while (recorder_.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(recorded_rows().size(), 1u);
}

TEST_F(RecorderTest, ReconcilesMalformedAndUnreadableJournals) {
  fs::create_directories(folder_);
  // 600,000 bytes is no journal: deleted, no block.
  write_text(marker(), std::string(600'000, ' '));
  reconcile_export_receipt(*recorder_, false);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(recorder_->state_copy().blocked);
  // A malformed journal that will not go blocks.
  FaultFileSystem faults;
  recorder_ = make_recorder(faults);
  write_text(marker(), "{}");
  faults.fail_always(FsOp::kRemoveFile, EACCES);
  reconcile_export_receipt(*recorder_, false);
  EXPECT_TRUE(recorder_->state_copy().blocked);
  faults.clear_faults();
  fs::remove(marker());
  // An unreadable one (a link) blocks and is left alone.
  fs::create_symlink(root_ / "elsewhere", marker());
  reconcile_export_receipt(*recorder_, false);
  EXPECT_TRUE(recorder_->state_copy().blocked);
  EXPECT_TRUE(fs::is_symlink(marker()));
  EXPECT_TRUE(services_->kinds.empty());
}

class LeftoverTest : public RecorderTest {
 protected:
  fs::path temp() const { return root_ / "results.tovren-incomplete-0123456789abcdef0123456789abcdef.xlsx"; }
  durability::FileIdentity identity_of(const fs::path& p) { return read_file_identity(p).value(); }
};

TEST_F(LeftoverTest, OutcomesOfAGeneratingJournal) {
  // The workbook is still the recorded file: removed with the journal.
  write_text(temp(), "partial");
  write_marker(GeneratingMarker{temp(), identity_of(temp())});
  EXPECT_EQ(recover_export_leftover(*recorder_), LeftoverOutcome::Removed);
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_FALSE(fs::exists(marker()));
  // Already gone: the journal goes, nothing is printed.
  write_marker(GeneratingMarker{temp(), {1, 2}});
  EXPECT_EQ(recover_export_leftover(*recorder_), LeftoverOutcome::NoLeftover);
  EXPECT_FALSE(fs::exists(marker()));
  // Another file under that name now: it survives, the journal goes.
  write_text(temp(), "someone else's");
  write_marker(GeneratingMarker{temp(), {1, 2}});
  reconcile_export_receipt(*recorder_, false);
  EXPECT_TRUE(fs::exists(temp()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(recorder_->state_copy().blocked);
  // A Finalized journal is no leftover to recover.
  write_marker(FinalizedMarker{receipt(), std::nullopt});
  EXPECT_EQ(recover_export_leftover(*recorder_), LeftoverOutcome::NoMarker);
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_TRUE(notices_.empty());
}

// The path is journalled before the workbook is created: a stop before the
// identity follows leaves at most an empty file of ours under that name.
TEST_F(LeftoverTest, AWorkbookJournalledBeforeItsCreationIsRemovedOnlyWhenEmpty) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    LeftoverOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"the empty file created", [](const fs::path& p) { write_text(p, ""); }, LeftoverOutcome::Removed},
      {"never created", [](const fs::path&) {}, LeftoverOutcome::NoLeftover},
      {"a file with contents", [](const fs::path& p) { write_text(p, "someone else's"); }, LeftoverOutcome::NoLeftover},
      {"a link", [this](const fs::path& p) { fs::create_symlink(root_ / "elsewhere", p); }, LeftoverOutcome::NoLeftover},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, LeftoverOutcome::NoLeftover},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(temp());
    const bool existed = fs::symlink_status(temp()).type() != fs::file_type::not_found;
    write_marker(GeneratingMarker{temp(), durability::kIdentityBeforeCreation});
    EXPECT_EQ(recover_export_leftover(*recorder_), c.outcome);
    EXPECT_EQ(fs::symlink_status(temp()).type() != fs::file_type::not_found,
              existed && c.outcome != LeftoverOutcome::Removed);
    EXPECT_FALSE(fs::exists(marker()));
    fs::remove_all(temp());
  }
  EXPECT_TRUE(notices_.empty());
}

TEST_F(LeftoverTest, WorkbookThatCannotBeRemovedOrCheckedKeepsTheJournal) {
  FaultFileSystem faults;
  recorder_ = make_recorder(faults);
  write_text(temp(), "partial");
  write_marker(GeneratingMarker{temp(), identity_of(temp())});
  faults.fail_nth(FsOp::kRemoveFile, 1, EBUSY);
  reconcile_export_receipt(*recorder_, false);
  EXPECT_EQ(notices_, std::vector<std::string>{std::string(kLeftoverRemoveFailedLine)});
  EXPECT_TRUE(fs::exists(temp()));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(recorder_->state_copy().blocked);  // the export job refuses instead
  // An identity that cannot be read for a reason other than absence.
  notices_.clear();
  write_marker(GeneratingMarker{root_ / std::string(300, 'n') / temp().filename(), {1, 2}});
  EXPECT_EQ(recover_export_leftover(*recorder_), LeftoverOutcome::Failed);
  EXPECT_EQ(notices_, std::vector<std::string>{std::string(kLeftoverCheckFailedLine)});
  EXPECT_TRUE(fs::exists(marker()));
}

// A journal is a file anyone who can write the folder could have made: a
// name that is not of the builder's form is never deleted, even with the
// right identity.
TEST_F(LeftoverTest, OnlyTemporaryNamesOfTheBuildersFormAreRemoved) {
  const std::vector<std::string> foreign = {
      "victim.xlsx",
      ".tovren-incomplete-0123456789abcdef0123456789abcdef.xlsx",   // no stem
      "r.tovren-incomplete-0123456789ABCDEF0123456789abcdef.xlsx",  // upper-case digits
      "r.tovren-incomplete-0123456789abcdef0123456789abcde.xlsx",   // 31 digits
      "r.tovren-incomplete-0123456789abcdef0123456789abcdef.xlsm",
  };
  for (const std::string& name : foreign) {
    write_text(root_ / name, "the user's own");
    write_marker(GeneratingMarker{root_ / name, identity_of(root_ / name)});
    EXPECT_EQ(recover_export_leftover(*recorder_), LeftoverOutcome::NoLeftover) << name;
    EXPECT_TRUE(fs::exists(root_ / name)) << name;
    EXPECT_FALSE(fs::exists(marker())) << name;
  }
  EXPECT_TRUE(durability::is_export_temp_path(temp()));
  EXPECT_FALSE(durability::is_export_temp_path(temp().filename()));  // relative
}

// The receipt journalled just before the move onto the destination counts
// only when the destination holds the receipt's bytes; the temporary name
// goes in every case.
TEST_F(LeftoverTest, AReceiptJournalledBeforeThePublicationCountsOnlyWhenTheDestinationMatches) {
  const fs::path destination = root_ / "results.xlsx";
  struct Case {
    const char* name;
    bool moved;       // the workbook reached the destination
    bool by_link;     // ... and its temporary name is still a second link
    bool other_file;  // a different file is at the destination
  };
  const Case cases[] = {
      {"before the move", false, false, false},
      {"before the move over another file", false, false, true},
      {"after the move", true, false, false},
      {"after a move by link", true, true, false},
  };
  for (const Case& c : cases) {
    fs::remove(destination);
    services_->labels.clear();
    write_text(temp(), "the verified workbook");
    const auto hash = hash_export_file(temp());
    ASSERT_TRUE(hash);
    ExportReceipt r = receipt(c.moved ? "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" + std::string(1, static_cast<char>('0' + (&c - cases)))
                                      : "0123456789abcdef0123456789abcdef");
    r.destination = destination.string();
    r.file_sha256.assign(hash->sha256.begin(), hash->sha256.end());
    r.file_size = hash->size;
    write_marker(FinalizedMarker{r, GeneratingMarker{temp(), identity_of(temp())}});
    if (c.other_file) write_text(destination, "the user's earlier file");
    if (c.moved && c.by_link) fs::create_hard_link(temp(), destination);
    else if (c.moved) fs::rename(temp(), destination);

    reconcile_export_receipt(*recorder_, true);
    EXPECT_FALSE(fs::exists(temp())) << c.name;
    EXPECT_FALSE(fs::exists(marker())) << c.name;
    EXPECT_EQ(services_->labels.size(), c.moved ? 1U : 0U) << c.name;
    EXPECT_EQ(fs::exists(destination), c.moved || c.other_file) << c.name;
    if (c.other_file) {
      EXPECT_EQ(tovren::testing::whole_file_text(destination), "the user's earlier file");
    }
    EXPECT_FALSE(recorder_->state_copy().pending_receipt) << c.name;
  }
}

// A stop while a publication replaces a destination leaves the workbook's
// staging folder: the workbook named in it (before the exchange), or the
// replaced file (after it). Recovery settles each moment: the receipt
// counts only when the destination holds its bytes, the staged name goes
// when it holds the workbook or, once the publication happened, the file it
// replaced, and the staging folder goes when nothing else is in it.
TEST_F(LeftoverTest, AStopWhileAReplacementIsPublishedLeavesNoStagingFolder) {
  const fs::path destination = root_ / "results.xlsx";
  const fs::path staging = root_ / temp().stem();
  const fs::path staged = staging / temp().filename();
  struct Case {
    const char* name;
    bool finalized;  // the receipt was journalled (just before the publication)
    const char* staging_holds;  // "", "workbook", "replaced", "another's"
    bool published;  // the destination holds the workbook
  };
  const Case cases[] = {
      {"while written: no staging folder yet", false, "", false},
      {"the staging folder made, nothing named", true, "", false},
      {"the workbook named in it", true, "workbook", false},
      {"exchanged: the replaced file in it", true, "replaced", true},
      {"another's file in it, nothing published", true, "another's", false},
  };
  std::uint8_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging);
    services_->labels.clear();
    write_text(destination, "the user's earlier file");
    const std::string workbook = "the verified workbook";
    write_text(root_ / "workbook", workbook);
    const auto hash = hash_export_file(root_ / "workbook");
    ASSERT_TRUE(hash);
    const durability::FileIdentity ours = identity_of(root_ / "workbook");
    if (c.finalized || *c.staging_holds) fs::create_directory(staging);
    const std::string holds = c.staging_holds;
    if (holds == "workbook") fs::rename(root_ / "workbook", staged);
    if (holds == "replaced") {
      fs::rename(destination, staged);
      fs::rename(root_ / "workbook", destination);
    }
    if (holds == "another's") write_text(staged, "another's");
    fs::remove(root_ / "workbook");
    ExportReceipt r = receipt("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" + std::string(1, static_cast<char>('0' + n++)));
    r.destination = destination.string();
    r.file_sha256.assign(hash->sha256.begin(), hash->sha256.end());
    r.file_size = hash->size;
    r.overwrote_existing = true;
    if (c.finalized) write_marker(FinalizedMarker{r, GeneratingMarker{staged, ours}});
    else write_marker(GeneratingMarker{staged, ours});

    reconcile_export_receipt(*recorder_, true);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(services_->labels.size(), c.published ? 1U : 0U);
    EXPECT_EQ(tovren::testing::whole_file_text(destination), c.published ? workbook : "the user's earlier file");
    EXPECT_EQ(fs::exists(staging), holds == "another's");
    if (holds == "another's") {
      EXPECT_EQ(tovren::testing::whole_file_text(staged), "another's");
    }
    EXPECT_FALSE(recorder_->state_copy().blocked);
  }
  EXPECT_TRUE(notices_.empty());
}

TEST_F(LeftoverTest, HashAndPublication) {
  write_text(temp(), "");
  auto empty = hash_export_file(temp());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty export");
  EXPECT_FALSE(hash_export_file(root_ / "absent.xlsx"));
  write_text(temp(), "abc");
  auto abc = hash_export_file(temp());
  ASSERT_TRUE(abc);
  EXPECT_EQ(abc->size, 3);
  EXPECT_EQ(abc->sha256[0], 0xBA);  // SHA-256("abc") = ba7816bf...
  EXPECT_EQ(abc->sha256[31], 0xAD);
  // Through an open descriptor: the bytes of that file, whatever its name
  // now holds.
  fs::remove(temp());
  auto open = platform::real_file_system().create_new_file(temp());
  ASSERT_TRUE(open);
  ASSERT_TRUE(platform::write_all(**open, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("abc"), 3)));
  fs::rename(temp(), root_ / "aside.xlsx");
  write_text(temp(), "other");
  auto through = hash_export_file(**open);
  ASSERT_TRUE(through);
  EXPECT_EQ(through->sha256, abc->sha256);
  EXPECT_EQ(through->size, 3);
  fs::remove(root_ / "aside.xlsx");

  // The publication of an unnamed workbook: named from its descriptor, or
  // exchanged with the destination from a staging folder of its own; a file
  // another process puts under the staged name (the hook acts right before
  // the exchange) is never left at the destination.
  const fs::path destination = root_ / "out.xlsx";
  const std::string staging = temp().stem().string();
  const std::string staged = temp().filename().string();
  struct Case {
    const char* name;
    bool overwrite;
    bool exists;
    bool swapped;  // another file put under the staged name
    PublishKind kind;
    bool overwrote;
    std::string destination_text;
  };
  const Case cases[] = {
      {"new", false, false, false, PublishKind::Published, false, "new"},
      {"overwrite, nothing there", true, false, false, PublishKind::Published, false, "new"},
      {"overwrite", true, true, false, PublishKind::Published, true, "new"},
      {"there", false, true, false, PublishKind::DestinationExists, false, "old"},
      {"swapped, overwrite", true, true, true, PublishKind::Displaced, false, "old"},
  };
  FaultFileSystem hooked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(destination);
    if (c.exists) write_text(destination, "old");
    bool acted = false;
    hooked.before_folder_rename([&](const fs::path& folder, std::string_view from, std::string_view) {
      // Once, right before the exchange, after the workbook was named.
      if (!c.swapped || acted || folder.filename() != staging || from != staged) return;
      acted = true;
      fs::remove(folder / staged);
      write_text(folder / staged, "another's");
    });
    auto folder = hooked.open_folder(root_);
    ASSERT_TRUE(folder);
    auto workbook = (*folder)->create_unnamed_file();
    ASSERT_TRUE(workbook);
    ASSERT_TRUE(platform::write_all(**workbook, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("new"), 3)));
    const durability::FileIdentity ours = durability::file_identity_of((*workbook)->status()->identity);
    const PublishResult result =
        publish_export_file(**folder, **workbook, ours, destination.filename().string(), staging, staged, c.overwrite);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.overwrote_existing, c.overwrote);
    EXPECT_EQ(tovren::testing::whole_file_text(destination), c.destination_text);
    if (c.kind == PublishKind::Published) {
      EXPECT_EQ(identity_of(destination), ours);
    }
    // The staging folder is gone unless another's file is in it.
    EXPECT_EQ(fs::exists(root_ / staging), c.swapped);
    if (c.swapped) {
      EXPECT_EQ(tovren::testing::whole_file_text(root_ / staging / staged), "another's");
      fs::remove_all(root_ / staging);
    }
  }
  // A file system that cannot exchange is refused, the destination kept.
  {
    write_text(destination, "old");
    hooked.before_folder_rename({});
    hooked.fail_nth(FsOp::kExchange, 1, EINVAL);
    auto folder = hooked.open_folder(root_);
    ASSERT_TRUE(folder);
    auto workbook = (*folder)->create_unnamed_file();
    ASSERT_TRUE(workbook);
    const durability::FileIdentity ours = durability::file_identity_of((*workbook)->status()->identity);
    EXPECT_EQ(publish_export_file(**folder, **workbook, ours, "out.xlsx", staging, staged, true).kind, PublishKind::Failed);
    EXPECT_EQ(tovren::testing::whole_file_text(destination), "old");
    EXPECT_FALSE(fs::exists(root_ / staging));
  }
  EXPECT_EQ(export_destination_folder(fs::path("bare.xlsx")), fs::path("."));
}

// The receipt stays with the recorder when its journal cannot be written.
TEST_F(RecorderTest, PersistedReceiptIsKeptEvenWithoutItsJournal) {
  persist_export_receipt(*recorder_, receipt());
  auto read = recorder_->read_marker();
  ASSERT_EQ(read.kind, durability::ExportMarkerReadKind::Found);
  EXPECT_EQ(std::get<FinalizedMarker>(*read.marker), (FinalizedMarker{receipt(), std::nullopt}));
  FaultFileSystem faults;
  recorder_ = make_recorder(faults);
  faults.fail_nth(FsOp::kCreateNewFile, 1, ENOSPC);
  persist_export_receipt(*recorder_, receipt("ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(notices_, std::vector<std::string>{"Tovren: export receipt durability unavailable.\n"});
  EXPECT_EQ(recorder_->state_copy().pending_receipt->export_token, "ffffffffffffffffffffffffffffffff");
  EXPECT_FALSE(recorder_->state_copy().recorded);
}

TEST_F(RecorderTest, MarkerDeletionIsProven) {
  EXPECT_TRUE(delete_export_marker(*recorder_).has_value());  // nothing there
  write_marker(FinalizedMarker{receipt(), std::nullopt});
  write_text(companion(), "x");
  ASSERT_TRUE(delete_export_marker(*recorder_).has_value());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(companion()));
  // A removal refused is returned as is.
  FaultFileSystem faults;
  recorder_ = make_recorder(faults);
  write_marker(FinalizedMarker{receipt(), std::nullopt});
  faults.fail_nth(FsOp::kRemoveFile, 1, EACCES);
  auto refused = delete_export_marker(*recorder_);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().fs_error);
  EXPECT_EQ(refused.error().fs_error->kind, platform::PlatformErrorKind::kAccessDenied);
  // A removal that reports success while the name stays is unconfirmed.
  KeepingFileSystem keeping;
  recorder_ = make_recorder(keeping);
  auto unconfirmed = delete_export_marker(*recorder_);
  ASSERT_FALSE(unconfirmed);
  EXPECT_FALSE(unconfirmed.error().fs_error);
  EXPECT_EQ(unconfirmed.error().text(), "export marker deletion unconfirmed");
  EXPECT_TRUE(fs::exists(marker()));
}

}  // namespace
}  // namespace tovren::r5::test
