/**
 * Arabic counted texts. A counted noun in Arabic takes one of six forms, the
 * Arabic plural categories: zero (what the text says for none), one (the
 * noun with "واحد"/"واحدة", no digit), two (the dual, no digit), few (the
 * plural after the number: 3 to 10), many (the accusative singular after the
 * number, with its tanween alif where the noun takes one: 11 to 99, «11
 * رقمًا») and other (the genitive singular after the number, without
 * tanween alif: 100 to 102, 200, 1,000…, «100 رقم»). Past 100 the choice goes
 * by the last two digits, so 103 takes the plural as 3 does and 111 the
 * accusative as 11 does. Counts are whole numbers. English texts only tell
 * one from the rest.
 *
 * A unit (the words beside a figure shown on its own in large type) takes
 * the same forms without the count; for one and two its words say the count
 * ("رقم واحد", "رقمان") and the figure is not shown.
 */

import type { Language } from "../shell/preferences";

export type ArabicForm = "zero" | "one" | "two" | "few" | "many" | "other";

export function arabicForm(count: number): ArabicForm {
  if (count === 0) return "zero";
  if (count === 1) return "one";
  if (count === 2) return "two";
  const lastTwo = Math.abs(Math.trunc(count)) % 100;
  if (lastTwo >= 3 && lastTwo <= 10) return "few";
  if (lastTwo >= 11) return "many";
  return "other";
}

/** Whether the words of a count say it themselves: in Arabic, one and two,
 * said without the digit. A figure shown apart beside its unit is then left
 * out; an unknown count (null, shown as a dash) never is. */
export function wordsSayCount(count: number | null, language: Language): boolean {
  if (language !== "ar" || count === null) return false;
  const form = arabicForm(count);
  return form === "one" || form === "two";
}

/** The form of `forms` that the count takes. */
export function arabicCount<T>(count: number, forms: Record<ArabicForm, T>): T {
  return forms[arabicForm(count)];
}
