/**
 * The decision log: every decision on record, 25 a page, with the date,
 * the number, the contact chosen, the state its chain reached and the
 * holders then and now; the technical columns (decision number, current,
 * rule set, the decision replaced) behind a toggle.
 */
import { useMemo, useState } from "react";
import { Button } from "../components/Button";
import { convertTimestamp } from "../components/format";
import { TechnicalDetails } from "../components/kit/ErrorPanel";
import { PagedTable } from "../components/kit/PagedTable";
import { UnavailableValue } from "../components/kit/ViewBits";
import type { Column } from "../components/Table";
import { Count, FreeText, Identifier, Phone } from "../components/Values";
import { invokeCommand } from "../client/invoke";
import { useQueryCache } from "../client/QueryCacheProvider";
import { cachedPageLoader, usePager } from "../client/usePager";
import type { LedgerRow } from "./conflictTypes";
import { readLedgerRow, readPage } from "./conflictTypes";
import { pageArgument } from "../client/pager";
import { useConflictTexts, useStateName } from "./texts";

export const LOG_PAGE_LIMIT = 25;

/** The date part of a timestamp ("DD/MM/YYYY"); any other text as given. */
export function dateOf(text: string): string {
  const shown = convertTimestamp(text);
  return shown === text ? text : shown.slice(0, 10);
}

export function decisionLogColumns(t: ReturnType<typeof useConflictTexts>, stateName: (state: string) => string, technical: boolean): Column<LedgerRow>[] {
  const columns: Column<LedgerRow>[] = [
    {
      key: "date",
      header: t.date,
      cell: (row) => (
        <bdi dir="ltr" className="value-ltr whitespace-nowrap" title={row.activated_at}>
          {dateOf(row.activated_at)}
        </bdi>
      ),
    },
    { key: "number", header: t.number, cell: (row) => <Phone value={row.key} /> },
    { key: "contact", header: t.contactWhenDecided, cell: (row) => <FreeText value={row.selected_contact} /> },
    { key: "state", header: t.status, cell: (row) => <span data-state={row.state}>{stateName(row.state)}</span> },
    {
      key: "holders",
      header: t.contactsThenNow,
      align: "end",
      cell: (row) => (
        <bdi dir="ltr" className="value-ltr whitespace-nowrap">
          <Count value={row.snapshot_holders} /> → <Count value={row.current_holders} />
        </bdi>
      ),
    },
  ];
  if (!technical) return columns;
  return [
    { key: "decision", header: t.decisionNo, cell: (row) => <Identifier value={String(row.decision_id)} /> },
    ...columns,
    { key: "current", header: t.current, cell: (row) => (row.is_current ? t.yes : t.no) },
    { key: "rules", header: t.ruleSet, cell: (row) => <Identifier value={row.rule_version} /> },
    { key: "replaces", header: t.replaces, cell: (row) => (row.previous_decision_id === null ? <UnavailableValue /> : <Identifier value={String(row.previous_decision_id)} />) },
  ];
}

export function DecisionLog({ refresh }: { refresh: number }) {
  const t = useConflictTexts();
  const stateName = useStateName();
  const cache = useQueryCache();
  const [technical, setTechnical] = useState(false);
  const load = useMemo(
    () =>
      cachedPageLoader<LedgerRow>(cache, { command: "resolutions_ledger_page", filter: { filter: {}, refresh } }, (request) =>
        invokeCommand("resolutions_ledger_page", { filter: {}, page: pageArgument(request) }).then((reply) => readPage(reply, readLedgerRow)),
      ),
    [cache, refresh],
  );
  const pager = usePager(load, LOG_PAGE_LIMIT, { refresh });
  const columns = useMemo(() => decisionLogColumns(t, stateName, technical), [t, stateName, technical]);
  return (
    <section className="space-y-3" data-view="log">
      <div className="flex justify-end">
        <Button size="small" variant="ghost" aria-pressed={technical} onClick={() => setTechnical((on) => !on)}>
          {technical ? t.hideTechnical : t.showTechnical}
        </Button>
      </div>
      {pager.error !== null && pager.page === null ? (
        <ListFailure code={pager.error} retry={pager.retry} />
      ) : (
        <div className="overflow-x-auto">
          <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.decision_id)} caption={t.decisionLog} empty={t.noDecisions} />
        </div>
      )}
    </section>
  );
}

export function ListFailure({ code, retry }: { code: string; retry: () => void }) {
  const t = useConflictTexts();
  return (
    <div role="alert" data-list-failure={code} className="flex items-start gap-3 rounded-md border border-danger/40 bg-danger-wash px-4 py-3">
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-semibold text-danger">{t.listFailed}</p>
        <TechnicalDetails code={code} />
      </div>
      <Button size="small" onClick={retry}>
        {t.retry}
      </Button>
    </div>
  );
}
