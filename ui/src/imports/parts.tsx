/**
 * Pieces the wizard's screens and reviews share: the count tiles, the
 * technical details of an import error, the inline error panel, the
 * rolled-back panel, the close note, the file card and the action bar with
 * its save rules.
 */
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { IconAlert, IconWarning } from "../components/icons";
import { Notice } from "../components/Notice";
import { Spinner } from "../components/Spinner";
import { Count, FileName, Hash } from "../components/Values";
import { formatCount } from "../components/format";
import { useViewTexts } from "../components/kit/viewTexts";
import { wordsSayCount } from "../components/plural";
import { useLanguage } from "../shell/LanguageProvider";
import type { CommitReply, ImportError, PreviewSource } from "./importTypes";
import { attemptMessage, useImportTexts } from "./texts";
import type { SaveReason } from "./wizardRules";

export interface Tile {
  key: string;
  label: string;
  value: number | null | undefined;
  warning?: boolean;
}

/** A section labelled by its caption: the lead tile with its large number
 * and unit (in Arabic, the unit alone where its words say the count: one
 * and two), then the other tiles as label and number pairs. */
export function CountTiles({ caption, lead, unit, tiles, hideCaption = false }: { caption: string; lead: Tile; unit: string; tiles: Tile[]; hideCaption?: boolean }) {
  const id = `tiles-${lead.key}`;
  const { language } = useLanguage();
  const said = typeof lead.value === "number" && wordsSayCount(lead.value, language);
  return (
    <section aria-labelledby={id} data-tiles={lead.key} className="rounded-lg border border-line bg-surface-raised p-5">
      <p id={id} className={hideCaption ? "sr-only" : "mb-3 text-sm font-medium text-ink-muted"}>
        {caption}
      </p>
      <div className="flex flex-wrap items-stretch gap-4">
        <div data-tile={lead.key} className="min-w-40 rounded-md bg-accent-wash px-4 py-3">
          <p className="text-sm text-ink-muted">{lead.label}</p>
          {said ? (
            <p className="mt-1 text-xl font-bold text-accent">{unit}</p>
          ) : (
            <p className="mt-1 flex items-baseline gap-2">
              <span className="text-3xl font-bold tabular-nums text-accent">
                <Count value={lead.value} />
              </span>
              <span className="text-sm text-ink-muted">
                <span aria-hidden="true">{unit}</span>
                <span className="sr-only">({unit})</span>
              </span>
            </p>
          )}
        </div>
        <dl className="grid flex-1 grid-cols-2 gap-x-6 gap-y-2 sm:grid-cols-3">
          {tiles.map((tile) => {
            const zero = tile.value === 0;
            const alarming = tile.warning === true && (tile.value ?? 0) > 0;
            return (
              <div
                key={tile.key}
                data-tile={tile.key}
                data-warning={alarming || undefined}
                className={`rounded-md px-3 py-2 ${alarming ? "bg-warning-wash text-warning" : zero ? "text-ink-muted" : ""}`}
              >
                <dt className="flex items-center gap-1 text-sm">
                  {alarming && (
                    <span aria-hidden="true">
                      <IconWarning />
                    </span>
                  )}
                  {tile.label}
                </dt>
                <dd className="text-lg font-semibold tabular-nums">
                  <Count value={tile.value} />
                </dd>
              </div>
            );
          })}
        </dl>
      </div>
    </section>
  );
}

type Counts = CommitReply["counts"];

/** The tiles after the lead tile: those of a statement's records, or of a
 * contact file's cards. */
export function useCountTiles(): { statement: (counts: Counts) => Tile[]; contacts: (counts: Counts) => Tile[] } {
  const t = useImportTexts();
  return {
    statement: (c) => [
      { key: "records_read", label: t.recordsRead, value: c.records_read },
      { key: "duplicate_records", label: t.alreadyInWorkspace, value: c.duplicate_records },
      { key: "in_file_duplicates", label: t.repeatedInFile, value: c.in_file_duplicates },
      { key: "empty_rows", label: t.emptyRows, value: c.empty_rows },
      { key: "collision_records", label: t.collisions, value: c.collision_records, warning: true },
      { key: "invalid_records", label: t.unreadable, value: c.invalid_records, warning: true },
    ],
    contacts: (c) => [
      { key: "records_read", label: t.recordsRead, value: c.records_read },
      { key: "duplicate_cards", label: t.alreadyInWorkspace, value: c.duplicate_cards },
      { key: "empty_cards", label: t.emptyCards, value: c.empty_cards },
      { key: "invalid_cards", label: t.unreadable, value: c.invalid_cards, warning: true },
    ],
  };
}

const reviewHeading = {
  en: { title: "Review before saving", hint: "This is what saving would do. Nothing has been added yet." },
  ar: { title: "المراجعة قبل الحفظ", hint: "هذا ما سيفعله الحفظ. لم يُضَف شيء بعد." },
};

/** The top of both reviews: the heading, its hint and the file card. */
export function ReviewHead({ source, kind }: { source: PreviewSource; kind: "transactions" | "contacts" }) {
  const { language } = useLanguage();
  const r = reviewHeading[language];
  return (
    <>
      <div>
        <h2 className="text-xl font-bold">{r.title}</h2>
        <p className="mt-1 text-sm text-ink-muted">{r.hint}</p>
      </div>
      <FileCard source={source} kind={kind} />
    </>
  );
}

/** "Technical details": the code, then the cause, step, reason, message (on
 * the English screen) and finding the error carries. */
export function ImportTechnicalDetails({ error }: { error: ImportError }) {
  const view = useViewTexts();
  const t = useImportTexts();
  const { language } = useLanguage();
  const rows: Array<[string, ReactNode]> = [[view.technicalCode, error.code]];
  if (error.cause) rows.push([t.cause, error.cause]);
  if (error.step) rows.push([t.step, error.step]);
  if (error.reason) rows.push([t.reason, error.reason]);
  const finding = error.finding;
  return (
    <details className="text-sm" data-technical={error.code}>
      <summary className="cursor-pointer select-none text-ink-muted hover:text-ink">{view.technical}</summary>
      <dl className="mt-1 space-y-0.5">
        {rows.map(([label, value]) => (
          <div key={label} className="flex gap-2">
            <dt className="text-ink-muted">{label}</dt>
            <dd>
              <bdi dir="ltr" className="value-ltr font-mono">
                {value}
              </bdi>
            </dd>
          </div>
        ))}
        {/* The backend's message is an English sentence: the screen says
            the same in its own language above, so only the English screen
            repeats it here. */}
        {error.message && language === "en" && (
          <div>
            <dd>
              <bdi dir="auto" className="value-auto font-mono">
                {error.message}
              </bdi>
            </dd>
          </div>
        )}
        {finding && (
          <div className="flex gap-2">
            <dt className="text-ink-muted">{t.finding}</dt>
            <dd>
              <bdi dir="ltr" className="value-ltr font-mono">
                {[finding.severity, finding.location].filter(Boolean).join(", ")}
                {finding.row != null && ` ${finding.row}`}
                {finding.column != null && `:${finding.column}`}
                {finding.count != null && ` × ${finding.count}`}
              </bdi>
            </dd>
          </div>
        )}
      </dl>
    </details>
  );
}

/** The message of a running attempt's code, else the generic one. */
export function useAttemptMessage(): (code: string) => string {
  const { language } = useLanguage();
  const t = useImportTexts();
  return (code) => attemptMessage(code, language) ?? t.genericMessage;
}

/** A danger panel with the message of the code and the technical details. */
export function InlineErrorPanel({ error, title, children }: { error: ImportError; title?: ReactNode; children?: ReactNode }) {
  const message = useAttemptMessage();
  return (
    <div role="alert" data-inline-error={error.code} className="flex items-start gap-3 rounded-md border border-danger/40 bg-danger-wash px-4 py-3">
      <span className="mt-0.5 shrink-0 text-danger">
        <IconAlert />
      </span>
      <div className="min-w-0 flex-1 space-y-2">
        {title && <p className="font-semibold text-danger">{title}</p>}
        <p className={title ? "text-ink" : "font-semibold text-danger"}>{message(error.code)}</p>
        {children}
        <ImportTechnicalDetails error={error} />
      </div>
    </div>
  );
}

export function RolledBackPanel({ error }: { error: ImportError }) {
  const t = useImportTexts();
  return (
    <Notice tone="warning" title={t.rolledBackTitle} className="items-start" assertive>
      <div data-panel="rolled-back" className="mt-1 space-y-2 text-ink">
        <p>{t.rolledBackText}</p>
        {error.cause && (
          <p>
            <span className="font-medium">{t.cause}</span>: {t.causes[error.cause] ?? t.otherCause}
          </p>
        )}
        <ImportTechnicalDetails error={error} />
      </div>
    </Notice>
  );
}

// Shown while a save runs: the window's close waits for it.
export function CloseNote() {
  const t = useImportTexts();
  return <Notice tone="warning" title={t.closeBlockedTitle} detail={t.closeNoteSaving} />;
}

export function FileCard({ source, kind }: { source: PreviewSource; kind: "transactions" | "contacts" }) {
  const t = useImportTexts();
  const { language } = useLanguage();
  const view = useViewTexts();
  const en = language === "en";
  return (
    <section aria-label={en ? "File" : "الملف"} data-file-card="" className="space-y-2 rounded-lg border border-line bg-surface-raised p-5">
      <p className="truncate text-lg font-bold" aria-label={`${en ? "File name" : "اسم الملف"}: ${source.file_name}`}>
        <FileName value={source.file_name} />
      </p>
      <p className="text-sm text-ink-muted">
        {kind === "contacts" ? t.contactsTitle : t.statementTitle} · <Count value={source.byte_size} /> {en ? "bytes" : "بايت"}
      </p>
      <details className="text-sm">
        <summary className="cursor-pointer select-none text-ink-muted hover:text-ink">{view.technical}</summary>
        <p className="mt-1">
          <span className="text-ink-muted">{en ? "Fingerprint (SHA-256)" : "البصمة (SHA-256)"}</span> <Hash value={source.sha256} />
        </p>
      </details>
      {source.duplicate_source && <Notice tone="warning" compact detail={en ? "This exact file was imported before." : "سبق استيراد هذا الملف نفسه."} />}
    </section>
  );
}

export function ActionBar({
  reason,
  newRecords,
  canCancel,
  cancelling = false,
  busy,
  rolledBack,
  onCancel,
  onSave,
}: {
  reason: SaveReason;
  newRecords: number;
  canCancel: boolean;
  /** A cancel was asked for: the bar says so until the attempt ends. */
  cancelling?: boolean;
  busy: boolean;
  rolledBack: boolean;
  onCancel: () => void;
  onSave: () => void;
}) {
  const t = useImportTexts();
  let line: string;
  if (cancelling) line = t.cancellingTitle;
  else if (reason === null) line = `${t.readyToSave} ${t.willBeAdded(formatCount(newRecords) ?? "0")}`;
  else if (reason.kind === "blocked") line = t.reasonBlocked;
  else if (reason.kind === "acks") line = reason.remaining === 1 ? t.reasonAckOne : t.reasonAckMany(formatCount(reason.remaining) ?? "");
  else if (reason.kind === "busy") line = t.reasonBusy;
  else line = t.reasonNotAllowed;
  return (
    <section
      aria-label={t.actions}
      data-action-bar=""
      className="sticky bottom-0 z-10 -mx-8 -mb-6 flex flex-wrap items-center gap-3 border-t border-line bg-surface-raised/95 px-8 py-3 backdrop-blur"
    >
      <p
        id="import-save-reason"
        aria-live="polite"
        aria-busy={reason?.kind === "busy" || undefined}
        data-save-reason={reason?.kind ?? "ready"}
        className="flex min-w-0 flex-1 items-center gap-2 text-sm"
      >
        {reason?.kind === "busy" && !cancelling && <Spinner />}
        {line}
      </p>
      {cancelling ? (
        <Button disabled aria-busy="true" data-cancelling="">
          <span aria-hidden="true" className="h-3.5 w-3.5 animate-spin rounded-full border-2 border-current border-t-transparent" />
          {t.cancellingTitle}
        </Button>
      ) : (
        canCancel && (
          <Button onClick={onCancel} disabled={busy}>
            {t.cancelImport}
          </Button>
        )
      )}
      <Button variant="primary" onClick={onSave} disabled={reason !== null || cancelling} aria-describedby="import-save-reason">
        {rolledBack ? t.saveAgain : t.save}
      </Button>
    </section>
  );
}
