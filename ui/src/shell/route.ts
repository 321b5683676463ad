/**
 * Hash routes over the eight areas: parsing the location hash into a route
 * and building the hash of a route. Parsing never fails: an unknown area
 * gives the overview marked not known, and a path part whose
 * percent-encoding is broken is kept as written.
 */

export const AREAS = ["overview", "transactions", "conflicts", "imports", "contacts", "accounts", "maintenance", "security"] as const;
export type Area = (typeof AREAS)[number];
export const DEFAULT_AREA: Area = "overview";

export interface Route {
  area: Area;
  segments: string[];
  search: URLSearchParams;
  known: boolean;
}

export function isArea(value: string): value is Area {
  return (AREAS as readonly string[]).includes(value);
}

function decodePart(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

export function parseRoute(hash: string): Route {
  const text = hash.startsWith("#") ? hash.slice(1) : hash;
  const question = text.indexOf("?");
  const path = question < 0 ? text : text.slice(0, question);
  const query = question < 0 ? "" : text.slice(question + 1);
  const parts = path.split("/").filter((part) => part.length > 0).map(decodePart);
  const search = new URLSearchParams(query);
  const [first, ...rest] = parts;
  if (first === undefined) return { area: DEFAULT_AREA, segments: [], search, known: true };
  if (isArea(first)) return { area: first, segments: rest, search, known: true };
  return { area: DEFAULT_AREA, segments: [], search, known: false };
}

export function buildRoute(area: Area, segments: readonly string[] = [], params?: Record<string, string> | URLSearchParams): string {
  const path = `#/${[area, ...segments.map((segment) => encodeURIComponent(segment))].join("/")}`;
  const query = params ? new URLSearchParams(params).toString() : "";
  return query ? `${path}?${query}` : path;
}
