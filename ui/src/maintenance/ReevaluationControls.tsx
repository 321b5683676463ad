/**
 * The re-evaluation controls: the rule state and the one re-evaluation job
 * (through the operation store), with adopting equivalent rules, a full
 * rebuild, the job's progress and cancel, its outcome until dismissed, a
 * lost contact with it, and refusals. The layout creates the controls once
 * for the whole unlocked session and the maintenance page shows them in its
 * slot; they are active only while shown.
 *
 * While active they read the rule state (once each time they become
 * active, and again on their retry), hold the store's outcomes so that an
 * ended job stays until dismissed here, and take focus when the route asks
 * for the re-evaluation. A reply that arrives after they became inactive is
 * dropped; nothing is read while they are away. Away, they keep their state
 * and their element but draw nothing inside it, so the hidden holder adds
 * no text to the main region.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { retryWhileBusy } from "../client/busyRetry";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import { Button } from "../components/Button";
import { TechnicalDetails } from "../components/kit/ErrorPanel";
import { useViewTexts } from "../components/kit/viewTexts";
import { Notice } from "../components/Notice";
import { ProgressBar } from "../components/ProgressBar";
import { Identifier } from "../components/Values";
import { formatCount } from "../components/format";
import { useOperationStore } from "../operations/OperationsProvider";
import { parseReevaluationState, ReevaluationState } from "../operations/operationStatus";
import { usePanelActive } from "../shell/PanelHolder";
import { useRouter } from "../shell/RouterProvider";
import { adoptionOffered, canStart, errorKey, headingKey, outcomeKey } from "./reevaluationRules";
import { useMaintenanceTexts } from "./texts";

export const REEVALUATION_PANEL = "reevaluation";

export function ReevaluationControls() {
  const t = useMaintenanceTexts();
  const v = useViewTexts();
  const active = usePanelActive(REEVALUATION_PANEL);
  const { step, error, pastCancel, store } = useOperationStore();
  const { route } = useRouter();
  const [state, setState] = useState<ReevaluationState | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [retries, setRetries] = useState(0);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const readSequence = useRef(0);

  const readState = useCallback(() => {
    const sequence = ++readSequence.current;
    const current = () => sequence === readSequence.current && activeRef.current;
    retryWhileBusy(() => invokeCommand("reevaluation_state"), undefined, () => !current()).then(
      (reply) => {
        if (!current()) return;
        const parsed = parseReevaluationState(reply);
        if (parsed === null) {
          setLoadError("HOST_UNAVAILABLE");
          return;
        }
        setState(parsed);
        setLoadError(null);
      },
      (failure: unknown) => {
        if (current()) setLoadError(normalizeGeneralError(failure).code);
      },
    );
  }, []);

  // Read each time the controls become active and on every retry; leaving
  // drops the read in flight.
  useEffect(() => {
    if (active) readState();
    else readSequence.current += 1;
  }, [active, retries, readState]);

  // While shown, ended jobs wait here to be dismissed.
  useEffect(() => (active ? store.holdOutcomes() : undefined), [active, store]);

  // An outcome clears the state and reads it again (once per outcome); the
  // return to idle after it reads it again.
  const outcomeHandle = step.name === "outcome" ? step.handle : null;
  const seenOutcome = useRef<string | null>(null);
  useEffect(() => {
    if (outcomeHandle !== null) {
      if (seenOutcome.current === outcomeHandle) return;
      seenOutcome.current = outcomeHandle;
      setState(null);
      if (activeRef.current) readState();
    } else if (step.name === "idle" && seenOutcome.current !== null) {
      seenOutcome.current = null;
      if (activeRef.current) readState();
    }
  }, [outcomeHandle, step.name, readState]);

  // The route's "reevaluation" segment brings the heading into view and
  // focus, on the next frame (after the layout focused its main region).
  const asked = active && route.area === "maintenance" && route.segments[0] === "reevaluation";
  const routeText = `${route.area}/${route.segments.join("/")}?${route.search.toString()}`;
  useEffect(() => {
    if (!asked) return;
    const frame = requestAnimationFrame(() => {
      headingRef.current?.scrollIntoView({ block: "start" });
      headingRef.current?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [asked, routeText]);

  const start = async (kind: "adoption" | "rebuild") => {
    if (!canStart(step, state, starting) || state === null) return;
    headingRef.current?.focus();
    setStarting(true);
    try {
      await store.start(kind, state.revision);
    } finally {
      setStarting(false);
    }
  };
  const dismiss = () => {
    headingRef.current?.focus();
    void store.releaseOutcome();
  };
  const retryAfterError = () => {
    store.clearError();
    setLoadError(null);
    setRetries((n) => n + 1);
  };

  const heading = t.headings[headingKey(step, state)];
  const required = state?.reevaluation_required === true;
  const phase = step.name === "running" ? step.status.phase : null;
  const shownError = error ?? loadError;

  return (
    <section
      aria-labelledby={active ? "reevaluation-heading" : undefined}
      className={active ? "space-y-4 rounded-lg border border-line bg-surface-raised p-5" : undefined}
      data-reevaluation-controls=""
      data-step={step.name}
    >
      {active && (
        <>
          <div className="flex items-start gap-3">
            <span aria-hidden="true" data-mark={required ? "amber" : "teal"} className={`mt-1.5 h-3 w-3 shrink-0 rounded-full ${required ? "bg-warning" : "bg-accent"}`} />
            <div className="min-w-0 flex-1 space-y-1">
              <p className="text-xs font-medium uppercase tracking-wide text-ink-muted">{t.label}</p>
              <h2 id="reevaluation-heading" ref={headingRef} tabIndex={-1} className="-mx-1 w-fit rounded px-1 text-lg font-semibold outline-none focus-visible:ring-2 focus-visible:ring-accent/40">
                {heading}
              </h2>
              {step.name === "running" && <p className="text-sm text-ink-muted">{t.runningHelp}</p>}
              {step.name === "idle" && state !== null && <p className="text-sm text-ink-muted">{required ? t.requiredBody : t.currentBody}</p>}
            </div>
          </div>

          {adoptionOffered(step, state) && (
            <div className="space-y-1">
              <Button variant="primary" disabled={starting} onClick={() => void start("adoption")}>
                {t.adopt}
              </Button>
              <p className="text-sm text-ink-muted">{t.adoptHelp}</p>
            </div>
          )}

          {step.name === "running" && (
            <div className="space-y-2" data-job-progress="">
              <ProgressBar label={t.progressLabel} done={step.status.done} total={step.status.total ?? 0} announce />
              <div className="flex items-center gap-3">
                <p className="min-w-0 flex-1 text-sm" data-field="job-figures">
                  {/* Without a total the count alone would not say what it counts. */}
                  {step.status.total === null && <span className="text-ink-muted">{t.workDone} </span>}
                  <bdi dir="ltr" className="value-ltr">
                    {formatCount(step.status.done)}
                    {step.status.total !== null && ` / ${formatCount(step.status.total)}`}
                  </bdi>
                </p>
                <Button size="small" disabled={phase !== "running"} onClick={() => void store.cancel()}>
                  {t.cancel}
                </Button>
              </div>
            </div>
          )}
          {(phase === "publishing" || phase === "finalizing") && <Notice tone="warning" compact detail={t.closeNote} />}
          {phase === "cancelling" && <p className="text-sm" role="status">{t.cancelling}</p>}
          {phase === "publishing" && <p className="text-sm" role="status">{t.publishing}</p>}

          {step.name === "outcome" && (
            <div className="space-y-3 rounded-md border border-line px-4 py-3" data-outcome={step.outcome.phase}>
              <p role="status" className="font-medium">
                {t.outcomes[outcomeKey(step.outcome)]}
              </p>
              <Button variant="secondary" size="small" onClick={dismiss}>
                {t.dismiss}
              </Button>
            </div>
          )}

          {step.name === "unobserved" && (
            <Notice
              tone="warning"
              assertive
              detail={t.unobserved}
              actions={
                <>
                  <Button size="small" onClick={() => store.reconnect()}>
                    {t.retry}
                  </Button>
                  <Button size="small" onClick={() => void store.cancel()}>
                    {t.cancel}
                  </Button>
                </>
              }
            >
              <div className="mt-2">
                <TechnicalDetails code={step.code} />
              </div>
            </Notice>
          )}

          {pastCancel && <p className="text-sm" data-field="past-cancel">{t.pastCancel}</p>}

          {shownError !== null && (
            <Notice
              tone="danger"
              detail={t.errors[errorKey(shownError)]}
              actions={
                <Button size="small" variant="ghost" onClick={retryAfterError}>
                  {t.retry}
                </Button>
              }
            >
              <div className="mt-2">
                <TechnicalDetails code={shownError} />
              </div>
            </Notice>
          )}

          <details className="rounded-md border border-line" data-other-operations="">
            <summary className="cursor-pointer select-none px-4 py-2 font-medium">{t.otherOperations}</summary>
            <div className="space-y-2 border-t border-line px-4 py-3">
              <p className="text-sm text-ink-muted">{t.rebuildHelp}</p>
              <Button size="small" disabled={step.name !== "idle" || starting || state === null} onClick={() => void start("rebuild")}>
                {t.rebuild}
              </Button>
            </div>
          </details>

          {state !== null && (
            <details className="text-sm">
              <summary className="cursor-pointer select-none text-ink-muted hover:text-ink">{v.technical}</summary>
              <dl className="mt-1 grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1">
                <dt className="text-ink-muted">{t.workspaceRules}</dt>
                <dd data-field="active-rules">
                  <Identifier value={state.active_rule_version} />
                </dd>
                <dt className="text-ink-muted">{t.applicationRules}</dt>
                <dd data-field="running-rules">
                  <Identifier value={state.running_rule_version} />
                </dd>
              </dl>
            </details>
          )}
        </>
      )}
    </section>
  );
}
