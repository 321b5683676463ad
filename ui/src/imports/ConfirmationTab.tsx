/**
 * The "What you confirm" tab: what saving would add (in all and per
 * account), what it records without adding, the shared numbers it leaves
 * or settles, and the warnings with their acknowledgement. Read again
 * whenever the number of acknowledged codes changes while it shows.
 */
import type { ReactNode } from "react";
import { Placeholder } from "../components/ProgressBar";
import { Table } from "../components/Table";
import { Count, FreeText } from "../components/Values";
import { useLanguage } from "../shell/LanguageProvider";
import { findingText } from "./findingTexts";
import type { AckState } from "./importTypes";
import { PreviewErrorPanel } from "./PreviewError";
import { readConfirmation, ReviewContext, usePreviewRead } from "./previewReads";
import type { ConfirmationView } from "./previewTypes";
import { useReviewTexts } from "./reviewTexts";
import { useImportTexts } from "./texts";

function Figures({ title, id, rows }: { title: string; id: string; rows: Array<[string, number, string]> }) {
  return (
    <section aria-labelledby={`confirm-${id}`} className="space-y-2" data-confirm-section={id}>
      <h3 id={`confirm-${id}`} className="font-semibold">
        {title}
      </h3>
      <dl className="grid gap-2 sm:grid-cols-3">
        {rows.map(([label, value, key]) => (
          <div key={key} className="rounded-md border border-line px-3 py-2" data-confirm={key}>
            <dt className="text-sm text-ink-muted">{label}</dt>
            <dd className="text-lg font-semibold tabular-nums">
              <Count value={value} />
            </dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function ConfirmationContent({ view }: { view: ConfirmationView }) {
  const r = useReviewTexts();
  const t = useImportTexts();
  const { language } = useLanguage();
  const sectionTitle = (id: string, text: ReactNode) => (
    <h3 id={`confirm-${id}`} className="font-semibold">
      {text}
    </h3>
  );
  return (
    <div className="space-y-6" data-confirmation="">
      <Figures
        id="adding"
        title={r.confirmingTitle}
        rows={[
          [r.toAdd, view.new_total, "new_total"],
          [r.accountsWithNew, view.new_accounts_total, "new_accounts_total"],
        ]}
      />
      <section aria-labelledby="confirm-per-account" className="space-y-2" data-confirm-section="per-account">
        {sectionTitle("per-account", r.perAccount)}
        <div className="overflow-x-auto rounded-md border border-line">
          <Table
            caption={r.perAccount}
            rows={view.new_by_account}
            rowKey={(row) => row.account}
            columns={[
              { key: "account", header: r.account, cell: (row) => (row.account === "" ? <span className="text-ink-muted">{r.emptyAccount}</span> : <FreeText value={row.account} />) },
              { key: "count", header: r.toBeAdded, align: "end", cell: (row) => <Count value={row.count} /> },
            ]}
          />
        </div>
        {view.new_by_account_truncated && <p className="text-sm text-ink-muted">{r.perAccountCut}</p>}
      </section>
      <Figures
        id="recorded"
        title={r.recordedWithout}
        rows={[
          [t.alreadyInWorkspace, view.recorded_without_adding.duplicates, "duplicates"],
          [t.repeatedInFile, view.recorded_without_adding.in_file_duplicates, "in_file_duplicates"],
          [t.emptyRows, view.recorded_without_adding.empty_rows, "empty_rows"],
        ]}
      />
      <Figures
        id="shared"
        title={r.sharedNumbers}
        rows={[
          [r.leftNeeding, view.conflicts.unresolved, "unresolved"],
          [r.needingReconfirm, view.conflicts.needs_review, "needs_review"],
          [r.assignedByDecision, view.conflicts.attributed_by_resolution, "attributed_by_resolution"],
        ]}
      />
      <section aria-labelledby="confirm-warnings" className="space-y-2" data-confirm-section="warnings">
        {sectionTitle("warnings", r.warnings)}
        {view.acks.required.length === 0 ? (
          <p className="text-sm text-ink-muted">{r.noWarnings}</p>
        ) : (
          <ul className="space-y-1 text-sm">
            {view.acks.required.map((code) => {
              const done = view.acks.acknowledged.includes(code);
              return (
                <li key={code} data-confirm-warning={code} data-acknowledged={done || undefined}>
                  {findingText(code, language).title} — <span className={done ? "text-accent" : "text-warning"}>{done ? r.ackDone : r.ackPending}</span>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}

export function ConfirmationTab({ context, acks }: { context: ReviewContext; acks: AckState }) {
  const view = usePreviewRead(() => readConfirmation(context), [context.attemptHandle, context.previewHandle, acks.acknowledged.length]);
  if (view.status === "loading") {
    return (
      <div role="status" aria-busy="true" className="space-y-3">
        {Array.from({ length: 4 }, (_, index) => (
          <Placeholder key={index} className="h-10 w-full" />
        ))}
      </div>
    );
  }
  if (view.status === "error") return <PreviewErrorPanel error={view.error} />;
  return <ConfirmationContent view={view.data} />;
}
