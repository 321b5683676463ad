// Browser test of what the overview and the conflicts area count as awaiting
// the user's decision, against the real backend, in Chromium through the
// headless host, in Arabic and in English. A new user saves a contact file
// in which two pairs of contacts share a number each and a statement none
// of whose payments comes from them: the overview gives no all-clear, its
// «بانتظار قرارك» counts the two numbers as the conflicts area's
// «يحتاج قرارك» does. A second statement then pays eight times from each
// number; one is decided and the decision revoked («إلغاء القرار»,
// «تأكيد»): its payments are in conflict again, and it is counted and
// listed under «يحتاج قرارك» beside the number never decided, counted by
// the overview's card beside the 16 payments in conflict, and its review
// asks to choose a contact again, marking the revoked choice as revoked,
// never as the current one. Screenshots go to <out>/awaiting-decision-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session } from "./harness.mjs";
import { contactsFile, importContacts, importStatement, sender, statementRecords, workbookOf } from "./workbook.mjs";

const s = new Session("awaiting-decision");
let page;

const UNDECIDED = "0521111111";
const REVOKED = "0522222222";
const LONE = "0529999999";

const main = () => page.getByRole("main");
const card = (id) => main().locator(`[data-card=${id}]`);
const counted = (id, n) => main().locator(`[data-card=${id}][data-count='${n}']`).waitFor(BACKEND);
const decisionItem = () => main().locator("[data-attention=decision]");
const review = () => page.locator(`[data-key-review="${REVOKED}"]`);
const keyRow = (key) => main().locator("[data-card-list=decision] tbody tr").filter({ has: page.locator(`[data-key-button="${key}"]`) });

const shot = (name) => s.settledShot(name);

const TEXTS = {
  ar: {
    overview: "نظرة عامة",
    conflicts: "التعارضات",
    pill: "بانتظار قرارك",
    two: "رقمان",
    allClear: "لا شيء يحتاج انتباهك",
    cardDecision: "يحتاج قرارك",
    revokedState: "ملغى",
    choose: "اختر جهة الاتصال التي يعود إليها هذا الرقم.",
    current: "اختيارك الحالي",
    revokedChoice: "اختيارك الملغى",
    revokedHeadline: `أُلغي قرارك بشأن الرقم ${REVOKED}.`,
    activate: "نسب الرقم إلى الجهة المحددة",
    revoke: "إلغاء القرار",
    confirm: "تأكيد",
    busy: "مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء.",
    done: "تم.",
    review: (key) => `مراجعة الرقم ${key}`,
  },
  en: {
    pill: "Awaiting your decision",
    two: "numbers",
    allClear: "Nothing needs your attention",
    cardDecision: "Needs your decision",
    revokedState: "Revoked",
    choose: "Choose the contact this number belongs to.",
    current: "Your current choice",
    revokedChoice: "Your revoked choice",
    revokedHeadline: `Your decision for ${REVOKED} was revoked.`,
  },
};

/** The overview once its attention list is drawn: the decision item with
 * `n` numbers, its pill and unit, and no all-clear card. */
async function overviewCounts(language, n) {
  const t = TEXTS[language];
  await decisionItem().waitFor(BACKEND);
  assert.equal(await decisionItem().getAttribute("data-figure"), String(n));
  await decisionItem().getByText(t.pill, { exact: true }).waitFor();
  await decisionItem().getByText(t.two, { exact: true }).waitFor();
  assert.equal(await main().locator("[data-attention=all-clear]").count(), 0);
  assert.equal(await main().getByText(t.allClear, { exact: true }).count(), 0);
}

/** Presses Confirm until the apply is answered otherwise than busy (an
 * apply that meets a read of the page's own is refused with nothing
 * changed, and the user confirms again), then waits for the done box. */
async function confirmAction(action) {
  const confirmation = review().locator(`[data-confirmation=${action}]`);
  for (let attempt = 1; ; attempt += 1) {
    await confirmation.getByRole("button", { name: TEXTS.ar.confirm, exact: true }).click();
    const settled = await Promise.race([
      review().locator("[data-outcome=applied]").waitFor(BACKEND).then(() => "done"),
      confirmation.getByText(TEXTS.ar.busy).waitFor(BACKEND).then(() => "busy"),
    ]);
    if (settled === "done") return;
    assert.ok(attempt < 5, "the workspace stayed busy");
    await new Promise((resolve) => setTimeout(resolve, 200 * attempt));
  }
}

describe("what awaits the user's decision, on the overview and in the conflicts area", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
  });
  after(() => s.stop());

  s.step("a new user's contacts share two numbers no statement pays from: the overview counts them as the conflicts area does, no all-clear", async () => {
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    const contacts = join(s.dataDir, "جهات.vcf");
    writeFileSync(contacts, contactsFile([["باسل", UNDECIDED], ["دانة", UNDECIDED], ["هدى", REVOKED], ["رامي", REVOKED], ["أمل", LONE]]));
    await importContacts(s, contacts);
    // Three payments, all from أمل's number.
    const statement = statementRecords(3).map((record) => sender(record, LONE));
    writeFileSync(join(s.dataDir, "كشف آذار.xlsx"), workbookOf(statement));
    await importStatement(s, join(s.dataDir, "كشف آذار.xlsx"));
    await page.reload();
    await main().getByRole("heading", { name: TEXTS.ar.overview, level: 1 }).waitFor(BACKEND);
    await overviewCounts("ar", 2);
    assert.doesNotMatch(await decisionItem().innerText(), /\d/, "«رقمان» says the count: no figure before it");
    await shot("01-overview-new-user");
    await s.switchLanguage();
    await overviewCounts("en", 2);
    assert.match(await decisionItem().innerText(), /(^|\s)2(\s|$)/);
    await shot("02-en-overview-new-user");
    await s.switchLanguage();

    await decisionItem().getByRole("link").click();
    await s.routeBecomes("#/conflicts");
    await counted("decision", 2);
    await keyRow(UNDECIDED).waitFor(BACKEND);
    await keyRow(REVOKED).waitFor();
    await shot("03-conflicts-new-user");
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("a number decided and then revoked while both contacts hold it is counted and listed as needing a decision, beside the one never decided", async () => {
    // Eight payments from each number, going on from the first statement's
    // balance.
    const payments = statementRecords(16, { first: 4100010, opening: 160, minute: 10 });
    payments.forEach((record, k) => sender(record, k % 2 === 0 ? UNDECIDED : REVOKED));
    writeFileSync(join(s.dataDir, "كشف نيسان.xlsx"), workbookOf(payments));
    await importStatement(s, join(s.dataDir, "كشف نيسان.xlsx"));
    // A wide window: the review docked beside the list.
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.reload();
    await counted("decision", 2);

    // Decided for هدى, then revoked, as the user does it.
    await main().getByRole("button", { name: TEXTS.ar.review(REVOKED) }).click();
    await review().getByRole("radio", { name: "هدى" }).check();
    await review().getByRole("button", { name: TEXTS.ar.activate, exact: true }).click();
    await confirmAction("activate");
    await counted("decision", 1);
    await review().getByRole("button", { name: TEXTS.ar.revoke, exact: true }).click();
    await confirmAction("revoke");
    await review().getByText(TEXTS.ar.revokedHeadline, { exact: true }).waitFor(BACKEND);
    await page.locator(`[data-key-review="${REVOKED}"]:not([data-stale])`).waitFor(BACKEND);

    for (const language of ["ar", "en"]) {
      if (language === "en") await s.switchLanguage();
      const t = TEXTS[language];
      // The review asks for a contact again and names the revoked choice as
      // revoked, not as the current one.
      await review().getByText(t.revokedHeadline, { exact: true }).waitFor(BACKEND);
      await review().getByText(t.choose, { exact: true }).waitFor();
      const huda = review().locator("[data-holder]").filter({ hasText: "هدى" });
      await huda.getByText(t.revokedChoice, { exact: true }).waitFor();
      assert.equal(await review().getByText(t.current, { exact: true }).count(), 0, "a revoked choice is not the current one");
      assert.equal(await review().locator("[data-choice=current]").count(), 0);
      assert.equal(await review().locator("[data-choice=revoked]").count(), 1);
      await review().locator("[data-section=affected] [data-match-status=conflict]").nth(7).waitFor(BACKEND);
      // Both numbers wait for a decision: counted and listed.
      await counted("decision", 2);
      await keyRow(UNDECIDED).getByText(t.cardDecision, { exact: true }).waitFor(BACKEND);
      await keyRow(REVOKED).getByText(t.revokedState, { exact: true }).waitFor();
      assert.deepEqual(await keyRow(REVOKED).locator("td").evaluateAll((cells) => [cells[0].textContent, cells[1].textContent, cells[3].textContent]), [REVOKED, "2", "8"]);
      assert.equal(await main().locator("[data-card-list=decision] tbody tr [data-key-button]").count(), 2);
      await page.locator("[data-review-dock]").evaluate((dock) => dock.scrollTo(0, 0));
      await shot(language === "ar" ? "04-revoked-listed" : "05-en-revoked-listed");
    }
    await s.switchLanguage();
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("the overview counts both numbers as awaiting a decision, beside the 16 payments in conflict", async () => {
    await s.areaLink(TEXTS.ar.overview).click();
    for (const language of ["ar", "en"]) {
      if (language === "en") await s.switchLanguage();
      await overviewCounts(language, 2);
      const conflict = main().locator("[data-distribution-row=Conflict]");
      await conflict.waitFor(BACKEND);
      assert.equal(await conflict.getAttribute("data-count"), "16");
      await shot(language === "ar" ? "06-overview-revoked" : "07-en-overview-revoked");
    }
    await s.switchLanguage();
    await decisionItem().getByRole("link").click();
    await s.routeBecomes("#/conflicts");
    await counted("decision", 2);
    assert.deepEqual(s.pageErrors, []);
  });
});
