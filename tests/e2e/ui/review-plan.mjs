// The statements of the statement review's browser walk and of its
// benchmark, written at test time, and the measure of a click until its
// rows are on screen.
//
// One account's records, in one balance chain: the saved statement (the
// first records, imported before the review), the large statement that is
// reviewed (its first records are those already saved, one of them with a
// note the saved one lacks; 140 records with seven-digit numbers, so the
// findings fill more than one page; five of a type Tovren does not know,
// ten outgoing, five with a phone number that cannot be used, two empty
// rows, and the last three rows repeat three earlier ones), and small
// statements that are saved after their "What you confirm" tab was read.
import { statementRecords, workbookOf } from "./workbook.mjs";

export const ACCOUNT = "ACC-R";
export const FIRST = 4300000000001;
/** The records of the saved statement. */
export const SAVED = 30;
/** The record among the saved ones whose note differs in the large file. */
export const NOTED = 1;
export const SHORT = { from: 200, count: 140 };
export const UNKNOWN_TYPE = "Mystery type";
export const UNKNOWN = { from: 500, count: 5 };
export const OUTGOING = { from: 600, count: 10 };
export const BAD_PHONE = { from: 700, count: 5 };
/** The records the last rows repeat, and the record after which the empty
 * rows stand. */
export const REPEATED = [100, 101, 102];
export const EMPTY_AFTER = 900;
export const EMPTY_ROWS = 2;

const range = ({ from, count }) => Array.from({ length: count }, (_, k) => from + k);

/** The saved statement: the first records of the chain. */
export function savedWorkbook() {
  return workbookOf(statementRecords(SAVED, { account: ACCOUNT, first: FIRST }));
}

/** The sheet row (1-based, after the title and column titles) of the
 * record k of the large statement. */
export function sheetRow(k) {
  return 3 + k + (k > EMPTY_AFTER ? EMPTY_ROWS : 0);
}

/** The large statement of `count` records (at least 1,000). */
export function largeWorkbook(count) {
  const records = statementRecords(count, { account: ACCOUNT, first: FIRST });
  records[NOTED][37] = "ملاحظة";
  for (const k of range(SHORT)) records[k][1] = String(7000000 + k);
  for (const k of range(UNKNOWN)) records[k][3] = UNKNOWN_TYPE;
  for (const k of range(OUTGOING)) records[k][34] = "مدين";
  for (const k of range(BAD_PHONE)) records[k][15] = "abc";
  const rows = [...records.slice(0, EMPTY_AFTER + 1), ...Array(EMPTY_ROWS).fill(null), ...records.slice(EMPTY_AFTER + 1)];
  for (const k of REPEATED) rows.push({ ...records[k] });
  return workbookOf(rows);
}

/** The transaction number of the record k of the large statement. */
export function numberOf(k) {
  return k >= SHORT.from && k < SHORT.from + SHORT.count ? String(7000000 + k) : String(FIRST + k);
}

/** A small statement saved after its confirmation was read: `fresh` new
 * records numbered from `first`, from `minute` minutes after the start,
 * then one empty row, the first three saved records again and two repeats
 * of its first records. Its counts: what the confirm should write. */
export function smallWorkbook(fresh, first, minute) {
  const records = statementRecords(fresh, { account: ACCOUNT, first, opening: 5000, minute });
  const saved = statementRecords(3, { account: ACCOUNT, first: FIRST });
  const rows = [...records, null, ...saved, { ...records[0] }, { ...records[1] }];
  return { bytes: workbookOf(rows), counts: { new_total: fresh, duplicates: 3, in_file_duplicates: 2, empty_rows: 1 } };
}

/** In the page: a records list shows `query` with its rows arrived. */
export const recordsReady = (query) =>
  [...document.querySelectorAll("[data-records-list]")].some((list) => list.dataset.recordsQuery === query && list.dataset.recordsState === "ready");

/** The records query as the records tab names it. */
export const queryText = (filter, sort = "row") => JSON.stringify({ filter, sort });

/**
 * Clicks `target` and waits until `ready` (a predicate run in the page on
 * every frame) holds; resolves with the milliseconds from the click to the
 * first frame on which it held, measured in the page.
 */
export async function clickUntil(page, target, ready, arg = null, timeout = 120000) {
  // The predicate is made in the page by the debugging protocol (which the
  // page's content-security policy does not restrict) and watched from a frame
  // callback armed before the click, so the time is the page's own and not
  // the round trips of the driver after the click.
  const predicate = await page.evaluateHandle(`(${ready.toString()})`);
  await page.evaluate(
    ([holds, value]) => {
      window.__clickAt = null;
      window.__readyAt = null;
      window.addEventListener("click", () => (window.__clickAt = performance.now()), { capture: true, once: true });
      const watch = () => {
        if (window.__clickAt !== null && holds(value)) window.__readyAt = performance.now();
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    },
    [predicate, arg],
  );
  await target.click();
  const handle = await page.waitForFunction(() => (window.__readyAt !== null ? window.__readyAt - window.__clickAt : false), null, { timeout });
  await predicate.dispose();
  return handle.jsonValue();
}
