// Browser test of the export panel against the real backend, in Chromium
// through the headless host, Arabic then English, on one workspace with three
// statements saved through the commands under Arabic file names (a small
// one, and two large ones whose exports run long enough to be followed): the
// notice's buttons in sight in a small window, and a notice closed before
// anything started (the session ends, the indicator counts nothing); an
// import's export opened from its detail in the import history (the notice
// with the scope's counts and the sensitive-data warning, the scripted save
// dialog, the progress, the verified outcome naming the file written), the
// workbook read back with python3-openpyxl (three sheets, one row per
// occurrence); "Export again" on the same import, to the same path (the
// existing-file question and its replacement); the transactions page's
// scope, its statement named by its file under one title; a phone search
// that finds nothing (the scope names the search as the page's switch does,
// the notice says there is nothing to export before any dialog, and a
// refusal of the emptied scope offers to close, not to retry), in Arabic
// and in English; a closed save dialog (back to idle without
// a word); a folder chosen as the destination (refused with its message);
// a long export followed to its end in Arabic and in English (its bar moves
// with all of its work, names each step, never full while it runs);
// a running export followed while the user leaves the page and
// comes back, shown all the while by the operations indicator, then
// cancelled (nothing written); a destination that appears while the export
// runs (the outcome offers its replacement, which writes the file); and the
// window closed while an export runs (the export stops, nothing is left in
// the destination's folder, the program ends). Screenshots go to
// <out>/export-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, ok } from "./harness.mjs";
import { importStatement, statementRecords, workbookOf } from "./workbook.mjs";

const PYTHON = process.env.PYTHON3 ?? "/usr/bin/python3";
// The large statement: its export runs for a few seconds, long enough to
// see it run and to write a file in its way. The long one's export runs for
// many seconds even in a build without the sanitizers, long enough to leave
// the page, come back and cancel on a loaded machine.
const SMALL = 40;
const LARGE = 6000;
const LONG = 36000;

// The statements' files, named as users name them: Arabic words with a
// year, an underscore before a Latin word, a copy's parentheses.
const FILE_NAMES = { small: "كشف المحفظة آذار 2024.xlsx", large: "كشف آذار 2024 (نسخة).xlsx", long: "كشف_أيار_final.xlsx" };
// A number that paid none of the statements' transactions.
const NO_SUCH_PHONE = "0599000131";

const s = new Session("export");
let page;
const imports = {};

const TEXTS = {
  ar: {
    export: "تصدير",
    busy: "التصدير جارٍ",
    sheet: "تصدير المعاملات",
    selectedImport: "ملف استيراد محدد",
    sensitive: "تنبيه بيانات حساسة",
    continue: "المتابعة إلى الحفظ",
    completed: "اكتمل التصدير وتم التحقق منه.",
    cancelled: "أُلغي التصدير. لم يُكتب أي ملف.",
    exists: "الوجهة موجودة",
    existsOutcome: "الوجهة موجودة. أكّد لاستبدالها.",
    notAFile: "اخترت مجلدًا لا ملفًا. اختر المجلد ثم اكتب اسمًا لملف التصدير.",
    nameTooLong: "اسم الملف أطول مما يقبله القرص (255 بايت على الأكثر). اختر اسمًا أقصر.",
    replace: "استبدال الملف",
    again: "تصدير مجددًا",
    retry: "إعادة المحاولة",
    cancelJob: "إلغاء المهمة",
    operations: "العمليات",
    exportKind: "التصدير",
    running: "قيد التنفيذ",
    open: "فتح",
    security: "الأمان",
    imports: "الاستيراد",
    progress: "تقدم المهمة",
    close: "إغلاق",
    phone: "الهاتف",
    transactionNo: "رقم المعاملة",
    searchField: "البحث في المعاملات",
    phoneSearch: (n) => `الهاتف (الرقم كاملًا): ${n}`,
    emptyScope: "لا توجد معاملات في النطاق المختار، فلا يوجد ما يُصدَّر. غيّر المرشحات في الصفحة ثم صدّر من جديد.",
    emptyRefused: "رُفض التصدير: لا توجد معاملات في النطاق المختار. غيّر المرشحات وحاول مجددًا.",
    jobSteps: {
      preparing: "جارٍ تجهيز التصدير…",
      reading: "جارٍ قراءة المعاملات…",
      writing: "جارٍ كتابة المصنف…",
      verifying: "جارٍ التحقق من المصنف…",
      publishing: "جارٍ حفظ الملف في الوجهة…",
    },
  },
  en: {
    export: "Export",
    busy: "Export in progress",
    sheet: "Export transactions",
    selectedImport: "Selected import file",
    sensitive: "Sensitive data notice",
    continue: "Continue to save",
    completed: "Export completed and verified.",
    cancelled: "Export cancelled. No file was written.",
    exists: "Destination exists",
    existsOutcome: "The destination already exists. Confirm to replace it.",
    folderUnsupported:
      "An export cannot be saved in this folder: it is a system folder, a network share or a disk formatted for another system. Choose a folder on this computer's own disk.",
    replace: "Replace the file",
    again: "Export again",
    retry: "Retry",
    cancelJob: "Cancel job",
    operations: "Operations",
    exportKind: "Export",
    running: "Running",
    open: "Open",
    security: "Security",
    imports: "Imports",
    progress: "Job progress",
    close: "Close",
    phone: "Phone",
    transactionNo: "Transaction no.",
    searchField: "Search transactions",
    phoneSearch: (n) => `Phone (Whole number): ${n}`,
    emptyScope: "This scope holds no transactions: there is nothing to export. Change the filters on the page, then export again.",
    emptyRefused: "Export refused: no transactions match this scope. Change the filters and try again.",
    jobSteps: {
      preparing: "Preparing the export…",
      reading: "Reading the transactions…",
      writing: "Writing the workbook…",
      verifying: "Verifying the workbook…",
      publishing: "Saving the file to its destination…",
    },
  },
};

const sheet = () => page.locator("[data-export-panel]");
const step = () => sheet().locator("[data-export-step]").getAttribute("data-export-step");
const indicator = () => page.locator("[data-operations-indicator]");

async function until(condition, what, timeout = BACKEND.timeout) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The sheet names and row counts of a workbook, read by openpyxl. */
function workbookRows(path) {
  const script = "import json, openpyxl, sys\nbook = openpyxl.load_workbook(sys.argv[1], read_only=True)\nprint(json.dumps([[ws.title, ws.max_row] for ws in book.worksheets]))";
  return JSON.parse(execFileSync(PYTHON, ["-c", script, path]).toString());
}

/** The workbook holds the three sheets, with one row per occurrence of the
 * import: the transactions sheet between its header and totals rows, the
 * full data under its header. */
function checkWorkbook(path, occurrences) {
  const sheets = workbookRows(path);
  assert.equal(sheets.length, 3, JSON.stringify(sheets));
  assert.deepEqual(sheets.map(([title]) => title), ["الحركات", "البيانات الكاملة", "معلومات التصدير"]);
  assert.equal(sheets[0][1], occurrences + 2, JSON.stringify(sheets));
  assert.equal(sheets[1][1], occurrences + 1, JSON.stringify(sheets));
}

async function openDetail(name) {
  await page.evaluate((id) => (window.location.hash = `#/imports/history/${id}`), imports[name].id);
  await page.locator(`[data-import-detail="${imports[name].id}"]`).waitFor(BACKEND);
}

// Whether a queued answer of the save dialog still waits for its dialog:
// a destination choice refused before the dialog opened (a busy workspace)
// leaves it queued for the next try.
let answerQueued = false;
const DIALOG_NOT_SHOWN = ["WORKSPACE_BUSY", "JOB_IN_PROGRESS", "JOB_OUTCOME_PENDING"];

/** From the import's detail: the export button, the notice with the
 * import's counts, then "Continue to save" with the dialog's answer. A
 * refusal because the workspace is busy (the page's own short reads) is
 * tried again after "Retry", as a user would. */
async function exportFromDetail(t, name, answer, shot, { opened = false } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    // After "Export again" the sheet is already open on the same import.
    if (!opened || attempt > 1) {
      await openDetail(name);
      await page.getByRole("button", { name: t.export, exact: true }).click();
    }
    await sheet().waitFor();
    await page.getByRole("dialog", { name: t.sheet }).waitFor();
    assert.equal(await page.getByRole("radio", { name: t.selectedImport }).isChecked(), true);
    await sheet().locator(`[data-import-scope="${imports[name].id}"] [data-count=total_rows]`).getByText(imports[name].rows.toLocaleString("en-US")).waitFor(BACKEND);
    await sheet().getByText(t.sensitive).waitFor();
    if (shot && attempt === 1) await s.shot(shot);
    await queueAnswer(answer);
    await sheet().getByRole("button", { name: t.continue }).click();
    let shown = null;
    await until(async () => {
      if ((await sheet().count()) === 0) return true;
      shown = await step().catch(() => null);
      return shown !== null && shown !== "notice" && shown !== "choosing";
    }, "the destination choice");
    const code = shown === "failed" || shown === "done" ? await sheet().locator("[data-export-outcome]").getAttribute("data-export-outcome") : null;
    if (code !== "WORKSPACE_BUSY" || attempt === 6) return;
    console.log(`the export was refused with WORKSPACE_BUSY (try ${attempt}); trying again`);
    await sheet().getByRole("button", { name: t.retry }).click();
    await sheet().waitFor({ state: "detached" });
  }
}

async function queueAnswer(answer) {
  if (!answerQueued) await s.queueDialog(answer);
  answerQueued = true;
}

const JOB_STEPS = ["preparing", "reading", "writing", "verifying", "publishing"];

/** From now on notes every state the running export's bar shows: its share
 * ("indeterminate" without one), the step it names and that step's words. */
async function noteExportBar() {
  await page.evaluate(() => {
    const seen = (window.__exportBar = []);
    const note = () => {
      const progress = document.querySelector("[data-export-panel] [data-export-progress]");
      if (!progress) return;
      const value = progress.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow");
      const label = progress.querySelector("[data-job-step]");
      const entry = { share: value == null ? "indeterminate" : Number(value), step: label?.getAttribute("data-job-step"), words: label?.textContent };
      const last = seen[seen.length - 1];
      if (!last || last.share !== entry.share || last.step !== entry.step || last.words !== entry.words) seen.push(entry);
    };
    window.__exportBarObserver?.disconnect();
    window.__exportBarObserver = new MutationObserver(note);
    window.__exportBarObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["aria-valuenow", "data-job-step"] });
  });
}

/** Waits until the bar stands part of the way in `jobStep`, its fill at rest. */
async function barPartWayIn(jobStep) {
  await page.waitForFunction((wanted) => {
    const progress = document.querySelector("[data-export-panel] [data-export-progress]");
    const bar = progress?.querySelector("[role=progressbar]");
    const value = bar?.getAttribute("aria-valuenow");
    const fill = bar?.firstElementChild;
    const step = progress?.querySelector("[data-job-step]")?.getAttribute("data-job-step");
    return step === wanted && value != null && Number(value) > 0 && Number(value) < 100 && fill?.getAnimations().length === 0;
  }, jobStep, { ...BACKEND, polling: "raf" });
}

/** The long statement's export followed to its end: the bar moves with the
 * whole work, names each step in its words, and is never full while the
 * export runs; the panel then says the export is done. */
async function followWholeExport(t, prefix, path) {
  await noteExportBar();
  await exportFromDetail(t, "long", { path });
  await barPartWayIn("writing");
  await s.shot(`${prefix}-progress-writing`);
  await barPartWayIn("verifying");
  await s.shot(`${prefix}-progress-verifying`);
  await waitForOutcome("EXPORT_COMPLETED");
  await sheet().getByText(t.completed).waitFor();
  assert.equal(await sheet().locator("[data-export-progress]").count(), 0, "no bar once done");
  await s.shot(`${prefix}-progress-completed`);
  const seen = await page.evaluate(() => {
    window.__exportBarObserver.disconnect();
    return window.__exportBar;
  });
  const shown = JSON.stringify(seen);
  assert.ok(seen.length > 0, "the bar was shown");
  for (const entry of seen) assert.equal(entry.words, t.jobSteps[entry.step], `each step in its words: ${shown}`);
  const steps = seen.map((entry) => JOB_STEPS.indexOf(entry.step));
  assert.ok(steps.every((index) => index >= 0), `known steps: ${shown}`);
  assert.deepEqual(steps, [...steps].sort((a, b) => a - b), `steps in their order: ${shown}`);
  const counted = seen.filter((entry) => entry.share !== "indeterminate").map((entry) => entry.share);
  assert.ok(counted.every((share) => share < 100), `never full while it ran: ${shown}`);
  assert.deepEqual(counted, [...counted].sort((a, b) => a - b), `never back: ${shown}`);
  const first = seen.findIndex((entry) => entry.share !== "indeterminate");
  assert.ok(first >= 0 && seen.slice(first).every((entry) => entry.share !== "indeterminate"), `counted from its first count on: ${shown}`);
  assert.ok(seen.slice(0, first).every((entry) => entry.step === "preparing"), `uncounted only while it prepares: ${shown}`);
  for (const step of ["writing", "verifying"]) assert.ok(seen.some((entry) => entry.step === step && entry.share > 0), `counted while ${step}: ${shown}`);
  console.log(`${prefix}: the bar showed ${seen.map((entry) => `${entry.share} ${entry.step}`).join(", ")}`);
  checkWorkbook(path, LONG);
  await exportAgainAndClose(t, "long");
}

async function waitForOutcome(code) {
  await sheet().locator(`[data-export-outcome="${code}"]`).waitFor(BACKEND);
}

/** On the transactions page of the long statement (36,000 rows: counts of
 * five digits), a transaction's details docked beside the ledger cut
 * nothing: each status tab is inside the strip or the strip wraps, the
 * numbers are whole inside the ledger, a status is one line. */
async function nothingCutBesideDetails(language) {
  const first = page.locator("[data-results-table] tbody tr button[data-number-button]").first();
  await first.waitFor(BACKEND);
  await page.locator("[data-tab-count] .animate-pulse, [data-status-tabs][aria-busy=true]").waitFor({ state: "detached", ...BACKEND }).catch(() => {});
  await first.click();
  await page.locator("[data-inspector]").waitFor(BACKEND);
  await page.waitForTimeout(400); // the panel's entry has ended
  const inside = (inner, outer) => inner.x >= outer.x - 1 && inner.x + inner.width <= outer.x + outer.width + 1;
  const strip = await page.locator("[data-status-tabs]").boundingBox();
  for (const tab of await page.locator("[data-status-tabs] [data-tab]").all()) {
    const box = await tab.boundingBox();
    assert.ok(inside(box, strip), `the tab ${await tab.getAttribute("data-tab")} lies inside its strip: ${JSON.stringify({ strip, box })}`);
  }
  const ledger = await page.locator("[data-results-table]").boundingBox();
  for (const number of (await page.locator("[data-results-table] tbody tr button[data-number-button]").all()).slice(0, 5)) {
    const box = await number.boundingBox();
    assert.ok(inside(box, ledger), `the number ${await number.getAttribute("data-number-button")} lies inside the ledger: ${JSON.stringify({ ledger, box })}`);
  }
  const status = page.locator("[data-results-table] tbody tr [data-match-status]").first();
  const line = await status.evaluate((element) => parseFloat(getComputedStyle(element).lineHeight) || 20);
  assert.ok((await status.boundingBox()).height <= line * 1.5, "a status reads on one line");
  await s.shot(`03-details-${language}`);
  await page.locator("[data-inspector]").getByRole("button", { name: language === "ar" ? "إغلاق" : "Close", exact: true }).first().click();
  await page.locator("[data-inspector]").waitFor({ state: "detached" });
}

/** The export scope's sort line reads `label` and `value`, never a key. */
async function sortReads(label, value) {
  const summary = sheet().locator("[data-export-summary]");
  const lines = await summary.locator("dt").evaluateAll((terms) => terms.map((term) => [term.textContent, term.nextElementSibling?.textContent]));
  assert.deepEqual(lines.find(([term]) => term === label), [label, value], JSON.stringify(lines));
  assert.ok(!(await summary.innerText()).includes("newest_first"), "no raw key");
}

/** Closing the sheet while nothing was started ends the session: the sheet
 * goes and the operations indicator counts nothing. */
async function closeUnstarted() {
  await page.keyboard.press("Escape");
  await sheet().waitFor({ state: "detached" });
  await indicator().locator("[data-operations-count]").waitFor({ state: "detached" });
}

/** On the transactions page, a search of the whole number NO_SUCH_PHONE
 * finds nothing. Its export names the search as the page's switch does and
 * says, before any dialog, that there is nothing to export: "Continue to
 * save" is not offered. A scope that empties once the panel has counted it
 * (its count answered here as one) is refused at the choice, before the
 * dialog, and the outcome offers to close, not to retry what can only be
 * refused again. The search is cleared at the end. */
async function exportNothingFound(t, prefix) {
  await page.getByRole("radio", { name: t.phone, exact: true }).click();
  const search = page.getByRole("searchbox", { name: t.searchField });
  await search.fill(NO_SUCH_PHONE);
  await search.press("Enter");
  await page.locator("[data-results-empty=search]").waitFor(BACKEND);
  const openEmpty = async () => {
    await page.locator("[data-export-button]").click();
    await sheet().locator("[data-export-summary]").getByText(t.phoneSearch(NO_SUCH_PHONE), { exact: true }).waitFor(BACKEND);
  };
  await openEmpty();
  await sheet().locator("[data-field=export-empty]").getByText(t.emptyScope, { exact: true }).waitFor(BACKEND);
  assert.equal(await sheet().getByRole("button", { name: t.continue }).isDisabled(), true, "nothing to save");
  await s.shot(`${prefix}-nothing-to-export`);
  await closeUnstarted();

  await s.answer("committed_results_page", (args) => (args.page?.limit === 1 ? { ok: { rows: [], count: 1, revision: args.page.revision, next_offset: null, has_stale: false } } : undefined));
  try {
    await openEmpty();
    await sheet().getByRole("button", { name: t.continue }).click();
    await waitForOutcome("EXPORT_EMPTY");
    await sheet().getByText(t.emptyRefused, { exact: true }).waitFor();
    assert.equal(await sheet().getByRole("button", { name: t.retry }).count(), 0, "no retry of the same scope");
    await s.shot(`${prefix}-nothing-refused`);
    await sheet().getByRole("button", { name: t.close, exact: true }).click();
    await sheet().waitFor({ state: "detached" });
  } finally {
    await s.release("committed_results_page");
  }
  await search.fill("");
  await search.press("Enter");
  await page.getByRole("radio", { name: t.transactionNo, exact: true }).click();
  await page.locator("[data-results-table] tbody tr").first().waitFor(BACKEND);
}

/** "Export again" opens a new session on the same import's notice, which
 * closing then ends. */
async function exportAgainAndClose(t, name) {
  await sheet().getByRole("button", { name: t.again }).click();
  await sheet().locator(`[data-export-step="notice"]`).waitFor();
  await sheet().locator(`[data-import-scope="${imports[name].id}"]`).waitFor(BACKEND);
  await closeUnstarted();
}

describe("the export panel against the backend", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    // Three statements of one account, each continuing the balance chain
    // of the one before.
    for (const [name, count, options] of [
      // The wallet's own 13-digit transaction numbers.
      ["small", SMALL, { first: 4200000100001, opening: 100, minute: 0 }],
      ["large", LARGE, { first: 4200000200001, opening: 100 + 20 * SMALL, minute: SMALL }],
      ["long", LONG, { first: 4200000300001, opening: 100 + 20 * (SMALL + LARGE), minute: SMALL + LARGE }],
    ]) {
      const path = join(s.dataDir, FILE_NAMES[name]);
      writeFileSync(path, workbookOf(statementRecords(count, options)));
      await importStatement(s, path);
    }
    // The page's own reads may hold the workspace for a moment.
    const { rows } = ok(await s.callWhenFree("history_imports_page", { filter: { source_kind: "TransactionsXlsx" }, page: { offset: 0, limit: 25 } }), "history_imports_page");
    for (const row of rows) {
      const name = Object.keys(FILE_NAMES).find((key) => FILE_NAMES[key] === row.file_name);
      imports[name] = { id: row.import_id, rows: row.records_read };
    }
    assert.equal(imports.small.rows, SMALL);
    assert.equal(imports.large.rows, LARGE);
    assert.equal(imports.long.rows, LONG);
    // Saved behind the page's back: the page reads the account afresh.
    await page.reload();
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
    mkdirSync(join(s.dataDir, "exports"));
    await s.answer("export_choose_destination", async (_args, route) => {
      const envelope = await (await route.fetch()).json();
      if (!DIALOG_NOT_SHOWN.includes(envelope.error?.code)) answerQueued = false;
      return envelope;
    });
  });
  after(() => s.stop());

  const t = TEXTS.ar;
  const out = (name) => join(s.dataDir, "exports", name);

  s.step("the notice's buttons stay in sight in a 1024×768 window, and closing the notice ends the session", async () => {
    await page.setViewportSize({ width: 1024, height: 768 });
    await openDetail("large");
    await page.getByRole("button", { name: t.export, exact: true }).click();
    await sheet().locator(`[data-import-scope="${imports.large.id}"] [data-count=total_rows]`).getByText(LARGE.toLocaleString("en-US")).waitFor(BACKEND);
    const button = sheet().getByRole("button", { name: t.continue });
    const box = await button.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 768, `"${t.continue}" lies within the window: ${JSON.stringify(box)}`);
    // Waiting for the user: the indicator counts the open notice.
    await indicator().locator("[data-operations-count='1']").waitFor();
    await s.shot("01-notice-1024");
    await closeUnstarted();
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  s.step("an import's export from its detail: the notice, the save dialog, the verified outcome naming the file written, the workbook read back", async () => {
    await exportFromDetail(t, "small", { path: out("كشف المحفظة آذار 2024.xlsx") }, "01-notice");
    await waitForOutcome("EXPORT_COMPLETED");
    await sheet().getByText(t.completed).waitFor();
    assert.equal((await sheet().locator("[data-field=export-written] bdi").first().textContent()).trim(), "كشف المحفظة آذار 2024.xlsx");
    await s.shot("02-completed");
    checkWorkbook(out("كشف المحفظة آذار 2024.xlsx"), SMALL);
  });

  s.step("\"Export again\" opens the same import's notice; the same path asks before replacing and replaces the file", async () => {
    const path = out("كشف المحفظة آذار 2024.xlsx");
    const before = statSync(path).mtimeMs;
    await sheet().getByRole("button", { name: t.again }).click();
    await sheet().locator(`[data-export-step="notice"]`).waitFor();
    await s.shot("03-again");
    await exportFromDetail(t, "small", { path }, null, { opened: true });
    await sheet().getByText(t.exists, { exact: true }).waitFor(BACKEND);
    await sheet().locator("[data-field=export-existing]").getByText("كشف المحفظة آذار 2024.xlsx").waitFor();
    await s.shot("03-overwrite");
    await sheet().getByRole("button", { name: t.replace }).click();
    await waitForOutcome("EXPORT_COMPLETED");
    assert.ok(statSync(path).mtimeMs > before, "the file was written again");
    checkWorkbook(path, SMALL);
    await exportAgainAndClose(t, "small");
  });

  s.step("beside a transaction's details nothing is cut: every status tab with its five-digit count, the transaction numbers, the status words on one line", async () => {
    await s.areaLink("المعاملات").click();
    await nothingCutBesideDetails("ar");
  });

  s.step("the transactions page's export names its statement by the file's name, under one scope title", async () => {
    await s.areaLink("المعاملات").click();
    await page.locator("[data-export-button]").waitFor(BACKEND);
    await page.locator("[data-export-button]").click();
    const statement = sheet().locator("[data-export-summary] [data-export-import]");
    await statement.getByText(FILE_NAMES.long).waitFor(BACKEND);
    assert.equal(await sheet().getByText("نطاق التصدير", { exact: true }).count(), 1, "one scope title");
    // The page's default order, in the workbook's words.
    await sortReads("الترتيب", "الأحدث أولًا");
    await s.shot("03-transactions-scope");
    await closeUnstarted();
  });

  s.step("a search that finds nothing: the export names it as the page's switch does, says there is nothing to export before any dialog, and a refusal offers no retry", async () => {
    await exportNothingFound(t, "03b");
  });

  s.step("a closed save dialog returns to idle without a word", async () => {
    await exportFromDetail(t, "small", null);
    await sheet().waitFor({ state: "detached", ...BACKEND });
    await page.getByRole("button", { name: t.export, exact: true }).waitFor();
    assert.equal(await page.locator("[data-export-outcome]").count(), 0);
    assert.equal(await indicator().locator("[data-operations-count]").count(), 0);
    await s.shot("04-dialog-closed");
  });

  s.step("a destination that cannot be used ends the attempt at the choice with the message saying why: a folder, a name too long", async () => {
    await exportFromDetail(t, "small", { path: join(s.dataDir, "exports") });
    await waitForOutcome("EXPORT_DESTINATION_UNSUPPORTED");
    await sheet().getByText(t.notAFile).waitFor();
    await s.shot("04-unsupported");
    await sheet().getByRole("button", { name: t.retry }).click();
    await sheet().waitFor({ state: "detached" });
    await exportFromDetail(t, "small", { path: out(`${"كشف".repeat(45)}.xlsx`) });
    await waitForOutcome("EXPORT_DESTINATION_UNSUPPORTED");
    await sheet().getByText(t.nameTooLong).waitFor();
    await s.shot("04-name-too-long");
    await sheet().getByRole("button", { name: t.retry }).click();
    await sheet().waitFor({ state: "detached" });
  });

  s.step("a long export's bar moves with all of its work and names each step, and is full only once the export is done", async () => {
    await followWholeExport(t, "04b", out("كشف أيار كامل.xlsx"));
  });

  s.step("a running export goes on while the user leaves the page, the indicator shows it all the while, and its cancel writes nothing", async () => {
    const path = out("كبير.xlsx");
    await exportFromDetail(t, "long", { path });
    await sheet().locator("[data-export-progress]").waitFor(BACKEND);
    await indicator().locator("[data-operations-count='1']").waitFor();
    await s.shot("05-running");
    // The sheet is hidden, the page's button says the export runs.
    await page.keyboard.press("Escape");
    await sheet().waitFor({ state: "detached" });
    await page.getByRole("button", { name: t.busy }).waitFor();
    // Another page: the indicator's popover shows the export with its
    // progress.
    await page.getByRole("link", { name: t.security }).click();
    await indicator().click();
    const entry = page.locator("[data-operations-popover] [data-operation=export]");
    await entry.getByText(t.exportKind).first().waitFor();
    await entry.getByText(t.running).waitFor();
    await entry.getByRole("progressbar").waitFor();
    await s.shot("06-indicator");
    await page.keyboard.press("Escape");
    // The rail below 1280 px keeps the indicator with its count.
    await page.setViewportSize({ width: 1024, height: 800 });
    await indicator().locator("[data-operations-count='1']").waitFor();
    await s.shot("06-indicator-rail");
    await page.setViewportSize({ width: 1280, height: 800 });
    // Back to the import: the same session, further on.
    const before = (await s.call("operation_list")).ok.find((op) => op.kind === "export");
    const percentBefore = before?.total ? Math.floor((100 * before.done) / before.total) : 0;
    await openDetail("long");
    await indicator().locator("[data-operations-count='1']").waitFor();
    await page.getByRole("button", { name: t.busy }).click();
    await sheet().locator("[data-export-progress]").waitFor();
    await until(async () => {
      const shown = Number((await sheet().locator("[data-export-progress] [role=progressbar]").getAttribute("aria-valuenow")) ?? 0);
      return shown >= percentBefore && shown > 0;
    }, "the progress shown again");
    await s.shot("07-back-on-the-page");
    assert.equal(await step(), "running");
    await sheet().getByRole("button", { name: t.cancelJob }).click();
    await waitForOutcome("EXPORT_CANCELLED");
    await sheet().getByText(t.cancelled).waitFor();
    await s.shot("08-cancelled");
    assert.equal(existsSync(path), false, "nothing written");
    assert.equal(await indicator().locator("[data-operations-count]").count(), 0);
    await exportAgainAndClose(t, "long");
  });

  s.step("in English: an import's export completed and verified", async () => {
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    const e = TEXTS.en;
    await exportFromDetail(e, "small", { path: out("كشف_أيار_final.xlsx") }, "09-notice-english");
    await waitForOutcome("EXPORT_COMPLETED");
    await sheet().getByText(e.completed).waitFor();
    assert.equal((await sheet().locator("[data-field=export-written] bdi").first().textContent()).trim(), "كشف_أيار_final.xlsx");
    await s.shot("10-completed-english");
    checkWorkbook(out("كشف_أيار_final.xlsx"), SMALL);
    await exportAgainAndClose(e, "small");
    // The transactions page in English: nothing cut beside the details; the
    // export's scope names the statement's file under one title.
    await s.areaLink("Transactions").click();
    await nothingCutBesideDetails("en");
    await page.locator("[data-export-button]").click();
    await sheet().locator("[data-export-summary] [data-export-import]").getByText(FILE_NAMES.long).waitFor(BACKEND);
    assert.equal(await sheet().getByText("Export scope", { exact: true }).count(), 1, "one scope title");
    await sortReads("Sort", "Newest first");
    await s.shot("10-transactions-scope-english");
    await closeUnstarted();
  });

  s.step("in English: a search that finds nothing: the export names it as the page's switch does, says there is nothing to export before any dialog, and a refusal offers no retry", async () => {
    await exportNothingFound(TEXTS.en, "10c-english");
  });

  s.step("in English: a long export's bar moves with all of its work and names each step, and is full only once the export is done", async () => {
    await followWholeExport(TEXTS.en, "10b-english", out("May statement whole.xlsx"));
  });

  s.step("in English: a folder where no file can be made is refused at the choice, saying so", async () => {
    const e = TEXTS.en;
    await exportFromDetail(e, "small", { path: "/proc/self/march.xlsx" });
    await waitForOutcome("EXPORT_DESTINATION_UNSUPPORTED");
    await sheet().getByText(e.folderUnsupported).waitFor();
    await s.shot("10-folder-unsupported-english");
    await sheet().getByRole("button", { name: e.retry }).click();
    await sheet().waitFor({ state: "detached" });
  });

  s.step("a destination that appears while the export runs: the outcome offers its replacement, which writes the file", async () => {
    const e = TEXTS.en;
    const path = out("appeared.xlsx");
    await exportFromDetail(e, "large", { path });
    await sheet().locator("[data-export-progress]").waitFor(BACKEND);
    writeFileSync(path, "another program's file");
    await waitForOutcome("EXPORT_DESTINATION_EXISTS");
    await sheet().getByText(e.existsOutcome).waitFor();
    await sheet().getByRole("button", { name: e.retry }).waitFor();
    await sheet().getByRole("button", { name: "Close", exact: true }).waitFor();
    await s.shot("11-appeared");
    assert.equal(execFileSync("cat", [path]).toString(), "another program's file", "the other file is left as it was");
    await queueAnswer({ path });
    await sheet().getByRole("button", { name: e.replace }).click();
    await waitForOutcome("EXPORT_COMPLETED");
    await s.shot("12-replaced");
    checkWorkbook(path, LARGE);
    await exportAgainAndClose(e, "large");
  });

  s.step("closing the window while an export runs stops it: nothing is left in the destination's folder, the program ends", async () => {
    const e = TEXTS.en;
    const folder = join(s.dataDir, "closing");
    mkdirSync(folder);
    await exportFromDetail(e, "large", { path: join(folder, "while-closing.xlsx") });
    await sheet().locator("[data-export-progress]").waitFor(BACKEND);
    await s.shot("13-before-close");
    s.host.stdin.write('{"close":true}\n');
    let timer;
    const code = await Promise.race([s.exited, new Promise((resolve) => (timer = setTimeout(() => resolve("still running"), 60000)))]);
    clearTimeout(timer);
    assert.equal(code, 0, "the program closed");
    assert.deepEqual(readdirSync(folder), [], "nothing under the destination's name, no temporary file");
    // The page's requests that the ending program cut off: refused, failed,
    // closed before their answer (ERR_EMPTY_RESPONSE), closed in the middle
    // of it (ERR_CONTENT_LENGTH_MISMATCH), reset with the socket it closed
    // (ERR_CONNECTION_RESET) or left on a socket it no longer answers
    // (ERR_SOCKET_NOT_CONNECTED); its exit code says it closed rather than
    // crashed.
    assert.deepEqual(
      s.pageErrors.filter(
        (text) => !/Failed to fetch|ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONTENT_LENGTH_MISMATCH|ERR_CONNECTION_RESET|ERR_SOCKET_NOT_CONNECTED|bridge answered/.test(text),
      ),
      [],
    );
  });
});
