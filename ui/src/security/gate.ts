/** What the security gate shows for a provider state. */

export interface SecurityStatus {
  workspace: "uninitialized" | "locked" | "unlocked";
  recovery_kit_confirmed: boolean;
}

export type GateView = "kit" | "read-error" | "reading" | "first-run" | "unlock" | "application" | "unconfirmed-kit";

export function gateView(kitWaiting: boolean, status: SecurityStatus | null, readError: boolean): GateView {
  if (kitWaiting) return "kit";
  if (!status) return readError ? "read-error" : "reading";
  if (status.workspace === "uninitialized") return "first-run";
  if (status.workspace === "locked") return "unlock";
  return status.recovery_kit_confirmed ? "application" : "unconfirmed-kit";
}

export function parseSecurityStatus(value: unknown): SecurityStatus | null {
  if (typeof value !== "object" || value === null) return null;
  const reply = value as Record<string, unknown>;
  const workspace = reply.workspace;
  if (workspace !== "uninitialized" && workspace !== "locked" && workspace !== "unlocked") return null;
  return { workspace, recovery_kit_confirmed: reply.recovery_kit_confirmed === true };
}
