/** Texts of the conflicts list and the decision log, the names of the
 * resolution states, and what a decided number no contact holds is listed
 * for. */
import { useCallback } from "react";
import { Dictionary, useTexts } from "../shell/texts";
import type { Standing } from "./keyReview";

const texts = {
  en: {
    title: "Conflicts",
    subtitle: "Phone numbers held by more than one contact, and numbers you have made a decision on.",
    help: "A conflict means one phone number is held by several contacts. Tovren never merges, changes or deletes contacts.",
    cardDecision: "Needs your decision",
    cardReview: "Needs re-confirmation",
    cardResolved: "Resolved",
    cardAll: "All numbers",
    gainedBadge: "Gained another contact",
    gainedIncomplete: "The check for new contacts is incomplete: more pages are still loading.",
    gainedUnavailable: "The check for new contacts is unavailable.",
    truncated: "This list is cut at its limit. The full evidence is available in the backend pages.",
    whatToShow: "What to show",
    sharedNumbers: "Shared numbers",
    decisionLog: "Decision log",
    filterShared: "Filter shared numbers",
    numberReview: "Number review",
    number: "Number",
    contacts: "Contacts",
    status: "Status",
    transactions: "Transactions",
    nothingHere: "Nothing here.",
    listFailed: "The list could not be loaded.",
    retry: "Retry",
    review: (key: string) => `Review ${key}`,
    date: "Date",
    contactWhenDecided: "Contact when decided",
    contactsThenNow: "Contacts (then, now)",
    decisionNo: "Decision no.",
    current: "Current",
    ruleSet: "Rule set",
    replaces: "Replaces",
    yes: "Yes",
    no: "No",
    showTechnical: "Show technical columns",
    hideTechnical: "Hide technical columns",
    noDecisions: "No decisions yet.",
    removedContact: "Removed",
  },
  ar: {
    title: "التعارضات",
    subtitle: "أرقام هواتف تحملها أكثر من جهة اتصال، وأرقام اتخذت بشأنها قرارًا.",
    help: "التعارض يعني أن رقم هاتف واحدًا تحمله عدة جهات اتصال. تورن لا يدمج جهات الاتصال ولا يعدّلها ولا يحذفها أبدًا.",
    cardDecision: "يحتاج قرارك",
    cardReview: "يحتاج إعادة تأكيد",
    cardResolved: "محلول",
    cardAll: "كل الأرقام",
    gainedBadge: "اكتسب جهة اتصال أخرى",
    gainedIncomplete: "فحص جهات الاتصال الجديدة غير مكتمل: ما زالت صفحات أخرى قيد التحميل.",
    gainedUnavailable: "فحص جهات الاتصال الجديدة غير متاح.",
    truncated: "القائمة مقطوعة عند حدها الأقصى. الدليل الكامل متاح في صفحات الخلفية.",
    whatToShow: "ما يُعرض",
    sharedNumbers: "الأرقام المشتركة",
    decisionLog: "سجل القرارات",
    filterShared: "تصفية الأرقام المشتركة",
    numberReview: "مراجعة الرقم",
    number: "الرقم",
    contacts: "جهات الاتصال",
    status: "الحالة",
    transactions: "المعاملات",
    nothingHere: "لا شيء هنا.",
    listFailed: "تعذّر تحميل القائمة.",
    retry: "إعادة المحاولة",
    review: (key: string) => `مراجعة الرقم ${key}`,
    date: "التاريخ",
    contactWhenDecided: "جهة الاتصال عند القرار",
    contactsThenNow: "جهات الاتصال (حينها، الآن)",
    decisionNo: "رقم القرار",
    current: "حالي",
    ruleSet: "مجموعة القواعد",
    replaces: "يستبدل",
    yes: "نعم",
    no: "لا",
    showTechnical: "إظهار الأعمدة التقنية",
    hideTechnical: "إخفاء الأعمدة التقنية",
    noDecisions: "لا توجد قرارات بعد.",
    removedContact: "مُزالة",
  },
} satisfies Dictionary<Record<string, unknown>>;

export type ConflictTexts = (typeof texts)["en"];

export function useConflictTexts(): ConflictTexts {
  return useTexts(texts as Dictionary<ConflictTexts>);
}

const stateNames: Dictionary<Record<string, string>> = {
  en: { NoResolution: "Needs your decision", Active: "Resolved by your decision", NeedsReview: "Needs re-confirmation", Revoked: "Revoked", Superseded: "Replaced" },
  ar: { NoResolution: "يحتاج قرارك", Active: "محلول بقرارك", NeedsReview: "يحتاج إعادة تأكيد", Revoked: "ملغى", Superseded: "مستبدَل" },
};

/** The name of a resolution state; an unknown state shows its own text. */
export function useStateName(): (state: string) => string {
  const names = useTexts(stateNames);
  return useCallback((state: string) => names[state] ?? state, [names]);
}

const standingNames: Dictionary<Record<Standing, string>> = {
  en: { waiting: "No contact holds it; your decision waits", revokedRecord: "The record of a revoked decision; nothing left to do", nothingToDecide: "No contact holds it; nothing to decide" },
  ar: { waiting: "لا تحمله أي جهة اتصال؛ قرارك ينتظر", revokedRecord: "سجل قرار ملغى؛ لا يبقى ما تفعله", nothingToDecide: "لا تحمله أي جهة اتصال؛ لا يبقى ما تقرّره" },
};

/** What a number that no contact holds is listed for, or, never decided,
 * what its review says it is. */
export function useStandingName(): (standing: Standing) => string {
  const names = useTexts(standingNames);
  return useCallback((standing: Standing) => names[standing], [names]);
}
