/**
 * The Tab key at either end of a dialog, sheet or popover takes the focus
 * round to the other end, with its focus ring. The dialog kit's focus trap
 * moves the focus there by script, and WebKit shows no ring on a focus given
 * by script while the last focus the user gave was a click: after a click
 * on a dialog's last control, the first Tab showed the focus nowhere and
 * only the second rang a control. So this page-wide handler, which runs
 * before the trap's, goes round itself, onto the control the trap would
 * choose (the first or last of the same tabbable controls), and asks for
 * the ring; the trap then finds the focus away from its ends and leaves it.
 */

/** Every dialog, sheet and popover of the kit is a focus trap of this role. */
const TRAP = '[role="dialog"]';

type VisibleFocusOptions = FocusOptions & { focusVisible?: boolean };

/** The controls Tab reaches inside `container`, in order, as the trap
 * counts them: a tab index of 0 or more, not disabled or hidden. */
function tabbable(container: HTMLElement): HTMLElement[] {
  const found: HTMLElement[] = [];
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_ELEMENT, {
    acceptNode: (node) => {
      const element = node as HTMLElement & { disabled?: boolean };
      const hiddenInput = element instanceof HTMLInputElement && element.type === "hidden";
      if (element.disabled || element.hidden || hiddenInput) return NodeFilter.FILTER_SKIP;
      return element.tabIndex >= 0 ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
    },
  });
  while (walker.nextNode()) found.push(walker.currentNode as HTMLElement);
  return found;
}

function shown(element: HTMLElement, container: HTMLElement): boolean {
  if (getComputedStyle(element).visibility === "hidden") return false;
  for (let node: HTMLElement | null = element; node && node !== container; node = node.parentElement) {
    if (getComputedStyle(node).display === "none") return false;
  }
  return true;
}

/** The Tab key, with or without Shift. WebKitGTK names Shift+Tab
 * "Unidentified" (GTK's left tab), its code being "Tab"; the kit's trap
 * knows the key by its name only, so at a dialog's first control the
 * browser took the focus out of the dialog, ringing nothing, before the trap
 * brought it back. */
function isTabKey(event: KeyboardEvent): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

function goRound(event: KeyboardEvent): void {
  if (!isTabKey(event) || event.altKey || event.ctrlKey || event.metaKey || event.isComposing || event.defaultPrevented) return;
  const active = document.activeElement;
  if (!(active instanceof HTMLElement)) return;
  const container = active.closest<HTMLElement>(TRAP);
  if (!container) return;
  const controls = tabbable(container);
  const first = controls.find((control) => shown(control, container));
  const last = controls.reverse().find((control) => shown(control, container));
  const target = !event.shiftKey && active === last ? first : event.shiftKey && active === first ? last : undefined;
  if (!target || target === active) return;
  event.preventDefault();
  const options: VisibleFocusOptions = { preventScroll: true, focusVisible: true };
  target.focus(options);
  if (target instanceof HTMLInputElement) target.select();
}

let installed = false;

/** Installs the handler for the page (once). */
export function installTrapTab(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  document.addEventListener("keydown", goRound, true);
}
