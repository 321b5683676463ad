/**
 * Panels the layout creates once for the whole session and a page shows in
 * its own slot (the re-evaluation controls in the maintenance page). The
 * layout renders the panel inside `HeldPanel`; its container lives in the
 * hidden `PanelHolder` of the main region and is moved, not re-created,
 * into the `PanelSlot` of the page that shows it, and back when that page
 * goes. `usePanelActive` tells the panel whether a slot shows it.
 */
import { createContext, useContext, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { PanelDock } from "./panelDock";

const DockContext = createContext<PanelDock<HTMLElement> | null>(null);

function useDock(): PanelDock<HTMLElement> {
  const dock = useContext(DockContext);
  if (!dock) throw new Error("held panels require a PanelDockProvider");
  return dock;
}

export function PanelDockProvider({ children }: { children: ReactNode }) {
  const [dock] = useState(
    () =>
      new PanelDock<HTMLElement>((node, into) => {
        if (node.parentNode !== into) into.appendChild(node);
      }),
  );
  return <DockContext.Provider value={dock}>{children}</DockContext.Provider>;
}

/** The hidden place of every held panel that no page shows. */
export function PanelHolder() {
  const dock = useDock();
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    dock.setHolder(ref.current);
    return () => dock.setHolder(null);
  }, [dock]);
  return <div ref={ref} hidden data-panel-holder="" />;
}

export function HeldPanel({ id, children }: { id: string; children: ReactNode }) {
  const dock = useDock();
  const [container] = useState(() => {
    const element = document.createElement("div");
    element.dataset.heldPanel = id;
    return element;
  });
  useLayoutEffect(() => dock.register(id, container), [dock, id, container]);
  return createPortal(children, container);
}

export function PanelSlot({ id, className }: { id: string; className?: string }) {
  const dock = useDock();
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const slot = ref.current;
    if (!slot) return;
    return dock.claim(id, slot);
  }, [dock, id]);
  return <div ref={ref} className={className} data-panel-slot={id} />;
}

export function usePanelActive(id: string): boolean {
  const dock = useDock();
  return useSyncExternalStore(
    (listener) => dock.subscribe(listener),
    () => dock.isActive(id),
  );
}
