/**
 * The operations provider: the application-wide operation store with its
 * operation-list watch, the shared rule-state watch, the session's one
 * import controller, its one export session, and the refresh of cached
 * reads and of the current account once a re-evaluation published or an
 * import was saved. It lives inside the current account's provider and is
 * rebuilt with the session; its end stops every loop.
 */
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { ReactNode } from "react";
import { useCurrentAccount } from "../accounts/CurrentAccountProvider";
import { useQueryCache } from "../client/QueryCacheProvider";
import { invokeCommand } from "../client/invoke";
import { exportEntry } from "../export/exportSession";
import { ExportSessionProvider, useExportSession } from "../export/ExportSessionProvider";
import { ImportController } from "../imports/importController";
import { importEntry } from "../imports/importEntry";
import { ImportControllerContext } from "../imports/useImportController";
import { CompletionRefresh, OperationEntry, reevaluationEntry } from "./operationEffects";
import { OperationSnapshot, OperationStore } from "./operationStore";
import { RuleStateSnapshot, RuleStateWatch } from "./ruleStateWatch";

interface Operations {
  store: OperationStore;
  watch: RuleStateWatch;
  imports: ImportController;
}

const OperationsContext = createContext<Operations | null>(null);

export function OperationsProvider({ children }: { children: ReactNode }) {
  const cache = useQueryCache();
  const { store: account } = useCurrentAccount();
  const [operations] = useState<Operations>(() => {
    const store = new OperationStore(invokeCommand);
    const imports = new ImportController(invokeCommand, {
      onCommitted: (reply) => {
        void account.refresh();
        if (reply.committed_at) cache.invalidateFor("import-committed");
      },
      onAccountChanged: () => void account.refresh(),
    });
    return { store, watch: new RuleStateWatch(invokeCommand, store), imports };
  });
  useEffect(() => {
    // A page that loads while an import is open (after a reload) leads to it.
    void operations.imports.adoptOpen();
    return () => operations.imports.dispose();
  }, [operations]);
  useEffect(() => {
    const { store, watch } = operations;
    const refresh = new CompletionRefresh({
      invalidate: (event) => cache.invalidateFor(event),
      refreshAccount: () => void account.refresh(),
    });
    const unsubscribe = store.subscribe(() => refresh.observe(store.snapshot.step));
    store.watchList();
    return () => {
      unsubscribe();
      watch.stop();
      store.reset();
    };
  }, [operations, cache, account]);
  return (
    <OperationsContext.Provider value={operations}>
      <ImportControllerContext.Provider value={operations.imports}>
        <ExportSessionProvider>{children}</ExportSessionProvider>
      </ImportControllerContext.Provider>
    </OperationsContext.Provider>
  );
}

function useOperations(): Operations {
  const operations = useContext(OperationsContext);
  if (!operations) throw new Error("useOperationStore requires an OperationsProvider");
  return operations;
}

export interface OperationStoreValue extends OperationSnapshot {
  store: OperationStore;
  inFlight: boolean;
}

export function useOperationStore(): OperationStoreValue {
  const { store } = useOperations();
  const snapshot = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.snapshot,
  );
  return { ...snapshot, store, inFlight: store.inFlight };
}

export interface RuleStateValue extends RuleStateSnapshot {
  refresh: () => void;
}

/** The rule state, read every 2 s while a component using it is shown. */
export function useRuleStateWatch(): RuleStateValue {
  const { watch } = useOperations();
  useEffect(() => watch.hold(), [watch]);
  const snapshot = useSyncExternalStore(
    (listener) => watch.subscribe(listener),
    () => watch.snapshot,
  );
  return useMemo(() => ({ ...snapshot, refresh: () => watch.refresh() }), [snapshot, watch]);
}

/** Asks the rule-state watch to read again at once, without holding it
 * (the screens that show the rule state hold it): for the end of a change
 * that moved the workspace's revision. */
export function useRuleStateRefresh(): () => void {
  const { watch } = useOperations();
  return useMemo(() => () => watch.refresh(), [watch]);
}

/** The running operations read by the operations indicator; the import and
 * export entries join with their sessions. */
export function useOperationEntries(): OperationEntry[] {
  const { step } = useOperationStore();
  const { imports } = useOperations();
  const { step: exportStep } = useExportSession();
  const snapshot = useSyncExternalStore(
    (listener) => imports.subscribe(listener),
    () => imports.snapshot,
  );
  return useMemo(() => {
    const entries = [importEntry(snapshot), exportEntry(exportStep), reevaluationEntry(step)];
    return entries.filter((entry): entry is OperationEntry => entry !== null);
  }, [snapshot, exportStep, step]);
}
