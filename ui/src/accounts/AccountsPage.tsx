/**
 * The accounts area as far as the current account goes: the choice screen
 * while the workspace requires a choice, the scope state block while no
 * scope is available, else the current account with its role, balance,
 * period and history and the "Account actions" menu that names it. With an
 * account id in the route (#/accounts/<id>) the link is checked first: the
 * current account's id shows the current account, a previous or legacy
 * account shows behind the historical banner, anything else returns here
 * with the notice.
 */
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useState } from "react";
import { ErrorPanel } from "../components/kit/ErrorPanel";
import { PageFrame } from "../components/kit/PageFrame";
import { Button } from "../components/Button";
import { IconMenu } from "../components/icons";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { FreeText, Identifier } from "../components/Values";
import { AREA_NAMES } from "../shell/areas";
import { buildRoute } from "../shell/route";
import { useRouter } from "../shell/RouterProvider";
import { useTexts } from "../shell/texts";
import type { PageProps } from "../shell/pages";
import { checkAccountLink } from "./accountLink";
import { AccountSummary } from "./accountTypes";
import { ActivationPeriodBlock, HistoricalBanner, LastBalanceBlock, RoleBadge, ScopeStateBlock, TransactionHistoryBlock } from "./AccountBlocks";
import { ChoiceScreen } from "./ChoiceScreen";
import { useCurrentAccount } from "./CurrentAccountProvider";
import { accountScope, AccountState, CurrentAccountStore } from "./currentAccountStore";
import { LabelDialog } from "./LabelDialog";
import { useLinkedAccount, viewRevisionOf } from "./useLinkedAccount";
import { useAccountTexts } from "./texts";

function AccountCard({ account, store, current }: { account: AccountSummary; store: CurrentAccountStore; current: boolean }) {
  const t = useAccountTexts();
  const [naming, setNaming] = useState(false);
  return (
    <section aria-labelledby="account-card-title" data-account={account.account_id} className="space-y-5 rounded-lg border border-line bg-surface-raised p-6">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h2 id="account-card-title" className="text-lg font-bold">
              {account.label ? <FreeText value={account.label} /> : <Identifier value={account.account} />}
            </h2>
            <RoleBadge role={account.role} />
          </div>
          <p className="mt-0.5 text-sm text-ink-muted">
            {t.accountInFile}: <Identifier value={account.account} />
          </p>
        </div>
        {current && (
          <DropdownMenu.Root>
            <DropdownMenu.Trigger asChild>
              <Button size="small" iconOnly label={t.accountActions} icon={<IconMenu />} />
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-40 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
                <DropdownMenu.Item onSelect={() => setNaming(true)} className="cursor-pointer rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-surface-sunken">
                  {t.rename}
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        )}
      </div>
      <div className="grid gap-6 md:grid-cols-3">
        <LastBalanceBlock balance={account.latest_balance} />
        <ActivationPeriodBlock period={account.latest_activation_period} />
        <TransactionHistoryBlock history={account.transaction_history} />
      </div>
      {current && <LabelDialog open={naming} onOpenChange={setNaming} account={account} store={store} />}
    </section>
  );
}

function CurrentAccountView({ state, store }: { state: AccountState; store: CurrentAccountStore }) {
  if (state.name === "choice-required") return <ChoiceScreen store={store} revision={state.view.revision} />;
  const scope = accountScope(state);
  if (!scope.ready) return <ScopeStateBlock scope={scope} onRetry={() => void store.refresh()} />;
  return state.name === "ready" ? <AccountCard account={state.head} store={store} current /> : null;
}

export function AccountsPage({ params }: PageProps) {
  const t = useAccountTexts();
  const names = useTexts(AREA_NAMES);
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

  const notice = redirected && <Notice tone="info" compact detail={t.invalidLink} onDismiss={() => setRedirected(false)} />;

  if (check !== null && check.kind === "catalog") {
    const read = linked.read;
    if (read?.status === "error") {
      return (
        <PageFrame title={t.accountTitle}>
          <ErrorPanel error={read.error} retry={linked.retry} />
        </PageFrame>
      );
    }
    let body;
    if (read === null || read.status === "loading" || mustRedirect) {
      body = (
        <div role="status" aria-busy="true" aria-label={t.loadingAccount} className="space-y-3">
          <Placeholder className="h-6 w-1/3" />
          <Placeholder className="h-24 w-full" />
        </div>
      );
    } else if (read.resolution.kind === "historical" && read.account) {
      const scope = accountScope(state, read.resolution.scope);
      body = scope.ready ? (
        <div className="space-y-4">
          <HistoricalBanner role={read.resolution.scope.role} summary={read.account} backHref={buildRoute("accounts")} />
          <AccountCard account={read.account} store={store} current={false} />
        </div>
      ) : (
        <ScopeStateBlock scope={scope} onRetry={() => void store.refresh()} />
      );
    } else {
      body = <ScopeStateBlock scope={{ ready: false, state: "stale" }} onRetry={() => void store.refresh()} />;
    }
    return <PageFrame title={t.accountTitle}>{body}</PageFrame>;
  }

  return (
    <PageFrame title={names.accounts}>
      {notice}
      <CurrentAccountView state={state} store={store} />
    </PageFrame>
  );
}
