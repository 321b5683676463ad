/**
 * Links that name an account: `#/transactions?account=<id>` (a previous
 * account's transactions) and `#/accounts/<id>` (an account's chain). A
 * link is checked against the current-account view first and, only when it
 * may name a previous or legacy account, against the accounts catalog.
 */
import type { AccountCatalog } from "./accountCatalog";
import type { AccountState, HistoricalScope } from "./currentAccountStore";

export type LinkTarget = "transactions" | "accounts";

export type LinkCheck =
  /** No view of the current account yet. */
  | { kind: "wait" }
  /** The page shows the current account. */
  | { kind: "current" }
  | { kind: "redirect" }
  /** The catalog decides. */
  | { kind: "catalog"; accountId: number };

export type LinkResolution = { kind: "redirect" } | { kind: "stale"; catalogRevision: string } | { kind: "historical"; scope: HistoricalScope };

/** A positive decimal integer without leading zeros that is a safe integer. */
export function parseAccountParameter(text: string): number | null {
  if (!/^[1-9][0-9]*$/.test(text)) return null;
  const value = Number(text);
  return Number.isSafeInteger(value) ? value : null;
}

export function checkAccountLink(target: LinkTarget, parameter: string | null, state: AccountState): LinkCheck {
  if (state.name !== "ready" && state.name !== "none-yet" && state.name !== "choice-required") return { kind: "wait" };
  if (parameter === null || parameter === "") return { kind: "current" };
  const accountId = parseAccountParameter(parameter);
  if (accountId === null) return { kind: "redirect" };
  if (state.name === "ready" && state.head.account_id === accountId) return target === "accounts" ? { kind: "current" } : { kind: "redirect" };
  return { kind: "catalog", accountId };
}

export function resolveFromCatalog(accountId: number, catalog: AccountCatalog, viewRevision: string): LinkResolution {
  if (catalog.revision !== viewRevision) return { kind: "stale", catalogRevision: catalog.revision };
  const row = catalog.rows.find((candidate) => candidate.account_id === accountId);
  if (!row || (row.role !== "Previous" && row.role !== "Legacy")) return { kind: "redirect" };
  return { kind: "historical", scope: { accountId, revision: catalog.revision, role: row.role } };
}
