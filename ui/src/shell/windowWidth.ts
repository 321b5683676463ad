/**
 * The window width at which the layout changes form: below 1280 px the
 * sidebar is a rail of icons and side panels become sheets; from 1280 px
 * the sidebar is full and panels dock beside their page.
 */
import { useMediaQuery } from "./mediaQuery";

export const FULL_SIDEBAR_MIN_WIDTH = 1280;

/** True while the window is narrower than 1280 px. */
export function useCompact(): boolean {
  return useMediaQuery(`(max-width: ${FULL_SIDEBAR_MIN_WIDTH - 1}px)`);
}
