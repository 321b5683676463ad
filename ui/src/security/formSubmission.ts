/**
 * One submission of a security form, apart from React: the form runs its
 * command, and whether it succeeded or failed its fields are emptied, its
 * busy state ends and a failure is shown. What the screen does with a
 * successful reply may take time of its own (an unlock reads the security
 * state again, and the gate then leaves the form for the workspace): when
 * the screen's handler answers a promise, the form stays as it was, busy,
 * until that promise settles, so that nothing between the unlock and the
 * workspace reads as a refused attempt (an empty field with its button
 * enabled). A result is applied only while the form is on screen.
 */
import { normalizeSecurityError, SecurityError } from "./securityErrors";

/** What the form shows: still running, or settled (fields emptied, busy
 * over) with the failure if there was one. */
export type SubmissionStep = { kind: "running" } | { kind: "settled"; error: SecurityError | null };

export interface Submission<R> {
  run: () => Promise<R>;
  /** The screen's next step after a success; a promise keeps the form busy until it settles. */
  onSuccess: (reply: R) => void | PromiseLike<unknown>;
  onFailure?: (error: SecurityError) => void;
  /** Whether the form is still on screen. */
  mounted: () => boolean;
  show: (step: SubmissionStep) => void;
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof value === "object" && value !== null && typeof (value as { then?: unknown }).then === "function";
}

/** Runs one submission; resolves once the form has settled or left the screen. */
export async function submitSecurityForm<R>(submission: Submission<R>): Promise<void> {
  const { run, onSuccess, onFailure, mounted, show } = submission;
  show({ kind: "running" });
  let reply: R;
  try {
    reply = await run();
  } catch (failure) {
    if (!mounted()) return;
    const error = normalizeSecurityError(failure);
    show({ kind: "settled", error });
    onFailure?.(error);
    return;
  }
  if (!mounted()) return;
  const next = onSuccess(reply);
  if (isThenable(next)) {
    try {
      await next;
    } catch {
      // The screen's own step failed; the form settles as after any success.
    }
    if (!mounted()) return;
  }
  show({ kind: "settled", error: null });
}
