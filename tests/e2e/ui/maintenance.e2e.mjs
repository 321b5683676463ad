// Browser test of the maintenance area against the real backend, in
// Chromium through the headless host, first in Arabic and then in English,
// on one workspace set up through the commands: a contacts file with a
// number three contacts share, a statement of RECORDS transactions (two of
// them paid to the shared number), the account renamed and its name
// cleared eight times, an export of the account's conflicts, a decision on
// the shared number (re-confirmed after one of its contacts is removed,
// changed, then revoked), a bulk approval of two instant sales and the
// approval of one more. The activity feed lists each in order, newest
// first, 20 entries a page with "Load more", each decision by its action
// with its number and contact; its three scopes; its links
// open the import's history page and the transactions area searching the
// approved sale's number. The route #/maintenance/reevaluation focuses the
// re-evaluation controls. A rebuild of every matching result is started
// from the controls and cancelled mid-run (nothing of it in the history,
// the workspace revision unchanged, its outcome released once dismissed);
// another is followed away from the page and back (the same controls, the
// same job), completes, and is found in the history with its detail
// sheet. Every step waits for the commands it needs: while one of them
// answers NOT_AVAILABLE it is skipped and says which. Screenshots go to
// <out>/maintenance-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, focusBecomes, ok } from "./harness.mjs";
import { importStatement, statementRecords, workbookOf } from "./workbook.mjs";

// A rebuild of 40,000 transactions computes for about 5 s before it
// publishes (about 8 s under the sanitizers), and the cancel comes within a
// second of its first progress: long enough to cancel it mid-run, and to
// leave the page and come back while it runs.
const RECORDS = 40000;
const SHARED = "0599000001";
const RENAMES = 16;
// Staging and saving the statement under the sanitizers, beside other tests.
const SAVING = { timeout: 600000 };
// A rebuild of RECORDS transactions under the sanitizers.
const REBUILD = { timeout: 300000 };

const GATE = [
  ["reevaluation_state", {}],
  ["current_account", {}],
  ["activity_page", { filter: { scope: { kind: "All" } }, limit: 1 }],
  ["history_reevaluations_page", { filter: {}, page: { offset: 0, limit: 1 } }],
];

const s = new Session("maintenance");
let page;

const TEXTS = {
  ar: {
    area: "الصيانة",
    overview: "نظرة عامة",
    navigation: "التنقل الرئيسي",
    title: "الصيانة",
    history: "سجل إعادة التقييم",
    activity: "النشاط الأخير",
    scope: "نطاق النشاط",
    scopes: { all: "كل النشاط", workspace: "تغييرات مساحة العمل", account: "الحساب الحالي" },
    transactionNumber: "رقم المعاملة",
    bulkCount: "معاملتان",
    loadMore: "عرض المزيد",
    viewImport: "عرض الاستيراد",
    viewTransaction: "عرض المعاملة",
    nameCleared: "استُعيد اسم الحساب الأصلي",
    kinds: {
      ImportCommitted: "تم استيراد ملف.",
      AccountActivated: "تم تحديد الحساب الحالي.",
      AccountRenamed: "تم تحديث اسم الحساب.",
      ExportSaved: "تم حفظ ملف تصدير.",
      ReevaluationRun: "أُعيد تقييم نتائج المطابقة.",
      ConflictDecision: "سُجّل قرار لرقم مشترك.",
      InstantSaleApproved: "تم اعتماد بيع فوري.",
      InstantSaleBulkApproved: "تم اعتماد مجموعة من البيوع الفورية.",
      ContactsChanged: "تم تحديث جهات الاتصال.",
    },
    decisions: {
      Activated: "سُجّل قرار لرقم مشترك.",
      Changed: "غُيّر قرار لرقم مشترك.",
      Reconfirmed: "أُعيد تأكيد قرار لرقم مشترك.",
      Revoked: "أُلغي قرار لرقم مشترك.",
    },
    number: "الرقم",
    current: "نتائج المطابقة محدّثة",
    running: "إعادة تقييم جارية",
    outcomeTitle: "راجع نتيجة المهمة",
    otherOperations: "عمليات أخرى",
    rebuild: "إعادة بناء نتائج المطابقة",
    progress: "تقدم المهمة",
    workDone: "خطوات العمل المنجزة:",
    cancel: "إلغاء المهمة",
    cancelled: "أُلغيت إعادة التقييم. لم تُنشر أي تغييرات.",
    completed: "اكتملت إعادة التقييم.",
    dismiss: "إغلاق نتيجة المهمة",
    triggerFilter: "ما الذي بدأها",
    rebuildTrigger: "إعادة بناء كاملة",
    decisionTrigger: "قرار على رقم مشترك",
    showDetails: "عرض التفاصيل",
    sheet: "إعادة التقييم",
    byMatchState: "المعاملات حسب حالة المطابقة",
    phones: "أرقام الهواتف حسب التصنيف",
    importTitle: "march-big.xlsx",
  },
  en: {
    area: "Maintenance",
    overview: "Overview",
    navigation: "Main navigation",
    title: "Maintenance",
    history: "Re-evaluation history",
    activity: "Recent activity",
    scope: "Activity scope",
    scopes: { all: "All activity", workspace: "Workspace changes", account: "Current account" },
    transactionNumber: "Transaction no.",
    bulkCount: "2 transactions",
    loadMore: "Load more",
    viewImport: "View import",
    viewTransaction: "View transaction",
    nameCleared: "Original account name restored",
    kinds: {
      ImportCommitted: "A file was imported.",
      AccountActivated: "The current account was set.",
      AccountRenamed: "The account name was updated.",
      ExportSaved: "An export was saved.",
      ReevaluationRun: "Matching results were re-evaluated.",
      ConflictDecision: "A shared-number decision was recorded.",
      InstantSaleApproved: "An instant sale was approved.",
      InstantSaleBulkApproved: "A group of instant sales was approved.",
      ContactsChanged: "Contacts were updated.",
    },
    decisions: {
      Activated: "A shared-number decision was recorded.",
      Changed: "A shared-number decision was changed.",
      Reconfirmed: "A shared-number decision was re-confirmed.",
      Revoked: "A shared-number decision was revoked.",
    },
    number: "Number",
    current: "Matching results are current",
    running: "A re-evaluation is running",
    outcomeTitle: "Review the result",
    otherOperations: "Other operations",
    rebuild: "Rebuild matching results",
    progress: "Job progress",
    workDone: "Work steps done:",
    cancel: "Cancel job",
    cancelled: "Re-evaluation cancelled. No changes were published.",
    completed: "Re-evaluation completed.",
    dismiss: "Dismiss outcome",
    triggerFilter: "What started it",
    rebuildTrigger: "A full rebuild",
    decisionTrigger: "A decision on a shared number",
    showDetails: "Show details",
    sheet: "Re-evaluation",
    byMatchState: "Transactions by match state",
    phones: "Phone numbers by classification",
    importTitle: "march-big.xlsx",
    adopt: "Adopt equivalent rules",
    required: "Updating matching results automatically",
    requiredBody: "Matching rules changed. Results update automatically after unlock.",
    closeNote: "While results are being published, the window cannot be closed. Wait for the job to finish.",
    publishing: "Publishing…",
    unchanged: "Matching rules are unchanged. Rules re-evaluation is unnecessary; no changes were saved.",
    attention: "A re-evaluation needs your attention",
    unobserved: "Contact with the running re-evaluation was lost. The job is kept; retry to reconnect, or cancel it.",
    busy: "Workspace busy, try again.",
    retry: "Retry",
  },
};

const main = () => page.getByRole("main");
const controls = () => page.locator("[data-reevaluation-controls]");
const feed = () => page.locator("[data-activity-feed]");
const entries = () => feed().locator("li[data-activity]");
const historyList = () => page.locator("[data-reevaluation-history]");

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `condition` until it holds (bounded). */
async function until(condition, what, timeout = BACKEND.timeout) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(50);
  }
}

/** Waits until `locator` is shown in the feed. On a loaded machine a read
 * can still find the workspace busy after its retries (the page left behind
 * may be reading still): the feed then offers its retry button, and the
 * user presses it. */
async function feedShows(locator, what) {
  await until(async () => {
    if (await locator.first().isVisible()) return true;
    const retry = feed().locator('[data-error-panel="WORKSPACE_BUSY"] button');
    if (await retry.isVisible()) await retry.click();
    return false;
  }, what);
}

const callWhenFree = (command, args) => s.callWhenFree(command, args, 30000);

const hex = (bytes) => Array.from({ length: bytes }, () => Math.floor(Math.random() * 256).toString(16).padStart(2, "0")).join("");

/** A contacts file imported through the commands, as the import screens
 * would: chosen, previewed, acknowledged, confirmed, closed. */
async function importContacts(path) {
  await s.queueDialog({ path });
  const { attempt_handle: attemptHandle } = ok(await s.call("import_start", { kind: "contacts" }), "import_start");
  let status;
  const end = Date.now() + SAVING.timeout;
  do {
    status = ok(await s.call("import_status", { attemptHandle }), "import_status");
    assert.notEqual(status.state, "failed", JSON.stringify(status));
    if (status.state !== "preview") await pause(100);
  } while (status.state !== "preview" && Date.now() < end);
  const handles = { attemptHandle, previewHandle: status.preview_handle };
  const acks = ok(await s.call("import_ack_state", handles), "import_ack_state");
  for (const code of acks.required) ok(await s.call("import_acknowledge", { ...handles, code }), "import_acknowledge");
  ok(await callWhenFree("import_contacts_confirm", handles), "import_contacts_confirm");
  ok(await s.call("import_close_attempt", { attemptHandle }), "import_close_attempt");
}

/** Waits for every listed operation to end and takes its outcome (the
 * automatic re-evaluation after the workspace opened). */
async function takeEndedOperations() {
  for (const { handle } of (await s.call("operation_list")).ok ?? []) {
    await until(async () => {
      const status = await s.call("operation_status", { handle });
      return !status.ok || status.ok.outcome !== null;
    }, "the earlier operation's end");
    await s.call("operation_take_outcome", { handle });
  }
}

/** What the walk made, for the checks. */
const made = {};

/** The whole workspace of the walk, set up through the commands. */
async function setUp() {
  const contacts = join(s.dataDir, "contacts.vcf");
  writeFileSync(
    contacts,
    ["Basel", "Dana", "Hala"].map((name) => `BEGIN:VCARD\r\nVERSION:2.1\r\nN:${name};;;;\r\nFN:${name}\r\nTEL;CELL:${SHARED}\r\nEND:VCARD\r\n`).join(""),
  );
  await importContacts(contacts);

  const records = statementRecords(RECORDS);
  for (const record of records.slice(-2)) record[15] = record[16] = SHARED;
  const statement = join(s.dataDir, TEXTS.ar.importTitle);
  writeFileSync(statement, workbookOf(records));
  const started = Date.now();
  await importStatement(s, statement);
  console.log(`the statement of ${RECORDS} records was saved in ${Date.now() - started} ms`);
  await takeEndedOperations();

  const account = ok(await callWhenFree("current_account", {}), "current_account").head;
  made.accountId = account.account_id;
  for (let n = 0; n < RENAMES; n += 1) {
    ok(await callWhenFree("account_label_set", { accountId: made.accountId, label: n % 2 === 0 ? "الادخار" : null }), "account_label_set");
  }

  const filter = { accounts: [made.accountId], statuses: ["Conflict"] };
  await s.queueDialog({ path: join(s.dataDir, "conflicts.xlsx") });
  const chosen = ok(await callWhenFree("export_choose_destination", { request: filter }), "export_choose_destination");
  const exporting = ok(await callWhenFree("export_start", { filter, token: chosen.token, overwrite: false }), "export_start");
  await until(async () => {
    const status = ok(await s.call("export_status", { handle: exporting.handle }), "export_status");
    return status.outcome?.activity_record === "Recorded";
  }, "the export's record", SAVING.timeout);
  // Taking its outcome frees the one operation slot, as the export panel does.
  assert.equal(ok(await s.call("export_outcome", { handle: exporting.handle }), "export_outcome").code, "EXPORT_COMPLETED");

  const review = ok(await callWhenFree("conflicts_key_review", { key: SHARED }), "conflicts_key_review");
  const holder = review.holders.find((h) => h.display_name === "Basel");
  ok(await callWhenFree("resolution_apply", { request: { key: SHARED, action: "activate", contact_id: holder.contact_id, generation: review.generation, revision: review.revision } }), "resolution_apply");
  // Dana, one of the contacts it was decided among, is removed: the
  // decision is on hold until Basel is re-confirmed; it is then changed to
  // Hala, and revoked.
  const dana = review.holders.find((h) => h.display_name === "Dana");
  assert.equal((await s.changeContacts({ kind: "RemoveContact", contact_id: dana.contact_id }))?.state, "Applied");
  for (const [action, name] of [["reconfirm"], ["change", "Hala"], ["revoke"]]) {
    const now = ok(await callWhenFree("conflicts_key_review", { key: SHARED }), "conflicts_key_review");
    const request = { key: SHARED, action, generation: now.generation, revision: now.revision };
    if (name) request.contact_id = now.holders.find((h) => h.display_name === name).contact_id;
    ok(await callWhenFree("resolution_apply", { request }), `resolution_apply ${action}`);
  }

  const results = ok(await callWhenFree("committed_results_page", { filter: { accounts: [made.accountId] }, page: { offset: 0, limit: 10 } }), "committed_results_page");
  const credits = results.rows.filter((row) => row.status === "Unmatched");
  assert.ok(credits.length >= 3, JSON.stringify(results.rows.map((row) => row.status)));
  const bulk = credits.slice(0, 2).map((row) => row.transaction_id);
  const summary = ok(await callWhenFree("instant_sale_bulk_summary", { accountId: made.accountId, transactionIds: bulk, revision: results.revision }), "instant_sale_bulk_summary");
  const confirmed = ok(
    await callWhenFree("instant_sale_bulk_confirm", { accountId: made.accountId, transactionIds: bulk, batchId: hex(16), membershipDigest: summary.membership_digest, revision: results.revision }),
    "instant_sale_bulk_confirm",
  );
  const single = credits[2];
  ok(await callWhenFree("instant_sale_approve", { accountId: made.accountId, transactionId: single.transaction_id, revision: confirmed.revision, requestId: hex(16) }), "instant_sale_approve");
  made.approvedNumber = single.transaction_number;
  made.statementImport = ok(await callWhenFree("history_imports_page", { filter: {}, page: { offset: 0, limit: 10 } }), "history_imports_page").rows.find(
    (row) => row.source_kind === "TransactionsXlsx",
  ).import_id;
  made.feed = ok(await callWhenFree("activity_page", { filter: { scope: { kind: "All" } }, limit: 200 }), "activity_page").rows;
  made.decisionRuns = (await historyTriggers()).filter((trigger) => trigger === "ResolutionAction").length;
}

/** The line of a feed entry: a decision's by its action. */
const lineOf = (t, row) => (row.kind === "ConflictDecision" ? t.decisions[row.detail.action] : t.kinds[row.kind]);

/** Opens a collapsed section of the page. */
async function openSection(name) {
  const button = page.locator(`[data-section=${name}] > h2 > button`);
  if ((await button.getAttribute("aria-expanded")) !== "true") await button.click();
}

async function closeSection(name) {
  const button = page.locator(`[data-section=${name}] > h2 > button`);
  if ((await button.getAttribute("aria-expanded")) === "true") await button.click();
}

async function goToMaintenance(t) {
  await page.getByRole("navigation", { name: t.navigation }).getByRole("link", { name: t.area }).click();
  await main().getByRole("heading", { name: t.title, level: 1 }).waitFor(BACKEND);
}

async function chooseScope(t, scope) {
  await feed().getByLabel(t.scope).selectOption({ label: t.scopes[scope] });
}

/** The feed's entry keys shown now. */
const shownKeys = () => entries().evaluateAll((items) => items.map((item) => item.getAttribute("data-activity")));

async function rebuildRevision() {
  return ok(await callWhenFree("reevaluation_state", {}), "reevaluation_state").revision;
}

async function historyTriggers() {
  return ok(await callWhenFree("history_reevaluations_page", { filter: {}, page: { offset: 0, limit: 50 } }), "history_reevaluations_page").rows.map((row) => row.trigger);
}

/** Opens the controls' "Other operations", where the rebuild is. */
async function openOtherOperations() {
  const other = controls().locator("[data-other-operations]");
  if ((await other.getAttribute("open")) === null) await other.locator("summary").click();
}

/** Starts a rebuild from the controls and waits until it shows progress. */
async function startRebuild(t) {
  await openOtherOperations();
  await controls().getByRole("button", { name: t.rebuild }).click();
  await controls().getByRole("heading", { name: t.running }).waitFor(BACKEND);
  await controls().getByRole("progressbar", { name: t.progress }).waitFor();
  await until(async () => {
    const figures = await controls().locator("[data-field=job-figures] bdi").textContent().catch(() => "");
    return /^[1-9][\d,]*/.test(figures.trim());
  }, "the rebuild's first progress");
  // Its total is not known: the count says what it counts.
  assert.ok((await controls().locator("[data-field=job-figures]").textContent()).startsWith(t.workDone), "the count names the work steps");
  const listed = ok(await s.call("operation_list"), "operation_list");
  assert.equal(listed.length, 1);
  assert.equal(listed[0].kind, "rebuild");
  return listed[0].handle;
}

describe("the maintenance area against the backend", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    if ((await s.missing(GATE)).length > 0) return;
    await setUp();
    // The current account is read when the application starts; the page
    // starts again to see the one the statement set.
    await page.reload();
    await page.getByRole("navigation", { name: TEXTS.ar.navigation }).waitFor(BACKEND);
  });
  after(() => s.stop());

  for (const language of ["ar", "en"]) {
    const t = TEXTS[language];
    const shot = (name) => s.shot(`${language}-${name}`);

    s.stepWith(`${language}: the activity feed lists each entry newest first, 20 a page`, GATE, async () => {
      if (language === "en") await s.switchLanguage();
      assert.deepEqual(await s.documentDir(), language === "ar" ? ["rtl", "ar"] : ["ltr", "en"]);
      await goToMaintenance(t);
      await openSection("activity");
      await chooseScope(t, "all");
      await feedShows(entries(), "the feed's first page");
      const expected = made.feed.map((row) => row.key);
      assert.ok(expected.length > 20, `the feed holds ${expected.length} entries`);
      await until(async () => (await shownKeys()).length === 20, "the first page of 20");
      assert.deepEqual(await shownKeys(), expected.slice(0, 20));
      // The newest first: the approval, the bulk approval, the decision's
      // revoke, change and re-confirmation, the contact's removal, the
      // decision, the export, the renames.
      assert.deepEqual(
        made.feed.slice(0, 8).map((row) => row.kind),
        ["InstantSaleApproved", "InstantSaleBulkApproved", "ConflictDecision", "ConflictDecision", "ConflictDecision", "ContactsChanged", "ConflictDecision", "ExportSaved"],
      );
      for (const [index, row] of made.feed.slice(0, 9).entries()) {
        await entries().nth(index).getByText(lineOf(t, row), { exact: true }).waitFor();
      }
      await entries().nth(8).getByText(t.nameCleared).waitFor();
      await entries().nth(9).getByText("الادخار").waitFor();
      await feed().locator("[data-field=recording-started]").waitFor();
      await page.locator("[data-section=activity]").scrollIntoViewIfNeeded();
      await shot("01-feed");

      await feed().getByRole("button", { name: t.loadMore }).click();
      await until(async () => (await shownKeys()).length === expected.length, "the second page");
      assert.deepEqual(await shownKeys(), expected);
      assert.equal(await feed().getByRole("button", { name: t.loadMore }).count(), 0, "no further page");
      await focusBecomes(page, () => document.activeElement?.tagName, "UL", "focus on the list after the last page");
      for (const kind of ["AccountActivated", "ImportCommitted"]) await feed().locator(`li[data-activity-kind=${kind}]`).first().waitFor();
      await feed().locator("li[data-activity-kind=ImportCommitted]").last().scrollIntoViewIfNeeded();
      await shot("02-feed-last-page");
    });

    s.stepWith(`${language}: the feed tells a decision from its re-confirmation, its change and its revoke, each naming its number and contact`, GATE, async () => {
      const decisions = made.feed.filter((row) => row.kind === "ConflictDecision");
      assert.deepEqual(
        decisions.map((row) => [row.detail.action, row.detail.key, row.detail.selected_display_name]),
        [
          ["Revoked", SHARED, "Hala"],
          ["Changed", SHARED, "Hala"],
          ["Reconfirmed", SHARED, "Basel"],
          ["Activated", SHARED, "Basel"],
        ],
      );
      for (const row of decisions) {
        const entry = feed().locator(`li[data-activity="${row.key}"]`);
        await entry.getByText(t.decisions[row.detail.action], { exact: true }).waitFor();
        assert.equal((await entry.locator("[data-field=decision-number]").innerText()).trim(), `${t.number} ${SHARED}`);
        await entry.getByText(row.detail.selected_display_name, { exact: true }).waitFor();
      }
      // Four lines, one for each action.
      assert.equal(new Set(Object.values(t.decisions)).size, 4);
      await feed().locator(`li[data-activity="${decisions[0].key}"]`).evaluate((element) => element.scrollIntoView({ block: "center" }));
      await shot("01b-feed-decisions");
    });

    s.stepWith(`${language}: the feed's scopes`, GATE, async () => {
      await chooseScope(t, "workspace");
      const workspaceRows = made.feed.filter((row) => row.attribution === "Workspace").map((row) => row.key);
      await until(async () => (await shownKeys()).length === workspaceRows.length, "the workspace changes");
      assert.deepEqual(await shownKeys(), workspaceRows);
      assert.deepEqual(
        [...new Set(workspaceRows.map((key) => key.split(":")[0]))],
        ["ConflictDecision", "ContactsChanged", "ImportCommitted"],
      );
      await shot("03-feed-workspace");
      await chooseScope(t, "account");
      const accountRows = made.feed.filter((row) => row.attribution !== "Workspace").map((row) => row.key);
      await until(async () => (await shownKeys()).length === 20, "the account's first page");
      assert.deepEqual(await shownKeys(), accountRows.slice(0, 20));
      await feed().getByRole("button", { name: t.loadMore }).click();
      await until(async () => (await shownKeys()).length === accountRows.length, "the account's second page");
      assert.deepEqual(await shownKeys(), accountRows);
      await chooseScope(t, "all");
      await until(async () => (await shownKeys()).length === 20, "all activity again");
      await entries().first().waitFor();
    });

    s.stepWith(`${language}: the feed's entries lead to the import and to the transaction`, GATE, async () => {
      // The approval names its transaction and leads to it, under all
      // activity as in the account's own feed; the bulk approval says how
      // many sales it approved.
      const approval = feed().locator("li[data-activity-kind=InstantSaleApproved]").first();
      const transactionLink = approval.getByRole("link", { name: t.viewTransaction });
      const href = `#/transactions?${new URLSearchParams({ q: made.approvedNumber, kind: "transaction_exact" })}`;
      for (const scope of ["all", "account"]) {
        if (scope === "account") await chooseScope(t, "account");
        await approval.getByText(`${t.transactionNumber} ${made.approvedNumber}`).waitFor(BACKEND);
        assert.equal(await transactionLink.getAttribute("href"), href, scope);
        await feed().locator("li[data-activity-kind=InstantSaleBulkApproved]").first().getByText(t.bulkCount, { exact: true }).waitFor();
        assert.equal(await feed().locator("li[data-activity-kind=InstantSaleBulkApproved] a").count(), 0);
        assert.equal(await feed().locator("li[data-activity-kind=ConflictDecision] a").count(), 0);
      }
      await approval.scrollIntoViewIfNeeded();
      await shot("04-feed-sales");
      await transactionLink.click();
      await until(async () => (await page.evaluate(() => window.location.hash)) === href, "the transactions route");
      assert.equal(await page.locator("a[aria-current=page]").getAttribute("data-area"), "transactions");
      await shot("04-transaction-link");

      // Back in the maintenance area the page is made anew, its sections closed.
      await goToMaintenance(t);
      await openSection("activity");
      await feedShows(entries(), "the feed's first page");
      await feed().getByRole("button", { name: t.loadMore }).click();
      const statement = feed().locator(`li[data-activity="ImportCommitted:${made.statementImport}"]`);
      await feedShows(statement, "the statement's entry on the second page");
      const importLink = statement.getByRole("link", { name: t.viewImport });
      assert.equal(await importLink.getAttribute("href"), `#/imports/history/${made.statementImport}`);
      await importLink.click();
      await main().getByRole("heading", { name: t.importTitle, level: 1 }).waitFor(BACKEND);
      await shot("05-import-link");
    });

    s.stepWith(`${language}: the re-evaluation route focuses the controls`, GATE, async () => {
      await page.evaluate(() => (window.location.hash = "#/maintenance/reevaluation"));
      await controls().getByRole("heading", { name: t.current }).waitFor(BACKEND);
      await until(async () => (await page.evaluate(() => document.activeElement?.id)) === "reevaluation-heading", "the heading's focus", 5000);
      await shot("06-controls");
    });

    if (language === "ar") {
      s.stepWith("ar: a rebuild cancelled mid-run publishes nothing, and its outcome is released once dismissed", GATE, async () => {
        const revision = await rebuildRevision();
        const triggers = await historyTriggers();
        const handle = await startRebuild(t);
        await shot("07-rebuild-running");
        await controls().getByRole("button", { name: t.cancel }).click();
        await controls().getByText(t.cancelled).waitFor(REBUILD);
        await controls().getByRole("heading", { name: t.outcomeTitle }).waitFor();
        await shot("08-rebuild-cancelled");
        // Nothing of it was published.
        assert.equal(await rebuildRevision(), revision);
        assert.deepEqual(await historyTriggers(), triggers);
        assert.ok(!triggers.includes("ExplicitRebuild"));
        await openSection("history");
        await historyList().locator("tbody tr").first().waitFor(BACKEND);
        assert.equal(await historyList().locator("tbody").getByText(t.rebuildTrigger).count(), 0);
        // The outcome waits here until dismissed, then it is released.
        assert.equal(ok(await s.call("operation_list"), "operation_list").length, 1);
        await controls().getByRole("button", { name: t.dismiss }).click();
        await controls().getByRole("heading", { name: t.current }).waitFor(BACKEND);
        await focusBecomes(page, () => document.activeElement?.id, "reevaluation-heading");
        await until(async () => ok(await s.call("operation_list"), "operation_list").length === 0, "the outcome's release");
        assert.equal((await s.call("operation_take_outcome", { handle })).error?.code, "JOB_NOT_FOUND");
        await closeSection("history");
      });
    } else {
      s.stepWith("en: a rebuild followed away from the page and back completes and is found in the history", GATE, async () => {
        const handle = await startRebuild(t);
        // The controls are moved with the page, never made anew: a mark set
        // on their element now is still there on return.
        await controls().evaluate((element) => (element.dataset.walkMark = "kept"));
        const before = await controls().locator("[data-field=job-figures]").textContent();
        await page.getByRole("navigation", { name: t.navigation }).getByRole("link", { name: t.overview }).click();
        await controls().waitFor({ state: "hidden" });
        await pause(1000);
        await goToMaintenance(t);
        await controls().getByRole("heading", { name: t.running }).or(controls().getByText(t.completed)).waitFor(BACKEND);
        assert.equal(await controls().getAttribute("data-walk-mark"), "kept");
        if ((await controls().getAttribute("data-step")) === "running") {
          const figures = await controls().locator("[data-field=job-figures]").textContent();
          const count = (text) => Number(text.replace(/[^\d]/g, ""));
          assert.ok(count(figures) >= count(before), `${figures} after ${before}`);
          assert.equal(ok(await s.call("operation_list"), "operation_list")[0]?.handle, handle);
          await shot("07-rebuild-back");
        }
        await controls().getByText(t.completed).waitFor(REBUILD);
        await shot("08-rebuild-completed");
        await controls().getByRole("button", { name: t.dismiss }).click();
        await controls().getByRole("heading", { name: t.current }).waitFor(BACKEND);
        await until(async () => ok(await s.call("operation_list"), "operation_list").length === 0, "the outcome's release");

        // In the history, newest first, with its detail sheet.
        assert.equal((await historyTriggers())[0], "ExplicitRebuild");
        await openSection("history");
        const first = historyList().locator("tbody tr").first();
        await first.getByText(t.rebuildTrigger).waitFor(BACKEND);
        await first.getByText(RECORDS.toLocaleString("en-US"), { exact: true }).waitFor();
        await historyList().getByLabel(t.triggerFilter).selectOption({ label: t.decisionTrigger });
        await historyList().locator("tbody tr").first().getByText(t.decisionTrigger).waitFor(BACKEND);
        assert.equal(await historyList().locator("tbody tr").count(), made.decisionRuns);
        await historyList().getByLabel(t.triggerFilter).selectOption({ index: 0 });
        await first.getByText(t.rebuildTrigger).waitFor(BACKEND);
        await page.locator("[data-section=history]").scrollIntoViewIfNeeded();
        await shot("09-history");
        await first.getByRole("button", { name: new RegExp(t.showDetails) }).click();
        const sheet = page.getByRole("dialog", { name: t.sheet });
        await sheet.locator("[data-reevaluation-detail]").waitFor(BACKEND);
        await sheet.getByRole("heading", { name: t.byMatchState }).waitFor();
        await sheet.getByRole("heading", { name: t.phones }).waitFor();
        assert.ok((await sheet.locator("[data-detail-counts] tbody tr").count()) >= 2);
        await shot("10-detail");
        await page.keyboard.press("Escape");
        await sheet.waitFor({ state: "detached" });

        // The feed names the re-evaluation too.
        await openSection("activity");
        await feed().locator("li[data-activity-kind=ReevaluationRun]").first().getByText(t.kinds.ReevaluationRun).waitFor(BACKEND);
      });

      s.stepWith("en: the controls through the other states of the rules and of a job", GATE, async () => {
        // The backend's answers are replaced here for states a workspace
        // with current rules cannot reach on cue; released at the end.
        let rules = { running_rule_version: "v3", active_rule_version: "v2", reevaluation_required: false, adoption_available: true, revision: await rebuildRevision() };
        let listed = [];
        let status = null;
        let statusFails = false;
        const taken = [];
        await s.answer("reevaluation_state", () => ({ ok: rules }));
        await s.answer("operation_list", () => ({ ok: listed }));
        await s.answer("operation_status", () => (statusFails ? { error: { code: "HOST_UNAVAILABLE" } } : { ok: status }));
        await s.answer("operation_take_outcome", (args) => {
          taken.push(args.handle);
          return { ok: status.outcome };
        });
        await s.answer("operation_cancel", () => {
          statusFails = false;
          status = { ...status, phase: "cancelling", cancel_requested: true };
          return { ok: "requested" };
        });
        await s.answer("reevaluation_start", () => ({ error: { code: "JOB_IN_PROGRESS" } }));
        const comeBack = async () => {
          await page.getByRole("navigation", { name: t.navigation }).getByRole("link", { name: t.overview }).click();
          await goToMaintenance(t);
        };
        try {
          // Equivalent rules can be adopted, but not while re-evaluation is required.
          await comeBack();
          await controls().getByRole("button", { name: t.adopt }).waitFor(BACKEND);
          rules = { ...rules, reevaluation_required: true };
          await comeBack();
          await controls().getByRole("heading", { name: t.required }).waitFor(BACKEND);
          await controls().getByText(t.requiredBody).waitFor();
          assert.equal(await controls().getByRole("button", { name: t.adopt }).count(), 0);
          assert.equal(await controls().locator("[data-mark]").getAttribute("data-mark"), "amber");
          rules = { ...rules, reevaluation_required: false, adoption_available: false };

          // A refused start: the busy text, and Retry clears it.
          await comeBack();
          await controls().getByRole("heading", { name: t.current }).waitFor(BACKEND);
          await openOtherOperations();
          await controls().getByRole("button", { name: t.rebuild }).click();
          await controls().getByRole("alert").getByText(t.busy).waitFor(BACKEND);
          await controls().getByRole("alert").getByRole("button", { name: t.retry }).click();
          await controls().getByRole("alert").waitFor({ state: "detached" });

          // A job found in the list, publishing, then failed as unchanged.
          const handle = "cd".repeat(24);
          status = { handle, kind: "rules", phase: "running", done: 5, total: 10, cancel_requested: false, elapsed_ms: 1, outcome: null };
          listed = [status];
          await controls().getByRole("heading", { name: t.running }).waitFor(BACKEND);
          listed = [];
          await controls().locator("[data-field=job-figures]").getByText("5 / 10").waitFor(BACKEND);
          await controls().getByRole("progressbar", { name: t.progress }).and(page.locator("[aria-valuenow='50']")).waitFor();
          status = { ...status, phase: "publishing", done: 10 };
          await controls().getByText(t.publishing).waitFor(BACKEND);
          await controls().getByText(t.closeNote).waitFor();
          assert.equal(await controls().getByRole("button", { name: t.cancel }).isDisabled(), true);
          await shot("11-publishing");
          status = { ...status, phase: "failed", outcome: { phase: "failed", code: "REEVALUATION_RULES_UNCHANGED" } };
          await controls().getByRole("heading", { name: t.outcomeTitle }).waitFor(BACKEND);
          await controls().locator("[data-outcome]").getByText(t.unchanged).waitFor();
          await controls().getByRole("button", { name: t.dismiss }).click();
          await controls().getByRole("heading", { name: t.current }).waitFor(BACKEND);
          assert.deepEqual(taken, [handle]);

          // Contact lost after six failed reads; the cancel follows it again.
          const lost = "ef".repeat(24);
          status = { handle: lost, kind: "rules", phase: "running", done: 1, total: null, cancel_requested: false, elapsed_ms: 1, outcome: null };
          statusFails = true;
          listed = [status];
          await controls().getByRole("heading", { name: t.attention }).waitFor(BACKEND);
          listed = [];
          await controls().getByText(t.unobserved).waitFor();
          await controls().locator("[data-field=error-code]").getByText("HOST_UNAVAILABLE").waitFor({ state: "attached" });
          await shot("12-unobserved");
          await controls().getByRole("button", { name: t.cancel }).click();
          await controls().getByRole("heading", { name: t.running }).waitFor(BACKEND);
          status = { ...status, phase: "cancelled", outcome: { phase: "cancelled", code: "REEVALUATION_CANCELLED" } };
          await controls().getByText(t.cancelled).waitFor(BACKEND);
          await controls().getByRole("button", { name: t.dismiss }).click();
          await controls().getByRole("heading", { name: t.current }).waitFor(BACKEND);
          assert.deepEqual(taken, [handle, lost]);
        } finally {
          for (const name of ["reevaluation_state", "operation_list", "operation_status", "operation_take_outcome", "operation_cancel", "reevaluation_start"]) await s.release(name);
        }
        await comeBack();
        await controls().getByRole("heading", { name: t.current }).waitFor(BACKEND);
        assert.deepEqual(s.pageErrors, []);
      });
    }
  }
});
