/**
 * The findings panel's rules that need no screen: the three sections of
 * the finding groups, and the walk that collects an opened group's rows
 * from the findings pages.
 */
import type { CursorLoader } from "../client/cursorList";
import { severityClass, SeverityClass } from "./findingTexts";
import type { FindingRow } from "./importTypes";
import type { FindingGroup } from "./previewTypes";

export const SECTION_ORDER: readonly SeverityClass[] = ["blocking", "warning", "info"];

/** The non-empty sections in the order blocking, warning, info; the
 * groups keep the reply's order within a section. */
export function groupSections(groups: readonly FindingGroup[]): Array<{ section: SeverityClass; groups: FindingGroup[] }> {
  return SECTION_ORDER.map((section) => ({ section, groups: groups.filter((group) => severityClass(group.severity) === section) })).filter(
    (entry) => entry.groups.length > 0,
  );
}

/** A group is its severity and code together. */
export function groupKey(group: Pick<FindingGroup, "severity" | "code">): string {
  return `${group.severity}\u0000${group.code}`;
}

export interface WalkResult {
  rows: FindingRow[];
  /** Every finding of the group was found. */
  complete: boolean;
}

/**
 * Walks the findings pages from the first, keeping the rows of the group,
 * and reads the next page only while fewer rows than the group's findings
 * are kept and a next page exists. `onRows` hears the rows kept so far
 * after every page; `stopped` ends the walk early (the group was closed).
 */
export async function walkGroup(
  load: CursorLoader<FindingRow>,
  group: FindingGroup,
  onRows: (rows: FindingRow[]) => void,
  stopped: () => boolean = () => false,
): Promise<WalkResult> {
  const kept: FindingRow[] = [];
  let cursor: string | null = null;
  do {
    const page = await load(cursor);
    if (stopped()) break;
    for (const row of page.rows) if (row.code === group.code && row.severity === group.severity) kept.push(row);
    onRows([...kept]);
    cursor = page.next;
  } while (kept.length < group.findings && cursor !== null);
  return { rows: kept, complete: kept.length >= group.findings };
}
