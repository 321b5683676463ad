/**
 * Query keys of the read cache. The text form — the cache's key — is the
 * JSON text of [command, canonical filter, revision or null]: fields without
 * a value (undefined) are dropped, null stays, object keys are sorted at every
 * depth, arrays keep their order. Equal filters therefore give equal texts
 * whatever the order their fields were written in.
 */

export interface QueryKey {
  command: string;
  filter?: unknown;
  revision?: string | number | null;
}

export function canonicalize(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => (item === undefined ? null : canonicalize(item)));
  if (typeof value === "object" && value !== null) {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) {
      const field = (value as Record<string, unknown>)[key];
      if (field === undefined) continue;
      out[key] = canonicalize(field);
    }
    return out;
  }
  return value;
}

export function queryKeyText(key: QueryKey): string {
  const filter = key.filter === undefined ? null : canonicalize(key.filter);
  return JSON.stringify([key.command, filter, key.revision ?? null]);
}
