/**
 * The names of phone states and reasons shown by the import screens (the
 * statement preview, the contact review and the import history). A state
 * without a name is shown as its own text; a reason without a name as
 * "Another reason".
 */
import type { Language } from "../shell/preferences";

type Names = Record<string, Record<Language, string>>;

const STATES: Names = {
  Valid: { en: "Usable", ar: "قابل للاستخدام" },
  Invalid: { en: "Not usable", ar: "غير قابل للاستخدام" },
  UnsupportedFormat: { en: "Unsupported format", ar: "صيغة غير مدعومة" },
  Ambiguous: { en: "Ambiguous", ar: "ملتبس" },
  Unclassified: { en: "Not classified yet", ar: "لم يُصنَّف بعد" },
};

const REASONS: Names = {
  Eligible: { en: "Can be used for matching", ar: "يصلح للمطابقة" },
  Empty: { en: "The number is empty", ar: "الرقم فارغ" },
  ControlCharacter: { en: "Contains a hidden control character", ar: "يحتوي على محرف تحكم مخفي" },
  NoDigits: { en: "Has no digits", ar: "لا يحتوي على أرقام" },
  ContainsLetters: { en: "Contains letters", ar: "يحتوي على أحرف" },
  MalformedPlus: { en: "The plus sign is in the wrong place", ar: "علامة الزائد في غير موضعها" },
  ServiceOrDialCode: { en: "A service or dialing code", ar: "رمز خدمة أو اتصال" },
  UnsupportedCharacters: { en: "Contains unsupported characters", ar: "يحتوي على رموز غير مدعومة" },
  TooFewDigits: { en: "Too few digits", ar: "أرقامه قليلة جدًا" },
  ForeignNumber: { en: "A number from another country", ar: "رقم من دولة أخرى" },
  UnrecognizedForm: { en: "The form is not recognized", ar: "الصيغة غير معروفة" },
  MissingInternationalPrefix: { en: "No international prefix", ar: "بلا مقدمة دولية" },
  TrunkPrefixAfterCountryCode: { en: "A trunk prefix follows the country code", ar: "بادئة محلية بعد رمز الدولة" },
};

/** The four states a record filter offers, in their order. */
export const PHONE_FILTER_STATES = ["Valid", "Invalid", "UnsupportedFormat", "Ambiguous"] as const;
/** The thirteen reasons, in the order of their names. */
export const PHONE_REASONS = Object.keys(REASONS);

export function phoneStateName(state: string, language: Language): string {
  return STATES[state]?.[language] ?? state;
}

export function phoneReasonName(reason: string, language: Language): string {
  return REASONS[reason]?.[language] ?? (language === "en" ? "Another reason" : "سبب آخر");
}
