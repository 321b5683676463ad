/**
 * The confirmation gating of the change review panel: which requirements
 * are met and whether the confirm button may be pressed. A phrase is met
 * only by the exact text (no trimming, no case folding).
 */

export type RequirementRule = { type: "acknowledge"; id: string } | { type: "phrase"; id: string; phrase: string };

/** Answers by requirement id: a ticked box or the typed text. */
export type Answers = Readonly<Record<string, boolean | string | undefined>>;

export function requirementMet(requirement: RequirementRule, answers: Answers): boolean {
  const answer = answers[requirement.id];
  return requirement.type === "acknowledge" ? answer === true : answer === requirement.phrase;
}

export function metCount(requirements: readonly RequirementRule[], answers: Answers): number {
  return requirements.filter((requirement) => requirementMet(requirement, answers)).length;
}

export interface GateInput {
  noChange: boolean;
  impactLoading: boolean;
  confirmDisabled: boolean;
  requirements: readonly RequirementRule[];
  answers: Answers;
}

export function confirmEnabled({ noChange, impactLoading, confirmDisabled, requirements, answers }: GateInput): boolean {
  return !noChange && !impactLoading && !confirmDisabled && metCount(requirements, answers) === requirements.length;
}
