/**
 * The conflicts area: phone numbers held by more than one contact and
 * numbers that carry a decision (also once no contact holds them, each
 * saying so), counted and filtered through four cards, listed 25 a page,
 * and the decision log.
 * With a key in the route (#/conflicts/<key>) the key's review is docked
 * beside the list on windows at least 1360 px wide, otherwise shown as a
 * sheet from the end edge. Closing it returns to the area, reads the lists
 * and counts again from their first page, and gives focus back to the
 * key's button once the list has loaded (to the list's heading when the
 * key is no longer on it). An apply reads them again as well.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../components/Button";
import { useCommonTexts } from "../components/commonTexts";
import { SideSheet } from "../components/Dialog";
import { IconClose } from "../components/icons";
import { PagedTable } from "../components/kit/PagedTable";
import { PageFrame } from "../components/kit/PageFrame";
import { FeatureCard } from "../components/kit/ViewBits";
import { Notice } from "../components/Notice";
import type { Column } from "../components/Table";
import { Count, FreeText, Phone } from "../components/Values";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery, useQueryCache } from "../client/QueryCacheProvider";
import { cachedPageLoader, usePager } from "../client/usePager";
import { useMediaQuery } from "../shell/mediaQuery";
import type { PageProps } from "../shell/pages";
import { useRouter } from "../shell/RouterProvider";
import type { LedgerRow, Page, SharedKeyRow } from "./conflictTypes";
import { NEEDS_DECISION_FILTER, NEEDS_REVIEW_FILTER, readLedgerRow, readPage, readSharedKeyRow } from "./conflictTypes";
import { DecisionLog, ListFailure } from "./DecisionLog";
import { GAINED_PAGE_LIMIT, GainedCheck, gainedNote, shownGained, walkGained } from "./gainedCheck";
import { EscapeHandler, KeyReviewPanel } from "./KeyReviewPanel";
import { pageArgument } from "../client/pager";
import { StateBadge } from "./ReviewSections";
import { ConflictTexts, useConflictTexts } from "./texts";

export const KEY_PAGE_LIMIT = 25;
export const DOCKED_MIN_WIDTH = 1360;

type CardId = "decision" | "review" | "resolved" | "all";

interface Card {
  id: CardId;
  filter: Record<string, string>;
  tone: "amber" | "teal" | "ink";
  label: (t: ConflictTexts) => string;
}

export const CARDS: readonly Card[] = [
  { id: "decision", filter: NEEDS_DECISION_FILTER, tone: "amber", label: (t) => t.cardDecision },
  { id: "review", filter: NEEDS_REVIEW_FILTER, tone: "amber", label: (t) => t.cardReview },
  { id: "resolved", filter: { resolution_state: "Active" }, tone: "teal", label: (t) => t.cardResolved },
  { id: "all", filter: {}, tone: "ink", label: (t) => t.cardAll },
];

function loadKeys(filter: Record<string, string>, page: Record<string, unknown>): Promise<Page<SharedKeyRow>> {
  return invokeCommand("conflicts_keys_page", { filter, page }).then((reply) => readPage(reply, readSharedKeyRow));
}

function CountCard({ card, refresh, selected, onSelect }: { card: Card; refresh: number; selected: boolean; onSelect: () => void }) {
  const t = useConflictTexts();
  const query = useCachedQuery<Page<SharedKeyRow>>(
    { command: "conflicts_keys_page", filter: { filter: card.filter, summary: true, refresh } },
    () => loadKeys(card.filter, { offset: 0, limit: 1 }),
    { revisionOf: (data) => (data as Page<SharedKeyRow>).revision },
  );
  const count = query.status === "ready" ? (query.data.count ?? null) : null;
  return (
    <div data-card={card.id} data-count={count ?? undefined} className="flex [&>*]:flex-1">
      <FeatureCard tone={card.tone} pill={card.label(t)} title={<Count value={count} />} onPress={onSelect} pressed={selected} />
    </div>
  );
}

/** The gained-contact walk while the "Resolved" card is shown. */
function useGainedCheck(active: boolean, refresh: number): GainedCheck | null {
  const cache = useQueryCache();
  const [check, setCheck] = useState<GainedCheck | null>(null);
  useEffect(() => {
    if (!active) {
      setCheck(null);
      return;
    }
    let cancelled = false;
    const filter = { state: "Active" };
    const load = (offset: number, revision: string | null) =>
      cache.fetch<Page<LedgerRow>>(
        { command: "resolutions_ledger_page", filter: { filter, offset, limit: GAINED_PAGE_LIMIT, revision, refresh } },
        () => {
          const page: Record<string, unknown> = { offset, limit: GAINED_PAGE_LIMIT };
          if (revision !== null) page.revision = revision;
          return invokeCommand("resolutions_ledger_page", { filter, page }).then((reply) => readPage(reply, readLedgerRow));
        },
        { revisionOf: (data) => (data as Page<LedgerRow>).revision },
      );
    void walkGained(load, setCheck, () => cancelled);
    return () => {
      cancelled = true;
    };
  }, [active, refresh, cache]);
  return check;
}

interface KeyListProps {
  card: Card;
  refresh: number;
  openKey: string | null;
  /** A key whose button takes focus once the list has loaded (the list's
   * heading when the key is not on the page). */
  focusKey: string | null;
  onFocused: () => void;
}

function KeyList({ card, refresh, openKey, focusKey, onFocused }: KeyListProps) {
  const t = useConflictTexts();
  const heading = useRef<HTMLHeadingElement>(null);
  const cache = useQueryCache();
  const { navigate } = useRouter();
  const filter = card.filter;
  const load = useMemo(
    () => cachedPageLoader<SharedKeyRow>(cache, { command: "conflicts_keys_page", filter: { filter, refresh } }, (request) => loadKeys(filter, pageArgument(request))),
    [cache, filter, refresh],
  );
  const pager = usePager(load, KEY_PAGE_LIMIT, { card: card.id, refresh });
  const check = useGainedCheck(card.id === "resolved", refresh);
  const gained = shownGained(check);
  const note = card.id === "resolved" ? gainedNote(check) : null;
  const columns: Column<SharedKeyRow>[] = useMemo(
    () => [
      {
        key: "number",
        header: t.number,
        cell: (row) => (
          <span className="flex flex-wrap items-center gap-2">
            <button
              type="button"
              data-key-button={row.key}
              aria-label={t.review(row.key)}
              aria-current={row.key === openKey ? "true" : undefined}
              onClick={() => navigate("conflicts", [row.key])}
              className={`rounded px-1 font-medium hover:underline ${row.key === openKey ? "text-accent underline" : "text-accent"}`}
            >
              <Phone value={row.key} />
            </button>
            {gained.has(row.key) && (
              <span className="rounded-full bg-warning-wash px-2 py-0.5 text-xs font-medium text-warning" data-badge="gained">
                {t.gainedBadge}
              </span>
            )}
          </span>
        ),
      },
      { key: "holders", header: t.contacts, align: "end", cell: (row) => <Count value={row.holder_count} /> },
      {
        key: "status",
        header: t.status,
        cell: (row) => (
          <span className="flex flex-wrap items-center gap-x-2">
            <StateBadge state={row.state} holders={row.holder_count} note />
            {row.selected_contact !== null && (
              <span className="inline-flex items-center gap-1.5 text-sm text-ink-muted" data-selected-contact="">
                <FreeText value={row.selected_contact} />
                {row.selected_contact_removed && (
                  <span className="rounded-full bg-surface-sunken px-2 py-0.5 text-xs font-medium" data-removed-contact="">
                    {t.removedContact}
                  </span>
                )}
              </span>
            )}
          </span>
        ),
      },
      { key: "transactions", header: t.transactions, align: "end", cell: (row) => <Count value={row.transaction_count} /> },
    ],
    [t, openKey, navigate, gained],
  );
  const page = pager.page;
  useEffect(() => {
    if (focusKey === null || pager.loading || page === null) return;
    onFocused();
    // Only while focus went nowhere since the review closed: a control the
    // user has moved to meanwhile keeps it.
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    const button = document.querySelector<HTMLElement>(`[data-key-button="${CSS.escape(focusKey)}"]`);
    (button ?? heading.current)?.focus();
  }, [focusKey, pager.loading, page, onFocused]);
  const truncated = page !== null && page.next_offset === null && page.count !== undefined && page.count > pager.offset + page.rows.length;
  return (
    <section className="space-y-3" data-view="keys" data-card-list={card.id}>
      <h2 ref={heading} tabIndex={-1} className="font-semibold outline-none" data-list-heading="">
        {card.label(t)}
      </h2>
      {pager.error !== null && page === null ? (
        <ListFailure code={pager.error} retry={pager.retry} />
      ) : (
        <PagedTable pager={pager} columns={columns} rowKey={(row) => row.key} caption={card.label(t)} empty={t.nothingHere} highlightKey={openKey} />
      )}
      {truncated && <Notice tone="info" compact detail={t.truncated} />}
      {note && <Notice tone="neutral" compact detail={note === "incomplete" ? t.gainedIncomplete : t.gainedUnavailable} />}
    </section>
  );
}

function ViewSwitch({ view, onChange }: { view: "keys" | "log"; onChange: (view: "keys" | "log") => void }) {
  const t = useConflictTexts();
  const item = (id: "keys" | "log", label: string) => (
    <button
      type="button"
      aria-pressed={view === id}
      onClick={() => onChange(id)}
      className={`h-9 rounded-md px-4 text-sm font-medium transition-colors duration-fast ${view === id ? "bg-surface-raised text-ink shadow-sm" : "text-ink-muted hover:text-ink"}`}
    >
      {label}
    </button>
  );
  return (
    <div role="group" aria-label={t.whatToShow} className="inline-flex gap-1 rounded-lg bg-surface-sunken p-1">
      {item("keys", t.sharedNumbers)}
      {item("log", t.decisionLog)}
    </div>
  );
}

function ReviewTitle({ reviewKey }: { reviewKey: string }) {
  return (
    <span className="text-lg font-semibold">
      <Phone value={reviewKey} />
    </span>
  );
}

export function ConflictsPage({ params }: PageProps) {
  const t = useConflictTexts();
  const common = useCommonTexts();
  const { navigate } = useRouter();
  const openKey = params.key ?? null;
  const [view, setView] = useState<"keys" | "log">("keys");
  const [cardId, setCardId] = useState<CardId>("decision");
  const [refresh, setRefresh] = useState(0);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const docked = useMediaQuery(`(min-width: ${DOCKED_MIN_WIDTH}px)`);
  const escape: EscapeHandler = useRef(null);
  const card = CARDS.find((entry) => entry.id === cardId) ?? CARDS[0]!;

  const close = useCallback(() => {
    navigate("conflicts");
    setRefresh((n) => n + 1);
    if (view === "keys") setFocusKey(openKey);
  }, [openKey, navigate, view]);
  const focused = useCallback(() => setFocusKey(null), []);
  const applied = useCallback(() => setRefresh((n) => n + 1), []);

  const panel = openKey !== null && <KeyReviewPanel key={openKey} reviewKey={openKey} onApplied={applied} escape={escape} />;
  const open = openKey !== null;

  return (
    <PageFrame title={t.title} subtitle={t.subtitle} help={<p>{t.help}</p>} actions={<ViewSwitch view={view} onChange={setView} />}>
      <div className={docked && open ? "flex items-start gap-6" : ""}>
        <div className="min-w-0 flex-1 space-y-5">
          {view === "keys" ? (
            <>
              <div role="group" aria-label={t.filterShared} className={`grid gap-4 ${open ? "grid-cols-2" : "grid-cols-2 lg:grid-cols-4"}`} data-columns={open ? 2 : 4}>
                {CARDS.map((entry) => (
                  <CountCard key={entry.id} card={entry} refresh={refresh} selected={entry.id === cardId} onSelect={() => setCardId(entry.id)} />
                ))}
              </div>
              <KeyList card={card} refresh={refresh} openKey={openKey} focusKey={focusKey} onFocused={focused} />
            </>
          ) : (
            <DecisionLog refresh={refresh} />
          )}
        </div>
        {docked && open && (
          <aside
            aria-label={t.numberReview}
            data-review-dock=""
            className="sticky top-6 max-h-[calc(100vh-3rem)] w-[34rem] shrink-0 overflow-y-auto rounded-lg border border-line bg-surface-raised"
            onKeyDown={(event) => {
              if (event.key !== "Escape") return;
              event.preventDefault();
              if (!escape.current?.()) close();
            }}
          >
            <div className="sticky top-0 z-10 flex items-center gap-3 border-b border-line bg-surface-raised px-5 py-3">
              <h2 className="min-w-0 flex-1">
                <ReviewTitle reviewKey={openKey} />
              </h2>
              <Button size="small" variant="ghost" iconOnly label={common.close} icon={<IconClose />} onClick={close} />
            </div>
            <div className="px-5 py-4">{panel}</div>
          </aside>
        )}
      </div>
      {!docked && (
        <SideSheet
          open={open}
          onOpenChange={(next) => {
            if (!next) close();
          }}
          title={openKey !== null ? <ReviewTitle reviewKey={openKey} /> : t.numberReview}
          wide
          onEscapeKeyDown={(event) => {
            if (escape.current?.()) event.preventDefault();
          }}
          onCloseAutoFocus={(event) => event.preventDefault()}
        >
          {panel}
        </SideSheet>
      )}
    </PageFrame>
  );
}
