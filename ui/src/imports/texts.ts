/**
 * Texts of the imports area: the page header, the stepper, every screen of
 * the wizard, the review's frame, and the messages of the import codes.
 */
import type { Language } from "../shell/preferences";
import { Dictionary, useTexts } from "../shell/texts";

const en = {
  // page
  sections: "Imports sections",
  importLink: "Import",
  historyLink: "History",
  title: "Import workspace",
  help1: "This page brings in the wallet service's transactions or your phone contacts.",
  help2: "Tovren checks the file, shows exactly what would change and adds nothing until you save.",
  // stepper
  steps: "Import steps",
  stepNames: { choose: "Choose", check: "Check", review: "Review", save: "Save", done: "Done" },
  stepOf: (n: number) => `Step ${n} of 5`,
  stepCompleted: "completed",
  stepCurrent: "current step",
  stepAttention: "needs your attention",
  stepUpcoming: "not reached yet",
  // choose
  chooseTitle: "Choose what to import",
  chooseHint: "Tovren opens the system file dialog. Nothing is added until you review and save.",
  reevaluationBlocked: "Imports and resolution confirmations are blocked until re-evaluation completes.",
  chooseAccountFirst: "Choose the current account before importing a statement.",
  chooseAccountLink: "Choose the current account",
  startFailed: "The import could not start.",
  statementTag: "XLSX statement",
  statementTitle: "Wallet transactions",
  statementHint: "An XLSX statement exported from the wallet service.",
  statementAction: "Choose transactions file (XLSX)",
  contactsTag: "VCF 2.1 file",
  contactsTitle: "Contacts",
  contactsHint: "A VCF 2.1 file exported from your phone.",
  contactsAction: "Choose contacts file (VCF)",
  waitingDialog: "Waiting for the file dialog…",
  // check
  cancellingTitle: "Cancelling…",
  checkingStatement: "Checking your transactions file",
  checkingContacts: "Checking your contacts file",
  checkHint: "Nothing has been added yet. You can cancel at any time before you save.",
  progress: "Progress",
  phases: { identifying: "Identifying the file", staging: "Reading the records", classifying: "Classifying the records", sealing: "Preparing the preview" },
  phaseDone: "done",
  phaseRunning: "in progress",
  phaseWaiting: "waiting",
  elapsed: "Elapsed",
  cancelImport: "Cancel import",
  previewFailedTitle: "The file was checked, but its preview could not be loaded",
  previewFailedHint: "Nothing was added. Try loading the preview again; if it keeps failing, cancel and import the file again.",
  tryAgain: "Try again",
  // duplicate source
  duplicateTitle: "You imported this exact file before",
  duplicateText:
    "Tovren recognized this file from an earlier import. You can continue to see whether anything in it is new; records already in your workspace are never added twice.",
  continueAnyway: "Continue anyway",
  // action bar
  actions: "Import actions",
  readyToSave: "Ready to save.",
  willBeAdded: (n: string) => `${n} will be added`,
  save: "Save to workspace",
  saveAgain: "Try saving again",
  reasonBlocked: "Saving is disabled because this file has problems that block it.",
  reasonAckOne: "Acknowledge the remaining warning to enable saving.",
  reasonAckMany: (n: string) => `Acknowledge the remaining ${n} warnings to enable saving.`,
  reasonBusy: "Please wait…",
  reasonNotAllowed: "Saving is not available in this state.",
  // saving
  savingTitle: "Saving to your workspace",
  savingText: "Tovren is writing the records. This can take a moment for large files.",
  writing: "Writing to your workspace",
  savingBar: "Saving to your workspace",
  // done
  doneStatement: "Transactions saved",
  doneContacts: "Contacts saved",
  doneText: "The import finished. Here is what happened.",
  savedAt: "Saved at",
  added: "Added",
  addedContacts: "New contacts added",
  recordsRead: "Records read",
  alreadyInWorkspace: "Already in your workspace",
  repeatedInFile: "Repeated in this file",
  emptyRows: "Empty rows",
  emptyCards: "Empty cards",
  collisions: "Same number, different details",
  unreadable: "Cannot be read",
  seeTransactions: "See the transactions",
  seeContacts: "See the contacts",
  openHistory: "Open the import history",
  startAnother: "Start another import",
  // close notes
  closeBlockedTitle: "The window cannot be closed right now",
  closeNoteSaving: "A save is in progress. Closing is blocked until it finishes, so nothing is left half written. Wait for it to complete.",
  // stale
  staleTitle: "This preview is out of date",
  staleTransition: "The account or file preview changed. Review the file again before replacement.",
  staleGeneric:
    "The workspace changed after this preview was made, so saving it could give wrong results. Nothing from this file was added. The only option is to cancel and import the file again.",
  // unknown
  unknownTitle: "Tovren could not confirm whether the save finished",
  unknownText:
    "The save may or may not have completed. Check the outcome before doing anything else. If Tovren still cannot tell, lock the workspace or close Tovren: when you unlock it again, Tovren finds out whether the save completed and keeps it whole or leaves all of it out.",
  checkOutcome: "Check the outcome",
  checking: "Checking…",
  // rolled back
  rolledBackTitle: "The save was undone",
  rolledBackText: "Something went wrong while saving, so Tovren undid everything. Nothing from this file was added. You can try saving again.",
  cause: "Cause",
  causes: {
    PERSISTENCE_FAILURE: "Tovren could not write to the workspace file.",
    CONSTRAINT: "Part of the data did not fit the workspace rules.",
    SELF_CHECK_FAILED: "Tovren checked its own result before finishing and found a mismatch.",
  } as Record<string, string>,
  otherCause: "Tovren could not finish writing the data.",
  // failed
  failedTitle: "The import failed",
  failedText: "Nothing from this file was added. You can start again. If the same file fails again, export it again from its source.",
  failedNothing: "Nothing from this file was added. You can start again.",
  failedWhere: "Where",
  headerColumn: (column: string) => `Column ${column} of the header row should read`,
  failedWhile: "It failed while",
  unknownStep: "an unknown step",
  startAgain: "Start again",
  // cancelled
  cancelledTitle: "Import cancelled",
  cancelledText: "Nothing from this file was added.",
  // clean-up
  cleanupSavedTitle: "The import was saved, but temporary files are still on disk",
  cleanupSavedText:
    "Your data is safe. Tovren could not delete the temporary working files. You can retry now; if it keeps failing, the files are removed the next time the app starts.",
  cleanupTitle: "Temporary import files could not be cleaned up yet",
  cleanupText:
    "Nothing from this import was changed by this. Tovren could not delete the temporary working files. You can retry now; if it keeps failing, the files are removed the next time the app starts.",
  retryCleanup: "Retry cleanup",
  // technical details
  step: "Step",
  reason: "Reason",
  finding: "Finding",
  genericMessage: "Something went wrong with this import.",
  // replacement dialog
  replaceTitle: "Replace current account",
  replaceText: "This statement belongs to a different account. Saving it requires replacing the current account.",
  replaceKeeps: "Replacement does not delete previous data",
  currentAccount: "Current account",
  incomingAccount: "Incoming statement account",
  cancel: "Cancel",
  replaceAccount: "Replace account",
  accountInFile: "Account in the file",
};

type ImportTexts = typeof en;

const ar: ImportTexts = {
  sections: "أقسام الاستيراد",
  importLink: "استيراد",
  historyLink: "السجل",
  title: "مساحة الاستيراد",
  help1: "تجلب هذه الصفحة معاملات خدمة المحفظة أو جهات اتصال هاتفك.",
  help2: "يفحص تورن الملف، ويعرض بالضبط ما سيتغيّر، ولا يضيف شيئًا حتى تحفظ.",
  steps: "خطوات الاستيراد",
  stepNames: { choose: "اختيار", check: "فحص", review: "مراجعة", save: "حفظ", done: "تم" },
  stepOf: (n: number) => `الخطوة ${n} من 5`,
  stepCompleted: "مكتملة",
  stepCurrent: "الخطوة الحالية",
  stepAttention: "تحتاج انتباهك",
  stepUpcoming: "لم تُبلَغ بعد",
  chooseTitle: "اختر ما تريد استيراده",
  chooseHint: "يفتح تورن نافذة اختيار الملفات في النظام. لا يُضاف شيء قبل أن تراجع وتحفظ.",
  reevaluationBlocked: "لا يمكن استيراد ملفات أو تأكيد قرارات الربط حتى تكتمل إعادة التقييم.",
  chooseAccountFirst: "اختر الحساب الحالي قبل استيراد ملف حركات.",
  chooseAccountLink: "اختر الحساب الحالي",
  startFailed: "تعذر بدء الاستيراد.",
  statementTag: "كشف XLSX",
  statementTitle: "معاملات المحفظة",
  statementHint: "كشف XLSX مُصدَّر من خدمة المحفظة.",
  statementAction: "اختيار ملف المعاملات (XLSX)",
  contactsTag: "ملف VCF 2.1",
  contactsTitle: "جهات الاتصال",
  contactsHint: "ملف VCF 2.1 مُصدَّر من هاتفك.",
  contactsAction: "اختيار ملف جهات الاتصال (VCF)",
  waitingDialog: "بانتظار نافذة اختيار الملف…",
  cancellingTitle: "جارٍ الإلغاء…",
  checkingStatement: "جارٍ فحص ملف المعاملات",
  checkingContacts: "جارٍ فحص ملف جهات الاتصال",
  checkHint: "لم يُضَف شيء بعد. يمكنك الإلغاء في أي وقت قبل أن تحفظ.",
  progress: "التقدم",
  phases: { identifying: "التعرف على الملف", staging: "قراءة السجلات", classifying: "تصنيف السجلات", sealing: "تجهيز المعاينة" },
  phaseDone: "تمت",
  phaseRunning: "جارية",
  phaseWaiting: "بالانتظار",
  elapsed: "الوقت المنقضي",
  cancelImport: "إلغاء الاستيراد",
  previewFailedTitle: "تم فحص الملف لكن تعذر تحميل المعاينة",
  previewFailedHint: "لم يُضَف شيء. جرّب تحميل المعاينة مجددًا؛ وإن استمر الفشل فألغِ الاستيراد وأعد استيراد الملف.",
  tryAgain: "حاول مجددًا",
  duplicateTitle: "سبق أن استوردت هذا الملف نفسه",
  duplicateText: "تعرّف تورن على هذا الملف من استيراد سابق. يمكنك المتابعة لترى هل فيه جديد؛ والسجلات الموجودة في مساحة العمل لا تُضاف مرتين أبدًا.",
  continueAnyway: "المتابعة على أي حال",
  actions: "إجراءات الاستيراد",
  readyToSave: "جاهز للحفظ.",
  willBeAdded: (n: string) => `سيُضاف ${n}`,
  save: "الحفظ في مساحة العمل",
  saveAgain: "محاولة الحفظ مجددًا",
  reasonBlocked: "الحفظ معطل لأن في هذا الملف مشكلات تمنعه.",
  reasonAckOne: "أقِرّ بالتحذير المتبقي لتفعيل الحفظ.",
  reasonAckMany: (n: string) => `أقِرّ بالتحذيرات المتبقية (${n}) لتفعيل الحفظ.`,
  reasonBusy: "يرجى الانتظار…",
  reasonNotAllowed: "الحفظ غير متاح في هذه الحالة.",
  savingTitle: "جارٍ الحفظ في مساحة العمل",
  savingText: "يكتب تورن السجلات الآن. قد يستغرق ذلك لحظات مع الملفات الكبيرة.",
  writing: "جارٍ الكتابة في مساحة العمل",
  savingBar: "الحفظ في مساحة العمل",
  doneStatement: "تم حفظ المعاملات",
  doneContacts: "تم حفظ جهات الاتصال",
  doneText: "انتهى الاستيراد. هذا ما حدث.",
  savedAt: "وقت الحفظ",
  added: "أُضيفت",
  addedContacts: "جهات اتصال جديدة أُضيفت",
  recordsRead: "السجلات المقروءة",
  alreadyInWorkspace: "موجودة في مساحة العمل",
  repeatedInFile: "مكررة في هذا الملف",
  emptyRows: "صفوف فارغة",
  emptyCards: "بطاقات فارغة",
  collisions: "رقم المعاملة نفسه بتفاصيل مختلفة",
  unreadable: "تتعذر قراءتها",
  seeTransactions: "عرض المعاملات",
  seeContacts: "عرض جهات الاتصال",
  openHistory: "فتح سجل الاستيراد",
  startAnother: "بدء استيراد آخر",
  closeBlockedTitle: "لا يمكن إغلاق النافذة الآن",
  closeNoteSaving: "هناك عملية حفظ جارية. الإغلاق ممنوع حتى تنتهي كي لا يبقى شيء مكتوبًا جزئيًا. انتظر اكتمالها.",
  staleTitle: "هذه المعاينة قديمة",
  staleTransition: "تغيّر الحساب أو معاينة الملف. راجع الملف من جديد قبل الاستبدال.",
  staleGeneric: "تغيّرت مساحة العمل بعد إعداد هذه المعاينة، فقد يعطي حفظها نتائج خاطئة. لم يُضَف شيء من هذا الملف. الخيار الوحيد هو الإلغاء ثم استيراد الملف من جديد.",
  unknownTitle: "تعذر على تورن تأكيد انتهاء الحفظ",
  unknownText:
    "قد يكون الحفظ اكتمل وقد لا يكون. تحقق من النتيجة قبل أي إجراء آخر. وإن ظل تورن عاجزًا عن معرفة ذلك، فاقفل مساحة العمل أو أغلق تورن: عند فتحها مرة أخرى يتحقق تورن من اكتمال الحفظ فيُبقيه كاملًا أو لا يُبقي منه شيئًا.",
  checkOutcome: "التحقق من النتيجة",
  checking: "جارٍ التحقق…",
  rolledBackTitle: "تم التراجع عن الحفظ",
  rolledBackText: "حدث خطأ أثناء الحفظ فتراجع تورن عن كل شيء. لم يُضَف شيء من هذا الملف. يمكنك محاولة الحفظ مجددًا.",
  cause: "السبب",
  causes: {
    PERSISTENCE_FAILURE: "تعذر على تورن الكتابة في ملف مساحة العمل.",
    CONSTRAINT: "جزء من البيانات لم يتوافق مع قواعد مساحة العمل.",
    SELF_CHECK_FAILED: "فحص تورن نتيجته قبل الإنهاء ووجد عدم تطابق.",
  },
  otherCause: "تعذر على تورن إكمال كتابة البيانات.",
  failedTitle: "فشل الاستيراد",
  failedText: "لم يُضَف شيء من هذا الملف. يمكنك البدء من جديد. وإن فشل الملف نفسه مجددًا فصدّره مرة أخرى من مصدره.",
  failedNothing: "لم يُضَف شيء من هذا الملف. يمكنك البدء من جديد.",
  failedWhere: "الموضع",
  headerColumn: (column: string) => `يجب أن يكون عنوان العمود ${column} في صف العناوين`,
  failedWhile: "فشل أثناء",
  unknownStep: "خطوة غير معروفة",
  startAgain: "البدء من جديد",
  cancelledTitle: "أُلغي الاستيراد",
  cancelledText: "لم يُضَف شيء من هذا الملف.",
  cleanupSavedTitle: "تم حفظ الاستيراد لكن ملفات مؤقتة ما زالت على القرص",
  cleanupSavedText: "بياناتك بأمان. تعذر على تورن حذف ملفات العمل المؤقتة. يمكنك إعادة المحاولة الآن؛ وإن استمر الفشل فستُزال الملفات عند تشغيل التطبيق في المرة القادمة.",
  cleanupTitle: "تعذر تنظيف ملفات الاستيراد المؤقتة حتى الآن",
  cleanupText:
    "هذا لم يغيّر شيئًا من بيانات هذا الاستيراد. تعذر على تورن حذف ملفات العمل المؤقتة. يمكنك إعادة المحاولة الآن؛ وإن استمر الفشل فستُزال الملفات عند تشغيل التطبيق في المرة القادمة.",
  retryCleanup: "إعادة محاولة التنظيف",
  step: "الخطوة",
  reason: "الدافع",
  finding: "الملاحظة",
  genericMessage: "حدث خطأ في هذا الاستيراد.",
  replaceTitle: "استبدال الحساب الحالي",
  replaceText: "هذا الملف يخص حسابًا مختلفًا. يتطلب حفظه استبدال الحساب الحالي.",
  replaceKeeps: "الاستبدال لا يحذف أي بيانات سابقة",
  currentAccount: "الحساب الحالي",
  incomingAccount: "حساب الملف الوارد",
  cancel: "إلغاء",
  replaceAccount: "استبدال الحساب",
  accountInFile: "الحساب في الملف",
};

export const IMPORT_TEXTS: Dictionary<ImportTexts> = { en, ar };

export function useImportTexts(): ImportTexts {
  return useTexts(IMPORT_TEXTS);
}

type Bilingual = Record<string, { en: string; ar: string }>;

/** Messages of the codes a running attempt fails with. */
const ATTEMPT_MESSAGES: Bilingual = {
  HOST_BUSY: { en: "Tovren is busy. Try again in a moment.", ar: "تورن مشغول. حاول مجددًا بعد لحظة." },
  COMMIT_IN_PROGRESS: { en: "A save is already in progress. Wait for it to finish.", ar: "هناك عملية حفظ جارية بالفعل. انتظر حتى تنتهي." },
  BLOCKING_FINDINGS: { en: "This file has problems that block saving.", ar: "في هذا الملف مشكلات تمنع الحفظ." },
  ACKS_INCOMPLETE: { en: "Acknowledge every warning before saving.", ar: "أقِرّ بكل التحذيرات قبل الحفظ." },
  ATTEMPT_NOT_FOUND: { en: "This import is no longer open.", ar: "هذا الاستيراد لم يعد مفتوحًا." },
  PREVIEW_NOT_FOUND: { en: "This preview is no longer current.", ar: "هذه المعاينة لم تعد حالية." },
  PERSISTENCE_FAILURE: { en: "Tovren could not write to the workspace. Try again.", ar: "تعذر على تورن الكتابة في مساحة العمل. حاول مجددًا." },
  SOURCE_UNREADABLE: { en: "The file could not be read.", ar: "تعذرت قراءة الملف." },
  INVALID_STATE: { en: "That action is not available right now. Try again.", ar: "هذا الإجراء غير متاح الآن. حاول مجددًا." },
  IMPORT_CANCELLED: { en: "The import was cancelled.", ar: "أُلغي الاستيراد." },
  ALREADY_TERMINAL: { en: "This import has already ended.", ar: "انتهى هذا الاستيراد بالفعل." },
  HOST_UNAVAILABLE: { en: "Tovren could not reach the importer. Restart the app and try again.", ar: "تعذر على تورن الوصول إلى المستورد. أعد تشغيل التطبيق وحاول مجددًا." },
  MULTIPLE_ACCOUNTS_IN_FILE: {
    en: "The file contains more than one account. Separate transactions by account and import again.",
    ar: "يحتوي الملف على أكثر من حساب. افصل الحركات حسب الحساب ثم أعد الاستيراد.",
  },
  ACCOUNT_CHOICE_REQUIRED: { en: "Choose the current account before importing a statement.", ar: "اختر الحساب الحالي قبل استيراد ملف حركات." },
  ACCOUNT_TRANSITION_REQUIRED: { en: "Confirm account replacement to save this statement.", ar: "أكّد استبدال الحساب لحفظ هذا الملف." },
  ACCOUNT_TRANSITION_STALE: {
    en: "The account or file preview changed. Review the file again before replacement.",
    ar: "تغيّر الحساب أو معاينة الملف. راجع الملف من جديد قبل الاستبدال.",
  },
  CONTACT_RESTORATION_REQUIRED: {
    en: "Tovren still needs the removed-contacts decision for this import.",
    ar: "ما زال تورن ينتظر قرار الاستعادة لجهات الاتصال المحذوفة.",
  },
};

/** Messages of the codes a start fails with. */
const START_MESSAGES: Bilingual = {
  IMPORT_IN_PROGRESS: { en: "Another import is already open. Finish or cancel it first.", ar: "هناك استيراد آخر مفتوح. أنهِه أو ألغِه أولًا." },
  HOST_BUSY: ATTEMPT_MESSAGES.HOST_BUSY!,
  HOST_UNAVAILABLE: ATTEMPT_MESSAGES.HOST_UNAVAILABLE!,
  ACCOUNT_CHOICE_REQUIRED: ATTEMPT_MESSAGES.ACCOUNT_CHOICE_REQUIRED!,
  UNSUPPORTED_KIND: { en: "This kind of import is not supported.", ar: "هذا النوع من الاستيراد غير مدعوم." },
  SOURCE_UNREADABLE: { en: "The file could not be read. Close any program using it and try again.", ar: "تعذرت قراءة الملف. أغلق أي برنامج يستخدمه وحاول مجددًا." },
};

/** The message of a running attempt's failure code, or null when the code
 * has none of its own. */
export function attemptMessage(code: string, language: Language): string | null {
  return ATTEMPT_MESSAGES[code]?.[language] ?? null;
}

export function startMessage(code: string, language: Language): string | null {
  return START_MESSAGES[code]?.[language] ?? null;
}

/** Elapsed milliseconds as minutes and seconds, each at least two digits. */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}
