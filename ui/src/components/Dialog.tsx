/**
 * Modal dialog over a dimmed backdrop (at most 34rem wide and 80% of the
 * window high) with a title, optional description, a "Close" icon button, a
 * scrollable body and a footer at the inline end; and the side sheet, which
 * slides in from the inline end in a narrow or wide size (or at most the
 * width its owner gives).
 */
import * as RadixDialog from "@radix-ui/react-dialog";
import { useLayoutEffect, useRef } from "react";
import type { ReactNode } from "react";
import { useCommonTexts } from "./commonTexts";
import { IconClose } from "./icons";
import { captureFocusReturn, FocusReturn, giveFocusBack } from "./returnFocus";

/** The focus's way back from a dialog, taken as it opens (see returnFocus):
 * the kit's own return would leave it on the page's body when the opener is
 * gone by then. */
function useFocusReturn(open: boolean, replaced?: (event: Event) => void): (event: Event) => void {
  const saved = useRef<FocusReturn | null>(null);
  useLayoutEffect(() => {
    if (open) saved.current = captureFocusReturn();
  }, [open]);
  return (event: Event) => {
    if (replaced) return replaced(event);
    event.preventDefault();
    giveFocusBack(saved.current);
  };
}

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  /** False while the dialog must stay: no close button (the owner also
   * ignores Escape and outside clicks). */
  closable?: boolean;
  /** Replaces the kit's focus on opening (for example to focus a chosen
   * button a moment later). */
  onOpenAutoFocus?: (event: Event) => void;
  /** Called on Escape before the dialog closes; preventing the event keeps
   * it open (for a step inside it that Escape closes first). */
  onEscapeKeyDown?: (event: KeyboardEvent) => void;
  /** Replaces the kit's return of focus on closing. */
  onCloseAutoFocus?: (event: Event) => void;
}

function Header({ title, description, closable = true }: { title: ReactNode; description?: ReactNode; closable?: boolean }) {
  const t = useCommonTexts();
  return (
    <div className="flex items-start gap-3 border-b border-line px-5 py-4">
      <div className="min-w-0 flex-1">
        <RadixDialog.Title className="text-lg font-semibold">{title}</RadixDialog.Title>
        {description && <RadixDialog.Description className="mt-1 text-sm text-ink-muted">{description}</RadixDialog.Description>}
      </div>
      {closable && (
        <RadixDialog.Close aria-label={t.close} title={t.close} className="rounded p-1 hover:bg-surface-sunken">
          <IconClose />
        </RadixDialog.Close>
      )}
    </div>
  );
}

export function Dialog({ open, onOpenChange, title, description, children, footer, closable = true, onOpenAutoFocus, onCloseAutoFocus }: DialogProps) {
  const closeFocus = useFocusReturn(open, onCloseAutoFocus);
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <RadixDialog.Content
          {...(description ? {} : { "aria-describedby": undefined })}
          onOpenAutoFocus={onOpenAutoFocus}
          onCloseAutoFocus={closeFocus}
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[80vh] w-[calc(100vw-2rem)] max-w-[34rem] -translate-x-1/2 -translate-y-1/2 flex-col rounded-lg border border-line bg-surface-raised shadow-xl"
        >
          <Header title={title} description={description} closable={closable} />
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
          {footer && <div className="flex justify-end gap-2 border-t border-line px-5 py-3">{footer}</div>}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

export function SideSheet({ open, onOpenChange, title, description, children, footer, onEscapeKeyDown, onCloseAutoFocus, wide = false, maxWidth }: DialogProps & { wide?: boolean; maxWidth?: string }) {
  const closeFocus = useFocusReturn(open, onCloseAutoFocus);
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <RadixDialog.Content
          {...(description ? {} : { "aria-describedby": undefined })}
          onEscapeKeyDown={onEscapeKeyDown}
          onCloseAutoFocus={closeFocus}
          className={`fixed inset-y-0 end-0 z-50 flex w-full flex-col border-s border-line bg-surface-raised shadow-xl ${wide ? "max-w-[48rem]" : "max-w-[28rem]"}`}
          style={maxWidth ? { maxWidth } : undefined}
        >
          <Header title={title} description={description} />
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
          {footer && <div className="flex justify-end gap-2 border-t border-line px-5 py-3">{footer}</div>}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
