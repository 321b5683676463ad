/** Texts of the update dialog, the updates card and the update dot. */
import type { UpdateErrorCode } from "../client/errors";
import type { Dictionary } from "../shell/texts";

interface UpdateTexts {
  dialogTitle: string;
  headlineBefore: string;
  headlineAfter: string;
  youHave: string;
  released: string;
  whatsNew: string;
  checking: string;
  latest: string;
  downloading: string;
  totalUnknown: string;
  ready: string;
  closing: string;
  installNote: string;
  later: string;
  cancelDownload: string;
  updateNow: string;
  installNow: string;
  tryAgain: string;
  cardTitle: string;
  notChecked: string;
  notCheckedDetail: string;
  newVersion: string;
  versionAvailable: string;
  couldNotCheck: string;
  currentVersion: string;
  lastChecked: string;
  viewUpdate: string;
  checkForUpdates: string;
  dot: string;
  messages: Record<UpdateErrorCode, string>;
}

export const updateTexts: Dictionary<UpdateTexts> = {
  en: {
    dialogTitle: "Update Tovren",
    headlineBefore: "Tovren",
    headlineAfter: "is available",
    youHave: "You have version",
    released: "Released",
    whatsNew: "What's new",
    checking: "Checking…",
    latest: "You have the latest version of Tovren.",
    downloading: "Downloading update…",
    totalUnknown: "Total size unknown",
    ready: "The update is ready to install.",
    closing: "Closing Tovren safely…",
    installNote:
      "When the download is ready, choose Install now again. Tovren will close safely and the installer will start. Windows may show a User Account Control (UAC) prompt for administrator permission.",
    later: "Later",
    cancelDownload: "Cancel download",
    updateNow: "Update now",
    installNow: "Install now",
    tryAgain: "Try again",
    cardTitle: "Updates",
    notChecked: "Not checked yet",
    notCheckedDetail: "Check for available updates.",
    newVersion: "A new version is available",
    versionAvailable: "Version available:",
    couldNotCheck: "Couldn't check for updates",
    currentVersion: "Current version",
    lastChecked: "Last checked",
    viewUpdate: "View update",
    checkForUpdates: "Check for updates",
    dot: "An update is available",
    messages: {
      OFFLINE: "Could not reach the update server. Tovren continues to work normally offline. Check your connection and try again.",
      SERVER: "Could not read update information. Try again later.",
      SIGNATURE: "The download was rejected for safety because its signature is invalid. Nothing was installed. Try again later.",
      DOWNLOAD: "The update download was interrupted. Try again when the connection is stable.",
      BUSY: "Work is in progress (import, export, or backup). Finish or cancel it, then try again.",
      INSTALL: "Could not start the installer. Try again later.",
      UNKNOWN: "Could not complete the update. Try again later.",
    },
  },
  ar: {
    dialogTitle: "تحديث تورن",
    headlineBefore: "يتوفر تورن",
    headlineAfter: "",
    youHave: "لديك الإصدار",
    released: "صدر في",
    whatsNew: "ما الجديد",
    checking: "جارٍ التحقق…",
    latest: "لديك أحدث إصدار من تورن.",
    downloading: "جارٍ تنزيل التحديث…",
    totalUnknown: "الحجم الإجمالي غير معروف",
    ready: "التحديث جاهز للتثبيت.",
    closing: "جارٍ إغلاق تورن بأمان…",
    installNote:
      "عند اكتمال التنزيل، اختر «تثبيت الآن» مجددًا. سيُغلق تورن بأمان ويبدأ المثبّت. قد يعرض Windows طلب التحكم بحساب المستخدم (UAC) لصلاحية المسؤول.",
    later: "لاحقًا",
    cancelDownload: "إلغاء التنزيل",
    updateNow: "تحديث الآن",
    installNow: "تثبيت الآن",
    tryAgain: "إعادة المحاولة",
    cardTitle: "التحديثات",
    notChecked: "لم يُتحقق بعد",
    notCheckedDetail: "تحقق لمعرفة التحديثات المتاحة.",
    newVersion: "يتوفر إصدار جديد",
    versionAvailable: "يتوفر الإصدار",
    couldNotCheck: "تعذّر التحقق من التحديثات",
    currentVersion: "الإصدار الحالي",
    lastChecked: "آخر تحقق",
    viewUpdate: "عرض التحديث",
    checkForUpdates: "التحقق من التحديثات",
    dot: "يتوفر تحديث جديد",
    messages: {
      OFFLINE: "تعذّر الوصول إلى خادم التحديثات. تورن يعمل بشكل طبيعي دون اتصال. تحقق من الاتصال ثم أعد المحاولة.",
      SERVER: "تعذّر قراءة معلومات التحديث. أعد المحاولة لاحقًا.",
      SIGNATURE: "رُفض التنزيل لحمايتك لأن توقيعه غير صالح. لم يُثبَّت شيء. أعد المحاولة لاحقًا.",
      DOWNLOAD: "انقطع تنزيل التحديث. أعد المحاولة عندما يستقر الاتصال.",
      BUSY: "يوجد عمل جارٍ (استيراد أو تصدير أو نسخ احتياطي). أنهِه أو ألغِه ثم أعد المحاولة.",
      INSTALL: "تعذّر بدء المثبّت. أعد المحاولة لاحقًا.",
      UNKNOWN: "تعذّر إكمال التحديث. أعد المحاولة لاحقًا.",
    },
  },
};
