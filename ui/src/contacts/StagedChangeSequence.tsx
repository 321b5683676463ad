/**
 * Several contact changes in a row, in one dialog: the change flow of the
 * current action in its automatic mode (previewed at once), with the step
 * title as its heading when there is more than one. Leaving a step through
 * its result's primary button goes to the next; after the last the
 * sequence has finished. Going back or closing the dialog ends it early; a
 * step still running then completes in the background (the flow settles
 * it).
 */
import { useRef, useState } from "react";
import { Dialog } from "../components/Dialog";
import { useRuleStateWatch } from "../operations/OperationsProvider";
import type { ChangeAction, ChangeOutcome, OutcomeState } from "./changes/changeClient";
import { ChangeSubject, ContactChangeFlow } from "./changes/ContactChangeFlow";
import { useContactTexts } from "./texts";
import { removesContacts, sequenceTitle } from "./contactActions";

export interface StagedSequence {
  /** Tells one sequence from the next. */
  id: number;
  actions: ChangeAction[];
  deletions: number;
  /** The one contact every step changes (a list row's removal or restore,
   * its quick edit), named under each step's heading. */
  subject?: ChangeSubject;
}

export interface StagedChangeSequenceProps {
  sequence: StagedSequence;
  onBusy: (busy: boolean) => void;
  /** The sequence ended: after its last step (`finished`), or early after
   * `stepsRun` steps had ended; `removalApplied` tells whether a step that
   * removes contacts ended applied. */
  onEnd: (finished: boolean, stepsRun: number, removalApplied: boolean) => void;
  /** A step's outcome, as soon as it is known (before its result is left,
   * or in the background after the dialog closed). */
  onOutcome?: (action: ChangeAction, outcome: ChangeOutcome) => void;
}

/** "Edit (step n of m)" with each number in its own isolated run. */
function stepTitle(template: string, step: number, total: number): string {
  const isolate = (n: number) => `\u2066${n.toLocaleString("en-US")}\u2069`;
  return template.replace("{step}", isolate(step)).replace("{total}", isolate(total));
}

export function StagedChangeSequence({ sequence, onBusy, onEnd, onOutcome }: StagedChangeSequenceProps) {
  const t = useContactTexts();
  const rules = useRuleStateWatch();
  const [index, setIndex] = useState(0);
  const removalApplied = useRef(false);
  const action = sequence.actions[index];
  if (action === undefined) return null;
  const total = sequence.actions.length;
  const title = t[sequenceTitle(action, total)];
  const next = (state: OutcomeState) => {
    if (removesContacts(action) && state === "Applied") removalApplied.current = true;
    if (index + 1 < total) setIndex(index + 1);
    else onEnd(true, total, removalApplied.current);
  };
  const leave = () => onEnd(false, index, removalApplied.current);
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open) leave();
      }}
      title={title}
    >
      <div data-staged-sequence={sequence.id} data-step={index + 1} data-steps={total}>
        <ContactChangeFlow
          key={`${sequence.id}:${index}`}
          action={action}
          revision={rules.state?.revision ?? null}
          automatic
          {...(total > 1 ? { heading: stepTitle(t.stepTitle, index + 1, total) } : {})}
          {...(sequence.subject ? { subject: sequence.subject } : {})}
          onBack={leave}
          onDone={(_, state) => next(state)}
          onBusy={onBusy}
          onOutcome={(outcome) => onOutcome?.(action, outcome)}
        />
      </div>
    </Dialog>
  );
}
