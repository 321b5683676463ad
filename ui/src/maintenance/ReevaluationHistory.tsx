/**
 * The re-evaluation history: every re-evaluation, newest first, 25 a page,
 * filtered by what started it, and the detail sheet of one of them. The
 * list starts again when the filter or the workspace revision (from the
 * cached rule state) changes; the detail is read through the query cache
 * (the contacts area shows it too, for a contact change's batch).
 */
import { useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { RoleBadge } from "../accounts/AccountBlocks";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { invokeCommand } from "../client/invoke";
import type { PageRequest } from "../client/pager";
import { usePager } from "../client/usePager";
import { Button } from "../components/Button";
import { SideSheet } from "../components/Dialog";
import { ErrorPanel, TechnicalDetails } from "../components/kit/ErrorPanel";
import { MatchStatusBadge } from "../components/kit/MatchStatusBadge";
import { matchStatusOf } from "../components/kit/matchStatus";
import { PagedTable } from "../components/kit/PagedTable";
import { EmptyState, UnavailableValue } from "../components/kit/ViewBits";
import { errorCode, useViewTexts } from "../components/kit/viewTexts";
import { Placeholder } from "../components/ProgressBar";
import { Column, Table } from "../components/Table";
import { Count, FreeText, Hash, Identifier, Timestamp } from "../components/Values";
import { convertTimestamp } from "../components/format";
import { IconClock } from "../components/icons";
import { parseOffsetPage } from "../imports/history/historyRules";
import { parseReevaluationState, ReevaluationState } from "../operations/operationStatus";
import {
  EvaluationRef,
  historyFilter,
  HistoryRow,
  historyRowKey,
  isTrigger,
  MergedCount,
  mergeCounts,
  mergedCountKey,
  parseHistoryRow,
  parseReevaluationDetail,
  PHONE_KINDS,
  ReevaluationDetail,
  RememberedRevision,
  rememberRevision,
  Trigger,
  TRIGGERS,
} from "./reevaluationRules";
import { useMaintenanceTexts } from "./texts";

const control = "h-9 rounded-md border border-line bg-surface px-2 text-sm text-ink";

function useTriggerText(): (trigger: string) => ReactNode {
  const t = useMaintenanceTexts();
  return useMemo(() => (trigger: string) => (isTrigger(trigger) ? t.triggers[trigger] : <Identifier value={trigger} />), [t]);
}

function Facts({ rows }: { rows: Array<[string, ReactNode]> }) {
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
      {rows.map(([label, value]) => (
        <div key={label} className="contents">
          <dt className="text-ink-muted">{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** A count, or the dash where none was recorded. */
const SideCount = ({ value }: { value: number | null }) => (value === null ? <UnavailableValue /> : <Count value={value} />);

function CountsTable({ detail }: { detail: ReevaluationDetail }) {
  const t = useMaintenanceTexts();
  const rows = useMemo(() => mergeCounts(detail.counts), [detail]);
  const columns: Column<MergedCount>[] = useMemo(
    () => [
      {
        key: "account",
        header: t.account,
        cell: (row) => (
          <span className="inline-flex flex-wrap items-center gap-1.5">
            {row.label ? <FreeText value={row.label} /> : <Identifier value={row.account} />}
            <RoleBadge role={row.role} />
          </span>
        ),
      },
      {
        key: "state",
        header: t.matchState,
        cell: (row) => {
          const status = matchStatusOf({ status: row.status, conflict_state: row.conflict_state === "" ? null : row.conflict_state });
          return status ? <MatchStatusBadge status={status} compact /> : <TechnicalDetails code={row.status} />;
        },
      },
      { key: "before", header: t.before, align: "end", cell: (row) => <SideCount value={row.before} /> },
      { key: "after", header: t.after, align: "end", cell: (row) => <SideCount value={row.after} /> },
    ],
    [t],
  );
  return (
    <div className="space-y-2" data-detail-counts="">
      <h3 className="font-semibold">{t.byMatchState}</h3>
      <div className="overflow-x-auto">
        <Table caption={t.byMatchState} columns={columns} rows={rows} rowKey={mergedCountKey} emptyText={t.dashNote} />
      </div>
      {rows.length > 0 && <p className="text-sm text-ink-muted">{t.dashNote}</p>}
      {detail.counts_truncated && <p className="text-sm text-ink-muted">{t.countsTruncated}</p>}
    </div>
  );
}

function PhonesTable({ detail }: { detail: ReevaluationDetail }) {
  const t = useMaintenanceTexts();
  type PhoneRow = { kind: (typeof PHONE_KINDS)[number] };
  const columns: Column<PhoneRow>[] = [
    { key: "kind", header: t.classification, cell: (row) => t.phoneKinds[row.kind] },
    { key: "before", header: t.before, align: "end", cell: (row) => <SideCount value={detail.phones_before[row.kind]} /> },
    { key: "after", header: t.after, align: "end", cell: (row) => <SideCount value={detail.phones_after[row.kind]} /> },
  ];
  return (
    <div className="space-y-2" data-detail-phones="">
      <h3 className="font-semibold">{t.phonesByClass}</h3>
      <Table caption={t.phonesByClass} columns={columns} rows={PHONE_KINDS.map((kind) => ({ kind }))} rowKey={(row) => row.kind} />
    </div>
  );
}

function DetailTechnical({ detail }: { detail: ReevaluationDetail }) {
  const t = useMaintenanceTexts();
  const v = useViewTexts();
  type KeyRow = ReevaluationDetail["key_changes"][number];
  const columns: Column<KeyRow>[] = [
    { key: "key", header: t.number, cell: (row) => <Identifier value={row.key} /> },
    { key: "before", header: t.before, cell: (row) => (row.from_generation_id === null ? t.newKey : <Identifier value={String(row.from_generation_id)} />) },
    { key: "after", header: t.after, cell: (row) => (row.to_generation_id === null ? <UnavailableValue /> : <Identifier value={String(row.to_generation_id)} />) },
  ];
  const facts: Array<[string, ReactNode]> = [
    [t.rulesBefore, <Identifier key="from" value={detail.from_rule_version} />],
    [t.rulesAfter, <Identifier key="to" value={detail.to_rule_version} />],
  ];
  if (detail.trigger_import_id !== null) facts.push([t.contactsImport, <Identifier key="import" value={String(detail.trigger_import_id)} />]);
  if (detail.trigger_resolution_event_id !== null) facts.push([t.decisionEvent, <Identifier key="event" value={String(detail.trigger_resolution_event_id)} />]);
  const revisions = `${detail.from_preview_revision ?? "—"}, ${detail.to_preview_revision ?? "—"}`;
  return (
    <details className="space-y-3 text-sm" data-detail-technical="">
      <summary className="cursor-pointer select-none text-ink-muted hover:text-ink">{v.technical}</summary>
      <Facts rows={facts} />
      <div className="space-y-1">
        <p className="font-medium">{t.changedKeys}</p>
        <Table caption={t.changedKeys} columns={columns} rows={detail.key_changes} rowKey={(row) => row.key} emptyText="—" />
        {detail.key_changes_truncated && <p className="text-ink-muted">{t.keysTruncated}</p>}
      </div>
      <Facts
        rows={[
          [t.revisions, <Identifier key="revisions" value={revisions} />],
          ...(detail.from_fingerprint !== null ? ([[t.fingerprintBefore, <Hash key="before" value={detail.from_fingerprint} />]] as Array<[string, ReactNode]>) : []),
          [t.fingerprintAfter, <Hash key="after" value={detail.to_fingerprint} />],
        ]}
      />
    </details>
  );
}

/** The detail of one re-evaluation or contact correction; `notFound`, when
 * given, is shown in place of the error panel when it names none (a
 * contact change that needed no re-evaluation has no detail). */
export function ReevaluationDetailBody({ reference, notFound }: { reference: EvaluationRef; notFound?: ReactNode }) {
  const t = useMaintenanceTexts();
  const triggerText = useTriggerText();
  const query = useCachedQuery<ReevaluationDetail>(
    { command: "history_reevaluation_detail", filter: { evaluationRef: reference } },
    () => invokeCommand("history_reevaluation_detail", { evaluationRef: reference }).then(parseReevaluationDetail),
  );
  if (query.status === "error" && notFound !== undefined && errorCode(query.error) === "NOT_FOUND") return <>{notFound}</>;
  if (query.status === "error") return <ErrorPanel error={query.error} retry={query.refetch} />;
  if (query.status !== "ready") {
    return (
      <div role="status" aria-busy="true" className="space-y-3">
        {[0, 1, 2, 3, 4].map((n) => (
          <Placeholder key={n} className="h-6 w-full" />
        ))}
      </div>
    );
  }
  const detail = query.data;
  return (
    <div className="space-y-6" data-reevaluation-detail="">
      <Facts
        rows={[
          [t.startedBy, triggerText(detail.trigger)],
          [t.started, <Timestamp key="started" value={detail.started_at} />],
          [t.finished, <Timestamp key="finished" value={detail.finished_at} />],
          [t.transactionChanges, <Count key="transactions" value={detail.transaction_change_count} />],
          [t.keyChanges, <Count key="keys" value={detail.key_change_count} />],
        ]}
      />
      <CountsTable detail={detail} />
      <PhonesTable detail={detail} />
      <DetailTechnical detail={detail} />
    </div>
  );
}

export function ReevaluationHistory() {
  const t = useMaintenanceTexts();
  const triggerText = useTriggerText();
  const [trigger, setTrigger] = useState<Trigger | "">("");
  const [opened, setOpened] = useState<HistoryRow | null>(null);
  const buttons = useRef(new Map<string, HTMLButtonElement>());

  const ruleState = useCachedQuery<ReevaluationState>({ command: "reevaluation_state" }, () =>
    invokeCommand("reevaluation_state").then((reply) => {
      const state = parseReevaluationState(reply);
      if (state === null) throw new Error("malformed rule state");
      return state;
    }),
  );
  // A stale cached state is no arrival: its fresh read follows at once.
  const [revision, setRevision] = useState<RememberedRevision>({ revision: null, changes: 0 });
  const arrived = ruleState.status === "ready" && !ruleState.stale ? ruleState.data.revision : null;
  const remembered = rememberRevision(revision, arrived);
  if (remembered !== revision) setRevision(remembered);

  const filter = historyFilter(trigger);
  const pager = usePager(
    (request: PageRequest) => {
      const page: Record<string, unknown> = { offset: request.offset, limit: request.limit };
      if (request.revision !== null) page.revision = request.revision;
      return invokeCommand("history_reevaluations_page", { filter, page }).then((reply) => parseOffsetPage(reply, parseHistoryRow));
    },
    25,
    { trigger, changes: remembered.changes },
  );

  const columns: Column<HistoryRow>[] = useMemo(
    () => [
      { key: "finished", header: t.finished, cell: (row) => <Timestamp value={row.finished_at} /> },
      { key: "trigger", header: t.startedBy, cell: (row) => triggerText(row.trigger) },
      { key: "transactions", header: t.transactionsEvaluated, align: "end", cell: (row) => <Count value={row.transactions_evaluated} /> },
      { key: "phones", header: t.phonesEvaluated, align: "end", cell: (row) => <Count value={row.phones_evaluated} /> },
      {
        key: "details",
        header: t.details,
        cell: (row) => (
          <Button
            size="small"
            aria-label={t.showDetailsOf(convertTimestamp(row.finished_at))}
            onClick={() => setOpened(row)}
            ref={(element) => {
              if (element) buttons.current.set(historyRowKey(row), element);
              else buttons.current.delete(historyRowKey(row));
            }}
          >
            {t.showDetails}
          </Button>
        ),
      },
    ],
    [t, triggerText],
  );

  const empty = !pager.loading && pager.error === null && pager.page !== null && pager.page.rows.length === 0 && pager.offset === 0;
  const close = () => {
    const row = opened;
    setOpened(null);
    if (row) setTimeout(() => buttons.current.get(historyRowKey(row))?.focus(), 0);
  };

  return (
    <div className="space-y-4" data-reevaluation-history="">
      <p className="text-sm text-ink-muted">{t.historyDescription}</p>
      <label className="flex items-center gap-2 text-sm">
        <span className="text-ink-muted">{t.triggerFilter}</span>
        <select className={control} value={trigger} onChange={(event) => setTrigger(isTrigger(event.target.value) ? event.target.value : "")}>
          <option value="">{t.anyTrigger}</option>
          {TRIGGERS.map((name) => (
            <option key={name} value={name}>
              {t.triggers[name]}
            </option>
          ))}
        </select>
      </label>
      {empty ? (
        <EmptyState icon={<IconClock />} title={trigger === "" ? t.empty : t.emptyFiltered} />
      ) : (
        <div className="overflow-x-auto">
          <PagedTable pager={pager} columns={columns} rowKey={historyRowKey} caption={t.caption} />
        </div>
      )}
      <SideSheet open={opened !== null} onOpenChange={(open) => !open && close()} title={t.sheetTitle} description={t.detailDescription} maxWidth="46rem">
        {opened && <ReevaluationDetailBody reference={opened.evaluation_ref} />}
      </SideSheet>
    </div>
  );
}
