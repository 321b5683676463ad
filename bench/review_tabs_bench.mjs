// bench-review-tabs [RECORDS]: the statement review on a preview of 100,000
// rows (or RECORDS), in Chromium against the release tovren-headless, as a
// user clicks it: the first page of each tab (findings, summary, records,
// what you confirm), each change of the records query (a result's "Show
// records", a result, a direction, the sort by time, a transaction number,
// clearing the filters), the records' next page, a record's comparison and
// its rows that look the same. Each is timed in the page from the click to
// the first frame showing its rows, three times; the slowest is printed
// against the 200 ms goal as a GOAL line, beside the floor of the same run
// (a click on the tab already shown, until the next frame: what any click
// costs in this browser on this machine), with the host's peak resident
// memory. The statement is review-plan.mjs's, after its first records were
// saved. While the wizard's first screen cannot open (`reevaluation_state`
// or `current_account` answers NOT_AVAILABLE) it says so and measures
// nothing.
import { writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { BACKEND, Session, peakKib } from "./harness.mjs";
import { importStatement } from "./workbook.mjs";
import * as plan from "./review-plan.mjs";

const RECORDS = Number(process.argv[2] ?? 100000);
const ROUNDS = 3;
const GOAL_S = 0.2;
const GATE = [
  ["reevaluation_state", {}],
  ["current_account", {}],
];

const s = new Session("bench-review");
await s.start();
const page = s.page;
const figures = new Map();
const FLOOR = "a click until its next frame";
const floors = [];
try {
  await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
  const missing = await s.missing(GATE);
  if (missing.length > 0) {
    console.log(`bench-review-tabs: not measured: the import wizard waits for ${missing.join(", ")}, which the backend answers with NOT_AVAILABLE`);
  } else {
    const saved = join(s.dataDir, "saved.xlsx");
    writeFileSync(saved, plan.savedWorkbook());
    await importStatement(s, saved);
    const large = join(s.dataDir, "large.xlsx");
    writeFileSync(large, plan.largeWorkbook(RECORDS));
    await s.areaLink("الاستيراد").click();
    const action = "اختيار ملف المعاملات (XLSX)";
    await page.waitForFunction((name) => [...document.querySelectorAll("button")].some((b) => b.textContent === name && !b.disabled), action, BACKEND);
    await s.queueDialog({ path: large });
    const staged = Date.now();
    await page.getByRole("main").getByRole("button", { name: action }).click();
    await page.locator("[data-screen=review]").waitFor({ timeout: 900000 });
    console.log(`the ${RECORDS.toLocaleString("en-US")}-row statement reached its review in ${((Date.now() - staged) / 1000).toFixed(1)} s`);
    await measure();
  }
} finally {
  const peak = peakKib(s.host.pid);
  await s.stop();
  report(peak);
}

async function measure() {
  const tab = (name) => page.getByRole("tab", { name });
  const sheet = () => page.getByRole("dialog");
  const records = () => page.locator("[data-records-list]").first();
  const { recordsReady, queryText } = plan;
  const timed = async (what, target, ready, arg) => {
    const ms = await plan.clickUntil(page, target, ready, arg, 60000);
    if (!figures.has(what)) figures.set(what, []);
    figures.get(what).push(ms);
  };
  const apply = () => page.getByRole("button", { name: "تطبيق المرشحات" });
  for (let round = 0; round < ROUNDS; round += 1) {
    await tab("ما الذي تؤكده").click();
    await page.locator("[data-confirmation]").waitFor(BACKEND);
    floors.push(await plan.clickUntil(page, tab("ما الذي تؤكده"), () => true));
    await timed("the findings tab", tab("الملاحظات"), () => !!document.querySelector("[data-findings-list] td [data-severity]"));
    await timed("the summary tab", tab("الملخص"), () => !!document.querySelector("[data-summary]"));
    await timed("a result's \"Show records\"", page.getByRole("button", { name: "عرض السجلات: موجودة في مساحة العمل" }), recordsReady, queryText({ classification: "Duplicate" }));
    await timed("clearing the filters (every record)", page.getByRole("button", { name: "مسح المرشحات" }), recordsReady, queryText({}));
    await records().getByRole("button", { name: "الصفحة التالية" }).click();
    await page.locator("[data-records-list] [data-page='2']").waitFor(BACKEND);
    await tab("الملخص").click();
    await page.locator("[data-summary]").waitFor(BACKEND);
    await timed("the records tab", tab("السجلات"), recordsReady, queryText({}));
    await timed("the records' next page", records().getByRole("button", { name: "الصفحة التالية" }), () => !!document.querySelector("[data-records-list][data-records-state=ready] [data-page='2']"));
    await page.getByLabel("النتيجة", { exact: true }).selectOption("New");
    await timed("a result", apply(), recordsReady, queryText({ classification: "New" }));
    await page.getByLabel("النتيجة", { exact: true }).selectOption("");
    await page.getByLabel("الاتجاه", { exact: true }).selectOption("Debit");
    await timed("a direction", apply(), recordsReady, queryText({ direction: "Debit" }));
    await page.getByLabel("الاتجاه", { exact: true }).selectOption("");
    await page.getByLabel("الترتيب").selectOption("time");
    await timed("the sort by time", apply(), recordsReady, queryText({}, "time"));
    const number = plan.numberOf(Math.floor(RECORDS / 2));
    await page.getByLabel("رقم المعاملة (مطابقة تامة)").fill(number);
    await timed("a transaction number", apply(), recordsReady, queryText({ number }));
    await page.getByRole("button", { name: "مسح المرشحات" }).click();
    await page.waitForFunction(plan.recordsReady, queryText({}), BACKEND);
    await records().getByRole("button", { name: `فتح الصف ${plan.sheetRow(2)}`, exact: true }).click();
    await timed("a record's comparison", sheet().getByRole("button", { name: "مقارنة جنبًا إلى جنب" }), (row) => !!document.querySelector(`[data-comparison-row="${row}"]`), plan.sheetRow(2));
    await sheet().getByRole("button", { name: "العودة إلى السجلات" }).click();
    await timed("the rows that look the same", sheet().getByRole("button", { name: "صفوف بالقيم الأصلية نفسها" }), recordsReady, `group:raw:${plan.sheetRow(2)}`);
    await page.keyboard.press("Escape");
    await sheet().waitFor({ state: "detached" });
    await timed("the confirmation tab", tab("ما الذي تؤكده"), () => !!document.querySelector("[data-confirmation]"));
  }
  if (s.pageErrors.length > 0) throw new Error(`the page reported errors: ${s.pageErrors.join("; ")}`);
}

function report(peak) {
  const cores = availableParallelism();
  const rss = peak >= 0 ? `${(peak / 1024).toFixed(1)} MiB` : "-";
  const floor = floors.length > 0 ? Math.max(...floors) / 1000 : 0;
  if (floors.length > 0) console.log(`${FLOOR.padEnd(40)} ${floors.map((ms) => ms.toFixed(0)).join(", ")} ms (runs), slowest ${(floor * 1000).toFixed(0)} ms  (the floor)`);
  for (const [what, runs] of figures) {
    const slowest = Math.max(...runs);
    const shown = runs.map((ms) => ms.toFixed(0)).join(", ");
    console.log(`${what.padEnd(40)} ${shown} ms (runs), slowest ${slowest.toFixed(0)} ms  ${slowest <= GOAL_S * 1000 ? "within" : "OVER"} 200 ms`);
  }
  for (const [what, runs] of figures) {
    const slowest = Math.max(...runs) / 1000;
    console.log(
      `GOAL | statement review: ${what}, click to rows on a preview of ${RECORDS.toLocaleString("en-US")} rows (slowest of ${runs.length}) | figure ${slowest.toFixed(3)} s | floor ${floor.toFixed(3)} s (${FLOOR}) | ratio ${floor > 0 ? `${(slowest / floor).toFixed(2)}x` : "-"} | goal <= ${GOAL_S} s | ${slowest <= GOAL_S ? "met" : "NOT MET"} | cores ${cores} | peak RSS ${rss} (tovren-headless)`,
    );
  }
}
