/**
 * A call made after a pause, as a search field applies what the user types
 * once the typing stops: `schedule` replaces any call still waiting, `cancel`
 * drops it, and a call still waiting is dropped with the component.
 */
import { useCallback, useEffect, useRef } from "react";

export interface DelayedCall {
  schedule(call: () => void, delayMs: number): void;
  cancel(): void;
}

export function useDelayedCall(): DelayedCall {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const schedule = useCallback(
    (call: () => void, delayMs: number) => {
      cancel();
      timer.current = setTimeout(() => {
        timer.current = null;
        call();
      }, delayMs);
    },
    [cancel],
  );
  useEffect(() => cancel, [cancel]);
  return { schedule, cancel };
}
