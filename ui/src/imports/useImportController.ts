/**
 * React access to the session's one import controller, which the operations
 * provider creates and ends with the unlocked session.
 */
import { createContext, useContext, useSyncExternalStore } from "react";
import type { ImportController, ImportSnapshot } from "./importController";

export const ImportControllerContext = createContext<ImportController | null>(null);

export function useImportController(): { controller: ImportController; snapshot: ImportSnapshot } {
  const controller = useContext(ImportControllerContext);
  if (!controller) throw new Error("useImportController requires an OperationsProvider");
  const snapshot = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.snapshot,
  );
  return { controller, snapshot };
}
