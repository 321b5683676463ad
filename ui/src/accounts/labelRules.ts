/**
 * The dialog's check of an account label before anything is sent: after
 * trimming the characters with the Unicode White_Space property (the set
 * the backend trims), the text must hold 1 to 64 characters, counted as
 * code points. The text is sent as typed; the backend trims it again and
 * applies its own character rules.
 */

export const LABEL_MAX_CHARACTERS = 64;

const WHITE_SPACE = "\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000";
const EDGES = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "gu");

export function trimWhiteSpace(text: string): string {
  return text.replace(EDGES, "");
}

export function labelAcceptable(text: string): boolean {
  const trimmed = trimWhiteSpace(text);
  const length = [...trimmed].length;
  return length >= 1 && length <= LABEL_MAX_CHARACTERS;
}
