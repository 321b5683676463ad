/**
 * Texts shared by the screens over committed data: the common view texts
 * and the common message of each outcome code a view may answer with.
 */
import type { Language } from "../../shell/preferences";
import { Dictionary, useTexts } from "../../shell/texts";

const viewTexts = {
  en: {
    back: "Back",
    aboutPage: "About this page",
    filtersLabel: "Search and filters",
    moreFilters: "More filters",
    clearAll: "Clear all",
    moreFiltersActive: (n: string) => `More filters, ${n} active`,
    retry: "Try again",
    loading: "Loading",
    unavailable: "Unavailable",
    none: "None",
    truncated: "Only the first items are shown.",
    technical: "Technical details",
    technicalCode: "Code",
    showMore: "Show more",
    decisionRevoked: "Decision revoked",
    genericError: "Could not load this. Try again, and restart the app if it keeps happening.",
  },
  ar: {
    back: "رجوع",
    aboutPage: "عن هذه الصفحة",
    filtersLabel: "البحث والمرشحات",
    moreFilters: "مرشحات أخرى",
    clearAll: "مسح الكل",
    moreFiltersActive: (n: string) => `مرشحات أخرى، ${n} مفعّلة`,
    retry: "حاول مجددًا",
    loading: "جارٍ التحميل",
    unavailable: "غير متاح",
    none: "لا يوجد",
    truncated: "تُعرض العناصر الأولى فقط.",
    technical: "تفاصيل تقنية",
    technicalCode: "الرمز",
    showMore: "عرض المزيد",
    decisionRevoked: "القرار ملغى",
    genericError: "تعذّر التحميل. حاول مجددًا، وأعد تشغيل التطبيق إن تكرر ذلك.",
  },
} satisfies Dictionary<Record<string, unknown>>;

export type ViewTexts = (typeof viewTexts)["en"];

export function useViewTexts(): ViewTexts {
  return useTexts(viewTexts as Dictionary<ViewTexts>);
}

const VIEW_MESSAGES: Record<string, Record<Language, string>> = {
  WORKSPACE_BUSY: { en: "The workspace is busy with another operation. Try again in a moment.", ar: "مساحة العمل مشغولة بعملية أخرى. حاول مجددًا بعد لحظة." },
  NOT_FOUND: { en: "This item is no longer in the workspace. Go back to the list.", ar: "هذا العنصر لم يعد في مساحة العمل. ارجع إلى القائمة." },
  INVALID_FILTER: { en: "One of the filter values is not valid. Check it and try again.", ar: "إحدى قيم المرشح غير صالحة. راجعها وحاول مجددًا." },
  MATCH_STATE_NOT_CURRENT: { en: "Matching results are updating automatically.", ar: "تُحدّث نتائج المطابقة تلقائيًا." },
  RESPONSE_TOO_LARGE: { en: "There are too many results to show. Narrow the scope and try again.", ar: "النتائج أكثر من أن تُعرض. قلّل النطاق وحاول مجددًا." },
  VIEW_STALE: { en: "The data changed while you were reading. Reload to continue.", ar: "تغيّرت البيانات أثناء القراءة. أعد التحميل للمتابعة." },
  ACCOUNT_SCOPE_REQUIRED: { en: "Select one account to view or export financial data.", ar: "يجب تحديد حساب واحد لعرض البيانات المالية أو تصديرها." },
  ACCOUNT_CHOICE_REQUIRED: { en: "Choose the current account before importing a statement.", ar: "اختر الحساب الحالي قبل استيراد ملف حركات." },
  ACCOUNT_CHOICE_STALE: { en: "Workspace data changed. Review the accounts and choose again.", ar: "تغيّرت بيانات مساحة العمل. راجع الحسابات ثم اختر من جديد." },
  ACCOUNT_CHOICE_NOT_AVAILABLE: { en: "A current account has been established. Refresh to check it.", ar: "تم اعتماد حساب حالي. حدّث العرض للتحقق منه." },
  ACCOUNT_CHOICE_OUTCOME_UNKNOWN: {
    en: "The saved choice could not be verified. Check the account before retrying.",
    ar: "تعذّر التحقق من حفظ الاختيار. تحقّق من الحساب قبل إعادة المحاولة.",
  },
};

/** The common message of a code, or null when the code has none. */
export function viewMessage(code: string, language: Language): string | null {
  return Object.prototype.hasOwnProperty.call(VIEW_MESSAGES, code) ? (VIEW_MESSAGES[code] as Record<Language, string>)[language] : null;
}

/** The code of an error panel's error: a code text is its own code; a
 * failure value without a code text counts as HOST_UNAVAILABLE. */
export function errorCode(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { code?: unknown }).code === "string") return (error as { code: string }).code;
  return "HOST_UNAVAILABLE";
}
