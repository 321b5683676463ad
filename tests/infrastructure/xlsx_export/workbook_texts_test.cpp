// The workbook's texts: headers per layout, the filter description, the
// information rows with and without an import, the technical block, the
// status count rows and the occurrence check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "infrastructure/xlsx_export/presentation/export_information.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"

namespace tovren::xlsx_export {
namespace {

// Pins the wording, order and count of the workbook's bilingual texts by comparing them with
// literal strings, so a changed label or a moved column fails here. Filters enter as JSON through
// parsed_filter and leave describe_export_filter as one Arabic and one English line. The
// information rows are built from one shared set of facts, which the import test extends with an
// import scope and a second fingerprint. Expected positions are zero-based indexes into the
// returned lists, so inserting a header or a row shifts the numbers after it.
domain::CommittedFilter parsed_filter(const char* json) {
  auto f = domain::FilterDefinition::parse(nlohmann::ordered_json::parse(json));
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and need a void
  // function. A refused filter is reported with its JSON, and the test goes on with a default one.
  EXPECT_TRUE(f) << json;
  return f ? *f : domain::CommittedFilter{};
}

TEST(WorkbookTextsTest, HeadersPerLayout) {
  // Layout 0 has the base of 68 headers; layouts 1 and 2 have nine more (68 + 9 = 77) and layout 3
  // four more (68 + 4 = 72). So indexes 68 and 76 are the first and last of the nine, and index 71
  // is the last header of layout 3.
  EXPECT_EQ(full_data_headers(0).size(), 68u);
  EXPECT_EQ(full_data_headers(1).size(), 77u);
  EXPECT_EQ(full_data_headers(2).size(), 77u);
  EXPECT_EQ(full_data_headers(3).size(), 72u);
  EXPECT_EQ(full_data_headers(2)[37], "تاريخ الحركة المفسر");
  EXPECT_EQ(full_data_headers(2)[68], "حالة المراجعة");
  EXPECT_EQ(full_data_headers(2)[76], "نسخة القاعدة عند القرار");
  EXPECT_EQ(full_data_headers(3)[71], "تصنيف الورود");
  EXPECT_EQ(full_data_headers(0)[36], "ملاحظات");
  const auto all = transaction_sheet_headers(3);
  // Twenty columns stand before the full data headers and one after them, 93 in all for layout 3.
  // Indexes 19 and 20 check both sides of the first seam.
  ASSERT_EQ(all.size(), 20u + 72u + 1u);
  EXPECT_EQ(all.front(), "الاسم المعني بالحركة");
  EXPECT_EQ(all[19], "عمولة نقطة البيع المباشرة (M) (₪)");
  EXPECT_EQ(all[20], "رقم الحركة");
  EXPECT_EQ(all.back(), "الإجمالي / عدد الحركات");
  EXPECT_EQ(column_dictionary()[30].code, "occurrence_count");
  // Index 36 is the 37th column: 36 = 26 + 10, which is A followed by the letter at index 10, K.
  EXPECT_EQ(raw_column_letters()[36], "AK");
}

TEST(WorkbookTextsTest, FilterDescriptions) {
  struct Case {
    const char* filter;
    const char* arabic;
    const char* english;
  };
  // The cases run from an empty filter, which still names accounts, types, directions and sort, to
  // one with nearly every part. Dates are read day first, so 05/03/2024 comes out as 2024-03-05,
  // and a missing end is spelled out in words. Accounts are given as a count, not as their ids. A
  // statement without a file name falls back to its number, #7, and the phone key +972599123456 is
  // shown in its local form 0599123456.
  const Case cases[] = {
      {"{}",
       "جميع الحسابات | كل أنواع الحركات | كل الاتجاهات | الترتيب: القياسي (حسب التاريخ ورقم الحركة)",
       "All accounts | All transaction types | All directions | Sort: Canonical (by timestamp then transaction "
       "number)"},
      {R"({"accounts":[3,1,2],"directions":["دائن","مدين"],"from":"05/03/2024 14:07","sort":"amount_descending"})",
       "حسابات محددة (3) | كل أنواع الحركات | الاتجاه: وارد, صادر | النطاق الزمني: من 2024-03-05 14:07 إلى "
       "النهاية | الترتيب: المبلغ تنازليًا",
       "Specific accounts (3) | All transaction types | Direction: Incoming, Outgoing | Date range: from 2024-03-05 14:07 "
       "to the end | Sort: Amount descending"},
      {R"({"types":["Administration","Pay to merchant"],"to":"01/01/2025 00:00","statement_import":7,)"
       R"("introducing_import":9,"statuses":["Matched","Conflict"],"conflict_states":["NeedsReview"],)"
       R"("section":"InstantSale","review_states":["Approved","Revoked"],)"
       R"("search":{"kind":"phone_key_exact","term":"+972599123456"},"sort":"amount_ascending"})",
       "جميع الحسابات | الأنواع: إدارة, دفع لتاجر | كل الاتجاهات | النطاق الزمني: من البداية إلى "
       "2025-01-01 00:00 | الكشف: #7 | معرف الاستيراد: 9 | حالات المطابقة: مطابق, تعارض | حالات "
       "التعارض: يحتاج إعادة تأكيد | القسم: البيع الفوري | حالات المراجعة: معتمدة كبيع فوري, أُلغي اعتمادها كبيع فوري | "
       "البحث بالهاتف (الرقم كاملًا): 0599123456 | الترتيب: المبلغ تصاعديًا",
       "All accounts | Types: Administration, Pay to merchant | All directions | Date range: from the start to "
       "2025-01-01 00:00 | Statement: #7 | Import ID: 9 | Match statuses: Matched, Conflict | Conflict "
       "states: Needs re-confirmation | Section: Instant sales | Review states: Approved as instant sale, Instant sale "
       "approval revoked | Search by phone (whole number): 0599123456 | Sort: Amount ascending"},
      {R"({"statuses":["Unmatched","NotMatchable","NotApplicable"],"conflict_states":["Unresolved","Resolved"],)"
       R"("review_states":["NoReview"],"types":["Pay to Merchant for business"],"directions":["مدين"],)"
       R"("sort":"newest_first"})",
       "جميع الحسابات | الأنواع: دفع لتاجر للأعمال | الاتجاه: صادر | حالات المطابقة: غير مطابق, غير قابل للمطابقة, لا "
       "تحتاج مطابقة | حالات التعارض: يحتاج قرارك, محلول بقرارك | حالات المراجعة: بلا قرار بيع فوري | الترتيب: "
       "الأحدث أولًا (حسب التاريخ ثم رقم الحركة)",
       "All accounts | Types: Pay to Merchant for business | Direction: Outgoing | Match statuses: Unmatched, Not "
       "matchable, No matching needed | Conflict states: Needs your decision, Resolved by your decision | Review "
       "states: No instant sale decision | Sort: Newest first (by timestamp then transaction number)"},
  };
  // Every value of the Arabic line is an Arabic term, and the English line
  // names every value in English words, never by its stored name; a
  // direction as the export panel and the direction column name it.
  for (const Case& c : cases) {
    const auto d = describe_export_filter(parsed_filter(c.filter));
    EXPECT_EQ(d.arabic, c.arabic) << c.filter;
    EXPECT_EQ(d.english, c.english) << c.filter;
  }
  // A statement by its file's name, in both lines.
  const auto named = describe_export_filter(parsed_filter(R"({"statement_import":7})"), "كشف آذار (نسخة).xlsx");
  // The second argument takes the place of "#7" and is copied as it stands, so the English line
  // keeps the Arabic file name. The other segments are those of the empty filter.
  EXPECT_EQ(named.arabic, "جميع الحسابات | كل أنواع الحركات | كل الاتجاهات | الكشف: كشف آذار (نسخة).xlsx | الترتيب: "
                          "القياسي (حسب التاريخ ورقم الحركة)");
  EXPECT_EQ(named.english, "All accounts | All transaction types | All directions | Statement: كشف آذار (نسخة).xlsx | "
                           "Sort: Canonical (by timestamp then transaction number)");
}

ExportInfoFacts facts() {
  ExportInfoFacts f;
  f.export_time = "2026-10-08T09:30:00.000+03:00";
  f.description_arabic = "وصف";
  f.description_english = "description";
  // The counts add up to the total of 13 set below. The second account has a negative id, which
  // must reach the technical rows as "-2".
  f.accounts = {{"حساب 1234", 4, 10}, {"Main till", -2, 3}};
  f.active_rule_version = "rules-v3";
  f.matching_fingerprint = std::string(64, 'a');
  f.total_transactions = 13;
  f.preview_revision = 42;
  f.cross_account = true;
  return f;
}

bool has_row(const std::vector<InformationRow>& rows, const InformationRow& wanted) {
  for (const auto& r : rows) {
    // Whole rows are compared, so a row with an extra or missing cell does not count. Used where a
    // row's presence matters and its index does not.
    if (r == wanted) return true;
  }
  return false;
}

TEST(WorkbookTextsTest, InformationRowsOfAResultsExport) {
  const auto rows = build_export_info_rows(facts(), 2);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments;
  // a row of one cell does without them.
  EXPECT_EQ(rows[0], (InformationRow{"وقت التصدير", "2026-10-08T09:30:00.000+03:00"}));
  EXPECT_EQ(rows[1], (InformationRow{"التصفية", "وصف"}));
  EXPECT_EQ(rows[2], (InformationRow{"عدد الحركات", "13"}));
  // facts() sets no status counts, so the status heading is followed at once by the account
  // heading. With two accounts in rows 5 and 6, the multi-account row falls on index 7.
  EXPECT_EQ(rows[3], (InformationRow{"الحالة", "عدد الحركات"}));
  EXPECT_EQ(rows[4], (InformationRow{"الحساب", "عدد الحركات"}));
  EXPECT_EQ(rows[5], (InformationRow{"حساب 1234", "10"}));
  EXPECT_EQ(rows[7], (InformationRow{"تصدير متعدد الحسابات", "نعم"}));
  EXPECT_EQ(rows[9], InformationRow{"تفاصيل فنية"});
  EXPECT_EQ(rows[10], (InformationRow{"البيان / Property", "القيمة / Value"}));
  EXPECT_TRUE(has_row(rows, {"-2", "Main till", "3"}));
  EXPECT_TRUE(has_row(rows, {"مراجعة المعاينة / Preview Revision", "42"}));
  // Both rows belong to an import export and must stay out while import_scope is unset.
  EXPECT_FALSE(has_row(rows, {"نطاق التصدير / Export Scope", "ImportOccurrences"}));
  EXPECT_FALSE(has_row(rows, {"InFileDuplicate", "مكرر داخل الملف", "In-file Duplicate"}));
  // The nine review rows end the list; no classified fingerprint, no row for it.
  EXPECT_EQ(rows[rows.size() - 9], (InformationRow{"review_state", "حالة المراجعة"}));
  EXPECT_EQ(rows.back(), (InformationRow{"decision_rule_version", "نسخة القاعدة عند القرار"}));
  EXPECT_EQ(rows[rows.size() - 10], (InformationRow{"presentation_profile", "ArabicReadable"}));
  // Blank rows are empty lists, so the first cell may be read only after the empty check.
  for (const auto& r : rows) EXPECT_NE(r.empty() ? "" : r[0], "بصمة التصنيف / Classified Fingerprint");
  // Layout 0 has no review columns, so the same facts give exactly nine rows fewer and the list
  // ends one block earlier.
  const auto without_review = build_export_info_rows(facts(), 0);
  EXPECT_EQ(without_review.size(), rows.size() - 9);
  EXPECT_EQ(without_review.back(), (InformationRow{"presentation_profile", "ArabicReadable"}));
}

TEST(WorkbookTextsTest, InformationRowsOfAnImportExport) {
  ExportInfoFacts f = facts();
  // The counts all differ, so a row that picked up its neighbour's value would show. The in-file
  // duplicate row below must read 3.
  f.import_scope = ImportScopeFacts{7, "May.xlsx", 5, 4, 3, 2, 12, 9};
  f.classified_fingerprint = std::string(64, 'c');
  const auto rows = build_export_info_rows(f, 3);
  // The import's own rows come first and push the filter description from index 1, where a results
  // export has it, to index 16.
  EXPECT_EQ(rows[1], (InformationRow{"نطاق التصدير / Export Scope", "ImportOccurrences"}));
  EXPECT_EQ(rows[3], (InformationRow{"اسم ملف الاستيراد المختار / Selected Import File Name", "May.xlsx"}));
  EXPECT_EQ(rows[15], (InformationRow{"أساس الأعداد / Count Basis",
                                      "عدد مرات الورود؛ قد تتكرر الحركة / Occurrence counts; transactions may repeat"}));
  EXPECT_EQ(rows[16], (InformationRow{"التصفية", "وصف"}));
  EXPECT_TRUE(has_row(rows, {"عدد السجلات المكررة داخل الملف / In-file Duplicate Occurrences", "3"}));
  EXPECT_TRUE(has_row(rows, {"بصمة التصنيف / Classified Fingerprint", std::string(64, 'c')}));
  EXPECT_TRUE(has_row(rows, {"source_record", "صف المصدر", "غير مسموح / Not allowed"}));
  EXPECT_TRUE(has_row(rows, {"EmptyRow", "صف فارغ", "Empty Row (Context only; never a data row)"}));
  EXPECT_EQ(rows.back(), (InformationRow{"presentation_profile", "ArabicReadable"})) << "no review rows";

  // Built on its own here, without the general rows before it, so that its length can be checked
  // exactly.
  const auto technical = build_technical_info_rows(f);
  std::size_t blank = 0;
  for (const auto& r : technical) blank += r.empty() ? 1u : 0u;
  EXPECT_EQ(blank, 2u);
  // Written as a sum of blocks, 57 rows in all with the two blank ones included. A row added to
  // one block changes one term.
  EXPECT_EQ(technical.size(), 11u + 1 + 1 + 2 + 1 + 1 + 31 + 4 + 1 + 4);
}

TEST(WorkbookTextsTest, StatusCountRows) {
  // Covers a repeated label, zero counts and an order that differs from the output. The first
  // مطابق wins (5, not 9), the two zero entries vanish, and مطابق moves ahead of غير محدّثة.
  const std::vector<StatusCount> entries = {
      {"غير محدّثة", 2}, {"مطابق", 5}, {"تعارض", 0}, {"أخرى", 1}, {"مطابق", 9}, {"صفر", 0}};
  EXPECT_EQ(build_status_count_rows(entries),
            (std::vector<InformationRow>{{"مطابق", "5"}, {"غير محدّثة", "2"}, {"أخرى", "1"}}));
  // No entries give no rows at all, not even a heading.
  EXPECT_TRUE(build_status_count_rows({}).empty());
}

TEST(WorkbookTextsTest, OccurrenceTally) {
  const ImportScopeFacts scope{7, "May.xlsx", 5, 4, 3, 2, 12, 9};
  // Without an import scope there is nothing to compare with, so the tally passes whatever it
  // holds. With one, 5, 4, 3 must equal the scope's first three counts; being one short in the
  // third or in the first is enough to fail.
  EXPECT_TRUE(occurrence_tally_matches(OccurrenceTally{1, 2, 3}, std::nullopt));
  EXPECT_TRUE(occurrence_tally_matches(OccurrenceTally{5, 4, 3}, scope));
  EXPECT_FALSE(occurrence_tally_matches(OccurrenceTally{5, 4, 2}, scope));
  EXPECT_FALSE(occurrence_tally_matches(OccurrenceTally{4, 4, 3}, scope));
}

}  // namespace
}  // namespace tovren::xlsx_export
