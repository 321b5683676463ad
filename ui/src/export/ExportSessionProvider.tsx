/**
 * The export session's provider: one `ExportSession` for the unlocked
 * application, around every page, so that an export survives navigation;
 * `useExportSession` reads it. Its end stops the job poll (the job itself
 * is left to the backend, which stops it when the session closes).
 */
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { ReactNode } from "react";
import { invokeCommand } from "../client/invoke";
import type { Invoker } from "../client/invoke";
import { ExportOpenRequest, exportResult, ExportResult, ExportSession, ExportSnapshot } from "./exportSession";

const ExportSessionContext = createContext<ExportSession | null>(null);

export function ExportSessionProvider({ children, invoke = invokeCommand }: { children: ReactNode; invoke?: Invoker }) {
  const [session] = useState(() => new ExportSession(invoke));
  useEffect(() => () => session.dispose(), [session]);
  return <ExportSessionContext.Provider value={session}>{children}</ExportSessionContext.Provider>;
}

export interface ExportSessionValue extends ExportSnapshot {
  session: ExportSession;
  result: ExportResult;
  /** Opens the panel on a scope, or shows the session already open. */
  open: (request: ExportOpenRequest) => void;
}

export function useExportSession(): ExportSessionValue {
  const session = useContext(ExportSessionContext);
  if (!session) throw new Error("useExportSession requires an ExportSessionProvider");
  const snapshot = useSyncExternalStore(
    (listener) => session.subscribe(listener),
    () => session.snapshot,
  );
  return useMemo(() => ({ ...snapshot, session, result: exportResult(snapshot.step), open: (request: ExportOpenRequest) => session.open(request) }), [snapshot, session]);
}
