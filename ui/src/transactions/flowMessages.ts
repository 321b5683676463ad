/**
 * The messages of the transaction views' flows (the quick save of a
 * transaction's number, and the instant-sale approval, revocation and bulk
 * approval): one text per refusal code, the default for any other code (a
 * failure without a code text counts as UNKNOWN, which takes the default).
 */
import type { Language } from "../shell/preferences";

const MESSAGES: Record<Language, Record<string, string>> = {
  en: {
    INSTANT_SALE_NOT_ELIGIBLE: "This transaction cannot be approved as an instant sale. Nothing was changed.",
    INSTANT_SALE_ALREADY_APPROVED: "This transaction is already approved. Nothing was changed.",
    INSTANT_SALE_NOT_APPROVED: "This transaction is not approved, so there is nothing to revoke.",
    INSTANT_SALE_SUMMARY_MISMATCH: "The selection changed after the preview. Nothing was changed. Preview again.",
    INSTANT_SALE_BATCH_TOO_LARGE: "Select at most 200 transactions at a time.",
    INSTANT_SALE_OUTCOME_UNKNOWN: "We could not confirm whether the change was saved. Reload to check.",
    CONTACT_QUICK_SAVE_INELIGIBLE: "This number can no longer be saved from this transaction. Nothing was changed.",
    CONTACT_NAME_INVALID: "Enter a name of 1 to 128 characters without control characters.",
    VIEW_STALE: "The data changed since this opened. Nothing was changed. Close and try again.",
    STALE_PREVIEW: "The data changed after the preview. Nothing was saved. Preview again.",
    MATCH_STATE_NOT_CURRENT: "Matching results are updating automatically. Nothing was changed.",
    WORKSPACE_BUSY: "The workspace is busy. Try again in a moment. Nothing was changed.",
  },
  ar: {
    INSTANT_SALE_NOT_ELIGIBLE: "لا يمكن اعتماد هذه المعاملة كبيع فوري. لم يتغير شيء.",
    INSTANT_SALE_ALREADY_APPROVED: "هذه المعاملة معتمدة مسبقًا. لم يتغير شيء.",
    INSTANT_SALE_NOT_APPROVED: "هذه المعاملة غير معتمدة، فلا يوجد ما يُلغى.",
    INSTANT_SALE_SUMMARY_MISMATCH: "تغيّر التحديد بعد المعاينة. لم يتغير شيء. عاين مجددًا.",
    INSTANT_SALE_BATCH_TOO_LARGE: "حدّد 200 معاملة على الأكثر في كل مرة.",
    INSTANT_SALE_OUTCOME_UNKNOWN: "تعذّر التأكد من حفظ التغيير. أعد التحميل للتحقق.",
    CONTACT_QUICK_SAVE_INELIGIBLE: "لم يعد ممكنًا حفظ هذا الرقم من هذه المعاملة. لم يتغير شيء.",
    CONTACT_NAME_INVALID: "اكتب اسمًا من 1 إلى 128 حرفًا دون رموز تحكم.",
    VIEW_STALE: "تغيّرت البيانات منذ فتح هذا. لم يتغير شيء. أغلق وحاول مجددًا.",
    STALE_PREVIEW: "تغيّرت البيانات بعد المعاينة. لم يُحفظ شيء. عاين مجددًا.",
    MATCH_STATE_NOT_CURRENT: "تُحدّث نتائج المطابقة تلقائياً. لم يتغير شيء.",
    WORKSPACE_BUSY: "مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء.",
  },
};

const DEFAULT_MESSAGE: Record<Language, string> = {
  en: "The action could not be completed. Nothing was changed.",
  ar: "تعذّر إكمال الإجراء. لم يتغير شيء.",
};

/** Whether `code` has a message of its own (not the default). */
export function hasFlowMessage(code: string): boolean {
  return code in MESSAGES.en;
}

export function flowMessage(code: string, language: Language): string {
  return MESSAGES[language][code] ?? DEFAULT_MESSAGE[language];
}
