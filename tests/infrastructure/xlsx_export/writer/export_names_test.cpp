// Name facts and file-name parts: the account part of a suggested name, the
// date range, the content digest, the cleaning and cutting of name parts,
// the temporary workbook's name beside the destination and its staged name,
// the extension a chosen name gets, and the destinations refused at the
// choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "domain/utf8.h"
#include "infrastructure/xlsx_export/writer/export_name_facts.h"
#include "infrastructure/xlsx_export/writer/export_temp_file.h"
#include "synthetic_rows.h"
#include "temp_dir.h"

namespace tovren::xlsx_export::testing {
namespace {

const std::string kToken(32, 'a');

TEST(ExportNamesTest, SanitizeFileNamePart) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a<b>:c", "abc"},
      {" report. ", "report"},
      {"x\"/\\|?*y", "xy"},
      {"\u200Fمرحبا\u202E\u2067", "مرحبا"},
      {"tab\there", "tabhere"},
      {"\u3000name...  . ", "name"},
      {"con.txt", ""},
      {"Con ", ""},
      {"LPT\u00B2", ""},
      {"com7.report", ""},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"AUX1", "AUX1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name_part(c.in), c.out) << c.in;
}

TEST(ExportNamesTest, CutsKeepWholeCharacters) {
  EXPECT_EQ(truncate_utf16("ab\U0001F600c", 3), "ab");
  EXPECT_EQ(truncate_utf16("ab\U0001F600c", 4), "ab\U0001F600");
  EXPECT_EQ(truncate_utf16("", 3), "");
  // Arabic letters take two bytes each, an emoji four.
  EXPECT_EQ(truncate_utf8("مرحبا", 5), "مر");
  EXPECT_EQ(truncate_utf8("a\U0001F600", 4), "a");
  EXPECT_EQ(truncate_utf8("abc", 3), "abc");
  EXPECT_EQ(kMaxSuggestedNameBytes, 199u);
}

TEST(ExportNamesTest, AChosenNameWithoutTheExtensionGetsIt) {
  const struct {
    const char* chosen;
    std::string destination;
  } cases[] = {
      {"/r/May.xlsx", "/r/May.xlsx"},
      {"/r/May.XLSX", "/r/May.XLSX"},
      {"/r/keep", "/r/keep.xlsx"},
      {"/r/keep.", "/r/keep.xlsx"},
      {"/r/report.xls", "/r/report.xls.xlsx"},
      {"/r/.xlsx", "/r/.xlsx.xlsx"},
      // A right-to-left override makes "xslx.exe" show as "exe.xlsx": the
      // name gets the extension it really lacks.
      {"/r/report\u202Exslx.exe", "/r/report\u202Exslx.exe.xlsx"},
      {"/r/", "/r/"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_xlsx_extension(c.chosen), std::filesystem::path(c.destination)) << c.chosen;
}

// What a destination must be for an export to be written to it, told at the
// choice instead of at the end of the export.
TEST(ExportNamesTest, DestinationsThatCanNeverBeWrittenAreRefused) {
  ::tovren::testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directory(root / "folder.xlsx");
  std::filesystem::path deep = root;
  while (deep.native().size() < 3650) deep /= std::string(200, 'd');
  const struct {
    const char* what;
    std::filesystem::path destination;
    DestinationRefusal refusal;
  } cases[] = {
      {"a new file", root / "new.xlsx", DestinationRefusal::Usable},
      {"a folder", root / "folder.xlsx", DestinationRefusal::NotAFile},
      {"no name", std::filesystem::path("/"), DestinationRefusal::NotAFile},
      {"a name of 256 bytes", root / (std::string(251, 'n') + ".xlsx"), DestinationRefusal::NameTooLong},
      {"a path of 4096 bytes", root / std::string(4096, 'p') / "a.xlsx", DestinationRefusal::PathTooLong},
      // The path itself fits; the staged path of a replacement would not.
      {"a folder too deep for the staged name", deep / (std::string(190, 'n') + ".xlsx"), DestinationRefusal::PathTooLong},
      {"a missing folder", root / "missing" / "new.xlsx", DestinationRefusal::FolderMissing},
      {"a file in /proc", "/proc/self/export.xlsx", DestinationRefusal::NoUnnamedFiles},
  };
  for (const auto& c : cases) EXPECT_EQ(export_destination_refusal(c.destination), c.refusal) << c.what;
  // The probe of the folder leaves nothing in it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(destination_refusal_text(DestinationRefusal::NoUnnamedFiles), "folder_unsupported");
}

TEST(ExportNamesTest, TemporaryPathSitsBesideTheDestination) {
  EXPECT_EQ(export_temp_path("/r/May.xlsx", kToken), "/r/May.tovren-incomplete-" + kToken + ".xlsx");
  EXPECT_EQ(export_temp_path("/r/report.final.xlsx", kToken), "/r/report.final.tovren-incomplete-" + kToken + ".xlsx");
  EXPECT_EQ(export_temp_path("/r/.xlsx", kToken), "/r/.xlsx.tovren-incomplete-" + kToken + ".xlsx");
  EXPECT_EQ(export_temp_path("/r/..", kToken), "/r/...tovren-incomplete-" + kToken + ".xlsx");
  EXPECT_EQ(export_temp_path("/r/", kToken), "/r/export.tovren-incomplete-" + kToken + ".xlsx");
  EXPECT_EQ(export_temp_path("/r/a\xFF.xlsx", kToken), "/r/a\uFFFD.tovren-incomplete-" + kToken + ".xlsx");

  // A destination name of 250 bytes of Arabic: the temporary name still
  // fits in 255 bytes and is cut between letters.
  std::string arabic;
  while (arabic.size() < 245) arabic += "ك";
  const auto temp = export_temp_path("/r/" + arabic + ".xlsx", kToken).filename().native();
  EXPECT_LE(temp.size(), kMaxFileNameBytes);
  EXPECT_TRUE(domain::is_valid_utf8(temp));
  EXPECT_EQ(temp.substr(0, 198), arabic.substr(0, 198));
  EXPECT_TRUE(temp.ends_with(".tovren-incomplete-" + kToken + ".xlsx"));

  // A replacement stages the workbook in a folder of the same name.
  EXPECT_EQ(export_staged_path("/r/May.xlsx", kToken),
            "/r/May.tovren-incomplete-" + kToken + "/May.tovren-incomplete-" + kToken + ".xlsx");
  EXPECT_EQ(durability::export_staging_folder(export_staged_path("/r/May.xlsx", kToken)),
            std::filesystem::path("/r/May.tovren-incomplete-" + kToken));
  EXPECT_EQ(durability::export_staging_folder(export_temp_path("/r/May.xlsx", kToken)), std::nullopt);

  auto token = new_export_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 32u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*token, *new_export_token());
}

TEST(ExportNamesTest, AccountPart) {
  const struct {
    std::optional<std::string> label;
    std::string key;
    std::string part;
  } cases[] = {
      {"Main till", "0599123456", "Main till"},
      {"0599123456", "0599123456", "حساب 3456"},
      {std::nullopt, "12", "حساب 7"},
      {std::nullopt, "AB-12-34-56", "حساب 3456"},
      // A label that only repeats the key says nothing new.
      {"acct ab12cd", "AB12CD", "حساب 12CD"},
      {"  <>  ", "0599123456", "حساب 3456"},
      {std::string(60, 'x'), "0599123456", std::string(40, 'x')},
  };
  for (const auto& c : cases) {
    ExportRow row = synthetic_results_row(0);
    row.account_label = c.label;
    row.account_key = c.key;
    EXPECT_EQ(export_account_part(row), c.part) << c.label.value_or("<none>") << " / " << c.key;
  }
}

TEST(ExportNamesTest, FactsCollectDatesAccountsAndContent) {
  ExportNameFacts facts;
  for (const char* minute : {"2026-10-08 09:30", "2024-02-29 10:00", "2023-02-29 10:00", "garbage", "2026-13-01 00:00",
                             "2025-01-31 23:59"}) {
    ExportRow row = synthetic_results_row(1);
    row.interpreted[0] = minute;
    collect_export_name_facts(facts, row);
  }
  FinishedNameFacts one = export_account_label(facts);
  EXPECT_EQ(one.row_count, 6u);
  EXPECT_EQ(one.earliest_date, "2024-02-29");
  EXPECT_EQ(one.latest_date, "2026-10-08");
  EXPECT_EQ(one.account_part, "حساب 0111");
  EXPECT_FALSE(one.several_accounts);

  ExportNameFacts two_accounts;
  ExportRow row = synthetic_results_row(1);
  collect_export_name_facts(two_accounts, row);
  row.account_id = 8;
  collect_export_name_facts(two_accounts, row);
  EXPECT_EQ(export_account_label(two_accounts).account_part, "عدة حسابات");

  ExportNameFacts empty;
  const FinishedNameFacts none = export_account_label(empty);
  EXPECT_FALSE(none.account_part);
  EXPECT_FALSE(none.earliest_date);

  // The same rows give the same facts; one changed text anywhere, or a row
  // seen as an occurrence instead, changes the digest.
  auto facts_of = [](auto change) {
    ExportNameFacts f;
    for (std::uint64_t n = 0; n < 3; ++n) {
      ExportRow r = synthetic_results_row(n);
      change(r);
      collect_export_name_facts(f, r);
    }
    return export_account_label(f);
  };
  const FinishedNameFacts base = facts_of([](ExportRow&) {});
  EXPECT_TRUE(name_facts_equal(base, facts_of([](ExportRow&) {})));
  EXPECT_FALSE(name_facts_equal(base, facts_of([](ExportRow& r) { r.raw[36] = "x"; })));
  EXPECT_FALSE(name_facts_equal(base, facts_of([](ExportRow& r) { r.review[8] = "r2"; })));
  EXPECT_FALSE(name_facts_equal(base, facts_of([](ExportRow& r) { r.review_status_code = 8; })));
  EXPECT_FALSE(name_facts_equal(base, facts_of([](ExportRow& r) { r.account_key = "972599000112"; })));
  EXPECT_FALSE(name_facts_equal(base, facts_of([](ExportRow& r) {
    r.occurrence = ExportOccurrence{5, "f.xlsx", 3, "New"};
  })));
  ExportNameFacts again;
  for (std::uint64_t n = 0; n < 3; ++n) collect_export_name_facts(again, synthetic_results_row(n));
  EXPECT_FALSE(export_label_changed(again, base));
  ExportNameFacts fewer;
  collect_export_name_facts(fewer, synthetic_results_row(0));
  EXPECT_TRUE(export_label_changed(fewer, base));
}

}  // namespace
}  // namespace tovren::xlsx_export::testing
