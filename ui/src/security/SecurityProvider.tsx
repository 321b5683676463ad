/**
 * The security provider: the last security state read from the backend, the
 * last read failure, the gate's epoch (raised whenever the workspace under
 * the application is replaced or removed) and the results a restore or a
 * deletion carries across the rebuild of the application.
 *
 * Only the newest refresh may store its result; a failed refresh keeps the
 * last known state.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { invokeCommand } from "../client/invoke";
import { onWorkspaceLocked } from "../client/workspaceLock";
import { parseSecurityStatus, SecurityStatus } from "./gate";
import { normalizeSecurityError, SecurityError } from "./securityErrors";

export interface SecurityContextValue {
  status: SecurityStatus | null;
  error: SecurityError | null;
  epoch: number;
  deletedIncomplete: boolean;
  restored: unknown;
  restoreFailed: SecurityError | null;
  refresh: () => Promise<void>;
  workspaceDeleted: (incomplete: boolean) => void;
  workspaceReplaced: (result: unknown) => void;
  workspaceReopened: (error: SecurityError) => void;
  clearRestored: () => void;
  /** A lock ended a review that was open: nothing of it was saved. */
  interruptedReview: boolean;
  clearInterruptedReview: () => void;
}

const SecurityContext = createContext<SecurityContextValue | null>(null);

export function SecurityProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<SecurityStatus | null>(null);
  const [error, setError] = useState<SecurityError | null>(null);
  const [epoch, setEpoch] = useState(0);
  const [deletedIncomplete, setDeletedIncomplete] = useState(false);
  const [restored, setRestored] = useState<unknown>(null);
  const [restoreFailed, setRestoreFailed] = useState<SecurityError | null>(null);
  const [interruptedReview, setInterruptedReview] = useState(false);
  const requestCounter = useRef(0);

  const refresh = useCallback(async () => {
    const request = ++requestCounter.current;
    try {
      const reply = parseSecurityStatus(await invokeCommand("security_status"));
      if (request !== requestCounter.current) return;
      if (!reply) throw { code: "INTERNAL" };
      setStatus(reply);
      setError(null);
    } catch (failure) {
      if (request !== requestCounter.current) return;
      setError(normalizeSecurityError(failure));
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // A command answered WORKSPACE_LOCKED: the workspace was locked under the
  // page (by another window, the idle lock or a lock sent from elsewhere).
  // Reading the state again takes the page to the unlock screen, as the
  // page's own lock does.
  useEffect(
    () =>
      onWorkspaceLocked((interrupted) => {
        if (interrupted > 0) setInterruptedReview(true);
        void refresh();
      }),
    [refresh],
  );
  const clearInterruptedReview = useCallback(() => setInterruptedReview(false), []);

  const workspaceDeleted = useCallback(
    (incomplete: boolean) => {
      setDeletedIncomplete(incomplete);
      setRestored(null);
      setRestoreFailed(null);
      setEpoch((value) => value + 1);
      void refresh();
    },
    [refresh],
  );
  const workspaceReplaced = useCallback(
    (result: unknown) => {
      setRestored(result);
      setRestoreFailed(null);
      setEpoch((value) => value + 1);
      void refresh();
    },
    [refresh],
  );
  const workspaceReopened = useCallback(
    (failure: SecurityError) => {
      setRestored(null);
      setRestoreFailed(failure);
      setEpoch((value) => value + 1);
      void refresh();
    },
    [refresh],
  );
  const clearRestored = useCallback(() => {
    setRestored(null);
    setRestoreFailed(null);
  }, []);

  const value = useMemo(
    () => ({ status, error, epoch, deletedIncomplete, restored, restoreFailed, refresh, workspaceDeleted, workspaceReplaced, workspaceReopened, clearRestored, interruptedReview, clearInterruptedReview }),
    [status, error, epoch, deletedIncomplete, restored, restoreFailed, refresh, workspaceDeleted, workspaceReplaced, workspaceReopened, clearRestored, interruptedReview, clearInterruptedReview],
  );
  return <SecurityContext.Provider value={value}>{children}</SecurityContext.Provider>;
}

export function useSecurity(): SecurityContextValue {
  const value = useContext(SecurityContext);
  if (!value) throw new Error("useSecurity requires a SecurityProvider");
  return value;
}

export function useOptionalSecurity(): SecurityContextValue | null {
  return useContext(SecurityContext);
}
