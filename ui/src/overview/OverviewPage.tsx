/**
 * The overview: what needs the user's attention, the current account's
 * transactions by matching state, the trend of transactions added by the
 * last statement imports, the account's snapshot, the five latest imports
 * and, for a workspace without transactions, the "Get started" checklist.
 * Every figure is one backend fact shown with its unit and linked to where
 * it can be acted on. The group of reads is shown only at the revision of
 * the current-account view (another revision is reported to the account
 * provider); the distribution is anchored on the group's revision. "Retry"
 * raises the page's refresh counter, which keys every read anew.
 */
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { AccountsRow } from "../accounts/accountTypes";
import { LastBalanceBlock, RoleBadge, ScopeStateBlock } from "../accounts/AccountBlocks";
import { useCurrentAccount } from "../accounts/CurrentAccountProvider";
import { accountScope } from "../accounts/currentAccountStore";
import { Button } from "../components/Button";
import { formatCount, minorUnitsAmount } from "../components/format";
import { IconCheck, IconClock, IconList } from "../components/icons";
import { MatchStatusBadge } from "../components/kit/MatchStatusBadge";
import { FeatureCard, FeatureTone, UnavailableValue } from "../components/kit/ViewBits";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { wordsSayCount } from "../components/plural";
import { unitText } from "../components/units";
import { Tooltip } from "../components/Tooltip";
import { Amount, FileName, FreeText, Identifier, Timestamp } from "../components/Values";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery, useQueryCache } from "../client/QueryCacheProvider";
import { useImportController } from "../imports/useImportController";
import { useLanguage } from "../shell/LanguageProvider";
import type { PageProps } from "../shell/pages";
import { buildRoute } from "../shell/route";
import { fillNodes } from "../shell/texts";
import {
  AttentionId,
  AttentionItem,
  attentionColumns,
  attentionItems,
  barPercent,
  DISTRIBUTION_ROWS,
  DistributionRow,
  importBadge,
  isContactsImport,
  isSectionRow,
  RecentImport,
  showAllClear,
  showChecklist,
  StatusCounts,
  trendSeries,
} from "./overviewRules";
import { loadOverviewGroup, loadStatusCounts, loadTrend, OverviewGroup } from "./overviewReads";
import { FileIcon, PictureEraser, PictureNodes, PicturePerson, PicturePhone, PictureRing, PictureShield } from "./pictures";
import { OverviewTexts, useOverviewTexts } from "./texts";
import { TrendChart } from "./TrendChart";

const BAR_DELAY_MS = 70;
const card = "rounded-lg border border-line bg-surface-raised p-5";

const ltr = (text: string) => (
  <bdi dir="ltr" className="value-ltr">
    {text}
  </bdi>
);
const countText = (value: number) => formatCount(value) ?? String(value);

function Section({ title, note, aside, children, id }: { title: string; note?: ReactNode; aside?: ReactNode; children: ReactNode; id: string }) {
  return (
    <section aria-labelledby={`overview-${id}`} data-section={id} className={`${card} min-w-0 space-y-4`}>
      <div className="flex flex-wrap items-baseline justify-between gap-x-3 gap-y-1">
        <h2 id={`overview-${id}`} className="text-lg font-semibold">
          {title}
        </h2>
        {aside}
      </div>
      {note && <p className="-mt-2 text-sm text-ink-muted">{note}</p>}
      {children}
    </section>
  );
}

// ----- attention -----

const ITEM_LOOK: Record<AttentionId, { tone: FeatureTone; picture: () => ReactNode; target: string }> = {
  decision: { tone: "amber", picture: PictureNodes, target: buildRoute("conflicts") },
  review: { tone: "amber", picture: PictureRing, target: buildRoute("conflicts") },
  gained: { tone: "teal", picture: PicturePerson, target: buildRoute("conflicts") },
  notMatchable: { tone: "ink", picture: PicturePhone, target: buildRoute("transactions") },
  cleanup: { tone: "red", picture: PictureEraser, target: buildRoute("imports") },
};

const TONE_TEXT: Record<FeatureTone, string> = { amber: "text-warning", teal: "text-accent", ink: "text-ink-muted", red: "text-danger" };

function itemTexts(id: AttentionId, t: OverviewTexts): { pill: string; description: string; action: string } {
  switch (id) {
    case "decision":
      return { pill: t.needDecisionPill, description: t.needDecisionText, action: t.needDecisionAction };
    case "review":
      return { pill: t.needsReviewPill, description: t.needsReviewText, action: t.needsReviewAction };
    case "gained":
      return { pill: t.gainedPill, description: t.gainedText, action: t.gainedAction };
    case "notMatchable":
      return { pill: t.notMatchablePill, description: t.notMatchableText, action: t.notMatchableAction };
    case "cleanup":
      return { pill: t.cleanupPill, description: t.cleanupText, action: t.cleanupAction };
  }
}

export function AttentionCard({ item }: { item: AttentionItem }) {
  const t = useOverviewTexts();
  const { language } = useLanguage();
  const look = ITEM_LOOK[item.id];
  const words = itemTexts(item.id, t);
  const Picture = look.picture;
  const cleanup = item.id === "cleanup";
  const unit = cleanup ? undefined : unitText(item.id === "notMatchable" ? "transaction" : "number", item.figure, language);
  const said = !cleanup && wordsSayCount(item.figure, language);
  const title = cleanup ? <span className="text-xl">{t.cleanupTitle}</span> : said ? unit : item.figure === null ? <UnavailableValue /> : ltr(countText(item.figure));
  return (
    <div data-attention={item.id} data-figure={item.figure ?? "-"} className="flex [&>*]:flex-1">
      <FeatureCard
        tone={look.tone}
        picture={
          <span className={TONE_TEXT[look.tone]}>
            <Picture />
          </span>
        }
        pill={words.pill}
        title={title}
        unit={said ? undefined : unit}
        description={words.description}
        {...(item.actionable ? { action: words.action, href: look.target } : {})}
      />
    </div>
  );
}

const GRID_COLUMNS = { 1: "lg:grid-cols-1", 2: "lg:grid-cols-2", 3: "lg:grid-cols-3" } as const;

function AttentionSection({ items, accepted, allClear, probesUnavailable, gainedUnavailable }: { items: AttentionItem[]; accepted: boolean; allClear: boolean; probesUnavailable: boolean; gainedUnavailable: boolean }) {
  const t = useOverviewTexts();
  return (
    <section aria-labelledby="overview-attention" data-section="attention" className="space-y-3">
      <div className="flex flex-wrap items-baseline gap-x-3 gap-y-1">
        <h2 id="overview-attention" className="text-lg font-semibold">
          {t.attentionTitle}
        </h2>
        {/* The workspace's audit history is the maintenance area's recent activity. */}
        <a href={buildRoute("maintenance", ["activity"])} className="inline-flex items-center gap-1 text-sm font-medium text-accent hover:underline" data-audit-link="">
          <IconClock />
          {t.auditHistory}
        </a>
      </div>
      {!accepted ? (
        <div role="status" aria-busy="true" aria-label={t.loading} className="grid gap-4 md:grid-cols-2">
          <Placeholder className="h-36 w-full" />
          <Placeholder className="h-36 w-full" />
        </div>
      ) : (
        <>
          {probesUnavailable && <p className="text-sm text-ink-muted">{t.someUnavailable}</p>}
          {gainedUnavailable && <Notice tone="warning" compact detail={t.gainedUnavailable} />}
          {allClear ? (
            <div data-attention="all-clear" className="flex [&>*]:flex-1">
              <FeatureCard
                tone="teal"
                picture={
                  <span className="text-accent">
                    <PictureShield />
                  </span>
                }
                pill={t.auditHistory}
                title={<span className="text-xl">{t.allClearTitle}</span>}
                description={<span className="block max-w-[60ch]">{t.allClearText}</span>}
              />
            </div>
          ) : (
            items.length > 0 && <div className={`grid gap-4 md:grid-cols-2 ${GRID_COLUMNS[attentionColumns(items.length)]}`}>{items.map((item) => <AttentionCard key={item.id} item={item} />)}</div>
          )}
        </>
      )}
    </section>
  );
}

// ----- distribution -----

function RowLabel({ row }: { row: DistributionRow }) {
  const t = useOverviewTexts();
  if (row === "Outgoing") return <span className="text-sm">{t.outgoingRow}</span>;
  if (row === "InstantSale") return <span className="text-sm">{t.instantSaleRow}</span>;
  const conflict = row === "Conflict" ? "Unresolved" : null;
  return <MatchStatusBadge status={{ kind: "status", status: row, conflict }} />;
}

const BAR_COLOUR: Record<DistributionRow, string> = {
  Matched: "bg-status-matched",
  Unmatched: "bg-status-unmatched",
  Conflict: "bg-status-conflict",
  NotMatchable: "bg-status-not-matchable",
  NotApplicable: "bg-status-not-applicable",
  Outgoing: "bg-ink/70",
  InstantSale: "bg-ink/70",
};

function DistributionRows({ counts }: { counts: StatusCounts }) {
  const [grown, setGrown] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setGrown(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <ul className="space-y-2.5">
      {DISTRIBUTION_ROWS.map((row, index) => {
        const count = counts.counts[index] ?? null;
        const percent = barPercent(count, counts.counts);
        const label = (
          <span className="flex items-center justify-between gap-3">
            <RowLabel row={row} />
            <b className="text-sm tabular-nums">{count === null ? <UnavailableValue /> : ltr(countText(count))}</b>
          </span>
        );
        return (
          <li key={row} data-distribution-row={row} data-count={count ?? "-"} className={row === "Outgoing" ? "border-t border-line pt-2.5" : undefined}>
            {isSectionRow(row) ? (
              <div>{label}</div>
            ) : (
              <a href={buildRoute("transactions", [], { status: row })} className="block rounded hover:bg-surface-sunken/60">
                {label}
              </a>
            )}
            <div className="mt-1 h-2 overflow-hidden rounded-full bg-surface-sunken">
              {percent !== null && (
                <div
                  className={`h-full rounded-full ${BAR_COLOUR[row]} transition-[width] duration-slow ease-out`}
                  style={{ width: grown ? `${percent}%` : "0%", transitionDelay: `${index * BAR_DELAY_MS}ms` }}
                />
              )}
            </div>
          </li>
        );
      })}
    </ul>
  );
}

function Distribution({ hasAccount, scopeBlock, counts }: { hasAccount: boolean; scopeBlock: ReactNode; counts: StatusCounts | null }) {
  const t = useOverviewTexts();
  let body: ReactNode;
  if (!hasAccount) body = scopeBlock;
  else if (counts === null) {
    body = (
      <div role="status" aria-busy="true" aria-label={t.loading} className="space-y-3">
        {DISTRIBUTION_ROWS.map((row) => (
          <Placeholder key={row} className="h-6 w-full" />
        ))}
      </div>
    );
  } else {
    body = (
      <>
        {counts.unavailable && <p className="text-sm text-ink-muted">{t.countsUnavailable}</p>}
        <DistributionRows counts={counts} />
      </>
    );
  }
  return (
    <Section id="distribution" title={t.distributionTitle} note={hasAccount ? t.distributionNote : undefined}>
      {body}
    </Section>
  );
}

// ----- trend -----

function Trend({ rows, loading }: { rows: RecentImport[] | null; loading: boolean }) {
  const t = useOverviewTexts();
  const points = rows ? trendSeries(rows) : [];
  let body: ReactNode;
  if (rows === null) body = loading ? <Placeholder className="h-[240px] w-full" /> : null;
  else if (points.length < 2) body = <p className="text-sm text-ink-muted" data-trend="single">{t.trendSingle}</p>;
  else {
    const first = points[0]!;
    body = (
      <>
        <p className="-mt-2 text-sm text-ink-muted">{fillNodes(t.trendNote(points.length), { n: ltr(countText(points.length)), date: ltr(first.date) })}</p>
        <TrendChart points={points} />
      </>
    );
  }
  return (
    <Section id="trend" title={t.trendTitle}>
      {body}
    </Section>
  );
}

// ----- account snapshot -----

function FigureBlock({ title, figures, tone }: { title: string; figures: AccountsRow["credit"]; tone: string }) {
  const t = useOverviewTexts();
  return (
    <div className="rounded-md bg-surface-sunken/60 p-3">
      <p className={`text-sm font-medium ${tone}`}>{title}</p>
      <p className="mt-1 text-xl font-bold">
        <Amount value={minorUnitsAmount(figures.amount)} />
      </p>
      <p className="text-sm text-ink-muted">{fillNodes(t.movements(figures.count), { count: ltr(countText(figures.count)) })}</p>
    </div>
  );
}

function SnapshotCard({ row, stale }: { row: AccountsRow; stale: boolean }) {
  const t = useOverviewTexts();
  const href = buildRoute("accounts", [String(row.account_id)]);
  const gaps = row.chain.breaks > 0;
  return (
    <div className="space-y-4" data-snapshot={row.account_id}>
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="min-w-0 truncate text-base font-bold" title={row.account}>
          {row.label ? <FreeText value={row.label} /> : <Identifier value={row.account} />}
        </h3>
        <RoleBadge role={row.role} />
        <a href={href} className="ms-auto text-sm font-medium text-accent hover:underline">
          {t.openAccount}
        </a>
      </div>
      <LastBalanceBlock balance={row.latest_balance} large dateLabel={t.recordedOn} />
      {stale && <Notice tone="warning" compact detail={t.snapshotStale} />}
      <div className="grid gap-3 sm:grid-cols-2">
        <FigureBlock title={t.incoming} figures={row.credit} tone="text-accent" />
        <FigureBlock title={t.outgoing} figures={row.debit} tone="text-ink" />
      </div>
      <div className="flex flex-wrap items-center gap-2 border-t border-line pt-3 text-sm">
        <span className="font-medium">{t.chainTitle}</span>
        <span data-chain={gaps ? "gaps" : "none"} className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${gaps ? "bg-warning-wash text-warning" : "bg-accent-wash text-accent"}`}>
          {gaps ? t.gapsFound : t.noGaps}
        </span>
        <a href={href} className="ms-auto font-medium text-accent hover:underline">
          {t.openChain}
        </a>
      </div>
    </div>
  );
}

function Snapshot({ hasAccount, scopeBlock, group }: { hasAccount: boolean; scopeBlock: ReactNode; group: OverviewGroup | null }) {
  const t = useOverviewTexts();
  let body: ReactNode;
  if (!hasAccount) body = scopeBlock;
  else if (group === null) body = <Placeholder className="h-56 w-full" label={t.loading} />;
  else {
    const row = group.snapshot?.rows.find((candidate) => candidate.account_id === group.accountId) ?? null;
    body = row ? <SnapshotCard row={row} stale={group.snapshot?.has_stale === true} /> : <p className="text-sm text-ink-muted">{t.accountGone}</p>;
  }
  return (
    <Section id="snapshot" title={t.snapshotTitle} aside={hasAccount ? <span className="text-sm text-ink-muted">{t.thisAccount}</span> : undefined}>
      {body}
    </Section>
  );
}

// ----- recent imports -----

function Badge({ row }: { row: RecentImport }) {
  const t = useOverviewTexts();
  const { language } = useLanguage();
  const badge = importBadge(row, language);
  if (badge.kind === "nothing") return <span className="rounded-full bg-surface-sunken px-2.5 py-0.5 text-xs text-ink-muted">{t.nothingNew}</span>;
  return (
    <span className="whitespace-nowrap rounded-full bg-accent-wash px-2.5 py-0.5 text-xs font-medium text-accent">
      {badge.count !== null && (
        <>
          {ltr(badge.count)}{" "}
        </>
      )}
      {badge.word}
    </span>
  );
}

function RecentImports({ rows }: { rows: RecentImport[] | null }) {
  const t = useOverviewTexts();
  let body: ReactNode;
  if (rows === null) {
    body = (
      <div role="status" aria-busy="true" aria-label={t.loading} className="space-y-2">
        {[0, 1, 2].map((index) => (
          <Placeholder key={index} className="h-12 w-full" />
        ))}
      </div>
    );
  } else if (rows.length === 0) body = <p className="text-sm text-ink-muted">{t.noImports}</p>;
  else {
    body = (
      <ul className="divide-y divide-line/70">
        {rows.map((row) => {
          const contacts = isContactsImport(row);
          return (
            <li key={row.import_id} data-recent-import={row.import_id}>
              <Tooltip label={<FileName value={row.file_name} tooltip={false} />}>
                <a href={buildRoute("imports", ["history", String(row.import_id)])} className="flex items-center gap-3 rounded px-1 py-2.5 hover:bg-surface-sunken/60">
                  <span className="shrink-0 text-ink-muted">
                    <FileIcon contacts={contacts} />
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm font-medium">
                      <FileName value={row.file_name} tooltip={false} />
                    </span>
                    <span className="block text-xs text-ink-muted">
                      {contacts ? t.kindContacts : t.kindTransactions} · <Timestamp value={row.committed_at} />
                    </span>
                  </span>
                  <Badge row={row} />
                </a>
              </Tooltip>
            </li>
          );
        })}
      </ul>
    );
  }
  return (
    <Section id="recent" title={t.recentTitle} note={t.recentNote}>
      {body}
    </Section>
  );
}

// ----- checklist -----

function Step({ done, text }: { done: boolean; text: string }) {
  const t = useOverviewTexts();
  return (
    <li data-step={done ? "done" : "pending"} className="flex items-center gap-3 py-2">
      <span className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-full ${done ? "bg-accent text-accent-ink" : "border border-line text-ink-muted"}`}>{done ? <IconCheck /> : null}</span>
      <span className="min-w-0 flex-1 text-sm">{text}</span>
      <span className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${done ? "bg-accent-wash text-accent" : "bg-warning-wash text-warning"}`}>{done ? t.stepDone : t.stepPending}</span>
    </li>
  );
}

function Checklist({ contacts }: { contacts: number }) {
  const t = useOverviewTexts();
  return (
    <Section id="checklist" title={t.checklistTitle} note={t.checklistNote}>
      <ol className="divide-y divide-line/70">
        <Step done={contacts > 0} text={contacts > 0 ? t.contactsDone : t.contactsPending} />
        <Step done={false} text={t.transactionsPending} />
      </ol>
    </Section>
  );
}

// ----- the page -----

export function OverviewPage(_props: Partial<PageProps>) {
  const t = useOverviewTexts();
  const cache = useQueryCache();
  const { state, store } = useCurrentAccount();
  const { snapshot: importSnapshot } = useImportController();
  const [refresh, setRefresh] = useState(0);
  // Each refresh forces the first load of its keys past the cache.
  const forcedGroup = useRef(0);
  const forcedCounts = useRef(0);

  const view = state.name === "ready" || state.name === "none-yet" || state.name === "choice-required" ? state.view : null;
  const accountId = state.name === "ready" ? state.head.account_id : null;
  const hasAccount = accountId !== null;

  const groupQuery = useCachedQuery<OverviewGroup>(
    { command: "overview_group", filter: { refresh, account: accountId } },
    () => {
      const force = refresh !== forcedGroup.current;
      forcedGroup.current = refresh;
      return loadOverviewGroup(cache, invokeCommand, accountId, force);
    },
    { enabled: view !== null, retryBusy: false, keepPreviousData: true, revisionOf: (data) => (data as OverviewGroup).revision },
  );
  const groupData = groupQuery.status === "ready" ? groupQuery.data : null;
  const accepted = groupData !== null && view !== null && groupData.revision === view.revision && groupData.accountId === accountId ? groupData : null;

  // Only a fresh reply is reported: one kept on screen while it is read
  // again may well be older than the view.
  const freshGroup = groupQuery.status === "ready" && !groupQuery.stale ? groupQuery.data : null;
  useEffect(() => {
    if (freshGroup !== null && view !== null && freshGroup.revision !== view.revision) store.observeRevision(freshGroup.revision);
  }, [freshGroup, view, store]);

  const anchor = accepted?.revision ?? null;
  const countsQuery = useCachedQuery<StatusCounts>(
    { command: "overview_status_counts", filter: { anchor, refresh, account: accountId } },
    () => {
      const force = refresh !== forcedCounts.current;
      forcedCounts.current = refresh;
      return loadStatusCounts(cache, invokeCommand, accountId as number, anchor as string, force);
    },
    { enabled: anchor !== null && accountId !== null, retryBusy: false, revisionOf: (data) => (data as StatusCounts).revision },
  );
  const counts = countsQuery.status === "ready" && anchor !== null && countsQuery.data.revision === anchor ? countsQuery.data : null;

  const trendQuery = useCachedQuery<RecentImport[]>({ command: "overview_imports_trend", filter: { refresh } }, () => loadTrend(invokeCommand), { keepPreviousData: true });

  const probesReady = counts !== null;
  const notMatchableIndex = DISTRIBUTION_ROWS.indexOf("NotMatchable");
  const input = {
    needDecision: accepted?.needDecision ?? 0,
    needsReview: accepted?.needsReview ?? 0,
    gained: accepted ? accepted.gained : 0,
    hasAccount,
    notMatchable: counts ? (counts.counts[notMatchableIndex] ?? null) : null,
    probesReady,
    probesUnavailable: counts?.unavailable ?? false,
    cleanupPending: importSnapshot.flags.cleanupPending,
  };
  const items = accepted ? attentionItems(input) : [];
  const allClear = accepted !== null && showAllClear(items, input);
  const failed = groupQuery.status === "error" || trendQuery.status === "error" || countsQuery.status === "error" || counts?.failed === true;
  const checklist = accepted !== null && showChecklist(true, state.name === "none-yet", accepted.transactions);
  const scope = accountScope(state);
  const scopeBlock = scope.ready ? null : <ScopeStateBlock scope={scope} onRetry={() => void store.refresh()} />;

  return (
    <div className="space-y-6 px-8 py-6" data-page="overview">
      <h1 className="text-2xl font-bold">{t.title}</h1>
      {failed && (
        <Notice
          tone="danger"
          assertive
          detail={t.loadFailed}
          actions={
            <Button size="small" onClick={() => setRefresh((n) => n + 1)}>
              {t.retry}
            </Button>
          }
        />
      )}
      <AttentionSection items={items} accepted={accepted !== null} allClear={allClear} probesUnavailable={probesReady && input.probesUnavailable} gainedUnavailable={accepted !== null && accepted.gained === null} />
      <div className="grid gap-6 xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
        <Trend rows={trendQuery.status === "ready" ? trendQuery.data : null} loading={trendQuery.status === "loading"} />
        <Distribution hasAccount={hasAccount} scopeBlock={scopeBlock} counts={counts} />
      </div>
      {checklist && accepted && <Checklist contacts={accepted.contacts} />}
      <div className="grid gap-6 xl:grid-cols-2">
        <Snapshot hasAccount={hasAccount} scopeBlock={scopeBlock} group={accepted} />
        <RecentImports rows={accepted ? accepted.recent : null} />
      </div>
      {checklist && (
        <p className="flex items-center gap-2 text-sm text-ink-muted">
          <IconList />
          {t.checklistNote}
        </p>
      )}
    </div>
  );
}
