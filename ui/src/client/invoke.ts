/**
 * `invokeCommand`: the one call every screen uses to reach the backend.
 * Resolves with the command's reply value; rejects with whatever the bridge
 * rejected with (the screens normalise it with their family's normaliser).
 */
import { bridgeInvoke } from "../bridge/bridge";

export type Invoker = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridgeInvoke(name, args) as Promise<T>;
}
