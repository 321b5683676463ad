// The fixed texts of an export workbook (see workbook_texts.h).
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"

namespace tovren::xlsx_export {
namespace {

// Holds the column texts of an export workbook as compile-time tables and joins them into header
// rows for a given layout. The order within a table is the column order on the sheet, so moving an
// entry moves a column. full_data_headers starts from the raw and interpreted columns and adds at
// most one further group, picked by the layout code; transaction_sheet_headers builds on its
// result. The export verifier takes its expected headers from the same functions, so a changed
// text here also changes what it accepts.
constexpr std::array<std::string_view, kTransactionColumns> kTransactionHeaders = {
    "الاسم المعني بالحركة",
    "المبلغ (₪)",
    "الهاتف (مطابقة / مصدر AE؛ صاحب الرقم غير مؤكد)",
    "الاتجاه",
    "التاريخ والوقت",
    "رقم الحركة",
    "نوع الحركة",
    "الحالة",
    "الحساب",
    "رسوم الحركة المبلّغة (₪)",
    "بيانات الطرف من المصدر",
    "الاتجاه الأصلي من المصدر",
    "قسم الحركة",
    "ملاحظات / القرار",
    "اسم المستقبل من المصدر (X)",
    "رقم الجوال من المصدر (AE؛ صاحب الرقم غير مؤكد)",
    "عمولة الوكيل الرئيسي (J) (₪)",
    "عمولة الوكيل الرئيسي المباشرة (K) (₪)",
    "عمولة نقطة البيع (L) (₪)",
    "عمولة نقطة البيع المباشرة (M) (₪)",
};
// Index i here and in kRawLetters describes the same column: index 9 is J, index 30 is AE. The
// transaction headers that quote a source letter, such as (X), (AE) or (J) to (M), rely on these
// positions. Dropping an entry still compiles, because std::array fills the rest with empty views,
// and every later header would then sit one column too early.
constexpr std::array<std::string_view, kRawColumns> kRawHeaders = {
    "رقم الحركة",  // A
    "تاريخ الحركة",  // B
    "نوع الحركة",  // C
    "وكيل/تاجر",  // D
    "مبلغ الحركة",  // E
    "المبلغ الكلي",  // F
    "العملة",  // G
    "الرصيد قبل",  // H
    "الرصيد بعد",  // I
    "عمولة الوكيل الرئيسي",  // J
    "عمولة الوكيل الرئيسي المباشرة",  // K
    "عمولة نقطة البيع",  // L
    "عمولة نقطة البيع المباشرة",  // M
    "الوكيل الرئيسي",  // N
    "بيانات المرسل",  // O
    "تفاصيل المرسل",  // P
    "بيانات المستقبل",  // Q
    "تفاصيل المستقبل",  // R
    "رقم هوية المستفيد",  // S
    "رقم حساب المرسل",  // T
    "اسم المرسل",  // U
    "بنك المرسل",  // V
    "رقم حساب المستقبل",  // W
    "اسم المستقبل",  // X
    "بنك المستقبل",  // Y
    "رقم جوال نقطة البيع",  // Z
    "اسم نقطة البيع",  // AA
    "نوع الحساب",  // AB
    "رسوم الحركة",  // AC
    "رقم الفاتورة",  // AD
    "رقم الجوال",  // AE
    "الرقم المرجعي",  // AF
    "اسم الجهاز/المستخدم",  // AG
    "مدين/دائن",  // AH
    "حركة معكوسة",  // AI
    "تاريخ عكس الحركة",  // AJ
    "ملاحظات",  // AK
};
// Entry i becomes full-data column 38 + i, counted from 1: "match_status" has index 14 and lands
// in column 52. Inserting an entry needs a larger kInterpretedColumns and pushes the review or
// import columns to the right. The outer double braces are needed because the entries are
// themselves braced aggregates inside the array that std::array wraps.
constexpr std::array<ColumnDictionaryEntry, kInterpretedColumns> kColumnDictionary = {{
    {"interpreted_timestamp", "تاريخ الحركة المفسر", "غير متوفر / Not applicable"},
    {"amount_exact", "مبلغ الحركة (قيمة دقيقة)", "غير متوفر / Not applicable"},
    {"total_exact", "المبلغ الكلي (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"balance_before_exact", "الرصيد قبل (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"balance_after_exact", "الرصيد بعد (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"fee_exact", "رسوم الحركة (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"commission_j_exact", "عمولة الوكيل الرئيسي (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"commission_k_exact", "عمولة الوكيل الرئيسي المباشرة (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"commission_l_exact", "عمولة نقطة البيع (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"commission_m_exact", "عمولة نقطة البيع المباشرة (قيمة دقيقة)", "القيمة غير متوفرة في الملف الأصلي / Not provided in original file"},
    {"matching_phone_raw", "هاتف المطابقة", "نوع الحركة لا يتطلب هاتف مطابقة / Transaction type has no matching field"},
    {"phone_state", "حالة الهاتف", "لا يوجد هاتف مطابق لهذه الحركة / No matching phone for this transaction"},
    {"phone_reason", "سبب حالة الهاتف", "لا يوجد هاتف مطابق لهذه الحركة / No matching phone for this transaction"},
    {"normalized_key", "المفتاح الموحد", "الهاتف غير صالح أو غير متوفر / Phone key invalid or unavailable"},
    {"match_status", "حالة المطابقة", "غير متوفر / Not applicable"},
    {"conflict_state", "حالة التعارض", "غير متوفر / Not applicable"},
    {"current_holder_count", "عدد حاملي المفتاح", "غير متوفر / Not applicable"},
    {"matched_contact_id", "معرف جهة الاتصال المطابقة", "الحركة غير مطابقة بجهة اتصال وحيدة / Not a uniquely matched transaction"},
    {"matched_contact_name", "اسم جهة الاتصال المطابقة", "الحركة غير مطابقة بجهة اتصال وحيدة / Not a uniquely matched transaction"},
    {"resolution_state", "حالة قرار الربط", "لا يوجد قرار ربط مفعل لهذا الهاتف / No resolution decision for this key"},
    {"selected_contact_id", "معرف جهة الاتصال المختارة", "لا يوجد قرار ربط مفعل / No active resolution decision"},
    {"selected_contact_name", "اسم جهة الاتصال المختارة", "لا يوجد قرار ربط مفعل / No active resolution decision"},
    {"resolution_activated_at", "وقت تفعيل قرار الربط", "لا يوجد قرار ربط مفعل / No active resolution decision"},
    {"additional_holder_count", "عدد الحاملين الإضافيين", "لا ينطبق لعدم وجود قرار ربط نشط / Not applicable (no active resolution)"},
    {"matching_fingerprint", "بصمة قواعد المطابقة", "غير متوفر / Not applicable"},
    {"match_generation", "جيل المطابقة", "غير متوفر / Not applicable"},
    {"introducing_import_id", "معرف الاستيراد المُدخِل", "غير متوفر / Not applicable"},
    {"introducing_file_name", "اسم ملف الاستيراد المُدخِل", "غير متوفر / Not applicable"},
    {"introducing_source_kind", "نوع مصدر الاستيراد المُدخِل", "غير متوفر / Not applicable"},
    {"introducing_source_position", "موضع السجل في المصدر", "غير متوفر / Not applicable"},
    {"occurrence_count", "عدد مرات الورود", "غير متوفر / Not applicable"},
}};

// Indexes 0 to 25 are A to Z and 26 to 36 are AA to AK, which makes the 37 entries of kRawColumns.
constexpr std::array<std::string_view, kRawColumns> kRawLetters = {
    "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",  "N",  "O",  "P",  "Q",  "R",  "S",
    "T",  "U",  "V",  "W",  "X",  "Y",  "Z",  "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

// These follow the 68 common columns, so with layouts 1 and 2 they take full-data columns 69 to
// 77.
constexpr std::array<CodedColumn, kReviewColumns> kReviewColumnList = {{
    {"review_state", "حالة المراجعة"},
    {"operational_classification", "التصنيف التشغيلي"},
    {"approval_time", "وقت الاعتماد"},
    {"revocation_time", "وقت إلغاء الاعتماد"},
    {"batch_id", "معرف الدفعة"},
    {"decision_status", "الحالة عند القرار"},
    {"decision_reason", "سبب الحالة عند القرار"},
    {"decision_key", "المفتاح عند القرار"},
    {"decision_rule_version", "نسخة القاعدة عند القرار"},
}};

// These also start at full-data column 69 and end at 72. They can share that start with the review
// columns because no layout carries both groups.
constexpr std::array<CodedColumn, kImportColumns> kImportColumnList = {{
    {"selected_import_id", "معرف الاستيراد المختار"},
    {"selected_file_name", "اسم ملف الاستيراد المختار"},
    {"source_record", "صف المصدر"},
    {"occurrence_classification", "تصنيف الورود"},
}};

}  // namespace

// Layout 0 fails this test and the next one, so it gets neither group.
bool layout_has_review_columns(std::uint8_t layout) { return layout == 1 || layout == 2; }
// With an unsigned code this is 3 to 255, so an unknown layout is treated as an import layout and
// not refused.
bool layout_has_import_columns(std::uint8_t layout) { return layout > 2; }

// This accessor and the five below return references to constants with static storage, so callers
// may keep the reference or the views in it for the life of the program.
const std::array<std::string_view, kTransactionColumns>& transaction_headers() { return kTransactionHeaders; }
const std::array<std::string_view, kRawColumns>& raw_headers() { return kRawHeaders; }
const std::array<std::string_view, kRawColumns>& raw_column_letters() { return kRawLetters; }
const std::array<ColumnDictionaryEntry, kInterpretedColumns>& column_dictionary() { return kColumnDictionary; }
const std::array<CodedColumn, kReviewColumns>& review_columns() { return kReviewColumnList; }
const std::array<CodedColumn, kImportColumns>& import_columns() { return kImportColumnList; }

// The size follows from the tables: 37 raw + 31 interpreted = 68, plus 9 for layout 2 = 77, or
// plus 4 for layout 3 = 72. The verifier also uses this size as the widest column an autofilter on
// the full-data sheet may reach.
std::vector<std::string_view> full_data_headers(std::uint8_t layout) {
  std::vector<std::string_view> out(kRawHeaders.begin(), kRawHeaders.end());
  // Only the label goes into the header row; the code and the empty-cell meaning stay in the
  // dictionary.
  for (const auto& entry : kColumnDictionary) out.push_back(entry.label);
  if (layout_has_review_columns(layout)) {
    for (const auto& c : kReviewColumnList) out.push_back(c.label);
  } else if (layout_has_import_columns(layout)) {
    for (const auto& c : kImportColumnList) out.push_back(c.label);
  }
  return out;
}

// For layout 2 this gives 20 + 77 + 1 = 98 texts, for layout 3 it gives 20 + 72 + 1 = 93. It is a
// collection of texts and not the row of one sheet: the transactions sheet itself is checked
// against transaction_headers() alone.
std::vector<std::string_view> transaction_sheet_headers(std::uint8_t layout) {
  std::vector<std::string_view> out(kTransactionHeaders.begin(), kTransactionHeaders.end());
  // The temporary vector lives until the loop ends, and the views copied out of it point at
  // literals, so they outlast it.
  for (std::string_view h : full_data_headers(layout)) out.push_back(h);
  out.push_back(kTotalsLabel);
  return out;
}

}  // namespace tovren::xlsx_export
