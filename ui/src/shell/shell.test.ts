import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialStatus } from "../operations/operationStatus";
import { OperationSnapshot, OperationStore } from "../operations/operationStore";
import { RuleStateSnapshot } from "../operations/ruleStateWatch";
import { collectBanners, HealthState, moreNoticesText, retryReevaluation } from "./banners";
import { pickRoute } from "./pageMatch";
import { PanelDock } from "./panelDock";
import { fakeBackend } from "../testing/fakes";

describe("sub-routes of an area", () => {
  const entries = [
    { path: [], name: "wizard" },
    { path: ["history"], name: "history" },
    { path: ["history", ":importId"], name: "import" },
    { path: [":accountId"], name: "account" },
  ];
  it.each([
    [[], "wizard", {}, []],
    [["history"], "history", {}, []],
    [["history", "12"], "import", { importId: "12" }, []],
    [["history", "12", "x"], "import", { importId: "12" }, ["x"]],
    [["7"], "account", { accountId: "7" }, []],
    [["7", "chain"], "account", { accountId: "7" }, ["chain"]],
  ])("%j opens %s", (segments, name, params, rest) => {
    const match = pickRoute(entries, segments);
    expect(match?.entry.name).toBe(name);
    expect(match?.params).toEqual(params);
    expect(match?.rest).toEqual(rest);
  });

  it("without an empty pattern an unmatched route has no page", () => {
    expect(pickRoute([{ path: ["history"] }], ["other"])).toBeNull();
  });
});

describe("PanelDock", () => {
  type Node = { name: string; children: Node[] };
  const node = (name: string): Node => ({ name, children: [] });
  const parentOf = new Map<Node, Node>();
  const move = (child: Node, into: Node) => {
    const previous = parentOf.get(child);
    if (previous) previous.children = previous.children.filter((c) => c !== child);
    into.children.push(child);
    parentOf.set(child, into);
  };

  it("keeps one container, moved between the holder and the slot that claimed it last", () => {
    const dock = new PanelDock<Node>(move);
    const holder = node("holder");
    const panel = node("panel");
    dock.setHolder(holder);
    const forget = dock.register("reevaluation", panel);
    expect(parentOf.get(panel)).toBe(holder);
    expect(dock.isActive("reevaluation")).toBe(false);

    const listener = vi.fn();
    dock.subscribe(listener);
    const first = node("first slot");
    const releaseFirst = dock.claim("reevaluation", first);
    expect(parentOf.get(panel)).toBe(first);
    expect(dock.isActive("reevaluation")).toBe(true);
    const second = node("second slot");
    const releaseSecond = dock.claim("reevaluation", second);
    expect(parentOf.get(panel)).toBe(second);
    releaseFirst();
    expect(parentOf.get(panel)).toBe(second);
    releaseSecond();
    releaseSecond();
    expect(parentOf.get(panel)).toBe(holder);
    expect(dock.isActive("reevaluation")).toBe(false);
    expect(listener).toHaveBeenCalledTimes(4); // two claims, two releases; the repeated release is nothing
    forget();
    dock.claim("reevaluation", first);
    expect(parentOf.get(panel)).toBe(holder); // a forgotten container is not moved again
  });

  it("a slot may claim before the container is known", () => {
    const dock = new PanelDock<Node>(move);
    const slot = node("slot");
    dock.claim("p", slot);
    const panel = node("panel");
    dock.register("p", panel);
    expect(parentOf.get(panel)).toBe(slot);
  });
});

describe("the banner strip", () => {
  const idle: OperationSnapshot = { step: { name: "idle" }, error: null, pastCancel: false };
  const handle = "ab".repeat(24);
  const rules = (required: boolean): RuleStateSnapshot => ({
    state: { running_rule_version: "v2", active_rule_version: "v1", reevaluation_required: required, adoption_available: false, revision: "3" },
    verified: true,
    failed: false,
    readCount: 1,
  });
  const base = { health: "healthy" as HealthState, operations: idle, ruleState: rules(false), retryFailed: false, notices: [] as string[] };
  const kinds = (change: Partial<typeof base>) => collectBanners({ ...base, ...change }).map((banner) => banner.kind);

  it("shows the rule-state banner after a failed read only, not while the first read is awaited", () => {
    expect(kinds({ ruleState: { state: null, verified: false, failed: false, readCount: 0 } })).toEqual([]);
    expect(kinds({ ruleState: { state: null, verified: false, failed: true, readCount: 0 } })).toEqual(["rule-state-unverified"]);
    expect(kinds({ ruleState: { ...rules(false), verified: false, failed: true } })).toEqual(["rule-state-unverified"]);
    expect(kinds({})).toEqual([]);
  });

  it("orders four banners at once and counts the more notices", () => {
    const failed: OperationSnapshot = {
      step: { name: "outcome", handle, kind: "rules", status: initialStatus(handle, "rules"), outcome: { phase: "failed", code: "REEVALUATION_FAILED" } },
      error: null,
      pastCancel: false,
    };
    expect(kinds({ health: "failed", operations: failed, notices: ["other", "unfinished_import_discarded"], ruleState: { ...rules(true), verified: false, failed: true } })).toEqual([
      "health-failed",
      "reevaluation-failed",
      "notice",
      "rule-state-unverified",
    ]);
    expect(moreNoticesText("en", 3)).toBe("+3 more notices");
    expect(moreNoticesText("en", 1)).toBe("+1 more notice");
    expect(moreNoticesText("ar", 3)).toBe("+3 إشعارات أخرى");
  });

  it("shows the automatic re-evaluation while it runs, with its figures once the total is known", () => {
    const running = (total: number | null): OperationSnapshot => ({
      ...idle,
      step: { name: "running", handle, kind: "rules", status: { ...initialStatus(handle, "rules"), done: 2, total } },
    });
    expect(collectBanners({ ...base, operations: running(null) })).toEqual([{ kind: "automatic-reevaluation", progress: null }]);
    expect(collectBanners({ ...base, operations: running(8) })).toEqual([{ kind: "automatic-reevaluation", progress: { done: 2, total: 8 } }]);
    expect(kinds({ ruleState: rules(true) })).toEqual(["automatic-reevaluation"]);
    expect(kinds({ ruleState: rules(true), operations: { ...idle, error: "WORKSPACE_BUSY" } })).toEqual(["automatic-reevaluation", "reevaluation-failed"]);
    // The progress line stands before an unverified rule state, never folded under it.
    expect(kinds({ operations: running(8), ruleState: { ...rules(true), verified: false, failed: true } })).toEqual(["automatic-reevaluation", "rule-state-unverified"]);
    expect(kinds({ health: "unhealthy", retryFailed: true })).toEqual(["health-unhealthy", "reevaluation-failed"]);
  });
});

describe("the retry of the failed re-evaluation banner", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const handle = "ab".repeat(24);
  const state = (required: boolean) => ({ running_rule_version: "v2", active_rule_version: "v1", reevaluation_required: required, adoption_available: false, revision: "3" });

  function setup(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
    const { invoke, calls } = fakeBackend(handlers);
    return { store: new OperationStore(invoke), invoke, calls };
  }

  it("releases a failed outcome, then starts a rules re-evaluation with the state's revision", async () => {
    const { store, invoke, calls } = setup({
      operation_status: () => ({ ...initialStatus(handle, "rules"), phase: "failed", outcome: { phase: "failed", code: "REEVALUATION_FAILED" } }),
      operation_take_outcome: () => ({ phase: "failed", code: "REEVALUATION_FAILED" }),
      operation_list: () => [],
      reevaluation_state: () => state(true),
      reevaluation_start: () => ({ handle: "cd".repeat(24) }),
    });
    store.adopt(handle, "rules");
    await vi.advanceTimersByTimeAsync(0);
    expect(await retryReevaluation(store, invoke)).toBe(true);
    expect(calls.map(([name]) => name)).toEqual(["operation_status", "operation_take_outcome", "operation_list", "reevaluation_state", "reevaluation_start", "operation_status"]);
    expect(calls[4]?.[1]).toEqual({ kind: "rules", revision: "3" });
    store.reset();
  });

  it("adopts a listed operation instead of starting; a refused start or a failed read fails the retry", async () => {
    const { store, invoke, calls } = setup({
      operation_list: () => [{ ...initialStatus(handle, "rules") }],
      operation_status: () => initialStatus(handle, "rules"),
    });
    expect(await retryReevaluation(store, invoke)).toBe(true);
    expect(store.snapshot.step).toMatchObject({ name: "running", handle });
    expect(calls.some(([name]) => name === "reevaluation_start")).toBe(false);
    store.reset();

    const refused = setup({ operation_list: () => [], reevaluation_state: () => state(true), reevaluation_start: () => ({ bad: 1 }) });
    expect(await retryReevaluation(refused.store, refused.invoke)).toBe(false);
    const unread = setup({ operation_list: () => [] });
    expect(await retryReevaluation(unread.store, unread.invoke)).toBe(false);
    const nothingToDo = setup({ operation_list: () => [], reevaluation_state: () => state(false) });
    expect(await retryReevaluation(nothingToDo.store, nothingToDo.invoke)).toBe(true);
  });
});
