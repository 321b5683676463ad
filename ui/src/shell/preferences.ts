/**
 * Preferences kept in the web view's local storage. A read falls back to the
 * default when the key is missing, holds another value or storage throws; a
 * write that fails is ignored (the change still applies for the session).
 */

export const LANGUAGE_KEY = "tovren.language.v1";
export const THEME_KEY = "tovren.theme.v1";
export const SEARCH_KIND_KEY = "tovren.search.kind.v1";

export type Language = "ar" | "en";
export type ThemePreference = "system" | "light" | "dark";
export const SEARCH_KINDS = ["transaction_exact", "transaction_prefix", "phone_key_exact", "raw_phone_contains", "contact_prefix"] as const;
export type SearchKind = (typeof SEARCH_KINDS)[number];

function readChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  try {
    const value = globalThis.localStorage?.getItem(key);
    return value !== null && value !== undefined && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

function write(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Storage unavailable: the choice lasts for this session only.
  }
}

export const readLanguage = (): Language => readChoice(LANGUAGE_KEY, ["ar", "en"], "ar");
export const writeLanguage = (language: Language) => write(LANGUAGE_KEY, language);
export const readTheme = (): ThemePreference => readChoice(THEME_KEY, ["system", "light", "dark"], "system");
export const writeTheme = (theme: "light" | "dark") => write(THEME_KEY, theme);
export const readSearchKind = (): SearchKind => readChoice(SEARCH_KIND_KEY, SEARCH_KINDS, "transaction_prefix");
export const writeSearchKind = (kind: SearchKind) => write(SEARCH_KIND_KEY, kind);
