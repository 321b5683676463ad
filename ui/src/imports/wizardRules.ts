/**
 * The wizard's rules that need no screen: the reason saving is disabled,
 * the state of each phase of the check, and the lines of the
 * acknowledgement panel.
 */
import { folderRefusal, normalizeSecurityError } from "../security/securityErrors";
import type { FolderRefusal } from "../security/securityErrors";
import { ATTEMPT_PHASES, AckState, FindingRow, ImportError, PREVIEW_STATES } from "./importTypes";
import type { FindingGroup } from "./previewTypes";

const PHONE_CODES = ["PHONE_INVALID", "PHONE_UNSUPPORTED", "PHONE_AMBIGUOUS"];

export interface SaveGate {
  eligible: boolean;
  acks: AckState;
  busy: boolean;
  commitAllowed: boolean;
}

export type SaveReason = { kind: "blocked" } | { kind: "acks"; remaining: number } | { kind: "busy" } | { kind: "notAllowed" } | null;

/** The reason saving is disabled, the first that applies; null when
 * saving is open. */
export function saveReason(gate: SaveGate): SaveReason {
  if (!gate.eligible) return { kind: "blocked" };
  if (!gate.acks.complete) {
    const remaining = gate.acks.required.filter((code) => !gate.acks.acknowledged.includes(code)).length;
    return { kind: "acks", remaining: Math.max(1, remaining) };
  }
  if (gate.busy) return { kind: "busy" };
  if (!gate.commitAllowed) return { kind: "notAllowed" };
  return null;
}

type PhaseState = "done" | "running" | "waiting";

/** The four phases with the state of each: the current phase is the
 * status's (identifying when unknown); all are done once the file is
 * sealed. */
export function phaseStates(phase: string | null, state: string | null): Array<{ phase: (typeof ATTEMPT_PHASES)[number]; state: PhaseState }> {
  const shown = ATTEMPT_PHASES.slice(0, 4);
  const sealed = state !== null && (PREVIEW_STATES as readonly string[]).includes(state);
  const current = Math.max(0, shown.indexOf(phase as (typeof shown)[number]));
  return shown.map((name, index) => ({ phase: name, state: sealed || index < current ? "done" : index === current ? "running" : "waiting" }));
}

/** The places a code covers among the loaded rows (at least 1 per row). */
function rowCount(code: string, rows: readonly FindingRow[]): number {
  return rows.filter((row) => row.code === code).reduce((sum, row) => sum + Math.max(1, row.count), 0);
}

/** A code's count: the places of its Warning group, else of any group of
 * that code, else of the loaded rows of that code. */
export function codeCount(code: string, rows: readonly FindingRow[], groups: readonly FindingGroup[]): number {
  const group = groups.find((g) => g.code === code && g.severity === "Warning") ?? groups.find((g) => g.code === code);
  return group ? group.items : rowCount(code, rows);
}

export interface AckLine {
  key: string;
  codes: string[];
  title: string;
  count: number;
  breakdown: Array<{ code: string; count: number }>;
  acknowledged: boolean;
}

/** One line per required code, the phone codes merged into one line
 * placed where the first of them stands. */
export function acknowledgementLines(
  acks: AckState,
  rows: readonly FindingRow[],
  groups: readonly FindingGroup[],
  titleOf: (code: string) => string,
  phoneTitle: string,
): AckLine[] {
  const lines: AckLine[] = [];
  const done = (code: string) => acks.acknowledged.includes(code);
  const phones = acks.required.filter((code) => PHONE_CODES.includes(code));
  for (const code of acks.required) {
    if (PHONE_CODES.includes(code)) {
      if (code !== phones[0]) continue;
      const breakdown = phones.map((phone) => ({ code: phone, count: codeCount(phone, rows, groups) }));
      lines.push({
        key: "phones",
        codes: phones,
        title: phoneTitle,
        count: breakdown.reduce((sum, part) => sum + part.count, 0),
        breakdown: breakdown.filter((part) => part.count > 0),
        acknowledged: phones.every(done),
      });
      continue;
    }
    lines.push({ key: code, codes: [code], title: titleOf(code), count: codeCount(code, rows, groups), breakdown: [], acknowledged: done(code) });
  }
  return lines;
}

export const EXAMPLE_PLACES = 6;

/** Where a line's findings appear among the loaded rows: each distinct
 * place once with its counts summed (at least 1 per row), in the order
 * first seen; null when no row of the codes is loaded. */
export function examplePlaces(codes: readonly string[], rows: readonly FindingRow[], placeOf: (row: FindingRow) => string): { places: Array<{ text: string; count: number }>; more: boolean } | null {
  const counts = new Map<string, number>();
  for (const row of rows) {
    if (!codes.includes(row.code)) continue;
    const text = placeOf(row);
    counts.set(text, (counts.get(text) ?? 0) + Math.max(1, row.count));
  }
  if (counts.size === 0) return null;
  const places = [...counts].map(([text, count]) => ({ text, count }));
  return { places: places.slice(0, EXAMPLE_PLACES), more: places.length > EXAMPLE_PLACES };
}

/** "Row 5 (×3) · Row 9", with " …" after the sixth place. */
export function examplesText(examples: { places: Array<{ text: string; count: number }>; more: boolean }): string {
  return examples.places.map((place) => (place.count > 1 ? `${place.text} (×${place.count})` : place.text)).join(" · ") + (examples.more ? " …" : "");
}


export type ShownPhase = "identifying" | "staging" | "classifying" | "sealing";

/** The phase a failure is told to have happened in: its step when the step
 * names one of the four phases; else the phase the attempt's status was in
 * when it failed (the backend names its steps by their stage, such as
 * "identify" or "stage_transactions", each of which runs within one phase);
 * else none ("an unknown step"). */
export function failedPhase(step: string | null | undefined, statusPhase: string | null | undefined): ShownPhase | null {
  const shown: readonly string[] = ATTEMPT_PHASES.slice(0, 4);
  if (step && shown.includes(step)) return step as ShownPhase;
  if (step && statusPhase && shown.includes(statusPhase)) return statusPhase as ShownPhase;
  return null;
}

/** The folder of Tovren's own that kept an import from starting (the
 * staging folder, changed since the unlock), named as the security screens
 * name it: what happened, the folder, what to do and the command. Undefined
 * for any other failure: the file itself is then what the failure is about. */
export function importFolderRefusal(error: ImportError | null, language: "en" | "ar"): FolderRefusal | undefined {
  if (error === null || error.code !== "ANCHOR_ROOT_UNPROTECTED") return undefined;
  return folderRefusal(normalizeSecurityError(error), language);
}
