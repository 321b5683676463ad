// The export journal codec and its file: markers survive a round trip byte
// for byte, the strict reader refuses every encoding a writer could not have
// produced, receipts are checked rule by rule, the reader classifies files by
// size and content, an interrupted write leaves the old journal and no
// companion file, and the workspace key has a known answer.
#include "infrastructure/durability/export_journal.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_fs.h"
#include "file_contents.h"
#include "temp_dir.h"

namespace tovren::durability {
namespace {

namespace fs = std::filesystem;
using tovren::testing::FaultFileSystem;
using tovren::testing::FsOp;
using tovren::testing::TempDir;

std::string read_journal_text(const fs::path& path) { return tovren::testing::whole_file_text(path); }

// Writes past the journal code, so a test can put down any bytes, valid or not. It creates no
// folders: the parent must exist.
void write_journal_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A receipt that keeps every rule, from which the cases below depart in one point each. Several of
// them search for its encoded values, such as the digest byte 0xAB, which appears as 171, so a
// change here has to be followed there.
ExportReceipt filtered_receipt() {
  ExportReceipt r;
  r.export_token = "0123456789abcdef0123456789abcdef";
  r.destination = "/home/u/Exports/results.xlsx";
  r.scope_kind = "FilteredResults";
  r.layout = "FilteredResults";
  r.account_id = 7;
  r.row_count = 12;
  r.filter_json = R"({"status":"all"})";
  r.snapshot_revision = 3;
  r.rule_version = "2024.1";
  r.file_name = "results.xlsx";
  r.file_sha256 = std::vector<std::uint8_t>(32, 0xAB);
  r.file_size = 4096;
  r.overwrote_existing = true;
  r.exported_at = "2026-12-15T20:46:44.123+02:00";
  r.binding = AccountBinding{"0599123456"};
  return r;
}

// Takes over the common fields and changes the ones that depend on the scope: an import id in
// place of the account id, no filter, and a binding with a 32-byte token.
ExportReceipt import_receipt() {
  ExportReceipt r = filtered_receipt();
  r.scope_kind = "ImportOccurrences";
  r.layout = "ImportOccurrences";
  r.account_id.reset();
  r.import_id = 9;
  r.filter_json.reset();
  r.binding = ImportBinding{std::vector<std::uint8_t>(32, 0x01)};
  return r;
}

// This value and the text below describe the same marker and must be changed together.
const GeneratingMarker kGenerating{"/home/u/Exports/~results.xlsx.tmp", FileIdentity{2049, 123456}};
// The exact bytes expected from the encoder: this order of keys and no white space.
constexpr std::string_view kGeneratingText =
    R"({"state":"Generating","temp_path":"/home/u/Exports/~results.xlsx.tmp","identity":{"volume":2049,"index":123456}})";

TEST(ExportJournalCodec, MarkersRoundTripInTheirFixedForm) {
  EXPECT_EQ(encode_durable_marker(kGenerating).value(), kGeneratingText);
  for (const DurableMarker& marker :
       {DurableMarker{kGenerating}, DurableMarker{FinalizedMarker{filtered_receipt(), std::nullopt}},
        DurableMarker{FinalizedMarker{import_receipt(), std::nullopt}}}) {
    // Going from marker to text and back must give an equal marker, and encoding that again must
    // give the same bytes. The first check shows that nothing is lost, the second that the form is
    // fixed.
    const std::string text = encode_durable_marker(marker).value();
    EXPECT_EQ(decode_durable_marker(text), marker) << text;
    EXPECT_EQ(encode_durable_marker(*decode_durable_marker(text)).value(), text);
  }
  const std::string finalized = encode_durable_marker(FinalizedMarker{import_receipt(), std::nullopt}).value();
  // Works as a test for compact output because no value in the receipt contains a space.
  EXPECT_EQ(finalized.find(' '), std::string::npos);
  // An absent id or filter is written as null and keeps its place among the keys. It is not left
  // out.
  EXPECT_NE(finalized.find(R"("account_id":null,"import_id":9,"row_count":12,"filter_json":null,)"),
            std::string::npos);
  // Byte strings are written as arrays of decimal numbers, here the token's bytes of value 1.
  EXPECT_NE(finalized.find(R"("binding":{"kind":"Import","confirmation_token":[1,1,)"), std::string::npos);
}

TEST(ExportJournalCodec, PathsAndTextsThatAreNotUtf8CannotBeEncoded) {
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_FALSE(encode_durable_marker(GeneratingMarker{"/tmp/\xFF.tmp", {}}));
  ExportReceipt r = filtered_receipt();
  // 0xC3 opens a two-byte sequence, and the bracket after it is no continuation byte.
  r.destination = "/tmp/\xC3(";
  EXPECT_FALSE(encode_durable_marker(FinalizedMarker{r, std::nullopt}));
}

// Replaces the first occurrence of `from` in the encoded filtered receipt.
std::string finalized_with(std::string_view from, std::string_view to) {
  std::string text = encode_durable_marker(FinalizedMarker{filtered_receipt(), std::nullopt}).value();
  const std::size_t at = text.find(from);
  // A pattern that is no longer in the text must fail the test. Otherwise the receipt would stay
  // unchanged and a case could pass or fail for the wrong reason.
  EXPECT_NE(at, std::string::npos) << from;
  // The expectation above does not stop the function, and replacing at npos would throw.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ExportJournalCodec, AcceptsTheForgivingForms) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The reader is looser than the writer here: the state may be missing or come last, absent ids
  // may be left out, and the identity may carry unknown keys. That last freedom is the identity's
  // own, as the test below refuses extra keys in the marker, the receipt and the binding.
  const std::vector<Case> cases = {
      {"recovery form", R"({"temp_path":"/t","identity":{"volume":1,"index":2}})"},
      {"tag last", R"({"temp_path":"/t","identity":{"volume":1,"index":2},"state":"Generating"})"},
      {"identity extra key", R"({"state":"Generating","temp_path":"/t","identity":{"volume":1,"index":2,"x":[]}})"},
      {"surrounding white space", " \n\t" + std::string(kGeneratingText) + "\r\n "},
      {"missing optional ids", finalized_with(R"("account_id":7,"import_id":null,)", "")},
      {"binding kind last", finalized_with(R"({"kind":"Account","raw_d":"0599123456"})",
                                           R"({"raw_d":"0599123456","kind":"Account"})")},
  };
  for (const Case& c : cases) EXPECT_TRUE(decode_durable_marker(c.text)) << c.name;
}

TEST(ExportJournalCodec, RefusesEncodingsNoWriterProduces) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Numbers have to be plain integers in range. 2.0 and 1e1 are refused for their form although
  // their values are whole, 18446744073709551616 is 2^64 and one too large for an index, and
  // 9223372036854775808 is 2^63 and one too large for an account id. A repeated key is refused at
  // every level, even when both values agree.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"white space only", "  \n"},
      {"second value", std::string(kGeneratingText) + "{}"},
      {"array", "[]"},
      {"repeated top-level key",
       R"({"state":"Generating","state":"Generating","temp_path":"/t","identity":{"volume":1,"index":2}})"},
      {"repeated identity key", R"({"temp_path":"/t","identity":{"volume":1,"volume":1,"index":2}})"},
      {"repeated receipt key", finalized_with(R"("row_count":12,)", R"("row_count":12,"row_count":12,)")},
      {"unknown state", R"({"state":"generating","temp_path":"/t","identity":{"volume":1,"index":2}})"},
      {"generating extra key", R"({"state":"Generating","temp_path":"/t","identity":{"volume":1,"index":2},"x":1})"},
      {"recovery extra key", R"({"temp_path":"/t","identity":{"volume":1,"index":2},"x":1})"},
      {"identity without index", R"({"temp_path":"/t","identity":{"volume":1}})"},
      {"negative volume", R"({"temp_path":"/t","identity":{"volume":-1,"index":2}})"},
      {"fractional index", R"({"temp_path":"/t","identity":{"volume":1,"index":2.0}})"},
      {"index above 64 bits", R"({"temp_path":"/t","identity":{"volume":1,"index":18446744073709551616}})"},
      {"path not a string", R"({"temp_path":7,"identity":{"volume":1,"index":2}})"},
      {"receipt unknown key", finalized_with(R"("row_count":12,)", R"("row_count":12,"extra":0,)")},
      {"receipt key missing", finalized_with(R"("rule_version":"2024.1",)", "")},
      {"row count as text", finalized_with(R"("row_count":12)", R"("row_count":"12")")},
      {"row count fraction", finalized_with(R"("row_count":12)", R"("row_count":1e1)")},
      {"account id above 63 bits", finalized_with(R"("account_id":7)", R"("account_id":9223372036854775808)")},
      {"boolean as number", finalized_with(R"("overwrote_existing":true)", R"("overwrote_existing":1)")},
      {"byte above 255", finalized_with(R"("file_sha256":[171)", R"("file_sha256":[256)")},
      {"negative byte", finalized_with(R"("file_sha256":[171)", R"("file_sha256":[-1)")},
      {"size as text", finalized_with(R"("file_size":4096)", R"("file_size":"4096")")},
      {"unknown binding kind", finalized_with(R"("kind":"Account")", R"("kind":"account")")},
      {"binding extra key", finalized_with(R"("raw_d":"0599123456")", R"("raw_d":"0599123456","x":1)")},
      {"finalized extra key", finalized_with(R"({"state":"Finalized",)", R"({"state":"Finalized","x":1,)")},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_durable_marker(c.text)) << c.name << ": " << c.text;
}

TEST(ExportJournalReceipt, EveryRuleIsChecked) {
  // Both starting receipts must pass unchanged, or the refusals below would prove nothing about
  // the field that each case alters.
  EXPECT_TRUE(receipt_is_well_formed(filtered_receipt()));
  EXPECT_TRUE(receipt_is_well_formed(import_receipt()));
  struct Case {
    const char* name;
    std::function<void(ExportReceipt&)> change;
    bool filtered;  // starts from the filtered (else the import) receipt
    bool well_formed;
  };
  // Limits are tried on both sides. The filter's frame takes 8 bytes, so 65528 letters make
  // exactly 65536, which passes, and one more is refused. The scopes differ: an import receipt may
  // carry an account id, while a filtered one may not carry an import id. A row count of 0 is fine
  // but a file size of 0 is not. The name with a NUL is built with an explicit length, since a
  // plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"upper-case token digit", [](auto& r) { r.export_token[0] = 'A'; }, true, false},
      {"31-digit token", [](auto& r) { r.export_token.pop_back(); }, true, false},
      {"33-digit token", [](auto& r) { r.export_token += "0"; }, true, false},
      {"account id 2^53", [](auto& r) { r.account_id = kReceiptMaxId + 1; }, true, false},
      {"account id 0", [](auto& r) { r.account_id = 0; }, true, false},
      {"account id 2^53-1", [](auto& r) { r.account_id = kReceiptMaxId; }, true, true},
      {"filtered without account", [](auto& r) { r.account_id.reset(); }, true, false},
      {"filtered with import", [](auto& r) { r.import_id = 1; }, true, false},
      {"reviewed layout", [](auto& r) { r.layout = "ReviewedResults"; }, true, true},
      {"import layout on filtered", [](auto& r) { r.layout = "ImportOccurrences"; }, true, false},
      {"import binding on filtered", [](auto& r) { r.binding = ImportBinding{std::vector<std::uint8_t>(32)}; }, true, false},
      {"filter array", [](auto& r) { r.filter_json = "[]"; }, true, false},
      {"filter null literal", [](auto& r) { r.filter_json = "null"; }, true, false},
      {"filter missing", [](auto& r) { r.filter_json.reset(); }, true, false},
      {"filter not json", [](auto& r) { r.filter_json = "{"; }, true, false},
      {"filter repeated key", [](auto& r) { r.filter_json = R"({"a":1,"a":2})"; }, true, false},
      {"filter empty object", [](auto& r) { r.filter_json = "{}"; }, true, true},
      {"filter 65,536 bytes",
       [](auto& r) { r.filter_json = R"({"a":")" + std::string(65536 - 8, 'x') + "\"}"; }, true, true},
      {"filter 65,537 bytes",
       [](auto& r) { r.filter_json = R"({"a":")" + std::string(65537 - 8, 'x') + "\"}"; }, true, false},
      {"import with filter", [](auto& r) { r.filter_json = "{}"; }, false, false},
      {"import with account binding", [](auto& r) { r.binding = AccountBinding{"x"}; }, false, false},
      {"import token of 31 bytes",
       [](auto& r) { r.binding = ImportBinding{std::vector<std::uint8_t>(31)}; }, false, false},
      {"import without import id", [](auto& r) { r.import_id.reset(); }, false, false},
      {"import with account id", [](auto& r) { r.account_id = 4; }, false, true},
      {"import id 0", [](auto& r) { r.import_id = 0; }, false, false},
      {"import layout filtered", [](auto& r) { r.layout = "FilteredResults"; }, false, false},
      {"unknown scope", [](auto& r) { r.scope_kind = "filteredresults"; }, true, false},
      {"row count 0", [](auto& r) { r.row_count = 0; }, true, true},
      {"row count -1", [](auto& r) { r.row_count = -1; }, true, false},
      {"revision -1", [](auto& r) { r.snapshot_revision = -1; }, true, false},
      {"empty rule version", [](auto& r) { r.rule_version.clear(); }, true, false},
      {"file size 0", [](auto& r) { r.file_size = 0; }, true, false},
      {"digest of 31 bytes", [](auto& r) { r.file_sha256.pop_back(); }, true, false},
      {"empty file name", [](auto& r) { r.file_name.clear(); }, true, false},
      {"file name with slash", [](auto& r) { r.file_name = "a/b.xlsx"; }, true, false},
      {"file name with backslash", [](auto& r) { r.file_name = "a\\b.xlsx"; }, true, false},
      {"file name with NUL", [](auto& r) { r.file_name = std::string("a\0b", 3); }, true, false},
      {"negative offset", [](auto& r) { r.exported_at = "2026-12-15T20:46:44.123-05:30"; }, true, true},
      {"Z for the offset", [](auto& r) { r.exported_at = "2026-12-15T20:46:44.123Z"; }, true, false},
      {"no milliseconds", [](auto& r) { r.exported_at = "2026-12-15T20:46:44+02:00"; }, true, false},
      {"letter for a digit", [](auto& r) { r.exported_at = "2026-12-15T20:46:44.12x+02:00"; }, true, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a newly built receipt, so changes do not add up.
    ExportReceipt r = c.filtered ? filtered_receipt() : import_receipt();
    c.change(r);
    EXPECT_EQ(receipt_is_well_formed(r), c.well_formed) << c.name;
  }
}

class ExportJournalFile : public ::testing::Test {
 protected:
  // The "Tovren" folder does not exist when a test starts. Tests that need a file go through
  // put(), and others rely on the folder being absent.
  fs::path marker() const { return export_marker_path(temp_ / "Tovren", std::string("4f5496dacc5dfcf6")); }
  // Reads through the real file system, so no fault of a test's double can affect the
  // classification.
  ExportMarkerReadKind read_kind() { return read_export_marker(platform::real_file_system(), marker()).kind; }
  // Creates the parent folder first, because opening a file for writing does not. Calling it again
  // replaces the content.
  void put(std::string_view text) {
    fs::create_directories(marker().parent_path());
    write_journal_text(marker(), text);
  }

  TempDir temp_;
};

TEST_F(ExportJournalFile, NamesAndCompanion) {
  EXPECT_EQ(marker().filename(), "export-recovery-4f5496dacc5dfcf6.json");
  // Without a key the name has neither the key nor its hyphen.
  EXPECT_EQ(export_marker_path("/a", std::nullopt), fs::path("/a/export-recovery.json"));
  // ".tmp" is added to the full name and does not replace ".json". The companion's name is fixed,
  // so a leftover from an earlier failure lies exactly where the next write wants its own.
  EXPECT_EQ(marker_companion_path(marker()).filename(), "export-recovery-4f5496dacc5dfcf6.json.tmp");
}

TEST_F(ExportJournalFile, ReaderClassifiesFiles) {
  // Neither the file nor its folder exists yet, and that is Absent and not an error.
  EXPECT_EQ(read_kind(), ExportMarkerReadKind::Absent);

  put(kGeneratingText);
  auto found = read_export_marker(platform::real_file_system(), marker());
  ASSERT_EQ(found.kind, ExportMarkerReadKind::Found);
  EXPECT_EQ(found.marker, DurableMarker{kGenerating});

  std::string padded(kGeneratingText);
  // White space after the value is allowed, so the padded text stays a valid marker and the size
  // alone decides: exactly the maximum is read, and one more space makes it Malformed.
  padded.resize(kExportJournalMaxBytes, ' ');
  put(padded);
  EXPECT_EQ(read_kind(), ExportMarkerReadKind::Found);
  put(padded + " ");
  EXPECT_EQ(read_kind(), ExportMarkerReadKind::Malformed);

  // All types are right here, but a file size of 0 breaks a receipt rule. The reader applies those
  // rules too and does not stop at the syntax.
  put(finalized_with(R"("file_size":4096)", R"("file_size":0)"));
  EXPECT_EQ(read_kind(), ExportMarkerReadKind::Malformed);
  // The same receipt with its real size is accepted, so the 0 was the reason for the refusal
  // above.
  put(encode_durable_marker(FinalizedMarker{filtered_receipt(), std::nullopt}).value());
  EXPECT_EQ(read_kind(), ExportMarkerReadKind::Found);

  // A link is never read through: it blocks recovery instead of being parsed.
  fs::remove(marker());
  // The link's target holds a valid marker, so the result below comes from the link itself and not
  // from the content behind it.
  write_journal_text(temp_ / "elsewhere.json", kGeneratingText);
  fs::create_symlink(temp_ / "elsewhere.json", marker());
  EXPECT_EQ(read_kind(), ExportMarkerReadKind::Unreadable);
}

TEST_F(ExportJournalFile, WriteCreatesFoldersAndIsRepeatable) {
  // Two folder levels are missing, and the writer has to create both.
  const fs::path deep = temp_ / "a" / "b" / "export-recovery.json";
  ASSERT_TRUE(write_export_journal_file(platform::real_file_system(), deep, kGenerating));
  const std::string first = read_journal_text(deep);
  EXPECT_EQ(first, kGeneratingText);
  // The second write meets an existing journal and must replace it with the same bytes.
  ASSERT_TRUE(write_export_journal_file(platform::real_file_system(), deep, kGenerating));
  EXPECT_EQ(read_journal_text(deep), first);
  EXPECT_FALSE(fs::exists(marker_companion_path(deep)));
  // Only the owner may read and write the journal. The mask leaves special mode bits out of the
  // comparison.
  EXPECT_EQ((fs::status(deep).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ExportJournalFile, InterruptedWriteLeavesTheOldJournalAndNoCompanion) {
  // The old journal is a finalized marker and the new one a generating marker, so their texts
  // cannot be confused.
  const std::string old_text = encode_durable_marker(FinalizedMarker{filtered_receipt(), std::nullopt}).value();
  struct Case {
    const char* name;
    FsOp op;
  };
  // These are the steps up to the rename, during which the old journal must survive. A failing
  // folder flush comes after the rename and has its own test below.
  for (const Case& c : {Case{"create", FsOp::kCreateNewFile}, Case{"write", FsOp::kWrite},
                        Case{"file flush", FsOp::kSyncFile}, Case{"close", FsOp::kCloseFile},
                        Case{"rename", FsOp::kRenameReplace}}) {
    put(old_text);
    // A companion is already there before each write. It must be gone afterwards even when the
    // create call is the one that fails.
    write_journal_text(marker_companion_path(marker()), "leftover of an earlier failure");
    // A new double for each case, so neither faults nor call counts carry over.
    FaultFileSystem faults;
    faults.fail_nth(c.op, 1, ENOSPC);
    auto written = write_export_journal_file(faults, marker(), kGenerating);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().kind, JournalWriteErrorKind::FileSystem);
    // The error number of the failed call reaches the caller unchanged.
    EXPECT_EQ(written.error().fs_error.error_number, ENOSPC) << c.name;
    EXPECT_EQ(read_journal_text(marker()), old_text) << c.name;
    EXPECT_FALSE(fs::exists(marker_companion_path(marker()))) << c.name;
  }

  // A short write is continued, not a failure.
  FaultFileSystem short_writes;
  // The text has 112 bytes, so at 7 bytes per call the write takes at least 16 calls.
  short_writes.limit_write_size(7);
  ASSERT_TRUE(write_export_journal_file(short_writes, marker(), kGenerating));
  EXPECT_EQ(read_journal_text(marker()), kGeneratingText);
}

TEST_F(ExportJournalFile, FolderFlushIsPartOfTheWrite) {
  // This old text is no valid marker, so the marker found after the failure can only come from the
  // write under test.
  put("{}");
  FaultFileSystem faults;
  faults.fail_nth(FsOp::kSyncDirectory, 1);
  auto written = write_export_journal_file(faults, marker(), kGenerating);
  ASSERT_FALSE(written);
  // The rename happened, so the new journal is in place (possibly not yet on
  // disk); the failure is reported and no companion stays.
  EXPECT_EQ(read_journal_text(marker()), kGeneratingText);
  EXPECT_FALSE(fs::exists(marker_companion_path(marker())));

  // A second double without faults records a complete write, free of the calls of the failed one.
  FaultFileSystem journal;
  ASSERT_TRUE(write_export_journal_file(journal, marker(), kGenerating));
  std::vector<FsOp> order;
  // Creating, writing and closing are left out, so the comparison depends just on the calls that
  // decide what survives a power cut.
  for (const auto& call : journal.journal())
    if (call.op == FsOp::kSyncFile || call.op == FsOp::kRenameReplace || call.op == FsOp::kSyncDirectory)
      order.push_back(call.op);
  // The content is flushed before the name switches to it, and the folder is flushed after the
  // switch. With the first two swapped, a crash could leave the journal's name on incomplete
  // content.
  EXPECT_EQ(order, (std::vector<FsOp>{FsOp::kSyncFile, FsOp::kRenameReplace, FsOp::kSyncDirectory}));
}

TEST_F(ExportJournalFile, UnencodableMarkerTouchesNothing) {
  FaultFileSystem faults;
  // The path holds a byte that is not UTF-8, so the encoding fails, and it has to come before any
  // work on files.
  auto written = write_export_journal_file(faults, marker(), GeneratingMarker{"/tmp/\xFF", {}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, JournalWriteErrorKind::Unencodable);
  EXPECT_TRUE(faults.journal().empty());
  // The writer creates missing folders, so a folder here would mean that it had begun before the
  // marker was encoded.
  EXPECT_FALSE(fs::exists(marker().parent_path()));
}

// The key is part of the journal's file name, so a change in how it is computed would make the
// reader look for an existing journal under another name. The fixed answers guard against that.
TEST(WorkspacePathKey, KnownAnswers) {
  // Unresolvable paths are keyed as given, lower-cased.
  EXPECT_EQ(workspace_path_key("/NoSuch/Tovren/Workspace/WORKSPACE.db"), "4f5496dacc5dfcf6");
  // Latin letters beyond ASCII are lowered; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(workspace_path_key("/NoSuch/\xC3\x89T\xC3\x89/\xFFx.db"), "f320943a2a5ef252");
}

TEST(WorkspacePathKey, LinksResolveToTheSameKey) {
  TempDir temp;
  // The file has to exist, because a link without a target could not be resolved and would be
  // keyed by its own path.
  write_journal_text(temp / "workspace.db", "x");
  fs::create_symlink(temp / "workspace.db", temp / "link.db");
  // One workspace reached by two paths must share one journal, so the key is taken from the
  // resolved path.
  EXPECT_EQ(workspace_path_key(temp / "link.db"), workspace_path_key(temp / "workspace.db"));
  EXPECT_EQ(workspace_path_key(temp / "workspace.db").size(), 16u);
}

}  // namespace
}  // namespace tovren::durability
