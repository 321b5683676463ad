/**
 * Texts of the contacts area: the list with its search, filters, selection
 * and danger zone, the contact's panel (phones, change history, the
 * imported card's evidence), the quick edit and the staged sequence. The
 * counted texts are templates whose {n} (or {step} and {total}) the screen
 * fills with the number in its own isolated run. The names of the change
 * actions, the phone states and reasons and the change messages are the
 * change flow's.
 */
import { arabicCount } from "../components/plural";
import { Dictionary, useTexts } from "../shell/texts";

export interface ContactTexts {
  title: string;
  subtitle: string;
  searchLabel: string;
  searchPlaceholder: string;
  searchHelp: string;
  /** The search while the removed contacts are listed: by the start of a
   * name only. */
  searchLabelRemoved: string;
  searchPlaceholderRemoved: string;
  searchHelpRemoved: string;
  staleSearch: string;
  staleContact: string;
  ruleUnverified: string;
  empty: string;
  emptyFiltered: string;
  filters: string;
  sharedOnly: string;
  removedContacts: string;
  allNumbers: string;
  invalid: string;
  serviceNumbers: string;
  anyFlagged: string;
  flagInvalid: string;
  flagService: string;
  active: string;
  removed: string;
  addedManually: string;
  imported: string;
  unnamed: string;
  notUsable: string;
  notClassified: string;
  sharedNumber: string;
  addedInTovren: string;
  deletedOne: string;
  deletedMany: string;
  dangerTitle: string;
  dangerHint: string;
  omittedValue: string;
  /** Templates with {n}. */
  listCount: (n: number) => string;
  selectionCount: (n: number) => string;
  numbersCount: (n: number) => string;
  holders: (n: number) => string;
  /** Template with {step} and {total}. */
  stepTitle: string;
  occurrenceResults: Record<string, string>;
  otherResult: string;
  addContact: string;
  contactDetails: string;
  contactActions: string;
  actions: string;
  phoneActions: string;
  editContact: string;
  renameContact: string;
  addPhone: string;
  replacePhone: string;
  removePhone: string;
  removeContact: string;
  removeContacts: string;
  restoreContact: string;
  removeAll: string;
  contactName: string;
  anotherNumber: string;
  cancel: string;
  previewChange: string;
  name: string;
  numbers: string;
  contacts: string;
  selectAllOnPage: string;
  select: (name: string) => string;
  delete: string;
  clear: string;
  deleteSelected: string;
  phoneNumbers: string;
  noPhones: string;
  phonesTruncated: string;
  sharedTruncated: string;
  openDecision: string;
  from: string;
  importedAt: string;
  openImport: string;
  contactActivity: string;
  noChanges: string;
  date: string;
  details: string;
  showDetails: string;
  batchDetails: string;
  batchDescription: string;
  noReevaluation: string;
  evidence: string;
  evidenceHint: string;
  whereAppeared: string;
  appearances: string;
  file: string;
  importColumn: string;
  importLink: string;
  cardNumber: string;
  firstLine: string;
  properties: string;
  result: string;
  appearancesTruncated: string;
  cardProperties: string;
  cardPropertiesCaption: string;
  ordinal: string;
  property: string;
  recognizedAs: string;
  parameters: string;
  decodedValue: string;
  originalLine: string;
  bytes: string;
  none: string;
  /** The field of a phone in the quick edit, followed by its position. */
  phoneField: string;
}

const texts: Dictionary<ContactTexts> = {
  en: {
    title: "Contacts",
    subtitle: "Committed contacts, their phone numbers and every change made to them.",
    searchLabel: "Search by name or phone number",
    searchPlaceholder: "Type the start of a name or part of a phone number",
    searchHelp: "For phone search, enter at least 3 digits for a prefix or 4 digits for any part.",
    searchLabelRemoved: "Search removed contacts by name",
    searchPlaceholderRemoved: "Type the start of a name",
    searchHelpRemoved: "Removed contacts are found by the start of their name, not by phone number.",
    staleSearch: "Phone search and shared-number filtering are unavailable until re-evaluation completes.",
    staleContact: "Previous phone classifications and matching data are out of date. Results update automatically.",
    ruleUnverified: "Rule state could not be verified. Retry before relying on phone classifications.",
    empty: "No contacts yet. Add a contact or import a VCF 2.1 file.",
    emptyFiltered: "No contact matches this search.",
    filters: "Filters",
    sharedOnly: "Shared numbers only",
    removedContacts: "Removed contacts",
    allNumbers: "All numbers",
    invalid: "Invalid",
    serviceNumbers: "Service numbers",
    anyFlagged: "Any flagged",
    flagInvalid: "Invalid number",
    flagService: "Service number",
    active: "Active",
    removed: "Removed",
    addedManually: "Added manually",
    imported: "Imported",
    unnamed: "(no name)",
    notUsable: "Not usable",
    notClassified: "Not classified yet",
    sharedNumber: "Shared number",
    addedInTovren: "Added in Tovren",
    deletedOne: "Contact removed. Its transactions were matched again as the preview showed.",
    deletedMany: "Contacts removed. Their transactions were matched again as the preview showed.",
    dangerTitle: "Workspace contact removal",
    dangerHint: "Bulk removal is separate from everyday contact editing.",
    omittedValue: "Hidden: larger than 256 KB",
    listCount: (n) => (n === 1 ? "{n} contact" : "{n} contacts"),
    selectionCount: (n) => (n === 1 ? "{n} contact selected" : "{n} contacts selected"),
    numbersCount: (n) => (n === 1 ? "{n} number" : "{n} numbers"),
    holders: (n) => (n === 1 ? "{n} contact has this number" : "{n} contacts have this number"),
    stepTitle: "Edit (step {step} of {total})",
    occurrenceResults: {
      New: "Added",
      Duplicate: "Already present",
      InFileDuplicate: "Repeated in the file",
      EmptyRow: "Empty row",
      EmptyCard: "Empty card",
    },
    otherResult: "None",
    addContact: "Add contact",
    contactDetails: "Contact details",
    contactActions: "Contact actions",
    actions: "Actions",
    phoneActions: "Phone number actions",
    editContact: "Edit contact",
    renameContact: "Rename contact",
    addPhone: "Add phone number",
    replacePhone: "Replace phone number",
    removePhone: "Remove phone number",
    removeContact: "Remove contact",
    removeContacts: "Remove contacts",
    restoreContact: "Restore contact",
    removeAll: "Remove all contacts",
    contactName: "Contact name",
    anotherNumber: "Another number",
    cancel: "Cancel",
    previewChange: "Preview change",
    name: "Name",
    numbers: "Numbers",
    contacts: "Contacts",
    selectAllOnPage: "Select all contacts on this page",
    select: (name) => `Select ${name}`,
    delete: "Remove",
    clear: "Clear",
    deleteSelected: "Remove the selected contacts",
    phoneNumbers: "Phone numbers",
    noPhones: "This contact has no phone numbers.",
    phonesTruncated: "More phone numbers exist than are shown.",
    sharedTruncated: "More shared numbers exist than are shown.",
    openDecision: "Open the decision",
    from: "From",
    importedAt: "imported",
    openImport: "Open the import",
    contactActivity: "Contact activity",
    noChanges: "No contact changes yet.",
    date: "Date",
    details: "Details",
    showDetails: "Show details",
    batchDetails: "Contact change details",
    batchDescription: "What this change did to the matching results.",
    noReevaluation: "This change did not need the matching results to be worked out again.",
    evidence: "Original file evidence",
    evidenceHint: "Where the card appeared and every property as written",
    whereAppeared: "Where this card appeared",
    appearances: "Appearances of this card in imports",
    file: "File",
    importColumn: "Import",
    importLink: "Import {n}",
    cardNumber: "Card number",
    firstLine: "First line",
    properties: "Properties",
    result: "Result",
    appearancesTruncated: "More appearances exist than are shown.",
    cardProperties: "Card properties",
    cardPropertiesCaption: "Properties of the contact card",
    ordinal: "#",
    property: "Property",
    recognizedAs: "Recognized as",
    parameters: "Parameters",
    decodedValue: "Decoded value",
    originalLine: "Original line",
    bytes: "bytes",
    none: "None",
    phoneField: "Phone number",
  },
  ar: {
    title: "جهات الاتصال",
    subtitle: "جهات الاتصال المحفوظة وأرقام هواتفها وكل تغيير أُجري عليها.",
    searchLabel: "ابحث بالاسم أو رقم الهاتف",
    searchPlaceholder: "اكتب بداية الاسم أو جزءًا من رقم الهاتف",
    searchHelp: "للبحث بالهاتف، اكتب 3 أرقام على الأقل لبداية الرقم أو 4 أرقام لأي جزء منه.",
    searchLabelRemoved: "ابحث في جهات الاتصال المُزالة بالاسم",
    searchPlaceholderRemoved: "اكتب بداية الاسم",
    searchHelpRemoved: "يُبحث في جهات الاتصال المُزالة ببداية الاسم، لا برقم الهاتف.",
    staleSearch: "البحث بالهاتف وعرض الأرقام المشتركة غير متاحين حتى تكتمل إعادة التقييم.",
    staleContact: "تصنيفات الهواتف وبيانات المطابقة المعروضة سابقًا غير محدّثة. تُحدّث النتائج تلقائيًا.",
    ruleUnverified: "تعذّر التحقق من حالة القواعد. أعد المحاولة قبل الاعتماد على تصنيفات الهواتف.",
    empty: "لا توجد جهات اتصال بعد. أضف جهة اتصال أو استورد ملف VCF 2.1.",
    emptyFiltered: "لا توجد جهة اتصال تطابق هذا البحث.",
    filters: "المرشحات",
    sharedOnly: "الأرقام المشتركة فقط",
    removedContacts: "جهات الاتصال المُزالة",
    allNumbers: "كل الأرقام",
    invalid: "غير صالحة",
    serviceNumbers: "أرقام الخدمة",
    anyFlagged: "كل المعلَّم",
    flagInvalid: "رقم غير صالح",
    flagService: "رقم خدمة",
    active: "نشطة",
    removed: "مُزالة",
    addedManually: "أُضيفت يدويًا",
    imported: "مستوردة",
    unnamed: "(بلا اسم)",
    notUsable: "غير قابل للاستخدام",
    notClassified: "لم يُصنّف بعد",
    sharedNumber: "رقم مشترك",
    addedInTovren: "أُضيف في تورن",
    deletedOne: "أُزيلت جهة الاتصال. أُعيدت مطابقة حركاتها كما عرضت المعاينة.",
    deletedMany: "أُزيلت جهات الاتصال. أُعيدت مطابقة حركاتها كما عرضت المعاينة.",
    dangerTitle: "إزالة جهات اتصال مساحة العمل",
    dangerHint: "الإزالة الجماعية منفصلة عن التعديلات اليومية لجهات الاتصال.",
    omittedValue: "محجوبة: حجمها يتجاوز 256 كيلوبايت",
    listCount: (n) => arabicCount(n, { zero: "{n} جهة اتصال", one: "جهة اتصال واحدة", two: "جهتا اتصال", few: "{n} جهات اتصال", many: "{n} جهة اتصال", other: "{n} جهة اتصال" }),
    selectionCount: (n) => arabicCount(n, { zero: "{n} جهة اتصال محددة", one: "جهة اتصال واحدة محددة", two: "جهتا اتصال محددتان", few: "{n} جهات اتصال محددة", many: "{n} جهة اتصال محددة", other: "{n} جهة اتصال محددة" }),
    numbersCount: (n) => arabicCount(n, { zero: "{n} رقم", one: "رقم واحد", two: "رقمان", few: "{n} أرقام", many: "{n} رقمًا", other: "{n} رقم" }),
    holders: (n) => arabicCount(n, { zero: "{n} جهة اتصال تحمل هذا الرقم", one: "جهة اتصال واحدة تحمل هذا الرقم", two: "جهتا اتصال تحملان هذا الرقم", few: "{n} جهات اتصال تحمل هذا الرقم", many: "{n} جهة اتصال تحمل هذا الرقم", other: "{n} جهة اتصال تحمل هذا الرقم" }),
    stepTitle: "تعديل (خطوة {step} من {total})",
    occurrenceResults: {
      New: "أُضيفت",
      Duplicate: "موجودة مسبقًا",
      InFileDuplicate: "مكررة داخل الملف",
      EmptyRow: "صف فارغ",
      EmptyCard: "بطاقة فارغة",
    },
    otherResult: "لا يوجد",
    addContact: "إضافة جهة اتصال",
    contactDetails: "تفاصيل جهة الاتصال",
    contactActions: "إجراءات جهة الاتصال",
    actions: "الإجراءات",
    phoneActions: "إجراءات رقم الهاتف",
    editContact: "تعديل جهة الاتصال",
    renameContact: "تعديل الاسم",
    addPhone: "إضافة رقم هاتف",
    replacePhone: "استبدال رقم الهاتف",
    removePhone: "إزالة رقم الهاتف",
    removeContact: "إزالة جهة الاتصال",
    removeContacts: "إزالة جهات الاتصال",
    restoreContact: "استعادة جهة الاتصال",
    removeAll: "إزالة جميع جهات الاتصال",
    contactName: "اسم جهة الاتصال",
    anotherNumber: "رقم آخر",
    cancel: "إلغاء",
    previewChange: "معاينة التغيير",
    name: "الاسم",
    numbers: "الأرقام",
    contacts: "جهات الاتصال",
    selectAllOnPage: "تحديد كل جهات الاتصال في هذه الصفحة",
    select: (name) => `تحديد ${name}`,
    delete: "إزالة",
    clear: "مسح",
    deleteSelected: "إزالة جهات الاتصال المحددة",
    phoneNumbers: "أرقام الهاتف",
    noPhones: "لا توجد أرقام هاتف لهذه الجهة.",
    phonesTruncated: "توجد أرقام هاتف أخرى غير معروضة.",
    sharedTruncated: "توجد أرقام مشتركة أخرى غير معروضة.",
    openDecision: "فتح القرار",
    from: "من",
    importedAt: "استُوردت في",
    openImport: "فتح الاستيراد",
    contactActivity: "نشاط جهة الاتصال",
    noChanges: "لا توجد تغييرات على جهة الاتصال بعد.",
    date: "التاريخ",
    details: "التفاصيل",
    showDetails: "عرض التفاصيل",
    batchDetails: "تفاصيل تغيير جهة الاتصال",
    batchDescription: "ما الذي غيّره هذا التغيير في نتائج المطابقة.",
    noReevaluation: "لم يحتج هذا التغيير إلى إعادة حساب نتائج المطابقة.",
    evidence: "أدلة الملف الأصلي",
    evidenceHint: "أين ظهرت البطاقة وكل خاصية كما كُتبت",
    whereAppeared: "أين ظهرت هذه البطاقة",
    appearances: "مرات ظهور هذه البطاقة في عمليات الاستيراد",
    file: "الملف",
    importColumn: "الاستيراد",
    importLink: "الاستيراد {n}",
    cardNumber: "رقم البطاقة",
    firstLine: "السطر الأول",
    properties: "الخصائص",
    result: "النتيجة",
    appearancesTruncated: "توجد مرات ظهور أخرى غير معروضة.",
    cardProperties: "خصائص البطاقة",
    cardPropertiesCaption: "خصائص بطاقة جهة الاتصال",
    ordinal: "#",
    property: "الخاصية",
    recognizedAs: "تُعرف بأنها",
    parameters: "المعاملات",
    decodedValue: "القيمة بعد فك الترميز",
    originalLine: "السطر الأصلي",
    bytes: "بايت",
    none: "لا يوجد",
    phoneField: "رقم الهاتف",
  },
};

export function useContactTexts(): ContactTexts {
  return useTexts(texts);
}

export function contactTextsFor(language: "ar" | "en"): ContactTexts {
  return texts[language];
}
