// Browser test of the statement import wizard against the real backend, in
// Chromium through the headless host, first in Arabic and then in English,
// with statement workbooks written by openpyxl (statement_workbook.py):
// choose a statement → watch the phases → review → save → the done screen;
// the same file again → "already imported" → continue anyway (the check's
// clock counting from there, not from the start) → nothing new;
// a file with warnings → the reason line counts the remaining ones →
// acknowledge → save, the page reloaded meanwhile finding the open import
// (the operations indicator leading to it); a file with a problem that
// blocks saving, reloaded on its review and cancelled; a file that
// is not a statement (the failed screen); an undone save with "Try saving
// again" and a clean-up left pending, a save whose reply is lost ("Check the
// outcome") and an outdated preview, each with the save answered in the
// backend's place once; a statement
// of another account → the replacement dialog, closed with Escape (which
// cancels the attempt), then again → replace the current account; a
// 20,000-row statement of that account whose check shows last the records
// its reading reached (also while its later phases run) and whose save's bar
// follows the commit, never full before the done screen; a 100,000-row
// workbook cancelled while
// it stages, with the frames drawn and the page's long tasks measured
// meanwhile. Apart from those three saves,
// replies are only held back (so that a screen stays long enough to be
// seen), never replaced. The wizard's first screen
// waits for `reevaluation_state` and `current_account`: while either
// answers NOT_AVAILABLE every step is skipped and says so. Screenshots go to
// <out>/imports-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { BACKEND, Session } from "./harness.mjs";

const GATE = [
  ["reevaluation_state", {}],
  ["current_account", {}],
];
const WRITER = fileURLToPath(new URL("./statement_workbook.py", import.meta.url));
const PYTHON = process.env.PYTHON3 ?? "/usr/bin/python3";
// The records of the workbook cancelled while it stages.
const LARGE = 100000;
// The records of the statement whose save is followed.
const SIZEABLE = 20000;

const s = new Session("imports");
let page;

const writers = new Set();

/** Writes a workbook with openpyxl; resolves with its path. */
function workbook(name, count, ...options) {
  const path = join(s.dataDir, name);
  const written = new Promise((resolve, reject) => {
    // openpyxl keeps its scratch files in the temporary folder: the session's
    // data folder, removed with it even when a writer is stopped.
    const env = { ...process.env, TMPDIR: s.dataDir };
    const child = execFile(PYTHON, [WRITER, path, String(count), ...options], { env, timeout: 300000 }, (error, _stdout, stderr) => {
      writers.delete(child);
      if (error) reject(new Error(`${name}: ${error.message}\n${stderr}`));
      else resolve(path);
    });
    writers.add(child);
  });
  // A writer still running when the walk ends is stopped; its failure then
  // belongs to nobody.
  written.catch(() => {});
  return written;
}

const TEXTS = {
  ar: {
    area: "الاستيراد",
    chooseTitle: "اختر ما تريد استيراده",
    statementAction: "اختيار ملف المعاملات (XLSX)",
    checking: "جارٍ فحص ملف المعاملات",
    reviewTitle: "المراجعة قبل الحفظ",
    save: "الحفظ في مساحة العمل",
    saving: "جارٍ الحفظ في مساحة العمل",
    done: "تم حفظ المعاملات",
    startAnother: "بدء استيراد آخر",
    duplicateTitle: "سبق أن استوردت هذا الملف نفسه",
    continueAnyway: "المتابعة على أي حال",
    cancelImport: "إلغاء الاستيراد",
    cancelled: "أُلغي الاستيراد",
    ready: (n) => `جاهز للحفظ. سيُضاف ${n}`,
    remaining: (n) => `أقِرّ بالتحذيرات المتبقية (${n}) لتفعيل الحفظ.`,
    understand: "فهمت وأريد المتابعة",
    acknowledging: "جارٍ تسجيل الإقرار…",
    blocked: "الحفظ معطل لأن في هذا الملف مشكلات تمنعه.",
    blockedTitle: "لا يمكن حفظ هذا الملف",
    replaceTitle: "استبدال الحساب الحالي",
    replace: "استبدال الحساب",
    cancel: "إلغاء",
    technical: "تفاصيل تقنية",
    failedTitle: "فشل الاستيراد",
    failedNothing: "لم يُضَف شيء من هذا الملف. يمكنك البدء من جديد.",
    othersWrite: "يستطيع مستخدمون آخرون على هذا الجهاز تغيير مجلد يحفظ فيه تورن بياناته",
    startAgain: "البدء من جديد",
    rolledBackTitle: "تم التراجع عن الحفظ",
    selfCheck: "فحص تورن نتيجته قبل الإنهاء ووجد عدم تطابق.",
    saveAgain: "محاولة الحفظ مجددًا",
    cleanupTitle: "تم حفظ الاستيراد لكن ملفات مؤقتة ما زالت على القرص",
    retryCleanup: "إعادة محاولة التنظيف",
    unknownTitle: "تعذر على تورن تأكيد انتهاء الحفظ",
    unknownWayOut: "فاقفل مساحة العمل أو أغلق تورن",
    closeBlocked: "لا يمكن إغلاق النافذة الآن",
    checkOutcome: "التحقق من النتيجة",
    staleTitle: "هذه المعاينة قديمة",
    elapsed: "الوقت المنقضي",
    steps: "خطوات الاستيراد",
    cancelling: "جارٍ الإلغاء…",
    headerTitle: "عناوين الأعمدة لا تتطابق",
    heading: "يجب أن يكون عنوان العمود A في صف العناوين",
    notSupported: "هذا الملف غير مدعوم",
    moreOne: "+إشعار واحد آخر",
    retry: "إعادة المحاولة",
    recordsRead: "السجلات المقروءة",
    // The lead tiles: the label says what saving does, the unit what it counts.
    lead: { review: "ستُضاف", done: "أُضيفت", unit: "معاملة" },
    collisions: "رقم المعاملة نفسه بتفاصيل مختلفة",
    navigation: "التنقل الرئيسي",
    openOperation: "فتح",
  },
  en: {
    area: "Imports",
    chooseTitle: "Choose what to import",
    statementAction: "Choose transactions file (XLSX)",
    checking: "Checking your transactions file",
    reviewTitle: "Review before saving",
    save: "Save to workspace",
    saving: "Saving to your workspace",
    done: "Transactions saved",
    startAnother: "Start another import",
    duplicateTitle: "You imported this exact file before",
    continueAnyway: "Continue anyway",
    cancelImport: "Cancel import",
    cancelled: "Import cancelled",
    ready: (n) => `Ready to save. ${n} will be added`,
    remaining: (n) => `Acknowledge the remaining ${n} warnings to enable saving.`,
    understand: "I understand, continue",
    acknowledging: "Saving the acknowledgement…",
    blocked: "Saving is disabled because this file has problems that block it.",
    blockedTitle: "This file cannot be saved",
    replaceTitle: "Replace current account",
    replace: "Replace account",
    cancel: "Cancel",
    technical: "Technical details",
    failedTitle: "The import failed",
    failedNothing: "Nothing from this file was added. You can start again.",
    othersWrite: "Other users of this computer can change a folder where Tovren keeps its data",
    startAgain: "Start again",
    rolledBackTitle: "The save was undone",
    selfCheck: "Tovren checked its own result before finishing and found a mismatch.",
    saveAgain: "Try saving again",
    cleanupTitle: "The import was saved, but temporary files are still on disk",
    retryCleanup: "Retry cleanup",
    unknownTitle: "Tovren could not confirm whether the save finished",
    unknownWayOut: "lock the workspace or close Tovren",
    closeBlocked: "The window cannot be closed right now",
    checkOutcome: "Check the outcome",
    staleTitle: "This preview is out of date",
    elapsed: "Elapsed",
    steps: "Import steps",
    cancelling: "Cancelling…",
    headerTitle: "The column headings do not match",
    heading: "Column A of the header row should read",
    notSupported: "This file is not supported",
    moreOne: "+1 more notice",
    retry: "Retry",
    recordsRead: "Records read",
    lead: { review: "Will be added", done: "Added", unit: "transactions" },
    collisions: "Same number, different details",
    navigation: "Main navigation",
    openOperation: "Open",
  },
};

// The files of each language: one account's statements continue one
// another's balances and times; the other account's statement starts its
// own chain.
// The sizeable statement is the other account's (the current one once it
// replaced the first), with times long after every other file's.
const PLAN = {
  ar: { account: "ACC-1", other: "ACC-2", first: 4100000000001, short: 4100001, minute: 0, later: 200000 },
  en: { account: "ACC-2", other: "ACC-3", first: 4200000000101, short: 4200101, minute: 5000, later: 300000 },
};

const main = () => page.getByRole("main");
const screen = (name) => page.locator(`[data-screen=${name}]`);
const reasonLine = () => page.locator("[data-save-reason]");

/** Holds every `import_status` reply of a processing attempt for `ms`, so
 * that each phase stays on screen; records the phases seen. */
async function slowStatus(ms, seen) {
  await s.answer("import_status", async (_args, route) => {
    const response = await route.fetch();
    const envelope = await response.json();
    if (envelope.ok?.state === "processing") {
      seen.push(envelope.ok.phase);
      await new Promise((resolve) => setTimeout(resolve, ms));
    }
    return envelope;
  });
}

/** The lead tile's label and the unit beside its figure. */
async function leadWords(key) {
  const tile = page.locator(`[data-tile=${key}]`);
  return [await tile.locator("p").first().innerText(), await tile.locator("[aria-hidden=true]").innerText()];
}

/** Starts a statement import of `path` from the choose screen. */
async function choose(t, path) {
  await screen("choose").waitFor(BACKEND);
  const button = main().getByRole("button", { name: t.statementAction });
  // The card opens once the rule state has been read.
  await page.waitForFunction((name) => [...document.querySelectorAll("button")].some((b) => b.textContent === name && !b.disabled), t.statementAction, BACKEND);
  await s.queueDialog({ path });
  await button.click();
}

/** Waits until `check` resolves true, reading again every 100 ms. */
async function until(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** A running re-evaluation as `operation_list` and `operation_status` answer it. */
const runningOperation = (handle) => ({ handle, kind: "rules", phase: "running", done: 3, total: 8, cancel_requested: false, elapsed_ms: 10, outcome: null });

/** Reloads the page, at `hash` (the overview by default), while an import
 * is open, and waits for the application again. */
async function reloadAt(t, hash = "#/") {
  await page.evaluate((to) => (window.location.hash = to), hash);
  await page.reload();
  await page.getByRole("navigation", { name: t.navigation }).waitFor(BACKEND);
}

/** From the done or cancelled screen back to the choice. */
async function startAnother(t) {
  await main().getByRole("button", { name: t.startAnother }).click();
  await screen("choose").waitFor(BACKEND);
}

describe("the statement import wizard against the backend", { concurrency: false }, () => {
  const files = {};
  before(async () => {
    await s.start();
    page = s.page;
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    // The workbooks are written only when the walks can run; the large one
    // takes a while, so it is written while the first steps run.
    if ((await s.missing(GATE)).length > 0) return;
    files.large = workbook("large.xlsx", LARGE, "--account", "ACC-9", "--first", "4900000000001");
    for (const language of ["ar", "en"]) {
      const { account, other, first, short, minute, later } = PLAN[language];
      const chain = (k) => ["--opening", String(100 + 20 * k), "--minute", String(minute + k)];
      const written = {
        happy: workbook(`${language}-happy.xlsx`, 2000, "--account", account, "--first", String(first), ...chain(0)),
        warnings: workbook(`${language}-warnings.xlsx`, 30, "--account", account, "--first", String(short), "--short-numbers", "--zero-amount", ...chain(2000)),
        blocking: workbook(`${language}-blocking.xlsx`, 10, "--account", account, "--first", String(first + 5000), "--collision", ...chain(2030)),
        other: workbook(`${language}-other.xlsx`, 20, "--account", other, "--first", String(first + 7000), ...chain(3000)),
        sizeable: workbook(`${language}-sizeable.xlsx`, SIZEABLE, "--account", other, "--first", String(first + 10000), "--opening", String(100 + 20 * 3020), "--minute", String(later)),
        failed: workbook(`${language}-failed.xlsx`, 10, "--account", account, "--first", String(first + 8000), "--bad-header"),
        rolled: workbook(`${language}-rolled.xlsx`, 10, "--account", account, "--first", String(first + 9000), ...chain(2050)),
        unknown: workbook(`${language}-unknown.xlsx`, 10, "--account", account, "--first", String(first + 9100), ...chain(2060)),
        stale: workbook(`${language}-stale.xlsx`, 10, "--account", account, "--first", String(first + 9200), ...chain(2070)),
      };
      // A text file that only its name calls a workbook.
      const text = join(s.dataDir, `${language}-text.xlsx`);
      writeFileSync(text, "Date,Amount\n01/03/2024,20.00\n");
      const paths = await Promise.all(Object.values(written));
      files[language] = Object.fromEntries(Object.keys(written).map((name, index) => [name, paths[index]]));
      files[language].text = text;
    }
  });
  after(async () => {
    for (const child of writers) child.kill();
    await s.stop();
  });

  for (const language of ["ar", "en"]) {
    const t = TEXTS[language];
    const shot = (name) => s.shot(`${language}-${name}`);

    s.stepWith(`${language}: the imports area shows the wizard's choice`, GATE, async () => {
      if (language === "en") await s.switchLanguage();
      assert.deepEqual(await s.documentDir(), language === "ar" ? ["rtl", "ar"] : ["ltr", "en"]);
      await s.areaLink(t.area).click();
      await main().getByRole("heading", { name: t.chooseTitle }).waitFor(BACKEND);
      await page.getByRole("list", { name: t.steps }).waitFor();
      await shot("01-choose");
    });

    // The strip's states are made here in the backend's place: a re-evaluation
    // running while the rule state cannot be read, then a busy workspace.
    s.stepWith(`${language}: the banner strip shows the running re-evaluation first and offers a retry of the rule state; a busy workspace is no failure`, GATE, async () => {
      const strip = page.locator("[data-banner-strip]");
      const fake = "fe".repeat(24);
      await s.answer("reevaluation_state", () => ({ error: { code: "PERSISTENCE_UNAVAILABLE", message: "The workspace query could not be completed." } }));
      await s.answer("operation_list", () => ({ ok: [runningOperation(fake)] }));
      await s.answer("operation_status", (args) => (args.handle === fake ? { ok: runningOperation(fake) } : undefined));
      // The progress line stands first, the unverified rule state behind it.
      await strip.locator(":scope > div").first().locator("[data-banner=automatic-reevaluation] [data-field=reevaluation-progress]").waitFor(BACKEND);
      const more = strip.getByRole("button", { name: t.moreOne, exact: true });
      await more.waitFor(BACKEND);
      await shot("01b-banners-folded");
      await more.click();
      const unverified = strip.locator("[data-banner=rule-state-unverified]");
      await unverified.waitFor();
      await shot("01c-banners-open");
      // Its retry reads the rule state again at once. The watch's next read
      // is held unanswered first, so no read of its own can verify the state
      // before the click; the click's read then reaches the backend.
      let held = null;
      let answerHeld;
      const heldAnswer = new Promise((resolve) => (answerHeld = resolve));
      await s.answer("reevaluation_state", async () => {
        if (held !== null) return undefined;
        held = heldAnswer;
        return held;
      });
      await until(async () => held !== null, "the watch's next read", BACKEND.timeout);
      await unverified.getByRole("button", { name: t.retry }).click();
      // The watch's own read is still held: only the click's read can lift
      // the banner, so the wait bounds nothing but a busy machine's answer.
      await unverified.waitFor({ state: "detached", timeout: 5000 });
      answerHeld({ error: { code: "PERSISTENCE_UNAVAILABLE", message: "The workspace query could not be completed." } });
      // A read refused because the workspace is busy keeps the state read last.
      await s.answer("reevaluation_state", () => ({ error: { code: "WORKSPACE_BUSY", message: "Workspace busy, try again." } }));
      await page.waitForTimeout(2600);
      assert.equal(await unverified.count(), 0, "a busy workspace does not unverify the rule state");
      await s.release("reevaluation_state");
      await s.release("operation_list");
      await s.answer("operation_status", (args) => (args.handle === fake ? { error: { code: "JOB_NOT_FOUND", message: "x" } } : undefined));
      await strip.locator("[data-banner=automatic-reevaluation]").waitFor({ state: "detached", ...BACKEND });
      await s.release("operation_status");
    });

    if (language === "ar") {
      s.stepWith("ar: a re-evaluation the program started is released once it has ended, so the next start is not refused", GATE, async () => {
        const startOne = async () => {
          const state = (await s.call("reevaluation_state")).ok;
          const started = await s.call("reevaluation_start", { kind: "rebuild", revision: state.revision });
          assert.ok(typeof started.ok?.handle === "string", `the start was taken: ${JSON.stringify(started)}`);
          // The page adopts it from the operation list and, once it ended,
          // takes its outcome: the backend's slot is free again.
          await until(async () => (await s.call("operation_list")).ok?.length === 0, "the outcome to be released");
        };
        await startOne();
        await startOne();
      });
    }

    s.stepWith(`${language}: a statement is chosen, its phases run, it is reviewed, saved and done`, GATE, async () => {
      const seen = [];
      await slowStatus(400, seen);
      await choose(t, files[language].happy);
      await main().getByRole("heading", { name: t.checking }).waitFor(BACKEND);
      // Whichever phase the first status caught: a fast machine can stage the
      // whole file between two polls.
      await page.locator("[data-phase][data-phase-state=running]").first().waitFor(BACKEND);
      await main().getByText(t.elapsed).waitFor();
      await shot("02-check");
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await s.release("import_status");
      assert.ok(seen.length > 0, "the check screen read the phases");
      const order = ["identifying", "staging", "classifying", "sealing"];
      const indices = seen.map((phase) => order.indexOf(phase));
      assert.deepEqual(indices, [...indices].sort((a, b) => a - b), `phases in order: ${seen.join(", ")}`);
      await reasonLine().getByText(t.ready("2,000")).waitFor();
      await page.locator("[data-tile=new_transactions]").getByText("2,000").waitFor();
      // The unit says what the figure counts, without the label's verb again;
      // the collisions' label says the records share a transaction number.
      assert.deepEqual(await leadWords("new_transactions"), [t.lead.review, t.lead.unit]);
      assert.equal(await page.locator("[data-tile=collision_records] dt").innerText(), t.collisions);
      await shot("03-review");

      // The save's reply is held until the saving screen has been seen.
      let letSave = () => {};
      const saveHeld = new Promise((resolve) => (letSave = resolve));
      await s.answer("import_confirm", async () => {
        await saveHeld;
        return undefined;
      });
      await main().getByRole("button", { name: t.save }).click();
      await main().getByRole("heading", { name: t.saving }).waitFor(BACKEND);
      // The commit has not begun (its command is held): the bar counts
      // nothing yet, and the check's full count is not shown as the save's.
      assert.equal(await screen("saving").getByRole("progressbar").getAttribute("aria-valuenow"), null, "nothing is counted before the commit begins");
      await shot("04-saving");
      letSave();
      await main().getByRole("heading", { name: t.done }).waitFor(BACKEND);
      await s.release("import_confirm");
      await page.locator("[data-tile=added]").getByText("2,000").waitFor();
      assert.deepEqual(await leadWords("added"), [t.lead.done, t.lead.unit]);
      // The save held the workspace: the rule state read meanwhile is not
      // reported as unverified.
      await page.waitForTimeout(600);
      assert.equal(await page.locator("[data-banner=rule-state-unverified]").count(), 0);
      assert.equal(await page.locator("[data-banner-strip]").count(), 0, "no banner stands on the done screen");
      await shot("05-done");
      await startAnother(t);
    });

    s.stepWith(`${language}: the same file again is recognised, and continuing shows nothing new`, GATE, async () => {
      await choose(t, files[language].happy);
      await main().getByText(t.duplicateTitle).waitFor(BACKEND);
      await shot("06-duplicate");
      // The notice is read for four seconds; the check's clock then starts
      // from the continuation (its statuses held so that it stays in view).
      await page.waitForTimeout(4000);
      const seen = [];
      await slowStatus(400, seen);
      await main().getByRole("button", { name: t.continueAnyway }).click();
      await main().getByRole("heading", { name: t.checking }).waitFor(BACKEND);
      await page.locator("[data-phase][data-phase-state=running]").first().waitFor(BACKEND);
      const clock = await page.locator("[data-elapsed] bdi").textContent();
      assert.ok(["00:00", "00:01"].includes(clock), `the check's clock starts at the continuation (${clock})`);
      await shot("06b-check-after-notice");
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await s.release("import_status");
      await page.locator("[data-tile=new_transactions]").getByText("0", { exact: true }).waitFor();
      await page.locator("[data-tile=duplicate_records]").getByText("2,000").waitFor();
      await shot("07-nothing-new");
      // The cancel's reply is held: meanwhile the bar says the import is being cancelled.
      let letCancel = () => {};
      const cancelHeld = new Promise((resolve) => (letCancel = resolve));
      await s.answer("import_cancel", async () => {
        await cancelHeld;
        return undefined;
      });
      await page.locator("[data-action-bar]").getByRole("button", { name: t.cancelImport }).click();
      await page.locator("[data-action-bar] [data-cancelling]").getByText(t.cancelling).waitFor();
      await page.locator("[data-action-bar] [data-save-reason]").getByText(t.cancelling).waitFor();
      await shot("07b-cancelling");
      letCancel();
      await main().getByRole("heading", { name: t.cancelled }).waitFor(BACKEND);
      // Cancelled from its review, the import has ended: the stepper is back at the choice.
      assert.equal(await page.locator("[data-stepper] [aria-current=step]").getAttribute("data-step"), "choose");
      await shot("07c-cancelled");
      await s.release("import_cancel");
      await startAnother(t);
    });

    s.stepWith(`${language}: warnings are counted in the reason line, acknowledged with one tick, and the file saved`, GATE, async () => {
      await choose(t, files[language].warnings);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      // No phone codes here, so each line is one code to acknowledge.
      const remaining = await page.locator("[data-ack-line]:not([data-acknowledged])").count();
      assert.ok(remaining >= 2, `two warnings or more to acknowledge (${remaining})`);
      await reasonLine().getByText(t.remaining(remaining)).waitFor();
      assert.equal(await main().getByRole("button", { name: t.save }).isDisabled(), true);
      // The page reloaded elsewhere while the import is open finds it: the
      // operations indicator counts it and leads to its review, which goes
      // on from there.
      await reloadAt(t);
      const indicator = page.locator("[data-operations-indicator]");
      await indicator.locator("[data-operations-count='1']").waitFor(BACKEND);
      await indicator.click();
      const entry = page.locator("[data-operations-popover] [data-operation=import]");
      await entry.waitFor();
      await shot("08a-reloaded-indicator");
      await entry.getByRole("link", { name: t.openOperation }).click();
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await reasonLine().getByText(t.remaining(remaining)).waitFor(BACKEND);
      await shot("08-warnings");
      // At 1,024 px the account check's balance line keeps its date whole.
      await page.setViewportSize({ width: 1024, height: 800 });
      await page.locator("[data-account-check] [data-balance]").first().evaluate((element) => element.scrollIntoView({ block: "center" }));
      await shot("08b-review-1024");
      await page.setViewportSize({ width: 1280, height: 800 });
      // While the acknowledgements are on their way (the first one held
      // here) the panel says so and is marked busy; saving is still shut.
      let letThrough;
      const held = new Promise((resolve) => (letThrough = resolve));
      await s.answer("import_acknowledge", async () => {
        await held;
        return undefined;
      });
      await main().getByRole("checkbox", { name: t.understand }).check();
      const panel = page.locator("[data-panel=acknowledgements]");
      await panel.getByRole("status", { name: t.acknowledging }).waitFor();
      assert.equal(await panel.getAttribute("aria-busy"), "true");
      assert.equal(await main().getByRole("button", { name: t.save }).isDisabled(), true);
      await shot("08c-acknowledging");
      letThrough();
      await s.release("import_acknowledge");
      await page.locator("[data-ack-line]:not([data-acknowledged])").first().waitFor({ state: "detached", ...BACKEND });
      await panel.getByRole("status", { name: t.acknowledging }).waitFor({ state: "detached", ...BACKEND });
      assert.equal(await panel.getAttribute("aria-busy"), null);
      await reasonLine().getByText(t.ready("30")).waitFor(BACKEND);
      await shot("09-acknowledged");
      await main().getByRole("button", { name: t.save }).click();
      await main().getByRole("heading", { name: t.done }).waitFor(BACKEND);
      await startAnother(t);
    });

    s.stepWith(`${language}: a file with a problem that blocks saving cannot be saved`, GATE, async () => {
      await choose(t, files[language].blocking);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await main().getByText(t.blockedTitle).waitFor();
      // Reloaded on the imports area, the page shows the open import's
      // review again, which can be cancelled; the next import then starts.
      await reloadAt(t, "#/imports");
      await main().getByText(t.blockedTitle).waitFor(BACKEND);
      await reasonLine().getByText(t.blocked).waitFor();
      assert.equal(await main().getByRole("button", { name: t.save }).isDisabled(), true);
      await page.locator("[data-operations-indicator] [data-operations-count='1']").waitFor();
      await shot("10-blocked");
      await page.locator("[data-action-bar]").getByRole("button", { name: t.cancelImport }).click();
      await main().getByRole("heading", { name: t.cancelled }).waitFor(BACKEND);
      await startAnother(t);
    });

    s.stepWith(`${language}: a file that is not a statement fails, and the failed screen says so`, GATE, async () => {
      await choose(t, files[language].failed);
      await main().getByRole("heading", { name: t.failedTitle }).waitFor(BACKEND);
      await page.locator("[data-failed-step]").waitFor();
      // The refusing finding: its title, and which heading is wrong.
      const failed = page.locator("[data-failed-finding=HEADER_MISMATCH]");
      await failed.getByText(t.headerTitle).waitFor();
      await failed.locator("[data-failed-heading=A]").getByText(t.heading, { exact: false }).waitFor();
      assert.ok((await failed.locator("[data-failed-heading=A]").innerText()).includes("رقم الحركة"));
      await main().getByText(t.technical, { exact: true }).click();
      // The backend's English sentence stays out of the Arabic screen.
      const english = await main().getByText("The import operation could not be completed.").count();
      assert.equal(english, language === "ar" ? 0 : 1);
      await shot("16-failed");
      await main().getByRole("button", { name: t.startAgain }).click();
      await screen("choose").waitFor(BACKEND);
      // A text file named as a workbook: told that it is not one.
      await choose(t, files[language].text);
      await main().getByRole("heading", { name: t.failedTitle }).waitFor(BACKEND);
      const refused = page.locator("[data-failed-finding=UNSUPPORTED_FILE]");
      await refused.getByText(t.notSupported).waitFor();
      await refused.locator("[data-failed-advice=unrecognized_content]").waitFor();
      await shot("16b-not-a-workbook");
      await main().getByRole("button", { name: t.startAgain }).click();
      await screen("choose").waitFor(BACKEND);
    });

    s.stepWith(`${language}: a staging folder others were let write to since the unlock is named with its command, not the file; the command puts it right`, GATE, async () => {
      const staging = join(s.dataDir, "appdata", "Tovren", "staging");
      chmodSync(staging, 0o777);
      try {
        await choose(t, files[language].failed);
        await main().getByRole("heading", { name: t.failedTitle }).waitFor(BACKEND);
        const folder = main().locator("[data-field=refused-folder]");
        await folder.waitFor(BACKEND);
        assert.equal(await folder.innerText(), staging);
        const command = await main().locator("[data-field=refused-folder-command]").innerText();
        assert.equal(command, `chmod -R go-w '${staging}'`);
        await main().getByText(t.othersWrite, { exact: false }).waitFor();
        await main().getByText(t.failedNothing).waitFor();
        // The file is not blamed: no finding of its own is shown.
        assert.equal(await page.locator("[data-failed-finding]").count(), 0, "no finding of the file");
        await shot("16c-staging-folder-refused");
        assert.equal(spawnSync("sh", ["-c", command]).status, 0, command);
      } finally {
        chmodSync(staging, 0o700);
      }
      // Put right, the same file reaches its own check again.
      await main().getByRole("button", { name: t.startAgain }).click();
      await choose(t, files[language].failed);
      await page.locator("[data-failed-finding=HEADER_MISMATCH]").waitFor(BACKEND);
      await main().getByRole("button", { name: t.startAgain }).click();
      await screen("choose").waitFor(BACKEND);
    });

    // The next three walks answer the save in the backend's place once, for
    // outcomes a healthy workspace does not produce on demand.
    s.stepWith(`${language}: an undone save keeps the review with "Try saving again"; the retry saves, and the clean-up panel stays until retried`, GATE, async () => {
      let confirms = 0;
      await s.answer("import_confirm", async (_args, route) => {
        confirms += 1;
        if (confirms === 1) return { error: { code: "IMPORT_ROLLED_BACK", message: "rolled back", cause: "SELF_CHECK_FAILED" } };
        const envelope = await (await route.fetch()).json();
        if (envelope.ok) envelope.ok.cleanup_pending = true;
        return envelope;
      });
      await s.answer("import_retry_cleanup", async () => ({ ok: null }));
      await choose(t, files[language].rolled);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await main().getByRole("button", { name: t.save }).click();
      await main().getByText(t.rolledBackTitle).waitFor(BACKEND);
      await main().getByText(t.selfCheck).waitFor();
      await shot("17-rolled-back");
      await main().getByRole("button", { name: t.saveAgain }).click();
      await main().getByRole("heading", { name: t.done }).waitFor(BACKEND);
      await main().getByText(t.cleanupTitle).waitFor();
      await shot("18-cleanup-pending");
      await main().getByRole("button", { name: t.retryCleanup }).click();
      await main().getByText(t.cleanupTitle).waitFor({ state: "detached", ...BACKEND });
      await s.release("import_confirm");
      await s.release("import_retry_cleanup");
      assert.equal(confirms, 2);
      await startAnother(t);
    });

    s.stepWith(`${language}: a save whose reply is lost leaves only "Check the outcome", which settles it`, GATE, async () => {
      await s.answer("import_confirm", async () => ({ error: { code: "COMMIT_OUTCOME_UNKNOWN", message: "unknown" } }));
      // The check settles the outcome: here it is the save itself, made now.
      await s.answer("import_resolve_outcome", async (_args, route) => {
        const request = route.request();
        const response = await route.fetch({ url: request.url().replace("import_resolve_outcome", "import_confirm") });
        return response.json();
      });
      await choose(t, files[language].unknown);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await main().getByRole("button", { name: t.save }).click();
      await main().getByText(t.unknownTitle).waitFor(BACKEND);
      assert.equal(await main().getByRole("button", { name: t.cancelImport }).count(), 0, "only checking the outcome is left");
      // Closing is not blocked: the lock or the close is the way out when
      // the check cannot tell, and the next unlock settles the save.
      await main().getByText(t.unknownWayOut, { exact: false }).waitFor();
      assert.equal(await main().getByText(t.closeBlocked).count(), 0, "the close is not said to be blocked");
      await shot("19-unknown");
      await main().getByRole("button", { name: t.checkOutcome }).click();
      await main().getByRole("heading", { name: t.done }).waitFor(BACKEND);
      await page.locator("[data-tile=added]").getByText("10", { exact: true }).waitFor();
      await s.release("import_confirm");
      await s.release("import_resolve_outcome");
      await startAnother(t);
    });

    s.stepWith(`${language}: a preview the workspace outdated leaves only cancelling`, GATE, async () => {
      await s.answer("import_confirm", async () => ({ error: { code: "STALE_PREVIEW", message: "stale" } }));
      await choose(t, files[language].stale);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await main().getByRole("button", { name: t.save }).click();
      await main().getByText(t.staleTitle).waitFor(BACKEND);
      await shot("20-stale");
      await s.release("import_confirm");
      await main().getByRole("button", { name: t.cancelImport }).click();
      await main().getByRole("heading", { name: t.cancelled }).waitFor(BACKEND);
      await startAnother(t);
    });

    s.stepWith(`${language}: a statement of another account asks to replace the current one; Escape cancels the attempt, Replace saves`, GATE, async () => {
      const dialog = page.getByRole("dialog", { name: t.replaceTitle });
      await choose(t, files[language].other);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await main().getByRole("button", { name: t.save }).click();
      await dialog.waitFor(BACKEND);
      await dialog.getByText(PLAN[language].other).first().waitFor();
      // "Cancel" takes the focus a moment after the dialog opens.
      await page.waitForFunction((name) => document.activeElement?.textContent === name, t.cancel);
      await shot("11-replace-dialog");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await main().getByRole("heading", { name: t.cancelled }).waitFor(BACKEND);
      await shot("12-replace-escaped");
      await startAnother(t);
      await choose(t, files[language].other);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await main().getByRole("button", { name: t.save }).click();
      await dialog.getByRole("button", { name: t.replace }).click();
      await main().getByRole("heading", { name: t.done }).waitFor(BACKEND);
      await shot("13-replaced");
      const account = (await s.call("current_account")).ok;
      if (account?.head) assert.equal(account.head.account, PLAN[language].other);
      await startAnother(t);
    });

    s.stepWith(`${language}: a sizeable statement's check shows last the records its reading reached, and its save's bar is full only once it is done`, GATE, async () => {
      // Every count of the records read that the check screen shows is
      // noted. Once the screen has shown a count, its next read of the
      // status is answered only when the reading has ended (the backend's
      // reply as it stands then), so that the screen shows the later phases;
      // from then on each reply is held a moment, so they stay in sight.
      await page.evaluate(() => {
        const seen = (window.__readCounts = []);
        const note = () => {
          const shown = document.querySelector("[data-screen=check] [data-read-count]");
          if (!shown) return;
          const entry = { count: Number(shown.getAttribute("data-read-count")), text: shown.textContent };
          const last = seen[seen.length - 1];
          if (!last || last.count !== entry.count || last.text !== entry.text) seen.push(entry);
        };
        window.__readObserver = new MutationObserver(note);
        window.__readObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["data-read-count"] });
      });
      const reading = (status) => status?.state === "processing" && (status.phase === "identifying" || status.phase === "staging");
      let readCounted = false;
      let pastReading = false;
      await s.answer("import_status", async (args, route) => {
        if (readCounted && !pastReading) {
          const end = Date.now() + BACKEND.timeout;
          while (reading((await s.call("import_status", args)).ok) && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 10));
        }
        const envelope = await (await route.fetch()).json();
        const status = envelope.ok;
        if (pastReading && status?.state === "processing") await new Promise((resolve) => setTimeout(resolve, 1500));
        if (status?.state === "processing" && status.phase === "staging" && status.done > 0) readCounted = true;
        if (status?.state === "processing" && !reading(status)) pastReading = true;
        return envelope;
      });
      await choose(t, files[language].sizeable);
      await page.locator("[data-phase=classifying][data-phase-state=running], [data-phase=sealing][data-phase-state=running]").first().waitFor(BACKEND);
      await page.locator(`[data-read-count="${SIZEABLE}"]`).getByText(SIZEABLE.toLocaleString("en-US")).waitFor();
      await shot("13a-checked-records");
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await s.release("import_status");
      const counts = await page.evaluate(() => {
        window.__readObserver.disconnect();
        return window.__readCounts;
      });
      const shown = JSON.stringify(counts);
      assert.ok(counts.length > 0, "the check screen showed the records read");
      assert.equal(counts[counts.length - 1].count, SIZEABLE, `the count shown last is the count reached: ${shown}`);
      assert.ok(counts[counts.length - 1].text.includes(SIZEABLE.toLocaleString("en-US")), shown);
      assert.deepEqual(counts.map((entry) => entry.count), counts.map((entry) => entry.count).sort((a, b) => a - b), `never back: ${shown}`);
      // Every value the saving screen's bar takes is noted from before the
      // press: "indeterminate" while nothing is counted, else its percentage.
      await page.evaluate(() => {
        const seen = (window.__saveBar = []);
        const note = () => {
          const bar = document.querySelector("[data-screen=saving] [role=progressbar]");
          if (!bar) return;
          const value = bar.getAttribute("aria-valuenow");
          const entry = value === null ? "indeterminate" : Number(value);
          if (seen[seen.length - 1] !== entry) seen.push(entry);
        };
        window.__saveObserver = new MutationObserver(note);
        window.__saveObserver.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-valuenow"] });
      });
      await main().getByRole("button", { name: t.save }).click();
      await main().getByRole("heading", { name: t.saving }).waitFor(BACKEND);
      // Part of the way, its fill at rest (not sliding to a new width).
      await page.waitForFunction(() => {
        const bar = document.querySelector("[data-screen=saving] [role=progressbar]");
        const value = bar?.getAttribute("aria-valuenow");
        const fill = bar?.firstElementChild;
        return value != null && Number(value) > 0 && Number(value) < 100 && fill?.getAnimations().length === 0;
      }, null, { ...BACKEND, polling: "raf" });
      await shot("13b-saving-part-way");
      await main().getByRole("heading", { name: t.done }).waitFor(BACKEND);
      const seen = await page.evaluate(() => {
        window.__saveObserver.disconnect();
        return window.__saveBar;
      });
      const counted = seen.filter((entry) => entry !== "indeterminate");
      assert.ok(counted.length >= 2, `the bar moved while saving: ${seen.join(", ")}`);
      assert.ok(counted.every((value) => value < 100), `never full before the done screen: ${seen.join(", ")}`);
      assert.deepEqual(counted, [...counted].sort((a, b) => a - b), `never back: ${seen.join(", ")}`);
      assert.ok(!seen.slice(seen.indexOf(counted[0])).includes("indeterminate"), `counted from its first count on: ${seen.join(", ")}`);
      await page.locator("[data-tile=added]").getByText("20,000").waitFor();
      await startAnother(t);
    });

    s.stepWith(`${language}: a 100,000-row workbook is cancelled while it stages, and no frame waits long meanwhile`, GATE, async () => {
      const path = await files.large;
      await choose(t, path);
      await main().getByRole("heading", { name: t.checking }).waitFor(BACKEND);
      // Frames are counted, and the page's own long tasks recorded, from here
      // until the cancel is pressed. A frame gap also grows when the machine is
      // busy with other work; a long task is time the page itself held its
      // thread, which is what would freeze the wizard.
      const longTasksObserved = await page.evaluate(() => {
        const tasks = (window.__longTasks = []);
        const supported = PerformanceObserver.supportedEntryTypes.includes("longtask");
        if (supported) {
          window.__longTaskObserver = new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) tasks.push(entry.duration);
          });
          window.__longTaskObserver.observe({ type: "longtask" });
        }
        const gaps = (window.__frameGaps = []);
        let last = performance.now();
        const tick = (now) => {
          gaps.push(now - last);
          last = now;
          if (!window.__stopFrames) requestAnimationFrame(tick);
        };
        window.__stopFrames = false;
        requestAnimationFrame(tick);
        return supported;
      });
      assert.ok(longTasksObserved, "the browser reports the page's long tasks");
      await page.locator("[data-phase=staging][data-phase-state=running]").waitFor(BACKEND);
      // Without a total the bar cannot fill: the count read so far is shown.
      await page.locator("[data-read-count]").getByText(t.recordsRead).waitFor(BACKEND);
      // Let it stage for two seconds of its own elapsed time.
      await page.waitForFunction(() => {
        const text = document.querySelector("[data-elapsed] bdi")?.textContent ?? "00:00";
        const [m, sec] = text.split(":").map(Number);
        return m * 60 + sec >= 3;
      }, null, BACKEND);
      await shot("14-staging");
      const { gaps, tasks } = await page.evaluate(() => {
        window.__stopFrames = true;
        window.__longTaskObserver.takeRecords().forEach((entry) => window.__longTasks.push(entry.duration));
        window.__longTaskObserver.disconnect();
        return { gaps: window.__frameGaps, tasks: window.__longTasks };
      });
      const worst = Math.max(...gaps.slice(1));
      const longest = Math.max(0, ...tasks);
      console.log(`${language}: ${gaps.length} frames while staging, the longest gap ${worst.toFixed(1)} ms;` +
        ` ${tasks.length} long tasks, the longest ${longest.toFixed(1)} ms`);
      assert.ok(gaps.length > 20, `frames were drawn while staging (${gaps.length})`);
      assert.ok(longest < 1000, `the page never held its thread a second or more (${longest.toFixed(1)} ms)`);
      await main().getByRole("button", { name: t.cancelImport }).click();
      await main().getByRole("heading", { name: t.cancelled }).waitFor(BACKEND);
      await shot("15-cancelled");
      await startAnother(t);
    });
  }

  s.step("the page reported no script error", async () => {
    assert.deepEqual(s.pageErrors, []);
  });
});
