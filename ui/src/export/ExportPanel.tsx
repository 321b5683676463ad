/**
 * The export panel: the side sheet that shows the one export session
 * wherever the user is (open while the session is not idle and the user
 * has not hidden it), the button that opens it on a page's scope, and the
 * sheet's content step by step: the frozen scope, the sensitivity notice,
 * the destination choice, replacement of an existing file, the job's
 * progress with its cancel, an unconfirmed status, and the outcome.
 *
 * A page plugs in with `ExportButton` (its `request` gives the scope when
 * pressed: {kind: "filtered", filter, revision} for the page's results, or
 * {kind: "import", importId}); a page of results also reports its current
 * filter through `useExportSession().session.reportPageFilter`, so that the
 * panel can say when the page's filter drifted from the frozen one.
 */
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { useCurrentAccount } from "../accounts/CurrentAccountProvider";
import { readAccountCatalog } from "../accounts/accountCatalog";
import { RoleBadge } from "../accounts/AccountBlocks";
import type { AccountSummary } from "../accounts/accountTypes";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { Button } from "../components/Button";
import { useCommonTexts } from "../components/commonTexts";
import { SideSheet } from "../components/Dialog";
import { IconDownload } from "../components/icons";
import { Notice } from "../components/Notice";
import { ProgressBar } from "../components/ProgressBar";
import { FileName, FreeText, Identifier } from "../components/Values";
import { ImportDetail, parseImportDetail } from "../imports/history/historyRules";
import { useOperationStore } from "../operations/OperationsProvider";
import { DESTINATION_EXISTS, ExportJobStep, ExportOpenRequest, FINAL_REFUSALS, exportInProgress, filterDrifted } from "./exportSession";
import { useExportSession } from "./ExportSessionProvider";
import { exportMessage, useExportTexts } from "./exportTexts";
import { ImportPicker } from "./ImportPicker";
import { summaryLines } from "./scopeSummary";

/** The button of a page that exports: opens the session on the page's scope
 * in idle, else shows the sheet again. `request` is read when pressed. */
export function ExportButton({ request, disabled = false }: { request: () => ExportOpenRequest | null; disabled?: boolean }) {
  const t = useExportTexts();
  const { step, open, session } = useExportSession();
  const busy = exportInProgress(step);
  return (
    <Button
      icon={<IconDownload />}
      disabled={disabled && step.name === "idle"}
      data-export-button=""
      onClick={() => {
        if (step.name !== "idle") {
          session.show();
          return;
        }
        const wanted = request();
        if (wanted) open(wanted);
      }}
    >
      {busy ? t.buttonBusy : t.button}
    </Button>
  );
}

function AccountValue({ accountId }: { accountId: number }) {
  const { state } = useCurrentAccount();
  const head = state.name === "ready" && state.head.account_id === accountId ? state.head : null;
  const [found, setFound] = useState<AccountSummary | null | undefined>(head ? head : undefined);
  useEffect(() => {
    if (head) return;
    let live = true;
    readAccountCatalog(invokeCommand).then(
      (catalog) => live && setFound(catalog.rows.find((row) => row.account_id === accountId) ?? null),
      () => live && setFound(null),
    );
    return () => {
      live = false;
    };
  }, [accountId, head]);
  const summary = head ?? found;
  if (!summary) return <Identifier value={`#${accountId}`} />;
  return (
    <span className="inline-flex flex-wrap items-center gap-2">
      {summary.label ? <FreeText value={summary.label} /> : <Identifier value={summary.account} />}
      <RoleBadge role={summary.role} />
    </span>
  );
}

/** A statement import of the scope, by its file's name ("#id" until it is
 * read, or when it cannot be). */
function ImportValue({ importId }: { importId: number }) {
  const detail = useCachedQuery<ImportDetail>(
    { command: "history_import_detail", filter: { importId } },
    () => invokeCommand("history_import_detail", { importId }).then(parseImportDetail),
    { revisionOf: (data) => (data as ImportDetail).revision },
  );
  const name = detail.status === "ready" && detail.data.file_name !== "" ? detail.data.file_name : null;
  return (
    <span data-export-import={importId}>
      {name === null ? <Identifier value={`#${importId}`} /> : <FileName value={name} />}
    </span>
  );
}

/** The frozen filter's members. In the notice it stands under the choice of
 * the current results (whose group carries the title), later on its own
 * under the title. */
function ScopeSummary({ filter, titled }: { filter: Readonly<Record<string, unknown>>; titled: boolean }) {
  const t = useExportTexts();
  const lines = summaryLines(filter, t);
  return (
    <section aria-label={t.scopeTitle} className="space-y-2" data-export-summary="">
      {titled && <h3 className="font-semibold">{t.scopeTitle}</h3>}
      {lines.length === 0 ? (
        <p className="text-sm">{t.noFilters}</p>
      ) : (
        <dl className="grid grid-cols-[fit-content(50%)_minmax(0,1fr)] gap-x-4 gap-y-1 text-sm">
          {lines.map((line) => (
            <div key={line.key} className="contents">
              <dt className="text-ink-muted">{line.label}</dt>
              <dd>
                {"imports" in line ? (
                  line.imports.map((id, index) => (
                    <span key={id}>
                      {index > 0 && ", "}
                      <ImportValue importId={id} />
                    </span>
                  ))
                ) : "accounts" in line ? (
                  line.accounts.length === 1 ? (
                    <AccountValue accountId={line.accounts[0] ?? 0} />
                  ) : (
                    line.accounts.map((id, index) => (
                      <span key={id}>
                        {index > 0 && ", "}
                        <Identifier value={`#${id}`} />
                      </span>
                    ))
                  )
                ) : (
                  <FreeText value={line.text} />
                )}
              </dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}

function ScopeChoice() {
  const t = useExportTexts();
  const { kind, filter, submitting, session } = useExportSession();
  const option = (value: "filtered" | "import", label: string, unavailable: boolean) => (
    <label className={`flex items-center gap-2 text-sm ${unavailable ? "opacity-50" : ""}`}>
      <input type="radio" name="export-scope" value={value} checked={kind === value} disabled={submitting || unavailable} onChange={() => session.setKind(value)} />
      {label}
    </label>
  );
  return (
    <fieldset className="space-y-2">
      <legend className="mb-1 font-semibold">{t.scopeChoice}</legend>
      {option("filtered", t.currentResults, filter === null)}
      {kind === "filtered" && filter && (
        <div className="ms-6">
          <ScopeSummary filter={filter} titled={false} />
        </div>
      )}
      {option("import", t.selectedImport, false)}
    </fieldset>
  );
}

/** The job's bar over its whole work (indeterminate until the job has
 * counted it) with the step under way; the counts are units of work, not
 * rows, so only their share is shown. */
function Progress({ done, total, phase, jobStep, onCancel }: { done: number; total: number | null; phase: string; jobStep: ExportJobStep | null; onCancel: () => void }) {
  const t = useExportTexts();
  return (
    <div className="space-y-3" data-export-progress="">
      <ProgressBar label={t.progress} done={done} total={total ?? 0} announce />
      <p className="text-sm text-ink-muted" data-field="export-job-step" data-job-step={jobStep ?? "preparing"}>
        {t.jobSteps[jobStep ?? "preparing"]}
      </p>
      <Button onClick={onCancel} disabled={phase !== "running"}>
        {t.cancelJob}
      </Button>
    </div>
  );
}

function PanelBody() {
  const t = useExportTexts();
  const c = useCommonTexts();
  const operations = useOperationStore();
  const state = useExportSession();
  const { step, kind, filter, importScope, submitting, pageFilter, result, destination, session } = state;
  const parts: ReactNode[] = [];

  // In the notice the summary stands inside the choice of scope, under the
  // same title: one title, not two.
  if (kind === "filtered" && filter && step.name !== "notice") parts.push(<ScopeSummary key="summary" filter={filter} titled />);
  if (kind === "filtered" && filter && pageFilter && step.name !== "done" && step.name !== "failed" && filterDrifted(filter, pageFilter)) {
    parts.push(<Notice key="drift" tone="info" compact detail={t.drift} />);
  }
  if (step.name === "notice") {
    parts.push(<ScopeChoice key="choice" />);
    if (kind === "import") parts.push(<ImportPicker key="picker" />);
    // Nothing to export: said here, before any dialog, and not offered.
    if (session.scopeEmpty) {
      parts.push(
        <div key="empty" data-field="export-empty">
          <Notice tone="warning" detail={kind === "filtered" ? `${t.emptyScope} ${t.emptyScopeHint}` : t.emptyScope} />
        </div>,
      );
    }
    parts.push(<Notice key="sensitive" tone="warning" title={t.sensitiveTitle} detail={`${t.sensitiveDetail} ${t.sensitiveFormats}`} />, <NoticeActions key="actions" />);
  } else if (kind === "import" && importScope) {
    parts.push(
      <p key="selected" className="text-sm" data-field="export-import">
        {t.selectedImportLine} <FileName value={importScope.file_name} />
      </p>,
    );
  }
  if (step.name === "choosing") parts.push(<Notice key="choosing" tone="neutral" compact detail={t.choosing} />);
  if (step.name === "overwrite") {
    parts.push(
      <Notice key="exists" tone="warning" title={t.existsTitle} className="[&_p]:mt-1">
        <p data-field="export-existing">
          {t.existsText} <FileName value={step.fileName} />
        </p>
      </Notice>,
      <div key="overwrite-actions" className="flex flex-wrap gap-2">
        <Button variant="danger" disabled={submitting} onClick={() => void session.confirmOverwrite()}>
          {t.replace}
        </Button>
        <Button disabled={submitting} onClick={() => session.reset()}>
          {t.back}
        </Button>
      </div>,
    );
    if (submitting) parts.push(<p key="starting" role="status" className="text-sm text-ink-muted">{t.starting}</p>);
  }
  if (step.name === "running") parts.push(<Progress key="progress" done={step.done} total={step.total} phase={step.phase} jobStep={step.jobStep} onCancel={() => void session.cancelJob()} />);
  if (step.name === "unobserved") {
    parts.push(
      <Notice
        key="unobserved"
        tone="warning"
        title={t.unobservedTitle}
        detail={t.unobservedText}
        actions={
          <>
            <Button size="small" onClick={() => session.retryObservation()}>
              {t.checkAgain}
            </Button>
            <Button size="small" onClick={() => void session.cancelJob()}>
              {t.cancelExport}
            </Button>
          </>
        }
      />,
    );
  }
  if (result.kind === "waiting") {
    parts.push(
      <Notice
        key="waiting"
        tone="info"
        detail={t.waiting}
        actions={
          <Button size="small" disabled={operations.step.name !== "idle"} onClick={() => session.reset()}>
            {t.retry}
          </Button>
        }
      />,
    );
  } else if (step.name === "done" || step.name === "failed") {
    const message = exportMessage(t, step.code, step.name === "failed" ? step.detail : undefined);
    const tone = result.kind === "success" ? "info" : result.kind === "failed" ? "danger" : "warning";
    parts.push(
      <div key="outcome" data-export-outcome={step.code}>
        <Notice tone={tone} detail={message}>
          {result.kind === "success" && destination !== null && (
            <p className="mt-1 text-sm" data-field="export-written">
              {t.savedAs} <FileName value={destination} />
            </p>
          )}
        </Notice>
      </div>,
      <div key="outcome-actions" className="flex flex-wrap gap-2">
        {step.code === DESTINATION_EXISTS && (
          <Button variant="danger" disabled={submitting} onClick={() => void session.replaceExisting(t.chosenFile)}>
            {t.replace}
          </Button>
        )}
        {step.name === "done" && step.code !== DESTINATION_EXISTS ? (
          <Button variant="primary" disabled={submitting} onClick={() => session.exportAgain()}>
            {t.exportAgain}
          </Button>
        ) : FINAL_REFUSALS.includes(step.code) ? (
          <Button disabled={submitting} onClick={() => session.close()}>
            {c.close}
          </Button>
        ) : (
          <Button variant={step.code === DESTINATION_EXISTS ? "secondary" : "primary"} disabled={submitting} onClick={() => session.reset()}>
            {t.retry}
          </Button>
        )}
        {step.code === DESTINATION_EXISTS && (
          <Button disabled={submitting} onClick={() => session.close()}>
            {c.close}
          </Button>
        )}
      </div>,
    );
  }
  return (
    <div className="space-y-5" data-export-step={step.name}>
      {parts}
    </div>
  );
}

/** The notice's buttons, held at the foot of the sheet's scrolling body:
 * always in sight, however long the scope and the import's counts above
 * them are. */
function NoticeActions() {
  const t = useExportTexts();
  const { submitting, session } = useExportSession();
  return (
    <div className="sticky bottom-0 -mx-5 -mb-4 flex flex-wrap gap-2 border-t border-line bg-surface-raised px-5 py-3" data-export-notice-actions="">
      <Button variant="primary" disabled={!session.canContinue} onClick={() => void session.continueToSave(t.chosenFile)}>
        {t.continueToSave}
      </Button>
      <Button onClick={() => session.reset()} disabled={submitting}>
        {t.back}
      </Button>
    </div>
  );
}

/** The sheet, kept by the layout for the whole session. */
export function ExportSheet() {
  const t = useExportTexts();
  const { step, hidden, session } = useExportSession();
  return (
    <SideSheet
      open={step.name !== "idle" && !hidden}
      onOpenChange={(open) => {
        if (!open) session.close();
      }}
      title={t.sheetTitle}
      description={t.sheetDescription}
    >
      <div data-export-panel="">
        <PanelBody />
      </div>
    </SideSheet>
  );
}
