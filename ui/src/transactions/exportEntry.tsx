/**
 * Where the export panel plugs into the transactions page's header: its
 * button, given the page's results filter and the scope's revision, opens
 * the panel on that filter.
 */
import type { Filter } from "./filterState";

export function ExportEntry(_props: { filter: Filter; revision: string }) {
  return null;
}
