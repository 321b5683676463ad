/** The figures of the pager line: the range of row numbers shown and whether
 * the range and the buttons are hidden. */

export function pageRange(offset: number, shown: number): { first: number; last: number } {
  return { first: shown === 0 ? 0 : offset + 1, last: offset + shown };
}

export function pagerHidden(offset: number, shown: number, total: number | null | undefined): boolean {
  return total !== null && total !== undefined && offset + shown >= total && offset === 0;
}
