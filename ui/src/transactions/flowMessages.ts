/**
 * The messages of the transaction views' flows (the quick save of a
 * transaction's number, and the instant-sale approval, revocation and bulk
 * approval), by outcome code; any other code, and a failure without a code
 * text (UNKNOWN), takes the default message.
 */
import type { Language } from "../shell/preferences";

const FLOW_MESSAGES: Record<string, Record<Language, string>> = {
  INSTANT_SALE_NOT_ELIGIBLE: { en: "This transaction cannot be approved as an instant sale. Nothing was changed.", ar: "لا يمكن اعتماد هذه المعاملة كبيع فوري. لم يتغير شيء." },
  INSTANT_SALE_ALREADY_APPROVED: { en: "This transaction is already approved. Nothing was changed.", ar: "هذه المعاملة معتمدة مسبقًا. لم يتغير شيء." },
  INSTANT_SALE_NOT_APPROVED: { en: "This transaction is not approved, so there is nothing to revoke.", ar: "هذه المعاملة غير معتمدة، فلا يوجد ما يُلغى." },
  INSTANT_SALE_SUMMARY_MISMATCH: { en: "The selection changed after the preview. Nothing was changed. Preview again.", ar: "تغيّر التحديد بعد المعاينة. لم يتغير شيء. عاين مجددًا." },
  INSTANT_SALE_BATCH_TOO_LARGE: { en: "Select at most 200 transactions at a time.", ar: "حدّد 200 معاملة على الأكثر في كل مرة." },
  INSTANT_SALE_OUTCOME_UNKNOWN: { en: "We could not confirm whether the change was saved. Reload to check.", ar: "تعذّر التأكد من حفظ التغيير. أعد التحميل للتحقق." },
  CONTACT_QUICK_SAVE_INELIGIBLE: { en: "This number can no longer be saved from this transaction. Nothing was changed.", ar: "لم يعد ممكنًا حفظ هذا الرقم من هذه المعاملة. لم يتغير شيء." },
  CONTACT_NAME_INVALID: { en: "Enter a name of 1 to 128 characters without control characters.", ar: "اكتب اسمًا من 1 إلى 128 حرفًا دون رموز تحكم." },
  VIEW_STALE: { en: "The data changed since this opened. Nothing was changed. Close and try again.", ar: "تغيّرت البيانات منذ فتح هذا. لم يتغير شيء. أغلق وحاول مجددًا." },
  STALE_PREVIEW: { en: "The data changed after the preview. Nothing was saved. Preview again.", ar: "تغيّرت البيانات بعد المعاينة. لم يُحفظ شيء. عاين مجددًا." },
  MATCH_STATE_NOT_CURRENT: { en: "Matching results are updating automatically. Nothing was changed.", ar: "تُحدّث نتائج المطابقة تلقائيًا. لم يتغير شيء." },
  WORKSPACE_BUSY: { en: "The workspace is busy. Try again in a moment. Nothing was changed.", ar: "مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء." },
};

const DEFAULT_MESSAGE: Record<Language, string> = {
  en: "The action could not be completed. Nothing was changed.",
  ar: "تعذّر إكمال الإجراء. لم يتغير شيء.",
};

/** Whether `code` has a message of its own (not the default). */
export function hasFlowMessage(code: string): boolean {
  return Object.prototype.hasOwnProperty.call(FLOW_MESSAGES, code);
}

export function flowMessage(code: string, language: Language): string {
  return (hasFlowMessage(code) ? FLOW_MESSAGES[code] : DEFAULT_MESSAGE)![language];
}

/** Outcome codes after which the write may or may not have been saved. */
export function outcomeUnknown(code: string): boolean {
  return code === "INSTANT_SALE_OUTCOME_UNKNOWN" || code === "COMMIT_OUTCOME_UNKNOWN";
}
