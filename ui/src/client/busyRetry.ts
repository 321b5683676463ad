/**
 * Retry of reads that the backend refused with WORKSPACE_BUSY. Only reads use
 * it: writes, security commands and update commands are never retried.
 */
import { normalizeGeneralError } from "./errors";

export const DEFAULT_BUSY_DELAYS: readonly number[] = [150, 400, 900];

export function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

export function isBusy(failure: unknown): boolean {
  return normalizeGeneralError(failure).code === "WORKSPACE_BUSY";
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Runs `operation`, retrying it after each delay while it fails with
 * WORKSPACE_BUSY; the original failure is rethrown when the code differs or
 * the delays are used up. `shouldAbort` is checked before every try. */
export async function retryWhileBusy<T>(
  operation: () => Promise<T>,
  delays: readonly number[] = DEFAULT_BUSY_DELAYS,
  shouldAbort: () => boolean = () => false,
): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    if (shouldAbort()) throw abortError();
    try {
      return await operation();
    } catch (failure) {
      const delay = delays[attempt];
      if (!isBusy(failure) || delay === undefined) throw failure;
      await wait(delay);
    }
  }
}
