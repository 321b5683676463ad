/**
 * What a refused window close ("workspace-close-blocked") asks of the user.
 * The event carries the session gate's counts: `unknown`, the work whose
 * outcome is not known, in which the staging leftovers that the start-up
 * clean-up kept are counted too (`preservedLeftovers` of them), and
 * `cleanupFailures`, import clean-ups that did not finish.
 *
 * - nothing: both counts 0 (the close is simply asked again later);
 * - cleanup: only a clean-up did not finish; only "Keep open". The window's
 *   close goes on past an unfinished clean-up (the next start removes what
 *   it left), so only a backend that waits for it sends this;
 * - in-doubt: a save's outcome is being checked; it is never offered as a
 *   leftover to discard, only to be checked;
 * - leftovers: everything unknown is a kept leftover; the user may close
 *   anyway after acknowledging them, whether a clean-up finished or not.
 */

export interface CloseBlocked {
  code: string;
  unknown: number;
  cleanupFailures: number;
  /** Absent from a payload that does not say: then no leftover is assumed. */
  preservedLeftovers: number | null;
}

export type CloseBlockedState = "nothing" | "cleanup" | "in-doubt" | "leftovers";

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

export function parseCloseBlocked(payload: unknown): CloseBlocked | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const body = payload as Record<string, unknown>;
  return {
    code: typeof body.code === "string" ? body.code : "",
    unknown: count(body.unknown),
    cleanupFailures: count(body.cleanupFailures),
    preservedLeftovers: typeof body.preservedLeftovers === "number" ? count(body.preservedLeftovers) : null,
  };
}

export function closeBlockedState(event: CloseBlocked | null): CloseBlockedState {
  if (!event || (event.unknown === 0 && event.cleanupFailures === 0)) return "nothing";
  if (event.unknown === 0) return "cleanup";
  return event.unknown > (event.preservedLeftovers ?? 0) ? "in-doubt" : "leftovers";
}
