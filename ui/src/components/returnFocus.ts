/**
 * Where the focus goes back when a dialog, sheet or flow closes: to the
 * control that opened it; when that control is gone (a menu's item, a
 * button its own change removed), to the menu's button, else to the heading
 * of the region the control was in, else to the page's heading, so that a
 * keyboard user goes on from there instead of from the page's start.
 */

export interface FocusReturn {
  opener: HTMLElement | null;
  menuButton: HTMLElement | null;
  heading: HTMLElement | null;
}

const REGION = "[data-focus-region], section, aside, [role='dialog'], [role='region'], main";
const HEADING = "h1, h2, h3";

function regionHeading(from: Element | null): HTMLElement | null {
  for (let region = from?.closest(REGION) ?? null; region; region = region.parentElement?.closest(REGION) ?? null) {
    const heading = region.querySelector<HTMLElement>(HEADING);
    if (heading) return heading;
  }
  return null;
}

/** What the focus can go back to, taken while the opener still has it. */
export function captureFocusReturn(): FocusReturn {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  const inMenu = opener?.closest("[role='menu']") ?? null;
  const menuButton = inMenu ? document.querySelector<HTMLElement>("[aria-haspopup='menu'][aria-expanded='true'], [aria-haspopup='menu'][data-state='open']") : null;
  return { opener: inMenu ? null : opener, menuButton, heading: regionHeading(opener) };
}

function usable(element: HTMLElement | null): element is HTMLElement {
  if (!element || !element.isConnected) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  return element.getClientRects().length > 0;
}

function focusHeading(heading: HTMLElement): void {
  if (!heading.hasAttribute("tabindex")) heading.setAttribute("tabindex", "-1");
  heading.focus();
}

/** Gives the focus back (see above); answers the element focused. */
export function giveFocusBack(saved: FocusReturn | null, fallback?: HTMLElement | null): HTMLElement | null {
  const candidates = [saved?.opener ?? null, saved?.menuButton ?? null];
  for (const candidate of candidates) {
    if (usable(candidate)) {
      candidate.focus();
      return candidate;
    }
  }
  const headings = [fallback ?? null, saved?.heading ?? null, document.querySelector<HTMLElement>("main h1")];
  for (const heading of headings) {
    if (usable(heading)) {
      focusHeading(heading);
      return heading;
    }
  }
  return null;
}
