/** The deletion phrase: accepted in either language, whatever the language
 * shown, after trimming and normalising to form C. */

export const DELETE_PHRASES = { en: "DELETE WORKSPACE", ar: "احذف مساحة العمل" } as const;

export function phraseMatches(typed: string): boolean {
  const text = typed.trim().normalize("NFC");
  return text === DELETE_PHRASES.en || text === DELETE_PHRASES.ar.normalize("NFC");
}
