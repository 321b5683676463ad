/**
 * Texts of the contact change flow: the action names, hints, fields and
 * buttons, the impact rows, the result titles, the phone states and
 * reasons, and the message of every refusal code.
 */
import { arabicCount } from "../../components/plural";
import { Dictionary, useTexts } from "../../shell/texts";
import type { ActionKind, ImpactKey, OutcomeState } from "./changeClient";

export interface ChangeTexts {
  actions: Record<ActionKind, string>;
  impact: Record<ImpactKey, string>;
  titles: Record<OutcomeState, string>;
  refusedTitle: string;
  states: Record<string, string>;
  otherState: string;
  reasons: Record<string, string>;
  otherReason: string;
  messages: Record<string, string>;
  otherMessage: string;
  removeAllUnavailable: string;
  /** A selection's removal refused because one of its contacts is removed
   * or gone already. */
  selectionGone: string;
  reviewHint: string;
  /** The result of an applied change: what is so now. */
  appliedHint: string;
  removalHint: string;
  bulkRemovalHint: string;
  phoneRemovalHint: string;
  noChange: string;
  sharedAcknowledgement: string;
  sharedDescription: string;
  phraseLabel: string;
  running: string;
  notStoppable: string;
  unknownHint: string;
  preview: string;
  cancel: string;
  checkAgain: string;
  viewActivity: string;
  done: string;
  back: string;
  loading: string;
  contactName: string;
  anotherNumber: string;
  removeInput: string;
  phoneValidation: string;
  /** Followed by the field's position. */
  phoneField: string;
  noName: string;
  /** Templates: {count}, {contacts} and {transactions} are the counts. */
  sharedHolders: (count: number) => string;
  /** A number the rules cannot use, at the top of its review. */
  unusableTitle: string;
  unusableReason: (reason: string) => string;
  unusableReplace: string;
  unusableAcknowledgement: string;
  /** The removal warning opens with who is linked to how many of their own
   * transactions ({contacts}, {transactions}: not those a decision gave to
   * another contact) and goes on with what the removal does to them, as the
   * impact rows count it ({unmatched}, {review}). */
  linkedOne: (transactions: number) => string;
  linkedMany: (contacts: number, transactions: number) => string;
  linkedEffect: (effect: LinkedEffect, many: boolean, unmatched: number, review: number) => string;
  /** The transactions of a removed contact's shared numbers that a
   * decision gave to another contact ({others}), which will need review;
   * `also` after the warning of the contact's own transactions. */
  othersReview: (many: boolean, others: number, also: boolean) => string;
  /** The impact row of the transactions a change attributes to {contact}:
   * as their number's only holder, or `byDecision` given by a decision;
   * `unnamed` for those of the contacts the preview does not name. */
  attributedRow: (byDecision: boolean, unnamed: boolean) => string;
  /** The removed contacts' own transactions that will be matched to the
   * contact left holding their number ({matched}; {contact}, or `several`
   * contacts): after the warning's opening, when nothing else becomes of
   * them (`all` of them, or some); `alsoMatched` as a sentence of its own
   * after the warning of those that become unmatched or need review. */
  linkedMatched: (many: boolean, all: boolean, matched: number, several: boolean) => string;
  alsoMatched: (many: boolean, matched: number, several: boolean) => string;
}

/** What removing the contacts does to the transactions linked to them: all
 * or some become unmatched, all or some need review, or some of each. */
export type LinkedEffect = "allUnmatched" | "someUnmatched" | "allReview" | "someReview" | "both";

/** "بـ" and the counted transactions a removed contact is linked to. */
function linkedTo(transactions: number): string {
  return arabicCount(transactions, { zero: "بـ {transactions} حركة", one: "بحركة واحدة", two: "بحركتين", few: "بـ {transactions} حركات", many: "بـ {transactions} حركة", other: "بـ {transactions} حركة" });
}

function unmatchedOf(count: number): string {
  return arabicCount(count, { zero: "{unmatched} حركة منها", one: "حركة واحدة منها", two: "حركتين منها", few: "{unmatched} حركات منها", many: "{unmatched} حركة منها", other: "{unmatched} حركة منها" });
}

/** The counted transactions of a number ("منه") or of numbers ("منها")
 * that a decision gave to another contact, as the verb's object. */
function givenOf(count: number, of: string): string {
  return arabicCount(count, {
    zero: `{others} حركة ${of}`,
    one: `حركة واحدة ${of}`,
    two: `حركتين ${of}`,
    few: `{others} حركات ${of}`,
    many: `{others} حركة ${of}`,
    other: `{others} حركة ${of}`,
  });
}

/** "These transactions" as the subject of "ستحتاج". */
function theseNeed(count: number): string {
  return arabicCount(count, { zero: "هذه الحركات", one: "هذه الحركة", two: "هاتان الحركتان", few: "هذه الحركات", many: "هذه الحركات", other: "هذه الحركات" });
}

/** The counted transactions "of them" as the subject of "ستُطابَق". */
function matchedOf(count: number): string {
  return arabicCount(count, { zero: "{matched} حركة منها", one: "حركة واحدة منها", two: "حركتان منها", few: "{matched} حركات منها", many: "{matched} حركة منها", other: "{matched} حركة منها" });
}

/** Whom the removed contacts' transactions will be matched to. */
function matchedTo(several: boolean): string {
  return several ? "جهات الاتصال التي ما زالت تحمل أرقامها" : "{contact}، جهة الاتصال التي ما زالت تحمل الرقم";
}

function reviewOf(count: number): string {
  return arabicCount(count, { zero: "{review} حركة منها", one: "حركة واحدة منها", two: "حركتان منها", few: "{review} حركات منها", many: "{review} حركة منها", other: "{review} حركة منها" });
}

const texts: Dictionary<ChangeTexts> = {
  en: {
    actions: {
      CreateManual: "Add contact",
      QuickSave: "Save number as a contact",
      Rename: "Rename contact",
      AddPhone: "Add phone number",
      RemovePhone: "Remove phone number",
      ReplacePhone: "Replace phone number",
      RemoveContact: "Remove contact",
      RemoveContacts: "Remove the selected contacts",
      RestoreContact: "Restore contact",
      RemoveAll: "Remove all contacts",
    },
    impact: {
      contacts_affected: "Contacts affected",
      retained_phone_references: "Phone references retained",
      transactions_affected: "Transactions affected",
      transactions_becoming_unmatched: "Transactions becoming unmatched",
      transactions_becoming_needs_review: "Transactions needing review",
      decisions_becoming_needs_review: "Decisions needing review",
      approved_sales_becoming_effective: "Approved sales becoming effective",
      approved_sales_remaining_suppressed: "Approved sales remaining suppressed",
    },
    titles: {
      Applied: "Contact change saved",
      NoChange: "No change needed",
      Cancelled: "Change cancelled",
      Failed: "Change was not saved",
      Unknown: "Outcome needs checking",
    },
    refusedTitle: "Change was not saved",
    states: {
      Valid: "Usable for matching",
      Invalid: "Not usable for matching",
      UnsupportedFormat: "Unsupported format",
      Ambiguous: "Ambiguous number",
      Unclassified: "Not classified yet",
    },
    otherState: "Classification unavailable",
    reasons: {
      Eligible: "Can be used for matching",
      Empty: "The number is empty",
      ControlCharacter: "Contains a hidden control character",
      NoDigits: "Has no digits",
      ContainsLetters: "Contains letters",
      MalformedPlus: "The plus sign is in the wrong place",
      ServiceOrDialCode: "A service or dialing code",
      UnsupportedCharacters: "Contains unsupported characters",
      TooFewDigits: "Too few digits",
      ForeignNumber: "A number from another country",
      UnrecognizedForm: "The form is not recognized",
      MissingInternationalPrefix: "No international prefix",
      TrunkPrefixAfterCountryCode: "A trunk prefix follows the country code",
    },
    otherReason: "This number needs attention",
    messages: {
      CONTACT_NAME_INVALID: "Enter a name of 1 to 128 characters without hidden control characters.",
      CONTACT_VALID_PHONE_REQUIRED: "A new contact needs at least one usable phone number.",
      INVALID_CONTACT_REQUEST: "Check the name and phone inputs. Provide 1 to 20 distinct numbers for a new contact.",
      CONTACT_ACTION_INVALID: "This change is not available for the current contact.",
      MATCH_STATE_NOT_CURRENT: "Refresh the phone rules before changing numbers or contact membership.",
      VIEW_STALE: "The workspace changed. Go back and preview again.",
      STALE_PREVIEW: "This preview is out of date. Go back and preview again.",
      WORKSPACE_BUSY: "Another operation is using the workspace. Try again when it finishes.",
      CONTACT_LIMIT_EXCEEDED:
        "This change touches too many transactions or phone numbers to apply in one step. Nothing was changed. Change fewer contacts at a time.",
      CONTACT_CONFIRMATION_REQUIRED: "Complete the required confirmation before saving.",
      PREVIEW_NOT_FOUND: "This preview has expired. Go back and preview again.",
      NOT_FOUND: "The contact or phone could not be found.",
      PERSISTENCE_UNAVAILABLE: "The workspace could not validate this number. Try again.",
    },
    otherMessage: "The change could not be completed. Try again.",
    removeAllUnavailable: "Removing all contacts is not available in this backend version. You can remove and restore individual contacts.",
    selectionGone: "Some of the selected contacts are already removed or no longer exist, so nothing was changed. Clear the selection, then select the contacts to remove again.",
    reviewHint: "Review the calculated impact before confirming. Original imported evidence stays unchanged.",
    appliedHint: "The change is saved with the impact its preview showed. Original imported evidence stays unchanged.",
    removalHint:
      "The contact and its latest phone membership are retained. You can restore it from Removed contacts. Restoring does not reactivate previous decisions.",
    bulkRemovalHint: "The selected contacts and their latest phone membership are retained. They can be restored one by one. Their transactions are matched again without them, as the impact of the change shows.",
    phoneRemovalHint: "This changes the effective phone membership. The original imported card remains read-only.",
    noChange: "This is already the current information. No change is needed.",
    sharedAcknowledgement: "I understand this number is shared",
    sharedDescription: "Other contacts hold this number. Matching may require a decision.",
    phraseLabel: "Type the confirmation phrase",
    running: "Saving contact changes…",
    notStoppable: "A saved change cannot be stopped halfway; it finishes on its own. You may leave this screen: it is completed in the background.",
    unknownHint: "The outcome is uncertain. Check again using this same request before making another change.",
    preview: "Preview change",
    cancel: "Cancel",
    checkAgain: "Check outcome again",
    viewActivity: "View activity",
    done: "Done",
    back: "Back",
    loading: "Loading",
    contactName: "Contact name",
    anotherNumber: "Another number",
    removeInput: "Remove this input",
    phoneValidation: "Phone validation",
    phoneField: "Phone number",
    noName: "(no name)",
    sharedHolders: (count) => (count === 1 ? "{count} contact has this number" : "{count} contacts have this number"),
    unusableTitle: "This number cannot be used for matching",
    unusableReason: (reason) => `Reason: ${reason}.`,
    unusableReplace: "The contact's transactions matched by the number it replaces would become unmatched.",
    unusableAcknowledgement: "I understand that this number will not be used for matching",
    linkedOne: (transactions) => `This contact is linked to {transactions} ${transactions === 1 ? "transaction" : "transactions"}`,
    linkedMany: (contacts, transactions) => `{contacts} ${contacts === 1 ? "contact is" : "contacts are"} linked to {transactions} ${transactions === 1 ? "transaction" : "transactions"}`,
    linkedEffect: (effect, many, unmatched, review) => {
      const them = many ? "them" : "it";
      const those = (count: number) => (count === 1 ? "that transaction" : "those transactions");
      switch (effect) {
        case "allUnmatched":
          return `; removing ${them} returns ${those(unmatched)} to unmatched.`;
        case "someUnmatched":
          return `; removing ${them} returns {unmatched} of them to unmatched.`;
        case "allReview":
          return `; after removing ${them}, ${those(review)} will need review.`;
        case "someReview":
          return `; after removing ${them}, {review} of them will need review.`;
        case "both":
          return `; removing ${them} returns {unmatched} of them to unmatched, and {review} of them will need review.`;
      }
    },
    othersReview: (many, others, also) => {
      const counted = `{others} ${others === 1 ? "transaction" : "transactions"}`;
      const those = others === 1 ? "that transaction" : "those transactions";
      const too = also ? " too" : "";
      return many
        ? `These contacts ${also ? "also " : ""}share numbers whose ${counted} your decisions gave to other contacts; after removing them, ${those} will need review${too}.`
        : `This contact ${also ? "also " : ""}shares a number whose ${counted} your decision gave to another contact; after removing it, ${those} will need review${too}.`;
    },
    attributedRow: (byDecision, unnamed) =>
      byDecision
        ? unnamed
          ? "Transactions your decisions give to other contacts"
          : "Transactions your decision gives to {contact}"
        : unnamed
          ? "Transactions becoming matched to other contacts"
          : "Transactions becoming matched to {contact}",
    linkedMatched: (many, all, matched, several) => {
      const them = many ? "them" : "it";
      const to = several ? "the contacts who still hold their numbers" : "{contact}, who still holds the number";
      const those = matched === 1 ? "that transaction" : "those transactions";
      return all ? `; after removing ${them}, ${those} will be matched to ${to}.` : `; after removing ${them}, {matched} of them will be matched to ${to}.`;
    },
    alsoMatched: (many, _matched, several) => {
      const to = several ? "the contacts who still hold their numbers" : "{contact}, who still holds the number";
      return `After removing ${many ? "them" : "it"}, {matched} of ${many ? "their" : "its"} transactions will be matched to ${to}.`;
    },
  },
  ar: {
    actions: {
      CreateManual: "إضافة جهة اتصال",
      QuickSave: "حفظ الرقم كجهة اتصال",
      Rename: "تعديل الاسم",
      AddPhone: "إضافة رقم هاتف",
      RemovePhone: "إزالة رقم الهاتف",
      ReplacePhone: "استبدال رقم الهاتف",
      RemoveContact: "إزالة جهة الاتصال",
      RemoveContacts: "إزالة جهات الاتصال المحددة",
      RestoreContact: "استعادة جهة الاتصال",
      RemoveAll: "إزالة جميع جهات الاتصال",
    },
    impact: {
      contacts_affected: "جهات الاتصال المتأثرة",
      retained_phone_references: "مراجع الأرقام المحتفظ بها",
      transactions_affected: "الحركات المتأثرة",
      transactions_becoming_unmatched: "حركات ستصبح غير مطابقة",
      transactions_becoming_needs_review: "حركات ستحتاج إلى مراجعة",
      decisions_becoming_needs_review: "قرارات ستحتاج إلى مراجعة",
      approved_sales_becoming_effective: "مبيعات معتمدة ستصبح فعلية",
      approved_sales_remaining_suppressed: "مبيعات معتمدة ستبقى معلّقة",
    },
    titles: {
      Applied: "حُفظ تغيير جهة الاتصال",
      NoChange: "لا حاجة إلى تغيير",
      Cancelled: "أُلغي التغيير",
      Failed: "لم يُحفظ التغيير",
      Unknown: "تحتاج النتيجة إلى تحقّق",
    },
    refusedTitle: "لم يُحفظ التغيير",
    states: {
      Valid: "قابل للاستخدام في المطابقة",
      Invalid: "غير قابل للاستخدام في المطابقة",
      UnsupportedFormat: "صيغة غير مدعومة",
      Ambiguous: "رقم ملتبس",
      Unclassified: "لم يُصنّف بعد",
    },
    otherState: "التصنيف غير متاح",
    reasons: {
      Eligible: "يصلح للمطابقة",
      Empty: "الرقم فارغ",
      ControlCharacter: "يحتوي على محرف تحكم مخفي",
      NoDigits: "لا يحتوي على أرقام",
      ContainsLetters: "يحتوي على أحرف",
      MalformedPlus: "علامة الزائد في غير موضعها",
      ServiceOrDialCode: "رمز خدمة أو اتصال",
      UnsupportedCharacters: "يحتوي على رموز غير مدعومة",
      TooFewDigits: "أرقامه قليلة جدًا",
      ForeignNumber: "رقم من دولة أخرى",
      UnrecognizedForm: "الصيغة غير معروفة",
      MissingInternationalPrefix: "بلا مقدمة دولية",
      TrunkPrefixAfterCountryCode: "بادئة محلية بعد رمز الدولة",
    },
    otherReason: "يحتاج هذا الرقم إلى مراجعة",
    messages: {
      CONTACT_NAME_INVALID: "أدخل اسمًا من محرف واحد إلى 128 محرفًا دون محارف تحكم خفية.",
      CONTACT_VALID_PHONE_REQUIRED: "تحتاج الجهة الجديدة إلى رقم هاتف واحد قابل للاستخدام على الأقل.",
      INVALID_CONTACT_REQUEST: "راجع الاسم والأرقام. أدخل من رقم واحد إلى 20 رقمًا مختلفًا للجهة الجديدة.",
      CONTACT_ACTION_INVALID: "هذا التغيير غير متاح لجهة الاتصال الحالية.",
      MATCH_STATE_NOT_CURRENT: "حدّث قواعد الأرقام قبل تغيير الأرقام أو حالة الجهة.",
      VIEW_STALE: "تغيّرت مساحة العمل. عُد وأجرِ المعاينة مجددًا.",
      STALE_PREVIEW: "هذه المعاينة قديمة. عُد وأجرِ المعاينة مجددًا.",
      WORKSPACE_BUSY: "تستخدم عملية أخرى مساحة العمل. حاول بعد انتهائها.",
      CONTACT_LIMIT_EXCEEDED: "هذا التغيير يمسّ عددًا كبيرًا جدًا من المعاملات أو الأرقام دفعة واحدة، فلم يُنفَّذ ولم يتغير شيء. عدّل عددًا أقل من جهات الاتصال في كل مرة.",
      CONTACT_CONFIRMATION_REQUIRED: "أكمل التأكيد المطلوب قبل الحفظ.",
      PREVIEW_NOT_FOUND: "انتهت صلاحية المعاينة. عُد وأجرِ المعاينة مجددًا.",
      NOT_FOUND: "تعذّر العثور على جهة الاتصال أو الرقم.",
      PERSISTENCE_UNAVAILABLE: "تعذّر التحقق من الرقم. حاول مجددًا.",
    },
    otherMessage: "تعذّر إتمام التغيير. حاول مجددًا.",
    removeAllUnavailable: "إزالة جميع جهات الاتصال غير متاحة في إصدار الخلفية الحالي. يمكنك إزالة الجهات واستعادتها كلًّا على حدة.",
    selectionGone: "بعض جهات الاتصال المحددة مُزالة بالفعل أو لم تعد موجودة، فلم يتغير شيء. امسح التحديد ثم حدّد جهات الاتصال التي تريد إزالتها مجددًا.",
    reviewHint: "راجع الأثر المحسوب قبل التأكيد. تبقى أدلة الاستيراد الأصلية دون تغيير.",
    appliedHint: "حُفظ التغيير بالأثر الذي عرضته المعاينة. تبقى أدلة الاستيراد الأصلية دون تغيير.",
    removalHint: "يُحتفظ بالجهة وبآخر أرقامها. يمكنك استعادتها من جهات الاتصال المُزالة. الاستعادة لا تُفعّل القرارات السابقة مجددًا.",
    bulkRemovalHint: "يُحتفظ بجهات الاتصال المحددة وبآخر أرقامها. يمكن استعادتها كلًّا على حدة. تُعاد مطابقة حركاتها من دونها كما يبيّن أثر التغيير.",
    phoneRemovalHint: "يغيّر هذا الإجراء الأرقام الفعلية للجهة. تبقى البطاقة المستوردة الأصلية للقراءة فقط.",
    noChange: "هذه هي المعلومات الحالية بالفعل. لا حاجة إلى تغيير.",
    sharedAcknowledgement: "أفهم أن هذا الرقم مشترك",
    sharedDescription: "تحمل جهات أخرى هذا الرقم. قد تتطلب المطابقة قرارًا.",
    phraseLabel: "اكتب عبارة التأكيد",
    running: "جارٍ حفظ تغييرات جهة الاتصال…",
    notStoppable: "لا يمكن إيقاف تغيير بدأ حفظه في منتصفه؛ يكتمل من تلقاء نفسه. يمكنك مغادرة هذه الشاشة: يُستكمل في الخلفية.",
    unknownHint: "النتيجة غير مؤكدة. تحقّق مجددًا بالطلب نفسه قبل إجراء تغيير آخر.",
    preview: "معاينة التغيير",
    cancel: "إلغاء",
    checkAgain: "التحقق من النتيجة مجددًا",
    viewActivity: "عرض السجل",
    done: "تم",
    back: "رجوع",
    loading: "جارٍ التحميل",
    contactName: "اسم جهة الاتصال",
    anotherNumber: "رقم آخر",
    removeInput: "إزالة هذا الحقل",
    phoneValidation: "التحقق من رقم الهاتف",
    phoneField: "رقم الهاتف",
    noName: "(بلا اسم)",
    sharedHolders: (count) => arabicCount(count, { zero: "{count} جهة اتصال تحمل هذا الرقم", one: "جهة اتصال واحدة تحمل هذا الرقم", two: "جهتا اتصال تحملان هذا الرقم", few: "{count} جهات اتصال تحمل هذا الرقم", many: "{count} جهة اتصال تحمل هذا الرقم", other: "{count} جهة اتصال تحمل هذا الرقم" }),
    unusableTitle: "هذا الرقم لا يمكن استخدامه في المطابقة",
    unusableReason: (reason) => `السبب: ${reason}.`,
    unusableReplace: "معاملات الجهة المطابقة بالرقم الذي يحلّ محله ستصبح غير مطابقة.",
    unusableAcknowledgement: "أفهم أن هذا الرقم لن يُستخدم في المطابقة",
    linkedOne: (transactions) => `هذه الجهة مرتبطة ${linkedTo(transactions)}`,
    linkedMany: (contacts, transactions) =>
      `${arabicCount(contacts, { zero: "{contacts} جهة اتصال مرتبطة", one: "جهة اتصال واحدة مرتبطة", two: "جهتا اتصال مرتبطتان", few: "{contacts} جهات اتصال مرتبطة", many: "{contacts} جهة اتصال مرتبطة", other: "{contacts} جهة اتصال مرتبطة" })} ${linkedTo(transactions)}`,
    // "تُرجع" takes the transactions as its object, "ستحتاج" as its subject:
    // the dual reads "حركتين" after the one and "حركتان" after the other.
    linkedEffect: (effect, _many, unmatched, review) => {
      switch (effect) {
        case "allUnmatched":
          return `؛ إزالتها تُرجع ${arabicCount(unmatched, { zero: "هذه الحركات", one: "هذه الحركة", two: "هاتين الحركتين", few: "هذه الحركات", many: "هذه الحركات", other: "هذه الحركات" })} إلى غير مطابقة.`;
        case "someUnmatched":
          return `؛ إزالتها تُرجع ${unmatchedOf(unmatched)} إلى غير مطابقة.`;
        case "allReview":
          return `؛ بعد إزالتها ستحتاج ${arabicCount(review, { zero: "هذه الحركات", one: "هذه الحركة", two: "هاتان الحركتان", few: "هذه الحركات", many: "هذه الحركات", other: "هذه الحركات" })} إلى مراجعة.`;
        case "someReview":
          return `؛ بعد إزالتها ستحتاج ${reviewOf(review)} إلى مراجعة.`;
        case "both":
          return `؛ إزالتها تُرجع ${unmatchedOf(unmatched)} إلى غير مطابقة، وستحتاج ${reviewOf(review)} إلى مراجعة.`;
      }
    },
    // "أسند" takes the transactions as its object: the dual reads "حركتين".
    othersReview: (many, others, also) =>
      many
        ? `${also ? "وتشترك هذه الجهات أيضًا" : "تشترك هذه الجهات"} في أرقام أسندت قراراتك ${givenOf(others, "منها")} إلى جهات اتصال أخرى؛ بعد إزالتها ستحتاج ${theseNeed(others)} ${also ? "كذلك " : ""}إلى مراجعة.`
        : `${also ? "وتشترك هذه الجهة أيضًا" : "تشترك هذه الجهة"} في رقم أسند قرارك ${givenOf(others, "منه")} إلى جهة اتصال أخرى؛ بعد إزالتها ستحتاج ${theseNeed(others)} ${also ? "كذلك " : ""}إلى مراجعة.`,
    attributedRow: (byDecision, unnamed) =>
      byDecision ? (unnamed ? "حركات تُسندها قراراتك إلى جهات اتصال أخرى" : "حركات يُسندها قرارك إلى {contact}") : unnamed ? "حركات ستُطابَق مع جهات اتصال أخرى" : "حركات ستُطابَق مع {contact}",
    // "ستُطابَق" takes the transactions as its subject: the dual reads "حركتان".
    linkedMatched: (_many, all, matched, several) => `؛ بعد إزالتها ستُطابَق ${all ? theseNeed(matched) : matchedOf(matched)} مع ${matchedTo(several)}.`,
    alsoMatched: (_many, matched, several) => `وبعد إزالتها ستُطابَق ${matchedOf(matched)} مع ${matchedTo(several)}.`,
  },
};

export function useChangeTexts(): ChangeTexts {
  return useTexts(texts);
}

export function changeTextsFor(language: "ar" | "en"): ChangeTexts {
  return texts[language];
}

/** The actions whose form has a name or phone fields: INVALID_CONTACT_REQUEST
 * tells them to check those inputs. */
const TYPED: ReadonlySet<ActionKind> = new Set(["CreateManual", "QuickSave", "Rename", "AddPhone", "ReplacePhone"]);

/** The message of a refusal code for an action of `kind`: RemoveAll's
 * CONTACT_ACTION_INVALID says that removing every contact is not available;
 * a selection's removal refused as INVALID_CONTACT_REQUEST (a contact of it
 * is removed or gone already) says so; another action without typed inputs
 * is never told to check them. */
export function changeMessage(t: ChangeTexts, code: string, kind?: ActionKind): string {
  if (kind === "RemoveAll" && code === "CONTACT_ACTION_INVALID") return t.removeAllUnavailable;
  if (code === "INVALID_CONTACT_REQUEST" && kind !== undefined && !TYPED.has(kind)) return kind === "RemoveContacts" ? t.selectionGone : t.otherMessage;
  return t.messages[code] ?? t.otherMessage;
}

export function phoneStateText(t: ChangeTexts, state: string): string {
  return t.states[state] ?? t.otherState;
}

export function phoneReasonText(t: ChangeTexts, reason: string): string {
  return t.reasons[reason] ?? t.otherReason;
}
