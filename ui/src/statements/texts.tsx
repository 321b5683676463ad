/** Texts of the statement choice and the statement summary card. */
import type { ReactNode } from "react";
import { arabicCount } from "../components/plural";
import { Count } from "../components/Values";
import { Dictionary, useTexts } from "../shell/texts";

/** Counted transactions in Arabic; the dual as the sentence takes it
 * ("حركتان" as its subject, "حركتين" after a preposition). */
function countedTransactions(count: number, dual: string): ReactNode {
  return arabicCount<ReactNode>(count, {
    zero: (
      <>
        <Count value={count} /> حركة
      </>
    ),
    one: "حركة واحدة",
    two: dual,
    few: (
      <>
        <Count value={count} /> حركات
      </>
    ),
    many: (
      <>
        <Count value={count} /> حركة
      </>
    ),
    other: (
      <>
        <Count value={count} /> حركة
      </>
    ),
  });
}

const texts = {
  en: {
    latestStatement: "Latest imported statement",
    chosenStatement: "Chosen statement",
    allStatements: "Every statement of this account",
    noTransactions: "The selected statement has no transactions for this account.",
    incoming: "Incoming",
    outgoing: "Outgoing",
    transactions: (count: number): ReactNode => (
      <>
        <Count value={count} /> {count === 1 ? "transaction" : "transactions"}
      </>
    ),
    openingBalance: "Reported opening balance",
    closingBalance: "Reported closing balance",
    fromTransaction: "From transaction",
    totalFees: "Total transaction fees",
    feesAndCommissions: "Fees and commissions",
    commissions: "Commissions",
    commissionNames: ["Main agent commission", "Main agent direct commission", "POS commission", "POS direct commission"],
    from: "from",
    present: (count: number): ReactNode => (
      <>
        <Count value={count} /> {count === 1 ? "transaction" : "transactions"}
      </>
    ),
    totalCommissions: "Total commissions",
    evidenceIncomplete: "Balance evidence is incomplete; no estimated balance is shown.",
    loading: "Loading statement summary…",
    failed: "Could not load the statement summary.",
    retry: "Retry",
  },
  ar: {
    latestStatement: "آخر كشف مستورد",
    chosenStatement: "الكشف المختار",
    allStatements: "كل كشوف هذا الحساب",
    noTransactions: "لا يحتوي الكشف المحدد على حركات لهذا الحساب.",
    incoming: "وارد",
    outgoing: "صادر",
    transactions: (count: number): ReactNode => countedTransactions(count, "حركتان"),
    openingBalance: "الرصيد الافتتاحي المبلّغ",
    closingBalance: "الرصيد الختامي المبلّغ",
    fromTransaction: "من الحركة",
    totalFees: "إجمالي رسوم الحركة",
    feesAndCommissions: "الرسوم والعمولات",
    commissions: "العمولات",
    commissionNames: ["عمولة الوكيل الرئيسي", "عمولة الوكيل الرئيسي المباشرة", "عمولة نقطة البيع", "عمولة نقطة البيع المباشرة"],
    from: "من",
    present: (count: number): ReactNode => countedTransactions(count, "حركتين"),
    totalCommissions: "إجمالي العمولات",
    evidenceIncomplete: "أدلة الأرصدة غير مكتملة؛ لا يُعرض رصيد تقديري.",
    loading: "جارٍ تحميل ملخص الكشف…",
    failed: "تعذّر تحميل ملخص الكشف.",
    retry: "إعادة المحاولة",
  },
} satisfies Dictionary<Record<string, unknown>>;

export type StatementTexts = (typeof texts)["en"];

export function useStatementTexts(): StatementTexts {
  return useTexts(texts as Dictionary<StatementTexts>);
}
