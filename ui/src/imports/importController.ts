/**
 * `ImportController`: the one driver of the backend's import attempt for an
 * unlocked session. It holds the flow (attempt, last status, preview, first
 * findings page, commit reply, error, busy, picking, poll epoch), follows
 * the attempt's status through the one poller, loads the preview (or the
 * contact summary and restoration options) once per preview handle, and
 * runs the user's actions.
 *
 * Invariants:
 * - Every change goes through `reduceFlow`, in order of arrival; a change
 *   naming an attempt other than the current one is dropped (only a start
 *   replaces the attempt).
 * - One status loop at a time: it is restarted whenever the attempt or the
 *   poll epoch changes, and a reply for another attempt ends it.
 * - `busy` serialises the user's actions: every action but `start` sets it;
 *   saving and resolving are refused while it is set.
 * - No command of the wizard is retried automatically.
 * - After `dispose` nothing is read or changed any more.
 */
import { CommandError, normalizeGeneralError } from "../client/errors";
import type { Invoker } from "../client/invoke";
import { Poller } from "../client/poller";
import {
  AckState,
  AttemptStatus,
  CommitReply,
  ContactSummary,
  FindingsPage,
  ImportError,
  ImportKind,
  parseAckState,
  parseAttemptStatus,
  parseCommitReply,
  parseContactSummary,
  parseFindingsPage,
  parseRestorationOptions,
  parseStatementPreview,
  POLLED_STATES,
  PREVIEW_STATES,
  RestorationOptions,
  StatementPreview,
  TransitionAck,
} from "./importTypes";

export const IMPORT_POLL_MS = 300;

export interface ImportFlow {
  attempt: string | null;
  status: AttemptStatus | null;
  preview: StatementPreview | null;
  page: FindingsPage | null;
  committed: CommitReply | null;
  error: ImportError | null;
  busy: boolean;
  picking: boolean;
  /** `import_cancel` was sent and no status has answered since: the
   * attempt counts as cancelling meanwhile (a cancel can take seconds). */
  cancelSent: boolean;
  pollEpoch: number;
  /** The attempt's `elapsed_ms` at which the check on screen began: 0 for
   * a new attempt; for a file imported before, the first status read after
   * the user chose to continue (the time spent reading the notice is no
   * part of the check). */
  checkStartedAt: number;
  /** The user continued past the notice and no status has answered since. */
  checkRestarted: boolean;
}

export const EMPTY_FLOW: ImportFlow = {
  attempt: null,
  status: null,
  preview: null,
  page: null,
  committed: null,
  error: null,
  busy: false,
  picking: false,
  cancelSent: false,
  pollEpoch: 0,
  checkStartedAt: 0,
  checkRestarted: false,
};

/** The changes of the flow. Those with `attempt` belong to that attempt. */
export type FlowChange =
  | { type: "picking" }
  | { type: "started"; attempt: string }
  | { type: "status"; attempt: string; status: AttemptStatus }
  | { type: "busy"; attempt: string }
  | { type: "cancelSent"; attempt: string }
  | { type: "confirming"; attempt: string }
  | { type: "poll"; attempt: string }
  | { type: "continued"; attempt: string }
  | { type: "committed"; attempt: string; reply: CommitReply }
  | { type: "error"; attempt: string | null; error: ImportError }
  | { type: "resolveFailed"; attempt: string; error: ImportError }
  | { type: "cleaned"; attempt: string }
  | { type: "preview"; attempt: string; preview: StatementPreview; page: FindingsPage }
  | { type: "acks"; attempt: string; acks: AckState }
  | { type: "idle"; attempt: string }
  | { type: "reset" };

/** Applies one change to the flow. */
export function reduceFlow(flow: ImportFlow, change: FlowChange): ImportFlow {
  if ("attempt" in change && change.type !== "started" && change.attempt !== flow.attempt) return flow;
  const restart = flow.pollEpoch + 1;
  switch (change.type) {
    case "picking":
      return { ...EMPTY_FLOW, picking: true, pollEpoch: restart };
    case "started":
      return { ...EMPTY_FLOW, attempt: change.attempt, pollEpoch: restart };
    case "status": {
      if (flow.committed) return flow;
      const clock = flow.checkRestarted ? { checkStartedAt: change.status.elapsed_ms, checkRestarted: false } : {};
      return { ...flow, status: change.status, error: change.status.error ?? flow.error, cancelSent: false, ...clock };
    }
    case "busy":
      return { ...flow, busy: true, error: null };
    case "cancelSent":
      return { ...flow, busy: true, error: null, cancelSent: true };
    case "confirming":
      return { ...flow, busy: true, error: null, pollEpoch: restart };
    case "poll":
      return { ...flow, busy: false, status: null, pollEpoch: restart };
    case "continued":
      return { ...flow, busy: false, status: null, pollEpoch: restart, checkRestarted: true };
    case "committed":
      return { ...flow, committed: change.reply, status: null, error: null, busy: false };
    case "error":
      return { ...flow, error: change.error, picking: false, busy: false, cancelSent: false };
    case "resolveFailed":
      return { ...flow, error: change.error, busy: false, status: null, pollEpoch: restart };
    case "cleaned": {
      const committed = flow.committed ? { ...flow.committed, cleanup_pending: false } : null;
      const status = committed === null ? null : flow.status ? { ...flow.status, cleanup_pending: false } : null;
      return { ...flow, busy: false, committed, status, pollEpoch: restart };
    }
    case "preview":
      return flow.preview ? flow : { ...flow, preview: change.preview, page: change.page };
    case "acks":
      return { ...flow, busy: false, preview: flow.preview ? { ...flow.preview, acks: change.acks } : flow.preview };
    case "idle":
      return { ...flow, busy: false };
    case "reset":
      return { ...EMPTY_FLOW, pollEpoch: restart };
  }
}

export interface ImportFlags {
  stale: boolean;
  unknown: boolean;
  cleanupPending: boolean;
  failure: boolean;
  cancelled: boolean;
  cancelling: boolean;
  rolledBack: boolean;
  commitAllowed: boolean;
  canCancel: boolean;
}

const STALE_CODES = ["STALE_PREVIEW", "ACCOUNT_TRANSITION_STALE"];

export function deriveFlags(flow: ImportFlow): ImportFlags {
  const state = flow.status?.state ?? null;
  const code = flow.error?.code ?? null;
  const stale =
    state === "stale" ||
    (code !== null && STALE_CODES.includes(code)) ||
    (code === "ACCOUNT_CHOICE_REQUIRED" && flow.attempt !== null && state !== "failed");
  const unknown = state === "unknown" || code === "COMMIT_OUTCOME_UNKNOWN";
  const rolledBack = code === "IMPORT_ROLLED_BACK";
  const cancelled = state === "cancelled";
  const cancelling = state === "cancelling" || flow.status?.cancel_requested === true || flow.cancelSent;
  const failure = state === "failed" || (flow.error !== null && !stale && !unknown && !rolledBack);
  const cleanupPending = flow.committed?.cleanup_pending === true || flow.status?.cleanup_pending === true;
  const commitAllowed =
    flow.preview !== null &&
    flow.preview.commit_eligible &&
    flow.preview.acks.complete &&
    !flow.busy &&
    !cancelled &&
    !cancelling &&
    !stale &&
    !unknown &&
    state !== "failed" &&
    state !== "committing" &&
    state !== "closed" &&
    code !== "COMMIT_IN_PROGRESS";
  const canCancel = flow.attempt !== null && flow.committed === null && !cancelled && !cancelling && state !== "failed" && !unknown && !stale;
  return { stale, unknown, cleanupPending, failure, cancelled, cancelling, rolledBack, commitAllowed, canCancel };
}

export type ImportScreen =
  | "picking"
  | "choose"
  | "done"
  | "unknown"
  | "stale"
  | "cancelled"
  | "failed"
  | "saving"
  | "restoration"
  | "review"
  | "duplicate"
  | "check";

export type WizardStep = "choose" | "check" | "review" | "save" | "done";
export const WIZARD_STEPS: readonly WizardStep[] = ["choose", "check", "review", "save", "done"];

export interface ScreenChoice {
  screen: ImportScreen;
  step: WizardStep;
  attention: boolean;
  /** The code of the error the screen shows inline, or null. */
  inlineError: string | null;
}

export interface ImportSnapshot {
  flow: ImportFlow;
  kind: ImportKind | null;
  contactsSummary: ContactSummary | null;
  restorationOptions: RestorationOptions | null;
  contactsResolved: CommitReply | null;
  saving: boolean;
  consentAttempt: string | null;
  flags: ImportFlags;
  choice: ScreenChoice;
}

type ChoiceInput = Pick<ImportSnapshot, "flow" | "kind" | "contactsSummary" | "restorationOptions" | "contactsResolved" | "saving" | "flags">;

/** The screen, the stepper's step and its attention: the first rule that holds. */
export function chooseScreen(input: ChoiceInput): ScreenChoice {
  const { flow, flags } = input;
  const state = flow.status?.state ?? null;
  const pick = (screen: ImportScreen, step: WizardStep, attention = false): ScreenChoice => {
    const shown = flow.error !== null && !flags.stale && !flags.unknown && !flags.rolledBack && state !== "failed";
    return { screen, step, attention, inlineError: shown ? flow.error!.code : null };
  };
  if (flow.attempt === null) {
    return { screen: flow.picking ? "picking" : "choose", step: "choose", attention: false, inlineError: flow.error?.code ?? null };
  }
  if (input.contactsResolved !== null || flow.committed !== null) return pick("done", "done");
  if (flags.unknown) return pick("unknown", "save", true);
  if (flags.stale) return pick("stale", "review", true);
  // A cancelled import has ended: the stepper is back at the choice, which
  // the cancelled screen's one button leads to.
  if (flags.cancelled) return pick("cancelled", "choose");
  if (state === "failed") return pick("failed", flow.preview ? "review" : "check", true);
  if (input.saving || state === "committing") return pick("saving", "save");
  if (input.restorationOptions !== null) return pick("restoration", "check", true);
  const reviewable = input.kind === "contacts" ? input.contactsSummary !== null : flow.preview !== null;
  if (reviewable) return pick("review", "review", flags.rolledBack);
  if (state === "duplicate_source") return pick("duplicate", "check");
  return pick("check", "check");
}

/** The time the check on screen has run, in milliseconds. */
export function checkElapsed(flow: ImportFlow): number {
  if (flow.checkRestarted || flow.status === null) return 0;
  return Math.max(0, flow.status.elapsed_ms - flow.checkStartedAt);
}

/** What the saving screen's bar shows: the count of the commit's own work
 * (its status in the phase "committing"), else nothing counted yet (an
 * indeterminate bar). Until the backend has begun the commit, the status
 * read last still carries the counts of the check, which the save has not
 * done. */
export function saveProgress(status: AttemptStatus | null): { done: number; total: number } {
  if (status === null || status.state !== "committing" || status.phase !== "committing") return { done: 0, total: 0 };
  return { done: status.done, total: status.total ?? 0 };
}

export interface ImportCallbacks {
  /** After every successful commit, with its reply. */
  onCommitted?: (reply: CommitReply) => void;
  /** After a failure that means the current account may have changed. */
  onAccountChanged?: () => void;
}

const ACCOUNT_CODES = ["ACCOUNT_TRANSITION_STALE", "ACCOUNT_CHOICE_REQUIRED"];

function asImportError(failure: unknown): ImportError {
  return normalizeGeneralError(failure) as CommandError as ImportError;
}

export class ImportController {
  private flowValue: ImportFlow = EMPTY_FLOW;
  private kindValue: ImportKind | null = null;
  private contactsSummary: ContactSummary | null = null;
  private restorationOptions: RestorationOptions | null = null;
  private contactsResolved: CommitReply | null = null;
  private saving = false;
  private consentAttempt: string | null = null;
  private snapshotValue: ImportSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly poll: Poller<AttemptStatus>;
  private polledEpoch = -1;
  /** The preview handle whose preview (or contact summary) is being read. */
  private loadingPreview: string | null = null;
  private loadingRestoration = false;
  /** Set when a review read failed: it is not read again until the status
   * is polled again ("Try again"). */
  private reviewFailed = false;
  private disposed = false;
  /** Raised when a save's reply is no longer awaited. */
  private confirmToken = 0;

  constructor(
    private readonly invoke: Invoker,
    private readonly callbacks: ImportCallbacks = {},
    pollInterval = IMPORT_POLL_MS,
  ) {
    this.snapshotValue = this.buildSnapshot();
    this.poll = new Poller<AttemptStatus>({
      read: () => {
        const attempt = this.flowValue.attempt;
        if (attempt === null) return Promise.reject(new Error("no attempt"));
        return this.invoke("import_status", { attemptHandle: attempt }).then(parseAttemptStatus);
      },
      interval: pollInterval,
      tolerate: 0,
      onReply: (status) => {
        const attempt = this.flowValue.attempt;
        if (status.attempt_handle !== attempt) return "stop";
        this.apply({ type: "status", attempt, status });
        if (status.state === "unknown" && this.saving) this.abandonConfirm(attempt);
        // Saved by a save this page did not send (one taken up while it
        // ran): no reply tells its counts, and the history holds it.
        if (status.state === "committed" && !this.saving && this.flowValue.committed === null) void this.closeSaved(attempt);
        // While a save's reply is awaited, a status that still shows the
        // sealed preview was read before the backend began the commit: the
        // commit's own statuses follow.
        const beforeCommit = this.saving && PREVIEW_STATES.includes(status.state);
        return POLLED_STATES.includes(status.state) || beforeCommit ? "continue" : "stop";
      },
      onGiveUp: (failure) => {
        if (this.flowValue.attempt !== null) this.fail(this.flowValue.attempt, failure);
      },
    });
  }

  get snapshot(): ImportSnapshot {
    return this.snapshotValue;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** The end of the session: the loop stops and late replies change nothing. */
  dispose(): void {
    this.disposed = true;
    this.poll.stop();
    this.listeners.clear();
  }

  // ----- operations -----

  async start(kind: ImportKind): Promise<void> {
    if (this.disposed || this.flowValue.picking) return;
    this.kindValue = kind;
    this.clearContacts();
    this.apply({ type: "picking" });
    let reply: unknown;
    try {
      reply = await this.invoke("import_start", { kind });
    } catch (failure) {
      if (this.flowValue.picking) this.fail(null, failure);
      return;
    }
    if (this.disposed || !this.flowValue.picking) return;
    const handle = typeof reply === "object" && reply !== null ? (reply as { attempt_handle?: unknown }).attempt_handle : undefined;
    if (typeof handle === "string") this.apply({ type: "started", attempt: handle });
    else if (handle === null) this.apply({ type: "reset" });
    else this.fail(null, { code: "HOST_UNAVAILABLE" });
  }

  /** Takes up the attempt the backend holds open when the session's page
   * loads (a reload keeps the backend's attempt, which refuses every new
   * start until it is finished or cancelled): its progress or review
   * follows from its status, as if this page had started it (one already
   * saved is closed as its status comes in: see closeSaved). Nothing
   * happens once an attempt of this page's own has begun. */
  async adoptOpen(): Promise<void> {
    if (this.disposed || this.flowValue.attempt !== null || this.flowValue.picking) return;
    let reply: unknown;
    let status: AttemptStatus;
    try {
      reply = await this.invoke("import_status", { attemptHandle: null });
      if (reply === null) return;
      status = parseAttemptStatus(reply);
    } catch {
      return;
    }
    if (this.disposed || this.flowValue.attempt !== null || this.flowValue.picking || status.state === "closed") return;
    const kind = (reply as { kind?: unknown }).kind;
    this.kindValue = kind === "contacts" ? "contacts" : "transactions";
    this.clearContacts();
    this.apply({ type: "started", attempt: status.attempt_handle });
    this.apply({ type: "status", attempt: status.attempt_handle, status });
  }

  cancel(): Promise<void> {
    return this.simple("import_cancel", "cancelSent");
  }

  /** Continues past the notice of a file imported before; the check's
   * clock counts from here. */
  continueDuplicate(): Promise<void> {
    return this.simple("import_continue_duplicate", "busy", "continued");
  }

  async chooseRestoration(choice: "RestoreAll" | "KeepRemoved"): Promise<void> {
    const attempt = this.begin();
    if (attempt === null) return;
    try {
      await this.invoke("import_contacts_choose_restoration", { attemptHandle: attempt, choice });
    } catch (failure) {
      this.fail(attempt, failure);
      return;
    }
    if (!this.current(attempt)) return;
    this.clearContacts();
    // The file is checked again from here: the time spent choosing is no
    // part of the check.
    this.apply({ type: "continued", attempt });
  }

  /** Acknowledges one finding code; the reply replaces the preview's
   * acknowledgement state. Resolves once the reply (or failure) is applied. */
  async acknowledge(code: string): Promise<void> {
    const attempt = this.flowValue.attempt;
    const previewHandle = this.reviewHandle();
    if (this.disposed || attempt === null || previewHandle === null) return;
    this.flowValue = { ...this.flowValue, busy: true };
    this.publish();
    try {
      const acks = parseAckState(await this.invoke("import_acknowledge", { attemptHandle: attempt, previewHandle, code }));
      if (!this.current(attempt)) return;
      if (this.contactsSummary) this.contactsSummary = { ...this.contactsSummary, acks };
      this.apply({ type: "acks", attempt, acks });
    } catch (failure) {
      this.fail(attempt, failure);
    }
  }

  /** Saves the statement; `ack` only after the user confirmed an account
   * replacement. */
  async confirm(ack?: TransitionAck): Promise<void> {
    const attempt = this.flowValue.attempt;
    const preview = this.flowValue.preview;
    if (this.disposed || attempt === null || preview === null || this.flowValue.busy) return;
    this.saving = true;
    if (ack) this.consentAttempt = attempt;
    const token = ++this.confirmToken;
    this.apply({ type: "confirming", attempt });
    const args: Record<string, unknown> = { attemptHandle: attempt, previewHandle: preview.preview_handle };
    if (ack) args.accountTransitionAck = ack;
    try {
      const reply = parseCommitReply(await this.invoke("import_confirm", args));
      if (token !== this.confirmToken) return;
      this.saving = false;
      if (!this.current(attempt)) return;
      this.consentAttempt = null;
      this.callbacks.onCommitted?.(reply);
      this.apply({ type: "committed", attempt, reply });
    } catch (failure) {
      if (token !== this.confirmToken) return;
      this.saving = false;
      if (!this.current(attempt)) return;
      const error = asImportError(failure);
      if (["ACCOUNT_TRANSITION_REQUIRED", ...ACCOUNT_CODES].includes(error.code)) this.consentAttempt = null;
      this.fail(attempt, error);
    }
  }

  async resolveOutcome(): Promise<void> {
    const attempt = this.flowValue.attempt;
    if (this.disposed || attempt === null || this.flowValue.busy) return;
    const previewHandle = this.flowValue.status?.preview_handle ?? this.flowValue.preview?.preview_handle ?? this.contactsSummary?.preview_handle ?? null;
    this.apply({ type: "busy", attempt });
    try {
      const reply = parseCommitReply(await this.invoke("import_resolve_outcome", { attemptHandle: attempt, previewHandle }));
      if (!this.current(attempt)) return;
      this.consentAttempt = null;
      this.callbacks.onCommitted?.(reply);
      if (this.kindValue === "contacts") {
        try {
          this.contactsResolved = parseCommitReply(await this.invoke("import_contacts_confirm", { attemptHandle: attempt, previewHandle }));
        } catch {
          // The commit is settled; only its contact counts stay unknown.
        }
        if (!this.current(attempt)) return;
      }
      this.apply({ type: "committed", attempt, reply });
    } catch (failure) {
      if (!this.current(attempt)) return;
      const error = asImportError(failure);
      this.apply({ type: "resolveFailed", attempt, error });
      this.accountCheck(error);
    }
  }

  async retryCleanup(): Promise<void> {
    const attempt = this.begin();
    if (attempt === null) return;
    try {
      await this.invoke("import_retry_cleanup", { attemptHandle: attempt });
    } catch (failure) {
      this.fail(attempt, failure);
      return;
    }
    this.apply({ type: "cleaned", attempt });
  }

  async close(): Promise<void> {
    const attempt = this.begin();
    if (attempt === null) return;
    try {
      await this.invoke("import_close_attempt", { attemptHandle: attempt });
    } catch (failure) {
      this.fail(attempt, failure);
      return;
    }
    if (!this.current(attempt)) return;
    this.kindValue = null;
    this.clearContacts();
    this.saving = false;
    this.consentAttempt = null;
    this.apply({ type: "reset" });
  }

  /** "Try again" of the check screen: reads the status (and so the
   * preview) again. */
  retry(): void {
    const attempt = this.flowValue.attempt;
    if (this.disposed || attempt === null || this.flowValue.busy) return;
    this.apply({ type: "busy", attempt });
    this.apply({ type: "poll", attempt });
  }

  // Hooks of a review that saves through its own command (the contact
  // review): the start of a save, its reply, its failure.

  beginSave(): boolean {
    const attempt = this.flowValue.attempt;
    if (this.disposed || attempt === null || this.flowValue.busy) return false;
    this.saving = true;
    this.apply({ type: "confirming", attempt });
    return true;
  }

  endSave(reply: unknown): void {
    const attempt = this.flowValue.attempt;
    if (attempt === null) return;
    this.saving = false;
    try {
      const parsed = parseCommitReply(reply);
      this.callbacks.onCommitted?.(parsed);
      this.apply({ type: "committed", attempt, reply: parsed });
    } catch (failure) {
      this.fail(attempt, failure);
    }
  }

  failSave(failure: unknown): void {
    const attempt = this.flowValue.attempt;
    if (attempt === null) return;
    this.saving = false;
    this.fail(attempt, failure);
  }

  // ----- internals -----

  /** Closes an attempt saved without this page's save reply, and starts
   * afresh; a refused close leaves it to the next start's refusal. */
  private async closeSaved(attempt: string): Promise<void> {
    try {
      await this.invoke("import_close_attempt", { attemptHandle: attempt });
    } catch {
      return;
    }
    if (!this.current(attempt)) return;
    this.callbacks.onAccountChanged?.();
    this.kindValue = null;
    this.clearContacts();
    this.apply({ type: "reset" });
  }

  /** The status says the save's outcome is in doubt while its reply is
   * still awaited (a reply lost on its way): the save is no longer
   * awaited, so that the outcome can be checked; a late reply is dropped,
   * the check settles the outcome instead. */
  private abandonConfirm(attempt: string): void {
    this.confirmToken += 1;
    this.saving = false;
    this.apply({ type: "idle", attempt });
  }

  private simple(command: string, marks: "busy" | "cancelSent" = "busy", then: "poll" | "continued" = "poll"): Promise<void> {
    const attempt = this.begin(marks);
    if (attempt === null) return Promise.resolve();
    return this.invoke(command, { attemptHandle: attempt }).then(
      () => this.apply({ type: then, attempt }),
      (failure: unknown) => this.fail(attempt, failure),
    );
  }

  /** Sets busy for an action of the current attempt; null when there is
   * none or another action is outstanding. */
  private begin(marks: "busy" | "cancelSent" = "busy"): string | null {
    const attempt = this.flowValue.attempt;
    if (this.disposed || attempt === null || this.flowValue.busy) return null;
    this.apply({ type: marks, attempt });
    return attempt;
  }

  private current(attempt: string): boolean {
    return !this.disposed && this.flowValue.attempt === attempt;
  }

  private reviewHandle(): string | null {
    return this.kindValue === "contacts" ? (this.contactsSummary?.preview_handle ?? null) : (this.flowValue.preview?.preview_handle ?? null);
  }

  private clearContacts(): void {
    this.contactsSummary = null;
    this.restorationOptions = null;
    this.contactsResolved = null;
    this.loadingRestoration = false;
  }

  private fail(attempt: string | null, failure: unknown): void {
    if (this.disposed) return;
    const error = asImportError(failure);
    this.apply({ type: "error", attempt, error } as FlowChange);
    this.accountCheck(error);
  }

  private accountCheck(error: ImportError): void {
    if (ACCOUNT_CODES.includes(error.code)) this.callbacks.onAccountChanged?.();
  }

  private apply(change: FlowChange): void {
    if (this.disposed) return;
    const before = this.flowValue;
    this.flowValue = reduceFlow(before, change);
    if (this.flowValue.attempt !== before.attempt) {
      this.loadingPreview = null;
      this.loadingRestoration = false;
    }
    if (this.flowValue.pollEpoch !== before.pollEpoch) this.reviewFailed = false;
    this.publish();
    this.followStatus();
    this.loadReview();
  }

  private publish(): void {
    this.snapshotValue = this.buildSnapshot();
    for (const listener of [...this.listeners]) listener();
  }

  private buildSnapshot(): ImportSnapshot {
    const flow = this.flowValue;
    const flags = deriveFlags(flow);
    const base = {
      flow,
      kind: this.kindValue,
      contactsSummary: this.contactsSummary,
      restorationOptions: this.restorationOptions,
      contactsResolved: this.contactsResolved,
      saving: this.saving,
      consentAttempt: this.consentAttempt,
      flags,
    };
    return { ...base, choice: chooseScreen(base) };
  }

  /** Restarts the status loop when the attempt or the poll epoch changed. */
  private followStatus(): void {
    const { attempt, pollEpoch } = this.flowValue;
    if (pollEpoch === this.polledEpoch) return;
    this.polledEpoch = pollEpoch;
    if (attempt === null) this.poll.stop();
    else this.poll.start();
  }

  /** Reads what the review needs once the status says the file is sealed. */
  private loadReview(): void {
    const { attempt, status, preview } = this.flowValue;
    if (attempt === null || status === null || this.reviewFailed) return;
    if (this.kindValue === "contacts") {
      this.loadContacts(attempt, status);
      return;
    }
    const handle = status.preview_handle;
    if (handle === null || !PREVIEW_STATES.includes(status.state) || preview !== null || this.loadingPreview === handle) return;
    this.loadingPreview = handle;
    const args = { attemptHandle: attempt, previewHandle: handle };
    Promise.all([
      this.invoke("import_preview", args).then(parseStatementPreview),
      this.invoke("import_findings_page", { ...args, cursorHandle: null }).then(parseFindingsPage),
    ]).then(
      ([loaded, page]) => {
        if (this.loadingPreview === handle) this.loadingPreview = null;
        if (this.current(attempt)) this.apply({ type: "preview", attempt, preview: loaded, page });
      },
      (failure: unknown) => this.reviewReadFailed(attempt, handle, failure),
    );
  }

  private reviewReadFailed(attempt: string, handle: string | null, failure: unknown): void {
    if (handle !== null && this.loadingPreview === handle) this.loadingPreview = null;
    if (!this.current(attempt)) return;
    this.reviewFailed = true;
    this.fail(attempt, failure);
  }

  private loadContacts(attempt: string, status: AttemptStatus): void {
    if (status.restoration_required && this.restorationOptions === null && !this.loadingRestoration) {
      this.loadingRestoration = true;
      this.invoke("import_contacts_restoration_options", { attemptHandle: attempt })
        .then(parseRestorationOptions)
        .then(
          (options) => {
            this.loadingRestoration = false;
            if (!this.current(attempt)) return;
            this.restorationOptions = options;
            this.publish();
          },
          (failure: unknown) => {
            this.loadingRestoration = false;
            this.reviewReadFailed(attempt, null, failure);
          },
        );
    }
    const handle = status.preview_handle;
    if (handle === null || !PREVIEW_STATES.includes(status.state)) return;
    if (this.contactsSummary?.preview_handle === handle || this.loadingPreview === handle) return;
    this.loadingPreview = handle;
    this.invoke("import_contacts_summary", { attemptHandle: attempt, previewHandle: handle })
      .then(parseContactSummary)
      .then(
        (summary) => {
          if (this.loadingPreview === handle) this.loadingPreview = null;
          if (!this.current(attempt)) return;
          this.contactsSummary = summary;
          this.publish();
        },
        (failure: unknown) => this.reviewReadFailed(attempt, handle, failure),
      );
  }
}
