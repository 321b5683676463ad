/**
 * The activity feed: what happened in the workspace, newest first, 20
 * entries a page, each later page appended by "Load more". The scope
 * ("All activity", "Workspace changes", and "Current account" while the
 * current account is ready) and the current account's id and revision make
 * the feed anew; a page still loading then is dropped. A failed page keeps
 * the entries shown and offers to read it again.
 */
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useOptionalCurrentAccount } from "../accounts/CurrentAccountProvider";
import { retryWhileBusy } from "../client/busyRetry";
import type { CursorLoader } from "../client/cursorList";
import { invokeCommand } from "../client/invoke";
import { useCursorList } from "../client/useCursorList";
import { Button } from "../components/Button";
import { ErrorPanel } from "../components/kit/ErrorPanel";
import { useViewTexts } from "../components/kit/viewTexts";
import { Placeholder } from "../components/ProgressBar";
import { ContactName, FileName, FreeText, Identifier, Phone, Timestamp } from "../components/Values";
import {
  ActivityLink,
  activityFilter,
  activityLinks,
  activityPageArgs,
  ActivityPageInfo,
  ActivityRow,
  effectiveScope,
  feedKey,
  isActivityKind,
  isDecisionAction,
  parseActivityPage,
  ReadyAccount,
  ScopeChoice,
  scopeChoices,
} from "./activityRules";
import { useActivityTexts } from "./activityTexts";

const control = "h-9 rounded-md border border-line bg-surface px-2 text-sm text-ink";

function useReadyAccount(): ReadyAccount | null {
  const current = useOptionalCurrentAccount();
  const state = current?.state;
  const accountId = state?.name === "ready" ? state.head.account_id : null;
  const revision = state?.name === "ready" ? state.view.revision : null;
  return useMemo(() => (accountId !== null && revision !== null ? { accountId, revision } : null), [accountId, revision]);
}

function FeedEntry({ row }: { row: ActivityRow }) {
  const t = useActivityTexts();
  const linkText: Record<ActivityLink["kind"], string> = { import: t.viewImport, contact: t.viewContact, transaction: t.viewTransaction };
  const line = isDecisionAction(row.decision_action) ? t.decisions[row.decision_action] : isActivityKind(row.kind) ? t.kinds[row.kind] : <Identifier value={row.kind} />;
  const facts: ReactNode[] = [];
  if (row.account) facts.push(row.account.label ? <FreeText key="account" value={row.account.label} /> : <Identifier key="account" value={row.account.account} />);
  if ((row.kind === "ImportCommitted" || row.kind === "ExportSaved") && row.file_name !== null) facts.push(<FileName key="file" value={row.file_name} />);
  if (row.kind === "AccountRenamed") facts.push(row.label !== null ? <FreeText key="label" value={row.label} /> : <span key="label">{t.nameCleared}</span>);
  if (row.kind === "ContactsChanged" && row.display_name !== null) facts.push(<ContactName key="contact" value={row.display_name} />);
  // A decision names its number and the contact it attributes the number to
  // (a revoke, the contact of the decision it revoked).
  if (row.decision_key !== null) {
    facts.push(
      <span key="number" data-field="decision-number">
        {t.number} <Phone value={row.decision_key} />
      </span>,
    );
  }
  if (row.decision_contact !== null) facts.push(<ContactName key="decided" value={row.decision_contact} />);
  if ((row.kind === "InstantSaleApproved" || row.kind === "InstantSaleRevoked") && row.transaction_number !== null) {
    facts.push(
      <span key="transaction">
        {t.transactionNumber} <Identifier value={row.transaction_number} />
      </span>,
    );
  }
  if (row.kind === "InstantSaleBulkApproved" && row.member_count !== null) {
    facts.push(<span key="members">{t.members(row.member_count)}</span>);
  }
  const links = activityLinks(row);
  return (
    <li className="space-y-1 py-3" data-activity={row.key} data-activity-kind={row.kind}>
      <div className="flex items-baseline gap-3">
        <p className="min-w-0 flex-1 font-medium">{line}</p>
        <span className="shrink-0 text-sm text-ink-muted">
          <Timestamp value={row.occurred_at} />
        </span>
      </div>
      {facts.length > 0 && (
        <p className="flex flex-wrap items-baseline gap-x-2 text-sm text-ink-muted">
          {facts.map((fact, index) => (
            <Fragment key={index}>
              {index > 0 && <span aria-hidden="true">·</span>}
              <span className="min-w-0">{fact}</span>
            </Fragment>
          ))}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-x-4 gap-y-1 text-sm">
        {links.map((link) => (
          <a key={link.kind} href={link.href} data-link={link.kind} className="font-medium text-accent hover:underline">
            {linkText[link.kind]}
          </a>
        ))}
        <TechnicalKey value={row.key} />
      </div>
    </li>
  );
}

/** The row's identity under "Technical details". */
function TechnicalKey({ value }: { value: string }) {
  const v = useViewTexts();
  return (
    <details className="text-ink-muted">
      <summary className="cursor-pointer select-none hover:text-ink">{v.technical}</summary>
      <Identifier value={value} />
    </details>
  );
}

export function ActivityFeed() {
  const t = useActivityTexts();
  const account = useReadyAccount();
  const [chosen, setChosen] = useState<ScopeChoice>("all");
  const scope = effectiveScope(chosen, account);
  const key = feedKey(scope, account);
  const loader = useMemo<CursorLoader<ActivityRow, ActivityPageInfo>>(() => {
    const filter = activityFilter(scope, account);
    return (cursor) => retryWhileBusy(() => invokeCommand("activity_page", activityPageArgs(filter, cursor))).then(parseActivityPage);
    // The key names everything the loader depends on.
  }, [key]);
  const feed = useCursorList(loader, "feed");
  const listRef = useRef<HTMLUListElement>(null);
  const [awaitingMore, setAwaitingMore] = useState(false);

  // After the last page came in, focus goes to the list (the button is gone).
  useEffect(() => {
    if (!awaitingMore || feed.busy) return;
    setAwaitingMore(false);
    if (feed.error === null && feed.next === null) listRef.current?.focus();
  }, [awaitingMore, feed.busy, feed.error, feed.next]);
  useEffect(() => setAwaitingMore(false), [key]);

  const loadMore = () => {
    setAwaitingMore(true);
    feed.nextPage();
  };
  const retry = () => {
    if (feed.rows.length > 0 && feed.next !== null) loadMore();
    else feed.firstPage();
  };
  const recording = feed.info?.recordingStartedAt ?? null;
  const loaded = !feed.loading;

  return (
    <div className="space-y-4" data-activity-feed="">
      <label className="flex items-center gap-2 text-sm">
        <span className="text-ink-muted">{t.scopeLabel}</span>
        <select className={control} value={scope} onChange={(event) => setChosen(event.target.value as ScopeChoice)}>
          {scopeChoices(account).map((choice) => (
            <option key={choice} value={choice}>
              {t.scopes[choice]}
            </option>
          ))}
        </select>
      </label>
      {recording !== null && (
        <p className="text-sm text-ink-muted" data-field="recording-started">
          {t.recordingStarted} <Timestamp value={recording} />
        </p>
      )}
      {feed.loading && <Placeholder className="h-24 w-full" label={t.loadingMore} />}
      {loaded && feed.rows.length === 0 && feed.error === null && <p className="py-6 text-center text-ink-muted">{t.empty}</p>}
      {feed.rows.length > 0 && (
        <ul ref={listRef} tabIndex={-1} aria-label={t.listLabel} className={`divide-y divide-line outline-none ${feed.busy ? "opacity-60" : ""}`}>
          {feed.rows.map((row) => (
            <FeedEntry key={row.key} row={row} />
          ))}
        </ul>
      )}
      {feed.error !== null && <ErrorPanel error={feed.error} retry={retry} />}
      {loaded && feed.next !== null && feed.error === null && (
        <div className="flex justify-center">
          <Button size="small" disabled={feed.busy} onClick={loadMore}>
            {feed.busy ? t.loadingMore : t.loadMore}
          </Button>
        </div>
      )}
    </div>
  );
}
