/**
 * One contact change request from form to outcome, as a small store that a
 * screen shows: preview (with the phone validations before it), review,
 * confirmation, the job followed every 250 ms while the screen is shown, the
 * outcome, and the check of an uncertain outcome with the same request id.
 * Both the contact change flow and the quick save of a transaction's number
 * run their request through it.
 *
 * Invariants:
 * - At most one preview, confirmation or check is in flight; a second press
 *   is ignored.
 * - Every preview gets a new request id; the confirmation, the status reads
 *   and every check use the id of the confirmed preview.
 * - A definite refusal of the confirmation (nothing was started) ends as
 *   refused; a failure that may follow a started change, and a lost status
 *   read, end as Unknown, never as done or failed.
 * - A known outcome closes the job; an Unknown one keeps its handle.
 * - Leaving never abandons a confirmed request: a held job (or a
 *   confirmation that answers after the leave) is settled in the
 *   background; a held or late preview is discarded.
 * - Nothing offers to stop a running change: only the session's close asks
 *   the backend to stop one.
 */
import { Poller } from "../../client/poller";
import {
  ChangeAction,
  ChangeClient,
  ChangeOutcome,
  ChangePreview,
  ChangeRequest,
  Confirmation,
  confirmOutcomeOpen,
  failureCode,
  newRequestId,
  PhoneValidation,
  resolvedOutcome,
  settleContactChange,
  unknownOutcome,
} from "./changeClient";

export const STATUS_POLL_MS = 250;

export type RunPhase =
  | { name: "form" }
  | { name: "preparing" }
  | { name: "review"; preview: ChangePreview; request: ChangeRequest }
  | { name: "running"; done: number; total: number | null; cancelRequested: boolean }
  | { name: "result"; outcome: ChangeOutcome }
  | { name: "refused"; code: string; stage: "preview" | "confirm" };

export interface RunSnapshot {
  phase: RunPhase;
  /** The code of the error notice, or null. */
  error: string | null;
  /** The phone validations of the last preview attempt. */
  validations: PhoneValidation[];
  /** True while preparing or running, and while the last outcome is
   * Unknown (the owner keeps its screen locked). */
  busy: boolean;
}

export interface PreviewInput {
  action: ChangeAction;
  /** The revision, or a read of it at the moment of the preview. */
  revision: string | (() => Promise<string>);
  /** The phone texts validated, in order, before the preview. */
  phones?: readonly string[];
  /** The contact left out of the validations' holder counts. */
  contactId?: number | null;
}

export interface RunOptions {
  client: ChangeClient;
  newId?: () => string;
  statusInterval?: number;
  /** Where a failed preview goes: back to the form with its code as the
   * error notice, or to a refused result. The default is the form. */
  previewFailure?: (code: string) => "form" | "refused";
  /** A confirmation whose outcome is open: shown Unknown at once (the
   * default) or asked for once before. */
  openConfirmation?: "unknown" | "resolve";
  /** Each outcome shown on screen, once. */
  onOutcome?: (outcome: ChangeOutcome) => void;
  /** The end of a background completion (null: it learned nothing). */
  onSettled?: (outcome: ChangeOutcome | null) => void;
  /** The background completion; replaceable in tests. */
  settle?: (client: ChangeClient, handle: string | null, requestId: string) => Promise<ChangeOutcome | null>;
}

export class ChangeRun {
  private snapshotValue: RunSnapshot = { phase: { name: "form" }, error: null, validations: [], busy: false };
  private readonly listeners = new Set<() => void>();
  private readonly client: ChangeClient;
  private readonly newId: () => string;
  private readonly poll: Poller<Awaited<ReturnType<ChangeClient["status"]>>>;
  private inFlight = false;
  private left = false;
  private requestId: string | null = null;
  private confirmedRequestId: string | null = null;
  private previewHandle: string | null = null;
  private jobHandle: string | null = null;

  constructor(private readonly options: RunOptions) {
    this.client = options.client;
    this.newId = options.newId ?? (() => newRequestId());
    this.poll = new Poller({
      read: () => this.client.status(this.jobHandle ?? ""),
      interval: options.statusInterval ?? STATUS_POLL_MS,
      tolerate: 0,
      onReply: (status) => {
        if (status.outcome) {
          this.showOutcome(status.outcome);
          return "stop";
        }
        this.set({ phase: { name: "running", done: status.done, total: status.total, cancelRequested: status.cancel_requested } });
        return "continue";
      },
      onFailure: (failure) => {
        this.set({ error: failureCode(failure) });
        this.showOutcome(unknownOutcome(this.confirmedRequestId ?? ""));
        return "stop";
      },
    });
  }

  get snapshot(): RunSnapshot {
    return this.snapshotValue;
  }

  /** The request id of the confirmed request (what a check sends). */
  get confirmedRequest(): string | null {
    return this.confirmedRequestId;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Validates the phones, then asks for the preview under a new request id. */
  async preview(input: PreviewInput): Promise<void> {
    if (this.inFlight || this.left) return;
    this.inFlight = true;
    const requestId = this.newId();
    this.requestId = requestId;
    this.set({ phase: { name: "preparing" }, error: null, validations: [] });
    let preview: ChangePreview;
    let request: ChangeRequest;
    try {
      const revision = typeof input.revision === "string" ? input.revision : await input.revision();
      const validations: PhoneValidation[] = [];
      for (const phone of input.phones ?? []) {
        validations.push(await this.client.validate(revision, phone, input.contactId ?? null));
        if (this.left) break;
      }
      if (!this.left) this.set({ validations });
      request = { request_id: requestId, revision, action: input.action };
      preview = await this.client.preview(request);
    } catch (failure) {
      this.inFlight = false;
      if (this.left) return;
      const code = failureCode(failure);
      if ((this.options.previewFailure?.(code) ?? "form") === "refused") {
        this.set({ phase: { name: "refused", code, stage: "preview" }, error: code });
      } else {
        this.set({ phase: { name: "form" }, error: code });
      }
      return;
    }
    this.inFlight = false;
    if (this.left) {
      void this.client.discard(preview.preview_handle);
      return;
    }
    this.previewHandle = preview.preview_handle;
    this.set({ phase: { name: "review", preview, request } });
  }

  /** The review's "Cancel": the preview is discarded and the form shown. */
  back(): void {
    if (this.inFlight) return;
    this.dropPreview();
    this.set({ phase: { name: "form" } });
  }

  /** Back to the form after a refusal (the preview, if any, is dropped). */
  toForm(): void {
    this.back();
  }

  /** Confirms the previewed request and follows its job. */
  async confirm(confirmation: Confirmation): Promise<void> {
    const phase = this.snapshotValue.phase;
    if (this.inFlight || this.left || phase.name !== "review" || this.previewHandle === null || this.requestId === null) return;
    this.inFlight = true;
    const requestId = this.requestId;
    this.confirmedRequestId = requestId;
    this.set({ phase: { name: "running", done: 0, total: null, cancelRequested: false }, error: null });
    let handle: string;
    try {
      handle = await this.client.confirm(requestId, this.previewHandle, confirmation);
    } catch (failure) {
      const code = failureCode(failure);
      if (this.left) {
        this.inFlight = false;
        if (confirmOutcomeOpen(code)) void this.settleInBackground(null, requestId);
        return;
      }
      if (!confirmOutcomeOpen(code)) {
        this.inFlight = false;
        this.confirmedRequestId = null;
        this.set({ phase: { name: "refused", code, stage: "confirm" }, error: code });
        return;
      }
      this.set({ error: code });
      if (this.options.openConfirmation === "resolve") {
        this.inFlight = false;
        await this.checkAgain();
      } else {
        this.showOutcome(unknownOutcome(requestId));
      }
      return;
    }
    if (this.left) {
      this.inFlight = false;
      void this.settleInBackground(handle, requestId);
      return;
    }
    this.jobHandle = handle;
    this.poll.start();
  }

  /** Asks the backend again for the outcome of the confirmed request. */
  async checkAgain(): Promise<void> {
    const requestId = this.confirmedRequestId;
    if (this.inFlight || this.left || requestId === null) return;
    this.inFlight = true;
    this.set({ phase: { name: "running", done: 0, total: null, cancelRequested: false }, error: null });
    let outcome: ChangeOutcome;
    try {
      outcome = resolvedOutcome(await this.client.resolve(requestId), requestId);
    } catch {
      outcome = unknownOutcome(requestId);
    }
    if (this.left) {
      this.inFlight = false;
      if (outcome.state !== "Unknown" && this.jobHandle !== null) void this.client.close(this.jobHandle);
      return;
    }
    this.showOutcome(outcome);
  }

  /** The screen went away. */
  leave(): void {
    if (this.left) return;
    this.left = true;
    this.poll.stop();
    const handle = this.jobHandle;
    const requestId = this.confirmedRequestId;
    if (handle !== null && requestId !== null) {
      this.jobHandle = null;
      void this.settleInBackground(handle, requestId);
    } else if (!this.inFlight && this.snapshotValue.phase.name === "result" && this.snapshotValue.phase.outcome.state === "Unknown" && requestId !== null) {
      // An uncertain confirmation that never gave a job handle.
      void this.settleInBackground(null, requestId);
    } else {
      this.dropPreview();
    }
  }

  private dropPreview(): void {
    if (this.previewHandle !== null) void this.client.discard(this.previewHandle);
    this.previewHandle = null;
  }

  private async settleInBackground(handle: string | null, requestId: string): Promise<void> {
    const outcome = await (this.options.settle ?? settleContactChange)(this.client, handle, requestId);
    this.options.onSettled?.(outcome);
  }

  private showOutcome(outcome: ChangeOutcome): void {
    this.inFlight = false;
    if (outcome.state !== "Unknown" && this.jobHandle !== null) {
      void this.client.close(this.jobHandle);
      this.jobHandle = null;
      this.previewHandle = null;
    }
    if (outcome.state !== "Unknown") this.previewHandle = null;
    this.set({ phase: { name: "result", outcome } });
    this.options.onOutcome?.(outcome);
  }

  private set(change: Partial<RunSnapshot>): void {
    const next = { ...this.snapshotValue, ...change };
    const phase = next.phase;
    next.busy = phase.name === "preparing" || phase.name === "running" || (phase.name === "result" && phase.outcome.state === "Unknown");
    this.snapshotValue = next;
    for (const listener of [...this.listeners]) listener();
  }
}
