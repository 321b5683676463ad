/**
 * The deletion dialog of one statement import: the deletion preview (what
 * changes), the optional encrypted backup first, and the void with the
 * preview's token. Made for one row and dropped when closed; a verified
 * backup made in it is kept until then. Closing is refused while a backup
 * or the deletion runs.
 *
 * A deletion answered with PERSISTENCE_UNAVAILABLE, WORKSPACE_LOCKED or
 * APP_CLOSING may have been written or not: the dialog says the outcome
 * could not be confirmed, reloads the history and reads the import again
 * to show whether the history holds it as deleted.
 */
import { Fragment, useEffect, useRef, useState } from "react";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { IconCheck } from "../../components/icons";
import { TechnicalDetails } from "../../components/kit/ErrorPanel";
import { Notice } from "../../components/Notice";
import { Placeholder } from "../../components/ProgressBar";
import { Count, FileName, Timestamp } from "../../components/Values";
import { wordsSayCount } from "../../components/plural";
import { normalizeGeneralError } from "../../client/errors";
import { invokeCommand } from "../../client/invoke";
import { useQueryCache } from "../../client/QueryCacheProvider";
import { useLanguage } from "../../shell/LanguageProvider";
import { fillNodes } from "../../shell/texts";
import { dayText, deletionFailure, ImportRow, parseImportDetail, parseVoidPreview, quietImpact, reloadsOnClose, VoidPreview } from "./historyRules";
import { useHistoryTexts } from "./historyTexts";

type Phase = "preview" | "backup" | "void" | null;

interface BackupResult {
  verified: boolean;
  file_name: string;
}

export interface DeletionDialogProps {
  row: ImportRow;
  /** Reloads the history list (after a deletion, and on closing after
   * ALREADY_VOIDED or IMPORT_NOT_FOUND). */
  onReload: () => void;
  onClose: () => void;
}

/** The transactions the deletion takes out of the results: the figure in
 * large type and its words, or in Arabic the words alone where they say the
 * count (one and two). */
export function HiddenCount({ count }: { count: number }) {
  const h = useHistoryTexts();
  const { language } = useLanguage();
  if (wordsSayCount(count, language)) {
    return (
      <p className="text-xl font-bold" data-impact="hidden">
        {h.leave(count)}
      </p>
    );
  }
  return (
    <p className="flex items-baseline gap-2" data-impact="hidden">
      <span className="text-3xl font-bold">
        <Count value={count} />
      </span>
      <span className="text-sm">{h.leave(count)}</span>
    </p>
  );
}

/** The other statements that still include some of this one's
 * transactions: "Still included in: a، b and n more", each name isolated as
 * a file name is everywhere, the names joined in the language's own way. */
export function KeptSharedBy({ preview }: { preview: Pick<VoidPreview, "kept_shared_by" | "kept_shared_by_more"> }) {
  const h = useHistoryTexts();
  if (preview.kept_shared_by.length === 0) return null;
  const more = preview.kept_shared_by_more;
  return (
    <p className="text-sm" data-kept-shared="">
      {h.stillIncluded}:{" "}
      {preview.kept_shared_by.map((shared, index) => (
        <Fragment key={shared.import_id}>
          {index > 0 && h.nameSeparator}
          <FileName value={shared.file_name} />
        </Fragment>
      ))}
      {more > 0 && fillNodes(h.keptMore(more), { n: <Count value={more} /> })}
    </p>
  );
}

function Day({ value }: { value: string | null }) {
  const day = dayText(value);
  return (
    <bdi dir="ltr" className="value-ltr">
      {day ?? "?"}
    </bdi>
  );
}

export function DeletionDialog({ row, onReload, onClose }: DeletionDialogProps) {
  const h = useHistoryTexts();
  const cache = useQueryCache();
  const [preview, setPreview] = useState<VoidPreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Whether the error came from reading the preview (nothing was written).
  const [errorOfRead, setErrorOfRead] = useState(false);
  const [phase, setPhase] = useState<Phase>("preview");
  const [backupFirst, setBackupFirst] = useState(true);
  const [backup, setBackup] = useState<BackupResult | null>(null);
  const [backupFailed, setBackupFailed] = useState(false);
  const [done, setDone] = useState(false);
  // After an unconfirmed outcome: what the history holds for the import.
  const [held, setHeld] = useState<"deleted" | "kept" | null>(null);
  const pressing = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const readPreview = (keepError: boolean) => {
    if (!keepError) {
      setError(null);
      setHeld(null);
    }
    setPhase("preview");
    invokeCommand("import_void_preview", { importId: row.import_id }).then(
      (reply) => {
        if (!mounted.current) return;
        try {
          setPreview(parseVoidPreview(reply));
        } catch (failure) {
          setError(normalizeGeneralError(failure).code);
          setErrorOfRead(true);
        }
        setPhase(null);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setError(normalizeGeneralError(failure).code);
        setErrorOfRead(true);
        setPhase(null);
      },
    );
  };

  useEffect(() => {
    readPreview(false);
  }, []);

  const readHeld = () => {
    invokeCommand("history_import_detail", { importId: row.import_id }).then(
      (reply) => {
        if (!mounted.current) return;
        try {
          setHeld(parseImportDetail(reply).voided_at !== null ? "deleted" : "kept");
        } catch {
          setHeld(null);
        }
      },
      () => mounted.current && setHeld(null),
    );
  };

  const press = async () => {
    if (pressing.current || preview === null || phase !== null) return;
    pressing.current = true;
    let readingAgain = false;
    setError(null);
    setErrorOfRead(false);
    setBackupFailed(false);
    try {
      if (backupFirst && !backup?.verified) {
        setPhase("backup");
        let reply: BackupResult | null;
        try {
          reply = await invokeCommand<BackupResult | null>("backup_create");
        } catch {
          if (mounted.current) setBackupFailed(true);
          return;
        }
        if (!mounted.current) return;
        // No reply: the save dialog was closed; nothing was made or deleted.
        if (reply === null) return;
        setBackup(reply);
        if (!reply.verified) return;
      }
      setPhase("void");
      try {
        await invokeCommand("import_void", { importId: row.import_id, previewToken: preview.preview_token });
        cache.invalidateFor("import-committed");
        onReload();
        if (mounted.current) setDone(true);
      } catch (failure) {
        if (!mounted.current) return;
        const code = normalizeGeneralError(failure).code;
        const kind = deletionFailure(code);
        setError(code);
        setPreview(null);
        if (kind === "stale") {
          readingAgain = true;
          readPreview(true);
        } else if (kind === "unconfirmed") {
          cache.invalidateFor("import-committed");
          onReload();
          readHeld();
        }
      }
    } finally {
      pressing.current = false;
      if (mounted.current && !readingAgain) setPhase((current) => (current === "preview" ? current : null));
    }
  };

  const working = phase === "backup" || phase === "void";
  const close = () => {
    if (working) return;
    if (reloadsOnClose(error)) onReload();
    onClose();
  };

  const message = (code: string) => {
    const kind = deletionFailure(code);
    return h.messages[errorOfRead && kind === "unconfirmed" ? "other" : kind];
  };

  let body;
  if (done) {
    body = (
      <div className="flex flex-col items-center gap-2 py-6 text-center" data-deletion="done">
        <span className="flex h-12 w-12 items-center justify-center rounded-full bg-accent-wash text-accent">
          <IconCheck />
        </span>
        <p className="text-lg font-semibold">{h.deleted}</p>
        <p className="text-sm text-ink-muted">{h.deletedKept}</p>
        {backup?.verified && (
          <p className="text-sm" data-deletion-backup="">
            <span className="font-medium text-accent">{h.backupSaved}</span> · <FileName value={backup.file_name} />
            <span className="block text-ink-muted">{h.backupHint}</span>
          </p>
        )}
      </div>
    );
  } else {
    body = (
      <div className="space-y-4" data-deletion={phase ?? (preview ? "ready" : "error")}>
        {error && (
          <div className="space-y-2" data-deletion-error={error}>
            <Notice tone={deletionFailure(error) === "stale" ? "warning" : "danger"} compact assertive detail={message(error)} />
            {held !== null && !errorOfRead && (
              <p className="text-sm font-medium" data-deletion-held={held}>
                {held === "deleted" ? h.unconfirmedShowsDeleted : h.unconfirmedShowsKept}
              </p>
            )}
            <TechnicalDetails code={error} />
          </div>
        )}
        {phase === "preview" && preview === null && (
          <div role="status" aria-label={h.working} className="space-y-2">
            <p className="text-sm text-ink-muted">{h.working}</p>
            <Placeholder className="h-5 w-2/3" />
            <Placeholder className="h-5 w-1/2" />
            <Placeholder className="h-12 w-full" />
          </div>
        )}
        {preview === null && phase === null && error && (
          <Button size="small" onClick={() => readPreview(false)}>
            {h.retry}
          </Button>
        )}
        {preview && (
          <>
            <div className="space-y-1 text-sm">
              <p className="text-base font-semibold">
                <FileName value={preview.file_name} />
              </p>
              <p>
                <span className="text-ink-muted">{h.statementPeriod}</span> {h.from} <Day value={preview.earliest_at} /> {h.to} <Day value={preview.latest_at} />
              </p>
              <p>
                <span className="text-ink-muted">{h.imported}</span> <Timestamp value={preview.committed_at} />
              </p>
              <p>
                <span className="text-ink-muted">{h.inStatement}</span>: <Count value={row.transaction_count} />
              </p>
            </div>
            <section aria-labelledby="deletion-impact" className="space-y-2 rounded-md border border-line p-4">
              <h3 id="deletion-impact" className="font-semibold">
                {h.whatChanges}
              </h3>
              <HiddenCount count={preview.transactions_hidden} />
              {quietImpact(preview) ? (
                <p className="text-sm text-ink-muted" data-impact="quiet">
                  {h.quiet}
                </p>
              ) : (
                <ul className="space-y-1 text-sm" data-impact="lines">
                  <li>
                    {fillNodes(h.stay(preview.transactions_kept_shared), { n: <Count value={preview.transactions_kept_shared} /> })}
                  </li>
                  <li>
                    {fillNodes(h.notes(preview.notes_hidden), { n: <Count value={preview.notes_hidden} /> })}
                  </li>
                  <li>
                    {fillNodes(h.decisions(preview.resolutions_hidden), { n: <Count value={preview.resolutions_hidden} /> })}
                  </li>
                </ul>
              )}
              <KeptSharedBy preview={preview} />
              {preview.is_latest_statement && <Notice tone="info" compact detail={h.latestNote} />}
              <p className="text-sm text-ink-muted">{h.historyKeeps}</p>
            </section>
          </>
        )}
        {!done && (preview || backup || backupFailed) && (
          <section className="space-y-2" aria-label={h.backupFirst}>
            <label className="flex items-start gap-2 text-sm">
              <input
                type="checkbox"
                className="mt-0.5 h-4 w-4"
                checked={backupFirst}
                disabled={working || backup?.verified === true}
                onChange={(event) => setBackupFirst(event.target.checked)}
              />
              <span>
                <span className="block font-medium">{h.backupFirst}</span>
                <span className="block text-ink-muted">{h.backupHint}</span>
              </span>
            </label>
            {backupFailed && <Notice tone="danger" compact detail={h.backupFailed} />}
            {backup && !backupFailed && (
              <p className={`text-sm ${backup.verified ? "text-accent" : "text-warning"}`} data-backup={backup.verified ? "verified" : "unverified"}>
                {backup.verified ? h.backupSaved : h.backupUnverified} · <FileName value={backup.file_name} />
              </p>
            )}
          </section>
        )}
      </div>
    );
  }

  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open) close();
      }}
      title={h.dialogTitle}
      closable={!working}
      footer={
        done ? (
          <Button variant="primary" onClick={close}>
            {h.done}
          </Button>
        ) : (
          <>
            <Button onClick={close} disabled={working}>
              {h.cancel}
            </Button>
            {preview && (
              <Button variant="danger" disabled={phase !== null} onClick={() => void press()}>
                {phase === "backup" ? h.backingUp : phase === "void" ? h.deleting : h.delete}
              </Button>
            )}
          </>
        )
      }
    >
      {body}
    </Dialog>
  );
}
