/**
 * The accounts area: on #/accounts the choice screen while the workspace
 * requires a choice, the current account's view with the previous
 * accounts under it once the scope is current, else the scope state block;
 * on #/accounts/<id> the balance chain of that account, after the link was
 * checked (the current account's id shows its chain, a previous or legacy
 * account's chain shows behind the historical banner, anything else returns
 * to #/accounts with the notice). The catalog is read once per provider
 * revision and labels version (and again on retry).
 */
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { ErrorPanel } from "../components/kit/ErrorPanel";
import { PageFrame } from "../components/kit/PageFrame";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { useRouter } from "../shell/RouterProvider";
import type { PageProps } from "../shell/pages";
import { AccountCatalog, readAccountCatalog } from "./accountCatalog";
import { checkAccountLink } from "./accountLink";
import { ScopeStateBlock } from "./AccountBlocks";
import { AccountView } from "./AccountView";
import { BalanceChainPage } from "./BalanceChainPage";
import { ChoiceScreen } from "./ChoiceScreen";
import { useCurrentAccount } from "./CurrentAccountProvider";
import { accountScope, AccountState, CurrentAccountStore } from "./currentAccountStore";
import { PreviousAccounts } from "./PreviousAccounts";
import { useLinkedAccount, viewRevisionOf } from "./useLinkedAccount";
import { useAccountTexts } from "./texts";

function LoadingBlock() {
  const t = useAccountTexts();
  return (
    <div role="status" aria-busy="true" aria-label={t.loadingAccount} className="space-y-3">
      <Placeholder className="h-6 w-1/3" />
      <Placeholder className="h-24 w-full" />
    </div>
  );
}

/** The catalog at the provider's revision, kept in the query cache. */
function useCatalog(viewRevision: string | null, labelsVersion: number, enabled: boolean) {
  const [retry, setRetry] = useState(0);
  const query = useCachedQuery<AccountCatalog>(
    { command: "accounts_catalog", filter: { revision: viewRevision, labels: labelsVersion, retry } },
    () => readAccountCatalog(invokeCommand),
    { enabled: enabled && viewRevision !== null, retryBusy: false, revisionOf: (data) => (data as AccountCatalog).revision },
  );
  return { query, retry: () => setRetry((n) => n + 1) };
}

function AccountsHome({ state, store, notice }: { state: AccountState; store: CurrentAccountStore; notice: ReactNode }) {
  const t = useAccountTexts();
  const { labelsVersion } = useCurrentAccount();
  const scope = accountScope(state);
  const ready = state.name === "ready" && scope.ready;
  const catalog = useCatalog(state.name === "ready" ? state.view.revision : null, labelsVersion, ready);
  if (state.name === "choice-required") {
    return (
      <PageFrame title={t.accountTitle}>
        {notice}
        <ChoiceScreen store={store} revision={state.view.revision} />
      </PageFrame>
    );
  }
  if (state.name !== "ready" || !scope.ready) {
    return (
      <PageFrame title={t.accountTitle}>
        {notice}
        <ScopeStateBlock scope={scope.ready ? { ready: false, state: "loading" } : scope} onRetry={() => void store.refresh()} />
      </PageFrame>
    );
  }
  const read = catalog.query.status === "ready" ? catalog.query.data : null;
  return (
    <HomeView state={state} store={store} notice={notice} catalog={read} catalogFailure={catalog.query.status === "error" ? catalog.query.error : null} retryCatalog={catalog.retry} />
  );
}

function HomeView({ state, store, notice, catalog, catalogFailure, retryCatalog }: { state: Extract<AccountState, { name: "ready" }>; store: CurrentAccountStore; notice: ReactNode; catalog: AccountCatalog | null; catalogFailure: unknown; retryCatalog: () => void }) {
  const scope = accountScope(state);
  const revision = state.view.revision;
  useEffect(() => {
    if (catalog !== null && catalog.revision !== revision) store.observeRevision(catalog.revision);
  }, [catalog, revision, store]);
  if (!scope.ready) return null;
  return (
    <AccountView scope={scope} head={state.head} catalogFailure={catalogFailure} retryCatalog={retryCatalog} notice={notice}>
      {catalog && catalog.revision === revision && <PreviousAccounts catalog={catalog} />}
    </AccountView>
  );
}

export function AccountsPage({ params }: PageProps) {
  const t = useAccountTexts();
  const { replaceRoute } = useRouter();
  const { state, store } = useCurrentAccount();
  const [redirected, setRedirected] = useState(false);
  const parameter = params.accountId ?? null;
  const check = parameter === null ? null : checkAccountLink("accounts", parameter, state);
  const viewRevision = viewRevisionOf(state);
  const linked = useLinkedAccount(check?.kind === "catalog" ? check.accountId : null, viewRevision, store);
  const resolution = linked.read?.status === "done" ? linked.read.resolution : null;
  const mustRedirect = check?.kind === "redirect" || resolution?.kind === "redirect";

  useEffect(() => {
    if (!mustRedirect) return;
    setRedirected(true);
    replaceRoute("accounts");
  }, [mustRedirect, replaceRoute]);

  if (check === null) {
    const notice = redirected ? <Notice tone="info" compact detail={t.invalidLink} onDismiss={() => setRedirected(false)} /> : null;
    return <AccountsHome state={state} store={store} notice={notice} />;
  }

  // A link to an account's chain.
  const frame = (body: ReactNode) => <PageFrame title={t.accountTitle}>{body}</PageFrame>;
  if (check.kind === "wait") {
    const scope = accountScope(state);
    return frame(scope.ready ? <LoadingBlock /> : <ScopeStateBlock scope={scope} onRetry={() => void store.refresh()} />);
  }
  if (check.kind === "redirect" || mustRedirect) return frame(<LoadingBlock />);
  if (check.kind === "current") {
    const scope = accountScope(state);
    return scope.ready ? <BalanceChainPage scope={scope} historical={null} /> : frame(<ScopeStateBlock scope={scope} onRetry={() => void store.refresh()} />);
  }
  const read = linked.read;
  if (read?.status === "error") return frame(<ErrorPanel error={read.error} retry={linked.retry} />);
  if (read === null || read.status === "loading") return frame(<LoadingBlock />);
  if (read.resolution.kind === "historical" && read.account) {
    const scope = accountScope(state, read.resolution.scope);
    return scope.ready ? <BalanceChainPage scope={scope} historical={read.account} /> : frame(<ScopeStateBlock scope={scope} onRetry={() => void store.refresh()} />);
  }
  return frame(<ScopeStateBlock scope={{ ready: false, state: "stale" }} onRetry={() => void store.refresh()} />);
}
