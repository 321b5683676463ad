/**
 * The colour theme: a stored preference ("system", "light", "dark") and its
 * resolved value. "system" follows the operating system's colour scheme live
 * without touching storage. A change with an origin point is revealed as a
 * growing circle when view transitions exist and motion is not reduced.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { readTheme, ThemePreference, writeTheme } from "./preferences";

export interface ThemeContextValue {
  preference: ThemePreference;
  resolved: "light" | "dark";
  setPreference: (preference: "light" | "dark", origin?: { x: number; y: number }) => void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function query(media: string): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(media) : null;
}

export function revealRadius(origin: { x: number; y: number }, width: number, height: number): number {
  const dx = Math.max(origin.x, width - origin.x);
  const dy = Math.max(origin.y, height - origin.y);
  return Math.hypot(dx, dy);
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [preference, setPreferenceState] = useState<ThemePreference>(readTheme);
  const [systemDark, setSystemDark] = useState(() => query("(prefers-color-scheme: dark)")?.matches ?? false);
  useEffect(() => {
    const list = query("(prefers-color-scheme: dark)");
    if (!list) return;
    const onChange = () => setSystemDark(list.matches);
    list.addEventListener("change", onChange);
    return () => list.removeEventListener("change", onChange);
  }, []);
  const resolved = preference === "system" ? (systemDark ? "dark" : "light") : preference;
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = preference;
    root.classList.toggle("dark", resolved === "dark");
    root.style.colorScheme = resolved;
  }, [preference, resolved]);

  const setPreference = useCallback((next: "light" | "dark", origin?: { x: number; y: number }) => {
    const apply = () => {
      setPreferenceState(next);
      writeTheme(next);
    };
    const doc = document as Document & { startViewTransition?: (update: () => void) => { ready: Promise<void> } };
    const reduced = query("(prefers-reduced-motion: reduce)")?.matches ?? false;
    if (!origin || !doc.startViewTransition || reduced) {
      apply();
      return;
    }
    const radius = revealRadius(origin, window.innerWidth, window.innerHeight);
    const transition = doc.startViewTransition(() => {
      // The new theme must be in the DOM when the callback returns.
      const root = document.documentElement;
      root.classList.toggle("dark", next === "dark" || (next !== "light" && systemDark));
      apply();
    });
    transition.ready
      .then(() => {
        document.documentElement.animate(
          { clipPath: [`circle(0px at ${origin.x}px ${origin.y}px)`, `circle(${radius}px at ${origin.x}px ${origin.y}px)`] },
          { duration: 700, easing: "cubic-bezier(0.22, 1, 0.36, 1)", pseudoElement: "::view-transition-new(root)" },
        );
      })
      .catch(() => {});
  }, [systemDark]);

  const value = useMemo(() => ({ preference, resolved, setPreference }) as ThemeContextValue, [preference, resolved, setPreference]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme requires a ThemeProvider");
  return value;
}
