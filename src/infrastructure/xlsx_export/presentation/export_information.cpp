// The export's description, information rows and status count rows (see
// export_information.h).
#include "infrastructure/xlsx_export/presentation/export_information.h"

#include <array>
#include <charconv>

#include "domain/committed_vocabulary.h"
#include "domain/transaction_type.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"

namespace tovren::xlsx_export {
namespace {

// Works for the integer types used here because 24 characters hold the longest 64-bit value:
// -9223372036854775808 takes 20. The conversion therefore cannot run out of room, and the result's
// error code is not looked at.
template <typename Integer>
std::string decimal(Integer value) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// Keeps just the last two decimal digits and pads with a zero: 7 gives "07", 123 gives "23". The
// caller passes months, days, hours and minutes, which fit.
std::string two_digits(unsigned value) {
  std::string out(2, '0');
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out;
}

// Writes year first, so that the texts sort by time and read the same in the Arabic and the
// English line: 5 March 2026, 9:07 gives "2026-03-05 09:07".
std::string minute_text(const domain::StatementTime& t) {
  // The year is padded by hand to four digits, since decimal() writes no leading zeros: 987
  // becomes "0987".
  std::string year = decimal(t.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + two_digits(t.month) + "-" + two_digits(t.day) + " " + two_digits(t.hour) + ":" +
         two_digits(t.minute);
}

// `name` maps one value to its text, so the same list can be joined once with the Arabic names and
// once with the English ones. An empty list gives "".
template <typename List, typename Name>
std::string joined(const List& values, Name name) {
  std::string out;
  for (const auto& v : values) {
    // The separator goes in front of a value once some text is there, which leaves none at the
    // end.
    if (!out.empty()) out.append(", ");
    out.append(name(v));
  }
  return out;
}

// Collects the description in both languages side by side. Lines go in through add() in pairs, so
// the two lists keep the same length and order, and line n of one says what line n of the other
// says.
struct Lines {
  std::vector<std::string> arabic;
  std::vector<std::string> english;
  void add(std::string ar, std::string en) {
    arabic.push_back(std::move(ar));
    english.push_back(std::move(en));
  }
  // Expects lines with text in them: an empty first line would leave no separator behind. The
  // lines added below each carry a fixed label, so none is empty.
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
      if (!out.empty()) out.append(" | ");
      out.append(l);
    }
    return out;
  }
};

// There is no default case, so a compiler can warn when a new section is added without a name. The
// "" after the switch covers a value outside the enumerators.
std::string_view arabic_section(domain::ResultsSection s) {
  switch (s) {
    case domain::ResultsSection::Matching: return "المطابقة";
    case domain::ResultsSection::Outgoing: return "الحركات الصادرة";
    case domain::ResultsSection::InstantSale: return "البيع الفوري";
  }
  return "";
}

// The Arabic terms of the filter's values, as the workbook's own columns
// write them.
std::string arabic_type(domain::TransactionType t) {
  // Compares the domain's label, not the enumerator, byte for byte and with regard to case:
  // "merchant" and "Merchant" differ between the two payment labels. A label changed in the domain
  // would no longer match here and would pass through untranslated, like the labels not listed.
  const std::string_view label = domain::transaction_type_label(t);
  if (label == "Administration") return "إدارة";
  if (label == "Pay to merchant") return "دفع لتاجر";
  if (label == "Pay to Merchant for business") return "دفع لتاجر للأعمال";
  return std::string(label);
}

// A direction as the export panel and the workbook's direction column name
// it, not by the source's word ("دائن", "مدين") that the filter stores.
std::string_view arabic_direction(domain::Direction d) {
  switch (d) {
    case domain::Direction::Credit: return "وارد";
    case domain::Direction::Debit: return "صادر";
    // An unrecognized direction has no name for the reader and gives "", as in english_direction.
    case domain::Direction::Unrecognized: break;
  }
  return "";
}

// Has to cover the same directions as arabic_direction, because both lists in the description are
// built from the same filter values.
std::string_view english_direction(domain::Direction d) {
  switch (d) {
    case domain::Direction::Credit: return "Incoming";
    case domain::Direction::Debit: return "Outgoing";
    case domain::Direction::Unrecognized: break;
  }
  return "";
}

// Each text names the instant sale decision in full, since the description shows it after a
// general label and away from the screen it comes from.
std::string_view arabic_review_state(domain::ReviewState v) {
  switch (v) {
    case domain::ReviewState::NoReview: return "بلا قرار بيع فوري";
    case domain::ReviewState::Approved: return "معتمدة كبيع فوري";
    case domain::ReviewState::Revoked: return "أُلغي اعتمادها كبيع فوري";
  }
  return "";
}

// The English line names each value as the screens' English does, never by
// its stored name.
std::string_view english_review_state(domain::ReviewState v) {
  switch (v) {
    case domain::ReviewState::NoReview: return "No instant sale decision";
    case domain::ReviewState::Approved: return "Approved as instant sale";
    case domain::ReviewState::Revoked: return "Instant sale approval revoked";
  }
  return "";
}

std::string_view english_section(domain::ResultsSection s) {
  switch (s) {
    case domain::ResultsSection::Matching: return "Matching";
    case domain::ResultsSection::Outgoing: return "Outgoing";
    case domain::ResultsSection::InstantSale: return "Instant sales";
  }
  return "";
}

// The English partner of arabic_status. A new match status needs a name in both, or one language
// would show an empty item in the joined list.
std::string_view english_status(domain::MatchStatus v) {
  switch (v) {
    case domain::MatchStatus::Matched: return "Matched";
    case domain::MatchStatus::Unmatched: return "Unmatched";
    case domain::MatchStatus::Conflict: return "Conflict";
    case domain::MatchStatus::NotMatchable: return "Not matchable";
    case domain::MatchStatus::NotApplicable: return "No matching needed";
  }
  return "";
}

// A conflict state by its sub-tab's name under "Conflict".
std::string_view english_conflict_state(domain::ConflictState v) {
  switch (v) {
    case domain::ConflictState::Unresolved: return "Needs your decision";
    case domain::ConflictState::Resolved: return "Resolved by your decision";
    case domain::ConflictState::NeedsReview: return "Needs re-confirmation";
    case domain::ConflictState::None: break;
  }
  // None, which has no sub-tab, falls back to the domain's stored name, while
  // arabic_conflict_state gives "" for it.
  return domain::conflict_state_name(v);
}

// Lets the builders write a row as a braced list of literals and strings. A string_view does not
// turn into a std::string by itself, which is why the callers wrap codes and labels in
// std::string(...).
InformationRow row(std::initializer_list<std::string> cells) { return InformationRow(cells); }

}  // namespace

// These five texts also stand in kOrder in build_status_count_rows, which compares labels byte for
// byte. A count entry labelled with a wording changed here alone would no longer take its fixed
// place and would move behind the known labels.
std::string_view arabic_status(domain::MatchStatus v) {
  switch (v) {
    case domain::MatchStatus::Matched: return "مطابق";
    case domain::MatchStatus::Unmatched: return "غير مطابق";
    case domain::MatchStatus::Conflict: return "تعارض";
    case domain::MatchStatus::NotMatchable: return "غير قابل للمطابقة";
    case domain::MatchStatus::NotApplicable: return "لا تحتاج مطابقة";
  }
  return "";
}

// Two of these texts, for Resolved and NeedsReview, are also in kOrder below and must stay equal
// to it. The text for Unresolved is not, so a count entry with that label is listed after the
// known ones.
std::string_view arabic_conflict_state(domain::ConflictState v) {
  switch (v) {
    case domain::ConflictState::Unresolved: return "يحتاج قرارك";
    case domain::ConflictState::Resolved: return "محلول بقرارك";
    case domain::ConflictState::NeedsReview: return "يحتاج إعادة تأكيد";
    case domain::ConflictState::None: break;
  }
  return "";
}

// Accounts, types, directions and the sort are described even when nothing is restricted; the
// other parts add a line only when the filter sets them. A filter without restrictions in
// canonical order gives "All accounts | All transaction types | All directions | Sort: Canonical
// (by timestamp then transaction number)".
ExportDescription describe_export_filter(const domain::CommittedFilter& filter,
                                         const std::optional<std::string>& statement_file) {
  Lines lines;
  // An unset list means no restriction, but a list that is set and empty does not: it gives
  // "Specific accounts (0)". Accounts are counted here and not named.
  if (!filter.accounts) {
    lines.add("جميع الحسابات", "All accounts");
  } else {
    const std::string n = decimal(filter.accounts->size());
    lines.add("حسابات محددة (" + n + ")", "Specific accounts (" + n + ")");
  }
  // Unlike the accounts, types have no separate unset state: an empty list stands for no
  // restriction. The same holds for directions.
  if (filter.types.empty()) {
    lines.add("كل أنواع الحركات", "All transaction types");
  } else {
    // The English line takes the domain's labels as they are. Labels that arabic_type does not
    // translate therefore read the same in both languages.
    const std::string types =
        joined(filter.types, [](domain::TransactionType t) { return std::string(domain::transaction_type_label(t)); });
    lines.add("الأنواع: " + joined(filter.types, arabic_type), "Types: " + types);
  }
  if (filter.directions.empty()) {
    lines.add("كل الاتجاهات", "All directions");
  } else {
    const auto arabic = [](domain::Direction d) { return std::string(arabic_direction(d)); };
    const auto english = [](domain::Direction d) { return std::string(english_direction(d)); };
    lines.add("الاتجاه: " + joined(filter.directions, arabic), "Direction: " + joined(filter.directions, english));
  }
  // One bound is enough for a range; the open side is put in words. With only a start of 5 March
  // 2026, 09:00 the line is "Date range: from 2026-03-05 09:00 to the end".
  if (filter.from || filter.to) {
    const std::string from = filter.from ? minute_text(*filter.from) : "البداية";
    const std::string to = filter.to ? minute_text(*filter.to) : "النهاية";
    const std::string from_en = filter.from ? minute_text(*filter.from) : "the start";
    const std::string to_en = filter.to ? minute_text(*filter.to) : "the end";
    lines.add("النطاق الزمني: من " + from + " إلى " + to, "Date range: from " + from_en + " to " + to_en);
  }
  // `statement_file` counts only inside this branch; a name passed for a filter without a
  // statement import is ignored. Without a name, import 12 shows as "#12".
  if (filter.statement_import) {
    // The statement by its file's name, as the export panel names it; its
    // number only when no active statement import has it.
    const std::string name = statement_file ? *statement_file : "#" + decimal(*filter.statement_import);
    lines.add("الكشف: " + name, "Statement: " + name);
  }
  // This import is given by its number in both languages, with no file name to replace it.
  if (filter.introducing_import) {
    const std::string id = decimal(*filter.introducing_import);
    lines.add("معرف الاستيراد: " + id, "Import ID: " + id);
  }
  // An empty list means no restriction by status and gets no line at all, unlike types and
  // directions, which then say "All".
  if (!filter.statuses.empty()) {
    const std::string s = joined(filter.statuses, [](domain::MatchStatus v) { return std::string(english_status(v)); });
    lines.add("حالات المطابقة: " + joined(filter.statuses, [](domain::MatchStatus v) { return std::string(arabic_status(v)); }),
              "Match statuses: " + s);
  }
  if (!filter.conflict_states.empty()) {
    const std::string s = joined(filter.conflict_states,
                                 [](domain::ConflictState v) { return std::string(english_conflict_state(v)); });
    lines.add("حالات التعارض: " +
                  joined(filter.conflict_states, [](domain::ConflictState v) { return std::string(arabic_conflict_state(v)); }),
              "Conflict states: " + s);
  }
  if (filter.section) {
    lines.add("القسم: " + std::string(arabic_section(*filter.section)),
              "Section: " + std::string(english_section(*filter.section)));
  }
  if (!filter.review_states.empty()) {
    const std::string s =
        joined(filter.review_states, [](domain::ReviewState v) { return std::string(english_review_state(v)); });
    lines.add("حالات المراجعة: " +
                  joined(filter.review_states, [](domain::ReviewState v) { return std::string(arabic_review_state(v)); }),
              "Review states: " + s);
  }
  if (filter.search) {
    using Form = domain::SearchTarget::Form;
    const auto& search = *filter.search;
    // For a phone key search the normalized key is shown, as that is what the filter holds for
    // matching. The key is optional, so it is tested before use, and without one the typed term is
    // shown.
    const std::string term = search.form == Form::PhoneKey && search.key ? search.key->to_string() : search.term;
    // Named as the transactions page's search switch names it: what it
    // searches by, then how it matches.
    switch (search.form) {
      case Form::TransactionExact:
        lines.add("البحث برقم الحركة (رقم مطابق تمامًا): " + term, "Search by transaction no. (exact number): " + term);
        break;
      case Form::TransactionPrefix:
        lines.add("البحث برقم الحركة (يبدأ بـ): " + term, "Search by transaction no. (starts with): " + term);
        break;
      case Form::PhoneKey:
        lines.add("البحث بالهاتف (الرقم كاملًا): " + term, "Search by phone (whole number): " + term);
        break;
      case Form::RawPhoneContains:
        lines.add("البحث بالهاتف (جزء من الرقم): " + term, "Search by phone (part of the number): " + term);
        break;
      case Form::ContactPrefix:
        lines.add("البحث بجهة الاتصال (يبدأ بـ): " + term, "Search by contact (starts with): " + term);
        break;
    }
  }
  // The sort closes the description whatever else the filter holds, because the order of the
  // exported rows matters even for an unrestricted export.
  switch (filter.sort) {
    case domain::ResultsSort::Canonical:
      lines.add("الترتيب: القياسي (حسب التاريخ ورقم الحركة)", "Sort: Canonical (by timestamp then transaction number)");
      break;
    case domain::ResultsSort::AmountAscending:
      lines.add("الترتيب: المبلغ تصاعديًا", "Sort: Amount ascending");
      break;
    case domain::ResultsSort::AmountDescending:
      lines.add("الترتيب: المبلغ تنازليًا", "Sort: Amount descending");
      break;
    case domain::ResultsSort::NewestFirst:
      lines.add("الترتيب: الأحدث أولًا (حسب التاريخ ثم رقم الحركة)", "Sort: Newest first (by timestamp then transaction number)");
      break;
  }
  return ExportDescription{Lines::join(lines.arabic), Lines::join(lines.english)};
}

ExportDescription import_export_description() {
  // The text is fixed, since an export of one import is not described through a filter. Its two
  // halves must keep the same meaning and the same number of parts.
  return ExportDescription{"كل السجلات غير الفارغة من الاستيراد المختار؛ حسب صف المصدر",
                           "All non-empty occurrences of the selected import; source row order"};
}

// Builds the block in a fixed order: two-cell properties, then a table of accounts and a table of
// columns with three cells each. build_export_info_rows appends the result whole, so a row added
// here also appears there.
std::vector<InformationRow> build_technical_info_rows(const ExportInfoFacts& facts) {
  std::vector<InformationRow> rows;
  rows.push_back(row({"البيان / Property", "القيمة / Value"}));
  rows.push_back(row({"وقت التصدير / Export Timestamp", facts.export_time}));
  rows.push_back(row({"تعريف التصفية (عربي) / Filter Definition (AR)", facts.description_arabic}));
  rows.push_back(row({"Filter Definition (EN)", facts.description_english}));
  rows.push_back(row({"إجمالي عدد الحركات / Total Transactions", decimal(facts.total_transactions)}));
  rows.push_back(row({"تصدير متعدد الحسابات / Cross-Account Export", facts.cross_account ? "نعم / Yes" : "لا / No"}));
  rows.push_back(row({"إقرار البيانات / Commitment Statement",
                      "بيانات مثبتة فقط. لا يتضمن التصدير أي مسودات أو معاينات أو عمليات فاشلة أو ملغاة. / "
                      "Committed data only. Staging data, previews and failed or cancelled attempts are never "
                      "exported."}));
  rows.push_back(row({"إصدار القواعد / Active Rule Version", facts.active_rule_version}));
  rows.push_back(row({"بصمة قواعد المطابقة / Matching Fingerprint", facts.matching_fingerprint}));
  // This row is left out when there is no such fingerprint, and the rows below then move up by
  // one. Code that looks for a row has to go by its first cell, not by its position.
  if (facts.classified_fingerprint) {
    rows.push_back(row({"بصمة التصنيف / Classified Fingerprint", *facts.classified_fingerprint}));
  }
  rows.push_back(row({"مراجعة المعاينة / Preview Revision", decimal(facts.preview_revision)}));
  // An empty row becomes the blank line between the properties and the accounts table.
  rows.emplace_back();
  rows.push_back(row({"معرف الحساب / Account ID", "اسم الحساب / Account Name", "عدد الحركات / Row Count"}));
  for (const auto& a : facts.accounts) rows.push_back(row({decimal(a.account_id), a.name, decimal(a.rows)}));
  rows.emplace_back();
  rows.push_back(row({"رمز العمود / Column Code", "اسم العمود / Arabic Label",
                      "دلالة الخلية الفارغة / Meaning of Empty Cell"}));
  for (const auto& entry : column_dictionary()) {
    rows.push_back(row({std::string(entry.code), std::string(entry.label), std::string(entry.empty_means)}));
  }
  // The import's own columns continue the column table above, with no blank line or new heading,
  // and share one fixed text for the third cell. The table of classification codes follows
  // directly.
  if (facts.import_scope) {
    for (const auto& c : import_columns()) {
      rows.push_back(row({std::string(c.code), std::string(c.label), "غير مسموح / Not allowed"}));
    }
    rows.push_back(row({"رمز التصنيف / Classification Code", "تصنيف الورود / Occurrence Classification",
                        "المعنى / Meaning"}));
    // The four codes are the ones that the "Included Records" and "Excluded Records" rows of
    // build_export_info_rows list, so a code changed here must change there too.
    rows.push_back(row({"New", "جديد", "New"}));
    rows.push_back(row({"Duplicate", "مكرر من ملف سابق",
                        "Duplicate (transaction already committed from an earlier import)"}));
    rows.push_back(row({"InFileDuplicate", "مكرر داخل الملف", "In-file Duplicate"}));
    rows.push_back(row({"EmptyRow", "صف فارغ", "Empty Row (Context only; never a data row)"}));
  }
  return rows;
}

// `layout` decides only whether the review columns are listed at the end. The import scope adds
// its block right after the export time and pushes the later rows down.
std::vector<InformationRow> build_export_info_rows(const ExportInfoFacts& facts, std::uint8_t layout) {
  std::vector<InformationRow> rows;
  rows.push_back(row({"وقت التصدير", facts.export_time}));
  if (facts.import_scope) {
    const ImportScopeFacts& s = *facts.import_scope;
    rows.push_back(row({"نطاق التصدير / Export Scope", "ImportOccurrences"}));
    rows.push_back(row({"معرف الاستيراد المختار / Selected Import ID", decimal(s.import_id)}));
    rows.push_back(row({"اسم ملف الاستيراد المختار / Selected Import File Name", s.file_name}));
    rows.push_back(row({"نوع المصدر المختار / Selected Source Kind", "TransactionsXlsx"}));
    rows.push_back(row({"السجلات المشمولة / Included Records", "New, Duplicate, InFileDuplicate"}));
    rows.push_back(row({"السجلات المستبعدة / Excluded Records", "EmptyRow"}));
    rows.push_back(row({"ترتيب السجلات / Record Order", "source_record ASC"}));
    // The counts are written as the scope gives them, with no check here; occurrence_tally_matches
    // is the function that compares the first three with a pass over the occurrences.
    rows.push_back(row({"عدد السجلات الجديدة / New Occurrences", decimal(s.new_occurrences)}));
    rows.push_back(row({"عدد السجلات المكررة / Duplicate Occurrences", decimal(s.duplicate_occurrences)}));
    rows.push_back(row({"عدد السجلات المكررة داخل الملف / In-file Duplicate Occurrences",
                        decimal(s.in_file_duplicate_occurrences)}));
    rows.push_back(row({"عدد الصفوف الفارغة المستبعدة / Excluded Empty Rows", decimal(s.excluded_empty_rows)}));
    // Occurrences and transactions are counted apart: a transaction that occurs twice in the
    // import adds two to this row and one to the next.
    rows.push_back(row({"عدد مرات الورود المصدرة / Exported Occurrences", decimal(s.exported_occurrences)}));
    rows.push_back(row({"عدد الحركات الفريدة / Distinct Business Transactions", decimal(s.distinct_transactions)}));
    rows.push_back(row({"أساس حالة المطابقة / Match State Basis",
                        "الحالة الحالية في لقطة التصدير / Current state in the export snapshot"}));
    rows.push_back(row({"أساس الأعداد / Count Basis",
                        "عدد مرات الورود؛ قد تتكرر الحركة / Occurrence counts; transactions may repeat"}));
  }
  rows.push_back(row({"التصفية", facts.description_arabic}));
  rows.push_back(row({"عدد الحركات", decimal(facts.total_transactions)}));
  // No counts follow here. The rows from build_status_count_rows belong between this heading and
  // the account heading, so nothing may be put between these two lines.
  rows.push_back(row({std::string(kStatusHeading), "عدد الحركات"}));
  rows.push_back(row({"الحساب", "عدد الحركات"}));
  for (const auto& a : facts.accounts) rows.push_back(row({a.name, decimal(a.rows)}));
  rows.push_back(row({"تصدير متعدد الحسابات", facts.cross_account ? "نعم" : "لا"}));
  // The Arabic half of the commitment row in the technical block, worded the same; both have to
  // change together.
  rows.push_back(row({"إقرار البيانات",
                      "بيانات مثبتة فقط. لا يتضمن التصدير أي مسودات أو معاينات أو عمليات فاشلة أو ملغاة."}));
  rows.push_back(row({"تفاصيل فنية"}));
  // The rows can be moved out because the block is a temporary built for this loop, which lives
  // until the loop ends.
  for (auto& r : build_technical_info_rows(facts)) rows.push_back(std::move(r));
  rows.push_back(row({"نمط العرض", "عربي مقروء"}));
  rows.push_back(row({"presentation_profile", "ArabicReadable"}));
  if (layout_has_review_columns(layout)) {
    for (const auto& c : review_columns()) rows.push_back(row({std::string(c.code), std::string(c.label)}));
  }
  return rows;
}

// Goes over the entries twice: first by kOrder for the known labels, then in the given order for
// the rest. Entries X 2, "مطابق" 3, X 1 give the rows "مطابق" 3, X 2, X 1.
std::vector<InformationRow> build_status_count_rows(const std::vector<StatusCount>& entries) {
  static constexpr std::array<std::string_view, 10> kOrder = {
      "مطابق",           "غير مطابق",        "تعارض",          "محلول بقرارك", "يحتاج إعادة تأكيد",
      "غير قابل للمطابقة", "لا تحتاج مطابقة", "بيع فوري مكتمل", "بانتظار قرار", "غير محدّثة"};
  std::vector<InformationRow> rows;
  for (std::string_view label : kOrder) {
    for (const auto& e : entries) {
      if (e.label != label) continue;
      if (e.count != 0) rows.push_back(row({e.label, decimal(e.count)}));
      // Stops at the first entry with this label even when its count is zero, so a later entry
      // with the same known label is not shown.
      break;
    }
  }
  for (const auto& e : entries) {
    if (e.count == 0) continue;
    bool known = false;
    for (std::string_view label : kOrder) known = known || e.label == label;
    // Known labels were dealt with above and would appear twice without this test. Unknown labels
    // that repeat are neither merged nor dropped.
    if (!known) rows.push_back(row({e.label, decimal(e.count)}));
  }
  return rows;
}

// Compares the three classification counts and leaves out the scope's empty rows, exported
// occurrences and distinct transactions. A tally of 5, 2, 1 against a scope of 5, 2, 0 gives
// false.
bool occurrence_tally_matches(const OccurrenceTally& tally, const std::optional<ImportScopeFacts>& scope) {
  if (!scope) return true;
  return tally.new_occurrences == scope->new_occurrences && tally.duplicate_occurrences == scope->duplicate_occurrences &&
         tally.in_file_duplicate_occurrences == scope->in_file_duplicate_occurrences;
}

}  // namespace tovren::xlsx_export
