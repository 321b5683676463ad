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

/** A control's name: its tag and label, to find it again when its region
 * was drawn anew meanwhile (a page reading its data again after a change). */
function nameOf(element: HTMLElement): string | null {
  const label = element.getAttribute("aria-label");
  if (label) return `${element.tagName.toLowerCase()}[aria-label="${CSS.escape(label)}"]`;
  return null;
}

function again(element: HTMLElement | null): HTMLElement | null {
  if (!element) return null;
  if (element.isConnected) return element;
  const name = nameOf(element);
  return name ? document.querySelector<HTMLElement>(name) : null;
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

// The last control that had the focus outside any menu: the button of the
// menu whose item opens a dialog (by the time the dialog opens, the item is
// gone and the menu may have given the focus away).
let lastOutsideMenus: HTMLElement | null = null;
let watching = false;

function watchFocus(): void {
  if (watching || typeof document === "undefined") return;
  watching = true;
  document.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (target instanceof HTMLElement && target !== document.body && !target.closest("[role='menu'], [role='dialog']")) lastOutsideMenus = target;
    },
    true,
  );
}
watchFocus();

/** What the focus can go back to, taken while the opener still has it. */
export function captureFocusReturn(): FocusReturn {
  const active = document.activeElement;
  const focused = active instanceof HTMLElement && active !== document.body ? active : null;
  const menu = focused?.closest<HTMLElement>("[role='menu']") ?? null;
  // Opened from a menu (or with the focus already gone from it): the menu's
  // own button, named by the menu, else the last control focused outside.
  const named = menu?.id ? document.querySelector<HTMLElement>(`[aria-controls="${CSS.escape(menu.id)}"]`) : null;
  const menuButton = focused === null || menu !== null ? (named ?? lastOutsideMenus) : null;
  const opener = menu !== null ? null : focused;
  return { opener, menuButton, heading: regionHeading(opener ?? menuButton) };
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

/** How long the focus given back is watched over (see below). */
const WATCH_MS = 5000;

function focusLost(): boolean {
  const active = document.activeElement;
  return (active === null || active === document.body) && document.querySelector("[role='dialog']") === null;
}

// The one focus return watched over: a newer return, or the focus moved on
// by the user, ends it.
let stopWatching: (() => void) | null = null;

/** Whether a focus given back is still watched over (below): the page that
 * gave it decides where the focus goes meanwhile. */
export function focusReturnWatched(): boolean {
  return stopWatching !== null;
}

/** Gives the focus back (see above); answers the element focused. While a
 * region of the page is loading (marked busy: the page reads its data again
 * after the change) and the control is not drawn, it waits before going to
 * a heading; and for a few seconds, should the focus fall to the page's
 * body (the control drawn anew, or gone with its row), it is given back
 * again: to the control found again by its name once it is drawn, or, once
 * nothing is loading and the control is not there, to the heading. The
 * watch ends when the focus moves on to anything else. */
export function giveFocusBack(saved: FocusReturn | null, fallback?: HTMLElement | null): HTMLElement | null {
  stopWatching?.();
  let giving = false;
  const settle = (): HTMLElement | null => {
    giving = true;
    try {
      const control = focusControl(saved);
      if (control !== null || document.querySelector("[aria-busy='true']") !== null) return control;
      return focusOnce(saved, fallback);
    } finally {
      giving = false;
    }
  };
  const focused = settle();
  const watch = () => {
    if (focusLost()) settle();
  };
  const timers: ReturnType<typeof setTimeout>[] = [];
  const observer = typeof MutationObserver === "undefined" ? null : new MutationObserver(watch);
  const movedOn = (event: FocusEvent) => {
    if (!giving && event.target !== document.body) stop();
  };
  const stop = () => {
    observer?.disconnect();
    for (const timer of timers) clearTimeout(timer);
    document.removeEventListener("focusin", movedOn, true);
    if (stopWatching === stop) stopWatching = null;
  };
  stopWatching = stop;
  observer?.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
  document.addEventListener("focusin", movedOn, true);
  for (const delay of [150, 400, 1000]) timers.push(setTimeout(watch, delay));
  timers.push(
    setTimeout(() => {
      stop();
      if (focusLost()) focusOnce(saved, fallback);
    }, WATCH_MS),
  );
  return focused;
}

/** Focuses the control that opened the flow, or its menu's button, found
 * again when drawn anew; answers it, or null when neither can be used. */
function focusControl(saved: FocusReturn | null): HTMLElement | null {
  for (const candidate of [again(saved?.opener ?? null), again(saved?.menuButton ?? null)]) {
    if (usable(candidate)) {
      candidate.focus();
      return candidate;
    }
  }
  return null;
}

function focusOnce(saved: FocusReturn | null, fallback?: HTMLElement | null): HTMLElement | null {
  const control = focusControl(saved);
  if (control !== null) return control;
  const headings = [fallback ?? null, saved?.heading ?? null, document.querySelector<HTMLElement>("main h1")];
  for (const heading of headings) {
    if (usable(heading)) {
      focusHeading(heading);
      return heading;
    }
  }
  return null;
}
