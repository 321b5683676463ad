/**
 * The 37 columns of a statement's source row, A to AK, with the titles
 * the statement gives them (shown as they are in both languages), and the
 * columns the inspector reads by name.
 */
import { columnLetters } from "../imports/findingTexts";

export const SOURCE_TITLES: readonly string[] = [
  "رقم الحركة", "تاريخ الحركة", "نوع الحركة", "وكيل/تاجر", "مبلغ الحركة", "المبلغ الكلي", "العملة", "الرصيد قبل",
  "الرصيد بعد", "عمولة الوكيل الرئيسي", "عمولة الوكيل الرئيسي المباشرة", "عمولة نقطة البيع", "عمولة نقطة البيع المباشرة",
  "الوكيل الرئيسي", "بيانات المرسل", "تفاصيل المرسل", "بيانات المستقبل", "تفاصيل المستقبل", "رقم هوية المستفيد",
  "رقم حساب المرسل", "اسم المرسل", "بنك المرسل", "رقم حساب المستقبل", "اسم المستقبل", "بنك المستقبل",
  "رقم جوال نقطة البيع", "اسم نقطة البيع", "نوع الحساب", "رسوم الحركة", "رقم الفاتورة", "رقم الجوال", "الرقم المرجعي",
  "اسم الجهاز/المستخدم", "مدين/دائن", "حركة معكوسة", "تاريخ عكس الحركة", "ملاحظات",
];

export interface SourceField {
  letter: string;
  title: string;
  value: string;
}

/** The source fields of a row's 37 cells, in column order. */
export function sourceFields(raw: readonly string[]): SourceField[] {
  return SOURCE_TITLES.map((title, index) => ({ letter: columnLetters(index + 1), title, value: raw[index] ?? "" }));
}

/** A cell by its column letters. */
export function sourceCell(raw: readonly string[], letters: "Q" | "R" | "X" | "AE"): string {
  const index = { Q: 16, R: 17, X: 23, AE: 30 }[letters];
  return raw[index] ?? "";
}
