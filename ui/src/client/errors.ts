/**
 * Error normalisers: every failure value a command can produce (an error
 * body, a bridge failure, a script error) is reduced to an outcome code of
 * its command family. Normalisers never throw and accept any value.
 */

export interface CommandError {
  code: string;
  [field: string]: unknown;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function codeText(value: unknown): string | null {
  if (isObject(value) && typeof value.code === "string") return value.code;
  return null;
}

/** Imports, views, operations, accounts: the body is kept whole when it has a
 * text code; anything else is HOST_UNAVAILABLE. */
export function normalizeGeneralError(value: unknown): CommandError {
  if (isObject(value) && typeof value.code === "string") return value as CommandError;
  return { code: "HOST_UNAVAILABLE" };
}

export function normalizeExportError(value: unknown): string {
  return codeText(value) ?? "HOST_UNAVAILABLE";
}

/** Contact changes and instant sales. */
export function normalizeChangeError(value: unknown): string {
  return codeText(value) ?? "UNKNOWN";
}

export const UPDATE_ERROR_CODES = ["OFFLINE", "SERVER", "SIGNATURE", "DOWNLOAD", "BUSY", "INSTALL", "UNKNOWN"] as const;
export type UpdateErrorCode = (typeof UPDATE_ERROR_CODES)[number];

export function normalizeUpdateError(value: unknown): UpdateErrorCode {
  const code = codeText(value);
  return (UPDATE_ERROR_CODES as readonly string[]).includes(code ?? "") ? (code as UpdateErrorCode) : "UNKNOWN";
}
