// The package layer: content types, relationships and targets, the workbook
// part, document properties and the resolution of the worksheet, through the
// statement read (whose budget must come back whole) and the pure helpers.
#include <gtest/gtest.h>

#include <string>

#include "parser/xlsx/content_types.h"
#include "parser/xlsx/opc_package.h"
#include "parser/xlsx/relationships.h"
#include "parser/zip/zip_archive.h"
#include "workbook_builder.h"

namespace tovren::xlsx {
namespace {

using testing::error_text;
using testing::title_and_header;
using testing::worksheet_xml;
using testing::WorkbookParts;

const std::string kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kCtNs = "http://schemas.openxmlformats.org/package/2006/content-types";
// The transitional type that marks the workbook. Its strict counterpart under purl.oclc.org is
// recognised too, but answered with strict_ooxml instead of no_office_document.
const std::string kOffice = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const std::string kCore = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// A complete, valid workbook with only title and header rows. Each test changes a part or two of
// it, so an error can be put down to that change.
WorkbookParts base() { return WorkbookParts::standard(worksheet_xml(title_and_header()), testing::sst_xml({"a"})); }

std::string rels(const std::string& body) { return "<Relationships xmlns=\"" + kRelNs + "\">" + body + "</Relationships>"; }
// Nothing is escaped, and extra is pasted directly behind the target's closing quote, so it has to
// start with a space, as in " TargetMode=\"External\"".
std::string rel(const std::string& id, const std::string& type, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/>";
}

// Opens the package of `parts`; "ok" or the error, and checks that every
// charge came back.
std::string open(const WorkbookParts& parts, OpcPackage* out = nullptr) {
  auto bytes = parts.zip();
  zip::MemoryInput input(bytes);
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  auto archive = zip::open_zip_archive(input, budget);
  if (!archive) return error_text(archive.error());
  // The open archive keeps its own charges for the whole function, so the package is measured
  // against this level and not against zero.
  const std::uint64_t archive_held = budget.used;
  auto package = open_workbook_package(*archive, budget);
  std::string result = "ok";
  if (!package) {
    // A failed open leaves no package to release, so open_workbook_package must already have
    // returned all its charges for the check at the end to hold.
    result = error_text(package.error());
  } else {
    // On success the package accounts for exactly what it added: a charge missing from
    // charged_bytes would never be given back by the release.
    EXPECT_EQ(budget.used, archive_held + package->charged_bytes);
    // The release comes before the move because it needs the package with its charge still
    // recorded. The names and properties stay readable afterwards, and the tests that pass out
    // depend on that.
    release_opc_package(*package, budget);
    if (out) *out = std::move(*package);
  }
  EXPECT_EQ(budget.used, archive_held) << result;
  EXPECT_FALSE(budget.poisoned);
  return result;
}

TEST(OpcPackage, FindsWorksheetSharedStringsAndProperties) {
  OpcPackage p;
  auto parts = base();
  // The replaced text is 16 characters long, the length of "/xl/workbook.xml", and the new one
  // differs only in case. The workbook must still be found with its content type, as part names
  // are matched without regard to case.
  parts.parts["[Content_Types].xml"].replace(parts.parts["[Content_Types].xml"].find("/xl/workbook.xml"), 16,
                                            "/XL/Workbook.XML");
  ASSERT_EQ(open(parts, &p), "ok");
  EXPECT_EQ(p.worksheet_part, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(p.shared_strings_part, "xl/sharedStrings.xml");
  EXPECT_EQ(p.application, "Tests");
  EXPECT_EQ(p.created, "2024-01-02T03:04:05Z");
}

// One change to the standard workbook and the answer it must give. The name only labels a failure.
struct PackageCase {
  const char* name;
  std::string part;      // the part to replace ("" removes nothing)
  // Since an empty text means removal, a part that exists but has no bytes cannot be written as a
  // case.
  std::string text;      // its new text (empty: remove the part)
  // The form is that of error_text: the kind, the reason or the limit, then the location, which is
  // either @part: with the part's name or @none. "ok" stands for a package that opens.
  std::string expected;
};

class PackageRefusal : public ::testing::TestWithParam<PackageCase> {};

// Not every case is a refusal: those expecting "ok" are close neighbours of refused ones and show
// where the rule stops.
TEST_P(PackageRefusal, IsRefused) {
  const auto& c = GetParam();
  auto parts = base();
  if (c.text.empty()) {
    parts.parts.erase(c.part);
  } else {
    // The index operator also adds a part under a name the workbook doesn't have, so a misspelt
    // part name would leave the intended part untouched.
    parts.parts[c.part] = c.text;
  }
  EXPECT_EQ(open(parts), c.expected) << c.name;
}

// Serves both as the key of the part to replace and as the end of the expected location, so the
// two cannot drift apart.
const std::string kWbRels = "xl/_rels/workbook.xml.rels";
const std::string kWorksheetType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
// Two relationships of this type are refused even when both name the same part, and the part one
// leads to must also have the right content type: docProps/app.xml exists but ends in
// content_type_mismatch.
const std::string kSsType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
// Has to be defined before kWbHead, which is built from it: these strings are initialised in the
// order they are written.
const std::string kMain = std::string(testing::kMainNs);
// Leaves the workbook element open, so each case closes it. The r prefix is declared here because
// a sheet is tied to its relationship by r:id; a plain id attribute doesn't count and gives
// bad_sheet.
const std::string kWbHead = "<workbook xmlns=\"" + kMain +
                            "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

// Some cases fix which check answers first. A worksheet target naming the workbook fails on its
// content type, while core properties naming it get as far as opening the part again and give
// entry_reopened. A repeated id is reported although its second target is empty. Extensions XML
// and xml are duplicates, but the ids rId1 and RID1 are two different ones, and an external target
// of an unrelated type is not resolved, so C:/x does no harm there. The long application has 32767
// + 2 = 32769 UTF-16 units, over the limit of 32767.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageRefusal,
    ::testing::Values(
        PackageCase{"no content types", "[Content_Types].xml", "", "UNSUPPORTED_FILE not_ooxml @none"},
        PackageCase{"no package rels", "_rels/.rels", "", "UNSUPPORTED_FILE not_ooxml @none"},
        PackageCase{"ct duplicate default", "[Content_Types].xml",
                    "<Types xmlns=\"" + kCtNs +
                        "\"><Default Extension=\"XML\" ContentType=\"a\"/><Default Extension=\"xml\" "
                        "ContentType=\"b\"/></Types>",
                    "MALFORMED_FILE bad_content_types @part:[Content_Types].xml"},
        PackageCase{"ct override without slash", "[Content_Types].xml",
                    "<Types xmlns=\"" + kCtNs + "\"><Override PartName=\"xl/workbook.xml\" ContentType=\"a\"/></Types>",
                    "MALFORMED_FILE bad_content_types @part:[Content_Types].xml"},
        PackageCase{"ct text", "[Content_Types].xml",
                    "<Types xmlns=\"" + kCtNs + "\"><Default Extension=\"a\" ContentType=\"b\"/>x</Types>",
                    "MALFORMED_FILE bad_content_types @part:[Content_Types].xml"},
        PackageCase{"ct prefixed attribute", "[Content_Types].xml",
                    "<Types xmlns=\"" + kCtNs + "\" xmlns:p=\"urn:p\"><Default p:Extension=\"a\" ContentType=\"b\"/></Types>",
                    "MALFORMED_FILE bad_content_types @part:[Content_Types].xml"},
        PackageCase{"ct empty types", "[Content_Types].xml", "<Types xmlns=\"" + kCtNs + "\"/>",
                    "UNSUPPORTED_FILE unsupported_workbook_type @none"},
        PackageCase{"strict", "_rels/.rels",
                    rels(rel("rId1", "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument", "x")),
                    "UNSUPPORTED_FILE strict_ooxml @none"},
        PackageCase{"no office document", "_rels/.rels", rels(""), "UNSUPPORTED_FILE no_office_document @none"},
        PackageCase{"two office documents", "_rels/.rels",
                    rels(rel("rId1", kOffice, "xl/workbook.xml") + rel("rId2", kOffice, "xl/workbook.xml")),
                    "MALFORMED_FILE duplicate_relationship @part:_rels/.rels"},
        PackageCase{"duplicate id", "_rels/.rels",
                    rels(rel("rId1", kOffice, "xl/workbook.xml") + rel("rId1", "urn:other", "")),
                    "MALFORMED_FILE duplicate_relationship_id @part:_rels/.rels"},
        PackageCase{"case differs in id", "_rels/.rels",
                    rels(rel("rId1", kOffice, "xl/workbook.xml") + rel("RID1", "urn:other", "C:/x", " TargetMode=\"External\"")),
                    "ok"},
        PackageCase{"external workbook", "_rels/.rels",
                    rels(rel("rId1", kOffice, "xl/workbook.xml", " TargetMode=\"external\"")),
                    "MALFORMED_FILE external_target @part:_rels/.rels"},
        PackageCase{"bad target", "_rels/.rels", rels(rel("rId1", kOffice, "xl/workbook.xml#a")),
                    "MALFORMED_FILE bad_target @part:_rels/.rels"},
        PackageCase{"missing workbook", "_rels/.rels", rels(rel("rId1", kOffice, "xl/book.xml")),
                    "MALFORMED_FILE missing_part @none"},
        PackageCase{"relationship without target", "_rels/.rels",
                    rels("<Relationship Id=\"rId1\" Type=\"" + kOffice + "\"/>"),
                    "MALFORMED_FILE bad_relationship @part:_rels/.rels"},
        PackageCase{"two core properties", "_rels/.rels",
                    rels(rel("rId1", kOffice, "xl/workbook.xml") + rel("rId2", kCore, "docProps/core.xml") +
                         rel("rId3", kCore, "docProps/core.xml")),
                    "MALFORMED_FILE duplicate_relationship @part:_rels/.rels"},
        PackageCase{"properties to a missing part", "_rels/.rels",
                    rels(rel("rId1", kOffice, "xl/workbook.xml") + rel("rId2", kCore, "docProps/none.xml")),
                    "MALFORMED_FILE missing_part @none"},
        PackageCase{"workbook read twice", "_rels/.rels",
                    rels(rel("rId1", kOffice, "xl/workbook.xml") + rel("rId2", kCore, "/xl/workbook.xml")),
                    "MALFORMED_FILE entry_reopened @part:xl/workbook.xml"},
        PackageCase{"strict workbook", "xl/workbook.xml",
                    "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"/>",
                    "UNSUPPORTED_FILE strict_ooxml @part:xl/workbook.xml"},
        PackageCase{"two sheets", "xl/workbook.xml",
                    kWbHead + "<sheets><sheet r:id=\"rId1\"/><sheet r:id=\"rId9\" state=\"hidden\"/></sheets></workbook>",
                    "LAYOUT_MISMATCH sheet_count @part:xl/workbook.xml"},
        PackageCase{"empty workbook", "xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\"/>",
                    "LAYOUT_MISMATCH sheet_count @part:xl/workbook.xml"},
        PackageCase{"nested sheet not counted", "xl/workbook.xml",
                    kWbHead + "<sheets><x><sheet r:id=\"rId1\"/></x></sheets></workbook>",
                    "LAYOUT_MISMATCH sheet_count @part:xl/workbook.xml"},
        PackageCase{"sheet id without namespace", "xl/workbook.xml",
                    kWbHead + "<sheets><sheet id=\"rId1\"/></sheets></workbook>",
                    "MALFORMED_FILE bad_sheet @part:xl/workbook.xml"},
        PackageCase{"text in workbook is fine", "xl/workbook.xml",
                    kWbHead + "text<bookViews><a>b</a></bookViews><sheets><sheet r:id=\"rId1\"/></sheets></workbook>",
                    "ok"},
        PackageCase{"no workbook rels", kWbRels, "", "MALFORMED_FILE missing_part @none"},
        PackageCase{"sheet id unknown", kWbRels, rels(rel("rId7", kWorksheetType, "worksheets/sheet1.xml")),
                    "MALFORMED_FILE bad_sheet @part:" + kWbRels},
        PackageCase{"chartsheet", kWbRels,
                    rels(rel("rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet",
                             "worksheets/sheet1.xml")),
                    "LAYOUT_MISMATCH not_a_worksheet @part:" + kWbRels},
        PackageCase{"worksheet is the workbook", kWbRels, rels(rel("rId1", kWorksheetType, "workbook.xml")),
                    "MALFORMED_FILE content_type_mismatch @part:xl/workbook.xml"},
        PackageCase{"two shared strings", kWbRels,
                    rels(rel("rId1", kWorksheetType, "worksheets/sheet1.xml") + rel("rId2", kSsType, "sharedStrings.xml") +
                         rel("rId3", kSsType, "sharedStrings.xml")),
                    "MALFORMED_FILE duplicate_relationship @part:" + kWbRels},
        PackageCase{"shared strings of the wrong type", kWbRels,
                    rels(rel("rId1", kWorksheetType, "worksheets/sheet1.xml") + rel("rId2", kSsType, "../docProps/app.xml")),
                    "MALFORMED_FILE content_type_mismatch @part:docProps/app.xml"},
        PackageCase{"two created", "docProps/core.xml",
                    "<cp:coreProperties xmlns:cp=\"" + std::string(
                        "http://schemas.openxmlformats.org/package/2006/metadata/core-properties") +
                        "\" xmlns:d=\"http://purl.org/dc/terms/\"><d:created>a</d:created><d:created/></cp:coreProperties>",
                    "MALFORMED_FILE duplicate_property @part:docProps/core.xml"},
        PackageCase{"markup in a property", "docProps/app.xml",
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                    "<Application>a<b/></Application></Properties>",
                    "MALFORMED_FILE bad_property @part:docProps/app.xml"},
        PackageCase{"properties root", "docProps/app.xml", "<Properties xmlns=\"urn:x\"/>",
                    "MALFORMED_FILE unexpected_root @part:docProps/app.xml"},
        PackageCase{"long application", "docProps/app.xml",
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                    "<Application>" + std::string(32767, 'a') + "&#x1F600;</Application></Properties>",
                    "RESOURCE_LIMIT_EXCEEDED limit:value_utf16_units=32767 @part:docProps/app.xml"}));

TEST(DocumentProperties, LineEndsAndNamespaces) {
  OpcPackage p;
  auto parts = base();
  // The created element is in the Dublin Core elements namespace and not in the terms one, so it
  // is ignored despite its local name. The modified text mixes line ends: a literal CR LF or a
  // lone CR becomes one LF, whereas the reference &#13; stays a CR. Hence "a\r\nb\rc&#13;\r" reads
  // as "a\nb\nc\r\n", where the last two characters come from the reference and the literal CR
  // after it.
  parts.parts["docProps/core.xml"] =
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:d=\"http://purl.org/dc/terms/\">"
      "<dc:created>ignored</dc:created><d:modified>a\r\nb\rc&#13;\r</d:modified></cp:coreProperties>";
  // Markup inside Company does not matter because that property isn't read; the same markup inside
  // Application is refused with bad_property. An empty Application is valid and gives an empty
  // text.
  parts.parts["docProps/app.xml"] =
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
      "<Company><x/></Company><Application/></Properties>";
  ASSERT_EQ(open(parts, &p), "ok");
  EXPECT_FALSE(p.created);
  EXPECT_EQ(p.modified, "a\nb\nc\r\n");
  EXPECT_EQ(p.application, "");
}

// A relative target starts from the folder of the source part, and a leading slash starts again
// from the package root. From xl/workbook.xml, "../docProps/app.xml" drops xl and gives
// docProps/app.xml, but "../../x.xml" would climb above the root and is refused. An empty source
// stands for the package itself.
TEST(Relationships, ResolveTarget) {
  struct Case {
    const char* source;
    const char* target;
    const char* expected;  // "" for bad_target
  };
  // Results carry no leading slash, even if the source or the target has one. Refused are empty
  // segments, a trailing slash, a target that names nothing such as "." or "", and the characters
  // of fragments, queries, drives and backslashes.
  for (const Case& c : {Case{"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
                        Case{"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
                        Case{"xl/workbook.xml", "../docProps/app.xml", "docProps/app.xml"},
                        Case{"/xl/workbook.xml", "./a/./b.xml", "xl/a/b.xml"},
                        Case{"xl/workbook.xml", "../../x.xml", ""}, Case{"", "xl//sheet.xml", ""},
                        Case{"", "xl/", ""}, Case{"", "sheet.xml#a", ""}, Case{"", "C:/x.xml", ""},
                        Case{"", ".", ""}, Case{"", "a\\b", ""}, Case{"", "a?b", ""}, Case{"", "", ""}}) {
    auto r = resolve_target(c.source, c.target);
    EXPECT_EQ(r.value_or(""), c.expected) << c.source << " + " << c.target;
  }
  // The name is formed by putting _rels/ before the last segment and .rels after it; a leading
  // slash on the part is dropped.
  EXPECT_EQ(relationships_part_name("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(relationships_part_name("/workbook.xml"), "_rels/workbook.xml.rels");
  // The mode is compared without regard to case, and a relationship that gives no mode counts as
  // internal.
  EXPECT_TRUE(is_external_target_mode(std::string("EXTERNAL")));
  EXPECT_FALSE(is_external_target_mode(std::string("Internal")));
  EXPECT_FALSE(is_external_target_mode(std::nullopt));
}

// Overrides are stored with a leading slash, and a lookup works with or without one. Sheet1
// matches both the override and the default for xml, and "o" shows that the override wins; sheet2
// has no override and falls back to its extension.
TEST(ContentTypes, LookupFoldsCaseAndPrefersOverrides) {
  ContentTypes t;
  t.defaults = {{"rels", "r"}, {"xml", "x"}};
  t.overrides = {{"/XL/WORKSHEETS/SHEET1.xml", "o"}};
  EXPECT_EQ(content_type_for(t, "xl/worksheets/sheet1.XML").value_or(""), "o");
  EXPECT_EQ(content_type_for(t, "/xl/worksheets/sheet2.XML").value_or(""), "x");
  // Without an extension there is no default to fall back on, and a dot in a folder name such as
  // xl.d does not supply one.
  EXPECT_FALSE(content_type_for(t, "xl/worksheets/sheet2"));
  EXPECT_FALSE(content_type_for(t, "xl.d/noext"));
}

}  // namespace
}  // namespace tovren::xlsx
