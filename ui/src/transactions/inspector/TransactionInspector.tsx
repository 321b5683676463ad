/**
 * The transaction inspector beside the transactions table: one committed
 * transaction's detail, why it has its match result, its evidence, its
 * source fields exactly as imported, where it occurs in imported files and
 * its instant-sale history; and the flows that change it (approve, revoke,
 * quick save), each replacing the detail until it ends. Docked beside the
 * table on wide windows, a side sheet on narrow ones.
 *
 * Everything is read again when the transaction number changes: detail
 * and first occurrences together, under a load sequence number, so a reply
 * for an earlier number is dropped.
 */
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { normalizeGeneralError } from "../../client/errors";
import { invokeCommand } from "../../client/invoke";
import { RoleBadge } from "../../accounts/AccountBlocks";
import { Button, LinkButton } from "../../components/Button";
import { SideSheet } from "../../components/Dialog";
import { IconClose } from "../../components/icons";
import { MatchStatusBadge } from "../../components/kit/MatchStatusBadge";
import { isOutgoing, matchStatusOf } from "../../components/kit/matchStatus";
import { UnavailableValue } from "../../components/kit/ViewBits";
import { Notice } from "../../components/Notice";
import { Placeholder } from "../../components/ProgressBar";
import { Amount, ContactName, Count, FileName, FreeText, Identifier, Phone, Timestamp } from "../../components/Values";
import { buildRoute } from "../../shell/route";
import { useLanguage } from "../../shell/LanguageProvider";
import { readKeyReview } from "../../conflicts/conflictTypes";
import { HoldCause, phoneLabels, reviewHoldCause } from "../../conflicts/keyReview";
import { captureFocusReturn, FocusReturn, giveFocusBack } from "../../components/returnFocus";
import { CREDIT } from "../filterState";
import { OccurrencesPage, parseOccurrencesPage, parseTransactionDetail, TransactionDetail } from "../replies";
import { sourceCell, sourceFields } from "../sourceColumns";
import { TransactionTexts, useTransactionTexts } from "../texts";
import { InstantSaleFlow, SaleMode } from "./InstantSaleFlow";
import { QuickSaveFlow } from "../quickSave/QuickSaveDialog";
import { SaleHistory } from "./SaleHistory";
import { detailActions, holdNoteOf, phoneCheckOf, verdictOf } from "./verdict";

export type FlowKind = "quickSave" | "approve" | "revoke";
/** A flow asked for from a row's menu: it opens on that transaction only. */
export interface RequestedAction {
  kind: FlowKind;
  number: string;
  sequence: number;
  /** Where the focus goes back as the flow ends, taken while the menu's
   * item had it: the row's menu button, or, when the row has left the
   * table (a saved number moves it to another tab), the heading of the
   * table's region. */
  focusReturn?: FocusReturn;
}

export const OCCURRENCE_PAGE = 100;

export interface InspectorProps {
  number: string | null;
  accountId: number;
  action: RequestedAction | null;
  /** A flow ended with "Done": the page reloads; `revision` is the
   * workspace's after a saved change, when the flow knows it. */
  onChanged: (revision: string | null) => void;
  onClose: () => void;
  docked: boolean;
}

function readOccurrences(number: string, offset: number, revision: string | null): Promise<OccurrencesPage> {
  const page: Record<string, unknown> = { offset, limit: OCCURRENCE_PAGE };
  if (revision !== null) page.revision = revision;
  return invokeCommand("committed_transaction_occurrences_page", { transactionNumber: number, page }).then(parseOccurrencesPage);
}

/** The commit time of an import: its detail, else its row in the first
 * page of the history; null when both fail. */
async function commitTime(importId: number): Promise<string | null> {
  try {
    const detail = (await invokeCommand("history_import_detail", { importId })) as { committed_at?: unknown };
    if (typeof detail?.committed_at === "string") return detail.committed_at;
  } catch {
    // the history's first page is asked next
  }
  try {
    const page = (await invokeCommand("history_imports_page", { filter: {}, page: { offset: 0, limit: 100 } })) as { rows?: Array<{ import_id?: unknown; committed_at?: unknown }> };
    const row = page?.rows?.find((candidate) => candidate.import_id === importId);
    return typeof row?.committed_at === "string" ? row.committed_at : null;
  } catch {
    return null;
  }
}

type Loaded =
  | { status: "loading" }
  | { status: "error"; code: string }
  | { status: "shown"; detail: TransactionDetail; occurrences: OccurrencesPage | null; committedAt: string | null | undefined };

function Disclosure({ summary, children, onOpen, field }: { summary: ReactNode; children: ReactNode; onOpen?: () => void; field: string }) {
  const [open, setOpen] = useState(false);
  return (
    <details
      className="rounded-md border border-line px-3 py-2"
      data-disclosure={field}
      onToggle={(event) => {
        const now = (event.currentTarget as HTMLDetailsElement).open;
        setOpen(now);
        if (now) onOpen?.();
      }}
    >
      <summary className="cursor-pointer select-none text-sm font-medium">{summary}</summary>
      {open && <div className="mt-2 space-y-2 text-sm">{children}</div>}
    </details>
  );
}

function DetailRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="contents">
      <dt className="text-ink-muted">{label}</dt>
      <dd className="min-w-0">{children}</dd>
    </div>
  );
}

function directionWord(direction: string, t: TransactionTexts): string {
  if (direction === CREDIT || direction === "Credit") return t.incomingWord;
  if (isOutgoing(direction)) return t.outgoingWord;
  return direction;
}

function OutgoingSource({ detail }: { detail: TransactionDetail }) {
  const t = useTransactionTexts();
  const x = sourceCell(detail.raw, "X");
  const r = sourceCell(detail.raw, "R");
  const q = sourceCell(detail.raw, "Q");
  const ae = sourceCell(detail.raw, "AE");
  return (
    <section className="space-y-1.5 rounded-md bg-surface-sunken/60 px-3 py-2 text-sm" data-outgoing-source="">
      {x !== "" ? (
        <p className="text-base font-semibold">
          <FreeText value={x} />
        </p>
      ) : (
        <p>
          <span className="text-ink-muted">{t.sourceReceiverR}: </span>
          <FreeText value={r} />
        </p>
      )}
      {q !== "" && (
        <p>
          <span className="text-ink-muted">{t.sourceReceiverQ}: </span>
          <FreeText value={q} />
        </p>
      )}
      {ae !== "" && (
        <div>
          <p>
            <span className="text-ink-muted">{t.sourceMobileAE}: </span>
            <Phone value={ae} />
          </p>
          <p className="text-xs text-ink-muted">{t.sourceMobileNote}</p>
        </div>
      )}
    </section>
  );
}

/** Why the decision of `key` is on hold, read from the key's review (the
 * decision history the conflicts area shows) while `asked`; null while it
 * is read, when the read failed, or when the review tells no cause. Read
 * again for every revision of the detail. */
function useHoldCause(key: string | null, asked: boolean, revision: string): HoldCause | null {
  const [cause, setCause] = useState<{ key: string; revision: string; cause: HoldCause | null } | null>(null);
  useEffect(() => {
    if (!asked || key === null) return;
    let current = true;
    invokeCommand("conflicts_key_review", { key })
      .then(readKeyReview)
      .then(
        (review) => current && setCause({ key, revision, cause: reviewHoldCause(review, key) }),
        () => current && setCause({ key, revision, cause: null }),
      );
    return () => {
      current = false;
    };
  }, [key, asked, revision]);
  return asked && cause !== null && cause.key === key && cause.revision === revision ? cause.cause : null;
}

function Verdict({ detail }: { detail: TransactionDetail }) {
  const t = useTransactionTexts();
  const v = t.verdicts;
  const verdict = verdictOf(detail.explanation, detail.direction);
  const key = detail.explanation.normalized_key;
  const holdCause = useHoldCause(key, verdict?.kind === "needsReview", detail.revision);
  if (!verdict) return null;
  let headline: string;
  let note: string | null = null;
  switch (verdict.kind) {
    case "matched":
      [headline, note] = [v.matched(verdict.contact), v.matchedNote];
      break;
    case "unmatched":
      [headline, note] = [v.unmatched, v.unmatchedNote];
      break;
    case "unresolved":
      [headline, note] = [v.unresolved, v.unresolvedNote];
      break;
    case "resolved":
      [headline, note] = [v.resolved(verdict.contact), v.resolvedNote];
      break;
    case "needsReview":
      // The note tells what put the decision on hold; until that is known,
      // only that it is on hold.
      [headline, note] = [v.needsReview, v[holdNoteOf(holdCause)]];
      break;
    case "notMatchable":
      [headline, note] = [v.notMatchable, v.notMatchableNote];
      break;
    case "outgoing":
      [headline, note] = [v.outgoing, v.outgoingNote];
      break;
    case "notApplicable":
      headline = v.notApplicable;
      break;
  }
  const conflict = detail.explanation.status === "Conflict";
  return (
    <section className="space-y-1" data-verdict={verdict.kind} data-hold-cause={verdict.kind === "needsReview" ? (holdCause ?? "unknown") : undefined}>
      <h3 className="text-xs font-medium text-ink-muted">{t.why}</h3>
      <p className="font-semibold">
        <bdi dir="auto">{headline}</bdi>
      </p>
      {note && <p className="text-sm text-ink-muted">{note}</p>}
      {conflict && (
        <a href={key ? buildRoute("conflicts", [key]) : buildRoute("conflicts")} className="inline-block pt-1 text-sm font-medium text-accent hover:underline">
          {t.reviewConflictButton}
        </a>
      )}
    </section>
  );
}

function Evidence({ detail }: { detail: TransactionDetail }) {
  const t = useTransactionTexts();
  const e = detail.explanation;
  const check = phoneCheckOf(e);
  const technical = e.rule_version !== null || e.matching_fingerprint !== null || e.key_generation_id !== null;
  return (
    <Disclosure summary={t.how} field="evidence">
      <ol className="list-decimal space-y-2 ps-5">
        <li>
          <span className="text-ink-muted">{t.senderData}: </span>
          {e.raw_value === null || e.raw_value === "" ? <span className="text-ink-muted">{t.empty}</span> : <FreeText value={e.raw_value} />}
        </li>
        {check && (
          <li data-phone-check={check.kind}>
            <span className="text-ink-muted">{t.phoneCheck}: </span>
            {check.kind === "valid" ? t.validMobile : check.kind === "tooFewDigits" ? t.tooFewDigits : <Identifier value={check.name} />}
          </li>
        )}
        {e.normalized_key !== null && (
          <>
            <li>
              <span className="text-ink-muted">{t.numberUsed}: </span>
              <Phone value={e.normalized_key} />
            </li>
            <li>
              <span className="text-ink-muted">
                {t.holders} (<Count value={e.holder_count ?? e.holders.length} />)
              </span>
              {e.holders.length === 0 ? (
                <p>{t.noHolder}</p>
              ) : (
                <ul className="mt-1 space-y-1.5" data-holders="">
                  {e.holders.map((holder) => (
                    <li key={holder.contact_id}>
                      <span className="font-medium">
                        <ContactName value={holder.display_name} />
                      </span>{" "}
                      <span className="text-ink-muted">
                        (<Identifier value={String(holder.contact_id)} />)
                      </span>
                      {holder.additional && <span className="ms-2 rounded-full bg-warning-wash px-2 py-0.5 text-xs text-warning">{t.newSinceDecision}</span>}
                      {holder.entries.map((entry, index) => (
                        <p key={index} className="text-ink-muted">
                          <FreeText value={entry.raw} />
                          {phoneLabels(entry.parameters).length > 0 && (
                            <>
                              {" "}
                              ({phoneLabels(entry.parameters)
                                .map((label) => t.phoneLabels[label])
                                .join("، ")})
                            </>
                          )}
                        </p>
                      ))}
                    </li>
                  ))}
                </ul>
              )}
            </li>
          </>
        )}
        {e.resolution && (
          <li>
            <span className="text-ink-muted">{t.yourDecision}: </span>
            <FreeText value={e.resolution.selected_contact} /> (<Identifier value={String(e.resolution.selected_contact_id)} />)
          </li>
        )}
      </ol>
      {technical && (
        <Disclosure summary={t.technical} field="technical">
          <dl className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1">
            {e.rule_version !== null && (
              <DetailRow label={t.ruleVersion}>
                <Identifier value={e.rule_version} />
              </DetailRow>
            )}
            {e.matching_fingerprint !== null && (
              <DetailRow label={t.fingerprint}>
                <bdi dir="ltr" className="value-ltr wrap-anywhere font-mono text-xs">
                  {e.matching_fingerprint}
                </bdi>
              </DetailRow>
            )}
            {e.key_generation_id !== null && (
              <DetailRow label={t.generation}>
                <Identifier value={e.key_generation_id} />
              </DetailRow>
            )}
          </dl>
        </Disclosure>
      )}
    </Disclosure>
  );
}

function SourceAndHistory({ detail, occurrences, committedAt, loadingMore, onMore }: { detail: TransactionDetail; occurrences: OccurrencesPage | null; committedAt: string | null | undefined; loadingMore: boolean; onMore: () => void }) {
  const t = useTransactionTexts();
  const [rawOpen, setRawOpen] = useState(false);
  const rows = occurrences?.rows ?? [];
  const own = rows.find((row) => row.import_id === detail.introduced_import_id);
  const total = occurrences?.count ?? detail.occurrence_count;
  return (
    <Disclosure summary={t.sourceAndHistory} field="source">
      <section className="space-y-1">
        <h4 className="text-xs font-medium text-ink-muted">{t.whereFrom}</h4>
        <dl className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1">
          <DetailRow label={t.importFileLabel}>
            <Identifier value={String(detail.introduced_import_id)} />
          </DetailRow>
          <DetailRow label={t.rowInFile}>{own ? <Count value={own.position} /> : <UnavailableValue />}</DetailRow>
          <DetailRow label={t.savedOn}>{committedAt ? <Timestamp value={committedAt} /> : <UnavailableValue />}</DetailRow>
          <DetailRow label={t.interpretationVersion}>
            <Identifier value={detail.interpreted.rule_version} />
          </DetailRow>
        </dl>
      </section>
      <section className="space-y-1.5" data-occurrences="">
        <h4 className="text-xs font-medium text-ink-muted">
          {t.occurrences} (<Count value={total} />)
        </h4>
        {rows.length < total && <p className="text-xs text-ink-muted">{t.showing(String(rows.length), String(total))}</p>}
        <table className="w-full text-xs">
          <thead>
            <tr className="text-ink-muted">
              <th className="py-1 pe-2 text-start font-medium">{t.importNo}</th>
              <th className="py-1 pe-2 text-start font-medium">{t.fileName}</th>
              <th className="px-1 py-1 text-start font-medium">{t.position}</th>
              <th className="py-1 text-start font-medium">{t.classification}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.occurrence_id} className="border-t border-line/60">
                <td className="py-1 pe-2">
                  <Identifier value={String(row.import_id)} />
                </td>
                <td className="max-w-[8rem] py-1 pe-2">
                  <FileName value={row.file_name} />
                </td>
                <td className="px-1 py-1">
                  <Count value={row.position} />
                </td>
                <td className="py-1" data-occurrence-kind={row.classification}>
                  {t.occurrenceKinds[row.classification as keyof typeof t.occurrenceKinds] ?? <Identifier value={row.classification} />}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {occurrences?.next_offset !== null && occurrences !== null && (
          <LinkButton disabled={loadingMore} onClick={onMore}>
            {t.loadMore}
          </LinkButton>
        )}
      </section>
      <div>
        <LinkButton aria-expanded={rawOpen} onClick={() => setRawOpen((open) => !open)}>
          {rawOpen ? t.hideRaw : t.showRaw}
        </LinkButton>
        {rawOpen && (
          <div className="mt-2 space-y-1.5">
            <p className="text-xs text-ink-muted">{t.rawNote}</p>
            <table className="w-full text-xs" data-source-fields="">
              <caption className="sr-only">{t.rawTable}</caption>
              <thead>
                <tr className="text-ink-muted">
                  <th className="py-1 pe-2 text-start font-medium">{t.column}</th>
                  <th className="py-1 pe-2 text-start font-medium">{t.field}</th>
                  <th className="py-1 text-start font-medium">{t.value}</th>
                </tr>
              </thead>
              <tbody>
                {sourceFields(detail.raw).map((field) => (
                  <tr key={field.letter} className="border-t border-line/60 align-top" data-source-field={field.letter}>
                    <td className="py-1 pe-2">
                      <bdi dir="ltr">{field.letter}</bdi>
                    </td>
                    <td className="py-1 pe-2">{field.title}</td>
                    <td className="py-1" data-source-value="">
                      {field.value === "" ? <span className="text-ink-muted">{t.empty}</span> : <FreeText value={field.value} />}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </Disclosure>
  );
}

function DetailView({ loaded, accountId, onFlow, onMore, loadingMore }: { loaded: Extract<Loaded, { status: "shown" }>; accountId: number; onFlow: (kind: FlowKind) => void; onMore: () => void; loadingMore: boolean }) {
  const t = useTransactionTexts();
  const { dir } = useLanguage();
  const { detail } = loaded;
  const e = detail.explanation;
  const outgoing = isOutgoing(detail.direction);
  const status = matchStatusOf(e);
  const actions = detailActions(detail);
  const truncated = detail.findings_truncated || e.holders_truncated || e.holders.some((holder) => holder.entries_truncated);
  const { balance_before: before, balance_after: after, fee } = detail.interpreted;
  const showActions = e.current && (actions.quickSave || actions.approve || actions.approved);
  return (
    <div className="space-y-4" data-inspector-detail={detail.transaction_number}>
      {outgoing && <OutgoingSource detail={detail} />}
      <header className="space-y-1.5">
        <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-sm">
          {status ? <MatchStatusBadge status={status} direction={detail.direction} /> : <UnavailableValue />}
          <span className="text-ink-muted">
            <Timestamp value={detail.timestamp} />
          </span>
        </div>
        <p className="flex flex-wrap items-baseline gap-2">
          <span className="text-3xl font-bold" data-field="amount">
            <Amount value={detail.interpreted.amount} large />
          </span>
          <span className="text-sm text-ink-muted">{directionWord(detail.direction, t)}</span>
        </p>
        <p className="text-sm">
          <Identifier value={detail.transaction_number} />
        </p>
        {!outgoing && e.current && e.normalized_key !== null && (
          <span className="inline-flex items-center rounded-full bg-surface-sunken px-2.5 py-0.5 text-sm" data-phone-chip="">
            <Phone value={e.normalized_key} />
          </span>
        )}
      </header>
      {!e.current && <Notice tone="warning" title={t.notCurrentTitle} detail={t.notCurrentBody} />}
      {truncated && <Notice tone="warning" compact detail={t.truncatedEvidence} />}
      {e.current && <Verdict detail={detail} />}
      {showActions && (
        <section className="space-y-2" data-inspector-actions="">
          {actions.approved && <p className="text-sm font-medium text-accent">{t.approvedLine}</p>}
          <div className="flex flex-wrap gap-2">
            {actions.quickSave && (
              <Button size="small" onClick={() => onFlow("quickSave")}>
                {t.saveContact}
              </Button>
            )}
            {actions.approve && (
              <Button size="small" variant="primary" onClick={() => onFlow("approve")}>
                {t.approve}
              </Button>
            )}
            {actions.approved && (
              <Button size="small" onClick={() => onFlow("revoke")}>
                {t.revoke}
              </Button>
            )}
          </div>
        </section>
      )}
      <dl className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1.5 text-sm">
        {e.current && (e.attributed_contact !== null || detail.review.operational_classification === "CompletedInstantSale") && (
          <DetailRow label={t.detailsContact}>{e.attributed_contact !== null ? <FreeText value={e.attributed_contact} /> : t.instantSale}</DetailRow>
        )}
        <DetailRow label={t.account}>
          <span className="inline-flex flex-wrap items-center gap-2">
            <Identifier value={detail.account} />
            <RoleBadge role={detail.role} />
          </span>
        </DetailRow>
        <DetailRow label={t.typeLabel}>
          {/* The statement's type in the words of the page (the workbook's own in Arabic). */}
          <FreeText value={(t.types as Readonly<Record<string, string>>)[detail.transaction_type] ?? detail.transaction_type} />
        </DetailRow>
        {fee !== null && (
          <DetailRow label={t.fee}>
            <Amount value={fee} />
          </DetailRow>
        )}
        {before !== null && after !== null && (
          <DetailRow label={t.balances}>
            {/* Before, then after, in the reading direction, the arrow
                pointing the reading way. */}
            <span className="inline-flex flex-wrap gap-x-1" data-balances="">
              <Amount value={before} />
              <span aria-hidden="true">{dir === "rtl" ? "←" : "→"}</span>
              <Amount value={after} />
            </span>
          </DetailRow>
        )}
      </dl>
      {e.current && <Evidence detail={detail} />}
      {detail.review.head_event_id !== null && (
        <Disclosure summary={t.saleHistory} field="sale-history">
          <SaleHistory accountId={accountId} transactionId={detail.transaction_id} />
        </Disclosure>
      )}
      <SourceAndHistory detail={detail} occurrences={loaded.occurrences} committedAt={loaded.committedAt} loadingMore={loadingMore} onMore={onMore} />
    </div>
  );
}

function InspectorBody({ number, accountId, action, onChanged, docked }: Omit<InspectorProps, "number" | "onClose"> & { number: string }) {
  const t = useTransactionTexts();
  const [loaded, setLoaded] = useState<Loaded>({ status: "loading" });
  const [flow, setFlowState] = useState<FlowKind | null>(null);
  const [reloads, setReloads] = useState(0);
  // A flow gives the focus back as it ends ("Done", "Back to details"): to
  // the control that opened it, or, gone with the details it replaced, to
  // the inspector's heading. A flow a row's menu asked for goes back to
  // that menu's button, else to the heading of the table's region (beside
  // the docked inspector; in the side sheet, the sheet keeps the focus).
  const flowReturn = useRef<{ to: FocusReturn | null; fromRow: boolean }>({ to: null, fromRow: false });
  const setFlow = (next: FlowKind | null, fromRow: FocusReturn | null = null) => {
    if (next !== null && flow === null) flowReturn.current = { to: fromRow ?? captureFocusReturn(), fromRow: fromRow !== null && docked };
    setFlowState(next);
  };
  const flowOpen = flow !== null;
  const wasOpen = useRef(false);
  useEffect(() => {
    const { to, fromRow } = flowReturn.current;
    if (wasOpen.current && !flowOpen) giveFocusBack(to, fromRow ? null : document.querySelector<HTMLElement>("[data-inspector-heading]"));
    wasOpen.current = flowOpen;
  }, [flowOpen]);
  const [loadingMore, setLoadingMore] = useState(false);
  const sequence = useRef(0);
  const handledAction = useRef<number | null>(null);

  useEffect(() => {
    const mine = ++sequence.current;
    const current = () => mine === sequence.current;
    setLoaded((previous) => (previous.status === "shown" ? previous : { status: "loading" }));
    const detail = invokeCommand("committed_transaction_detail", { transactionNumber: number }).then(parseTransactionDetail);
    const occurrences = readOccurrences(number, 0, null).catch(() => null);
    detail.then(
      async (read) => {
        if (!current()) return;
        if (read.account_id !== accountId) {
          setLoaded({ status: "error", code: "OUT_OF_SCOPE" });
          return;
        }
        const first = await occurrences;
        if (!current()) return;
        setLoaded({ status: "shown", detail: read, occurrences: first, committedAt: undefined });
        const at = await commitTime(read.introduced_import_id);
        if (current()) setLoaded((state) => (state.status === "shown" ? { ...state, committedAt: at } : state));
      },
      (failure: unknown) => current() && setLoaded({ status: "error", code: normalizeGeneralError(failure).code }),
    );
    return () => {
      sequence.current += 1;
    };
  }, [number, accountId, reloads]);

  // A requested action opens its flow once the detail of its own
  // transaction is there (never on a transaction opened later); a new
  // request (a higher sequence) opens it again.
  const shownDetail = loaded.status === "shown" ? loaded.detail : null;
  useEffect(() => {
    if (!action || action.number !== number || !shownDetail || handledAction.current === action.sequence) return;
    handledAction.current = action.sequence;
    setFlow(action.kind, action.focusReturn ?? null);
  }, [action, number, shownDetail]);

  const more = () => {
    if (loaded.status !== "shown" || !loaded.occurrences || loaded.occurrences.next_offset === null || loadingMore) return;
    const shown = loaded.occurrences;
    const mine = sequence.current;
    setLoadingMore(true);
    readOccurrences(number, shown.next_offset as number, shown.revision).then(
      (page) => {
        if (mine !== sequence.current) return;
        setLoadingMore(false);
        setLoaded((state) => (state.status === "shown" ? { ...state, occurrences: { ...page, rows: [...shown.rows, ...page.rows] } } : state));
      },
      (failure: unknown) => {
        if (mine !== sequence.current) return;
        const code = normalizeGeneralError(failure).code;
        if (code !== "VIEW_STALE" && code !== "MATCH_STATE_NOT_CURRENT") {
          setLoadingMore(false);
          return;
        }
        readOccurrences(number, 0, null).then(
          (page) => {
            if (mine !== sequence.current) return;
            setLoadingMore(false);
            setLoaded((state) => (state.status === "shown" ? { ...state, occurrences: page } : state));
          },
          () => mine === sequence.current && setLoadingMore(false),
        );
      },
    );
  };

  if (loaded.status === "error") {
    return (
      <Notice
        tone="danger"
        detail={t.loadFailed}
        actions={
          <Button size="small" onClick={() => setReloads((n) => n + 1)}>
            {t.retry}
          </Button>
        }
      />
    );
  }
  if (loaded.status === "loading") {
    return (
      <div className="space-y-3" aria-busy="true" data-inspector-loading="">
        <Placeholder className="h-5 w-1/2" />
        <Placeholder className="h-9 w-2/3" />
        <Placeholder className="h-4 w-full" />
        <Placeholder className="h-20 w-full" />
      </div>
    );
  }

  const detail = loaded.detail;
  if (flow !== null) {
    const done = (revision: string | null) => {
      setFlow(null);
      setReloads((n) => n + 1);
      onChanged(revision);
    };
    return (
      <div className="space-y-4" data-inspector-flow={flow}>
        <div className="flex items-center justify-between gap-3">
          <LinkButton onClick={() => setFlow(null)}>{t.backToDetails}</LinkButton>
          <span className="text-lg font-semibold">
            <Amount value={detail.interpreted.amount} />
          </span>
        </div>
        {flow === "quickSave" ? (
          <QuickSaveFlow
            transaction={{ accountId, transactionNumber: detail.transaction_number, normalizedKey: detail.explanation.normalized_key, revision: detail.revision }}
            onDone={() => done(null)}
            onBack={() => setFlow(null)}
          />
        ) : (
          <InstantSaleFlow mode={flow as SaleMode} detail={detail} accountId={accountId} onDone={done} onBack={() => setFlow(null)} />
        )}
      </div>
    );
  }
  return <DetailView loaded={loaded} accountId={accountId} onFlow={setFlow} onMore={more} loadingMore={loadingMore} />;
}

/** The inspector's title with the whole transaction number: the number
 * is never cut; where the line is short it goes under the title. */
function Title({ number }: { number: string }) {
  const t = useTransactionTexts();
  return (
    <span className="flex flex-wrap items-baseline gap-x-1.5" data-inspector-heading="">
      <span>{t.inspectorTitle}</span>
      <span className="whitespace-nowrap" data-inspector-number="">
        <Identifier value={number} />
      </span>
    </span>
  );
}

export function TransactionInspector({ number, accountId, action, onChanged, onClose, docked }: InspectorProps) {
  const t = useTransactionTexts();
  const body = number !== null && <InspectorBody key={number} number={number} accountId={accountId} action={action} onChanged={onChanged} docked={docked} />;
  if (!docked) {
    return (
      <SideSheet open={number !== null} onOpenChange={(open) => !open && onClose()} title={number !== null ? <Title number={number} /> : t.inspectorTitle}>
        <div data-inspector="sheet">{body}</div>
      </SideSheet>
    );
  }
  if (number === null) return null;
  return (
    <aside aria-label={t.inspectorTitle} data-inspector="docked" className="sticky top-4 flex max-h-[calc(100vh-5rem)] w-[20rem] shrink-0 2xl:w-[26rem] flex-col self-start overflow-hidden rounded-lg border border-line bg-surface-raised">
      <header className="flex items-center gap-2 border-b border-line px-4 py-3">
        <h2 className="min-w-0 flex-1 text-base font-semibold">
          <Title number={number} />
        </h2>
        <Button size="small" iconOnly label={t.close} icon={<IconClose />} onClick={onClose} />
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-4 py-4">{body}</div>
    </aside>
  );
}
