/**
 * The one export session of the application: it freezes the scope when it
 * is opened (the page's results filter, or one committed statement import),
 * lets the backend show the save dialog and hand back a destination token,
 * starts the job, follows it every 500 ms, cancels it, and keeps the
 * outcome until the user resets. It lives outside every page, so an export
 * goes on while the user moves between pages.
 *
 * Invariants:
 * - The job poll has a generation (raised by every start of polling, by
 *   reset and by dispose); replies of an older generation are dropped.
 * - One start request at a time (the submitting flag); a reset is refused
 *   while a request is out or a job may be running (choosing, running,
 *   unobserved), so an export in flight cannot be abandoned from here.
 * - Status reads and outcome reads each tolerate five failures in a row;
 *   the sixth makes the step unobserved (the handle is kept). JOB_NOT_FOUND
 *   ends the session as failed at once.
 * - The panel never sees a path: only the token and the file name the
 *   backend answered.
 */
import { normalizeExportError } from "../client/errors";
import type { Invoker } from "../client/invoke";
import { Poller } from "../client/poller";
import type { OperationEntry } from "../operations/operationEffects";

export const EXPORT_POLL_MS = 500;
export const TOLERATED_EXPORT_FAILURES = 5;

export type ExportKind = "filtered" | "import";

/** What a page asks the panel to export: its results filter with the scope
 * revision, or one committed statement import. */
export type ExportOpenRequest =
  | { kind: "filtered"; filter: Readonly<Record<string, unknown>>; revision: string }
  | { kind: "import"; importId: number };

/** The steps of a running export job, as its status names them: its rows
 * read, the workbook written, the workbook read back and verified, the file
 * moved onto its destination. */
export const EXPORT_JOB_STEPS = ["reading", "writing", "verifying", "publishing"] as const;
export type ExportJobStep = (typeof EXPORT_JOB_STEPS)[number];

/** The step a status names; null before the job has counted its work (or
 * for a name this version does not know). */
export function exportJobStep(value: unknown): ExportJobStep | null {
  return typeof value === "string" && (EXPORT_JOB_STEPS as readonly string[]).includes(value) ? (value as ExportJobStep) : null;
}

export type ExportStep =
  | { name: "idle" }
  | { name: "notice" }
  | { name: "choosing" }
  | { name: "overwrite"; token: string; fileName: string }
  /** `done` of `total` units of the job's whole work (`total` null until it
   * is known), in its step `jobStep`. */
  | { name: "running"; handle: string; done: number; total: number | null; phase: string; jobStep: ExportJobStep | null }
  | { name: "unobserved"; handle: string; code: string }
  | { name: "done"; code: string }
  | { name: "failed"; code: string; detail?: string };

export interface ImportScopeCounts {
  total_rows: number;
  new: number;
  duplicate: number;
  in_file_duplicate: number;
  empty_rows: number;
  distinct_transactions: number;
}

export interface ImportScope {
  import_id: number;
  file_name: string;
  counts: ImportScopeCounts;
  has_stale: boolean;
  row_limit_exceeded: boolean;
  max_data_rows: number;
}

export interface ExportSnapshot {
  step: ExportStep;
  kind: ExportKind;
  /** The frozen results filter with `revision` (filtered kind only). */
  filter: Readonly<Record<string, unknown>> | null;
  importId: number | null;
  importScope: ImportScope | null;
  importLoading: boolean;
  importError: string | null;
  submitting: boolean;
  /** The user closed the sheet while the session goes on. */
  hidden: boolean;
  /** The results filter of the page now shown, when a page reports one. */
  pageFilter: Readonly<Record<string, unknown>> | null;
  /** The name of the file the job writes, once it started (the dialog's
   * name, else the fallback label). */
  destination: string | null;
  /** The transactions of the frozen results filter at its revision, as the
   * results page counts them; null until read, or when they cannot be. */
  scopeRows: number | null;
}

export type ExportResult =
  | { kind: "none" }
  | { kind: "waiting"; code: string }
  | { kind: "success" }
  | { kind: "cancelled" }
  | { kind: "refused"; code: string }
  | { kind: "failed"; code: string };

export const REFUSAL_CODES: readonly string[] = [
  "EXPORT_EMPTY",
  "EXPORT_SCOPE_MISMATCH",
  "ACCOUNT_SCOPE_REQUIRED",
  "EXPORT_LIMIT_EXCEEDED",
  "MATCH_STATE_NOT_CURRENT",
  "WORKSPACE_BUSY",
  "INVALID_FILTER",
  "EXPORT_IMPORT_KIND_UNSUPPORTED",
  "NOT_FOUND",
  "RESPONSE_TOO_LARGE",
  "EXPORT_DESTINATION_EXPIRED",
  "HOST_UNAVAILABLE",
];

const WAITING_CODES: readonly string[] = ["JOB_IN_PROGRESS", "JOB_OUTCOME_PENDING"];

/** The destination appeared between the choice and the publication. */
export const DESTINATION_EXISTS = "EXPORT_DESTINATION_EXISTS";

/** Refusals that another try of the same scope can only meet again: the
 * outcome offers to close, not to retry. */
export const FINAL_REFUSALS: readonly string[] = ["EXPORT_EMPTY"];

/** The failed step of a refusal, with what a refused destination lacks
 * (the body's `detail`) for the panel to say. */
function failedStep(code: string, failure: unknown): ExportStep {
  const detail = isObject(failure) && typeof failure.detail === "string" ? failure.detail : undefined;
  return detail !== undefined && code === "EXPORT_DESTINATION_UNSUPPORTED" ? { name: "failed", code, detail } : { name: "failed", code };
}

export function exportResult(step: ExportStep): ExportResult {
  if (step.name !== "done" && step.name !== "failed") return { kind: "none" };
  const { code } = step;
  if (WAITING_CODES.includes(code)) return { kind: "waiting", code };
  if (step.name === "done" && code === "EXPORT_COMPLETED") return { kind: "success" };
  if (step.name === "done" && code === "EXPORT_CANCELLED") return { kind: "cancelled" };
  if (REFUSAL_CODES.includes(code)) return { kind: "refused", code };
  return { kind: "failed", code };
}

const LIVE_PHASES = ["running", "cancelling", "publishing", "finalizing"];

/** The export's entry in the operations indicator; null when there is
 * nothing to show (idle, success, cancelled, waiting). */
export function exportEntry(step: ExportStep): OperationEntry | null {
  const base = { kind: "export", area: "transactions" } as const;
  switch (step.name) {
    case "choosing":
      return { ...base, phase: "running" };
    case "unobserved":
      return { ...base, phase: "attention" };
    case "running":
      return LIVE_PHASES.includes(step.phase) ? { ...base, phase: "running", progress: { done: step.done, total: step.total } } : { ...base, phase: "attention" };
    case "notice":
    case "overwrite":
      return { ...base, phase: "waiting" };
    default: {
      const result = exportResult(step);
      return result.kind === "refused" || result.kind === "failed" ? { ...base, phase: "attention" } : null;
    }
  }
}

/** True while the job may exist in the backend or a request is out. */
export function exportInProgress(step: ExportStep): boolean {
  return step.name === "choosing" || step.name === "overwrite" || step.name === "running" || step.name === "unobserved";
}

/** A deep, read-only copy of `value` without members that hold no value. */
function frozenCopy(value: unknown): unknown {
  if (Array.isArray(value)) return Object.freeze(value.filter((item) => item !== undefined).map(frozenCopy));
  if (typeof value === "object" && value !== null) {
    const copy: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) if (member !== undefined) copy[key] = frozenCopy(member);
    return Object.freeze(copy);
  }
  return value;
}

/** The frozen snapshot of a page's results filter, `revision` included. */
export function freezeFilter(filter: Readonly<Record<string, unknown>>, revision: string): Readonly<Record<string, unknown>> {
  return frozenCopy({ ...filter, revision }) as Readonly<Record<string, unknown>>;
}

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (typeof value === "object" && value !== null) {
    const sorted: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) {
      const member = (value as Record<string, unknown>)[key];
      if (member !== undefined) sorted[key] = canonical(member);
    }
    return sorted;
  }
  return value;
}

/** Whether the page's filter now differs from the snapshot, compared as
 * text with `revision` left out. */
export function filterDrifted(snapshot: Readonly<Record<string, unknown>>, page: Readonly<Record<string, unknown>>): boolean {
  const { revision: _snapshotRevision, ...frozen } = snapshot;
  const { revision: _pageRevision, ...shown } = page;
  return JSON.stringify(canonical(frozen)) !== JSON.stringify(canonical(shown));
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const whole = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

class MalformedReply extends Error {
  readonly code = "HOST_UNAVAILABLE";
}

export function parseImportScope(value: unknown): ImportScope {
  if (!isObject(value) || typeof value.import_id !== "number") throw new MalformedReply("export import scope");
  const counts = isObject(value.counts) ? value.counts : {};
  return {
    import_id: value.import_id,
    file_name: typeof value.file_name === "string" ? value.file_name : "",
    counts: {
      total_rows: whole(counts.total_rows),
      new: whole(counts.new),
      duplicate: whole(counts.duplicate),
      in_file_duplicate: whole(counts.in_file_duplicate),
      empty_rows: whole(counts.empty_rows),
      distinct_transactions: whole(counts.distinct_transactions),
    },
    has_stale: value.has_stale === true,
    row_limit_exceeded: value.row_limit_exceeded === true,
    max_data_rows: whole(value.max_data_rows),
  };
}

/** One read of the job: its status and, once it has ended, its outcome. */
type JobRead =
  | { kind: "status"; status: Record<string, unknown> }
  | { kind: "status-failed"; code: string }
  | { kind: "outcome"; status: Record<string, unknown>; outcome: unknown }
  | { kind: "outcome-failed"; status: Record<string, unknown>; code: string };

const IDLE: ExportStep = { name: "idle" };

const INITIAL: ExportSnapshot = {
  step: IDLE,
  kind: "filtered",
  filter: null,
  importId: null,
  importScope: null,
  importLoading: false,
  importError: null,
  submitting: false,
  hidden: false,
  pageFilter: null,
  destination: null,
  scopeRows: null,
};

export class ExportSession {
  private snapshotValue: ExportSnapshot = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly poll: Poller<JobRead>;
  private pollHandle = "";
  private statusFailures = 0;
  private outcomeFailures = 0;
  private selection = 0;
  private disposed = false;

  constructor(private readonly invoke: Invoker) {
    this.poll = new Poller<JobRead>({
      read: () => this.readJob(this.pollHandle),
      interval: EXPORT_POLL_MS,
      tolerate: Infinity,
      onReply: (read) => this.onJobRead(read),
    });
  }

  get snapshot(): ExportSnapshot {
    return this.snapshotValue;
  }

  /** The poll's generation (raised by every start of polling and by reset). */
  get pollGeneration(): number {
    return this.poll.generation;
  }

  /** A reset is allowed: nothing is being sent and no job may be running. */
  get canReset(): boolean {
    const { step, submitting } = this.snapshotValue;
    return !submitting && step.name !== "choosing" && step.name !== "running" && step.name !== "unobserved";
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /**
   * The entry point of every page: in idle opens the session on the scope
   * (the notice step); otherwise shows the sheet of the session that is
   * already open, whatever its scope.
   */
  open(request: ExportOpenRequest): void {
    if (this.disposed) return;
    const { step, submitting } = this.snapshotValue;
    if (step.name !== "idle" || submitting) {
      this.show();
      return;
    }
    const selection = ++this.selection;
    if (request.kind === "filtered") {
      this.set({ ...INITIAL, pageFilter: this.snapshotValue.pageFilter, kind: "filtered", filter: freezeFilter(request.filter, request.revision), step: { name: "notice" } });
      this.countScope(request.filter, request.revision, selection);
      return;
    }
    this.set({ ...INITIAL, pageFilter: this.snapshotValue.pageFilter, kind: "import", step: { name: "notice" } });
    this.selectImport(request.importId);
  }

  /** Shows the sheet again (the session itself is unchanged). */
  show(): void {
    if (this.snapshotValue.hidden) this.set({ hidden: false });
  }

  /** Hides the sheet; the session goes on. */
  hide(): void {
    if (!this.snapshotValue.hidden) this.set({ hidden: true });
  }

  /** What closing the sheet does: a reset once there is a result other than
   * waiting, or while nothing was started yet (the notice, or the question
   * whether to replace a chosen file), when a reset is allowed; otherwise
   * the sheet is only hidden and the session goes on. */
  close(): void {
    const { step } = this.snapshotValue;
    const result = exportResult(step);
    const unstarted = step.name === "notice" || step.name === "overwrite";
    if ((unstarted || (result.kind !== "none" && result.kind !== "waiting")) && this.canReset) this.reset();
    else this.hide();
  }

  /** "Export again" after an outcome: a new session on the same scope (the
   * same frozen filter, or the same import, whose scope is read again),
   * opened on its notice. */
  exportAgain(): void {
    const { step, kind, filter, importId } = this.snapshotValue;
    if (step.name !== "done" && step.name !== "failed") return;
    if (!this.canReset) return;
    this.reset();
    if (kind === "import" && importId !== null) {
      this.open({ kind: "import", importId });
    } else if (kind === "filtered" && filter !== null) {
      const { revision, ...members } = filter;
      this.open({ kind: "filtered", filter: members, revision: typeof revision === "string" ? revision : String(revision ?? "") });
    }
  }

  /** The results filter of the page now shown (null when it goes). */
  reportPageFilter(filter: Readonly<Record<string, unknown>> | null): void {
    this.set({ pageFilter: filter === null ? null : (frozenCopy(filter) as Readonly<Record<string, unknown>>) });
  }

  setKind(kind: ExportKind): void {
    const { step, submitting } = this.snapshotValue;
    if (step.name !== "notice" || submitting || this.snapshotValue.kind === kind) return;
    this.selection += 1;
    this.set({ kind, importId: null, importScope: null, importLoading: false, importError: null });
  }

  selectImport(importId: number): void {
    const { step, submitting, kind } = this.snapshotValue;
    if (step.name !== "notice" || kind !== "import" || submitting) return;
    const selection = ++this.selection;
    this.set({ importId, importScope: null, importLoading: true, importError: null });
    this.invoke("export_import_scope", { importId }).then(
      (reply) => {
        if (this.disposed || selection !== this.selection) return;
        let scope: ImportScope;
        try {
          scope = parseImportScope(reply);
        } catch {
          this.set({ importLoading: false, importError: "HOST_UNAVAILABLE" });
          return;
        }
        if (scope.import_id !== importId) this.set({ importLoading: false, importError: "EXPORT_FAILED" });
        else this.set({ importLoading: false, importScope: scope });
      },
      (failure: unknown) => {
        if (this.disposed || selection !== this.selection) return;
        this.set({ importLoading: false, importError: normalizeExportError(failure) });
      },
    );
  }

  /** Counts the results filter's transactions at the revision it was
   * frozen at, as the results page does, so that the notice can say before
   * any dialog that there is nothing to export. A failed read leaves the
   * count unknown: the destination choice checks the scope anyway. */
  private countScope(filter: Readonly<Record<string, unknown>>, revision: string, selection: number): void {
    this.invoke("committed_results_page", { filter: frozenCopy(filter), page: { offset: 0, limit: 1, revision } }).then(
      (reply) => {
        if (this.disposed || selection !== this.selection) return;
        const count = isObject(reply) ? reply.count : undefined;
        if (typeof count === "number" && Number.isSafeInteger(count) && count >= 0) this.set({ scopeRows: count });
      },
      () => {
        // Unknown: the choice of the destination tells.
      },
    );
  }

  /** The scope holds no transaction (as far as it was read). */
  get scopeEmpty(): boolean {
    const s = this.snapshotValue;
    if (s.kind === "filtered") return s.scopeRows === 0;
    return s.importScope !== null && s.importScope.counts.total_rows === 0;
  }

  /** Reads the selected import's scope again. */
  refreshScope(): void {
    const { importId } = this.snapshotValue;
    if (importId !== null) this.selectImport(importId);
  }

  /** Whether "Continue to save" may be pressed. */
  get canContinue(): boolean {
    const s = this.snapshotValue;
    if (s.step.name !== "notice" || s.submitting || this.scopeEmpty) return false;
    if (s.kind === "filtered") return s.filter !== null;
    return s.importScope !== null && !s.importLoading && !s.importScope.has_stale && !s.importScope.row_limit_exceeded;
  }

  /** The destination choice and the start. `fallbackLabel` names the file
   * when the dialog answered no name. */
  async continueToSave(fallbackLabel: string): Promise<void> {
    if (!this.canContinue) return;
    await this.chooseAndStart(fallbackLabel, false);
  }

  /** Replacement of a destination that appeared between the choice and the
   * publication: a new choice, started with the replacement confirmed. */
  async replaceExisting(fallbackLabel: string): Promise<void> {
    const { step, submitting } = this.snapshotValue;
    if (submitting || (step.name !== "done" && step.name !== "failed") || step.code !== DESTINATION_EXISTS) return;
    await this.chooseAndStart(fallbackLabel, true);
  }

  async confirmOverwrite(): Promise<void> {
    const { step, submitting } = this.snapshotValue;
    if (step.name !== "overwrite" || submitting) return;
    this.set({ submitting: true });
    try {
      await this.start(step.token, true, step.fileName);
    } finally {
      if (!this.disposed) this.set({ submitting: false });
    }
  }

  async cancelJob(): Promise<void> {
    const step = this.snapshotValue.step;
    if (step.name !== "running" && step.name !== "unobserved") return;
    const { handle } = step;
    try {
      await this.invoke("export_cancel", { handle });
    } catch {
      // The poll tells what became of the job.
    }
    if (this.disposed) return;
    const now = this.snapshotValue.step;
    if (now.name === "unobserved" && now.handle === handle) this.startPolling(handle);
  }

  retryObservation(): void {
    const step = this.snapshotValue.step;
    if (step.name === "unobserved") this.startPolling(step.handle);
  }

  reset(): void {
    if (!this.canReset) return;
    this.poll.stop();
    this.selection += 1;
    this.set({ ...INITIAL, pageFilter: this.snapshotValue.pageFilter });
  }

  /** The end of the provider: stops the poll and drops every later reply. */
  dispose(): void {
    this.disposed = true;
    this.poll.stop();
    this.listeners.clear();
  }

  private destinationRequest(): Record<string, unknown> {
    const s = this.snapshotValue;
    return s.kind === "import" ? { kind: "import", importId: s.importId } : { ...(s.filter ?? {}) };
  }

  private async chooseAndStart(fallbackLabel: string, overwriteConfirmed: boolean): Promise<void> {
    this.set({ submitting: true, step: { name: "choosing" } });
    try {
      let reply: unknown;
      try {
        reply = await this.invoke("export_choose_destination", { request: this.destinationRequest() });
      } catch (failure) {
        if (this.disposed) return;
        const code = normalizeExportError(failure);
        // A closed dialog returns to idle without a message.
        this.set({ step: code === "EXPORT_CANCELLED" ? IDLE : failedStep(code, failure) });
        return;
      }
      if (this.disposed) return;
      const chosen = isObject(reply) ? reply : {};
      const token = typeof chosen.token === "string" ? chosen.token : null;
      const fileName = typeof chosen.file_name === "string" && chosen.file_name !== "" ? chosen.file_name : fallbackLabel;
      if (token === null) {
        this.set({ step: { name: "failed", code: "HOST_UNAVAILABLE" } });
        return;
      }
      if (chosen.exists === true && !overwriteConfirmed) {
        this.set({ step: { name: "overwrite", token, fileName } });
        return;
      }
      await this.start(token, overwriteConfirmed, fileName);
    } finally {
      if (!this.disposed) this.set({ submitting: false });
    }
  }

  private async start(token: string, overwrite: boolean, fileName: string): Promise<void> {
    const s = this.snapshotValue;
    const [command, args] =
      s.kind === "import" ? ["export_start_import", { importId: s.importId, token, overwrite }] : ["export_start", { filter: s.filter, token, overwrite }];
    let reply: unknown;
    try {
      reply = await this.invoke(command, args);
    } catch (failure) {
      if (this.disposed) return;
      const code = normalizeExportError(failure);
      if (code === DESTINATION_EXISTS && !overwrite) this.set({ step: { name: "overwrite", token, fileName } });
      else this.set({ step: failedStep(code, failure) });
      return;
    }
    if (this.disposed) return;
    const handle = isObject(reply) && typeof reply.handle === "string" ? reply.handle : null;
    if (handle === null) {
      this.set({ step: { name: "failed", code: "HOST_UNAVAILABLE" } });
    } else {
      this.set({ destination: fileName });
      this.startPolling(handle);
    }
  }

  private startPolling(handle: string): void {
    this.pollHandle = handle;
    this.statusFailures = 0;
    this.outcomeFailures = 0;
    this.set({ step: { name: "running", handle, done: 0, total: null, phase: "running", jobStep: null } });
    this.poll.start();
  }

  private async readJob(handle: string): Promise<JobRead> {
    let status: unknown;
    try {
      status = await this.invoke("export_status", { handle });
    } catch (failure) {
      return { kind: "status-failed", code: normalizeExportError(failure) };
    }
    const shown = isObject(status) ? status : {};
    if (shown.outcome === null || shown.outcome === undefined) return { kind: "status", status: shown };
    try {
      return { kind: "outcome", status: shown, outcome: await this.invoke("export_outcome", { handle }) };
    } catch (failure) {
      return { kind: "outcome-failed", status: shown, code: normalizeExportError(failure) };
    }
  }

  private onJobRead(read: JobRead): "continue" | "stop" {
    const handle = this.pollHandle;
    if (read.kind === "status-failed") {
      if (read.code === "JOB_NOT_FOUND") return this.end({ name: "failed", code: read.code });
      this.statusFailures += 1;
      if (this.statusFailures > TOLERATED_EXPORT_FAILURES) return this.end({ name: "unobserved", handle, code: read.code });
      return "continue";
    }
    this.statusFailures = 0;
    if (read.kind === "status") {
      this.outcomeFailures = 0;
    } else if (read.kind === "outcome" && isObject(read.outcome) && typeof read.outcome.code === "string") {
      this.outcomeFailures = 0;
      return this.end({ name: "done", code: read.outcome.code });
    } else {
      const code = read.kind === "outcome-failed" ? read.code : "HOST_UNAVAILABLE";
      if (code === "JOB_NOT_FOUND") return this.end({ name: "failed", code });
      this.outcomeFailures += 1;
      if (this.outcomeFailures > TOLERATED_EXPORT_FAILURES) return this.end({ name: "unobserved", handle, code });
    }
    const status = read.status;
    this.set({
      step: {
        name: "running",
        handle,
        done: whole(status.done),
        total: typeof status.total === "number" ? status.total : null,
        phase: typeof status.phase === "string" ? status.phase : "running",
        jobStep: exportJobStep(status.step),
      },
    });
    return "continue";
  }

  private end(step: ExportStep): "stop" {
    this.set({ step });
    return "stop";
  }

  private set(change: Partial<ExportSnapshot>): void {
    if (this.disposed) return;
    const before = this.snapshotValue;
    const next = { ...before, ...change };
    // A change between idle and not idle shows the sheet again.
    if ((before.step.name === "idle") !== (next.step.name === "idle")) next.hidden = false;
    this.snapshotValue = next;
    for (const listener of [...this.listeners]) listener();
  }
}
