/**
 * `invokeCommand`: the one call every screen uses to reach the backend.
 * Resolves with the command's reply value; rejects with whatever the bridge
 * rejected with (the screens normalise it with their family's normaliser).
 */
import { bridgeInvoke } from "../bridge/bridge";
import { noticeLockedAnswer } from "./workspaceLock";

export type Invoker = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

/** A WORKSPACE_LOCKED answer is also reported to the lock's listeners
 * (see workspaceLock), whichever screen asked. */
export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (bridgeInvoke(name, args) as Promise<T>).catch((failure: unknown) => {
    noticeLockedAnswer(failure, name);
    throw failure;
  });
}
