/**
 * The names of the staged records' values (result, transaction type,
 * direction, currency, matching result, shared-number state) used by the
 * preview's tables, filters and record sheet. A value without a name is
 * shown as its own text.
 */
import type { Language } from "../shell/preferences";

export type ValueKind = "result" | "type" | "direction" | "currency" | "match" | "conflict";

type Names = Record<string, Record<Language, string>>;

const NAMES: Record<ValueKind, Names> = {
  result: {
    New: { en: "Will be added", ar: "ستُضاف" },
    Duplicate: { en: "Already in your workspace", ar: "موجودة في مساحة العمل" },
    InFileDuplicate: { en: "Repeated in this file", ar: "مكررة في هذا الملف" },
    Collision: { en: "Same number, different details", ar: "رقم المعاملة نفسه بتفاصيل مختلفة" },
    Invalid: { en: "Cannot be read", ar: "تتعذر قراءتها" },
    Empty: { en: "Empty row", ar: "صف فارغ" },
  },
  type: {
    // The words of the transactions page and of the exported workbook.
    PayToMerchant: { en: "Pay to merchant", ar: "دفع لتاجر" },
    Administration: { en: "Administration", ar: "إدارة" },
    PayToMerchantForBusiness: { en: "Pay to merchant for business", ar: "دفع لتاجر للأعمال" },
    Unknown: { en: "Unknown type", ar: "نوع غير معروف" },
  },
  direction: {
    Credit: { en: "Incoming", ar: "وارد" },
    Debit: { en: "Outgoing", ar: "صادر" },
    Unrecognized: { en: "Not recognized", ar: "غير معروف" },
  },
  currency: {
    ILS: { en: "Shekel (ILS)", ar: "شيكل (ILS)" },
    Other: { en: "Another currency", ar: "عملة أخرى" },
  },
  match: {
    Matched: { en: "Matched", ar: "مطابق" },
    Unmatched: { en: "Unmatched", ar: "غير مطابق" },
    Conflict: { en: "Conflict", ar: "تعارض" },
    NotMatchable: { en: "Not matchable", ar: "غير قابل للمطابقة" },
    NotApplicable: { en: "No matching needed", ar: "لا تحتاج مطابقة" },
    NotEvaluated: { en: "Not evaluated yet", ar: "لم يُقيَّم بعد" },
  },
  conflict: {
    None: { en: "No conflict", ar: "بلا تعارض" },
    Unresolved: { en: "Needs your decision", ar: "يحتاج قرارك" },
    Resolved: { en: "Resolved by your decision", ar: "محلول بقرارك" },
    NeedsReview: { en: "Needs re-confirmation", ar: "يحتاج إعادة تأكيد" },
    NotEvaluated: { en: "Not evaluated yet", ar: "لم يُقيَّم بعد" },
  },
};

/** The values each select of the records filter offers, in order. */
export const FILTER_VALUES = {
  classification: ["New", "Duplicate", "InFileDuplicate", "Collision", "Invalid"],
  transaction_type: ["PayToMerchant", "Administration", "PayToMerchantForBusiness", "Unknown"],
  direction: ["Credit", "Debit", "Unrecognized"],
  currency: ["ILS", "Other"],
  match_status: ["Matched", "Unmatched", "Conflict", "NotMatchable", "NotApplicable", "NotEvaluated"],
  conflict_state: ["None", "Unresolved", "Resolved", "NeedsReview", "NotEvaluated"],
} as const;

export function valueName(kind: ValueKind, value: string, language: Language): string {
  return NAMES[kind][value]?.[language] ?? value;
}
