import { describe, expect, it } from "vitest";
import { initialStatus, ReevaluationState } from "../operations/operationStatus";
import type { OperationStep } from "../operations/operationStore";
import {
  adoptionOffered,
  canStart,
  errorKey,
  headingKey,
  historyFilter,
  mergeCounts,
  outcomeKey,
  parseHistoryRow,
  parseReevaluationDetail,
  rememberRevision,
} from "./reevaluationRules";

const HANDLE = "ab".repeat(24);
const state = (changes: Partial<ReevaluationState> = {}): ReevaluationState => ({
  running_rule_version: "v2",
  active_rule_version: "v2",
  reevaluation_required: false,
  adoption_available: false,
  revision: "9",
  ...changes,
});
const idle: OperationStep = { name: "idle" };
const running: OperationStep = { name: "running", handle: HANDLE, kind: "rebuild", status: initialStatus(HANDLE, "rebuild") };
const ended = (phase: "completed" | "cancelled" | "failed", code: string): OperationStep => ({
  name: "outcome",
  handle: HANDLE,
  kind: "rebuild",
  status: { ...initialStatus(HANDLE, "rebuild"), phase },
  outcome: { phase, code },
});
const unobserved: OperationStep = { name: "unobserved", handle: HANDLE, kind: "rebuild", code: "HOST_UNAVAILABLE" };

describe("the re-evaluation controls", () => {
  it.each([
    [running, state(), "running"],
    [ended("completed", "REEVALUATION_COMPLETED"), state(), "outcomeTitle"],
    [unobserved, state(), "attention"],
    [idle, null, "loading"],
    [idle, state({ reevaluation_required: true }), "required"],
    [idle, state(), "current"],
  ])("the heading of %j with %j is %s", (step, rules, expected) => {
    expect(headingKey(step, rules)).toBe(expected);
  });

  it.each([
    ["completed", "REEVALUATION_COMPLETED", "completed"],
    ["cancelled", "REEVALUATION_CANCELLED", "cancelled"],
    // The phase comes first: a cancelled run says so whatever its code.
    ["cancelled", "VIEW_STALE", "cancelled"],
    ["failed", "COMMIT_OUTCOME_UNKNOWN", "unknownOutcome"],
    ["failed", "VIEW_STALE", "stale"],
    ["failed", "REEVALUATION_RULES_UNCHANGED", "unchanged"],
    ["failed", "JOB_PANICKED", "failed"],
  ] as const)("an outcome %s with %s reads %s", (phase, code, expected) => {
    expect(outcomeKey({ phase, code })).toBe(expected);
  });

  it.each([
    ["WORKSPACE_BUSY", "busy"],
    ["JOB_IN_PROGRESS", "busy"],
    ["JOB_OUTCOME_PENDING", "busy"],
    ["VIEW_STALE", "stale"],
    ["REEVALUATION_RULES_UNCHANGED", "unchanged"],
    ["INVALID_REEVALUATION_REQUEST", "failed"],
    ["APP_CLOSING", "failed"],
  ])("a refusal %s reads %s", (code, expected) => {
    expect(errorKey(code)).toBe(expected);
  });

  it("offers adoption only while idle, with no re-evaluation required and adoption available", () => {
    expect(adoptionOffered(idle, state({ adoption_available: true }))).toBe(true);
    expect(adoptionOffered(idle, state({ adoption_available: true, reevaluation_required: true }))).toBe(false);
    expect(adoptionOffered(idle, state())).toBe(false);
    expect(adoptionOffered(running, state({ adoption_available: true }))).toBe(false);
    expect(adoptionOffered(idle, null)).toBe(false);
  });

  it("starts only with the state read, nothing in flight and no job shown", () => {
    expect(canStart(idle, state(), false)).toBe(true);
    expect(canStart(idle, null, false)).toBe(false);
    expect(canStart(idle, state(), true)).toBe(false);
    for (const step of [running, ended("cancelled", "X"), unobserved]) expect(canStart(step, state(), false)).toBe(false);
  });
});

describe("the re-evaluation history", () => {
  it("sends an empty filter for any trigger, and restarts only when a remembered revision changes", () => {
    expect(historyFilter("")).toEqual({});
    expect(historyFilter("ExplicitRebuild")).toEqual({ trigger: "ExplicitRebuild" });
    const start = { revision: null, changes: 0 };
    const first = rememberRevision(start, "4");
    expect(first).toEqual({ revision: "4", changes: 0 });
    expect(rememberRevision(first, "")).toBe(first);
    expect(rememberRevision(first, null)).toBe(first);
    expect(rememberRevision(first, "4")).toBe(first);
    expect(rememberRevision(first, "5")).toEqual({ revision: "5", changes: 1 });
    expect(rememberRevision(start, null)).toBe(start);
  });

  it("keeps a row's reference as it came", () => {
    const parsed = parseHistoryRow({ evaluation_ref: { kind: "Legacy", id: 3 }, finished_at: "x", trigger: "ExplicitRebuild", transactions_evaluated: 40000, phones_evaluated: 2 });
    expect(parsed.evaluation_ref).toEqual({ kind: "Legacy", id: 3 });
    expect(parsed.transactions_evaluated).toBe(40000);
  });

  it("merges the counts by account, status and conflict state in the order met; a side never recorded stays a dash", () => {
    const count = (account_id: number, status: string, conflict_state: string, side: string, record_count: number) => ({
      account_id,
      account: `ACC-${account_id}`,
      label: null,
      role: "Current",
      status,
      conflict_state,
      side,
      record_count,
    });
    const detail = parseReevaluationDetail({
      trigger: "ExplicitRebuild",
      counts: [
        count(1, "Unmatched", "", "Before", 10),
        count(1, "Conflict", "Unresolved", "Before", 2),
        count(1, "Unmatched", "", "After", 8),
        count(2, "Matched", "", "After", 5),
        count(1, "Conflict", "Resolved", "After", 2),
      ],
    });
    expect(mergeCounts(detail.counts).map(({ account_id, status, conflict_state, before, after }) => [account_id, status, conflict_state, before, after])).toEqual([
      [1, "Unmatched", "", 10, 8],
      [1, "Conflict", "Unresolved", 2, null],
      [2, "Matched", "", null, 5],
      [1, "Conflict", "Resolved", null, 2],
    ]);
    expect(() => parseReevaluationDetail({ counts: [] })).toThrow();
  });
});
