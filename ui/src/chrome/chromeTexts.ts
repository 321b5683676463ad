/** Texts of the application frame's chrome: the operations indicator, quick
 * search, the help menu, the about dialog and the close-blocked dialog. */
import { formatCount } from "../components/format";
import { arabicCount } from "../components/plural";
import { Dictionary, useTexts } from "../shell/texts";

interface ChromeTexts {
  operations: string;
  noOperations: string;
  summary: (count: string) => string;
  kinds: Record<"import" | "export" | "reevaluation", string>;
  phases: Record<"running" | "waiting" | "attention", string>;
  open: string;
  search: string;
  quickSearch: string;
  searchPlaceholder: string;
  searchHint: string;
  searchFailed: string;
  noResults: (term: string) => string;
  transactions: string;
  contacts: string;
  seeAll: string;
  noContact: string;
  noName: string;
  /** A count of phone numbers, the number written in. */
  phones: (count: number) => string;
  move: string;
  close: string;
  help: string;
  about: string;
  checkUpdates: string;
  support: string;
  copySupport: string;
  copied: string;
  copyFailed: string;
  version: string;
  aboutSentence: string;
  securityPrivacy: string;
  factEncrypted: string;
  factSecret: string;
  factExports: string;
  closeBlocked: string;
  cleanupText: string;
  leftoversText: string;
  inDoubtText: string;
  keepOpen: string;
  openImports: string;
  closeAnyway: string;
  checkOutcome: string;
  closeFailed: string;
  checkFailed: string;
}

const en: ChromeTexts = {
  operations: "Operations",
  noOperations: "No operations running",
  summary: (count) => `${count} active`,
  kinds: { import: "Import", export: "Export", reevaluation: "Re-evaluation" },
  phases: { running: "Running", waiting: "Waiting for you", attention: "Needs attention" },
  open: "Open",
  search: "Search",
  quickSearch: "Quick search",
  searchPlaceholder: "Name, transaction number or phone",
  searchHint: "Start typing: a contact name, a transaction number or a phone number.",
  searchFailed: "Search failed. Try again.",
  noResults: (term) => `No results for “${term}”. Try part of the name or the last digits of the phone.`,
  transactions: "Transactions",
  contacts: "Contacts",
  seeAll: "See all results in Transactions",
  noContact: "No contact",
  noName: "No name",
  phones: (count) => `${formatCount(count) ?? count} ${count === 1 ? "phone" : "phones"}`,
  move: "Move",
  close: "Close",
  help: "Help",
  about: "About Tovren and security",
  checkUpdates: "Check for updates",
  support: "Technical Support",
  copySupport: "Copy support number",
  copied: "Copied",
  copyFailed: "Couldn't copy",
  version: "Version",
  aboutSentence: "Tovren matches the wallet service's transactions with your contacts. Everything stays on this computer.",
  securityPrivacy: "Security and privacy",
  factEncrypted: "Your workspace is encrypted and stays on this computer.",
  factSecret: "Only your password or Recovery Key can open it.",
  factExports: "Excel files you export are not encrypted, so keep them somewhere safe.",
  closeBlocked: "Close blocked",
  cleanupText: "An import cleanup did not finish. Retry the import cleanup first, then close Tovren again.",
  leftoversText: "Some import leftovers could not be classified. They were kept unchanged on disk. Close Tovren anyway?",
  inDoubtText:
    "The outcome of a save is still being checked, so Tovren stays open and nothing is discarded. Check the outcome: the workspace locks, and the outcome is checked when you unlock it. Then close Tovren again.",
  keepOpen: "Keep open",
  openImports: "Go to Imports",
  closeAnyway: "Close",
  checkOutcome: "Check the outcome",
  closeFailed: "The application could not be closed. Try again.",
  checkFailed: "The outcome could not be checked now. Try again.",
};

const ar: ChromeTexts = {
  operations: "العمليات",
  noOperations: "لا توجد عمليات جارية",
  summary: (count) => `عمليات نشطة: ${count}`,
  kinds: { import: "الاستيراد", export: "التصدير", reevaluation: "إعادة التقييم" },
  phases: { running: "قيد التنفيذ", waiting: "بانتظارك", attention: "يحتاج انتباهك" },
  open: "فتح",
  search: "ابحث",
  quickSearch: "البحث السريع",
  searchPlaceholder: "اسم، رقم معاملة أو رقم هاتف",
  searchHint: "ابدأ بالكتابة: اسم جهة اتصال، رقم معاملة أو رقم هاتف.",
  searchFailed: "تعذر البحث الآن. حاول مرة أخرى.",
  noResults: (term) => `لا نتائج لـ «${term}». جرّب جزءًا من الاسم أو آخر أرقام الهاتف.`,
  transactions: "المعاملات",
  contacts: "جهات الاتصال",
  seeAll: "عرض كل النتائج في المعاملات",
  noContact: "بلا جهة اتصال",
  noName: "بلا اسم",
  phones: (count) => {
    const n = formatCount(count) ?? String(count);
    return arabicCount(count, { zero: `${n} رقم`, one: "رقم واحد", two: "رقمان", few: `${n} أرقام`, many: `${n} رقمًا`, other: `${n} رقم` });
  },
  move: "تنقّل",
  close: "إغلاق",
  help: "المساعدة",
  about: "حول تورن والأمان",
  checkUpdates: "التحقق من التحديثات",
  support: "الدعم الفني",
  copySupport: "انسخ رقم الدعم",
  copied: "تم النسخ",
  copyFailed: "تعذّر النسخ",
  version: "الإصدار",
  aboutSentence: "يطابق تورن معاملات خدمة المحفظة مع جهات اتصالك. ويبقى كل شيء على هذا الحاسوب.",
  securityPrivacy: "الأمان والخصوصية",
  factEncrypted: "مساحة العمل مشفّرة وتبقى على هذا الحاسوب.",
  factSecret: "لا يفتحها إلا كلمة مرورك أو مفتاح الاسترداد.",
  factExports: "ملفات Excel التي تصدّرها غير مشفّرة، فاحفظها في مكان آمن.",
  closeBlocked: "الإغلاق متوقف",
  cleanupText: "لم يكتمل تنظيف أحد الاستيرادات. أعد محاولة تنظيف الاستيراد أولًا، ثم أغلق تورن من جديد.",
  leftoversText: "تعذّر تصنيف بعض مخلفات الاستيراد. أُبقيت كما هي على القرص. هل تريد إغلاق تورن على أي حال؟",
  inDoubtText:
    "لا تزال نتيجة عملية حفظ قيد التحقق، لذلك يبقى تورن مفتوحًا ولا يُتجاهل شيء. تحقّق من النتيجة: تُقفل مساحة العمل وتُفحص النتيجة عند فتحها من جديد. ثم أغلق تورن مرة أخرى.",
  keepOpen: "أبقِ التطبيق مفتوحًا",
  openImports: "الانتقال إلى الاستيراد",
  closeAnyway: "إغلاق",
  checkOutcome: "التحقق من النتيجة",
  closeFailed: "تعذّر إغلاق التطبيق. حاول مجددًا.",
  checkFailed: "تعذّر التحقق من النتيجة الآن. حاول مجددًا.",
};

export const chromeTexts: Dictionary<ChromeTexts> = { en, ar };

export function useChromeTexts(): ChromeTexts {
  return useTexts(chromeTexts);
}
