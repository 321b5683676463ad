/**
 * The export panel's summary of a frozen results filter: one line per
 * member that holds a value, in a fixed order, each a label and its shown
 * values (several values are joined by ", "). Accounts and imports are kept
 * as ids; the panel names them (an account by its label, an import by its
 * file's name).
 */
import type { exportTexts } from "./exportTexts";

type Texts = (typeof exportTexts)["en"];

export type SummaryLine =
  | { key: string; label: string; text: string }
  | { key: "accounts"; label: string; accounts: number[] }
  | { key: "statement_import" | "introducing_import"; label: string; imports: number[] };

const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : typeof value === "string" ? [value] : []);
const ids = (value: unknown): number[] => (Array.isArray(value) ? value.filter((item): item is number => typeof item === "number") : typeof value === "number" ? [value] : []);
const named = (values: string[], names: Record<string, string>) => values.map((value) => names[value] ?? value).join(", ");

/** The lines of `filter` (its `revision` is not a member); empty for a
 * filter without members. */
export function summaryLines(filter: Readonly<Record<string, unknown>>, t: Texts): SummaryLine[] {
  const lines: SummaryLine[] = [];
  const text = (key: string, label: string, shown: string) => {
    if (shown !== "") lines.push({ key, label, text: shown });
  };
  text("section", t.sectionLabel, named(strings(filter.section), t.sections));
  const statements = ids(filter.statement_import);
  if (statements.length > 0) lines.push({ key: "statement_import", label: t.statementLabel, imports: statements });
  const accounts = ids(filter.accounts);
  if (accounts.length > 0) lines.push({ key: "accounts", label: t.accountLabel, accounts });
  text("statuses", t.statusLabel, named(strings(filter.statuses), t.statuses));
  text("conflict_states", t.conflictLabel, named(strings(filter.conflict_states), t.conflicts));
  text("types", t.typeLabel, strings(filter.types).join(", "));
  text("directions", t.directionLabel, named(strings(filter.directions), t.directions));
  text("from", t.fromLabel, strings(filter.from).join(", "));
  text("to", t.toLabel, strings(filter.to).join(", "));
  const introducing = ids(filter.introducing_import);
  if (introducing.length > 0) lines.push({ key: "introducing_import", label: t.introducingLabel, imports: introducing });
  const search = filter.search;
  if (typeof search === "object" && search !== null) {
    const { kind, term } = search as { kind?: unknown; term?: unknown };
    if (typeof kind === "string" && typeof term === "string") text("search", t.searchLabel, `${t.searchKinds[kind] ?? kind}: ${term}`);
  }
  if (typeof filter.sort === "string" && filter.sort !== "canonical") text("sort", t.sortLabel, t.sorts[filter.sort] ?? filter.sort);
  return lines;
}
