/** The maintenance page's texts (the re-evaluation controls, the history and
 * its detail sheet), in Arabic and English. */
import { Dictionary, useTexts } from "../shell/texts";
import type { ErrorKey, HeadingKey, OutcomeKey, Trigger } from "./reevaluationRules";

interface MaintenanceTexts {
  // The controls.
  label: string;
  headings: Record<HeadingKey, string>;
  requiredBody: string;
  currentBody: string;
  runningHelp: string;
  adopt: string;
  adoptHelp: string;
  otherOperations: string;
  rebuild: string;
  rebuildHelp: string;
  progressLabel: string;
  /** Before the count of a run whose total is not known. */
  workDone: string;
  cancel: string;
  closeNote: string;
  cancelling: string;
  publishing: string;
  pastCancel: string;
  outcomes: Record<OutcomeKey, string>;
  errors: Record<ErrorKey, string>;
  dismiss: string;
  unobserved: string;
  retry: string;
  workspaceRules: string;
  applicationRules: string;
  // The page.
  title: string;
  description: string;
  historySection: string;
  activitySection: string;
  // The history.
  historyDescription: string;
  triggerFilter: string;
  anyTrigger: string;
  triggers: Record<Trigger, string>;
  empty: string;
  emptyFiltered: string;
  caption: string;
  finished: string;
  startedBy: string;
  transactionsEvaluated: string;
  phonesEvaluated: string;
  details: string;
  showDetails: string;
  showDetailsOf: (finished: string) => string;
  // The detail sheet.
  sheetTitle: string;
  detailDescription: string;
  started: string;
  transactionChanges: string;
  keyChanges: string;
  byMatchState: string;
  account: string;
  matchState: string;
  before: string;
  after: string;
  countsTruncated: string;
  dashNote: string;
  phonesByClass: string;
  classification: string;
  phoneKinds: Record<"valid" | "invalid" | "unsupported" | "ambiguous" | "unclassified", string>;
  rulesBefore: string;
  rulesAfter: string;
  contactsImport: string;
  decisionEvent: string;
  changedKeys: string;
  number: string;
  newKey: string;
  keysTruncated: string;
  revisions: string;
  fingerprintBefore: string;
  fingerprintAfter: string;
}

const texts: Dictionary<MaintenanceTexts> = {
  en: {
    label: "Re-evaluation",
    headings: {
      loading: "Loading rule state…",
      required: "Updating matching results automatically",
      current: "Matching results are current",
      running: "A re-evaluation is running",
      outcomeTitle: "Review the result",
      attention: "A re-evaluation needs your attention",
    },
    requiredBody: "Matching rules changed. Results update automatically after unlock.",
    currentBody: "The rules used for matching are the ones this workspace was evaluated with.",
    runningHelp: "Updating matching results. The updated results will appear when this finishes.",
    adopt: "Adopt equivalent rules",
    adoptHelp: "Adoption records equivalent rules without changing phone classifications or matching results.",
    otherOperations: "Other operations",
    rebuild: "Rebuild matching results",
    rebuildHelp: "Recalculates every phone classification and matching result from the imported files, even when the rules have not changed.",
    progressLabel: "Job progress",
    workDone: "Work steps done:",
    cancel: "Cancel job",
    closeNote: "While results are being published, the window cannot be closed. Wait for the job to finish.",
    cancelling: "Cancelling…",
    publishing: "Publishing…",
    pastCancel: "Publication has started; cancellation is no longer available.",
    outcomes: {
      completed: "Re-evaluation completed.",
      cancelled: "Re-evaluation cancelled. No changes were published.",
      failed: "Re-evaluation failed.",
      unknownOutcome: "The publication outcome is unknown. Refresh the workspace before retrying.",
      stale: "The workspace changed. Refresh and try again.",
      unchanged: "Matching rules are unchanged. Rules re-evaluation is unnecessary; no changes were saved.",
    },
    errors: {
      busy: "Workspace busy, try again.",
      stale: "The workspace changed. Refresh and try again.",
      unchanged: "Matching rules are unchanged. Rules re-evaluation is unnecessary; no changes were saved.",
      failed: "Re-evaluation failed.",
    },
    dismiss: "Dismiss outcome",
    unobserved: "Contact with the running re-evaluation was lost. The job is kept; retry to reconnect, or cancel it.",
    retry: "Retry",
    workspaceRules: "Workspace rules",
    applicationRules: "Application rules",
    title: "Maintenance",
    description: "Whether matching results are up to date, what each re-evaluation changed, and the job that is running now.",
    historySection: "Re-evaluation history",
    activitySection: "Recent activity",
    historyDescription: "Every re-evaluation, newest first. Counts are a record of that moment, not today's state.",
    triggerFilter: "What started it",
    anyTrigger: "Any",
    triggers: {
      ContactImport: "A contacts import",
      ResolutionAction: "A decision on a shared number",
      ExplicitRules: "Re-evaluation of changed rules",
      ExplicitRebuild: "A full rebuild",
      ContactCorrection: "A contact correction",
    },
    empty: "No re-evaluation has run yet.",
    emptyFiltered: "No re-evaluation was started by this.",
    caption: "Re-evaluations",
    finished: "Finished",
    startedBy: "Started by",
    transactionsEvaluated: "Transactions evaluated",
    phonesEvaluated: "Phone numbers evaluated",
    details: "Details",
    showDetails: "Show details",
    showDetailsOf: (finished) => `Show details, finished ${finished}`,
    sheetTitle: "Re-evaluation",
    detailDescription: "What changed, before and after. These counts are historical.",
    started: "Started",
    transactionChanges: "Transactions whose matching changed",
    keyChanges: "Shared numbers that changed",
    byMatchState: "Transactions by match state",
    account: "Account",
    matchState: "Match state",
    before: "Before",
    after: "After",
    countsTruncated: "More counts exist than are shown.",
    dashNote: "A dash means no count was recorded for that side.",
    phonesByClass: "Phone numbers by classification",
    classification: "Classification",
    phoneKinds: { valid: "Usable", invalid: "Not usable", unsupported: "Unsupported format", ambiguous: "Ambiguous", unclassified: "Not classified yet" },
    rulesBefore: "Rules before",
    rulesAfter: "Rules after",
    contactsImport: "Contacts import",
    decisionEvent: "Decision event",
    changedKeys: "Shared numbers whose matching changed",
    number: "Number",
    newKey: "New",
    keysTruncated: "More changes exist than are shown.",
    revisions: "Workspace revisions (before, after)",
    fingerprintBefore: "Fingerprint before",
    fingerprintAfter: "Fingerprint after",
  },
  ar: {
    label: "إعادة التقييم",
    headings: {
      loading: "جارٍ تحميل حالة القواعد…",
      required: "تُحدّث نتائج المطابقة تلقائيًا",
      current: "نتائج المطابقة محدّثة",
      running: "إعادة تقييم جارية",
      outcomeTitle: "راجع نتيجة المهمة",
      attention: "إعادة تقييم تحتاج انتباهك",
    },
    requiredBody: "تغيّرت قواعد المطابقة. تُحدّث النتائج تلقائيًا بعد فتح مساحة العمل.",
    currentBody: "قواعد المطابقة هي نفسها التي قُيّمت بها مساحة العمل.",
    runningHelp: "جارٍ تحديث نتائج المطابقة. ستظهر النتائج المحدّثة عند اكتمال العملية.",
    adopt: "اعتماد القواعد المكافئة",
    adoptHelp: "يسجل الاعتماد القواعد المكافئة دون تغيير تصنيفات الهواتف أو نتائج المطابقة.",
    otherOperations: "عمليات أخرى",
    rebuild: "إعادة بناء نتائج المطابقة",
    rebuildHelp: "تعيد حساب جميع تصنيفات الهواتف ونتائج المطابقة من الملفات المستوردة، حتى إذا لم تتغير القواعد.",
    progressLabel: "تقدم المهمة",
    workDone: "خطوات العمل المنجزة:",
    cancel: "إلغاء المهمة",
    closeNote: "أثناء نشر النتائج لا يمكن إغلاق النافذة. انتظر حتى تنتهي المهمة.",
    cancelling: "جارٍ الإلغاء…",
    publishing: "جارٍ النشر…",
    pastCancel: "بدأ النشر؛ لم يعد الإلغاء متاحًا.",
    outcomes: {
      completed: "اكتملت إعادة التقييم.",
      cancelled: "أُلغيت إعادة التقييم. لم تُنشر أي تغييرات.",
      failed: "فشلت إعادة التقييم.",
      unknownOutcome: "نتيجة النشر غير معروفة. حدّث مساحة العمل قبل إعادة المحاولة.",
      stale: "تغيرت مساحة العمل. حدّث الحالة وحاول مجددًا.",
      unchanged: "لم تتغير قواعد المطابقة. لا حاجة إلى إعادة تقييم القواعد، ولم تُحفظ أي تغييرات.",
    },
    errors: {
      busy: "مساحة العمل مشغولة، حاول مجددًا.",
      stale: "تغيرت مساحة العمل. حدّث الحالة وحاول مجددًا.",
      unchanged: "لم تتغير قواعد المطابقة. لا حاجة إلى إعادة تقييم القواعد، ولم تُحفظ أي تغييرات.",
      failed: "فشلت إعادة التقييم.",
    },
    dismiss: "إغلاق نتيجة المهمة",
    unobserved: "انقطع الاتصال بمهمة إعادة التقييم الجارية. بقيت المهمة محفوظة؛ استخدم إعادة المحاولة لاستعادة الاتصال، أو الإلغاء لإيقافها.",
    retry: "إعادة المحاولة",
    workspaceRules: "قواعد مساحة العمل",
    applicationRules: "قواعد التطبيق",
    title: "الصيانة",
    description: "هل نتائج المطابقة محدّثة، وماذا غيّرت كل إعادة تقييم، والمهمة الجارية الآن.",
    historySection: "سجل إعادة التقييم",
    activitySection: "النشاط الأخير",
    historyDescription: "كل عمليات إعادة التقييم من الأحدث. الأعداد سجل لتلك اللحظة، وليست حالة اليوم.",
    triggerFilter: "ما الذي بدأها",
    anyTrigger: "أي سبب",
    triggers: {
      ContactImport: "استيراد جهات اتصال",
      ResolutionAction: "قرار على رقم مشترك",
      ExplicitRules: "إعادة تقييم القواعد المتغيرة",
      ExplicitRebuild: "إعادة بناء كاملة",
      ContactCorrection: "تصحيح جهة اتصال",
    },
    empty: "لم تُجرَ أي إعادة تقييم بعد.",
    emptyFiltered: "لم تبدأ أي إعادة تقييم بهذا السبب.",
    caption: "عمليات إعادة التقييم",
    finished: "وقت الانتهاء",
    startedBy: "ما الذي بدأها",
    transactionsEvaluated: "المعاملات المقيّمة",
    phonesEvaluated: "أرقام الهواتف المقيّمة",
    details: "التفاصيل",
    showDetails: "عرض التفاصيل",
    showDetailsOf: (finished) => `عرض التفاصيل، انتهت ${finished}`,
    sheetTitle: "إعادة التقييم",
    detailDescription: "ما الذي تغيّر، قبل وبعد. هذه الأعداد تاريخية.",
    started: "وقت البدء",
    transactionChanges: "المعاملات التي تغيّرت مطابقتها",
    keyChanges: "الأرقام المشتركة التي تغيّرت",
    byMatchState: "المعاملات حسب حالة المطابقة",
    account: "الحساب",
    matchState: "حالة المطابقة",
    before: "قبل",
    after: "بعد",
    countsTruncated: "توجد أعداد أخرى غير معروضة.",
    dashNote: "الشرطة تعني أنه لم يُسجَّل عدد لذلك الجانب.",
    phonesByClass: "أرقام الهواتف حسب التصنيف",
    classification: "التصنيف",
    phoneKinds: { valid: "قابل للاستخدام", invalid: "غير قابل للاستخدام", unsupported: "صيغة غير مدعومة", ambiguous: "ملتبس", unclassified: "لم يُصنَّف بعد" },
    rulesBefore: "القواعد قبل",
    rulesAfter: "القواعد بعد",
    contactsImport: "استيراد جهات الاتصال",
    decisionEvent: "حدث القرار",
    changedKeys: "الأرقام المشتركة التي تغيّرت مطابقتها",
    number: "الرقم",
    newKey: "جديد",
    keysTruncated: "توجد تغييرات أخرى غير معروضة.",
    revisions: "مراجعات مساحة العمل (قبل، بعد)",
    fingerprintBefore: "البصمة قبل",
    fingerprintAfter: "البصمة بعد",
  },
};

export function useMaintenanceTexts(): MaintenanceTexts {
  return useTexts(texts);
}
