/**
 * Test doubles shared by the unit tests: a backend whose commands answer
 * through replaceable handlers, and a promise settled from outside.
 */
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

/** A command bridge whose commands answer through `handlers`; a handler
 * that throws answers with that failure, a missing one with NOT_AVAILABLE.
 * Every call is recorded. */
export function fakeBackend(handlers: Record<string, Handler> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const handler = handlers[name];
    if (!handler) throw { code: "NOT_AVAILABLE" };
    return handler(args);
  });
  const count = (name: string) => calls.filter(([called]) => called === name).length;
  return { invoke, calls, handlers, count };
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
