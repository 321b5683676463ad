import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UpdateController } from "./updateController";
import {
  cardStatus,
  dialogButtons,
  downloadPercent,
  failedAction,
  formatUpdateSize,
  INITIAL_UPDATE_STATUS,
  mergeProgress,
  parseUpdateStatus,
  releasedText,
  showUpdateDot,
  UpdateStatus,
} from "./updateStatus";

const status = (change: Partial<UpdateStatus>): UpdateStatus => ({ ...INITIAL_UPDATE_STATUS, ...change });
const info = { version: "1.2.0", notes: "Faster", pubDate: "2025-01-31 8:00:00.0 +00:00:00" };

describe("update status rules", () => {
  it.each([
    [1048575, "1,024", "KB"],
    [1048576, "1.0", "MB"],
    [0, "0", "KB"],
    [1, "1", "KB"],
    [1025, "2", "KB"],
    [5767168, "5.5", "MB"],
  ] as const)("%i bytes show %s %s", (bytes, value, unit) => {
    expect(formatUpdateSize(bytes)).toEqual({ value, unit });
  });

  it.each([
    [50, 200, 25],
    [0, 0, null],
    [10, null, null],
    [300, 200, 100],
    [199, 200, 99],
  ])("%i of %j -> %j", (received, total, percent) => {
    expect(downloadPercent(received, total)).toBe(percent);
  });

  it("reads a reply and refuses what is no status", () => {
    const reply = { currentVersion: "1.0.0", lastCheckedAt: "2025-01-31T08:15:42Z", phase: "available", info, received: 0, total: null, code: "NOPE", dismissed: false };
    expect(parseUpdateStatus(reply)).toEqual({ ...reply, code: null });
    for (const broken of [null, "x", { ...reply, phase: "paused" }, { ...reply, received: -1 }, { ...reply, info: { notes: "x" } }]) {
      expect(parseUpdateStatus(broken)).toBeNull();
    }
  });

  it("merges progress only into a downloading status", () => {
    expect(mergeProgress(status({ phase: "downloading" }), { received: 5, total: null })).toMatchObject({ received: 5, total: null });
    expect(mergeProgress(status({ phase: "ready", received: 9 }), { received: 5, total: 10 }).received).toBe(9);
    expect(mergeProgress(status({ phase: "downloading" }), { received: "5" }).received).toBe(0);
  });

  it("an action's failure keeps ready", () => {
    expect(failedAction(status({ phase: "ready" }), "INSTALL")).toMatchObject({ phase: "ready", code: "INSTALL" });
    expect(failedAction(status({ phase: "available", info }), "OFFLINE")).toMatchObject({ phase: "failed", code: "OFFLINE", info });
  });

  it.each([
    ["2025-01-31", "31/01/2025"],
    ["2025-01-31 8:00:00.0 +00:00:00", "2025-01-31 8:00:00.0 +00:00:00"],
    ["2025-01-31T08:00:00Z", "31/01/2025 08:00"],
  ])("release date %s -> %s", (text, shown) => {
    expect(releasedText(text)).toBe(shown);
  });

  it.each([
    [status({}), true, "checking"],
    [status({ phase: "failed" }), false, "failed"],
    [status({ phase: "available", code: "OFFLINE", info }), false, "failed"],
    [status({ phase: "ready", code: "BUSY" }), false, "ready"],
    [status({ phase: "upToDate" }), false, "upToDate"],
    [status({ phase: "available", info }), false, "available"],
    [status({ phase: "installPending" }), false, "installPending"],
    [status({}), false, "notChecked"],
  ] as const)("card line of %j (checking %s) is %s", (given, checking, kind) => {
    expect(cardStatus(given, checking).kind).toBe(kind);
  });

  it.each([
    ["available", ["later", "updateNow"]],
    ["downloading", ["cancelDownload"]],
    ["ready", ["later", "installNow"]],
    ["failed", ["later", "tryAgain"]],
    ["installPending", []],
    ["upToDate", ["later"]],
  ] as const)("dialog buttons in %s", (phase, buttons) => {
    expect(dialogButtons(phase)).toEqual(buttons);
  });

  it("the dot waits for an offer nobody dismissed", () => {
    expect(showUpdateDot(status({ phase: "available" }), false)).toBe(true);
    expect(showUpdateDot(status({ phase: "ready" }), false)).toBe(true);
    expect(showUpdateDot(status({ phase: "available", dismissed: true }), false)).toBe(false);
    expect(showUpdateDot(status({ phase: "available" }), true)).toBe(false);
    expect(showUpdateDot(status({ phase: "upToDate" }), false)).toBe(false);
  });
});

/** A backend stub: each command answers from a queue or a fixed function. */
function backend() {
  const calls: string[] = [];
  const handlers: Record<string, () => Promise<unknown>> = {};
  let progress: ((payload: unknown) => void) | null = null;
  const ports = {
    invoke: (name: string) => {
      calls.push(name);
      const handler = handlers[name];
      return handler ? handler() : Promise.reject({ code: "UNKNOWN" });
    },
    listen: (_: string, listener: (payload: unknown) => void) => {
      progress = listener;
      return () => (progress = null);
    },
    now: () => Date.now(),
  };
  return { calls, handlers, ports, emit: (payload: unknown) => progress?.(payload) };
}

const reply = (change: Partial<UpdateStatus>) => () => Promise.resolve(status(change));

describe("update controller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reads the status 20 s after start and opens the dialog for an offer", async () => {
    const b = backend();
    b.handlers.update_status = reply({ phase: "available", info });
    const controller = new UpdateController(b.ports);
    controller.start();
    await vi.advanceTimersByTimeAsync(19999);
    expect(b.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.current.open).toBe(true);
    expect(controller.current.status.phase).toBe("available");
    controller.stop();
  });

  it.each([
    ["a dismissed status", { phase: "available", info, dismissed: true }, false],
    ["a failed status, which is not taken", { phase: "failed", code: "OFFLINE" }, false],
  ] as const)("does not open the dialog for %s", async (_, given, open) => {
    const b = backend();
    b.handlers.update_status = reply(given);
    const controller = new UpdateController(b.ports);
    controller.start();
    await vi.advanceTimersByTimeAsync(20000);
    expect(controller.current.open).toBe(open);
    if (given.phase === "failed") expect(controller.current.status.phase).toBe("idle");
    controller.stop();
  });

  it("reads again every second while the backend checks, until 45 s after start", async () => {
    const b = backend();
    b.handlers.update_status = reply({ phase: "checking" });
    const controller = new UpdateController(b.ports);
    controller.start();
    await vi.advanceTimersByTimeAsync(60000);
    // 20 s, then 21 s ... 45 s: 26 reads in all (the read at 45 s sees 45 s passed).
    expect(b.calls.filter((name) => name === "update_status").length).toBe(26);
    controller.stop();
  });

  it("a check that finds an update opens the dialog; one that answers up to date does not", async () => {
    const b = backend();
    b.handlers.update_check = reply({ phase: "upToDate" });
    const controller = new UpdateController(b.ports);
    await controller.check();
    expect(controller.current).toMatchObject({ open: false, checking: false });
    expect(controller.current.status.phase).toBe("upToDate");
    b.handlers.update_check = reply({ phase: "available", info });
    await controller.check();
    expect(controller.current.open).toBe(true);
  });

  it("a failed action shows its code; a reply of an older request is dropped", async () => {
    const b = backend();
    let release: (value: unknown) => void = () => {};
    b.handlers.update_check = () => new Promise((resolve) => (release = resolve));
    const controller = new UpdateController(b.ports);
    const first = controller.check();
    b.handlers.update_cancel = () => Promise.reject({ code: "SERVER" });
    await controller.dismiss();
    expect(controller.current.status).toMatchObject({ phase: "failed", code: "SERVER" });
    release(status({ phase: "available", info }));
    await first;
    expect(controller.current.status.phase).toBe("failed");
    expect(controller.current.checking).toBe(false);
  });

  it("downloads with progress events, polls while the dialog is open, and stops polling when ready", async () => {
    const b = backend();
    b.handlers.update_check = reply({ phase: "available", info });
    const controller = new UpdateController(b.ports);
    controller.start();
    await controller.check();
    let finish: (value: unknown) => void = () => {};
    b.handlers.update_download = () => new Promise((resolve) => (finish = resolve));
    b.handlers.update_status = reply({ phase: "downloading", info, received: 10, total: 100 });
    const download = controller.updateNow();
    expect(controller.current.status).toMatchObject({ phase: "downloading", received: 0, total: null });
    b.emit({ received: 40, total: 100 });
    expect(controller.current.status.received).toBe(40);
    await vi.advanceTimersByTimeAsync(1200);
    expect(b.calls.filter((name) => name === "update_status").length).toBe(2);
    finish(status({ phase: "ready", info, received: 100, total: 100 }));
    await download;
    expect(controller.current.status.phase).toBe("ready");
    b.emit({ received: 5, total: 100 });
    expect(controller.current.status.received).toBe(100);
    const polls = b.calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.calls.length).toBe(polls);
    controller.stop();
  });

  it("later in ready closes without a cancel; elsewhere it cancels and stays dismissed", async () => {
    const b = backend();
    b.handlers.update_check = reply({ phase: "ready", info });
    const controller = new UpdateController(b.ports);
    await controller.check();
    await controller.dismiss();
    expect(b.calls).toEqual(["update_check"]);
    expect(controller.current).toMatchObject({ open: false, dismissedThisRun: true });

    b.handlers.update_check = reply({ phase: "available", info });
    b.handlers.update_cancel = reply({ phase: "idle", info, dismissed: true });
    await controller.check();
    expect(controller.current.open).toBe(true);
    await controller.dismiss();
    expect(b.calls.at(-1)).toBe("update_cancel");
    expect(controller.current.status).toMatchObject({ phase: "idle", dismissed: true });
  });

  it("cannot be dismissed while an installation is pending", async () => {
    const b = backend();
    b.handlers.update_check = reply({ phase: "ready", info });
    b.handlers.update_install = reply({ phase: "installPending", info });
    const controller = new UpdateController(b.ports);
    await controller.check();
    controller.view();
    await controller.installNow();
    await controller.dismiss();
    expect(controller.current.open).toBe(true);
    expect(b.calls).not.toContain("update_cancel");
    controller.stop();
  });
});
