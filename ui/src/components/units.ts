/**
 * The units beside a figure shown on its own in large type (the overview's
 * attention cards, the import's count tiles): the words of the counted
 * thing alone, in the form the figure's count takes. In Arabic the words of
 * one and two say the count themselves (plural.ts: `wordsSayCount`), and
 * the figure is then left out.
 */
import { ArabicForm, arabicCount } from "./plural";
import type { Language } from "../shell/preferences";

export type UnitKind = "number" | "transaction" | "contact";

const UNITS: Record<UnitKind, { en: { one: string; other: string }; ar: Record<ArabicForm, string> }> = {
  number: { en: { one: "number", other: "numbers" }, ar: { zero: "رقم", one: "رقم واحد", two: "رقمان", few: "أرقام", many: "رقمًا", other: "رقم" } },
  transaction: {
    en: { one: "transaction", other: "transactions" },
    ar: { zero: "معاملة", one: "معاملة واحدة", two: "معاملتان", few: "معاملات", many: "معاملة", other: "معاملة" },
  },
  contact: {
    en: { one: "contact", other: "contacts" },
    ar: { zero: "جهة اتصال", one: "جهة اتصال واحدة", two: "جهتا اتصال", few: "جهات اتصال", many: "جهة اتصال", other: "جهة اتصال" },
  },
};

/** The unit beside a figure: English singular for 1; Arabic by the count's
 * form. An unavailable figure (null) takes the unit of 0. */
export function unitText(kind: UnitKind, n: number | null, language: Language): string {
  const count = n ?? 0;
  const unit = UNITS[kind];
  if (language === "en") return count === 1 ? unit.en.one : unit.en.other;
  return arabicCount(count, unit.ar);
}
