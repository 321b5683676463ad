/** The activity feed's texts, in Arabic and English. */
import { formatCount } from "../components/format";
import { arabicCount } from "../components/plural";
import { Dictionary, useTexts } from "../shell/texts";
import type { ActivityKind, DecisionAction } from "./activityRules";

interface ActivityTexts {
  title: string;
  scopeLabel: string;
  scopes: { all: string; workspace: string; account: string };
  empty: string;
  loadMore: string;
  loadingMore: string;
  nameCleared: string;
  viewImport: string;
  viewContact: string;
  viewTransaction: string;
  transactionNumber: string;
  /** The label of a decision's number, as the decision log heads it. */
  number: string;
  /** The number of transactions a bulk approval took in. */
  members: (count: number) => string;
  recordingStarted: string;
  listLabel: string;
  kinds: Record<ActivityKind, string>;
  /** A shared-number decision's line by its action, in the words of the
   * number's review; an unknown action takes the kind's own line. */
  decisions: Record<DecisionAction, string>;
}

const n = (count: number) => formatCount(count) ?? String(count);

const texts: Dictionary<ActivityTexts> = {
  en: {
    title: "Recent activity",
    scopeLabel: "Activity scope",
    scopes: { all: "All activity", workspace: "Workspace changes", account: "Current account" },
    empty: "No activity has been recorded yet.",
    loadMore: "Load more",
    loadingMore: "Loading…",
    nameCleared: "Original account name restored",
    viewImport: "View import",
    viewContact: "View contact",
    viewTransaction: "View transaction",
    transactionNumber: "Transaction no.",
    number: "Number",
    members: (count) => `${n(count)} ${count === 1 ? "transaction" : "transactions"}`,
    recordingStarted: "Account renames and saved exports have been recorded since",
    listLabel: "Activity entries",
    kinds: {
      ImportCommitted: "A file was imported.",
      AccountActivated: "The current account was set.",
      AccountRenamed: "The account name was updated.",
      ExportSaved: "An export was saved.",
      ReevaluationRun: "Matching results were re-evaluated.",
      ConflictDecision: "A shared-number decision was recorded.",
      InstantSaleApproved: "An instant sale was approved.",
      InstantSaleRevoked: "An instant-sale approval was revoked.",
      InstantSaleBulkApproved: "A group of instant sales was approved.",
      InstantSaleNumberIgnored: "A frequent-number suggestion was hidden.",
      ContactsChanged: "Contacts were updated.",
    },
    decisions: {
      Activated: "A shared-number decision was recorded.",
      Changed: "A shared-number decision was changed.",
      Reconfirmed: "A shared-number decision was re-confirmed.",
      Revoked: "A shared-number decision was revoked.",
    },
  },
  ar: {
    title: "النشاط الأخير",
    scopeLabel: "نطاق النشاط",
    scopes: { all: "كل النشاط", workspace: "تغييرات مساحة العمل", account: "الحساب الحالي" },
    empty: "لم يُسجّل أي نشاط بعد.",
    loadMore: "عرض المزيد",
    loadingMore: "جارٍ التحميل…",
    nameCleared: "استُعيد اسم الحساب الأصلي",
    viewImport: "عرض الاستيراد",
    viewContact: "عرض جهة الاتصال",
    viewTransaction: "عرض المعاملة",
    transactionNumber: "رقم المعاملة",
    number: "الرقم",
    members: (count) => arabicCount(count, { zero: `${n(count)} معاملة`, one: "معاملة واحدة", two: "معاملتان", few: `${n(count)} معاملات`, many: `${n(count)} معاملة`, other: `${n(count)} معاملة` }),
    recordingStarted: "بدأ تسجيل تغييرات أسماء الحسابات وملفات التصدير المحفوظة في",
    listLabel: "إدخالات النشاط",
    kinds: {
      ImportCommitted: "تم استيراد ملف.",
      AccountActivated: "تم تحديد الحساب الحالي.",
      AccountRenamed: "تم تحديث اسم الحساب.",
      ExportSaved: "تم حفظ ملف تصدير.",
      ReevaluationRun: "أُعيد تقييم نتائج المطابقة.",
      ConflictDecision: "سُجّل قرار لرقم مشترك.",
      InstantSaleApproved: "تم اعتماد بيع فوري.",
      InstantSaleRevoked: "أُلغي اعتماد بيع فوري.",
      InstantSaleBulkApproved: "تم اعتماد مجموعة من البيوع الفورية.",
      InstantSaleNumberIgnored: "أُخفي اقتراح لرقم متكرر.",
      ContactsChanged: "تم تحديث جهات الاتصال.",
    },
    decisions: {
      Activated: "سُجّل قرار لرقم مشترك.",
      Changed: "غُيّر قرار لرقم مشترك.",
      Reconfirmed: "أُعيد تأكيد قرار لرقم مشترك.",
      Revoked: "أُلغي قرار لرقم مشترك.",
    },
  },
};

export function useActivityTexts(): ActivityTexts {
  return useTexts(texts);
}
