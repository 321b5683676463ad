/**
 * The parts of the key review below its decisions: the state badge, the
 * holder cards (a single-choice group while a decision names a holder),
 * the affected transactions (ten at first, then a pager of fifty), and the
 * three collapsed sections: decision history, how the number was written
 * and the technical evidence.
 */
import { useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { RoleBadge } from "../accounts/AccountBlocks";
import { Button } from "../components/Button";
import { MatchStatusBadge } from "../components/kit/MatchStatusBadge";
import { matchStatusOf } from "../components/kit/matchStatus";
import { PagedTable } from "../components/kit/PagedTable";
import { UnavailableValue } from "../components/kit/ViewBits";
import type { Column } from "../components/Table";
import { Table } from "../components/Table";
import { Amount, ContactName, Count, FreeText, Identifier, Phone, Timestamp } from "../components/Values";
import { invokeCommand } from "../client/invoke";
import { pageArgument } from "../client/pager";
import { useQueryCache } from "../client/QueryCacheProvider";
import { cachedPageLoader, usePager } from "../client/usePager";
import { useLanguage } from "../shell/LanguageProvider";
import type { KeyReview, KeyTransactionRow } from "./conflictTypes";
import { readKeyTransactionRow, readPage } from "./conflictTypes";
import type { DecidedHolder } from "./keyReview";
import { phoneLabels, sameNamePhrase, standingOf } from "./keyReview";
import { useReviewTexts } from "./reviewTexts";
import { useStandingName, useStateName } from "./texts";

/**
 * The state of a key or decision: the match-status badge where one is drawn
 * (Active, NeedsReview, NoResolution), else the state's name. Given the
 * key's holder count, a number no contact holds says so: a decision that
 * waits, and a number never decided, show the badge their unmatched
 * transactions show, named for what they wait for or that nothing is to
 * decide; a revoked decision, with `note`, says it is listed as its record
 * with nothing left to do.
 */
export function StateBadge({ state, holders, note = false }: { state: string; holders?: number; note?: boolean }) {
  const name = useStateName();
  const standingName = useStandingName();
  const standing = holders === undefined ? null : standingOf(state, holders);
  if (standing === "waiting" || standing === "nothingToDecide") {
    return (
      <span data-state={state} data-standing={standing}>
        <MatchStatusBadge status={{ kind: "status", status: "Unmatched", conflict: null }} label={standingName(standing)} wrap />
      </span>
    );
  }
  const conflict = state === "Active" ? "Resolved" : state === "NeedsReview" ? "NeedsReview" : state === "NoResolution" ? "Unresolved" : null;
  if (conflict === null) {
    return (
      <span data-state={state} data-standing={standing ?? undefined}>
        <span>{name(state)}</span>
        {standing !== null && note && <span className="block text-sm text-ink-muted">{standingName(standing)}</span>}
      </span>
    );
  }
  return (
    <span data-state={state}>
      <MatchStatusBadge status={{ kind: "status", status: "Conflict", conflict }} label={name(state)} />
    </span>
  );
}

export interface HolderCardData {
  contact_id: number;
  display_name: string;
  /** Present for the review's own holders; holders loaded later have only a name. */
  detail?: KeyReview["holders"][number];
}

function HolderCardBody({ holder, decided }: { holder: HolderCardData; decided: DecidedHolder | null }) {
  const t = useReviewTexts();
  const { language } = useLanguage();
  const detail = holder.detail;
  return (
    <span className="block min-w-0 space-y-1.5">
      <span className="flex flex-wrap items-center gap-2">
        <span className="font-semibold">
          <ContactName value={holder.display_name} />
        </span>
        {decided?.contactId === holder.contact_id &&
          (decided.revoked ? (
            <span className="rounded-full bg-surface-sunken px-2 py-0.5 text-xs font-medium text-ink-muted" data-choice="revoked">
              {t.revokedChoice}
            </span>
          ) : (
            <span className="rounded-full bg-accent-wash px-2 py-0.5 text-xs font-medium text-accent" data-choice="current">
              {t.currentChoice}
            </span>
          ))}
        {detail?.additional && <span className="rounded-full bg-warning-wash px-2 py-0.5 text-xs font-medium text-warning">{t.addedAfter}</span>}
      </span>
      {detail && detail.phones.length > 0 && (
        <span className="block space-y-0.5 text-sm text-ink-muted">
          {detail.phones.map((phone, index) => {
            const labels = phoneLabels(phone.parameters).map((label) => t.phoneLabels[label]);
            return (
              <span key={index} className="block" data-phone="">
                <Phone value={phone.raw} />
                {labels.length > 0 && ` · ${labels.join(" · ")}`}
              </span>
            );
          })}
        </span>
      )}
      {detail?.phones_truncated && <span className="block text-xs text-ink-muted">{t.truncated}</span>}
      {detail && detail.same_name_contacts.length > 0 && (
        <span className="block text-xs text-warning">
          {sameNamePhrase(detail.same_name_contacts.length, language)}
          {detail.same_name_truncated && ` (${t.truncated})`}
        </span>
      )}
    </span>
  );
}

export interface HolderCardsProps {
  holders: HolderCardData[];
  /** The holder the key's decision names, marked as the current choice or
   * as the revoked one. */
  decided: DecidedHolder | null;
  /** Set while the holders are a single-choice group. */
  choice?: {
    chosen: number | null;
    choosable: (contactId: number) => boolean;
    onChoose: (holder: HolderCardData) => void;
    disabled: boolean;
  };
  labelledBy: string;
}

export function HolderCards({ holders, decided, choice, labelledBy }: HolderCardsProps) {
  if (!choice) {
    return (
      <ul className="grid gap-3 sm:grid-cols-2" aria-labelledby={labelledBy}>
        {holders.map((holder) => (
          <li key={holder.contact_id} data-holder={holder.contact_id} className="rounded-md border border-line bg-surface p-3">
            <HolderCardBody holder={holder} decided={decided} />
          </li>
        ))}
      </ul>
    );
  }
  return (
    <div role="radiogroup" aria-labelledby={labelledBy} className="grid gap-3 sm:grid-cols-2">
      {holders.map((holder) => {
        const allowed = choice.choosable(holder.contact_id) && !choice.disabled;
        const checked = choice.chosen === holder.contact_id;
        return (
          <label
            key={holder.contact_id}
            data-holder={holder.contact_id}
            data-checked={checked || undefined}
            className={`flex items-start gap-3 rounded-md border p-3 ${checked ? "border-accent bg-accent-wash/50" : "border-line bg-surface"} ${allowed ? "cursor-pointer hover:border-accent/60" : "opacity-70"}`}
          >
            <input type="radio" name="key-holder" className="mt-1" checked={checked} disabled={!allowed} onChange={() => choice.onChoose(holder)} aria-label={holder.display_name} />
            <HolderCardBody holder={holder} decided={decided} />
          </label>
        );
      })}
    </div>
  );
}

export const COMPACT_TRANSACTIONS = 10;
export const FULL_TRANSACTIONS = 50;

export function AffectedTransactions({ review }: { review: KeyReview }) {
  const t = useReviewTexts();
  const cache = useQueryCache();
  const [all, setAll] = useState(false);
  const key = review.key;
  // Keyed by the review's revision too: a review read again after a change
  // made elsewhere never shows the pages cached before it.
  const revision = review.revision;
  const load = useMemo(
    () =>
      cachedPageLoader<KeyTransactionRow>(cache, { command: "conflicts_key_transactions_page", filter: { key, account: null, review: revision } }, (request) =>
        invokeCommand("conflicts_key_transactions_page", { key, account: null, page: pageArgument(request) }).then((reply) => readPage(reply, readKeyTransactionRow)),
      ),
    [cache, key, revision],
  );
  const pager = usePager(load, all ? FULL_TRANSACTIONS : COMPACT_TRANSACTIONS, { revision, all });
  // The rows shown before the review was read again stay, dimmed, until the
  // new first page is in.
  const shown = useRef<KeyTransactionRow[]>([]);
  if (pager.page !== null) shown.current = pager.page.rows;
  const columns: Column<KeyTransactionRow>[] = useMemo(
    () => [
      { key: "number", header: t.transactionNo, cell: (row) => <Identifier value={row.transaction_number} /> },
      { key: "time", header: t.dateTime, cell: (row) => <Timestamp value={row.timestamp} /> },
      { key: "amount", header: t.amount, align: "end", cell: (row) => <Amount value={row.amount} /> },
      {
        key: "status",
        header: t.status,
        cell: (row) => {
          const status = matchStatusOf(row);
          return status ? <MatchStatusBadge status={status} direction={row.direction} compact /> : <UnavailableValue />;
        },
      },
    ],
    [t],
  );
  const rowKey = (row: KeyTransactionRow) => `${row.account_id}|${row.transaction_number}`;
  const page = pager.page;
  const more = page !== null && (page.next_offset !== null || (page.count ?? 0) > page.rows.length);
  return (
    <section aria-labelledby="affected-title" className="space-y-3" data-section="affected">
      <div className="flex flex-wrap items-baseline gap-2">
        <h3 id="affected-title" className="font-semibold">
          {t.affected}
        </h3>
        <span className="text-sm text-ink-muted" data-field="affected-count">
          <span className="sr-only">{t.affected}: </span>
          <span aria-hidden="true">(</span>
          <Count value={review.transaction_count} />
          <span aria-hidden="true">)</span>
        </span>
      </div>
      {review.accounts.length > 0 && (
        <ul className="flex flex-wrap gap-2">
          {review.accounts.map((account) => (
            <li key={account.account_id} className="inline-flex items-center gap-2 rounded-full border border-line bg-surface px-3 py-1 text-sm" data-account-chip={account.account_id}>
              {account.label ? <FreeText value={account.label} /> : <Identifier value={account.account} />}
              <RoleBadge role={account.role} />
              <span className="font-bold">
                <Count value={account.count} />
              </span>
            </li>
          ))}
        </ul>
      )}
      {all ? (
        <>
          <PagedTable pager={pager} columns={columns} rowKey={rowKey} caption={t.affected} empty={t.noAffected} />
          <Button size="small" variant="ghost" onClick={() => setAll(false)}>
            {t.showFewer}
          </Button>
        </>
      ) : (
        <>
          {pager.error !== null && page === null ? (
            <PagedTable pager={pager} columns={columns} rowKey={rowKey} caption={t.affected} empty={t.noAffected} />
          ) : (
            <Table
              caption={t.affected}
              columns={columns}
              rows={page?.rows ?? shown.current}
              rowKey={rowKey}
              loading={pager.loading && page === null}
              dimmed={pager.loading}
              placeholderRows={3}
              emptyText={t.noAffected}
            />
          )}
          {more && (
            <Button size="small" variant="ghost" onClick={() => setAll(true)}>
              {t.viewAll}
            </Button>
          )}
        </>
      )}
    </section>
  );
}

function Collapsed({ title, children, name }: { title: string; children: ReactNode; name: string }) {
  return (
    <details className="group rounded-md border border-line" data-section={name}>
      <summary className="cursor-pointer select-none px-4 py-2.5 font-medium hover:bg-surface-sunken">{title}</summary>
      <div className="space-y-3 border-t border-line px-4 py-3 text-sm">{children}</div>
    </details>
  );
}

function Pair({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap gap-x-2">
      <dt className="text-ink-muted">{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

function IdList({ ids }: { ids: readonly number[] }) {
  return <Identifier value={ids.join(", ")} />;
}

export function HistorySection({ review }: { review: KeyReview }) {
  const t = useReviewTexts();
  const stateName = useStateName();
  return (
    <Collapsed title={t.history} name="history">
      {review.history.length === 0 && <p className="text-ink-muted">{t.none}</p>}
      <ol className="space-y-3">
        {review.history.map((entry) => (
          <li key={entry.decision_id} className="space-y-1.5 rounded-md bg-surface-sunken px-3 py-2" data-decision={entry.decision_id}>
            <p className="font-semibold">
              {t.decision} <Identifier value={String(entry.decision_id)} />
              {" · "}
              {stateName(entry.state)}
            </p>
            <dl className="space-y-0.5">
              <Pair label={t.yourDecision}>
                <FreeText value={entry.selected_contact} />
              </Pair>
              <Pair label={t.activeSince}>
                <Timestamp value={entry.activated_at} />
              </Pair>
              <Pair label={t.ruleSet}>
                <Identifier value={entry.rule_version} />
              </Pair>
              {entry.previous_decision_id !== null && (
                <Pair label={t.replacesDecision}>
                  <Identifier value={String(entry.previous_decision_id)} />
                </Pair>
              )}
              <Pair label={t.contactsWhenDecided}>
                <IdList ids={entry.holders} />
              </Pair>
            </dl>
            {entry.events.length > 0 && (
              <div>
                <p className="text-ink-muted">{t.eventsTitle}</p>
                <ol className="ms-4 list-disc">
                  {entry.events.map((event) => (
                    <li key={event.event_id} data-event={event.event_type}>
                      {t.events[event.event_type] ?? event.event_type} <Timestamp value={event.occurred_at} />
                    </li>
                  ))}
                </ol>
              </div>
            )}
          </li>
        ))}
      </ol>
      {review.history_truncated && <p className="text-ink-muted">{t.truncated}</p>}
    </Collapsed>
  );
}

export function SpellingsSection({ review }: { review: KeyReview }) {
  const t = useReviewTexts();
  return (
    <Collapsed title={t.spellings} name="spellings">
      {review.spellings.length === 0 && <p className="text-ink-muted">{t.none}</p>}
      <ul className="space-y-1">
        {review.spellings.map((spelling, index) => (
          <li key={index} className="flex flex-wrap gap-x-3">
            <span className="text-ink-muted">{t.origins[spelling.origin] ?? spelling.origin}</span>
            <Identifier value={spelling.raw} />
            <span>
              {t.timesSeen}: <Count value={spelling.count} />
            </span>
          </li>
        ))}
      </ul>
      {review.spellings_truncated && <p className="text-ink-muted">{t.truncated}</p>}
    </Collapsed>
  );
}

export function EvidenceSection({ review }: { review: KeyReview }) {
  const t = useReviewTexts();
  return (
    <Collapsed title={t.evidence} name="evidence">
      <dl className="space-y-0.5">
        <Pair label={t.generation}>
          <Identifier value={String(review.generation)} />
        </Pair>
        <Pair label={t.revision}>
          <Identifier value={review.revision} />
        </Pair>
      </dl>
      <div>
        <p className="font-medium">{t.contactRecords}</p>
        <ul className="mt-1 space-y-1">
          {review.holders.map((holder) => (
            <li key={holder.contact_id}>
              <ContactName value={holder.display_name} /> · {t.contactNo} <Identifier value={String(holder.contact_id)} />
              {holder.same_name_contacts.length > 0 && (
                <>
                  {" · "}
                  {t.sameNameNos} <IdList ids={holder.same_name_contacts} />
                </>
              )}
            </li>
          ))}
        </ul>
      </div>
    </Collapsed>
  );
}
