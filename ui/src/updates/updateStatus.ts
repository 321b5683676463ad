/**
 * The update status as the backend answers it (camelCase fields), and the
 * pure rules of the updates interface: reading a reply, merging a progress
 * event, an action's failure, sizes and percentages, the card's status line,
 * the dialog's buttons and the preferences button's dot.
 */
import { convertTimestamp } from "../components/format";
import { UPDATE_ERROR_CODES, UpdateErrorCode } from "../client/errors";

export const UPDATE_PHASES = ["idle", "checking", "upToDate", "available", "downloading", "ready", "installPending", "failed"] as const;
export type UpdatePhase = (typeof UPDATE_PHASES)[number];

export interface UpdateInfo {
  version: string;
  notes: string | null;
  pubDate: string | null;
}

export interface UpdateStatus {
  currentVersion: string;
  lastCheckedAt: string | null;
  phase: UpdatePhase;
  info: UpdateInfo | null;
  received: number;
  total: number | null;
  code: UpdateErrorCode | null;
  dismissed: boolean;
}

export const INITIAL_UPDATE_STATUS: UpdateStatus = {
  currentVersion: "1.0.0",
  lastCheckedAt: null,
  phase: "idle",
  info: null,
  received: 0,
  total: null,
  code: null,
  dismissed: false,
};

const isText = (value: unknown): value is string => typeof value === "string";
const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

/** The status of a reply, or null when the reply is not a status. */
export function parseUpdateStatus(value: unknown): UpdateStatus | null {
  if (typeof value !== "object" || value === null) return null;
  const body = value as Record<string, unknown>;
  if (!isText(body.currentVersion) || !(UPDATE_PHASES as readonly unknown[]).includes(body.phase)) return null;
  if (!isCount(body.received) || !(body.total === null || isCount(body.total)) || typeof body.dismissed !== "boolean") return null;
  let info: UpdateInfo | null = null;
  if (body.info !== null) {
    if (typeof body.info !== "object" || body.info === undefined) return null;
    const raw = body.info as Record<string, unknown>;
    if (!isText(raw.version)) return null;
    info = { version: raw.version, notes: isText(raw.notes) ? raw.notes : null, pubDate: isText(raw.pubDate) ? raw.pubDate : null };
  }
  const code = (UPDATE_ERROR_CODES as readonly unknown[]).includes(body.code) ? (body.code as UpdateErrorCode) : null;
  return {
    currentVersion: body.currentVersion,
    lastCheckedAt: isText(body.lastCheckedAt) ? body.lastCheckedAt : null,
    phase: body.phase as UpdatePhase,
    info,
    received: body.received,
    total: body.total as number | null,
    code,
    dismissed: body.dismissed,
  };
}

/** A progress event changes only a downloading status. */
export function mergeProgress(status: UpdateStatus, event: unknown): UpdateStatus {
  if (status.phase !== "downloading" || typeof event !== "object" || event === null) return status;
  const { received, total } = event as Record<string, unknown>;
  if (!isCount(received) || !(total === null || isCount(total))) return status;
  return { ...status, received, total: total as number | null };
}

/** An action's failure keeps the status but shows the code: the phase
 * becomes "failed", except that "ready" stays ready. */
export function failedAction(status: UpdateStatus, code: UpdateErrorCode): UpdateStatus {
  return { ...status, phase: status.phase === "ready" ? "ready" : "failed", code };
}

const grouping = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat("en-US", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

/** Below 1,048,576 bytes: KB rounded up; from there: MB with one decimal. */
export function formatUpdateSize(bytes: number): { value: string; unit: "KB" | "MB" } {
  if (bytes < 1048576) return { value: grouping.format(Math.ceil(bytes / 1024)), unit: "KB" };
  return { value: oneDecimal.format(bytes / 1048576), unit: "MB" };
}

/** 100 × received / total rounded down, at most 100; null without a total above 0. */
export function downloadPercent(received: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(100, Math.floor((100 * received) / total));
}

/** The release date: a 10-character date as day/month/year, anything else
 * through the timestamp display. */
export function releasedText(pubDate: string): string {
  const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(pubDate);
  if (date && pubDate.length === 10) return `${date[3]}/${date[2]}/${date[1]}`;
  return convertTimestamp(pubDate);
}

export type CardStatus =
  | { kind: "checking" }
  | { kind: "failed"; code: UpdateErrorCode }
  | { kind: "upToDate" }
  | { kind: "available"; version: string }
  | { kind: "downloading" }
  | { kind: "ready" }
  | { kind: "installPending" }
  | { kind: "notChecked" };

/** The card's headline, first match wins. */
export function cardStatus(status: UpdateStatus, checking: boolean): CardStatus {
  if (checking || status.phase === "checking") return { kind: "checking" };
  if (status.phase === "failed" || (status.code !== null && status.phase !== "ready")) return { kind: "failed", code: status.code ?? "UNKNOWN" };
  switch (status.phase) {
    case "upToDate":
      return { kind: "upToDate" };
    case "available":
      return { kind: "available", version: status.info?.version ?? "" };
    case "downloading":
      return { kind: "downloading" };
    case "ready":
      return { kind: "ready" };
    case "installPending":
      return { kind: "installPending" };
    default:
      return { kind: "notChecked" };
  }
}

/** The dialog's footer buttons, in order. */
export function dialogButtons(phase: UpdatePhase): ("cancelDownload" | "later" | "updateNow" | "installNow" | "tryAgain")[] {
  if (phase === "installPending") return [];
  const buttons: ("cancelDownload" | "later" | "updateNow" | "installNow" | "tryAgain")[] = [phase === "downloading" ? "cancelDownload" : "later"];
  if (phase === "available") buttons.push("updateNow");
  if (phase === "ready") buttons.push("installNow");
  if (phase === "failed") buttons.push("tryAgain");
  return buttons;
}

/** The dot on the preferences button. */
export function showUpdateDot(status: UpdateStatus, dismissedThisRun: boolean): boolean {
  return (status.phase === "available" || status.phase === "ready") && !status.dismissed && !dismissedThisRun;
}

/** Phases in which a check from the interface opens the dialog. */
export function checkOpensDialog(phase: UpdatePhase): boolean {
  return phase === "available" || phase === "downloading" || phase === "ready" || phase === "installPending";
}
