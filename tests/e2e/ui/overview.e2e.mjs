// Browser test of the overview and the accounts page against the real
// backend, in Chromium through the headless host, in Arabic and then in
// English. A new workspace shows the "Get started" checklist. The data is
// then set up through the commands: a contacts file in which two contacts
// share one number, and three statements of one account (the second starts
// at a balance the first did not end at: a break in the chain; the first
// holds an outgoing administrative fee, which needs no matching). The
// overview then lists the waiting decision (leading to the conflicts
// area), counts the transactions by matching state exactly as
// `committed_status_counts` does, draws the trend of the three imports
// (its points checked against the chart's geometry, its tooltip stepped
// with the keyboard and flipped near the end) and shows the recent imports
// and the account's snapshot; the accounts page opens on the latest
// statement's summary, the account across all statements shows its
// figures and opens the balance chain, whose gap is listed with "Gaps
// only", and a label set through the
// account's options shows in the page's subtitle. A fourth statement with
// two payments from a sender that cannot be matched lists them on the
// attention card: in Arabic by the dual alone, without the figure before
// it. Screenshots go to <out>/overview-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, ok } from "./harness.mjs";
import { contactsFile, importContacts, importStatement, sender, statementRecords, workbookOf } from "./workbook.mjs";

const s = new Session("overview");
let page;

const main = () => page.getByRole("main");
const row = (status) => main().locator(`[data-distribution-row=${status}]`);
const chart = () => main().locator("[data-trend-chart]");

/** Points at the chart `x(box)` from its left edge until `tooltip` shows on
 * the `side` expected: the page may still move the chart while its other
 * cards are drawn, so the chart's place is read again before each try. */
async function hoverChart(x, tooltip, side) {
  for (let attempt = 0; attempt < 30; attempt++) {
    const box = await chart().locator("svg").boundingBox();
    if (box) {
      await page.mouse.move(box.x + x(box), box.y + 100);
      if ((await tooltip.count()) > 0 && (await tooltip.getAttribute("data-trend-tooltip")) === side) return;
    }
    await page.waitForTimeout(100);
  }
  assert.equal(await tooltip.getAttribute("data-trend-tooltip"), side);
}
const ROWS = ["Matched", "Unmatched", "Conflict", "NotMatchable", "NotApplicable", "Outgoing", "InstantSale"];
const LABEL = "المحل الرئيسي";

/** A screenshot once the page's transitions have ended (the distribution's
 * bars grow in one after the other). */
const shot = (name) => s.settledShot(name);

/** An Arabic count of transactions in the form its number takes: the noun
 * alone for one and two, the plural after 3 to 10 (by the last two digits),
 * the singular after any other number. */
function movementsInForm(count, text) {
  if (count === 1) return text === "حركة واحدة";
  if (count === 2) return text === "حركتان";
  const lastTwo = count % 100;
  return text === `${count.toLocaleString("en-US")} ${lastTwo >= 3 && lastTwo <= 10 ? "حركات" : "حركة"}`;
}

/** The distribution's counts as the page shows them. */
async function shownCounts() {
  const counts = [];
  for (const status of ROWS) counts.push(await row(status).getAttribute("data-count"));
  return counts.map(Number);
}

const TEXTS = {
  ar: {
    overview: "نظرة عامة",
    accounts: "الحسابات",
    attention: "يحتاج انتباهك",
    distribution: "المعاملات حسب حالة المطابقة",
    trend: "المعاملات المضافة",
    recent: "أحدث الاستيرادات",
    snapshot: "لمحة الحسابات",
    unit: "رقم واحد",
    review: "راجع التعارضات",
    gapsFound: "توجد فجوات",
    openChain: "فتح تسلسل الرصيد",
    chainTitle: "تسلسل الرصيد",
    entries: "إدخالات تسلسل الرصيد",
    gapsOnly: "الفجوات فقط",
    gap: "فجوة",
    connected: "متصل",
    back: "العودة إلى الحسابات",
    subtitle: `ACC-1 · العرض: ${LABEL}`,
    total: "المجموع",
    latestStatement: "آخر كشف مستورد",
    allStatements: "إجمالي الحساب عبر جميع الكشوف",
    allClear:
      "لا أرقام مشتركة تنتظر قرارك أو إعادة تأكيده، ولا أرقام محلولة اكتسبت جهة اتصال أخرى، ولا مرسلين غير قابلين للمطابقة. سيظهر هنا ما يطرأ منها.",
  },
  en: {
    overview: "Overview",
    accounts: "Accounts",
    attention: "Needs your attention",
    distribution: "Transactions by matching state",
    trend: "Transactions added",
    recent: "Recent imports",
    snapshot: "Accounts snapshot",
    unit: "number",
    review: "Review conflicts",
    gapsFound: "Gaps found",
    openChain: "Open the balance chain",
    chainTitle: "Balance chain",
    entries: "Balance chain entries",
    gapsOnly: "Gaps only",
    gap: "Gap",
    connected: "Connected",
    back: "Back to accounts",
    subtitle: `ACC-1 · Showing ${LABEL}`,
    total: "Total",
    latestStatement: "Latest imported statement",
    allStatements: "Account cumulative across all statements",
    allClear:
      "No shared number awaits your decision or its re-confirmation, no resolved number has gained another contact, and no sender is unmatchable. Any that arise will appear here.",
  },
};

/** The attention list's "Workspace audit history" is a link: to the
 * maintenance area's recent activity, opened, its title focused. */
async function auditLinkOpensActivity(language, label, section) {
  await main().getByRole("link", { name: label }).click();
  await s.routeBecomes("#/maintenance/activity");
  const title = main().locator("[data-section=activity] h2 button");
  await title.getByText(section).waitFor();
  assert.equal(await title.getAttribute("aria-expanded"), "true");
  await page.waitForFunction(() => document.activeElement?.closest("[data-section=activity]") !== null);
  await s.shot(`audit-history-${language}`);
}

describe("the overview and the accounts page against the backend", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
  });
  after(() => s.stop());

  s.step("a new workspace shows the get-started checklist and no account yet", async () => {
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    await main().getByRole("heading", { name: "نظرة عامة", level: 1 }).waitFor();
    const checklist = main().locator("[data-section=checklist]");
    await checklist.getByRole("heading", { name: "ابدأ هنا" }).waitFor(BACKEND);
    assert.deepEqual(await checklist.locator("[data-step]").evaluateAll((steps) => steps.map((step) => step.dataset.step)), ["pending", "pending"]);
    await checklist.getByText("لا توجد جهات اتصال بعد: استورد ملف VCF").waitFor();
    await main().locator("[data-section=distribution] [data-scope-state=none-yet]").waitFor();
    await main().getByText("لا توجد استيرادات بعد.").waitFor();
    await main().getByText("يظهر المنحنى بعد استيراد ثانٍ لملف معاملات.").waitFor();
    // The all-clear card says what is so: no check stands above it.
    const allClear = main().locator("[data-attention=all-clear]");
    await allClear.getByText("لا شيء يحتاج انتباهك").waitFor();
    await allClear.getByText(TEXTS.ar.allClear, { exact: true }).waitFor();
    await shot("01-empty");
    await s.switchLanguage();
    await allClear.getByText(TEXTS.en.allClear, { exact: true }).waitFor();
    await shot("01-empty-en");
    await s.switchLanguage();
    await allClear.getByText(TEXTS.ar.allClear, { exact: true }).waitFor();
  });

  s.step("after a contacts file and three statements the attention list leads to the waiting decision", async () => {
    const started = Date.now();
    const contacts = join(s.dataDir, "جهات.vcf");
    writeFileSync(contacts, contactsFile([["باسل", "052-123-4567"], ["دانة", "0521234567"], ["أمل", "0529999999"]]));
    await importContacts(s, contacts);
    // The first statement: three payments from the shared number and an
    // administrative fee leaving the account (100 → 160, then 140).
    const first = statementRecords(3);
    first.push({ ...statementRecords(1, { first: 4100004, opening: 160, minute: 3 })[0], 3: "Administration", 8: "160.00", 9: "140.00", 15: "ACC-1", 16: "", 17: "", 18: "", 34: "مدين" });
    writeFileSync(join(s.dataDir, "كشف آذار.xlsx"), workbookOf(first));
    await importStatement(s, join(s.dataDir, "كشف آذار.xlsx"));
    // The second starts at 500, not at 140: a break.
    writeFileSync(join(s.dataDir, "b.xlsx"), workbookOf(statementRecords(2, { first: 4100020, opening: 500, minute: 30 })));
    await importStatement(s, join(s.dataDir, "b.xlsx"));
    // The third goes on from 540: one payment from the shared number, one
    // from a known contact, one from an unknown number.
    const third = statementRecords(3, { first: 4100030, opening: 540, minute: 40 });
    sender(third[1], "0529999999");
    sender(third[2], "0527777777");
    writeFileSync(join(s.dataDir, "c.xlsx"), workbookOf(third));
    await importStatement(s, join(s.dataDir, "c.xlsx"));
    console.log(`data set up in ${Date.now() - started} ms`);

    await page.reload();
    const decision = main().locator("[data-attention=decision]");
    await decision.waitFor(BACKEND);
    assert.equal(await decision.getAttribute("data-figure"), "1");
    await decision.getByText("بانتظار قرارك").waitFor();
    await decision.getByText(TEXTS.ar.unit, { exact: true }).waitFor();
    assert.doesNotMatch(await decision.innerText(), /\d/, "«رقم واحد» says the count: no figure before it");
    assert.equal(await main().locator("[data-section=checklist]").count(), 0, "the checklist is gone once the account has transactions");
    await shot("02-overview");
    await decision.getByRole("link", { name: /راجع التعارضات/ }).click();
    await main().getByRole("heading", { name: "التعارضات", level: 1 }).waitFor();
    await s.routeBecomes("#/conflicts");
    await s.areaLink(TEXTS.ar.overview).click();
    await decision.waitFor();
    await auditLinkOpensActivity("ar", "سجل تدقيق مساحة العمل", "النشاط الأخير");
    await s.areaLink(TEXTS.ar.overview).click();
    await decision.waitFor();
  });

  s.step("the distribution counts what committed_status_counts counts, outgoing fees included", async () => {
    await row("InstantSale").waitFor(BACKEND);
    const reply = ok(await s.call("committed_status_counts", { filter: { accounts: [1] }, pin: {} }), "committed_status_counts");
    const { counts, sections } = reply;
    assert.deepEqual(await shownCounts(), [counts.matched, counts.unmatched, counts.conflict, counts.not_matchable, counts.not_applicable, sections.outgoing, sections.instant_sale]);
    assert.deepEqual(await shownCounts(), [1, 1, 6, 0, 1, 1, 0]);
    // The five states add up to the account's transactions.
    assert.equal((await shownCounts()).slice(0, 5).reduce((a, b) => a + b, 0), counts.all);
    assert.equal(await row("NotApplicable").locator("a").getAttribute("href"), "#/transactions?status=NotApplicable");
  });

  s.step("the trend draws the three imports' running total on the chart's geometry, stepped by the keyboard", async () => {
    const svg = chart().locator("svg");
    const width = Number(await svg.getAttribute("width"));
    const points = await svg.locator("circle").evaluateAll((circles) => circles.map((c) => [Number(c.getAttribute("cx")), Number(c.getAttribute("cy"))]));
    // Totals 4, 6 and 9 on the scale 0 to 10 (ticks every 2.5): plot from
    // x 48 to width - 16, y 16 to 210.
    const expected = [[48, 210 - 19.4 * 4], [(48 + width - 16) / 2, 210 - 19.4 * 6], [width - 16, 210 - 19.4 * 9]];
    points.forEach(([x, y], i) => {
      assert.ok(Math.abs(x - expected[i][0]) < 1e-6 && Math.abs(y - expected[i][1]) < 1e-6, `point ${i}: ${x},${y}`);
    });
    assert.deepEqual(await svg.locator("[data-tick] text").allTextContents(), ["0", "2.5", "5", "7.5", "10"]);
    await main().getByText("عبر آخر 3 استيرادات معاملات", { exact: false }).waitFor();
    await svg.focus();
    await page.keyboard.press("End");
    const tooltip = chart().locator("[data-trend-tooltip]");
    assert.equal(await tooltip.getAttribute("data-trend-tooltip"), "start", "near the end the tooltip flips to the start side");
    await tooltip.getByText(TEXTS.ar.total).waitFor();
    assert.ok((await tooltip.textContent()).includes("9"));
    await shot("03-trend-end");
    await page.keyboard.press("Home");
    assert.equal(await tooltip.getAttribute("data-trend-tooltip"), "end");
    await page.keyboard.press("ArrowRight");
    assert.ok((await tooltip.textContent()).includes("+2"));
    await svg.blur();
    assert.equal(await tooltip.count(), 0, "losing focus clears the selection");
  });

  s.step("results that are not current and a ledger read in part leave dashes, without the failure alert; a failed read shows it until Retry", async () => {
    // Answered in the backend's place: every probe of the distribution, and
    // the ledger as a page with more to come.
    await s.answer("committed_results_page", (args) =>
      args.page?.limit === 1 && (args.filter?.statuses || args.filter?.section) ? { error: { code: "MATCH_STATE_NOT_CURRENT", message: "stale" } } : undefined,
    );
    await s.answer("resolutions_ledger_page", async (args, route) => {
      const response = await route.fetch();
      const envelope = await response.json();
      return envelope.ok ? { ok: { ...envelope.ok, next_offset: 50 } } : envelope;
    });
    await page.reload();
    await main().getByText("الأعداد غير متاحة حتى تصبح النتائج مُحدّثة.").waitFor(BACKEND);
    await main().getByText("بعض الأرقام غير متاحة حتى تصبح النتائج مُحدّثة.").waitFor();
    await main().getByText("رقم الاكتساب غير متاح: تعذّر قراءة السجل كاملًا.").waitFor();
    for (const item of ["gained", "notMatchable"]) {
      const card = main().locator(`[data-attention=${item}]`);
      assert.equal(await card.getAttribute("data-figure"), "-");
      assert.equal(await card.locator("a").count(), 0, `the ${item} card has no action`);
    }
    assert.deepEqual(await main().locator("[data-distribution-row]").evaluateAll((rows) => rows.map((row) => row.dataset.count)), ROWS.map(() => "-"));
    assert.equal(await main().getByText("تعذر تحميل النظرة العامة.").count(), 0);
    assert.equal(await main().locator("[data-attention=all-clear]").count(), 0);
    await shot("04a-unavailable");
    await s.release("committed_results_page");
    await s.release("resolutions_ledger_page");

    await s.answer("conflicts_keys_page", () => ({ error: { code: "PERSISTENCE_UNAVAILABLE", message: "x" } }));
    await page.reload();
    const alert = main().getByRole("alert").filter({ hasText: "تعذر تحميل النظرة العامة." });
    await alert.waitFor(BACKEND);
    await s.release("conflicts_keys_page");
    await alert.getByRole("button", { name: "إعادة المحاولة" }).click();
    await main().locator("[data-attention=decision]").waitFor(BACKEND);
    await alert.waitFor({ state: "detached" });
    await row("InstantSale").waitFor();
    assert.deepEqual(await shownCounts(), [1, 1, 6, 0, 1, 1, 0]);
  });

  s.step("the recent imports carry their badges and the snapshot its gap", async () => {
    const badges = await main().locator("[data-recent-import]").evaluateAll((items) => items.map((item) => item.querySelector("a > span:last-child").textContent));
    assert.deepEqual(badges, ["+3 معاملات", "+معاملتان", "+4 معاملات", "+3 جهات اتصال"]);
    const snapshot = main().locator("[data-snapshot]");
    await snapshot.getByText(TEXTS.ar.gapsFound).waitFor();
    assert.equal(await snapshot.getByRole("link", { name: TEXTS.ar.openChain }).getAttribute("href"), "#/accounts/1");
    await page.setViewportSize({ width: 1280, height: 1500 });
    await shot("04-overview-whole");
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  s.step("the accounts page opens on the latest statement, then on the account across all statements", async () => {
    await s.areaLink(TEXTS.ar.accounts).click();
    const pills = main().locator("[data-statement-pills]");
    const latest = pills.getByRole("button", { name: TEXTS.ar.latestStatement });
    await latest.waitFor(BACKEND);
    assert.equal(await latest.getAttribute("aria-pressed"), "true");
    const statement = main().locator("[data-statement-card=detail]");
    await statement.locator("[data-statement-file]").getByText("c.xlsx").waitFor();
    const cell = async (field) => (await statement.locator(`[data-statement-cell=${field}]`).textContent()).replace(/\s+/g, " ");
    assert.match(await cell("incoming"), /60\.00.*3/);
    assert.match(await cell("opening"), /540\.00.*4100030/);
    assert.match(await cell("closing"), /600\.00.*4100032/);
    assert.equal(await main().locator("[data-account]").count(), 0, "no period figures on a statement");
    await shot("05a-latest-statement");
    await pills.getByRole("button", { name: TEXTS.ar.allStatements }).click();
    await main().locator("[data-account]").waitFor(BACKEND);
    // The figure cards count their transactions in the form of each count.
    for (const name of ["incoming", "outgoing"]) {
      const line = main().locator(`[data-account] [data-figure=${name}] [data-figure-count]`);
      const count = Number(await line.getAttribute("data-figure-count"));
      const text = (await line.innerText()).trim();
      assert.ok(movementsInForm(count, text), `${name}: ${count} reads ${text}`);
    }
    assert.equal(await latest.getAttribute("aria-pressed"), "false");
    assert.equal(await statement.count(), 0);
  });

  s.step("the accounts page opens the balance chain; Gaps only lists the gap", async () => {
    const card = main().locator("[data-account]");
    await card.waitFor(BACKEND);
    await card.locator("[data-disclosure=chain] summary").click();
    await card.getByText(TEXTS.ar.gapsFound).waitFor();
    await shot("05-account");
    await card.getByRole("link", { name: TEXTS.ar.openChain }).click();
    await main().getByRole("heading", { name: `${TEXTS.ar.chainTitle} · ACC-1`, level: 1 }).waitFor(BACKEND);
    const table = main().getByRole("table", { name: TEXTS.ar.entries });
    await table.locator("tbody tr").nth(8).waitFor();
    assert.equal(await table.locator("tbody tr").count(), 9);
    assert.equal(await table.locator("[data-link=gap]").count(), 1);
    assert.equal(await table.locator("[data-link=connected]").count(), 8);
    assert.equal(await main().locator("[data-field=breaks]").textContent(), "1");
    const gapsOnly = main().getByRole("button", { name: TEXTS.ar.gapsOnly });
    assert.equal(await gapsOnly.getAttribute("aria-pressed"), "false");
    await gapsOnly.click();
    await page.waitForFunction(() => document.querySelectorAll("main table tbody tr").length === 1);
    assert.equal(await gapsOnly.getAttribute("aria-pressed"), "true");
    const gap = table.locator("tbody tr").first();
    assert.deepEqual((await gap.locator("td").allTextContents()).map((text) => text.trim()), ["4100020", "01/03/2024 08:30", "₪ 500.00", "₪ 520.00", TEXTS.ar.gap, "₪ 140.00"]);
    await shot("06-chain-gaps");
  });

  s.step("a label set from the account's options shows in the page's subtitle", async () => {
    await main().getByRole("link", { name: TEXTS.ar.back }).click();
    await main().locator("[data-account]").waitFor(BACKEND);
    await main().getByRole("button", { name: "خيارات الحساب" }).click();
    await page.getByRole("menuitem", { name: "تسمية" }).click();
    const dialog = page.getByRole("dialog", { name: "سمِّ هذا الحساب" });
    await dialog.getByLabel("الاسم المعروض").fill(LABEL);
    await dialog.getByRole("button", { name: "حفظ" }).click();
    await dialog.waitFor({ state: "detached" });
    await main().locator("[data-subtitle]").getByText(TEXTS.ar.subtitle).waitFor(BACKEND);
    await main().locator("[data-account]").getByRole("heading", { name: LABEL }).waitFor();
    await shot("07-labelled");
  });

  s.step("in English, left to right: the overview, its chart, the chain and the subtitle", async () => {
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    await s.areaLink(TEXTS.en.overview).click();
    await auditLinkOpensActivity("en", "Workspace audit history", "Recent activity");
    await s.areaLink(TEXTS.en.overview).click();
    for (const heading of [TEXTS.en.attention, TEXTS.en.distribution, TEXTS.en.trend, TEXTS.en.recent, TEXTS.en.snapshot]) {
      await main().getByRole("heading", { name: heading }).waitFor(BACKEND);
    }
    await main().locator("[data-snapshot]").getByText(LABEL).waitFor();
    await row("InstantSale").waitFor();
    assert.deepEqual(await shownCounts(), [1, 1, 6, 0, 1, 1, 0]);
    const badges = await main().locator("[data-recent-import]").evaluateAll((items) => items.map((item) => item.querySelector("a > span:last-child").textContent));
    assert.deepEqual(badges, ["+3 transactions", "+2 transactions", "+4 transactions", "+3 contacts"]);
    const tooltip = chart().locator("[data-trend-tooltip]");
    await hoverChart((box) => box.width - 20, tooltip, "start");
    await tooltip.getByText(TEXTS.en.total).waitFor();
    await page.setViewportSize({ width: 1280, height: 1500 });
    await shot("08-en-overview");
    await hoverChart(() => 10, tooltip, "end");
    await page.mouse.move(0, 0);
    await page.setViewportSize({ width: 1280, height: 800 });

    await s.areaLink(TEXTS.en.accounts).click();
    await main().locator("[data-subtitle]").getByText(TEXTS.en.subtitle).waitFor(BACKEND);
    const all = main().getByRole("button", { name: TEXTS.en.allStatements });
    assert.equal(await all.getAttribute("aria-pressed"), "true", "the statement choice outlives the page");
    await main().locator("[data-account]").waitFor();
    await shot("09-en-account");
    await main().getByRole("button", { name: TEXTS.en.latestStatement }).click();
    await main().locator("[data-statement-card=detail]").getByText("Reported closing balance").waitFor(BACKEND);
    await shot("09a-en-latest-statement");
    await all.click();
    await main().locator("[data-account]").getByRole("link", { name: TEXTS.en.openChain }).click();
    await main().getByRole("heading", { name: `${TEXTS.en.chainTitle} · ${LABEL}`, level: 1 }).waitFor(BACKEND);
    await main().getByRole("button", { name: TEXTS.en.gapsOnly }).click();
    await page.waitForFunction(() => document.querySelectorAll("main table tbody tr").length === 1);
    await main().getByRole("table", { name: TEXTS.en.entries }).getByText(TEXTS.en.gap, { exact: true }).waitFor();
    await shot("10-en-chain-gaps");
    await s.switchLanguage();
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("two transactions from a sender that cannot be matched: the card says them by the dual alone, in English by the figure", async () => {
    // The fourth statement goes on from 600: two payments from a sender
    // with no number to match on.
    const fourth = statementRecords(2, { first: 4100040, opening: 600, minute: 50 });
    for (const record of fourth) sender(record, "غير معروف");
    writeFileSync(join(s.dataDir, "d.xlsx"), workbookOf(fourth));
    await importStatement(s, join(s.dataDir, "d.xlsx"));
    await s.areaLink(TEXTS.ar.overview).click();
    await page.reload();
    const card = main().locator("[data-attention=notMatchable]");
    await card.waitFor(BACKEND);
    assert.equal(await card.getAttribute("data-figure"), "2");
    await card.getByText("معاملتان", { exact: true }).waitFor();
    await card.getByText("معاملات برقم مرسل لا يمكن مطابقته").waitFor();
    assert.doesNotMatch(await card.innerText(), /\d/, "the dual says the count: no figure before it");
    await shot("11-not-matchable-two");
    await s.switchLanguage();
    await card.getByText("transactions", { exact: true }).waitFor(BACKEND);
    assert.match(await card.innerText(), /(^|\s)2(\s|$)/);
    await shot("12-en-not-matchable-two");
    await s.switchLanguage();
    assert.deepEqual(s.pageErrors, []);
  });
});
