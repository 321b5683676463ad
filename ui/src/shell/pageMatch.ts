/**
 * Matching a route's segments against the sub-routes of an area. A pattern
 * is a list of parts: a literal matches the same segment, ":name" matches
 * any one segment and names it. The longest pattern that matches the start
 * of the segments wins (the first in the table on a tie); the segments
 * after it are the page's rest. The empty pattern matches every route, so
 * an area whose table has one always shows a page.
 */

export interface PathEntry {
  path: readonly string[];
}

export interface PathMatch<E extends PathEntry> {
  entry: E;
  params: Readonly<Record<string, string>>;
  rest: readonly string[];
}

export function matchPath(pattern: readonly string[], segments: readonly string[]): { params: Record<string, string>; rest: string[] } | null {
  if (pattern.length > segments.length) return null;
  const params: Record<string, string> = {};
  for (let index = 0; index < pattern.length; index += 1) {
    const part = pattern[index] as string;
    const segment = segments[index] as string;
    if (part.startsWith(":")) params[part.slice(1)] = segment;
    else if (part !== segment) return null;
  }
  return { params, rest: segments.slice(pattern.length) };
}

export function pickRoute<E extends PathEntry>(entries: readonly E[], segments: readonly string[]): PathMatch<E> | null {
  let best: PathMatch<E> | null = null;
  for (const entry of entries) {
    if (best && entry.path.length <= best.entry.path.length) continue;
    const match = matchPath(entry.path, segments);
    if (match) best = { entry, ...match };
  }
  return best;
}
