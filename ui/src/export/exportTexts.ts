/** Texts of the export panel, its button and its scope summary. */
import { Dictionary, useTexts } from "../shell/texts";
import type { ExportJobStep } from "./exportSession";
import { SEARCH_KINDS } from "../shell/preferences";
import { FAMILY_KINDS, familyOf } from "../transactions/filterState";
import { transactionTextsFor } from "../transactions/texts";

interface ExportTexts {
  button: string;
  buttonBusy: string;
  sheetTitle: string;
  sheetDescription: string;
  scopeTitle: string;
  noFilters: string;
  sectionLabel: string;
  sections: Record<string, string>;
  statementLabel: string;
  accountLabel: string;
  statusLabel: string;
  statuses: Record<string, string>;
  conflictLabel: string;
  conflicts: Record<string, string>;
  typeLabel: string;
  directionLabel: string;
  directions: Record<string, string>;
  fromLabel: string;
  toLabel: string;
  introducingLabel: string;
  searchLabel: string;
  /** A search by the transactions page's own switch. */
  searchKinds: Record<string, string>;
  sortLabel: string;
  sorts: Record<string, string>;
  drift: string;
  scopeChoice: string;
  currentResults: string;
  selectedImport: string;
  sensitiveTitle: string;
  sensitiveDetail: string;
  sensitiveFormats: string;
  continueToSave: string;
  /** The scope holds no transaction (said in the notice, before any dialog). */
  emptyScope: string;
  /** What to do about it, for the page's results. */
  emptyScopeHint: string;
  back: string;
  selectedImportLine: string;
  choosing: string;
  existsTitle: string;
  existsText: string;
  replace: string;
  starting: string;
  progress: string;
  /** What the running job does: before it has counted its work, then each
   * of its steps by the name its status gives. */
  jobSteps: Record<"preparing" | ExportJobStep, string>;
  cancelJob: string;
  unobservedTitle: string;
  unobservedText: string;
  checkAgain: string;
  cancelExport: string;
  waiting: string;
  retry: string;
  exportAgain: string;
  savedAs: string;
  chosenFile: string;
  importFile: string;
  importPlaceholder: string;
  loadingScope: string;
  noImports: string;
  occurrenceCounts: string;
  exported: string;
  newRows: string;
  duplicate: string;
  inFileDuplicate: string;
  emptyRows: string;
  distinct: string;
  countsNote: string;
  stale: string;
  rowLimit: string;
  refreshScope: string;
  fallback: string;
  /** EXPORT_DESTINATION_UNSUPPORTED by what the chosen destination lacks. */
  destinationRefusals: Record<string, string>;
  codes: Record<string, string>;
}

/** The conflict states by the names of the transactions page's sub-tabs. */
function conflictStates(language: "ar" | "en"): Record<string, string> {
  const { Unresolved, NeedsReview, Resolved } = transactionTextsFor(language).subTabs;
  return { Unresolved, NeedsReview, Resolved };
}

/** Each search kind as the transactions page's switch names it: what it
 * searches by and, where that offers more than one, how it matches
 * ("Phone (Whole number)"). */
function searchKinds(language: "ar" | "en"): Record<string, string> {
  const { families, kinds } = transactionTextsFor(language);
  return Object.fromEntries(
    SEARCH_KINDS.map((kind) => {
      const family = familyOf(kind);
      return [kind, FAMILY_KINDS[family].length > 1 ? `${families[family]} (${kinds[kind]})` : families[family]];
    }),
  );
}

const en: ExportTexts = {
  button: "Export",
  buttonBusy: "Export in progress",
  sheetTitle: "Export transactions",
  sheetDescription: "Exports the filters as they were when you opened this panel.",
  scopeTitle: "Export scope",
  noFilters: "All transactions (no filters)",
  sectionLabel: "Section",
  sections: { Matching: "Matching", Outgoing: "Outgoing", InstantSale: "Instant sales" },
  statementLabel: "Statement",
  accountLabel: "Account captured when export was opened",
  statusLabel: "Match status",
  statuses: { Matched: "Matched", Unmatched: "Unmatched", Conflict: "Conflict", NotMatchable: "Not matchable", NotApplicable: "No matching needed" },
  conflictLabel: "Conflict state",
  // A conflict state goes by the name of its sub-tab under "Conflict".
  conflicts: conflictStates("en"),
  typeLabel: "Type",
  directionLabel: "Direction",
  directions: { دائن: "Incoming", مدين: "Outgoing" },
  fromLabel: "From",
  toLabel: "To",
  introducingLabel: "Introducing import",
  searchLabel: "Search",
  searchKinds: searchKinds("en"),
  sortLabel: "Sort",
  sorts: { newest_first: "Newest first", amount_ascending: "Amount ascending", amount_descending: "Amount descending" },
  drift: "The filters on the page changed after you started. This export still uses the scope shown here.",
  scopeChoice: "Export scope",
  currentResults: "Current filtered results",
  selectedImport: "Selected import file",
  sensitiveTitle: "Sensitive data notice",
  sensitiveDetail: "The workbook will contain sensitive financial and personal data. It is not encrypted: protect the file yourself after saving.",
  sensitiveFormats:
    "The amount is saved as a real number and the timestamp as a real date; names, phone numbers and transaction numbers stay as text with their leading zeros, protected against formulas.",
  continueToSave: "Continue to save",
  emptyScope: "This scope holds no transactions: there is nothing to export.",
  emptyScopeHint: "Change the filters on the page, then export again.",
  back: "Back",
  selectedImportLine: "Selected import file:",
  choosing: "Choosing destination…",
  existsTitle: "Destination exists",
  existsText: "A file already exists with this name:",
  replace: "Replace the file",
  starting: "Starting the export…",
  progress: "Job progress",
  jobSteps: {
    preparing: "Preparing the export…",
    reading: "Reading the transactions…",
    writing: "Writing the workbook…",
    verifying: "Verifying the workbook…",
    publishing: "Saving the file to its destination…",
  },
  cancelJob: "Cancel job",
  unobservedTitle: "Export status unconfirmed",
  unobservedText: "The status of this export cannot be confirmed right now. The file may still be written. Check again, or cancel the export.",
  checkAgain: "Check again",
  cancelExport: "Cancel export",
  waiting: "Rules update in progress - export will be available when it finishes.",
  retry: "Retry",
  exportAgain: "Export again",
  savedAs: "Saved as",
  chosenFile: "the chosen file",
  importFile: "Import file",
  importPlaceholder: "Choose a committed XLSX import",
  loadingScope: "Loading import scope…",
  noImports: "No committed XLSX imports.",
  occurrenceCounts: "Occurrence counts",
  exported: "Exported occurrences",
  newRows: "New",
  duplicate: "Duplicate from an earlier file",
  inFileDuplicate: "In-file duplicate",
  emptyRows: "Excluded empty rows",
  distinct: "Distinct transactions",
  countsNote: "These counts describe the selected file. Current matching is checked again when the export starts; transactions may repeat.",
  stale: "Matching results are updating automatically. Export will be available when this finishes.",
  rowLimit: "This file exceeds the worksheet row limit:",
  refreshScope: "Refresh scope",
  fallback: "The export could not be completed.",
  destinationRefusals: {
    not_a_file: "A folder was chosen, not a file. Choose the folder, then type a file name for the export.",
    name_too_long: "The file name is too long for the disk (at most 255 bytes). Choose a shorter name.",
    path_too_long: "The chosen folder lies too deep for a file to be saved in it. Choose a folder nearer the top of the disk.",
    folder_missing: "The chosen folder does not exist or cannot be opened. Choose another folder.",
    folder_unsupported:
      "An export cannot be saved in this folder: it is a system folder, a network share or a disk formatted for another system. Choose a folder on this computer's own disk.",
    name_not_text: "The chosen file name or folder cannot be used for an export. Choose a name written in readable characters.",
  },
  codes: {
    ACCOUNT_SCOPE_REQUIRED: "Select one account to view or export financial data.",
    EXPORT_EMPTY: "Export refused: no transactions match this scope. Change the filters and try again.",
    EXPORT_SCOPE_MISMATCH: "The export scope changed. Choose the destination again.",
    EXPORT_IMPORT_KIND_UNSUPPORTED: "Export requires a committed XLSX import; contact imports cannot be exported here.",
    NOT_FOUND: "The selected import was not found.",
    RESPONSE_TOO_LARGE: "The import scope response exceeds the supported size.",
    EXPORT_COMPLETED: "Export completed and verified.",
    EXPORT_CANCELLED: "Export cancelled. No file was written.",
    EXPORT_FAILED: "Export failed. No file was written.",
    EXPORT_LIMIT_EXCEEDED: "Export refused: the scope exceeds a worksheet limit. Narrow the filters.",
    MATCH_STATE_NOT_CURRENT: "Export refused: results are not current or the selected scope changed. Refresh and export again.",
    EXPORT_DESTINATION_EXISTS: "The destination already exists. Confirm to replace it.",
    EXPORT_DESTINATION_UNSUPPORTED: "The chosen file name or folder cannot be used for an export. Choose a name written in readable characters.",
    WORKSPACE_BUSY: "Workspace busy, try again.",
    JOB_IN_PROGRESS: "Another job is already running. Wait for it to finish.",
    INVALID_FILTER: "Invalid filter. Change the filters and try again.",
    EXPORT_DESTINATION_EXPIRED: "The chosen destination expired. Choose it again.",
    HOST_UNAVAILABLE: "The export service is unavailable. Restart the app and try again.",
  },
};

const ar: ExportTexts = {
  button: "تصدير",
  buttonBusy: "التصدير جارٍ",
  sheetTitle: "تصدير المعاملات",
  sheetDescription: "يُصدَّر ما كانت عليه التصفية لحظة فتح هذه اللوحة.",
  scopeTitle: "نطاق التصدير",
  noFilters: "كل المعاملات (بلا مرشحات)",
  sectionLabel: "القسم",
  sections: { Matching: "المطابقة", Outgoing: "الحركات الصادرة", InstantSale: "البيع الفوري" },
  statementLabel: "الكشف",
  accountLabel: "الحساب المحدّد عند فتح التصدير",
  statusLabel: "حالة المطابقة",
  statuses: { Matched: "مطابق", Unmatched: "غير مطابق", Conflict: "تعارض", NotMatchable: "غير قابل للمطابقة", NotApplicable: "لا تحتاج مطابقة" },
  conflictLabel: "حالة التعارض",
  conflicts: conflictStates("ar"),
  typeLabel: "النوع",
  directionLabel: "الاتجاه",
  directions: { دائن: "وارد", مدين: "صادر" },
  fromLabel: "من",
  toLabel: "إلى",
  introducingLabel: "الاستيراد المُدخِل",
  searchLabel: "البحث",
  searchKinds: searchKinds("ar"),
  sortLabel: "الترتيب",
  sorts: { newest_first: "الأحدث أولًا", amount_ascending: "المبلغ تصاعديًا", amount_descending: "المبلغ تنازليًا" },
  drift: "تغيّرت المرشحات في الصفحة بعد البدء. لا يزال التصدير يستخدم النطاق المعروض هنا.",
  scopeChoice: "نطاق التصدير",
  currentResults: "النتائج المصفّاة الحالية",
  selectedImport: "ملف استيراد محدد",
  sensitiveTitle: "تنبيه بيانات حساسة",
  sensitiveDetail: "سيحتوي المصنف على بيانات مالية وشخصية حساسة. وهو غير مشفر: احمِ الملف بنفسك بعد الحفظ.",
  sensitiveFormats: "يُحفظ المبلغ كرقم حقيقي والوقت كتاريخ حقيقي، ويبقى الاسم ورقم الهاتف ورقم الحركة نصًا بأصفاره البادئة، محميًا من الصيغ.",
  continueToSave: "المتابعة إلى الحفظ",
  emptyScope: "لا توجد معاملات في النطاق المختار، فلا يوجد ما يُصدَّر.",
  emptyScopeHint: "غيّر المرشحات في الصفحة ثم صدّر من جديد.",
  back: "رجوع",
  selectedImportLine: "ملف استيراد محدد:",
  choosing: "جارٍ اختيار الوجهة…",
  existsTitle: "الوجهة موجودة",
  existsText: "يوجد ملف بهذا الاسم:",
  replace: "استبدال الملف",
  starting: "جارٍ بدء التصدير…",
  progress: "تقدم المهمة",
  jobSteps: {
    preparing: "جارٍ تجهيز التصدير…",
    reading: "جارٍ قراءة المعاملات…",
    writing: "جارٍ كتابة المصنف…",
    verifying: "جارٍ التحقق من المصنف…",
    publishing: "جارٍ حفظ الملف في الوجهة…",
  },
  cancelJob: "إلغاء المهمة",
  unobservedTitle: "حالة التصدير غير مؤكدة",
  unobservedText: "تعذّر تأكيد حالة هذا التصدير الآن. قد يكون الملف قد كُتب. أعد الفحص أو ألغِ التصدير.",
  checkAgain: "إعادة الفحص",
  cancelExport: "إلغاء التصدير",
  waiting: "تحديث القواعد قيد التشغيل - سيتاح التصدير عند انتهائه.",
  retry: "إعادة المحاولة",
  exportAgain: "تصدير مجددًا",
  savedAs: "حُفظ باسم",
  chosenFile: "الملف المختار",
  importFile: "ملف الاستيراد",
  importPlaceholder: "اختر ملف XLSX مثبتًا",
  loadingScope: "جارٍ تحميل نطاق الملف…",
  noImports: "لا توجد استيرادات XLSX مثبتة.",
  occurrenceCounts: "أعداد مرات الورود",
  exported: "عدد مرات الورود المصدرة",
  newRows: "جديد",
  duplicate: "مكرر من ملف سابق",
  inFileDuplicate: "مكرر داخل الملف",
  emptyRows: "الصفوف الفارغة المستبعدة",
  distinct: "الحركات الفريدة",
  countsNote: "هذه الأعداد تخص الملف المختار. تُفحص المطابقة الحالية مجددًا عند بدء التصدير؛ قد تتكرر الحركة.",
  stale: "تُحدّث نتائج المطابقة تلقائيًا. سيتاح التصدير عند اكتمال التحديث.",
  rowLimit: "يتجاوز الملف حد صفوف ورقة العمل:",
  refreshScope: "تحديث النطاق",
  fallback: "تعذر إكمال التصدير.",
  destinationRefusals: {
    not_a_file: "اخترت مجلدًا لا ملفًا. اختر المجلد ثم اكتب اسمًا لملف التصدير.",
    name_too_long: "اسم الملف أطول مما يقبله القرص (255 بايت على الأكثر). اختر اسمًا أقصر.",
    path_too_long: "المجلد المختار عميق جدًا فلا يمكن حفظ ملف فيه. اختر مجلدًا أقرب إلى أعلى القرص.",
    folder_missing: "المجلد المختار غير موجود أو لا يمكن فتحه. اختر مجلدًا آخر.",
    folder_unsupported:
      "لا يمكن حفظ التصدير في هذا المجلد: فهو مجلد نظام أو مشاركة شبكة أو قرص مهيأ لنظام آخر. اختر مجلدًا على قرص هذا الحاسوب.",
    name_not_text: "لا يمكن استخدام اسم الملف أو المجلد المختار للتصدير. اختر اسمًا مكتوبًا بأحرف مقروءة.",
  },
  codes: {
    ACCOUNT_SCOPE_REQUIRED: "يجب تحديد حساب واحد لعرض البيانات المالية أو تصديرها.",
    EXPORT_EMPTY: "رُفض التصدير: لا توجد معاملات في النطاق المختار. غيّر المرشحات وحاول مجددًا.",
    EXPORT_SCOPE_MISMATCH: "تغيّر نطاق التصدير. اختر الوجهة مجددًا.",
    EXPORT_IMPORT_KIND_UNSUPPORTED: "يتطلب التصدير ملف XLSX مثبتًا؛ لا يمكن تصدير استيراد جهات اتصال من هنا.",
    NOT_FOUND: "لم يُعثر على الاستيراد المختار.",
    RESPONSE_TOO_LARGE: "تتجاوز بيانات نطاق الاستيراد حجم الاستجابة المسموح.",
    EXPORT_COMPLETED: "اكتمل التصدير وتم التحقق منه.",
    EXPORT_CANCELLED: "أُلغي التصدير. لم يُكتب أي ملف.",
    EXPORT_FAILED: "فشل التصدير. لم يُكتب أي ملف.",
    EXPORT_LIMIT_EXCEEDED: "رُفض التصدير: النطاق يتجاوز حد المصنف. ضيّق المرشحات.",
    MATCH_STATE_NOT_CURRENT: "رُفض التصدير: النتائج غير مُحدّثة أو تغيّر النطاق المختار. حدّث العرض ثم صدّر مجددًا.",
    EXPORT_DESTINATION_EXISTS: "الوجهة موجودة. أكّد لاستبدالها.",
    EXPORT_DESTINATION_UNSUPPORTED: "لا يمكن استخدام اسم الملف أو المجلد المختار للتصدير. اختر اسمًا مكتوبًا بأحرف مقروءة.",
    WORKSPACE_BUSY: "مساحة العمل مشغولة، حاول مجددًا.",
    JOB_IN_PROGRESS: "توجد مهمة أخرى قيد التشغيل. انتظر حتى تنتهي.",
    INVALID_FILTER: "مرشح غير صالح. غيّر المرشحات وحاول مجددًا.",
    EXPORT_DESTINATION_EXPIRED: "انتهت الوجهة المختارة. اخترها مجددًا.",
    HOST_UNAVAILABLE: "خدمة التصدير غير متاحة. أعد تشغيل التطبيق وحاول مجددًا.",
  },
};

export const exportTexts: Dictionary<ExportTexts> = { en, ar };

export function useExportTexts(): ExportTexts {
  return useTexts(exportTexts);
}

/** The message of an outcome code; any code not listed takes the general one. */
export function exportMessage(texts: ExportTexts, code: string, detail?: string): string {
  if (code === "EXPORT_DESTINATION_UNSUPPORTED" && detail !== undefined && texts.destinationRefusals[detail] !== undefined)
    return texts.destinationRefusals[detail];
  return texts.codes[code] ?? texts.fallback;
}
