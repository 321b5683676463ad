/**
 * The one panel through which every previewed-then-confirmed change is
 * shown. Its owner drives the phase (preparing, unavailable, review,
 * running, result) and describes the review; the panel lays it out, gates
 * the confirmation and words its own controls. It never calls a command.
 *
 * The phase content is keyed by the phase (and, in review, by the request
 * key), so a new preview starts a fresh review: the answers to its
 * requirements, held here by requirement id, are forgotten.
 */
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../Button";
import { useCommonTexts } from "../commonTexts";
import { formatCount } from "../format";
import { IconAlert, IconInfo, IconProhibit, IconWarning } from "../icons";
import { Notice } from "../Notice";
import { Placeholder, ProgressBar } from "../ProgressBar";
import { Answers, confirmEnabled, metCount, requirementMet } from "./changeReview";
import { openReview } from "../../client/workspaceLock";

export type ReviewOutcome = "applied" | "noChange" | "cancelled" | "failed" | "unknown";

export type ReviewPhase =
  | { phase: "preparing" }
  | { phase: "unavailable"; message: ReactNode; retry?: () => void }
  | { phase: "review" }
  | { phase: "running"; label: string; done?: number; total?: number | null; cancel?: () => void; cancelRequested?: boolean }
  | { phase: "result"; outcome: ReviewOutcome; title: ReactNode; body?: ReactNode; actions?: ReactNode };

export type ImpactTone = "neutral" | "teal" | "amber" | "red";

export interface ImpactRow {
  id: string;
  label: ReactNode;
  value: ReactNode;
  tone?: ImpactTone;
}

export type Requirement =
  | { type: "acknowledge"; id: string; label: ReactNode; description?: ReactNode }
  | { type: "phrase"; id: string; label: ReactNode; phrase: string };

export interface ReviewDescription {
  summary: ReactNode;
  /** Element id of the summary heading, for the owner's labelling. */
  summaryId?: string;
  notices?: ReactNode;
  impact?: ImpactRow[];
  impactLoading?: boolean;
  details?: ReactNode;
  requirements?: Requirement[];
  /** Present when the change would alter nothing. */
  noChange?: ReactNode;
  confirmLabel: ReactNode;
  confirmDisabled?: boolean;
  backDisabled?: boolean;
  backLabel?: ReactNode;
  tone?: "default" | "danger";
  onConfirm: () => void;
  onBack: () => void;
  requestKey: string;
}

const toneColour: Record<ImpactTone, { dot: string; value: string }> = {
  neutral: { dot: "bg-ink-muted", value: "text-ink" },
  teal: { dot: "bg-accent", value: "text-accent" },
  amber: { dot: "bg-warning", value: "text-warning" },
  red: { dot: "bg-danger", value: "text-danger" },
};

function Preparing() {
  const t = useCommonTexts();
  return (
    <div role="status" aria-busy="true" aria-label={t.loading} className="space-y-3">
      <Placeholder className="h-5 w-2/3" />
      <Placeholder className="h-24 w-full" />
      <div className="flex justify-end">
        <Placeholder className="h-10 w-32" />
      </div>
    </div>
  );
}

function Running({ state }: { state: Extract<ReviewPhase, { phase: "running" }> }) {
  const t = useCommonTexts();
  return (
    <div role="status" className="space-y-3">
      <p className="font-medium">{state.label}</p>
      <div className="flex items-end gap-3">
        <div className="min-w-0 flex-1">
          <ProgressBar label={state.label} done={state.done ?? 0} total={state.total ?? 0} announce />
        </div>
        {state.cancel && (
          <Button size="small" disabled={state.cancelRequested} onClick={state.cancel}>
            {state.cancelRequested ? t.cancelling : t.cancelChange}
          </Button>
        )}
      </div>
    </div>
  );
}

function OutcomeMark({ outcome }: { outcome: ReviewOutcome }) {
  if (outcome === "applied") {
    return (
      <svg width="56" height="56" viewBox="0 0 56 56" aria-hidden="true" className="text-accent">
        <circle cx="28" cy="28" r="25" fill="none" stroke="currentColor" strokeWidth="3" className="draw-stroke" />
        <path d="M17 29l7 7 15-16" fill="none" stroke="currentColor" strokeWidth="3.5" strokeLinecap="round" strokeLinejoin="round" className="draw-stroke draw-later" />
      </svg>
    );
  }
  const looks: Record<Exclude<ReviewOutcome, "applied">, { disc: string; icon: ReactNode }> = {
    noChange: { disc: "bg-surface-sunken text-ink-muted", icon: <IconInfo /> },
    cancelled: { disc: "bg-surface-sunken text-ink-muted", icon: <IconProhibit /> },
    failed: { disc: "bg-danger-wash text-danger", icon: <IconAlert /> },
    unknown: { disc: "bg-warning-wash text-warning", icon: <IconWarning /> },
  };
  const look = looks[outcome];
  return <span className={`flex h-14 w-14 items-center justify-center rounded-full ${look.disc} [&_svg]:h-7 [&_svg]:w-7`}>{look.icon}</span>;
}

function Result({ state }: { state: Extract<ReviewPhase, { phase: "result" }> }) {
  return (
    <div role="status" data-outcome={state.outcome} className="flex flex-col items-center gap-3 py-6 text-center">
      <OutcomeMark outcome={state.outcome} />
      <p className="font-bold">{state.title}</p>
      {state.body && <div className="max-w-[40ch] text-sm text-ink-muted">{state.body}</div>}
      {state.actions && <div className="flex flex-wrap justify-center gap-2">{state.actions}</div>}
    </div>
  );
}

function Review({ review }: { review: ReviewDescription }) {
  const t = useCommonTexts();
  const [answers, setAnswers] = useState<Answers>({});
  const requirements = review.requirements ?? [];
  const noChange = review.noChange !== undefined && review.noChange !== null;
  const impact = review.impact ?? [];
  const impactLoading = review.impactLoading ?? false;
  const enabled = confirmEnabled({ noChange, impactLoading, confirmDisabled: review.confirmDisabled ?? false, requirements, answers });
  const answer = (id: string, value: boolean | string) => setAnswers((current) => ({ ...current, [id]: value }));
  const met = metCount(requirements, answers);
  return (
    <div className="flex flex-col gap-4">
      <h3 id={review.summaryId} className="text-lg font-semibold" data-review-summary="">
        {review.summary}
      </h3>
      {review.notices}
      {noChange ? (
        <div className="rounded-md border border-line bg-surface-sunken px-4 py-3 text-sm">{review.noChange}</div>
      ) : (
        (impact.length > 0 || impactLoading) && (
          <section>
            <h4 className="mb-2 text-sm font-medium text-ink-muted">{t.whatChanges}</h4>
            <ul className="divide-y divide-line rounded-md border border-line">
              {impactLoading
                ? Array.from({ length: 3 }, (_, index) => (
                    <li key={index} className="px-4 py-3">
                      <Placeholder />
                    </li>
                  ))
                : impact.map((row) => {
                    const colour = toneColour[row.tone ?? "neutral"];
                    return (
                      <li key={row.id} className="flex items-center gap-3 px-4 py-2.5 text-sm">
                        <span aria-hidden="true" className={`h-2 w-2 shrink-0 rounded-full ${colour.dot}`} />
                        <span className="min-w-0 flex-1">{row.label}</span>
                        <span className={`font-bold tabular-nums ${colour.value}`}>{row.value}</span>
                      </li>
                    );
                  })}
            </ul>
          </section>
        )
      )}
      {review.details}
      {!noChange && requirements.length > 0 && (
        <div className="space-y-3">
          {requirements.map((requirement) =>
            requirement.type === "acknowledge" ? (
              <label key={requirement.id} className="flex items-start gap-2 text-sm">
                <input type="checkbox" className="mt-1" checked={answers[requirement.id] === true} onChange={(event) => answer(requirement.id, event.target.checked)} />
                <span>
                  <span className="font-medium">{requirement.label}</span>
                  {requirement.description && <span className="mt-0.5 block text-ink-muted">{requirement.description}</span>}
                </span>
              </label>
            ) : (
              <div key={requirement.id} className="space-y-1.5 text-sm">
                <label htmlFor={`phrase-${requirement.id}`} className="font-medium">
                  {requirement.label}
                </label>
                <div dir="auto" className="rounded border border-line bg-surface-sunken px-3 py-2 font-medium">
                  {requirement.phrase}
                </div>
                <input
                  id={`phrase-${requirement.id}`}
                  value={typeof answers[requirement.id] === "string" ? (answers[requirement.id] as string) : ""}
                  onChange={(event) => answer(requirement.id, event.target.value)}
                  autoComplete="off"
                  spellCheck={false}
                  dir="auto"
                  aria-describedby={`phrase-hint-${requirement.id}`}
                  data-met={requirementMet(requirement, answers) || undefined}
                  className="block w-full rounded-md border border-line bg-surface px-3 py-2"
                />
                <p id={`phrase-hint-${requirement.id}`} className="text-xs text-ink-muted">
                  {t.typeToConfirm}
                </p>
              </div>
            ),
          )}
        </div>
      )}
      <div className="sticky bottom-0 -mx-1 flex items-center gap-2 border-t border-line bg-surface-raised px-1 pt-3">
        {!noChange && requirements.length > 0 && (
          <span aria-live="polite" className="me-auto text-sm text-ink-muted">
            {t.confirmedOf(formatCount(met) ?? "0", formatCount(requirements.length) ?? "0")}
          </span>
        )}
        <span className="flex-1" />
        <Button variant="ghost" disabled={review.backDisabled} onClick={review.onBack}>
          {review.backLabel ?? t.back}
        </Button>
        <Button variant={review.tone === "danger" ? "danger" : "primary"} className={review.tone === "danger" ? "" : "confirm-animated"} disabled={!enabled} onClick={review.onConfirm}>
          {review.confirmLabel}
        </Button>
      </div>
    </div>
  );
}

export function ChangeReviewPanel({ state, review }: { state: ReviewPhase; review?: ReviewDescription }) {
  const t = useCommonTexts();
  // A review on screen is counted open, so that a lock that ends it can be
  // told after the unlock.
  const reviewing = state.phase === "review" && review !== undefined;
  useEffect(() => (reviewing ? openReview() : undefined), [reviewing]);
  const key = state.phase === "review" ? `review|${review?.requestKey ?? ""}` : state.phase;
  let content: ReactNode;
  switch (state.phase) {
    case "preparing":
      content = <Preparing />;
      break;
    case "unavailable":
      content = (
        <Notice
          tone="danger"
          detail={state.message}
          actions={
            state.retry && (
              <Button size="small" onClick={state.retry}>
                {t.retry}
              </Button>
            )
          }
        />
      );
      break;
    case "review":
      content = review ? <Review review={review} /> : <Preparing />;
      break;
    case "running":
      content = <Running state={state} />;
      break;
    case "result":
      content = <Result state={state} />;
      break;
  }
  return (
    <div key={key} className="panel-enter" data-review-phase={state.phase}>
      {content}
    </div>
  );
}
