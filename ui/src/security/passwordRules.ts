/**
 * The password rule shown while a new password is typed: at least 6
 * characters counted as Unicode code points (a character outside the Basic
 * Multilingual Plane counts once), and a confirmation equal to it.
 */

export const MIN_PASSWORD_LENGTH = 6;

export interface PasswordRules {
  length: boolean;
  touched: boolean;
  mismatch: boolean;
  ok: boolean;
}

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

export function passwordRules(password: string, confirmation: string): PasswordRules {
  const length = codePointLength(password) >= MIN_PASSWORD_LENGTH;
  const mismatch = confirmation.length > 0 && confirmation !== password;
  return { length, touched: password.length > 0, mismatch, ok: length && confirmation.length > 0 && !mismatch };
}
