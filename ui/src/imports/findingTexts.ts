/**
 * What the import screens say about a finding: its title and detail in the
 * current language, its severity's name and class, where it was found and
 * how many places it covers.
 */
import { formatCount } from "../components/format";
import { arabicCount } from "../components/plural";
import type { Language } from "../shell/preferences";

interface FindingText {
  title: string;
  /** What the finding means and what to do. */
  detail?: string;
  /** Said only where the finding can be acknowledged. */
  ackNote?: string;
}

const TITLES: Record<string, { en: FindingText; ar: FindingText }> = {
  UNSUPPORTED_FILE: {
    en: { title: "This file is not supported", detail: "Tovren reads the wallet service's XLSX statements and VCF 2.1 contact files, and the file must match the kind you chose. Pick the right file and start again." },
    ar: { title: "هذا الملف غير مدعوم", detail: "يقرأ تورن كشوف XLSX من خدمة المحفظة وملفات جهات الاتصال VCF 2.1، ويجب أن يطابق الملف النوع الذي اخترته. اختر الملف الصحيح وابدأ من جديد." },
  },
  UNSUPPORTED_ENCODING: {
    en: { title: "The text encoding is not supported", detail: "The file's text is not in an encoding Tovren reads (UTF-8, or UTF-16 inside a workbook). Export the file again from its source, or save it again as UTF-8, and import it again." },
    ar: { title: "ترميز النص غير مدعوم", detail: "نص الملف ليس بترميز يقرؤه تورن (UTF-8، أو UTF-16 داخل المصنّف). صدّر الملف مجددًا من مصدره أو احفظه بترميز UTF-8، ثم استورده مجددًا." },
  },
  MALFORMED_FILE: {
    en: { title: "The file is damaged", detail: "Part of the file is broken or cut short, so Tovren cannot read it safely. Export the file again from its source without editing it, and import the new copy." },
    ar: { title: "الملف تالف", detail: "جزء من الملف تالف أو مقطوع، فلا يستطيع تورن قراءته بأمان. صدّر الملف مجددًا من مصدره دون تعديله، واستورد النسخة الجديدة." },
  },
  LAYOUT_MISMATCH: {
    en: { title: "The sheet layout is not the expected one", detail: "Export the statement again from the wallet service without editing it: its title row, header row, worksheets or merged cells differ from a statement of that service." },
    ar: { title: "تخطيط الورقة ليس المتوقع", detail: "صدّر الكشف مجددًا من خدمة المحفظة دون تعديله: صف العنوان أو صف العناوين أو أوراق العمل أو الخلايا المدمجة تختلف عن كشف تلك الخدمة." },
  },
  HEADER_MISMATCH: {
    en: { title: "The column headings do not match", detail: "The header row must hold the wallet service's 37 column headings in their order. Export the statement again from the wallet service without renaming, adding or moving columns." },
    ar: { title: "عناوين الأعمدة لا تتطابق", detail: "يجب أن يحمل صف العناوين عناوين أعمدة خدمة المحفظة الـ37 بترتيبها. صدّر الكشف مجددًا من خدمة المحفظة دون إعادة تسمية الأعمدة أو إضافتها أو نقلها." },
  },
  RESOURCE_LIMIT_EXCEEDED: {
    en: { title: "The file is larger than Tovren can safely import", detail: "The file goes beyond a safe limit of size, rows, cards or cell length. Split it into smaller files, for example by period, and import each of them." },
    ar: { title: "الملف أكبر مما يستطيع تورن استيراده بأمان", detail: "يتجاوز الملف حدًا آمنًا للحجم أو الصفوف أو البطاقات أو طول الخلية. قسّمه إلى ملفات أصغر، مثلًا حسب الفترة، واستورد كلًا منها." },
  },
  SOURCE_UNREADABLE: {
    en: { title: "The file could not be read, or changed while it was being read", detail: "Close any program that has the file open, make sure it is not being copied or synced, and import it again." },
    ar: { title: "تعذرت قراءة الملف، أو تغيّر أثناء قراءته", detail: "أغلق أي برنامج يفتح الملف، وتأكد من أنه لا يُنسخ أو يُزامَن الآن، ثم استورده مجددًا." },
  },
  SOURCE_REPLAY_MISMATCH: {
    en: { title: "This file was imported before, but it no longer reads the same way", detail: "Tovren cannot link it safely to the earlier import, so nothing is added. Export the file again from its source and import the new file." },
    ar: { title: "سبق استيراد هذا الملف، لكنه لم يعد يُقرأ بالطريقة نفسها", detail: "لا يستطيع تورن ربطه بأمان بالاستيراد السابق، فلن يُضاف شيء. صدّر الملف مجددًا من مصدره واستورد الملف الجديد." },
  },
  MALFORMED_TRANSACTION: {
    en: { title: "A row has values outside the expected columns", detail: "The row has values after the last statement column (AK). Remove them at the source, or export the statement again, then import it again." },
    ar: { title: "في أحد الصفوف قيم خارج الأعمدة المتوقعة", detail: "في الصف قيم بعد آخر عمود في الكشف (AK). احذفها من المصدر أو صدّر الكشف مجددًا، ثم استورده مجددًا." },
  },
  MISSING_REQUIRED_FIELD: {
    en: { title: "A required value is empty", detail: "A row needs its transaction number (A), its account (D) and its amount (E). Fill the empty one in at the source and import the file again." },
    ar: { title: "قيمة مطلوبة فارغة", detail: "يحتاج كل صف إلى رقم المعاملة (A) والحساب (D) والمبلغ (E). املأ الفارغ منها في المصدر ثم استورد الملف مجددًا." },
  },
  INVALID_MONETARY_VALUE: {
    en: { title: "An amount is not a valid number", detail: "Amounts must be plain numbers with at most two decimals, such as 1250.75, without a sign, a currency or spaces. Correct the value at the source and import the file again." },
    ar: { title: "أحد المبالغ ليس رقمًا صالحًا", detail: "يجب أن يكون المبلغ رقمًا مجردًا بمنزلتين عشريتين على الأكثر، مثل 1250.75، بلا إشارة أو عملة أو مسافات. صحّح القيمة في المصدر ثم استورد الملف مجددًا." },
  },
  UNSUPPORTED_CURRENCY: {
    en: { title: "A currency other than ILS was found", detail: "Tovren imports shekel (ILS) statements only. Remove those rows or export them separately." },
    ar: { title: "وُجدت عملة غير الشيكل (ILS)", detail: "يستورد تورن كشوف الشيكل (ILS) فقط. احذف تلك الصفوف أو صدّرها منفصلة." },
  },
  INVALID_DATE: {
    en: { title: "A date or time is not valid", detail: "Write dates as DD/MM/YYYY HH:MM and import the file again." },
    ar: { title: "تاريخ أو وقت غير صالح", detail: "اكتب التاريخ بصيغة يوم/شهر/سنة ساعة:دقيقة ثم استورد الملف مجددًا." },
  },
  INVALID_DIRECTION: {
    en: { title: "A direction is neither credit nor debit", detail: "The direction column (AH) must read دائن (credit) or مدين (debit). Correct it at the source and import the file again." },
    ar: { title: "اتجاه ليس دائنًا ولا مدينًا", detail: "يجب أن يحوي عمود الاتجاه (AH) «دائن» أو «مدين». صحّحه في المصدر ثم استورد الملف مجددًا." },
  },
  UNKNOWN_TRANSACTION_TYPE: {
    en: { title: "A transaction type Tovren does not recognize", detail: "The records are kept exactly as written, with an unknown type.", ackNote: "You can continue after acknowledging this." },
    ar: { title: "نوع معاملة لا يعرفه تورن", detail: "تُحفظ السجلات كما كُتبت تمامًا بنوع غير معروف.", ackNote: "يمكنك المتابعة بعد الإقرار بهذا." },
  },
  MULTIPLE_ACCOUNTS_IN_FILE: {
    en: { title: "The file contains more than one account. Separate transactions by account and import again." },
    ar: { title: "يحتوي الملف على أكثر من حساب. افصل الحركات حسب الحساب ثم أعد الاستيراد." },
  },
  UNSUPPORTED_REVERSAL: {
    en: { title: "A reversal field is filled in", detail: "Tovren does not import reversed transactions: the reversal columns (AI, AJ) must be empty. Remove the reversed rows at the source, or export them separately, and import the file again." },
    ar: { title: "أحد حقول عكس الحركة معبّأ", detail: "لا يستورد تورن الحركات المعكوسة: يجب أن يبقى عمودا عكس الحركة (AI وAJ) فارغين. احذف الصفوف المعكوسة من المصدر أو صدّرها منفصلة، ثم استورد الملف مجددًا." },
  },
  MALFORMED_CONTACT: {
    en: { title: "A contact card is malformed", detail: "A line of this card cannot be read (for example a damaged quoted-printable value, or a name without its parts), so the file cannot be saved. Export the contacts again from the phone, or correct or remove this card, and import the file again." },
    ar: { title: "بطاقة جهة اتصال تالفة", detail: "تعذّرت قراءة سطر في هذه البطاقة (مثل قيمة quoted-printable تالفة، أو اسم بلا أجزائه)، فلا يمكن حفظ الملف. صدّر جهات الاتصال مجددًا من الهاتف، أو صحّح هذه البطاقة أو احذفها، ثم استورد الملف مجددًا." },
  },
  TRANSACTION_ID_COLLISION: {
    en: { title: "The same transaction number appears with different details", detail: "Tovren cannot tell which one is right, so none of these records can be saved. Fix the source and import again." },
    ar: { title: "رقم المعاملة نفسه ظهر بتفاصيل مختلفة", detail: "لا يستطيع تورن معرفة أيها الصحيح، فلا يمكن حفظ أي من هذه السجلات. أصلح المصدر واستورد مجددًا." },
  },
  DUPLICATE_SOURCE_FILE: {
    en: { title: "This exact file was already imported", detail: "Nothing in it will be added a second time. You can stop here." },
    ar: { title: "سبق استيراد هذا الملف نفسه", detail: "لن يُضاف شيء منه مرة ثانية. يمكنك التوقف هنا." },
  },
  NOTHING_NEW: {
    en: { title: "Every record in this file is already in the workspace", detail: "Saving adds nothing, but the import is recorded in the history. You can cancel instead." },
    ar: { title: "كل سجلات هذا الملف موجودة في مساحة العمل", detail: "لن يضيف الحفظ شيئًا، لكن الاستيراد يُسجَّل في السجل. يمكنك الإلغاء بدلًا من ذلك." },
  },
  IN_FILE_DUPLICATE: {
    en: { title: "The file repeats some records exactly", detail: "Only the first copy is added; the repeats are recorded but not added. Check the statement if you did not expect repeats." },
    ar: { title: "يكرر الملف بعض السجلات حرفيًا", detail: "تُضاف النسخة الأولى فقط، وتُسجَّل المكررات دون إضافتها. راجع الكشف إن لم تتوقع تكرارًا." },
  },
  POSSIBLE_DUPLICATE: {
    en: { title: "Some records look the same but have different transaction numbers", detail: "Each is added as its own transaction. Check the statement if the same payment should not appear twice." },
    ar: { title: "بعض السجلات متشابهة لكن أرقام معاملاتها مختلفة", detail: "تُضاف كل منها معاملة مستقلة. راجع الكشف إن كان يجب ألا تظهر الدفعة نفسها مرتين." },
  },
  IDENTICAL_CONTACT_CONTENT: {
    en: { title: "Some cards have the same content as other contacts", detail: "Nothing is merged: each becomes its own contact, and they will share numbers. You decide the shared numbers after saving." },
    ar: { title: "بعض البطاقات لها محتوى جهات اتصال أخرى نفسه", detail: "لا يُدمج شيء: تصبح كل بطاقة جهة اتصال مستقلة وتشترك في الأرقام. تقرر الأرقام المشتركة بعد الحفظ." },
  },
  UNEXPECTED_IDENTIFIER_SHAPE: {
    en: { title: "Some transaction numbers do not have 13 digits", detail: "They are kept exactly as written. Check them if the statement should only have 13-digit numbers." },
    ar: { title: "بعض أرقام المعاملات ليست من 13 خانة", detail: "تُحفظ كما كُتبت تمامًا. راجعها إن كان يجب ألا يحوي الكشف إلا أرقامًا من 13 خانة." },
  },
  SIMILAR_ACCOUNT_IDENTITIES: {
    en: { title: "Different account values look like the same account", detail: "They differ only in letter case or in spaces around them, and are kept as different accounts. Check that the statement writes the account the same way everywhere." },
    ar: { title: "قيم حساب مختلفة تبدو الحساب نفسه", detail: "تختلف فقط في حالة الأحرف أو في المسافات حولها، وتُحفظ حسابات مختلفة. تحقق من أن الكشف يكتب الحساب بالطريقة نفسها في كل مكان." },
  },
  UNRECONCILED_BALANCE: {
    en: { title: "Some balances do not add up", detail: "The balance after a record is not its balance before with its total and fee added or taken off. The records are kept as written; compare them with the wallet service." },
    ar: { title: "بعض الأرصدة لا تتطابق مع المبالغ", detail: "الرصيد بعد السجل لا يساوي رصيده قبله مع إضافة إجماليه ورسومه أو طرحها. تُحفظ السجلات كما كُتبت؛ قارنها بما لدى خدمة المحفظة." },
  },
  BALANCE_CHAIN_BREAK: {
    en: { title: "An account's balances do not link from one record to the next", detail: "A record's balance before is not the balance after of the record before it, so a transaction may be missing between them. Check that the statement covers the whole period." },
    ar: { title: "أرصدة أحد الحسابات لا تتصل من سجل إلى الذي يليه", detail: "الرصيد قبل أحد السجلات لا يساوي الرصيد بعد السجل الذي يسبقه، فقد تكون معاملة ناقصة بينهما. تحقق من أن الكشف يغطي الفترة كلها." },
  },
  HIDDEN_CONTENT: {
    en: { title: "The file has hidden rows or columns", detail: "Hidden rows and columns are imported like the others. Check them if you did not mean them to be part of the statement." },
    ar: { title: "في الملف صفوف أو أعمدة مخفية", detail: "تُستورد الصفوف والأعمدة المخفية مثل غيرها. راجعها إن لم تقصد أن تكون جزءًا من الكشف." },
  },
  PHONE_INVALID: {
    en: { title: "Some phone numbers cannot be used for matching", detail: "These numbers are kept as written, but they cannot be matched with your contacts. Correct them at the source if they should be matched." },
    ar: { title: "بعض أرقام الهاتف لا تصلح للمطابقة", detail: "تُحفظ هذه الأرقام كما كُتبت، لكن لا يمكن مطابقتها مع جهات اتصالك. صحّحها في المصدر إن كان يجب أن تُطابَق." },
  },
  PHONE_UNSUPPORTED: {
    en: { title: "Some phone numbers are in a format Tovren does not support", detail: "Tovren matches numbers written as 0 and nine digits, or after the country code 970 or 972. These are kept as written and are not matched." },
    ar: { title: "بعض أرقام الهاتف بصيغة لا يدعمها تورن", detail: "يطابق تورن الأرقام المكتوبة بصيغة 0 وتسعة أرقام، أو بعد رمز الدولة 970 أو 972. تُحفظ هذه الأرقام كما كُتبت ولا تُطابَق." },
  },
  PHONE_AMBIGUOUS: {
    en: { title: "Some phone numbers are ambiguous", detail: "They can be read as more than one number, so Tovren does not match them. They are kept as written; correct them at the source if they should be matched." },
    ar: { title: "بعض أرقام الهاتف ملتبسة", detail: "يمكن قراءتها بأكثر من رقم، لذلك لا يطابقها تورن. تُحفظ كما كُتبت؛ صحّحها في المصدر إن كان يجب أن تُطابَق." },
  },
  SENDER_FIELDS_DIFFER: {
    en: { title: "The sender fields differ in an unexpected way", detail: "In a payment to a merchant the sender details (P) usually repeat the sender data (O). The records are kept as written; check them if this is unexpected." },
    ar: { title: "حقول المرسل تختلف على نحو غير متوقع", detail: "في الدفع لتاجر تكرر تفاصيل المرسل (P) عادةً بيانات المرسل (O). تُحفظ السجلات كما كُتبت؛ راجعها إن كان هذا غير متوقع." },
  },
  ZERO_AMOUNT: {
    en: { title: "Some transactions have a zero amount", detail: "They are added with an amount of 0.00. Check them if the statement should only hold real payments." },
    ar: { title: "بعض المعاملات مبلغها صفر", detail: "تُضاف بمبلغ 0.00. راجعها إن كان يجب ألا يحوي الكشف إلا دفعات فعلية." },
  },
  MATCHING_CONFLICT: {
    en: { title: "Several contacts share a number", detail: "You choose the right contact after saving, in Conflicts." },
    ar: { title: "عدة جهات اتصال تشترك في رقم", detail: "تختار الجهة الصحيحة بعد الحفظ، من صفحة التعارضات." },
  },
  ADDITIONAL_KEY_HOLDERS: {
    en: { title: "A number you already decided on gained more contacts", detail: "Your earlier decision stays. Look at the number again after saving, in Conflicts." },
    ar: { title: "رقم سبق أن قررت بشأنه اكتسب جهات اتصال أخرى", detail: "يبقى قرارك السابق قائمًا. راجع الرقم مجددًا بعد الحفظ، من صفحة التعارضات." },
  },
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
  SENDER_ACCOUNT_DIFFERS: {
    en: { title: "The sender account is not the one expected", detail: "In an administration record the sender data (O) usually names the account (D). Nothing to do: the record is kept as written." },
    ar: { title: "حساب المرسل ليس المتوقع", detail: "في سجل الإدارة تذكر بيانات المرسل (O) عادةً الحساب (D). لا شيء مطلوب: يُحفظ السجل كما كُتب." },
  },
  AMOUNT_TOTAL_DIFFER: {
    en: { title: "The amount and the total differ", detail: "The total (F) is not the amount (E). Nothing to do: both are kept as written." },
    ar: { title: "المبلغ والمبلغ الكلي مختلفان", detail: "المبلغ الكلي (F) لا يساوي المبلغ (E). لا شيء مطلوب: تُحفظ القيمتان كما كُتبتا." },
  },
  DIRECTION_PATTERN_DEVIATION: {
    en: { title: "A direction does not follow the usual pattern", detail: "Payments to a merchant are usually incoming, and administration and business payments outgoing. Nothing to do: the record is kept as written." },
    ar: { title: "اتجاه لا يتبع النمط المعتاد", detail: "الدفعات لتاجر واردة عادةً، والإدارة والدفع لتاجر للأعمال صادرة. لا شيء مطلوب: يُحفظ السجل كما كُتب." },
  },
  FEE_PATTERN_DEVIATION: {
    en: { title: "A fee does not follow the usual pattern", detail: "The fee (AC) is not the one usual for this kind of record. Nothing to do: the record is kept as written." },
    ar: { title: "رسوم لا تتبع النمط المعتاد", detail: "الرسوم (AC) ليست المعتادة لهذا النوع من السجلات. لا شيء مطلوب: يُحفظ السجل كما كُتب." },
  },
  RECONCILIATION_UNVERIFIABLE: {
    en: { title: "Balances could not be checked for some records", detail: "The balance values are missing or unreadable. Nothing is blocked." },
    ar: { title: "تعذر التحقق من الأرصدة لبعض السجلات", detail: "قيم الرصيد مفقودة أو غير مقروءة. لا شيء ممنوع." },
  },
  EMPTY_ROW_SKIPPED: { en: { title: "Empty rows were skipped", detail: "Nothing to do." }, ar: { title: "تم تخطي صفوف فارغة", detail: "لا شيء مطلوب." } },
  EMPTY_CARD_SKIPPED: { en: { title: "Empty cards were skipped", detail: "Nothing to do." }, ar: { title: "تم تخطي بطاقات فارغة", detail: "لا شيء مطلوب." } },
  UNKNOWN_VCARD_PROPERTY: {
    en: { title: "Some card properties are not standard", detail: "Nothing to do. They stay with the card; Tovren reads only names, organisations and phone numbers." },
    ar: { title: "بعض خصائص البطاقات غير قياسية", detail: "لا شيء مطلوب. تبقى مع البطاقة؛ ولا يقرأ تورن إلا الأسماء والمؤسسات وأرقام الهاتف." },
  },
};

/** Every finding code with its own texts. */
export const FINDING_CODES: readonly string[] = Object.keys(TITLES);

const FALLBACK = { en: "Something in the file needs your attention", ar: "هناك أمر في الملف يحتاج انتباهك" };

/** The title and detail of a code. The acknowledgement note joins the detail
 * only where the finding can be acknowledged (not in a list of problems
 * that block saving). */
export function findingText(code: string, language: Language, acknowledgeable = true): { title: string; detail?: string } {
  const text = TITLES[code]?.[language];
  if (!text) return { title: FALLBACK[language] };
  const detail = acknowledgeable && text.ackNote ? [text.detail, text.ackNote].filter(Boolean).join(" ") : text.detail;
  return detail === undefined ? { title: text.title } : { title: text.title, detail };
}

/** Whether the code has texts of its own (a finding code). */
export function hasFindingText(code: string): boolean {
  return code in TITLES;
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
  return en ? `${row}, column ${columnLetters(place.column)}` : `${row}، العمود ${columnLetters(place.column)}`;
}

export function placesText(count: number, language: Language): string {
  const n = formatCount(count) ?? String(count);
  if (language === "en") return count === 1 ? "1 place" : `${n} places`;
  return arabicCount(count, { zero: `${n} موضع`, one: "موضع واحد", two: "موضعان", few: `${n} مواضع`, many: `${n} موضعًا`, other: `${n} موضع` });
}

const FAILURE_ADVICE: Record<string, { en: string; ar: string }> = {
  unrecognized_content: {
    en: "This file is neither an Excel workbook (XLSX) nor a contacts file (VCF), whatever its name says. Choose the statement exported from the wallet service.",
    ar: "هذا الملف ليس مصنّف Excel بصيغة XLSX ولا ملف جهات اتصال بصيغة VCF، مهما كان امتداد اسمه. اختر الكشف المُصدَّر من خدمة المحفظة.",
  },
  kind_mismatch: {
    en: "This file is of the other kind: choose a statement workbook (XLSX) to import transactions, and a VCF file to import contacts.",
    ar: "هذا الملف من النوع الآخر: اختر مصنّف كشف (XLSX) لاستيراد المعاملات، وملف VCF لاستيراد جهات الاتصال.",
  },
  unsupported_content: {
    en: "This is an older Excel file (XLS). Open it in Excel, save it as an Excel Workbook (XLSX) and import that file.",
    ar: "هذا ملف Excel قديم (XLS). افتحه في Excel واحفظه بصيغة مصنّف Excel (XLSX)، ثم استورد ذلك الملف.",
  },
  unsupported_version: {
    en: "Tovren reads contact files in vCard version 2.1 only, and this file uses another version (such as 3.0 or 4.0). Export the contacts again choosing vCard 2.1 if your phone or contacts program offers it; otherwise open the file in a contacts program that can save vCard 2.1, save it in that version and import the saved file.",
    ar: "يقرأ تورن ملفات جهات الاتصال بإصدار vCard 2.1 فقط، وهذا الملف بإصدار آخر (مثل 3.0 أو 4.0). صدّر جهات الاتصال مجددًا باختيار vCard 2.1 إن أتاحه هاتفك أو برنامج جهات الاتصال؛ وإلا فافتح الملف في برنامج جهات اتصال يحفظ بإصدار vCard 2.1، واحفظه بهذا الإصدار ثم استورد الملف المحفوظ.",
  },
  missing_version: {
    en: "A card of this file does not say its vCard version. Tovren reads vCard 2.1 files, in which every card has the line VERSION:2.1. Export the contacts again as vCard 2.1 and import that file.",
    ar: "إحدى بطاقات هذا الملف لا تذكر إصدار vCard. يقرأ تورن ملفات vCard 2.1 التي تحمل كل بطاقة فيها السطر VERSION:2.1. صدّر جهات الاتصال مجددًا بإصدار vCard 2.1 واستورد ذلك الملف.",
  },
};

/** What to do about a file the import refused, for the refusals where the
 * finding's own detail is not enough; null for the others. */
export function failureAdvice(reason: string | null | undefined, language: Language): string | null {
  return (reason && FAILURE_ADVICE[reason]?.[language]) ?? null;
}
