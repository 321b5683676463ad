/**
 * The review of one shared phone key and its decisions. The review is read
 * through the query cache; a decision is confirmed on a snapshot of the
 * review it was opened on and applied with that snapshot's generation and
 * revision, so it never lands on a key that changed after the user looked
 * at it:
 * - Confirm is disabled while the review held now has another generation
 *   or revision than the snapshot, and after the backend answered
 *   REVIEW_STALE, which also reads the review again so the change shows;
 * - a write whose outcome is in doubt is shown as uncertain, every cached
 *   read is marked stale and the review read again; actions stay disabled
 *   until a fresh review has arrived;
 * - a second press of Confirm while an apply is pending sends nothing.
 * The owner mounts one panel per key (every state is dropped with the key).
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { MutableRefObject } from "react";
import { Button } from "../components/Button";
import { IconRefresh } from "../components/icons";
import { TechnicalDetails } from "../components/kit/ErrorPanel";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { ChangeReviewPanel } from "../components/review/ChangeReviewPanel";
import type { ReviewDescription } from "../components/review/ChangeReviewPanel";
import { Count, FreeText, Phone } from "../components/Values";
import { errorCode } from "../components/kit/viewTexts";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery, useQueryCache } from "../client/QueryCacheProvider";
import { useLanguage } from "../shell/LanguageProvider";
import { fillNodes } from "../shell/texts";
import type { ApplyReply, HolderRow, KeyReview } from "./conflictTypes";
import { readApplyReply, readHolderRow, readKeyReview, readPage } from "./conflictTypes";
import {
  applyRequest,
  Choice,
  choosable,
  choosing,
  currentDecision,
  decidedHolder,
  DecisionAction,
  headlineOf,
  holderPhrase,
  needsHolder,
  offeredActions,
  readApplyFailure,
  reviewChanged,
  Snapshot,
  snapshotFor,
  validChoice,
} from "./keyReview";
import { applyMessage, useReviewTexts } from "./reviewTexts";
import { AffectedTransactions, EvidenceSection, HistorySection, HolderCardData, HolderCards, SpellingsSection, StateBadge } from "./ReviewSections";

export const HOLDERS_PAGE_LIMIT = 200;

/** Asked by the owner on Escape: true when the panel used the key (a
 * confirmation closed, or one that is pending kept). */
export type EscapeHandler = MutableRefObject<(() => boolean) | null>;

export function reviewQueryKey(key: string) {
  return { command: "conflicts_key_review", filter: { key } };
}

interface MoreHolders {
  /** The review revision the pages were read for. */
  base: string;
  rows: HolderRow[];
  next: number | null;
  revision: string;
  loading: boolean;
  error: "stale" | "failed" | null;
}

function Loading() {
  const t = useReviewTexts();
  return (
    <div role="status" aria-busy="true" aria-label={t.loading} className="space-y-3">
      <Placeholder className="h-5 w-2/3" />
      <Placeholder className="h-16 w-full" />
      <Placeholder className="h-32 w-full" />
    </div>
  );
}

export interface KeyReviewPanelProps {
  reviewKey: string;
  /** Told after every apply that may have written (done or uncertain). */
  onApplied?: () => void;
  escape?: EscapeHandler;
}

export function KeyReviewPanel({ reviewKey, onApplied, escape }: KeyReviewPanelProps) {
  const t = useReviewTexts();
  const query = useCachedQuery<KeyReview>(reviewQueryKey(reviewKey), () => invokeCommand("conflicts_key_review", { key: reviewKey }).then(readKeyReview), {
    revisionOf: (data) => (data as KeyReview).revision,
  });
  if (query.status === "ready") return <ReviewBody review={query.data} stale={query.stale} refetch={query.refetch} onApplied={onApplied} escape={escape} />;
  if (query.status === "error") {
    return (
      <Notice
        tone="danger"
        title={t.reviewFailed}
        actions={
          <Button size="small" onClick={query.refetch}>
            {t.retry}
          </Button>
        }
      >
        <div className="mt-2">
          <TechnicalDetails code={errorCode(query.error)} />
        </div>
      </Notice>
    );
  }
  return <Loading />;
}

interface BodyProps {
  review: KeyReview;
  stale: boolean;
  refetch: () => void;
  onApplied?: (() => void) | undefined;
  escape?: EscapeHandler | undefined;
}

function ReviewBody({ review, stale, refetch, onApplied, escape }: BodyProps) {
  const t = useReviewTexts();
  const { language } = useLanguage();
  const cache = useQueryCache();
  const [choice, setChoice] = useState<Choice | null>(null);
  const [confirming, setConfirming] = useState<Snapshot | null>(null);
  const [pending, setPending] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [staleReply, setStaleReply] = useState(false);
  const [applied, setApplied] = useState<ApplyReply | null>(null);
  const [uncertainOf, setUncertainOf] = useState<KeyReview | null>(null);
  const [reloadWarning, setReloadWarning] = useState(false);
  const [more, setMore] = useState<MoreHolders | null>(null);
  const pendingRef = useRef(false);
  const mounted = useRef(true);
  const reviewRef = useRef(review);
  reviewRef.current = review;
  const actionButtons = useRef(new Map<DecisionAction, HTMLButtonElement>());

  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  // The uncertain outcome stands until a fresh review (read after it) is held.
  useEffect(() => {
    if (uncertainOf !== null && !stale && review !== uncertainOf) setUncertainOf(null);
  }, [uncertainOf, stale, review]);

  const uncertain = uncertainOf !== null;
  const offered = offeredActions(review);
  const current = currentDecision(review);
  const chosen = validChoice(choice, review);
  const isChoosing = choosing(review);
  const changed = confirming !== null && reviewChanged(confirming, review);

  const closeConfirmation = useCallback(
    (focus: DecisionAction | null) => {
      setConfirming(null);
      setRefusal(null);
      setStaleReply(false);
      if (focus) requestAnimationFrame(() => actionButtons.current.get(focus)?.focus());
    },
    [],
  );

  useEffect(() => {
    if (!escape) return;
    escape.current = () => {
      if (pendingRef.current) return true;
      if (confirming) {
        closeConfirmation(confirming.action);
        return true;
      }
      return false;
    };
    return () => {
      escape.current = null;
    };
  }, [escape, confirming, closeConfirmation]);

  const reload = () => {
    if (pendingRef.current) return;
    setConfirming(null);
    setRefusal(null);
    setStaleReply(false);
    setApplied(null);
    setChoice(null);
    setReloadWarning(true);
    refetch();
  };

  const open = (action: DecisionAction) => {
    if (pendingRef.current || uncertain) return;
    const snapshot = snapshotFor(action, review, choice);
    if (!snapshot) return;
    setConfirming(snapshot);
    setRefusal(null);
    setStaleReply(false);
    setApplied(null);
    setReloadWarning(false);
  };

  const confirm = () => {
    const snapshot = confirming;
    if (!snapshot || pendingRef.current || staleReply || reviewChanged(snapshot, reviewRef.current)) return;
    pendingRef.current = true;
    setPending(true);
    setRefusal(null);
    const request = applyRequest(snapshot);
    cache
      .mutate("resolution-action", () => invokeCommand("resolution_apply", { request }).then(readApplyReply))
      .then(
        (reply) => {
          pendingRef.current = false;
          onApplied?.();
          if (!mounted.current) return;
          setPending(false);
          setConfirming(null);
          setChoice(null);
          setReloadWarning(false);
          setApplied(reply);
        },
        (failure: unknown) => {
          pendingRef.current = false;
          const outcome = readApplyFailure(failure);
          if (outcome.kind === "uncertain") {
            // Whatever happened, every cached read may be out of date now.
            cache.invalidateFor("resolution-action");
            onApplied?.();
          }
          if (!mounted.current) return;
          setPending(false);
          if (outcome.kind === "uncertain") {
            setConfirming(null);
            setChoice(null);
            setUncertainOf(reviewRef.current);
          } else if (outcome.kind === "stale") {
            setStaleReply(true);
            refetch();
          } else {
            setRefusal(outcome.code);
          }
        },
      );
  };

  // More holders, read for the review revision shown.
  const extra = more !== null && more.base === review.revision ? more : null;
  const loadMore = () => {
    if (extra?.loading) return;
    const offset = extra ? extra.next : review.holders.length;
    if (offset === null) return;
    const revision = extra ? extra.revision : review.revision;
    const base = review.revision;
    setMore({ base, rows: extra?.rows ?? [], next: offset, revision, loading: true, error: null });
    invokeCommand("conflicts_key_holders_page", { key: review.key, page: { offset, limit: HOLDERS_PAGE_LIMIT, revision } })
      .then((reply) => readPage(reply, readHolderRow))
      .then(
        (page) => {
          if (!mounted.current) return;
          setMore((now) => (now && now.base === base ? { base, rows: [...now.rows, ...page.rows], next: page.next_offset, revision: page.revision, loading: false, error: null } : now));
        },
        (failure: unknown) => {
          if (!mounted.current) return;
          const code = errorCode(failure);
          const error = code === "VIEW_STALE" || code === "REVIEW_STALE" ? "stale" : "failed";
          setMore((now) => (now && now.base === base ? { ...now, loading: false, error } : now));
        },
      );
  };

  const holders: HolderCardData[] = useMemo(() => {
    const list: HolderCardData[] = review.holders.map((holder) => ({ contact_id: holder.contact_id, display_name: holder.display_name, detail: holder }));
    const seen = new Set(list.map((holder) => holder.contact_id));
    for (const row of extra?.rows ?? []) {
      if (!seen.has(row.contact_id)) {
        seen.add(row.contact_id);
        list.push({ contact_id: row.contact_id, display_name: row.display_name });
      }
    }
    return list;
  }, [review, extra]);

  const number = (
    <span className="font-semibold">
      <Phone value={review.key} />
    </span>
  );
  const contactNode = (name: string) => (
    <span className="font-semibold">
      <FreeText value={name} />
    </span>
  );
  const headline = fillNodes(t.headlines[headlineOf(review)], {
    number,
    holders: holderPhrase(review.holder_count, language),
    contact: current ? contactNode(current.selected_contact) : "",
  });
  const stateWarning = (
    <Notice
      tone="warning"
      compact
      detail={t.staleReload}
      actions={
        <Button size="small" onClick={reload} disabled={pending}>
          {t.reload}
        </Button>
      }
    />
  );

  const actionsDisabled = pending || uncertain;
  const primary = offered[0];

  let description: ReviewDescription | undefined;
  if (confirming) {
    const action = t.actions[confirming.action];
    description = {
      summary: fillNodes(action.summary, { number, contact: confirming.contactName !== null ? contactNode(confirming.contactName) : "" }),
      summaryId: "decision-summary",
      notices: (
        <>
          {(staleReply || changed) && stateWarning}
          {refusal !== null && (
            <Notice tone="danger" compact detail={applyMessage(refusal, language)}>
              <div className="mt-1">
                <TechnicalDetails code={refusal} />
              </div>
            </Notice>
          )}
        </>
      ),
      impact: [
        { id: "transactions", label: t.willChange, value: <Count value={confirming.transactionCount} />, tone: confirming.transactionCount > 0 ? "amber" : "neutral" },
        ...(confirming.stayingUnmatched > 0 ? [{ id: "unmatched", label: t.stayUnmatched, value: <Count value={confirming.stayingUnmatched} /> }] : []),
      ],
      details: <p className="text-sm text-ink-muted">{confirming.action === "revoke" && review.holder_count === 0 ? t.revokeNoHolder : action.detail}</p>,
      confirmLabel: pending ? t.working : t.confirm,
      confirmDisabled: pending || staleReply || changed,
      backDisabled: pending,
      backLabel: t.cancel,
      onConfirm: confirm,
      onBack: () => {
        if (!pendingRef.current) closeConfirmation(confirming.action);
      },
      requestKey: `${confirming.action}|${confirming.generation}|${confirming.revision}|${confirming.contactId ?? ""}`,
    };
  }

  return (
    <div className="space-y-5" data-key-review={review.key} data-stale={stale || undefined}>
      <div className="flex flex-wrap items-center gap-x-4 gap-y-2 text-sm">
        <StateBadge state={review.state} holders={review.holder_count} />
        <span>
          {t.contacts}: <Count value={review.holder_count} />
        </span>
        {review.additional_holders > 0 && (
          <span className="text-warning" data-field="added-holders">
            {t.contactsAdded}:{" "}
            <span className="font-bold">
              <Count value={review.additional_holders} />
            </span>
          </span>
        )}
        <span className="flex-1" />
        <Button size="small" variant="ghost" iconOnly label={t.reload} icon={<IconRefresh />} onClick={reload} disabled={pending} />
      </div>

      <div className="space-y-2">
        <p className="text-lg leading-relaxed" data-field="headline">
          {headline}
        </p>
        {review.holder_count > 0 && <p className="text-sm text-ink-muted">{t.neverByName}</p>}
        {!review.rules_current && <Notice tone="warning" compact detail={t.rulesStale} />}
      </div>

      {applied !== null && (
        <div role="status" data-outcome="applied" className="rounded-md border border-accent/40 bg-accent-wash px-4 py-3 text-sm text-accent">
          <p className="font-semibold">{t.done}</p>
          <p data-field="changed">
            {t.updated}:{" "}
            <span className="font-bold">
              <Count value={applied.transactions_changed} />
            </span>
          </p>
          {applied.transactions_staying_unmatched > 0 && (
            <p data-field="unmatched">
              {t.stayUnmatched}:{" "}
              <span className="font-bold">
                <Count value={applied.transactions_staying_unmatched} />
              </span>
            </p>
          )}
        </div>
      )}
      {uncertain && <Notice tone="warning" assertive detail={t.uncertain} />}
      {reloadWarning && !confirming && stateWarning}

      {confirming && description ? (
        <section aria-labelledby="decision-summary" className="rounded-lg border border-line bg-surface-raised p-4" data-confirmation={confirming.action}>
          <ChangeReviewPanel state={{ phase: "review" }} review={description} />
        </section>
      ) : (
        <>
          <section aria-labelledby="holders-title" className="space-y-3">
            <h3 id="holders-title" className="font-semibold">
              {isChoosing ? t.chooseTitle : t.holdersTitle}
            </h3>
            {holders.length === 0 ? (
              <p className="text-sm text-ink-muted">{t.none}</p>
            ) : (
              <HolderCards
                holders={holders}
                decided={decidedHolder(review)}
                labelledBy="holders-title"
                {...(isChoosing
                  ? {
                      choice: {
                        chosen: chosen?.contactId ?? null,
                        choosable: (id: number) => choosable(review, id),
                        onChoose: (holder: HolderCardData) => setChoice({ contactId: holder.contact_id, name: holder.display_name, revision: review.revision }),
                        disabled: actionsDisabled,
                      },
                    }
                  : {})}
              />
            )}
            {review.holders_truncated && (extra === null || extra.next !== null) && (
              <div className="space-y-2 text-sm">
                <p className="text-ink-muted">{t.holdersCut}</p>
                <Button size="small" onClick={loadMore} disabled={extra?.loading ?? false}>
                  {extra?.loading ? t.loading : t.loadMore}
                </Button>
              </div>
            )}
            {extra?.error === "stale" && stateWarning}
            {extra?.error === "failed" && <Notice tone="danger" compact detail={t.moreFailed} />}
          </section>

          {review.rules_current && (
            <div className="space-y-2" data-section="actions">
              {offered.length === 0 ? (
                <p className="text-sm text-ink-muted">{t.noAction}</p>
              ) : (
                <>
                  <div className="flex flex-wrap gap-2">
                    {offered.map((action) => (
                      <Button
                        key={action}
                        ref={(element) => {
                          if (element) actionButtons.current.set(action, element);
                          else actionButtons.current.delete(action);
                        }}
                        variant={action === primary ? "primary" : "secondary"}
                        disabled={actionsDisabled || (needsHolder(action) && chosen === null)}
                        onClick={() => open(action)}
                        data-action={action}
                      >
                        {t.actions[action].button}
                      </Button>
                    ))}
                  </div>
                  {primary !== undefined && needsHolder(primary) && chosen === null && <p className="text-sm text-ink-muted">{t.chooseFirst}</p>}
                </>
              )}
            </div>
          )}
        </>
      )}

      <AffectedTransactions review={review} />
      <div className="space-y-2">
        <HistorySection review={review} />
        <SpellingsSection review={review} />
        <EvidenceSection review={review} />
      </div>
    </div>
  );
}
