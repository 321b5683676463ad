// Browser test of the statement review against the real backend, in
// Chromium through the headless host, first in Arabic and then in English,
// on one preview of a 100,000-row statement (review-plan.mjs) staged once
// after a first statement of the same account was saved: the findings tab
// (the groups by severity, a group's places shown 25 more at a time, the
// list of every finding paged past its first page and back); the summary
// tab's counts by result and "Show records" of one result opening the
// records tab filtered to it; a record's sheet compared with its saved
// record, and a new record's comparison with none; a transaction number in
// the exact-match search; the rows that look the same as a repeated row;
// "What you confirm". Before and after it, a small statement is reviewed
// and saved: what its "What you confirm" tab listed is what the save wrote.
// Each tab's first page and each filter change is timed from the click to
// its rows (printed; the goal is checked by `make bench`). The wizard's
// first screen waits for `reevaluation_state` and `current_account`: while
// either answers NOT_AVAILABLE every step is skipped and says so.
// Screenshots go to <out>/review-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session } from "./harness.mjs";
import { importStatement } from "./workbook.mjs";
import * as plan from "./review-plan.mjs";

const GATE = [
  ["reevaluation_state", {}],
  ["current_account", {}],
];
const RECORDS = 100000;
// Staging 100,000 rows under the sanitizers, beside other tests.
const STAGING = { timeout: 1200000 };

const s = new Session("review");
let page;

const TEXTS = {
  ar: {
    area: "الاستيراد",
    statementAction: "اختيار ملف المعاملات (XLSX)",
    reviewTitle: "المراجعة قبل الحفظ",
    save: "الحفظ في مساحة العمل",
    done: "تم حفظ المعاملات",
    startAnother: "بدء استيراد آخر",
    cancelImport: "إلغاء الاستيراد",
    cancelled: "أُلغي الاستيراد",
    understand: "فهمت وأريد المتابعة",
    tabs: { findings: "الملاحظات", summary: "الملخص", records: "السجلات", confirm: "ما الذي تؤكده" },
    showRecords: "عرض السجلات",
    duplicate: "موجودة في مساحة العمل",
    repeated: "مكررة في هذا الملف",
    openRow: (n) => `فتح الصف ${n}`,
    compare: "مقارنة جنبًا إلى جنب",
    back: "العودة إلى السجلات",
    noSaved: "لا يوجد سجل محفوظ للمقارنة.",
    savedAs: (id) => `محفوظ مسبقًا كمعاملة: ${id}`,
    sameRaw: "صفوف بالقيم الأصلية نفسها",
    number: "رقم المعاملة (مطابقة تامة)",
    sort: "الترتيب",
    result: "النتيجة",
    apply: "تطبيق المرشحات",
    clear: "مسح المرشحات",
    next: "الصفحة التالية",
    first: "الصفحة الأولى",
    showWhere: "اعرض أين",
    showMore: "عرض المزيد",
    close: "إغلاق",
    seeAll: "عرض كل الملاحظات",
    showExamples: "عرض أمثلة",
  },
  en: {
    area: "Imports",
    statementAction: "Choose transactions file (XLSX)",
    reviewTitle: "Review before saving",
    save: "Save to workspace",
    done: "Transactions saved",
    startAnother: "Start another import",
    cancelImport: "Cancel import",
    cancelled: "Import cancelled",
    understand: "I understand, continue",
    tabs: { findings: "Findings", summary: "Summary", records: "Records", confirm: "What you confirm" },
    showRecords: "Show records",
    duplicate: "Already in your workspace",
    repeated: "Repeated in this file",
    openRow: (n) => `Open row ${n}`,
    compare: "Compare side by side",
    back: "Back to the records",
    noSaved: "No saved record to compare with.",
    savedAs: (id) => `Already saved as transaction: ${id}`,
    sameRaw: "Rows with the same original values",
    number: "Transaction number (exact)",
    sort: "Sort by",
    result: "Result",
    apply: "Apply filters",
    clear: "Clear filters",
    next: "Next page",
    first: "First page",
    showWhere: "Show where",
    showMore: "Show more",
    close: "Close",
    seeAll: "See all findings",
    showExamples: "Show examples",
  },
};

// The large statement's figures (review-plan.mjs): the first saved records
// but the one with a note are already saved; that one collides with its
// saved twin; the records of the unknown type cannot be read.
const LARGE = {
  new: RECORDS - (plan.SAVED - 1) - 1 - plan.UNKNOWN.count,
  duplicate: plan.SAVED - 1,
  in_file_duplicate: plan.REPEATED.length,
  collision: 1,
  invalid: plan.UNKNOWN.count,
  empty: plan.EMPTY_ROWS,
};
const grouped = (n) => n.toLocaleString("en-US");
// A saved record (the third of the chain: transaction 3), a new one, one
// found by its number, and the repeat of the first repeated record.
const DUPLICATE_ROW = plan.sheetRow(2);
const NEW_ROW = plan.sheetRow(37);
const NUMBER_RECORD = 50000;
const REPEAT_ROW = plan.sheetRow(RECORDS - 1) + 1;

const main = () => page.getByRole("main");
const screen = (name) => page.locator(`[data-screen=${name}]`);
const records = () => page.locator("[data-records-list]");
const timings = [];

const { recordsReady, queryText } = plan;

async function timed(what, target, ready, arg) {
  const ms = await plan.clickUntil(page, target, ready, arg, 60000);
  timings.push([what, ms]);
  console.log(`${what}: ${ms.toFixed(0)} ms from the click to its rows`);
}

/** Starts a statement import of `path` from the choose screen. */
async function choose(t, path) {
  await screen("choose").waitFor(BACKEND);
  await page.waitForFunction((name) => [...document.querySelectorAll("button")].some((b) => b.textContent === name && !b.disabled), t.statementAction, BACKEND);
  await s.queueDialog({ path });
  await main().getByRole("button", { name: t.statementAction }).click();
}

/** A screenshot with `selector` scrolled to the top (or, with `end`, to
 * the bottom) of the view. */
async function shotOf(name, selector, block = "start") {
  if (selector) await page.locator(selector).first().evaluate((element, at) => element.scrollIntoView({ block: at }), block);
  await s.shot(name);
}

const tileValue = (key) => page.locator(`[data-tile=${key}] dd, [data-tile=${key}] .text-3xl`).first().innerText();
const confirmValue = (key) => page.locator(`[data-confirm=${key}] dd`).innerText();

describe("the statement review against the backend", { concurrency: false }, () => {
  const files = {};
  let smallCounts;
  before(async () => {
    await s.start();
    page = s.page;
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    if ((await s.missing(GATE)).length > 0) return;
    // The saved statement, then the files of the walk.
    files.saved = join(s.dataDir, "saved.xlsx");
    writeFileSync(files.saved, plan.savedWorkbook());
    await importStatement(s, files.saved);
    files.large = join(s.dataDir, "large.xlsx");
    writeFileSync(files.large, plan.largeWorkbook(RECORDS));
    for (const [language, first, minute] of [
      ["ar", 4400000000001, 200000],
      ["en", 4500000000001, 210000],
    ]) {
      const small = plan.smallWorkbook(40, first, minute);
      files[language] = join(s.dataDir, `${language}-small.xlsx`);
      writeFileSync(files[language], small.bytes);
      smallCounts = small.counts;
    }
  });
  after(async () => {
    console.log(`timings: ${JSON.stringify(timings)}`);
    await s.stop();
  });

  /** A small statement: its confirmation, acknowledged, then saved; the
   * done screen shows what the confirmation listed. */
  const smallWalk = (language) =>
    s.stepWith(`${language}: a statement's "What you confirm" lists exactly what its save writes`, GATE, async () => {
      const t = TEXTS[language];
      if (language === "ar") await s.areaLink(t.area).click();
      await choose(t, files[language]);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await timed(`${language}: the confirmation tab`, page.getByRole("tab", { name: t.tabs.confirm }), () => !!document.querySelector("[data-confirmation]"));
      const listed = {
        new_total: await confirmValue("new_total"),
        duplicates: await confirmValue("duplicates"),
        in_file_duplicates: await confirmValue("in_file_duplicates"),
        empty_rows: await confirmValue("empty_rows"),
      };
      assert.deepEqual(listed, Object.fromEntries(Object.entries(smallCounts).map(([key, value]) => [key, grouped(value)])));
      assert.ok((await page.locator("[data-confirm-warning]:not([data-acknowledged])").count()) > 0, "warnings wait for the acknowledgement");
      await shotOf(`${language}-01-small-confirm`, "[data-preview-tabs]");
      // Acknowledging reads the confirmation again.
      await main().getByRole("checkbox", { name: t.understand }).check();
      await page.waitForFunction(
        () => document.querySelectorAll("[data-confirm-warning]").length > 0 && document.querySelectorAll("[data-confirm-warning]:not([data-acknowledged])").length === 0,
        null,
        BACKEND,
      );
      await main().getByRole("button", { name: t.save }).click();
      await main().getByRole("heading", { name: t.done }).waitFor(BACKEND);
      const written = {
        new_total: await page.locator("[data-tile=added] .text-3xl").innerText(),
        duplicates: await tileValue("duplicate_records"),
        in_file_duplicates: await tileValue("in_file_duplicates"),
        empty_rows: await tileValue("empty_rows"),
      };
      assert.deepEqual(written, listed);
      await shotOf(`${language}-02-small-done`);
      await main().getByRole("button", { name: t.startAnother }).click();
      await screen("choose").waitFor(BACKEND);
    });

  /** The walks through the large statement's review in `language`. */
  const largeWalks = (language) => {
    const t = TEXTS[language];
    const tab = (name) => page.getByRole("tab", { name: t.tabs[name] });
    const sheet = () => page.getByRole("dialog");

    s.stepWith(`${language}: the findings tab shows the groups by severity, a group's places and every finding, paged`, GATE, async () => {
      // Timed from another tab: only the shown tab exists.
      await tab("confirm").click();
      await page.locator("[data-confirmation]").waitFor(BACKEND);
      await timed(`${language}: the findings tab`, tab("findings"), () => !!document.querySelector("[data-findings-list] td [data-severity]"));
      for (const section of ["blocking", "warning", "info"]) await page.locator(`[data-findings-panel] [data-section=${section}]`).waitFor();
      const group = page.locator('[data-group="UNEXPECTED_IDENTIFIER_SHAPE"]');
      await group.getByRole("button", { name: t.showWhere }).click();
      await group.locator(`[data-group-count="${plan.SHORT.count}"]`).waitFor(BACKEND);
      assert.equal(await group.locator("[data-group-rows] li").count(), 25);
      await group.getByRole("button", { name: t.showMore }).click();
      assert.equal(await group.locator("[data-group-rows] li").count(), 50);
      await shotOf(`${language}-04-findings-group`, '[data-group="UNEXPECTED_IDENTIFIER_SHAPE"]');
      const list = page.locator("[data-findings-list]");
      const severities = () => list.locator("td [data-severity]").evaluateAll((cells) => [...new Set(cells.map((cell) => cell.dataset.severity))]);
      assert.deepEqual(await severities(), ["RecordBlocking", "Warning"]);
      await list.getByRole("button", { name: t.next }).click();
      await list.locator("[data-page='2']").waitFor(BACKEND);
      await page.waitForFunction(() => !document.querySelector("[data-findings-list] table.opacity-60"));
      assert.ok((await severities()).includes("Info"), "the second page reaches the notes");
      await shotOf(`${language}-05-findings-page-2`, "[data-findings-list] [data-cursor-pager]", "end");
      await list.getByRole("button", { name: t.first }).click();
      await list.locator("[data-page='1']").waitFor(BACKEND);
      await page.waitForFunction(() => !document.querySelector("[data-findings-list] table.opacity-60"));
      assert.deepEqual(await severities(), ["RecordBlocking", "Warning"]);
    });

    s.stepWith(`${language}: the summary tab counts the records by result; "Show records" opens the records of one result`, GATE, async () => {
      await timed(`${language}: the summary tab`, tab("summary"), () => !!document.querySelector("[data-summary]"));
      const count = (result) => page.locator(`[data-result=${result}] td`).nth(1).innerText();
      const shown = {};
      for (const [result, key] of [
        ["New", "new"],
        ["Duplicate", "duplicate"],
        ["InFileDuplicate", "in_file_duplicate"],
        ["Collision", "collision"],
        ["Invalid", "invalid"],
        ["Empty", "empty"],
      ])
        shown[key] = await count(result);
      assert.deepEqual(shown, Object.fromEntries(Object.entries(LARGE).map(([key, value]) => [key, grouped(value)])));
      assert.equal(await page.locator("[data-accounts-total]").innerText(), "1");
      await page.locator('[data-summary-table="unknown-types"]').getByText(plan.UNKNOWN_TYPE).waitFor();
      await shotOf(`${language}-06-summary`, "[data-preview-tabs]");
      const filter = { classification: "Duplicate" };
      await timed(`${language}: the records of one result`, page.getByRole("button", { name: `${t.showRecords}: ${t.duplicate}` }), recordsReady, queryText(filter));
      assert.equal(await tab("records").getAttribute("aria-selected"), "true");
      assert.equal(await page.getByLabel(t.result, { exact: true }).inputValue(), "Duplicate");
      const results = await records().locator("tbody tr td:nth-child(2)").allInnerTexts();
      assert.equal(results.length, LARGE.duplicate);
      assert.ok(results.every((text) => text === t.duplicate), results.join(", "));
      await shotOf(`${language}-07-records-of-a-result`, "[data-preview-tabs]");
    });

    s.stepWith(`${language}: a record's sheet compares it with its saved record; a new record has none`, GATE, async () => {
      await records().getByRole("button", { name: t.openRow(DUPLICATE_ROW), exact: true }).click();
      await page.locator(`[data-record-sheet="${DUPLICATE_ROW}"]`).waitFor();
      await page.locator("[data-saved-as]").waitFor();
      await s.shot(`${language}-08-record-sheet`);
      await sheet().getByRole("button", { name: t.compare }).click();
      const card = page.locator(`[data-comparison-row="${DUPLICATE_ROW}"]`);
      await card.waitFor(BACKEND);
      await card.getByText(t.savedAs(3)).waitFor();
      assert.equal(await card.locator("[data-differs]").count(), 0, "the saved record reads the same");
      await s.shot(`${language}-09-compare-saved`);
      await sheet().getByRole("button", { name: t.back }).click();
      await page.locator('[data-sheet-inner="record"]').waitFor();
      await page.keyboard.press("Escape");
      await sheet().waitFor({ state: "detached" });
      await timed(`${language}: clearing the filters`, page.getByRole("button", { name: t.clear }), recordsReady, queryText({}));
      await records().getByRole("button", { name: t.openRow(NEW_ROW), exact: true }).click();
      await sheet().getByRole("button", { name: t.compare }).click();
      await page.locator(`[data-comparison-row="${NEW_ROW}"] [data-no-saved]`).getByText(t.noSaved).waitFor(BACKEND);
      await s.shot(`${language}-10-compare-none`);
      await sheet().getByRole("button", { name: t.close }).click();
      await sheet().waitFor({ state: "detached" });
      // The next page fills the rows already drawn: each shows its own
      // record, and "First page" brings the first ones back.
      const shownRows = () => records().locator("tbody tr td:first-child").allInnerTexts();
      const pageReady = (n) => page.waitForFunction((p) => !!document.querySelector(`[data-records-list][data-records-state=ready] [data-page='${p}']`), n, BACKEND);
      // A page ends where its reply's size budget does, here before 100
      // records; the rows of the file follow one another across the pages.
      const firstRows = await shownRows();
      const rowAfter = (rows) => String(Number(rows.at(-1)) + 1);
      await records().getByRole("button", { name: t.next }).click();
      await pageReady(2);
      const secondRows = await shownRows();
      assert.ok(secondRows.length > 0);
      assert.equal(secondRows[0], rowAfter(firstRows));
      assert.deepEqual(secondRows, secondRows.map((_, i) => String(Number(secondRows[0]) + i)));
      await records().getByRole("button", { name: t.openRow(Number(secondRows.at(-1))), exact: true }).waitFor();
      await records().getByRole("button", { name: t.first }).click();
      await pageReady(1);
      assert.deepEqual(await shownRows(), firstRows);
    });

    s.stepWith(`${language}: a transaction number typed into the exact-match search finds its record, by row`, GATE, async () => {
      const number = plan.numberOf(NUMBER_RECORD);
      await page.getByLabel(t.sort).selectOption("time");
      await page.getByLabel(t.number).fill(number);
      assert.equal(await page.getByLabel(t.sort).isDisabled(), true, "a number keeps the file's row order");
      assert.equal(await page.getByLabel(t.sort).inputValue(), "row");
      await timed(`${language}: the exact-match search`, page.getByRole("button", { name: t.apply }), recordsReady, queryText({ number }));
      const rows = await records().locator("tbody tr td:first-child").allInnerTexts();
      assert.deepEqual(rows, [String(plan.sheetRow(NUMBER_RECORD))]);
      await shotOf(`${language}-11-number-search`, "[data-records-filter]");
    });

    s.stepWith(`${language}: the rows that look the same as a repeated row`, GATE, async () => {
      await page.getByLabel(t.number).fill("");
      await page.getByLabel(t.result, { exact: true }).selectOption("InFileDuplicate");
      await timed(`${language}: the records of a filter`, page.getByRole("button", { name: t.apply }), recordsReady, queryText({ classification: "InFileDuplicate" }));
      assert.equal(await records().locator("tbody tr").count(), plan.REPEATED.length);
      await records().getByRole("button", { name: t.openRow(REPEAT_ROW), exact: true }).click();
      await page.locator(`[data-first-seen="${plan.sheetRow(plan.REPEATED[0])}"]`).waitFor();
      await timed(`${language}: the rows that look the same`, sheet().getByRole("button", { name: t.sameRaw }), recordsReady, `group:raw:${REPEAT_ROW}`);
      const rows = await sheet().locator("[data-records-list] tbody tr td:first-child").allInnerTexts();
      assert.deepEqual(rows, [String(plan.sheetRow(plan.REPEATED[0])), String(REPEAT_ROW)]);
      await s.shot(`${language}-12-group`);
      await page.keyboard.press("Escape");
      await sheet().waitFor({ state: "detached" });
    });

    s.stepWith(`${language}: "What you confirm" lists what saving this statement would write`, GATE, async () => {
      await timed(`${language}: the confirmation tab`, tab("confirm"), () => !!document.querySelector("[data-confirmation]"));
      assert.deepEqual(
        [await confirmValue("new_total"), await confirmValue("duplicates"), await confirmValue("in_file_duplicates"), await confirmValue("empty_rows")],
        [grouped(LARGE.new), grouped(LARGE.duplicate), grouped(LARGE.in_file_duplicate), grouped(LARGE.empty)],
      );
      assert.equal(await confirmValue("new_total"), await page.locator("[data-tile=new_transactions] .text-3xl").innerText());
      await shotOf(`${language}-13-confirm`, "[data-preview-tabs]");
      // The blocked panel's "See all findings" brings the findings back.
      await page.getByRole("button", { name: t.seeAll }).first().click();
      await page.locator("[data-findings-panel]").waitFor(BACKEND);
    });
  };

  smallWalk("ar");

  s.stepWith("ar: the 100,000-row statement is checked into its review", GATE, async () => {
    const t = TEXTS.ar;
    // While it is checked the records read are sampled: they never pass the
    // file's rows, whatever phase runs.
    await page.evaluate(() => {
      window.__readCounts = [];
      window.__readSampler = setInterval(() => {
        const shown = document.querySelector("[data-read-count]");
        if (shown) window.__readCounts.push([Number(shown.getAttribute("data-read-count")), document.querySelector("[data-phase-state=running]")?.getAttribute("data-phase") ?? ""]);
      }, 25);
    });
    await choose(t, files.large);
    await main().getByRole("heading", { name: t.reviewTitle }).waitFor(STAGING);
    const samples = await page.evaluate(() => {
      clearInterval(window.__readSampler);
      return window.__readCounts;
    });
    const rows = RECORDS + plan.REPEATED.length + plan.EMPTY_ROWS;
    assert.ok(samples.length > 0, "the records read were shown while it was checked");
    const most = Math.max(...samples.map(([count]) => count));
    assert.ok(most <= rows, `the records read stay within the file's ${rows} rows: ${most} (${JSON.stringify(samples.filter(([count]) => count > rows).slice(0, 3))})`);
    await page.locator(`[data-tile=records_read]`).getByText(grouped(rows)).waitFor();
    await page.locator("[data-account-check=Same]").waitFor(BACKEND);
    await shotOf("ar-03-review", "[data-screen=review]");
    // An unknown type blocks saving here: the panel of the problems does not
    // offer to acknowledge it, and its places join row and column with the
    // Arabic comma.
    const unknown = page.locator("[data-panel=blocked] [data-finding=UNKNOWN_TRANSACTION_TYPE]").first();
    await unknown.getByText(`الصف ${plan.sheetRow(plan.UNKNOWN.from)}، العمود C`, { exact: false }).waitFor();
    assert.ok(!(await unknown.innerText()).includes("يمكنك المتابعة بعد الإقرار بهذا."), "no acknowledgement offered for a blocking finding");
    await shotOf("ar-03b-blocked", "[data-panel=blocked]");
    // A warning's examples come from the first findings page.
    const line = page.locator("[data-ack-line=UNEXPECTED_IDENTIFIER_SHAPE]");
    await line.getByRole("button", { name: t.showExamples }).click();
    await line.locator("[data-ack-examples]").getByText("…").waitFor();
    await shotOf("ar-03-acknowledgements", "[data-panel=acknowledgements]");
  });

  largeWalks("ar");

  s.stepWith("en: the language changes, and the review stays", GATE, async () => {
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    await main().getByRole("heading", { name: TEXTS.en.reviewTitle }).waitFor();
    await shotOf("en-03-review", "[data-screen=review]");
  });

  largeWalks("en");

  s.stepWith("en: the 100,000-row statement is cancelled", GATE, async () => {
    const t = TEXTS.en;
    await page.locator("[data-action-bar]").getByRole("button", { name: t.cancelImport }).click();
    await main().getByRole("heading", { name: t.cancelled }).waitFor(BACKEND);
    await main().getByRole("button", { name: t.startAnother }).click();
    await screen("choose").waitFor(BACKEND);
  });

  smallWalk("en");

  s.step("the page reported no script error", async () => {
    assert.deepEqual(s.pageErrors, []);
  });
});
