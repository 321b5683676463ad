/**
 * The choice of the current account, shown while the workspace requires
 * one (it holds accounts from earlier imports and none was ever chosen).
 * The catalog is read first; the choice is sent with the view's revision,
 * so a workspace that changed meanwhile refuses it as stale.
 */
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { ErrorPanel } from "../components/kit/ErrorPanel";
import { viewMessage } from "../components/kit/viewTexts";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { Identifier } from "../components/Values";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import { useLanguage } from "../shell/LanguageProvider";
import { AccountCatalog, readAccountCatalog } from "./accountCatalog";
import { accountName } from "./accountTypes";
import { LastBalanceBlock, TransactionHistoryBlock } from "./AccountBlocks";
import type { CurrentAccountStore } from "./currentAccountStore";
import { useAccountTexts } from "./texts";

/** Codes after which reading the current account again is the way on. */
const REFRESHABLE = new Set(["ACCOUNT_CHOICE_STALE", "ACCOUNT_CHOICE_NOT_AVAILABLE", "ACCOUNT_CHOICE_OUTCOME_UNKNOWN"]);

type CatalogState = { status: "loading" } | { status: "ready"; catalog: AccountCatalog } | { status: "error"; error: unknown };

export function ChoiceScreen({ store, revision }: { store: CurrentAccountStore; revision: string }) {
  const t = useAccountTexts();
  const { language } = useLanguage();
  const [catalog, setCatalog] = useState<CatalogState>({ status: "loading" });
  const [attempt, setAttempt] = useState(0);
  const [chosen, setChosen] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setCatalog({ status: "loading" });
    readAccountCatalog(invokeCommand, () => !live).then(
      (result) => live && setCatalog({ status: "ready", catalog: result }),
      (error: unknown) => live && setCatalog({ status: "error", error }),
    );
    return () => {
      live = false;
    };
  }, [attempt]);

  if (catalog.status === "loading") {
    return (
      <div role="status" aria-busy="true" aria-label={t.loadingAccount} className="space-y-3">
        <Placeholder className="h-6 w-1/3" />
        <Placeholder className="h-24 w-full" />
        <Placeholder className="h-24 w-full" />
      </div>
    );
  }
  if (catalog.status === "error") return <ErrorPanel error={catalog.error} retry={() => setAttempt((n) => n + 1)} />;

  const confirm = async () => {
    if (chosen === null || saving) return;
    setSaving(true);
    setFailure(null);
    try {
      const reply = await invokeCommand<{ revision?: unknown }>("account_choose_current", { accountId: chosen, expectedRevision: revision });
      setSaving(false);
      const replyRevision = typeof reply?.revision === "string" ? reply.revision : undefined;
      void store.refresh(replyRevision === undefined ? {} : { expectedRevision: replyRevision });
    } catch (error) {
      setSaving(false);
      setFailure(normalizeGeneralError(error).code);
    }
  };

  return (
    <section aria-labelledby="choose-account-title" className="space-y-4 rounded-lg border border-line bg-surface-raised p-6">
      <div>
        <h2 id="choose-account-title" className="text-lg font-semibold">
          {t.chooseTitle}
        </h2>
        <p className="mt-1 text-sm text-ink-muted">{t.chooseBody}</p>
      </div>
      <div role="radiogroup" aria-labelledby="choose-account-title" className="space-y-3">
        {catalog.catalog.rows.map((row) => {
          const select = () => {
            if (saving) return;
            setChosen(row.account_id);
            setFailure(null);
          };
          const id = `account-option-${row.account_id}`;
          return (
            <div
              key={row.account_id}
              data-account-option={row.account_id}
              onClick={select}
              className={`flex cursor-pointer items-start gap-3 rounded-md border p-4 ${chosen === row.account_id ? "border-accent bg-accent-wash/40" : "border-line"}`}
            >
              <input type="radio" id={id} name="current-account" className="mt-1.5" checked={chosen === row.account_id} disabled={saving} onChange={select} />
              <div className="min-w-0 flex-1 space-y-3">
                <div>
                  <label htmlFor={id} className="block cursor-pointer font-bold">
                    <bdi dir="auto">{accountName(row)}</bdi>
                  </label>
                  <p className="text-sm text-ink-muted">
                    {t.accountInFile}: <Identifier value={row.account} />
                  </p>
                </div>
                <div className="grid gap-4 sm:grid-cols-2">
                  <LastBalanceBlock balance={row.latest_balance} />
                  <TransactionHistoryBlock history={row.transaction_history} />
                </div>
              </div>
            </div>
          );
        })}
      </div>
      {failure !== null && (
        <Notice
          tone="danger"
          title={viewMessage(failure, language) ?? t.genericError}
          actions={
            REFRESHABLE.has(failure) && (
              <Button size="small" onClick={() => void store.refresh()}>
                {t.tryAgain}
              </Button>
            )
          }
        />
      )}
      <div className="flex justify-end">
        <Button variant="primary" disabled={chosen === null || saving} onClick={() => void confirm()}>
          {t.confirmChoice}
        </Button>
      </div>
    </section>
  );
}
