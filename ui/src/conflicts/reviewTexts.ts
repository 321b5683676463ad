/** Texts of the key review: headlines, decisions and their confirmations,
 * the messages of the apply's codes, event and phone-label names. */
import type { Language } from "../shell/preferences";
import { Dictionary, useTexts } from "../shell/texts";
import type { Headline, DecisionAction, PhoneLabel } from "./keyReview";

interface ActionTexts {
  button: string;
  summary: string;
  detail: string;
}

const texts = {
  en: {
    rulesStale: "Matching rules changed. Results update automatically; decisions are temporarily unavailable.",
    neverByName: "Tovren never decides by name. Choosing one contact never merges, changes or deletes another.",
    staleReload: "This number changed after the review loaded. Nothing was changed. Reload the review, then confirm again.",
    truncated: "This list is cut at its limit. The full evidence is available in the backend pages.",
    headlines: {
      undecided: "The number {number} is held by {holders}. Choose the right contact.",
      held: "The number {number} is held by {holders}.",
      resolved: "The number {number} is attributed to {contact} by your decision.",
      needsReview: "Your decision for {number} is on hold because matching rules changed. Re-confirm {contact} or choose another contact.",
      needsReviewNoContact: "Your decision for {number} is on hold because matching rules changed.",
      holdersChanged: "Your decision for {number} is on hold because the contacts holding it changed. Re-confirm {contact} or choose another contact.",
      holdersChangedNoContact: "Your decision for {number} is on hold because the contacts holding it changed.",
      revoked: "Your decision for {number} was revoked.",
    } satisfies Record<Headline, string>,
    actions: {
      activate: {
        button: "Attribute to the selected contact",
        summary: "Attribute {number} to {contact}?",
        detail: "Nothing is merged, changed or deleted. Every contact keeps all its phones.",
      },
      change: {
        button: "Change to the selected contact",
        summary: "Change the decision for {number} to {contact}?",
        detail: "The current decision is replaced and linked to the new one.",
      },
      reconfirm: {
        button: "Re-confirm the same contact",
        summary: "Re-confirm {contact} for {number}?",
        detail: "A new active decision is created for the same contact. The current decision is replaced and linked to it.",
      },
      revoke: {
        button: "Revoke the decision",
        summary: "Revoke the decision for {number}?",
        detail: "The transactions return to the state their contacts imply.",
      },
    } satisfies Record<DecisionAction, ActionTexts>,
    events: { Activated: "Activated", NeedsReview: "Put on hold", Superseded: "Replaced", Revoked: "Revoked", CarriedForward: "Carried forward" } as Record<string, string>,
    phoneLabels: { CELL: "Mobile", HOME: "Home", WORK: "Work" } satisfies Record<PhoneLabel, string>,
    origins: { Transaction: "Transaction", Contact: "Contact" } as Record<string, string>,
    uncertain: "We could not confirm whether the change was saved. Reload the review to check.",
    loading: "Loading…",
    reload: "Reload",
    retry: "Retry",
    reviewFailed: "The review could not be loaded.",
    contacts: "Contacts",
    contactsAdded: "Contacts added after your decision",
    yourDecision: "Your decision",
    chooseTitle: "Choose the contact this number belongs to.",
    holdersTitle: "Contacts with this number",
    chooseFirst: "Choose a contact above first.",
    noAction: "No action is available for this number.",
    currentChoice: "Your current choice",
    addedAfter: "Added after your decision",
    none: "None",
    loadMore: "Load more contacts",
    holdersCut: "Only the first contacts are shown. Load more to choose any current holder.",
    moreFailed: "More contacts could not be loaded.",
    willChange: "transactions will change",
    confirm: "Confirm",
    cancel: "Cancel",
    working: "Working…",
    done: "Done.",
    updated: "Transactions updated",
    technical: "Technical details",
    affected: "Affected transactions",
    viewAll: "View all",
    showFewer: "Show fewer",
    noAffected: "No affected transactions.",
    transactionNo: "Transaction no.",
    dateTime: "Date and time",
    amount: "Amount",
    status: "Status",
    history: "Decision history",
    decision: "Decision",
    replacesDecision: "Replaces decision",
    activeSince: "Active since",
    ruleSet: "Rule set",
    contactsWhenDecided: "Contacts when decided",
    eventsTitle: "Events",
    spellings: "How this number was written",
    timesSeen: "Times seen",
    evidence: "Technical evidence",
    generation: "Number generation",
    revision: "Review revision",
    contactRecords: "Contact records",
    contactNo: "Contact no.",
    sameNameNos: "Same-name contact nos.",
    close: "Close",
  },
  ar: {
    rulesStale: "تغيّرت قواعد المطابقة. تُحدّث النتائج تلقائياً؛ القرارات غير متاحة مؤقتاً.",
    neverByName: "تورن لا يقرر بالاسم أبدًا. اختيار جهة اتصال لا يدمج الأخرى ولا يعدّلها ولا يحذفها.",
    staleReload: "تغيّر هذا الرقم بعد تحميل المراجعة. لم يتغير شيء. أعد تحميل المراجعة ثم أكّد من جديد.",
    truncated: "القائمة مقطوعة عند حدها الأقصى. الدليل الكامل متاح في صفحات الخلفية.",
    headlines: {
      undecided: "الرقم {number} تحمله {holders}. اختر الجهة الصحيحة.",
      held: "الرقم {number} تحمله {holders}.",
      resolved: "الرقم {number} منسوب إلى {contact} بقرارك.",
      needsReview: "قرارك بشأن الرقم {number} متوقف لأن قواعد المطابقة تغيّرت. أكّد {contact} من جديد أو اختر جهة أخرى.",
      needsReviewNoContact: "قرارك بشأن الرقم {number} متوقف لأن قواعد المطابقة تغيّرت.",
      holdersChanged: "قرارك بشأن الرقم {number} متوقف لأن جهات الاتصال التي تحمله تغيّرت. أكّد {contact} من جديد أو اختر جهة أخرى.",
      holdersChangedNoContact: "قرارك بشأن الرقم {number} متوقف لأن جهات الاتصال التي تحمله تغيّرت.",
      revoked: "أُلغي قرارك بشأن الرقم {number}.",
    } satisfies Record<Headline, string>,
    actions: {
      activate: {
        button: "نسب الرقم إلى الجهة المحددة",
        summary: "نسب الرقم {number} إلى {contact}؟",
        detail: "لا يُدمج شيء ولا يُعدَّل ولا يُحذف. تحتفظ كل جهة اتصال بكل هواتفها.",
      },
      change: {
        button: "التغيير إلى الجهة المحددة",
        summary: "تغيير قرار الرقم {number} إلى {contact}؟",
        detail: "يُستبدل القرار الحالي ويُربط بالقرار الجديد.",
      },
      reconfirm: {
        button: "تأكيد الجهة نفسها من جديد",
        summary: "تأكيد {contact} من جديد للرقم {number}؟",
        detail: "يُنشأ قرار نشط جديد لجهة الاتصال نفسها، ويُستبدل القرار الحالي ويُربط به.",
      },
      revoke: {
        button: "إلغاء القرار",
        summary: "إلغاء قرار الرقم {number}؟",
        detail: "تعود المعاملات إلى الحالة التي تقتضيها جهات اتصالها.",
      },
    } satisfies Record<DecisionAction, ActionTexts>,
    events: { Activated: "فُعّل", NeedsReview: "أُوقف", Superseded: "استُبدل", Revoked: "أُلغي", CarriedForward: "رُحّل" } as Record<string, string>,
    phoneLabels: { CELL: "جوال", HOME: "المنزل", WORK: "العمل" } satisfies Record<PhoneLabel, string>,
    origins: { Transaction: "معاملة", Contact: "جهة اتصال" } as Record<string, string>,
    uncertain: "تعذّر التأكد مما إذا كان التغيير قد حُفظ. أعد تحميل المراجعة للتحقق.",
    loading: "جارٍ التحميل…",
    reload: "إعادة التحميل",
    retry: "إعادة المحاولة",
    reviewFailed: "تعذّر تحميل المراجعة.",
    contacts: "جهات الاتصال",
    contactsAdded: "جهات اتصال أُضيفت بعد قرارك",
    yourDecision: "قرارك",
    chooseTitle: "اختر جهة الاتصال التي يعود إليها هذا الرقم.",
    holdersTitle: "جهات الاتصال بهذا الرقم",
    chooseFirst: "اختر جهة اتصال أعلاه أولاً.",
    noAction: "لا يوجد إجراء متاح لهذا الرقم.",
    currentChoice: "اختيارك الحالي",
    addedAfter: "أُضيفت بعد قرارك",
    none: "لا يوجد",
    loadMore: "تحميل المزيد من جهات الاتصال",
    holdersCut: "تُعرض جهات الاتصال الأولى فقط. حمّل المزيد لتختار أي حامل حالي.",
    moreFailed: "تعذّر تحميل المزيد من جهات الاتصال.",
    willChange: "معاملات ستتغير",
    confirm: "تأكيد",
    cancel: "إلغاء",
    working: "جارٍ التنفيذ…",
    done: "تم.",
    updated: "المعاملات المحدّثة",
    technical: "تفاصيل تقنية",
    affected: "المعاملات المتأثرة",
    viewAll: "عرض الكل",
    showFewer: "عرض أقل",
    noAffected: "لا توجد معاملات متأثرة.",
    transactionNo: "رقم المعاملة",
    dateTime: "التاريخ والوقت",
    amount: "المبلغ",
    status: "الحالة",
    history: "تاريخ القرارات",
    decision: "القرار",
    replacesDecision: "يستبدل القرار",
    activeSince: "نشط منذ",
    ruleSet: "مجموعة القواعد",
    contactsWhenDecided: "جهات الاتصال عند القرار",
    eventsTitle: "الأحداث",
    spellings: "كيف كُتب هذا الرقم",
    timesSeen: "مرات الظهور",
    evidence: "الدليل التقني",
    generation: "جيل الرقم",
    revision: "إصدار المراجعة",
    contactRecords: "سجلات جهات الاتصال",
    contactNo: "رقم جهة الاتصال",
    sameNameNos: "أرقام جهات الاتصال بالاسم نفسه",
    close: "إغلاق",
  },
} satisfies Dictionary<Record<string, unknown>>;

export type ReviewTexts = (typeof texts)["en"];

export function useReviewTexts(): ReviewTexts {
  return useTexts(texts as Dictionary<ReviewTexts>);
}

/** The messages of resolution_apply's codes (REVIEW_STALE and the
 * uncertain outcomes are shown otherwise). */
const APPLY_MESSAGES: Record<string, Record<Language, string>> = {
  RESOLUTION_HOLDER_INVALID: { en: "The chosen contact no longer has this number. Nothing was changed.", ar: "جهة الاتصال المختارة لم تعد تحمل هذا الرقم. لم يتغير شيء." },
  RESOLUTION_ACTION_INVALID: { en: "This action is not allowed in the current state. Nothing was changed.", ar: "هذا الإجراء غير مسموح في الحالة الحالية. لم يتغير شيء." },
  WORKSPACE_BUSY: { en: "The workspace is busy. Try again in a moment. Nothing was changed.", ar: "مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء." },
  REEVALUATION_REQUIRED: { en: "Matching results are updating automatically. Nothing was changed.", ar: "تُحدّث نتائج المطابقة تلقائياً. لم يتغير شيء." },
  RESOLUTION_ACTIVATION_WITNESS_INVALID: { en: "This number's matching results are not current. Nothing was changed.", ar: "نتائج المطابقة لهذا الرقم غير محدّثة. لم يتغير شيء." },
  INVALID_RESOLUTION_REQUEST: { en: "The request is not valid. Nothing was changed.", ar: "الطلب غير صالح. لم يتغير شيء." },
};

const DEFAULT_APPLY_MESSAGE: Record<Language, string> = { en: "The action could not be completed. Nothing was changed.", ar: "تعذّر إكمال الإجراء. لم يتغير شيء." };

export function applyMessage(code: string, language: Language): string {
  return (APPLY_MESSAGES[code] ?? DEFAULT_APPLY_MESSAGE)[language];
}
