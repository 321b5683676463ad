/**
 * Toasts: `notify` shows a message in a stack at the bottom inline-end
 * corner, in a region labelled "Notifications"; danger toasts get high
 * priority (announced assertively). Each has a "Dismiss" button.
 */
import * as Toast from "@radix-ui/react-toast";
import { createContext, useCallback, useContext, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { useCommonTexts } from "./commonTexts";
import { IconClose } from "./icons";

export interface ToastRequest {
  title: string;
  description?: string;
  timeout?: number;
  tone?: "info" | "success" | "danger";
}

interface ShownToast extends ToastRequest {
  id: number;
}

const ToastContext = createContext<((toast: ToastRequest) => void) | null>(null);
const DEFAULT_TIMEOUT = 6000;

export function ToastHost({ children }: { children: ReactNode }) {
  const t = useCommonTexts();
  const [toasts, setToasts] = useState<ShownToast[]>([]);
  const notify = useCallback((toast: ToastRequest) => {
    setToasts((current) => [...current, { ...toast, id: Date.now() + Math.random() }]);
  }, []);
  const remove = (id: number) => setToasts((current) => current.filter((toast) => toast.id !== id));
  const value = useMemo(() => notify, [notify]);
  return (
    <ToastContext.Provider value={value}>
      <Toast.Provider swipeDirection="right" label={t.notifications}>
        {children}
        {toasts.map((toast) => (
          <Toast.Root
            key={toast.id}
            type={toast.tone === "danger" ? "foreground" : "background"}
            duration={toast.timeout ?? DEFAULT_TIMEOUT}
            onOpenChange={(open) => {
              if (!open) remove(toast.id);
            }}
            className={`flex items-start gap-3 rounded-md border bg-surface-raised px-4 py-3 shadow-lg ${toast.tone === "danger" ? "border-danger/50" : toast.tone === "success" ? "border-success/50" : "border-line"}`}
          >
            <div className="min-w-0 flex-1">
              <Toast.Title className="font-semibold">{toast.title}</Toast.Title>
              {toast.description && <Toast.Description className="mt-1 text-sm text-ink-muted">{toast.description}</Toast.Description>}
            </div>
            <Toast.Close aria-label={t.dismiss} title={t.dismiss} className="rounded p-1 hover:bg-surface-sunken">
              <IconClose />
            </Toast.Close>
          </Toast.Root>
        ))}
        <Toast.Viewport aria-label={t.notifications} className="fixed bottom-4 end-4 z-50 flex w-[24rem] max-w-[calc(100vw-2rem)] flex-col gap-2 outline-none" />
      </Toast.Provider>
    </ToastContext.Provider>
  );
}

export function useNotify(): (toast: ToastRequest) => void {
  const notify = useContext(ToastContext);
  if (!notify) throw new Error("useNotify requires a ToastHost");
  return notify;
}
