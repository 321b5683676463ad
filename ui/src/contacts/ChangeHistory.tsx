/**
 * A contact's change history in its panel: the collapsible "Contact
 * activity" section with the changes made to the contact, 25 a page (the
 * action, the name it had after the change, when), each with the detail of
 * its batch (what the change did to the matching results) in a sheet. The
 * pager runs only while the section is open.
 */
import { useMemo, useRef, useState } from "react";
import { usePager } from "../client/usePager";
import { Button } from "../components/Button";
import { SideSheet } from "../components/Dialog";
import { PagedTable } from "../components/kit/PagedTable";
import type { Column } from "../components/Table";
import { ContactName, Timestamp } from "../components/Values";
import { convertTimestamp } from "../components/format";
import { ReevaluationDetailBody } from "../maintenance/ReevaluationHistory";
import type { ChangeHistoryRow } from "./contactRecords";
import { loadChangeHistory } from "./contactReads";
import { HISTORY_PAGE_LIMIT } from "./contactRules";
import { useContactTexts } from "./texts";

export interface ChangeHistoryProps {
  contactId: number;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Changes when the history must be read again (a change was applied). */
  refresh: number;
  /** The name of an action kind (the change flow's). */
  actionName: (kind: string) => string;
}

function HistoryList({ contactId, refresh, actionName }: Omit<ChangeHistoryProps, "open" | "onOpenChange">) {
  const t = useContactTexts();
  const [opened, setOpened] = useState<ChangeHistoryRow | null>(null);
  const buttons = useRef(new Map<number, HTMLButtonElement>());
  const pager = usePager<ChangeHistoryRow>((request) => loadChangeHistory(contactId, request), HISTORY_PAGE_LIMIT, { contactId, refresh });
  const columns: Column<ChangeHistoryRow>[] = useMemo(
    () => [
      { key: "kind", header: t.contactActions, cell: (row) => actionName(row.kind) },
      { key: "name", header: t.name, cell: (row) => <ContactName value={row.display_name} /> },
      { key: "date", header: t.date, cell: (row) => <Timestamp value={row.occurred_at} /> },
      {
        key: "details",
        header: t.details,
        cell: (row) => (
          <Button
            size="small"
            variant="ghost"
            aria-label={`${t.showDetails} ${actionName(row.kind)} ${convertTimestamp(row.occurred_at)}`}
            ref={(element) => {
              if (element) buttons.current.set(row.event_id, element);
              else buttons.current.delete(row.event_id);
            }}
            onClick={() => setOpened(row)}
          >
            {t.showDetails}
          </Button>
        ),
      },
    ],
    [t, actionName],
  );
  const close = () => {
    const row = opened;
    setOpened(null);
    if (row) setTimeout(() => buttons.current.get(row.event_id)?.focus(), 0);
  };
  return (
    <>
      <div className="overflow-x-auto">
        <PagedTable pager={pager} columns={columns} rowKey={(row) => String(row.event_id)} caption={t.contactActivity} empty={t.noChanges} />
      </div>
      <SideSheet
        open={opened !== null}
        onOpenChange={(next) => !next && close()}
        title={t.batchDetails}
        description={t.batchDescription}
        maxWidth="46rem"
        onCloseAutoFocus={(event) => event.preventDefault()}
      >
        {opened && (
          <div data-batch-detail={opened.batch_id}>
            <ReevaluationDetailBody reference={{ kind: "ContactCorrection", id: opened.batch_id }} notFound={<p className="text-sm text-ink-muted" data-batch-no-evaluation="">{t.noReevaluation}</p>} />
          </div>
        )}
      </SideSheet>
    </>
  );
}

export function ChangeHistory({ contactId, open, onOpenChange, refresh, actionName }: ChangeHistoryProps) {
  const t = useContactTexts();
  return (
    <details className="rounded-md border border-line" data-contact-activity="" open={open} onToggle={(event) => onOpenChange(event.currentTarget.open)}>
      <summary className="cursor-pointer select-none px-4 py-3 font-semibold">{t.contactActivity}</summary>
      {open && (
        <div className="border-t border-line px-4 py-4">
          <HistoryList contactId={contactId} refresh={refresh} actionName={actionName} />
        </div>
      )}
    </details>
  );
}
