/** Texts of the quick save of a transaction's number as a contact. */
import type { ImpactKey, OutcomeState } from "../../contacts/changes/changeClient";
import { Dictionary, useTexts } from "../../shell/texts";

export interface QuickSaveTexts {
  dialogTitle: string;
  box: string;
  numberLabel: string;
  nameLabel: string;
  hint: string;
  cancel: string;
  preview: string;
  /** {name} is the trimmed name. */
  summary: string;
  impact: Record<ImpactKey, string>;
  sharedLabel: string;
  sharedDescription: string;
  noChange: string;
  confirm: string;
  running: string;
  notStoppable: string;
  titles: Record<OutcomeState, string>;
  nowReads: string;
  failedBody: string;
  unknownBody: string;
  checkAgain: string;
  done: string;
  backToDetails: string;
  close: string;
}

const texts: Dictionary<QuickSaveTexts> = {
  en: {
    dialogTitle: "Save number as a contact",
    box: "Save as contact",
    numberLabel: "Number",
    nameLabel: "Contact name",
    hint: "The phone number of this transaction is saved under this name. Tovren never takes a name from the transaction.",
    cancel: "Cancel",
    preview: "Preview",
    summary: "Save the number as a new contact named {name}?",
    impact: {
      transactions_affected: "Transactions affected",
      contacts_affected: "Contacts created or changed",
      transactions_becoming_unmatched: "Become unmatched",
      transactions_becoming_needs_review: "Need re-confirmation",
      decisions_becoming_needs_review: "Decisions put on hold",
      approved_sales_becoming_effective: "Approved instant sales taking effect",
      approved_sales_remaining_suppressed: "Approved instant sales still held",
      retained_phone_references: "Phone references kept",
    },
    sharedLabel: "This number is also held by other contacts",
    sharedDescription: "Saving it makes a shared number that needs your decision in Conflicts.",
    noChange: "Nothing would change. The contact already holds this number.",
    confirm: "Save as contact",
    running: "Saving the contact…",
    notStoppable: "Saving cannot be stopped halfway; it finishes on its own. You may close this window: the save is completed in the background.",
    titles: {
      Applied: "Contact saved",
      NoChange: "Nothing changed",
      Cancelled: "Cancelled. Nothing was saved.",
      Failed: "The contact was not saved",
      Unknown: "We could not confirm whether the contact was saved",
    },
    nowReads: "The transaction now reads:",
    failedBody: "Nothing was changed. Try again in a moment.",
    unknownBody: "Check again before trying anything else.",
    checkAgain: "Check again",
    done: "Done",
    backToDetails: "Back to details",
    close: "Close",
  },
  ar: {
    dialogTitle: "حفظ الرقم كجهة اتصال",
    box: "حفظ كجهة اتصال",
    numberLabel: "الرقم",
    nameLabel: "اسم جهة الاتصال",
    hint: "يُحفظ رقم هاتف هذه المعاملة بهذا الاسم. تورن لا يأخذ الاسم من المعاملة أبدًا.",
    cancel: "إلغاء",
    preview: "معاينة",
    summary: "حفظ الرقم كجهة اتصال جديدة باسم {name}؟",
    impact: {
      transactions_affected: "المعاملات المتأثرة",
      contacts_affected: "جهات اتصال تُنشأ أو تتغير",
      transactions_becoming_unmatched: "تصبح غير مطابقة",
      transactions_becoming_needs_review: "تحتاج إعادة تأكيد",
      decisions_becoming_needs_review: "قرارات تتوقف",
      approved_sales_becoming_effective: "مبيعات فورية معتمدة تصبح سارية",
      approved_sales_remaining_suppressed: "مبيعات فورية معتمدة تبقى معلّقة",
      retained_phone_references: "مراجع أرقام محفوظة",
    },
    sharedLabel: "هذا الرقم تحمله جهات اتصال أخرى أيضًا",
    sharedDescription: "حفظه يجعله رقمًا مشتركًا يحتاج قرارك في التعارضات.",
    noChange: "لن يتغير شيء. جهة الاتصال تحمل هذا الرقم مسبقًا.",
    confirm: "حفظ كجهة اتصال",
    running: "جارٍ حفظ جهة الاتصال…",
    notStoppable: "لا يمكن إيقاف الحفظ في منتصفه؛ يكتمل من تلقاء نفسه. يمكنك إغلاق هذه النافذة: يُستكمل الحفظ في الخلفية.",
    titles: {
      Applied: "حُفظت جهة الاتصال",
      NoChange: "لم يتغير شيء",
      Cancelled: "أُلغي. لم يُحفظ شيء.",
      Failed: "لم تُحفظ جهة الاتصال",
      Unknown: "تعذّر التأكد من حفظ جهة الاتصال",
    },
    nowReads: "أصبحت المعاملة:",
    failedBody: "لم يتغير شيء. حاول بعد لحظة.",
    unknownBody: "تحقّق مجددًا قبل أي خطوة أخرى.",
    checkAgain: "تحقّق مجددًا",
    done: "تم",
    backToDetails: "العودة إلى التفاصيل",
    close: "إغلاق",
  },
};

export function useQuickSaveTexts(): QuickSaveTexts {
  return useTexts(texts);
}

export function quickSaveTextsFor(language: "ar" | "en"): QuickSaveTexts {
  return texts[language];
}
