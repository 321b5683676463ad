import { afterEach, describe, expect, it, vi } from "vitest";

async function freshBridge() {
  vi.resetModules();
  return import("./bridge");
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("desktop shell transport", () => {
  it("uses the shell's page API and hands listeners the event payload", async () => {
    const callbacks = new Map<string, (message: { event: string; payload: unknown }) => void>();
    const api = {
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === "security_unlock") throw { code: "WRONG_SECRET" };
        return { workspace: "locked", recovery_kit_confirmed: true };
      }),
      listen: vi.fn((event: string, callback: (message: { event: string; payload: unknown }) => void) => {
        callbacks.set(event, callback);
        return () => {};
      }),
    };
    vi.stubGlobal("window", { __TOVREN__: api });
    const bridge = await freshBridge();
    await expect(bridge.bridgeInvoke("security_status")).resolves.toEqual({ workspace: "locked", recovery_kit_confirmed: true });
    expect(api.invoke).toHaveBeenCalledWith("security_status", {});
    await expect(bridge.bridgeInvoke("security_unlock", { password: "x" })).rejects.toEqual({ code: "WRONG_SECRET" });

    const heard: unknown[] = [];
    const stop = bridge.bridgeListen("update-progress", (payload) => heard.push(payload));
    bridge.bridgeListen("update-progress", () => {});
    expect(api.listen).toHaveBeenCalledTimes(1);
    callbacks.get("update-progress")?.({ event: "update-progress", payload: { received: 1, total: 2 } });
    stop();
    callbacks.get("update-progress")?.({ event: "update-progress", payload: { received: 2 } });
    expect(heard).toEqual([{ received: 1, total: 2 }]);
  });

  it("posts {cmd, args} to the handler when the page API is missing", async () => {
    const postMessage = vi.fn(async (message: { cmd: string }) => (message.cmd === "bad" ? { error: { code: "BUSY" } } : { ok: null }));
    vi.stubGlobal("window", { webkit: { messageHandlers: { tovren: { postMessage } } } });
    const bridge = await freshBridge();
    await expect(bridge.bridgeInvoke("security_lock")).resolves.toBeNull();
    expect(postMessage).toHaveBeenCalledWith({ cmd: "security_lock", args: {} });
    await expect(bridge.bridgeInvoke("bad")).rejects.toEqual({ code: "BUSY" });
  });
});

describe("loopback transport", () => {
  it("posts to /ipc/NAME and unwraps the envelope", async () => {
    vi.stubGlobal("window", {});
    const fetch = vi.fn(async (url: string, init: { body: string }) => {
      const body = url.endsWith("/ipc/security_unlock") ? { error: { code: "THROTTLED", retry_after_ms: 250 } } : { ok: JSON.parse(init.body) };
      return { status: 200, json: async () => body };
    });
    vi.stubGlobal("fetch", fetch);
    const bridge = await freshBridge();
    await expect(bridge.bridgeInvoke("echo", { a: 1 })).resolves.toEqual({ a: 1 });
    expect(fetch.mock.calls[0]?.[0]).toBe("/ipc/echo");
    await expect(bridge.bridgeInvoke("security_unlock", {})).rejects.toEqual({ code: "THROTTLED", retry_after_ms: 250 });
    await bridge.bridgeCloseWindow();
    expect(fetch.mock.calls[2]?.[0]).toBe("/ipc/plugin%3Awindow%7Cclose");
  });

  it.each([
    ["a refused request", { status: 403, json: async () => ({}) }],
    ["an envelope without ok or error", { status: 200, json: async () => ({ value: 1 }) }],
  ])("treats %s as a bridge failure, not an error body", async (_name, response) => {
    vi.stubGlobal("window", {});
    vi.stubGlobal("fetch", vi.fn(async () => response));
    const bridge = await freshBridge();
    const failure = await bridge.bridgeInvoke("security_status").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
  });
});
