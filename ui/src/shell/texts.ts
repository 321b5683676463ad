/**
 * Texts of the interface: every screen module owns one dictionary with an
 * Arabic and an English branch of the same keys, and reads the branch of the
 * current language through `useTexts`.
 */
import { useLanguage } from "./LanguageProvider";
import type { Language } from "./preferences";

export type Dictionary<T> = Record<Language, T>;

export function useTexts<T>(dictionary: Dictionary<T>): T {
  return dictionary[useLanguage().language];
}

/** Replaces each {name} placeholder with its value. */
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
