/**
 * Row selection of a table: toggling one row, Shift-click ranges from the
 * last clicked row, and the header box's state. Only selectable rows change.
 */

export interface SelectionState {
  selected: ReadonlySet<string>;
  anchor: string | null;
}

export function toggleRow(
  state: SelectionState,
  rowKeys: readonly string[],
  selectable: (key: string) => boolean,
  key: string,
  shift: boolean,
): SelectionState {
  if (!selectable(key)) return state;
  const next = new Set(state.selected);
  const value = !state.selected.has(key);
  const from = state.anchor === null ? -1 : rowKeys.indexOf(state.anchor);
  const to = rowKeys.indexOf(key);
  if (shift && from >= 0 && to >= 0) {
    const [low, high] = from <= to ? [from, to] : [to, from];
    for (let i = low; i <= high; i += 1) {
      const rowKey = rowKeys[i];
      if (rowKey === undefined || !selectable(rowKey)) continue;
      if (value) next.add(rowKey);
      else next.delete(rowKey);
    }
  } else if (value) {
    next.add(key);
  } else {
    next.delete(key);
  }
  return { selected: next, anchor: key };
}

export type HeaderBoxState = "checked" | "mixed" | "unchecked" | "disabled";

export function headerBoxState(state: SelectionState, rowKeys: readonly string[], selectable: (key: string) => boolean): HeaderBoxState {
  const candidates = rowKeys.filter(selectable);
  if (candidates.length === 0) return "disabled";
  const count = candidates.filter((key) => state.selected.has(key)).length;
  if (count === candidates.length) return "checked";
  return count > 0 ? "mixed" : "unchecked";
}

/** The header box: selects every selectable row, or clears them, and forgets the anchor. */
export function toggleAll(state: SelectionState, rowKeys: readonly string[], selectable: (key: string) => boolean): SelectionState {
  const all = headerBoxState(state, rowKeys, selectable) === "checked";
  const next = new Set(state.selected);
  for (const key of rowKeys.filter(selectable)) {
    if (all) next.delete(key);
    else next.add(key);
  }
  return { selected: next, anchor: null };
}
