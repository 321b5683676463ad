/**
 * The catalog read behind a link that names an account: read once per
 * account and view revision (and again on retry), resolved against the
 * view's revision. A stale catalog's revision is observed, so the current
 * account is read again. Nothing is applied once the reader is gone.
 */
import { useEffect, useState } from "react";
import { invokeCommand } from "../client/invoke";
import { readAccountCatalog } from "./accountCatalog";
import { LinkResolution, resolveFromCatalog } from "./accountLink";
import type { AccountSummary } from "./accountTypes";
import type { CurrentAccountStore } from "./currentAccountStore";

export type LinkRead =
  | { key: string; status: "loading" }
  | { key: string; status: "error"; error: unknown }
  | { key: string; status: "done"; resolution: LinkResolution; account: AccountSummary | null };

export function useLinkedAccount(accountId: number | null, viewRevision: string | null, store: CurrentAccountStore) {
  const key = `${accountId}|${viewRevision}`;
  const [read, setRead] = useState<LinkRead | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (accountId === null || viewRevision === null) return;
    let live = true;
    setRead({ key, status: "loading" });
    readAccountCatalog(invokeCommand, () => !live).then(
      (catalog) => {
        if (!live) return;
        const resolution = resolveFromCatalog(accountId, catalog, viewRevision);
        if (resolution.kind === "stale") store.observeRevision(resolution.catalogRevision);
        setRead({ key, status: "done", resolution, account: catalog.rows.find((row) => row.account_id === accountId) ?? null });
      },
      (error: unknown) => live && setRead({ key, status: "error", error }),
    );
    return () => {
      live = false;
    };
  }, [key, accountId, viewRevision, store, attempt]);
  return { read: read?.key === key ? read : null, retry: () => setAttempt((n) => n + 1) };
}

/** The revision of the provider's view, when it has one. */
export function viewRevisionOf(state: { name: string; view?: { revision: string } }): string | null {
  return "view" in state && state.view ? state.view.revision : null;
}
