/**
 * What the import screens say about a finding: its title and detail in the
 * current language, its severity's name and class, where it was found and
 * how many places it covers.
 */
import { formatCount } from "../components/format";
import type { Language } from "../shell/preferences";

interface FindingText {
  title: string;
  detail?: string;
}

const TITLES: Record<string, { en: FindingText; ar: FindingText }> = {
  UNSUPPORTED_FILE: {
    en: { title: "This file is not supported", detail: "Tovren reads the wallet service's XLSX statements and VCF 2.1 contact files, and the file must match the kind you chose. Pick the right file and start again." },
    ar: { title: "هذا الملف غير مدعوم", detail: "يقرأ تورن كشوف XLSX من خدمة المحفظة وملفات جهات الاتصال VCF 2.1، ويجب أن يطابق الملف النوع الذي اخترته. اختر الملف الصحيح وابدأ من جديد." },
  },
  UNSUPPORTED_ENCODING: { en: { title: "The text encoding is not supported" }, ar: { title: "ترميز النص غير مدعوم" } },
  MALFORMED_FILE: { en: { title: "The file is damaged" }, ar: { title: "الملف تالف" } },
  LAYOUT_MISMATCH: {
    en: { title: "The sheet layout is not the expected one", detail: "Export the statement again from the wallet service without editing it: its title row, header row, worksheets or merged cells differ from a statement of that service." },
    ar: { title: "تخطيط الورقة ليس المتوقع", detail: "صدّر الكشف مجدداً من خدمة المحفظة دون تعديله: صف العنوان أو صف العناوين أو أوراق العمل أو الخلايا المدمجة تختلف عن كشف تلك الخدمة." },
  },
  HEADER_MISMATCH: { en: { title: "The column headings do not match" }, ar: { title: "عناوين الأعمدة لا تتطابق" } },
  RESOURCE_LIMIT_EXCEEDED: { en: { title: "The file is larger than Tovren can safely import" }, ar: { title: "الملف أكبر مما يستطيع تورن استيراده بأمان" } },
  SOURCE_UNREADABLE: { en: { title: "The file could not be read, or changed while it was being read" }, ar: { title: "تعذرت قراءة الملف، أو تغيّر أثناء قراءته" } },
  SOURCE_REPLAY_MISMATCH: { en: { title: "This file was imported before, but it no longer reads the same way" }, ar: { title: "سبق استيراد هذا الملف، لكنه لم يعد يُقرأ بالطريقة نفسها" } },
  MALFORMED_TRANSACTION: { en: { title: "A row has values outside the expected columns" }, ar: { title: "في أحد الصفوف قيم خارج الأعمدة المتوقعة" } },
  MISSING_REQUIRED_FIELD: { en: { title: "A required value is empty" }, ar: { title: "قيمة مطلوبة فارغة" } },
  INVALID_MONETARY_VALUE: { en: { title: "An amount is not a valid number" }, ar: { title: "أحد المبالغ ليس رقماً صالحاً" } },
  UNSUPPORTED_CURRENCY: {
    en: { title: "A currency other than ILS was found", detail: "Tovren imports shekel (ILS) statements only. Remove those rows or export them separately." },
    ar: { title: "وُجدت عملة غير الشيكل (ILS)", detail: "يستورد تورن كشوف الشيكل (ILS) فقط. احذف تلك الصفوف أو صدّرها منفصلة." },
  },
  INVALID_DATE: {
    en: { title: "A date or time is not valid", detail: "Write dates as DD/MM/YYYY HH:MM and import the file again." },
    ar: { title: "تاريخ أو وقت غير صالح", detail: "اكتب التاريخ بصيغة يوم/شهر/سنة ساعة:دقيقة ثم استورد الملف مجدداً." },
  },
  INVALID_DIRECTION: { en: { title: "A direction is neither credit nor debit" }, ar: { title: "اتجاه ليس دائناً ولا مديناً" } },
  UNKNOWN_TRANSACTION_TYPE: {
    en: { title: "A transaction type Tovren does not recognize", detail: "The records are kept exactly as written, with an unknown type. You can continue after acknowledging this." },
    ar: { title: "نوع معاملة لا يعرفه تورن", detail: "تُحفظ السجلات كما كُتبت تماماً بنوع غير معروف. يمكنك المتابعة بعد الإقرار بهذا." },
  },
  MULTIPLE_ACCOUNTS_IN_FILE: {
    en: { title: "The file contains more than one account. Separate transactions by account and import again." },
    ar: { title: "يحتوي الملف على أكثر من حساب. افصل الحركات حسب الحساب ثم أعد الاستيراد." },
  },
  UNSUPPORTED_REVERSAL: { en: { title: "A reversal field is filled in" }, ar: { title: "أحد حقول عكس الحركة معبّأ" } },
  MALFORMED_CONTACT: { en: { title: "A contact card is malformed" }, ar: { title: "بطاقة جهة اتصال تالفة" } },
  TRANSACTION_ID_COLLISION: {
    en: { title: "The same transaction number appears with different details", detail: "Tovren cannot tell which one is right, so none of these records can be saved. Fix the source and import again." },
    ar: { title: "رقم المعاملة نفسه ظهر بتفاصيل مختلفة", detail: "لا يستطيع تورن معرفة أيها الصحيح، فلا يمكن حفظ أي من هذه السجلات. أصلح المصدر واستورد مجدداً." },
  },
  DUPLICATE_SOURCE_FILE: {
    en: { title: "This exact file was already imported", detail: "Nothing in it will be added a second time. You can stop here." },
    ar: { title: "سبق استيراد هذا الملف نفسه", detail: "لن يُضاف شيء منه مرة ثانية. يمكنك التوقف هنا." },
  },
  NOTHING_NEW: { en: { title: "Every record in this file is already in the workspace" }, ar: { title: "كل سجلات هذا الملف موجودة في مساحة العمل" } },
  IN_FILE_DUPLICATE: {
    en: { title: "The file repeats some records exactly", detail: "Only the first copy is added; the repeats are recorded but not added. Check the statement if you did not expect repeats." },
    ar: { title: "يكرر الملف بعض السجلات حرفياً", detail: "تُضاف النسخة الأولى فقط، وتُسجَّل المكررات دون إضافتها. راجع الكشف إن لم تتوقع تكراراً." },
  },
  POSSIBLE_DUPLICATE: { en: { title: "Some records look the same but have different transaction numbers" }, ar: { title: "بعض السجلات متشابهة لكن أرقام معاملاتها مختلفة" } },
  IDENTICAL_CONTACT_CONTENT: {
    en: { title: "Some cards have the same content as other contacts", detail: "Nothing is merged: each becomes its own contact, and they will share numbers. You decide the shared numbers after saving." },
    ar: { title: "بعض البطاقات لها محتوى جهات اتصال أخرى نفسه", detail: "لا يُدمج شيء: تصبح كل بطاقة جهة اتصال مستقلة وتشترك في الأرقام. تقرر الأرقام المشتركة بعد الحفظ." },
  },
  UNEXPECTED_IDENTIFIER_SHAPE: {
    en: { title: "Some transaction numbers do not have 13 digits", detail: "They are kept exactly as written. Check them if the statement should only have 13-digit numbers." },
    ar: { title: "بعض أرقام المعاملات ليست من 13 خانة", detail: "تُحفظ كما كُتبت تماماً. راجعها إن كان يجب ألا يحوي الكشف إلا أرقاماً من 13 خانة." },
  },
  SIMILAR_ACCOUNT_IDENTITIES: { en: { title: "Different account values look like the same account" }, ar: { title: "قيم حساب مختلفة تبدو الحساب نفسه" } },
  UNRECONCILED_BALANCE: { en: { title: "Some balances do not add up" }, ar: { title: "بعض الأرصدة لا تتطابق مع المبالغ" } },
  BALANCE_CHAIN_BREAK: { en: { title: "An account's balances do not link from one record to the next" }, ar: { title: "أرصدة أحد الحسابات لا تتصل من سجل إلى الذي يليه" } },
  HIDDEN_CONTENT: { en: { title: "The file has hidden rows or columns" }, ar: { title: "في الملف صفوف أو أعمدة مخفية" } },
  PHONE_INVALID: { en: { title: "Some phone numbers cannot be used for matching" }, ar: { title: "بعض أرقام الهاتف لا تصلح للمطابقة" } },
  PHONE_UNSUPPORTED: { en: { title: "Some phone numbers are in a format Tovren does not support" }, ar: { title: "بعض أرقام الهاتف بصيغة لا يدعمها تورن" } },
  PHONE_AMBIGUOUS: { en: { title: "Some phone numbers are ambiguous" }, ar: { title: "بعض أرقام الهاتف ملتبسة" } },
  SENDER_FIELDS_DIFFER: { en: { title: "The sender fields differ in an unexpected way" }, ar: { title: "حقول المرسل تختلف على نحو غير متوقع" } },
  ZERO_AMOUNT: { en: { title: "Some transactions have a zero amount" }, ar: { title: "بعض المعاملات مبلغها صفر" } },
  MATCHING_CONFLICT: {
    en: { title: "Several contacts share a number", detail: "You choose the right contact after saving, in Conflicts." },
    ar: { title: "عدة جهات اتصال تشترك في رقم", detail: "تختار الجهة الصحيحة بعد الحفظ، من صفحة التعارضات." },
  },
  ADDITIONAL_KEY_HOLDERS: { en: { title: "A number you already decided on gained more contacts" }, ar: { title: "رقم سبق أن قررت بشأنه اكتسب جهات اتصال أخرى" } },
  UNOBSERVED_FIELD_POPULATED: {
    en: { title: "A field that is normally empty has a value", detail: "Nothing to do. The value is kept as written." },
    ar: { title: "حقل فارغ عادةً فيه قيمة", detail: "لا شيء مطلوب. تُحفظ القيمة كما كُتبت." },
  },
  UNOBSERVED_FIELD_EMPTY: {
    en: { title: "A field that normally has a value is empty", detail: "Nothing to do. The row is kept as written." },
    ar: { title: "حقل فيه قيمة عادةً فارغ", detail: "لا شيء مطلوب. يُحفظ الصف كما كُتب." },
  },
  UNOBSERVED_VALUE: {
    en: { title: "A value Tovren has not seen before", detail: "Nothing to do. The value is kept as written." },
    ar: { title: "قيمة لم يرها تورن من قبل", detail: "لا شيء مطلوب. تُحفظ القيمة كما كُتبت." },
  },
  SENDER_ACCOUNT_DIFFERS: { en: { title: "The sender account is not the one expected" }, ar: { title: "حساب المرسل ليس المتوقع" } },
  AMOUNT_TOTAL_DIFFER: { en: { title: "The amount and the total differ" }, ar: { title: "المبلغ والمبلغ الكلي مختلفان" } },
  DIRECTION_PATTERN_DEVIATION: { en: { title: "A direction does not follow the usual pattern" }, ar: { title: "اتجاه لا يتبع النمط المعتاد" } },
  FEE_PATTERN_DEVIATION: { en: { title: "A fee does not follow the usual pattern" }, ar: { title: "رسوم لا تتبع النمط المعتاد" } },
  RECONCILIATION_UNVERIFIABLE: {
    en: { title: "Balances could not be checked for some records", detail: "The balance values are missing or unreadable. Nothing is blocked." },
    ar: { title: "تعذر التحقق من الأرصدة لبعض السجلات", detail: "قيم الرصيد مفقودة أو غير مقروءة. لا شيء ممنوع." },
  },
  EMPTY_ROW_SKIPPED: { en: { title: "Empty rows were skipped", detail: "Nothing to do." }, ar: { title: "تم تخطي صفوف فارغة", detail: "لا شيء مطلوب." } },
  EMPTY_CARD_SKIPPED: { en: { title: "Empty cards were skipped", detail: "Nothing to do." }, ar: { title: "تم تخطي بطاقات فارغة", detail: "لا شيء مطلوب." } },
  UNKNOWN_VCARD_PROPERTY: { en: { title: "Some card properties are not standard" }, ar: { title: "بعض خصائص البطاقات غير قياسية" } },
};

const FALLBACK = { en: "Something in the file needs your attention", ar: "هناك أمر في الملف يحتاج انتباهك" };

export function findingText(code: string, language: Language): FindingText {
  return TITLES[code]?.[language] ?? { title: FALLBACK[language] };
}

export type SeverityClass = "blocking" | "warning" | "info";

export function severityClass(severity: string): SeverityClass {
  if (severity === "FileBlocking" || severity === "RecordBlocking") return "blocking";
  return severity === "Warning" ? "warning" : "info";
}

const SEVERITY_NAMES: Record<string, { en: string; ar: string }> = {
  FileBlocking: { en: "Blocks the whole file", ar: "يمنع الملف كله" },
  RecordBlocking: { en: "Blocks saving", ar: "يمنع الحفظ" },
  Warning: { en: "Warning", ar: "تحذير" },
  Info: { en: "Note", ar: "ملاحظة" },
};

export function severityName(severity: string, language: Language): string {
  return SEVERITY_NAMES[severity]?.[language] ?? severity;
}

/** The spreadsheet letters of a 1-based column, A to AK; the number itself
 * beyond AK. */
export function columnLetters(column: number): string {
  if (!Number.isSafeInteger(column) || column < 1 || column > 37) return String(column);
  let name = "";
  for (let n = column; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

export interface FindingPlace {
  location: string;
  row: number | null;
  column: number | null;
}

export function locationText(place: FindingPlace, kind: "transactions" | "contacts", language: Language): string {
  const en = language === "en";
  if (place.location === "file" || place.row === null) return en ? "The file as a whole" : "الملف كله";
  if (kind === "contacts") return en ? `Card ${place.row}` : `البطاقة ${place.row}`;
  const row = en ? `Row ${place.row}` : `الصف ${place.row}`;
  if (place.column === null) return row;
  return `${row}, ${en ? "column" : "العمود"} ${columnLetters(place.column)}`;
}

export function placesText(count: number, language: Language): string {
  if (count === 1) return language === "en" ? "1 place" : "موضع واحد";
  return `${formatCount(count)} ${language === "en" ? "places" : "موضعاً"}`;
}
