/**
 * The note a placeholder adds past a second of waiting: a read waits while
 * the workspace is saving a change (the backend answers it once the change
 * is saved, never refusing it for the save), so the placeholder says so
 * instead of looking stuck.
 */
import { useEffect, useState } from "react";
import { useCommonTexts } from "./commonTexts";

export const SAVING_NOTE_DELAY_MS = 1000;

export function SavingNote({ delayMs = SAVING_NOTE_DELAY_MS }: { delayMs?: number }) {
  const t = useCommonTexts();
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), delayMs);
    return () => clearTimeout(timer);
  }, [delayMs]);
  if (!shown) return null;
  return (
    <p data-saving-note="" role="status" className="py-2 text-sm text-ink-muted">
      {t.savingWait}
    </p>
  );
}
