/**
 * The updates card of the preferences panel (and of the about dialog,
 * without the current version): the status line, the current version, the
 * last check, "View update" while an update is available or ready, and
 * "Check for updates", which keeps the focus while the check it started runs.
 */
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { Timestamp } from "../components/Values";
import { useTexts } from "../shell/texts";
import { updateTexts } from "./texts";
import { useOptionalUpdates } from "./UpdateProvider";
import { cardStatus } from "./updateStatus";

function Spinner() {
  return <span aria-hidden="true" className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-accent border-t-transparent" />;
}

export function UpdatesCard({ showCurrentVersion = true }: { showCurrentVersion?: boolean }) {
  const t = useTexts(updateTexts);
  const updates = useOptionalUpdates();
  if (!updates) return null;
  const { state, checking } = updates;
  const line = cardStatus(state, checking);
  let headline: string;
  let detail: ReactNode = null;
  let tone = "text-ink";
  switch (line.kind) {
    case "checking":
      headline = t.checking;
      break;
    case "failed":
      headline = t.couldNotCheck;
      detail = t.messages[line.code];
      tone = "text-warning";
      break;
    case "upToDate":
      headline = t.latest;
      break;
    case "available":
      headline = t.newVersion;
      detail = (
        <>
          {t.versionAvailable}{" "}
          <bdi dir="ltr" className="value-ltr">
            {line.version}
          </bdi>
        </>
      );
      break;
    case "downloading":
      headline = t.downloading;
      break;
    case "ready":
      headline = t.ready;
      break;
    case "installPending":
      headline = t.closing;
      break;
    default:
      headline = t.notChecked;
      detail = t.notCheckedDetail;
  }
  const spinning = line.kind === "checking" || line.kind === "installPending";
  const busy = checking || state.phase === "checking";
  return (
    <section aria-label={t.cardTitle} data-updates-card={line.kind} className="rounded-md border border-line bg-surface p-3 text-sm">
      <h3 className="font-semibold">{t.cardTitle}</h3>
      <p className={`mt-1 flex items-center gap-2 font-medium ${tone}`}>
        {spinning && <Spinner />}
        <span>{headline}</span>
      </p>
      {detail && <p className="mt-0.5 text-ink-muted">{detail}</p>}
      <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-ink-muted">
        {showCurrentVersion && (
          <>
            <dt>{t.currentVersion}</dt>
            <dd>
              <bdi dir="ltr" className="value-ltr">
                {state.currentVersion}
              </bdi>
            </dd>
          </>
        )}
        {state.lastCheckedAt && (
          <>
            <dt>{t.lastChecked}</dt>
            <dd>
              <Timestamp value={state.lastCheckedAt} />
            </dd>
          </>
        )}
      </dl>
      <div className="mt-3 flex flex-wrap gap-2">
        {(state.phase === "available" || state.phase === "ready") && (
          <Button size="small" variant="primary" onClick={updates.view}>
            {t.viewUpdate}
          </Button>
        )}
        {/* While a check runs the button says so and ignores presses, but it
            is not disabled: a disabled button would drop the focus of the
            user who pressed it to the page. */}
        <Button size="small" aria-disabled={busy || undefined} className={busy ? "cursor-not-allowed opacity-50" : ""} onClick={busy ? undefined : updates.check} data-update-check="">
          {busy ? t.checking : t.checkForUpdates}
        </Button>
      </div>
    </section>
  );
}
