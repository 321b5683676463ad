/**
 * React access to the current account: the provider (one store per
 * unlocked session, inside the query cache, reading `current_account` once
 * when mounted), `useCurrentAccount`, its optional variant, and
 * `useAccountScope`, the scope a page derives from it.
 */
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { ReactNode } from "react";
import { useQueryCache } from "../client/QueryCacheProvider";
import { invokeCommand } from "../client/invoke";
import { AccountScope, accountScope, AccountSnapshot, CurrentAccountStore, HistoricalScope } from "./currentAccountStore";

const CurrentAccountContext = createContext<CurrentAccountStore | null>(null);

export function CurrentAccountProvider({ children }: { children: ReactNode }) {
  const cache = useQueryCache();
  const [store] = useState(() => new CurrentAccountStore(invokeCommand, cache));
  useEffect(() => {
    void store.refresh();
    return () => store.dispose();
  }, [store]);
  return <CurrentAccountContext.Provider value={store}>{children}</CurrentAccountContext.Provider>;
}

export interface CurrentAccountValue extends AccountSnapshot {
  store: CurrentAccountStore;
}

function useSnapshot(store: CurrentAccountStore | null): AccountSnapshot | null {
  return useSyncExternalStore(
    (listener) => (store ? store.subscribe(listener) : () => {}),
    () => store?.snapshot ?? null,
  );
}

export function useCurrentAccount(): CurrentAccountValue {
  const store = useContext(CurrentAccountContext);
  const snapshot = useSnapshot(store);
  if (!store || !snapshot) throw new Error("useCurrentAccount requires a CurrentAccountProvider");
  return { ...snapshot, store };
}

export function useOptionalCurrentAccount(): CurrentAccountValue | null {
  const store = useContext(CurrentAccountContext);
  const snapshot = useSnapshot(store);
  return store && snapshot ? { ...snapshot, store } : null;
}

/** The scope of a page: the current account, or the historical account
 * a link named. */
export function useAccountScope(historical?: HistoricalScope | null): AccountScope {
  const { state } = useCurrentAccount();
  return useMemo(() => accountScope(state, historical), [state, historical]);
}
