/**
 * What saving a statement does to the current account, from the account
 * check of the confirmation: nothing (no account-bearing rows), the same
 * account, an account that becomes current, or a replacement (asked for at
 * save time). Also the account card the replacement dialog shows.
 */
import { LastBalanceBlock } from "../accounts/AccountBlocks";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { FreeText, Identifier } from "../components/Values";
import type { AccountCheck } from "./importTypes";
import { PreviewErrorPanel } from "./PreviewError";
import type { ReadState } from "./previewReads";
import type { ConfirmationView } from "./previewTypes";
import { useReviewTexts } from "./reviewTexts";
import { useImportTexts } from "./texts";

type Side = AccountCheck["current"];

/** An account's card: its label (else its account text, else the raw
 * account text of the file) in bold, the account text under a label when
 * both exist, and the last recorded balance when the account is known. */
export function AccountSide({ title, side, raw }: { title: string; side: Side; raw?: string | null }) {
  const t = useImportTexts();
  const name = side?.label ?? side?.account ?? raw ?? null;
  return (
    <section className="min-w-0 flex-1 space-y-2 rounded-md border border-line p-4" data-account-side={title}>
      <h3 className="text-sm font-medium text-ink-muted">{title}</h3>
      <p className="font-bold">{name !== null ? side?.label ? <FreeText value={name} /> : <Identifier value={name} /> : "—"}</p>
      {side?.label && (
        <p className="text-sm text-ink-muted">
          {t.accountInFile}: <Identifier value={side.account} />
        </p>
      )}
      {!side && raw && (
        <p className="text-sm text-ink-muted">
          {t.accountInFile}: <Identifier value={raw} />
        </p>
      )}
      {side && <LastBalanceBlock balance={side.latest_balance} />}
    </section>
  );
}

function CheckContent({ check }: { check: AccountCheck }) {
  const r = useReviewTexts();
  const t = useImportTexts();
  switch (check.kind) {
    case "NoAccountRows":
      return (
        <Notice tone="info" detail={r.noAccountRows}>
          {check.current && (
            <p className="mt-1 text-ink">
              {r.currentAccountColon} {check.current.label ? <FreeText value={check.current.label} /> : <Identifier value={check.current.account} />}
            </p>
          )}
        </Notice>
      );
    case "Same":
      return (
        <div className="space-y-3">
          <Notice tone="info" compact detail={r.sameAccount} />
          <AccountSide title={t.currentAccount} side={check.current} />
        </div>
      );
    case "Establish":
      return (
        <div className="space-y-3">
          <Notice tone="info" compact detail={r.establishAccount} />
          <AccountSide title={r.incomingColon} side={check.incoming} raw={check.incoming_raw_d} />
        </div>
      );
    case "Replace":
      return (
        <div className="space-y-3">
          <Notice tone="warning" detail={t.replaceText}>
            <p className="mt-1 text-ink">{t.replaceKeeps}</p>
          </Notice>
          <div className="flex flex-col gap-3 sm:flex-row">
            <AccountSide title={t.currentAccount} side={check.current} />
            <AccountSide title={t.incomingAccount} side={check.incoming} raw={check.incoming_raw_d} />
          </div>
        </div>
      );
    default:
      return null;
  }
}

export function AccountCheckPanel({ confirmation }: { confirmation: ReadState<ConfirmationView> }) {
  const r = useReviewTexts();
  return (
    <section aria-labelledby="account-check-title" data-panel="account-check" data-account-check={confirmation.status === "ready" ? confirmation.data.confirmation.account_check.kind : confirmation.status} className="space-y-3 rounded-lg border border-line bg-surface-raised p-5">
      <h2 id="account-check-title" className="font-semibold">
        {r.accountTitle}
      </h2>
      {confirmation.status === "loading" && (
        <div role="status" aria-busy="true" className="space-y-2">
          <Placeholder className="h-4 w-2/3" />
          <Placeholder className="h-4 w-1/2" />
          <Placeholder className="h-4 w-1/3" />
        </div>
      )}
      {confirmation.status === "error" && <PreviewErrorPanel error={confirmation.error} />}
      {confirmation.status === "ready" && <CheckContent check={confirmation.data.confirmation.account_check} />}
    </section>
  );
}
