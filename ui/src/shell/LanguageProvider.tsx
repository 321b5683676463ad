/**
 * The language of the interface: Arabic (right to left, the default) or
 * English (left to right). The document's `dir` and `lang` are set before
 * paint whenever the language changes, and the component kit is given the
 * same reading direction.
 */
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { DirectionProvider } from "@radix-ui/react-direction";
import { Language, readLanguage, writeLanguage } from "./preferences";

const baseTexts = {
  ar: { yes: "نعم", no: "لا", working: "جارٍ التنفيذ…", unavailable: "غير متاح", appName: "تورن" },
  en: { yes: "Yes", no: "No", working: "Working…", unavailable: "Unavailable", appName: "Tovren" },
} as const;

export interface LanguageContextValue {
  language: Language;
  dir: "rtl" | "ltr";
  setLanguage: (language: Language) => void;
  base: (typeof baseTexts)[Language];
}

const LanguageContext = createContext<LanguageContextValue | null>(null);

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [language, setState] = useState<Language>(readLanguage);
  const dir = language === "ar" ? "rtl" : "ltr";
  const setLanguage = useCallback((next: Language) => {
    setState(next);
    writeLanguage(next);
  }, []);
  useLayoutEffect(() => {
    document.documentElement.dir = dir;
    document.documentElement.lang = language;
  }, [dir, language]);
  const value = useMemo(() => ({ language, dir, setLanguage, base: baseTexts[language] }) as LanguageContextValue, [language, dir, setLanguage]);
  return (
    <LanguageContext.Provider value={value}>
      <DirectionProvider dir={dir}>{children}</DirectionProvider>
    </LanguageContext.Provider>
  );
}

export function useLanguage(): LanguageContextValue {
  const value = useContext(LanguageContext);
  if (!value) throw new Error("useLanguage requires a LanguageProvider");
  return value;
}
