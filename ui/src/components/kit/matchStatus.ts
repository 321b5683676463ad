/**
 * The match status of a committed row or explanation, as the match-status
 * badge shows it: which glyph, which colour role and which label.
 */

export type MatchStatusName = "Matched" | "Unmatched" | "Conflict" | "NotMatchable" | "NotApplicable";
export type ConflictState = "Unresolved" | "Resolved" | "NeedsReview";

export type MatchStatus = { kind: "not-current" } | { kind: "status"; status: MatchStatusName; conflict: ConflictState | null };

const STATUSES: readonly string[] = ["Matched", "Unmatched", "Conflict", "NotMatchable", "NotApplicable"];
const CONFLICT_STATES: readonly string[] = ["Unresolved", "Resolved", "NeedsReview"];

/** null when the status is none of the five (the caller shows a dash). */
export function matchStatusOf(source: { current?: unknown; status?: unknown; conflict_state?: unknown }): MatchStatus | null {
  if (source.current === false) return { kind: "not-current" };
  if (typeof source.status !== "string" || !STATUSES.includes(source.status)) return null;
  const status = source.status as MatchStatusName;
  const conflict = status === "Conflict" && typeof source.conflict_state === "string" && CONFLICT_STATES.includes(source.conflict_state) ? (source.conflict_state as ConflictState) : null;
  return { kind: "status", status, conflict };
}

export type BadgeGlyph = "dotted-ring" | "check-disc" | "ring" | "ring-bars" | "two-rings" | "dashed-ring" | "dash";
export type BadgeRole = "matched" | "unmatched" | "conflict" | "not-matchable" | "not-applicable";
export type BadgeLabel = "notCurrent" | "matched" | "unmatched" | "needsReview" | "conflict" | "notMatchable" | "notApplicable" | "outgoing";

export interface BadgeLook {
  glyph: BadgeGlyph;
  role: BadgeRole;
  label: BadgeLabel;
  decided: boolean;
}

/** An outgoing transaction needs no matching and is labelled so. */
export function isOutgoing(direction: string | null | undefined): boolean {
  return direction === "مدين" || direction === "Debit";
}

export function badgeLook(status: MatchStatus, direction?: string | null): BadgeLook {
  if (status.kind === "not-current") return { glyph: "dotted-ring", role: "not-matchable", label: "notCurrent", decided: false };
  switch (status.status) {
    case "Matched":
      return { glyph: "check-disc", role: "matched", label: "matched", decided: false };
    case "Unmatched":
      return { glyph: "ring", role: "unmatched", label: "unmatched", decided: false };
    case "Conflict":
      if (status.conflict === "Resolved") return { glyph: "check-disc", role: "matched", label: "matched", decided: true };
      if (status.conflict === "NeedsReview") return { glyph: "ring-bars", role: "conflict", label: "needsReview", decided: false };
      return { glyph: "two-rings", role: "conflict", label: "conflict", decided: false };
    case "NotMatchable":
      return { glyph: "dashed-ring", role: "not-matchable", label: "notMatchable", decided: false };
    case "NotApplicable":
      return { glyph: "dash", role: "not-applicable", label: isOutgoing(direction) ? "outgoing" : "notApplicable", decided: false };
  }
}
