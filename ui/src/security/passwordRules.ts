/**
 * The password rule shown while a new password is typed: at least 6
 * characters counted as Unicode code points (a character outside the Basic
 * Multilingual Plane counts once), at most 4,096 bytes of UTF-8 (the longest
 * secret the backend takes: an Arabic letter takes 2 bytes, a Latin letter,
 * digit or space 1, so 2,048 Arabic letters or 4,096 Latin ones), and a
 * confirmation equal to it.
 */

export const MIN_PASSWORD_LENGTH = 6;
export const MAX_PASSWORD_BYTES = 4096;

export interface PasswordRules {
  length: boolean;
  /** Within MAX_PASSWORD_BYTES (an empty password is). */
  limit: boolean;
  touched: boolean;
  mismatch: boolean;
  ok: boolean;
}

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

/** The bytes of the text's UTF-8 form, as the backend counts them: counted
 * from its code points, so that no byte copy of a password is made. A lone
 * surrogate counts as the replacement character it would be sent as. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (const character of text) {
    const point = character.codePointAt(0) ?? 0;
    bytes += point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  }
  return bytes;
}

export function passwordRules(password: string, confirmation: string): PasswordRules {
  const length = codePointLength(password) >= MIN_PASSWORD_LENGTH;
  const limit = utf8Length(password) <= MAX_PASSWORD_BYTES;
  const mismatch = confirmation.length > 0 && confirmation !== password;
  return { length, limit, touched: password.length > 0, mismatch, ok: length && limit && confirmation.length > 0 && !mismatch };
}
