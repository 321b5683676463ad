/**
 * A transaction's instant-sale history on a vertical timeline: the first
 * 20 events when shown, then 20 more per "Show more" at the first page's
 * revision. Any failure replaces the list with its message.
 */
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../client/invoke";
import { LinkButton } from "../../components/Button";
import { Placeholder } from "../../components/ProgressBar";
import { Timestamp } from "../../components/Values";
import { checkHistoryPage, HistoryEvent } from "../replies";
import { useTransactionTexts } from "../texts";

export const HISTORY_PAGE = 20;

type HistoryState = { status: "loading" } | { status: "failed" } | { status: "shown"; events: HistoryEvent[]; next: number | null; revision: string; loadingMore: boolean };

export function SaleHistory({ accountId, transactionId }: { accountId: number; transactionId: number }) {
  const t = useTransactionTexts();
  const [state, setState] = useState<HistoryState>({ status: "loading" });
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    invokeCommand("instant_sale_history", { accountId, transactionId, page: { offset: 0, limit: HISTORY_PAGE } })
      .then(checkHistoryPage)
      .then(
        (page) => live.current && setState({ status: "shown", events: page.events, next: page.next_offset, revision: page.revision, loadingMore: false }),
        () => live.current && setState({ status: "failed" }),
      );
    return () => {
      live.current = false;
    };
  }, [accountId, transactionId]);

  const more = () => {
    if (state.status !== "shown" || state.next === null || state.loadingMore) return;
    const shown = state;
    setState({ ...shown, loadingMore: true });
    invokeCommand("instant_sale_history", { accountId, transactionId, page: { offset: shown.next, limit: HISTORY_PAGE }, revision: shown.revision })
      .then(checkHistoryPage)
      .then(
        (page) => live.current && setState({ ...shown, events: [...shown.events, ...page.events], next: page.next_offset, loadingMore: false }),
        () => live.current && setState({ status: "failed" }),
      );
  };

  if (state.status === "loading") {
    return (
      <div className="space-y-2" aria-busy="true">
        <Placeholder className="h-4 w-2/3" />
        <Placeholder className="h-4 w-1/2" />
      </div>
    );
  }
  if (state.status === "failed") return <p className="text-sm text-danger">{t.historyFailed}</p>;
  if (state.events.length === 0) return <p className="text-sm text-ink-muted">{t.noEvents}</p>;
  const reason = (name: string) => (name === "BulkApproval" ? t.inGroup : name === "ManualApproval" || name === "ManualRevocation" ? t.oneByOne : name);
  return (
    <div className="space-y-2">
      <ol className="relative space-y-3 border-s border-line ps-4" data-sale-history="">
        {state.events.map((event) => (
          <li key={event.event_id} className="relative text-sm" data-sale-event={event.kind}>
            <span aria-hidden="true" className={`absolute -start-[1.3rem] top-1.5 h-2.5 w-2.5 rounded-full ${event.kind === "Approved" ? "bg-accent" : "bg-ink-muted"}`} />
            <span className="font-medium">{event.kind === "Approved" ? t.historyApproved : t.historyRevoked}</span>
            <span aria-hidden="true"> · </span>
            <span>{reason(event.reason)}</span>
            <span className="ms-2 text-ink-muted">
              <Timestamp value={event.decided_at} />
            </span>
          </li>
        ))}
      </ol>
      {state.next !== null && (
        <LinkButton disabled={state.loadingMore} onClick={more}>
          {t.showMore}
        </LinkButton>
      )}
    </div>
  );
}
