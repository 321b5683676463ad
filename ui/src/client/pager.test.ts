import { describe, expect, it, vi } from "vitest";
import { OffsetPager, OffsetPage, PageRequest } from "./pager";
import { QueryCache } from "./queryCache";
import { cachedPageLoader } from "./usePager";

type Reply = OffsetPage<number> | { fail: unknown };

/** A backend of 100 rows at a revision the test can move. */
function backend() {
  const state = { revision: 1, requests: [] as PageRequest[], override: null as Reply | null };
  const load = vi.fn(async (request: PageRequest): Promise<OffsetPage<number>> => {
    state.requests.push(request);
    if (state.override) {
      const reply = state.override;
      state.override = null;
      if ("fail" in reply) throw reply.fail;
      return reply;
    }
    if (request.revision !== null && request.revision !== state.revision) throw { code: "VIEW_STALE" };
    const rows = Array.from({ length: Math.max(0, Math.min(request.limit, 100 - request.offset)) }, (_, i) => request.offset + i);
    const end = request.offset + rows.length;
    return { rows, next_offset: end < 100 ? end : null, revision: state.revision, count: 100 };
  });
  return { state, load };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("OffsetPager", () => {
  it("pages forward with the shown page's revision and back through the stack", async () => {
    const { state, load } = backend();
    const pager = new OffsetPager(load, 10);
    pager.start();
    await settle();
    expect(pager.getState()).toMatchObject({ offset: 0, canNext: true, canPrevious: false, canFirst: false });
    pager.next();
    await settle();
    pager.next();
    await settle();
    expect(pager.getState()).toMatchObject({ offset: 20, canPrevious: true, canFirst: true });
    expect(state.requests.map((r) => [r.offset, r.revision])).toEqual([
      [0, null],
      [10, 1],
      [20, 1],
    ]);
    pager.previous();
    await settle();
    expect(pager.getState().offset).toBe(10);
    pager.first();
    await settle();
    // first is only offered with more than one earlier offset
    expect(pager.getState()).toMatchObject({ offset: 10, canFirst: false });
  });

  it("restarts at offset 0 with the notice when a later page is VIEW_STALE", async () => {
    const { state, load } = backend();
    const pager = new OffsetPager(load, 10);
    pager.start();
    await settle();
    pager.next();
    await settle();
    pager.next();
    await settle();
    state.revision = 2;
    pager.next();
    await settle();
    await settle();
    const after = pager.getState();
    expect(after).toMatchObject({ offset: 0, restarted: true, error: null, canPrevious: false, loading: false });
    expect(after.page?.revision).toBe(2);
    const restartRequest = state.requests[state.requests.length - 1];
    expect(restartRequest).toMatchObject({ offset: 0, revision: null, restart: 1 });
    pager.dismissRestart();
    expect(pager.getState().restarted).toBe(false);
  });

  it("shows VIEW_STALE on a first page as an error", async () => {
    const { state, load } = backend();
    state.override = { fail: { code: "VIEW_STALE" } };
    const pager = new OffsetPager(load, 10);
    pager.start();
    await settle();
    expect(pager.getState()).toMatchObject({ error: "VIEW_STALE", restarted: false, page: null });
  });

  it("keeps the page shown when a later page fails, and retries that page", async () => {
    const { state, load } = backend();
    const pager = new OffsetPager(load, 10);
    pager.start();
    await settle();
    state.override = { fail: "bridge gone" };
    pager.next();
    await settle();
    expect(pager.getState()).toMatchObject({ error: "HOST_UNAVAILABLE", offset: 0 });
    expect(pager.getState().page?.rows[0]).toBe(0);
    pager.retry();
    await settle();
    expect(pager.getState()).toMatchObject({ error: null, offset: 10 });
  });

  it("applies only the reply to the latest request", async () => {
    const resolvers: Array<(page: OffsetPage<number>) => void> = [];
    const load = (_request: PageRequest) => new Promise<OffsetPage<number>>((resolve) => resolvers.push(resolve));
    const pager = new OffsetPager(load, 10);
    pager.start();
    pager.start();
    await settle();
    resolvers[1]?.({ rows: [2], next_offset: null, revision: 2 });
    await settle();
    resolvers[0]?.({ rows: [1], next_offset: null, revision: 1 });
    await settle();
    expect(pager.getState().page?.rows).toEqual([2]);
  });

  it("does not reuse a cached first page after a restart", async () => {
    const { state, load } = backend();
    const cache = new QueryCache();
    const pager = new OffsetPager(cachedPageLoader(cache, { command: "committed_results_page", filter: { q: "x" } }, load), 10);
    pager.start();
    await settle();
    pager.next();
    await settle();
    state.revision = 2;
    pager.next();
    await settle();
    await settle();
    expect(pager.getState().page?.revision).toBe(2);
    expect(state.requests.filter((r) => r.offset === 0)).toHaveLength(2);
  });
});
