import { describe, expect, it, vi } from "vitest";
import { MixedRevisionError, QueryCache } from "./queryCache";
import { queryKeyText } from "./queryKey";
import { deferred } from "../testing/fakes";


describe("query keys", () => {
  it("ignores field order at every depth and keeps array order", () => {
    const a = queryKeyText({ command: "committed_results_page", filter: { b: 1, a: { y: [2, 1], x: "t" } } });
    const b = queryKeyText({ command: "committed_results_page", filter: { a: { x: "t", y: [2, 1] }, b: 1 } });
    const c = queryKeyText({ command: "committed_results_page", filter: { a: { x: "t", y: [1, 2] }, b: 1 } });
    expect(a).toBe(b);
    expect(a).not.toBe(c);
  });

  it("drops fields without a value but keeps null", () => {
    const without = queryKeyText({ command: "c", filter: { a: 1 } });
    expect(queryKeyText({ command: "c", filter: { a: 1, b: undefined } })).toBe(without);
    expect(queryKeyText({ command: "c", filter: { a: 1, b: null } })).not.toBe(without);
  });

  it("is the JSON text of command, filter and revision", () => {
    expect(queryKeyText({ command: "c", filter: { z: 1, a: 2 }, revision: 5 })).toBe('["c",{"a":2,"z":1},5]');
    expect(queryKeyText({ command: "c" })).toBe('["c",null,null]');
  });
});

describe("QueryCache", () => {
  it("shares one load between unforced fetches of a loading key", async () => {
    const cache = new QueryCache();
    const load = deferred<string>();
    const loader = vi.fn(() => load.promise);
    const first = cache.fetch({ command: "c" }, loader);
    const second = cache.fetch({ command: "c" }, loader);
    load.resolve("value");
    expect(await first).toBe("value");
    expect(await second).toBe("value");
    expect(loader).toHaveBeenCalledTimes(1);
    await cache.fetch({ command: "c" }, loader);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it("stores a load that outlived an invalidation as stale, so the next reader loads again", async () => {
    const cache = new QueryCache();
    const load = deferred<number>();
    const pending = cache.fetch({ command: "c" }, () => load.promise, { revisionOf: (data) => data as number });
    cache.invalidate();
    load.resolve(1);
    await pending;
    expect(cache.peek({ command: "c" })).toMatchObject({ status: "ready", data: 1, revision: 1, stale: true });
    const loader = vi.fn(async () => 2);
    expect(await cache.fetch({ command: "c" }, loader)).toBe(2);
    expect(loader).toHaveBeenCalledTimes(1);
    expect(cache.peek({ command: "c" })).toMatchObject({ status: "ready", stale: false });
  });

  it("keeps the prior data while reloading and drops error entries on invalidation", async () => {
    const cache = new QueryCache();
    await cache.fetch({ command: "c" }, async () => "old");
    const load = deferred<string>();
    const pending = cache.fetch({ command: "c" }, () => load.promise, { force: true });
    expect(cache.peek({ command: "c" })).toMatchObject({ status: "loading", prior: "old" });
    load.reject({ code: "VIEW_STALE" });
    await expect(pending).rejects.toEqual({ code: "VIEW_STALE" });
    expect(cache.peek({ command: "c" })).toMatchObject({ status: "error" });
    cache.invalidate();
    expect(cache.peek({ command: "c" })).toBeUndefined();
  });

  it("drops the result of a load that a forced load replaced", async () => {
    const cache = new QueryCache();
    const older = deferred<string>();
    const first = cache.fetch({ command: "c" }, () => older.promise);
    const second = cache.fetch({ command: "c" }, async () => "newer", { force: true });
    await second;
    older.resolve("older");
    await first;
    expect(cache.peek({ command: "c" })).toMatchObject({ status: "ready", data: "newer" });
  });

  it("drops the oldest entry that is not loading when the 301st arrives", async () => {
    const cache = new QueryCache();
    const hanging = deferred<string>();
    void cache.fetch({ command: "k", filter: 0 }, () => hanging.promise, { retryBusy: false });
    for (let i = 1; i < 300; i += 1) await cache.fetch({ command: "k", filter: i }, async () => i);
    expect(cache.size).toBe(300);
    await cache.fetch({ command: "k", filter: 300 }, async () => 300);
    expect(cache.size).toBe(300);
    expect(cache.peek({ command: "k", filter: 0 })?.status).toBe("loading");
    expect(cache.peek({ command: "k", filter: 1 })).toBeUndefined();
    expect(cache.peek({ command: "k", filter: 2 })?.status).toBe("ready");
    // A read moves its entry to the newest end, so it outlives older ones.
    await cache.fetch({ command: "k", filter: 2 }, async () => 2, { force: true });
    await cache.fetch({ command: "k", filter: 301 }, async () => 301);
    expect(cache.peek({ command: "k", filter: 2 })).toBeDefined();
    expect(cache.peek({ command: "k", filter: 3 })).toBeUndefined();
  });

  it("invalidates only matching keys and tells subscribers", async () => {
    const cache = new QueryCache();
    await cache.fetch({ command: "account_catalogue" }, async () => 1);
    await cache.fetch({ command: "import_history" }, async () => 2);
    const listener = vi.fn();
    cache.subscribe(listener);
    cache.invalidateAccountLabels();
    expect(cache.peek({ command: "account_catalogue" })).toMatchObject({ stale: true });
    expect(cache.peek({ command: "import_history" })).toMatchObject({ stale: false });
    expect(listener).toHaveBeenCalled();
  });

  it("mutate runs the action, then invalidates everything for its event", async () => {
    const cache = new QueryCache();
    await cache.fetch({ command: "c" }, async () => 1);
    expect(await cache.mutate("instant-sale", async () => "written")).toBe("written");
    expect(cache.lastEvent).toBe("instant-sale");
    expect(cache.peek({ command: "c" })).toMatchObject({ stale: true });
  });

  it("fetchGroup returns the shared revision, and fails after three mixed rounds", async () => {
    const cache = new QueryCache();
    const revisionOf = (data: unknown) => (data as { revision: number }).revision;
    const same = await cache.fetchGroup([
      { key: { command: "a" }, loader: async () => ({ revision: 4 }), revisionOf },
      { key: { command: "b" }, loader: async () => ({ revision: 4 }), revisionOf },
    ]);
    expect(same.revision).toBe(4);

    let round = 0;
    const moving = vi.fn(async () => ({ revision: ++round }));
    const mixed = cache.fetchGroup([
      { key: { command: "x" }, loader: async () => ({ revision: 0 }), revisionOf },
      { key: { command: "y" }, loader: moving, revisionOf },
    ]);
    await expect(mixed).rejects.toBeInstanceOf(MixedRevisionError);
    await expect(mixed).rejects.toMatchObject({ message: "Grouped queries returned different revisions" });
    expect(moving).toHaveBeenCalledTimes(3);
  });
});
