// Browser test of the rule-state watch, the operation store and the
// current account against the real backend, in Chromium through the
// headless host: the rule-state banner, never shown while the first
// `reevaluation_state` after the unlock (and after a reload, in English) is
// awaited, shown once that read failed and gone after a successful retry;
// the accounts area with no import yet; one account after a statement
// import sent through the bridge; naming that account and clearing its
// name; a rebuild re-evaluation started through the bridge, followed by the
// operation store with its progress until it ends; the account in English.
// Replies are held back here (so that each state stays on screen long
// enough to be seen) and replaced only to fail the first rule-state reads.
// Each step waits for the commands it needs: while one of them answers
// NOT_AVAILABLE the step is skipped and says which (the rebuild also waits
// for the re-evaluation job behind its commands). Screenshots go to
// <out>/operations-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session } from "./harness.mjs";
import { importStatement, statementWorkbook } from "./workbook.mjs";

// Enough records that the rebuild runs while its status is read.
const RECORDS = 2000;
const s = new Session("operations");
let page;

// Probes: calls that change nothing, answered by every built command with
// something other than NOT_AVAILABLE.
const RULE_STATE = ["reevaluation_state", {}];
const CURRENT_ACCOUNT = ["current_account", {}];
const LABEL = ["account_label_set", { accountId: 0, label: null }];
const OPERATIONS = [
  ["reevaluation_start", { kind: "none", revision: "" }],
  ["operation_list", {}],
  ["operation_status", { handle: "" }],
  ["operation_take_outcome", { handle: "" }],
];

// The re-evaluation job itself: a "rules" re-evaluation of a workspace whose
// rules are current ends at once and writes nothing; while the backend runs
// no re-evaluation job it ends failed with NOT_AVAILABLE. Its outcome is
// taken, so the slot is free again.
let probedJob = false;
const REEVALUATION_JOB = ["the re-evaluation job", async () => {
  await takeEndedOperations();
  const { revision } = (await s.call("reevaluation_state")).ok ?? { revision: "0" };
  const started = await s.call("reevaluation_start", { kind: "rules", revision });
  if (!started.ok) return started.error?.code === "NOT_AVAILABLE";
  probedJob = true;
  const { handle } = started.ok;
  let status = null;
  await until(async () => {
    status = await s.call("operation_status", { handle });
    return !status.ok || status.ok.outcome !== null;
  }, "the probe's end");
  await s.call("operation_take_outcome", { handle });
  return status.ok?.outcome?.code === "NOT_AVAILABLE";
}];

// The rule-state check's failure, as the banner says it.
const RULE_FAILURE = {
  ar: "تعذّر التحقق من حالة القواعد. أعد المحاولة قبل الاعتماد على تصنيفات الهواتف.",
  en: "Rule state could not be verified. Retry before relying on phone classifications.",
};

/** Records in the page, from its first script on, each of `texts` that ever
 * entered the document, however briefly (a banner drawn for one frame). */
function recordTexts(texts) {
  window.__textsShown = [];
  new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      const nodes = mutation.type === "characterData" ? [mutation.target] : [...mutation.addedNodes];
      for (const node of nodes) {
        for (const text of texts) if (node.textContent?.includes(text) && !window.__textsShown.includes(text)) window.__textsShown.push(text);
      }
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

/** Holds the page's next rule-state read (the first one after the next
 * navigation when `afterNavigation`) until `answer(envelope)`: a failure,
 * or undefined to let it reach the backend; later reads go through. */
async function holdNextRuleRead({ afterNavigation = false } = {}) {
  let armed = !afterNavigation;
  if (afterNavigation) page.once("framenavigated", () => (armed = true));
  let asked;
  const requested = new Promise((resolve) => (asked = resolve));
  let answer;
  const answered = new Promise((resolve) => (answer = resolve));
  let held = false;
  await s.answer("reevaluation_state", async () => {
    if (!armed || held) return undefined;
    held = true;
    asked();
    return answered;
  });
  return { requested, answer };
}
let firstRuleRead = null;

const main = () => page.getByRole("main");
const strip = () => page.locator("[data-banner-strip]");
const ruleBanner = () => page.locator("[data-banner=rule-state-unverified]");
const operationBanner = () => page.locator("[data-banner=automatic-reevaluation]");
const accountCard = () => page.locator("[data-account]");

/** Polls `condition` until it holds (bounded). */
async function until(condition, what, timeout = BACKEND.timeout) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Takes the outcome of every listed operation once it has ended (the
 * automatic re-evaluation of the unlock, or a probe, may hold the slot);
 * answers how many there were. */
async function takeEndedOperations() {
  const earlier = (await s.call("operation_list")).ok ?? [];
  for (const { handle } of earlier) {
    await until(async () => {
      const status = await s.call("operation_status", { handle });
      return !status.ok || status.ok.outcome !== null;
    }, "the earlier operation's end");
    await s.call("operation_take_outcome", { handle });
  }
  return earlier.length;
}

/** The statement of RECORDS records, imported once through the bridge. */
let imported = null;
function ensureImported() {
  if (!imported) {
    const path = join(s.dataDir, "statement.xlsx");
    writeFileSync(path, statementWorkbook(RECORDS));
    imported = importStatement(s, path);
  }
  return imported;
}

/** Opens the banner strip's other banners when they are folded away. */
async function openStrip() {
  const toggle = strip().locator("button[aria-expanded=false]");
  if (await toggle.count()) await toggle.click();
}

describe("operations and the current account against the backend", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    await page.addInitScript(recordTexts, Object.values(RULE_FAILURE));
    firstRuleRead = await holdNextRuleRead();
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    if ((await s.missing([RULE_STATE])).length > 0) firstRuleRead.answer(undefined);
  });
  after(() => s.stop());

  s.stepWith("the rule-state check's failure is shown only once a read failed: not while the first read after the unlock, or after a reload, is awaited; it goes after a successful retry", [RULE_STATE], async () => {
    for (const language of ["ar", "en"]) {
      if (language === "en") {
        await s.switchLanguage();
        firstRuleRead = await holdNextRuleRead({ afterNavigation: true });
        await page.reload();
      }
      // The application is shown and its first read is awaited: nothing
      // has said that the check failed, not even for a frame.
      await firstRuleRead.requested;
      await page.getByRole("navigation", { name: language === "ar" ? "التنقل الرئيسي" : "Main navigation" }).waitFor(BACKEND);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.deepEqual(await page.evaluate(() => window.__textsShown), [], `${language}: the failure was shown before any read failed`);
      await s.shot(`01-rule-state-awaited-${language}`);
      firstRuleRead.answer({ error: { code: "PERSISTENCE_UNAVAILABLE", message: "The workspace query could not be completed." } });
      await ruleBanner().getByText(RULE_FAILURE[language]).waitFor(BACKEND);
      await s.shot(`01b-rule-state-failed-${language}`);
      await ruleBanner().getByRole("button", { name: language === "ar" ? "إعادة المحاولة" : "Retry" }).click();
      await ruleBanner().waitFor({ state: "detached", ...BACKEND });
      await s.shot(`02-rule-state-verified-${language}`);
    }
    await s.release("reevaluation_state");
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["rtl", "ar"]);
  });

  s.stepWith("with no import yet the accounts area says the first statement establishes the account", [CURRENT_ACCOUNT], async () => {
    await s.areaLink("الحسابات").click();
    // The overview, still shown while the area opens, says the same in two
    // of its cards.
    await main().getByLabel("لمحة الحسابات").waitFor({ state: "detached", ...BACKEND });
    const noneYet = main().locator("[data-scope-state=none-yet]");
    await noneYet.getByText("سيُحدَّد الحساب عند حفظ أول ملف حركات يحتوي على بيانات حساب.").waitFor(BACKEND);
    await noneYet.getByRole("heading", { name: "الحساب", exact: true }).waitFor();
    assert.equal(await main().getByRole("link", { name: "الاستيراد" }).getAttribute("href"), "#/imports");
    await s.shot("03-no-account-yet");
  });

  s.stepWith("a statement imported through the bridge establishes the one account", [CURRENT_ACCOUNT], async () => {
    await ensureImported();
    // The provider reads the current account when the application starts.
    await page.evaluate(() => (window.location.hash = "#/accounts"));
    await page.reload();
    // The page opens on the latest statement; the account's card is the
    // account across all statements.
    await main().getByRole("button", { name: "إجمالي الحساب عبر جميع الكشوف" }).click(BACKEND);
    await accountCard().getByRole("heading", { name: "ACC-1" }).waitFor(BACKEND);
    await accountCard().getByText("حالي", { exact: true }).waitFor();
    const closing = (100 + 20 * RECORDS).toLocaleString("en-US");
    // The last recorded balance in display size, its fraction set apart.
    const balance = accountCard().locator("[data-balance=amount]");
    await balance.waitFor();
    assert.equal((await balance.textContent()).replace(/\s/g, ""), `₪${closing}.00`);
    await s.shot("04-one-account");
  });

  s.stepWith("the account is named, shown by its name, and its name cleared", [CURRENT_ACCOUNT, LABEL], async () => {
    const dialog = page.getByRole("dialog", { name: "سمِّ هذا الحساب" });
    await main().getByRole("button", { name: "خيارات الحساب" }).click();
    await page.getByRole("menuitem", { name: "تسمية" }).click();
    await dialog.getByLabel("الاسم المعروض").fill("  الادخار  ");
    await dialog.getByRole("button", { name: "حفظ" }).click();
    await dialog.waitFor({ state: "detached", ...BACKEND });
    await accountCard().getByRole("heading", { name: "الادخار" }).waitFor(BACKEND);
    assert.equal((await s.call("current_account")).ok.head.label, "الادخار", "stored trimmed");
    await s.shot("05-named");
    await main().getByRole("button", { name: "خيارات الحساب" }).click();
    await page.getByRole("menuitem", { name: "تسمية" }).click();
    await dialog.getByRole("button", { name: "مسح الاسم" }).click();
    await dialog.waitFor({ state: "detached", ...BACKEND });
    await accountCard().getByRole("heading", { name: "ACC-1" }).waitFor(BACKEND);
    assert.equal((await s.call("current_account")).ok.head.label, null);
  });

  s.stepWith("a rebuild started through the bridge shows in the operation store with its progress, then goes when it ends", [RULE_STATE, ...OPERATIONS, REEVALUATION_JOB], async () => {
    // Every status read waits for the walk's permit, so each reply stays on
    // screen until it has been checked.
    await ensureImported();
    // An operation that ended before (the automatic re-evaluation of the
    // unlock, or the probe of the job) holds the one slot until its outcome
    // is taken; the page then starts afresh, so its store follows nothing.
    const earlier = await takeEndedOperations();
    if (earlier > 0 || probedJob) {
      await page.reload();
      await main().getByRole("button", { name: "إجمالي الحساب عبر جميع الكشوف" }).click(BACKEND);
      await accountCard().waitFor(BACKEND);
    }
    const held = [];
    const replies = [];
    await s.answer("operation_status", async (_args, route) => {
      await new Promise((resolve) => held.push(resolve));
      const envelope = await (await route.fetch()).json();
      replies.push(envelope);
      return envelope;
    });
    const { revision } = (await s.call("reevaluation_state")).ok;
    const started = await s.call("reevaluation_start", { kind: "rebuild", revision });
    assert.ok(started.ok?.handle, JSON.stringify(started));

    // The operation-list watch adopts it; its first status read is held.
    await until(async () => {
      await openStrip();
      return (await operationBanner().count()) > 0;
    }, "the re-evaluation banner");
    await operationBanner().getByText("جارٍ تحديث نتائج المطابقة تلقائيًا…").waitFor();
    await s.shot("06-rebuild-adopted");

    let progressShown = 0;
    for (;;) {
      await until(() => held.length > 0, "the next status read");
      const seen = replies.length;
      held.shift()();
      await until(() => replies.length > seen, "the status reply");
      const status = replies.at(-1).ok;
      assert.ok(status, JSON.stringify(replies.at(-1)));
      assert.equal(status.handle, started.ok.handle);
      if (status.outcome) break;
      if (status.total !== null) {
        const figures = `${status.done.toLocaleString("en-US")} / ${status.total.toLocaleString("en-US")}`;
        await until(async () => {
          await openStrip();
          return (await operationBanner().locator("[data-field=reevaluation-progress]").textContent().catch(() => null)) === figures;
        }, `the progress ${figures}`);
        if (progressShown === 0) await s.shot("07-rebuild-progress");
        progressShown += 1;
      }
    }
    console.log(`the rebuild showed its progress ${progressShown} times before it ended`);
    await operationBanner().waitFor({ state: "detached", ...BACKEND });
    await s.shot("08-rebuild-ended");
    await s.release("operation_status");
    assert.equal(replies.at(-1).ok.outcome.phase, "completed", JSON.stringify(replies.at(-1)));
    // The page has shown its end and taken its outcome: the slot is free.
    await until(async () => (await s.call("operation_list")).ok?.length === 0, "the outcome to be taken by the page");
    assert.equal((await s.call("operation_take_outcome", { handle: started.ok.handle })).error?.code, "JOB_NOT_FOUND");
  });

  s.stepWith("the account in English, left to right", [CURRENT_ACCOUNT], async () => {
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    await accountCard().getByText("Last recorded balance").waitFor();
    await accountCard().getByText("Current", { exact: true }).waitFor();
    await s.shot("09-account-english");
    await s.switchLanguage();
    assert.deepEqual(s.pageErrors, []);
  });
});
