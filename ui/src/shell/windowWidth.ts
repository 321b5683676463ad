/**
 * The window width at which the layout changes form: below 1280 px the
 * sidebar is a rail of icons and side panels become sheets; from 1280 px
 * the sidebar is full and panels dock beside their page.
 */
import { useEffect, useState } from "react";

export const FULL_SIDEBAR_MIN_WIDTH = 1280;

/** True while the window is narrower than 1280 px. */
export function useCompact(): boolean {
  const query = `(max-width: ${FULL_SIDEBAR_MIN_WIDTH - 1}px)`;
  const [compact, setCompact] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const onChange = () => setCompact(list.matches);
    list.addEventListener("change", onChange);
    return () => list.removeEventListener("change", onChange);
  }, [query]);
  return compact;
}
