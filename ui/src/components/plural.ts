/**
 * Arabic counted texts. A counted noun in Arabic takes one of four forms:
 * one (the noun with "واحد"/"واحدة", no digit), two (the dual, no digit),
 * three to ten (the plural after the number) and every other count (the
 * singular after the number, as after 11 to 99, 100 and 0). The choice goes
 * by the last two digits, so 103 takes the plural as 3 does. English texts
 * only tell one from the rest.
 */

export type ArabicForm = "one" | "two" | "few" | "other";

export function arabicForm(count: number): ArabicForm {
  if (count === 1) return "one";
  if (count === 2) return "two";
  const lastTwo = Math.abs(Math.trunc(count)) % 100;
  return lastTwo >= 3 && lastTwo <= 10 ? "few" : "other";
}

/** The form of `forms` that the count takes. */
export function arabicCount<T>(count: number, forms: Record<ArabicForm, T>): T {
  return forms[arabicForm(count)];
}
