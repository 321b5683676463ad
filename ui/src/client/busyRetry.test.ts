import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { retryWhileBusy } from "./busyRetry";
import { normalizeGeneralError } from "./errors";

const busy = { code: "WORKSPACE_BUSY", message: "The workspace query could not be completed." };

function failingTimes(times: number, failure: unknown = busy) {
  let calls = 0;
  const operation = vi.fn(async () => {
    calls += 1;
    if (calls <= times) throw failure;
    return "done";
  });
  return operation;
}

describe("retryWhileBusy", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("returns after three busy failures once 150 + 400 + 900 ms have passed", async () => {
    const operation = failingTimes(3);
    let settled: unknown = null;
    const result = retryWhileBusy(operation).then((value) => (settled = value));
    await vi.advanceTimersByTimeAsync(1449);
    expect(settled).toBeNull();
    expect(operation).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    await result;
    expect(settled).toBe("done");
    expect(operation).toHaveBeenCalledTimes(4);
  });

  it("gives the original failure after the fourth busy failure", async () => {
    const operation = failingTimes(4);
    const result = retryWhileBusy(operation);
    const check = expect(result).rejects.toBe(busy);
    await vi.advanceTimersByTimeAsync(2000);
    await check;
    expect(operation).toHaveBeenCalledTimes(4);
  });

  it.each([
    ["another code", { code: "VIEW_STALE" }],
    ["a numeric code", { code: 7 }],
    ["a bridge failure", new Error("bridge down")],
  ])("does not retry %s", async (_name, failure) => {
    const operation = failingTimes(1, failure);
    await expect(retryWhileBusy(operation)).rejects.toBe(failure);
    expect(operation).toHaveBeenCalledTimes(1);
  });

  it("fails with an abort error when the abort test holds before a try", async () => {
    let aborted = false;
    const operation = vi.fn(async () => {
      aborted = true;
      throw busy;
    });
    const result = retryWhileBusy(operation, [150], () => aborted);
    const check = expect(result).rejects.toMatchObject({ name: "AbortError", message: "Aborted" });
    await vi.advanceTimersByTimeAsync(200);
    await check;
    expect(operation).toHaveBeenCalledTimes(1);
  });
});

describe("normalizeGeneralError", () => {
  it.each([
    [{ code: "VIEW_STALE", message: "x" }, { code: "VIEW_STALE", message: "x" }],
    [{ code: 12 }, { code: "HOST_UNAVAILABLE" }],
    ["WORKSPACE_BUSY", { code: "HOST_UNAVAILABLE" }],
    [null, { code: "HOST_UNAVAILABLE" }],
    [new TypeError("script"), { code: "HOST_UNAVAILABLE" }],
  ])("normalises %j", (input, expected) => {
    expect(normalizeGeneralError(input)).toEqual(expected);
  });
});
