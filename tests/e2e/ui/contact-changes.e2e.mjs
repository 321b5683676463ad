// Browser test of the contact change flow and of the quick save of a
// transaction's number as a contact, against the real backend, in Chromium
// through the headless host, first in Arabic and then in English, on one
// workspace holding one statement: three payments from one number per
// language and 6,000 from a third number.
//
// Per language: a payment's number is saved as a contact from the import
// history's record view (preview with its impact, confirmation, the save
// followed to "the transaction now reads: matched"), and all three payments
// of that number become matched; a second contact is added through the
// contact change flow (the flow's own page of the tests) and the same number
// added to it needs the shared-number acknowledgement, after which its
// payments are a conflict; the removal of that second holder is previewed
// twice (and let go): while the number is undecided its payments would be
// matched to the holder who stays, which its impact rows and its warning
// say, naming her; once the number is decided, the warning says that they
// will need review, as its
// impact rows do, and that the decision gave them to the other contact. A
// saved change's result says it is saved, not to review. Arabic also shows that nothing can be previewed
// before the rule state is read, and that a confirmation refused because its
// preview was replaced is shown as refused (not as an outcome that needs
// checking); English also shows a status read that fails once (answered in
// the backend's place), which leaves the save uncertain until "Check again"
// asks with the same request id, a change completed in the background
// after its screen was left (a toast says how it ended), and a change that
// would alter nothing.
// Last, the program is killed by its process id while the save of the
// 6,000-payment number runs, restarted and unlocked under the living page:
// "Check again" shows what the backend reports after recovery, and the save
// is never applied twice. Screenshots go to <out>/changes-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, ok } from "./harness.mjs";
import { importStatement, statementRecords, workbookOf } from "./workbook.mjs";

const PASSWORD = "correct horse 7";
const s = new Session("changes");
let page;

const NUMBERS = { ar: "0521112233", en: "0534445566", big: "0599000111" };
const FIRST = 6100001;
// The records of each number, by transaction number.
const RECORDS = {
  ar: [FIRST, FIRST + 1, FIRST + 2].map(String),
  en: [FIRST + 3, FIRST + 4, FIRST + 5].map(String),
  big: String(FIRST + 6),
};
const BIG = 6000;

const TEXTS = {
  ar: {
    saveNumber: "حفظ الرقم كجهة اتصال",
    nameLabel: "اسم جهة الاتصال",
    preview: "معاينة",
    transactionsAffected: "المعاملات المتأثرة",
    confirmSave: "حفظ كجهة اتصال",
    saved: "حُفظت جهة الاتصال",
    nowReads: "أصبحت المعاملة:",
    matched: "مطابق",
    done: "تم",
    notSaved: "لم تُحفظ جهة الاتصال",
    unsure: "تعذّر التأكد من حفظ جهة الاتصال",
    checkAgain: "تحقّق مجددًا",
    addContact: "إضافة جهة اتصال",
    addPhone: "إضافة رقم هاتف",
    phoneField: "رقم الهاتف 1",
    previewChange: "معاينة التغيير",
    loading: "جارٍ التحميل",
    changeSaved: "حُفظ تغيير جهة الاتصال",
    viewActivity: "عرض السجل",
    sharedAck: "أفهم أن هذا الرقم مشترك",
    counter: "أكّدت 0 من 1",
    changeNotSaved: "لم يُحفظ التغيير",
    expired: "انتهت صلاحية المعاينة. عُد وأجرِ المعاينة مجددًا.",
    back: "رجوع",
    notStoppable: "لا يمكن إيقاف الحفظ في منتصفه",
    busySave: "مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء.",
    busyChange: "تستخدم عملية أخرى مساحة العمل. حاول بعد انتهائها.",
    backToDetails: "العودة إلى التفاصيل",
    staleView: "تغيّرت البيانات منذ فتح هذا. لم يتغير شيء. أغلق وحاول مجددًا.",
    ineligible: "لم يعد ممكنًا حفظ هذا الرقم من هذه المعاملة. لم يتغير شيء.",
    close: "إغلاق",
    limits: "هذا التغيير يمسّ عددًا كبيرًا جدًا من المعاملات أو الأرقام دفعة واحدة، فلم يُنفَّذ ولم يتغير شيء. عدّل عددًا أقل من جهات الاتصال في كل مرة.",
    confirmationRequired: "أكمل التأكيد المطلوب قبل الحفظ.",
    removeContact: "إزالة جهة الاتصال",
    removeSelected: "إزالة جهات الاتصال المحددة",
    removalHint: "يُحتفظ بالجهة وبآخر أرقامها. يمكنك استعادتها من جهات الاتصال المُزالة. الاستعادة لا تُفعّل القرارات السابقة مجددًا.",
    bulkRemovalHint: "يُحتفظ بجهات الاتصال المحددة وبآخر أرقامها. يمكن استعادتها كلًّا على حدة. تُعاد مطابقة حركاتها من دونها كما يبيّن أثر التغيير.",
    cancel: "إلغاء",
    unmatchedRow: "حركات ستصبح غير مطابقة",
    reviewRow: "حركات ستحتاج إلى مراجعة",
    decisionsRow: "قرارات ستحتاج إلى مراجعة",
    affectedRow: "الحركات المتأثرة",
    linkedReview: "تشترك هذه الجهة في رقم أسند قرارك 3 حركات منه إلى جهة اتصال أخرى؛ بعد إزالتها ستحتاج هذه الحركات إلى مراجعة.",
    matchedRow: "حركات ستُطابَق مع أمل حداد",
    linkedMatched: "هذه الجهة مرتبطة بـ 3 حركات؛ بعد إزالتها ستُطابَق هذه الحركات مع أمل حداد، جهة الاتصال التي ما زالت تحمل الرقم.",
    appliedHint: "حُفظ التغيير بالأثر الذي عرضته المعاينة. تبقى أدلة الاستيراد الأصلية دون تغيير.",
    reviewHint: "راجع الأثر المحسوب قبل التأكيد.",
    names: { quick: "أمل حداد", second: "باسل", secondPhone: "0527778899" },
  },
  en: {
    saveNumber: "Save number as a contact",
    nameLabel: "Contact name",
    preview: "Preview",
    transactionsAffected: "Transactions affected",
    confirmSave: "Save as contact",
    saved: "Contact saved",
    nowReads: "The transaction now reads:",
    matched: "Matched",
    done: "Done",
    notSaved: "The contact was not saved",
    unsure: "We could not confirm whether the contact was saved",
    checkAgain: "Check again",
    addContact: "Add contact",
    addPhone: "Add phone number",
    phoneField: "Phone number 1",
    previewChange: "Preview change",
    loading: "Loading",
    changeSaved: "Contact change saved",
    viewActivity: "View activity",
    sharedAck: "I understand this number is shared",
    counter: "0 of 1 confirmed",
    noChange: "This is already the current information. No change is needed.",
    rename: "Rename contact",
    cancel: "Cancel",
    notStoppable: "Saving cannot be stopped halfway",
    busySave: "The workspace is busy. Try again in a moment. Nothing was changed.",
    busyChange: "Another operation is using the workspace. Try again when it finishes.",
    backToDetails: "Back to details",
    back: "Back",
    staleView: "The data changed since this opened. Nothing was changed. Close and try again.",
    ineligible: "This number can no longer be saved from this transaction. Nothing was changed.",
    close: "Close",
    limits: "This change touches too many transactions or phone numbers to apply in one step. Nothing was changed. Change fewer contacts at a time.",
    confirmationRequired: "Complete the required confirmation before saving.",
    removeContact: "Remove contact",
    removeSelected: "Remove the selected contacts",
    removalHint: "The contact and its latest phone membership are retained. You can restore it from Removed contacts. Restoring does not reactivate previous decisions.",
    bulkRemovalHint:
      "The selected contacts and their latest phone membership are retained. They can be restored one by one. Their transactions are matched again without them, as the impact of the change shows.",
    unmatchedRow: "Transactions becoming unmatched",
    reviewRow: "Transactions needing review",
    decisionsRow: "Decisions needing review",
    affectedRow: "Transactions affected",
    linkedReview: "This contact shares a number whose 3 transactions your decision gave to another contact; after removing it, those transactions will need review.",
    matchedRow: "Transactions becoming matched to Nadia Khoury",
    linkedMatched: "This contact is linked to 3 transactions; after removing it, those transactions will be matched to Nadia Khoury, who still holds the number.",
    appliedHint: "The change is saved with the impact its preview showed. Original imported evidence stays unchanged.",
    reviewHint: "Review the calculated impact before confirming.",
    names: { quick: "Nadia Khoury", second: "Omar", secondPhone: "0548889900", big: "Big Buyer" },
  },
};

const dialog = () => page.getByRole("dialog");
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function statusOf(number) {
  const detail = ok(await s.callWhenFree("committed_transaction_detail", { transactionNumber: number }), "committed_transaction_detail");
  return detail.explanation.status;
}

async function contactsNamed(name) {
  const page0 = ok(await s.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 100 } }), "committed_contacts_page");
  return page0.rows.filter((row) => row.display_name === name);
}

/** How many payments of `number` are matched now. */
async function matchedOf(number) {
  const reply = ok(
    await s.callWhenFree("committed_results_page", { filter: { accounts: [1], statuses: ["Matched"], search: { kind: "phone_key_exact", term: number } }, page: { offset: 0, limit: 1 } }),
    "committed_results_page",
  );
  return reply.count;
}

let importId = null;
// The index of the first page error recorded after the host was killed.
let deadFrom = null;

/** The statement's record view in the import history (`retry`: the view
 * shows that it could not be loaded, and is asked to try again). */
async function openRecords(retry = false) {
  if (retry) await page.getByRole("button", { name: "Try again" }).click();
  else await page.evaluate((hash) => (window.location.hash = hash), `#/imports/history/${importId}`);
  await page.locator("[data-import-detail]").waitFor(BACKEND);
  await page.locator("[data-disclosure=records] button").first().click();
  await page.locator("[data-occurrences] [data-record-transaction]").first().waitFor(BACKEND);
}

async function openQuickSave(t, number) {
  await page.locator(`[data-record-transaction="${number}"]`).getByRole("button", { name: t.saveNumber }).click();
  await dialog().getByLabel(t.nameLabel).waitFor(BACKEND);
}

/** The flow's page of the tests for `action`, with its start pressed. */
async function openFlow(t, action, start) {
  await page.evaluate((hash) => (window.location.hash = hash), `#/contacts/change-test?action=${encodeURIComponent(JSON.stringify(action))}`);
  const button = page.locator("[data-change-test]").getByRole("button", { name: start });
  await button.waitFor(BACKEND);
  await page.waitForFunction(() => !document.querySelector("[data-change-test] button")?.disabled, null, BACKEND);
  await button.click();
  await page.locator("[data-change-flow][data-flow-phase=form]").waitFor(BACKEND);
}

/**
 * Confirms through `press` and answers the job's handle. A confirmation
 * that meets a read of the page's own holding the workspace is refused
 * (WORKSPACE_BUSY; the screen shows it refused, with its text): the user
 * then goes back and confirms again (`again`), as often as it takes, up to
 * four times in all.
 */
async function confirmThrough(press, again) {
  for (let attempt = 0; attempt < 4; attempt += 1) {
    const response = page.waitForResponse((reply) => reply.url().endsWith("/ipc/contact_change_confirm"));
    await press();
    const envelope = await (await response).json();
    if (envelope.ok) return envelope.ok.handle;
    assert.equal(envelope.error?.code, "WORKSPACE_BUSY", JSON.stringify(envelope));
    await again();
  }
  assert.fail("the workspace stayed busy");
}

/** The quick save's way back after a refused confirmation: back to the
 * record, open the save again, name, preview. */
function quickSaveAgain(t, number, name) {
  return async () => {
    await dialog().getByText(t.busySave).waitFor(BACKEND);
    await dialog().getByRole("button", { name: t.backToDetails }).click();
    await dialog().waitFor({ state: "detached" });
    await openQuickSave(t, number);
    await dialog().getByLabel(t.nameLabel).fill(name);
    await dialog().getByRole("button", { name: t.preview, exact: true }).click();
    await dialog().locator("[data-review-phase=review]").waitFor(BACKEND);
  };
}

/** The flow's way back after a refused confirmation: back to its form,
 * preview again. */
function flowAgain(t) {
  return async () => {
    await page.getByText(t.busyChange).waitFor(BACKEND);
    await page.getByRole("button", { name: t.back, exact: true }).click();
    await page.getByRole("button", { name: t.previewChange }).click();
    await page.locator("[data-review-phase=review]").waitFor(BACKEND);
  };
}

/** Answers the page's next call of `command` with the refusal `code`, in
 * the backend's place; later calls reach the backend. */
async function refuseOnce(command, code) {
  let refused = false;
  await s.answer(command, () => {
    if (refused) return undefined;
    refused = true;
    return { error: { code, message: "refused" } };
  });
}

/** The page's request ids of `command` (its `requestId` argument), from now. */
function requestIdsOf(command) {
  const seen = [];
  page.on("request", (request) => {
    if (request.url().endsWith(`/ipc/${command}`)) seen.push(JSON.parse(request.postData() || "{}").requestId);
  });
  return seen;
}

describe("the contact change flow and the quick save of a transaction's number", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    await s.createWorkspace(PASSWORD, join(s.dataDir, "kit.txt"));
    const records = statementRecords(6 + BIG, { first: FIRST });
    records.forEach((record, index) => {
      const number = index < 3 ? NUMBERS.ar : index < 6 ? NUMBERS.en : NUMBERS.big;
      record[15] = number;
      record[16] = number;
    });
    const path = join(s.dataDir, "statement.xlsx");
    writeFileSync(path, workbookOf(records));
    await importStatement(s, path);
    const history = ok(await s.callWhenFree("history_imports_page", { filter: {}, page: { offset: 0, limit: 10 } }), "history_imports_page");
    importId = history.rows[0].import_id;
  });
  after(async () => {
    await s.stop();
  });

  for (const language of ["ar", "en"]) {
    const t = TEXTS[language];
    const shot = (name) => s.shot(`${language}-${name}`);
    let quickContact = null;

    s.step(`${language}: a payment's number is saved as a contact from the import history's records, and all its payments become matched`, async () => {
      if (language === "en") await s.switchLanguage();
      assert.deepEqual(await s.documentDir(), language === "ar" ? ["rtl", "ar"] : ["ltr", "en"]);
      for (const number of RECORDS[language]) assert.equal(await statusOf(number), "Unmatched");
      await openRecords();
      await shot("01-records");
      await openQuickSave(t, RECORDS[language][1]);
      const preview = dialog().getByRole("button", { name: t.preview, exact: true });
      assert.equal(await preview.isDisabled(), true, "no name, no preview");
      await dialog().getByLabel(t.nameLabel).fill("   ");
      assert.equal(await preview.isDisabled(), true, "a name of blanks is no name");
      await dialog().getByLabel(t.nameLabel).fill(t.names.quick);
      await shot("02-quick-form");
      // A preview refused because the data changed since the detail was
      // read says so, and leads back to the form.
      await refuseOnce("contact_change_preview", "VIEW_STALE");
      await preview.click();
      await dialog().getByText(t.staleView).waitFor(BACKEND);
      await dialog().locator("[data-outcome=failed]").waitFor();
      await shot("02-quick-stale");
      await dialog().getByRole("button", { name: t.backToDetails }).click();
      await dialog().getByLabel(t.nameLabel).waitFor();
      await s.release("contact_change_preview");
      await preview.click();
      await dialog().locator("[data-review-phase=review]").waitFor(BACKEND);
      const affected = dialog().locator("li").filter({ hasText: t.transactionsAffected });
      assert.equal((await affected.locator("bdi").textContent()).trim(), "3");
      await shot("03-quick-review");

      // English: the first status read fails (answered in the backend's
      // place), so the save's outcome is uncertain until checked again.
      const confirms = requestIdsOf("contact_change_confirm");
      const resolves = requestIdsOf("contact_change_resolve_outcome");
      let statusReads = 0;
      if (language === "en") {
        await s.answer("contact_change_status", () => {
          statusReads += 1;
          return statusReads === 1 ? { error: { code: "PERSISTENCE_UNAVAILABLE", message: "The workspace query could not be completed." } } : undefined;
        });
      }
      const handle = await confirmThrough(
        () => dialog().getByRole("button", { name: t.confirmSave }).click(),
        quickSaveAgain(t, RECORDS[language][1], t.names.quick),
      );
      if (language === "en") {
        await dialog().getByText(t.unsure).waitFor(BACKEND);
        await dialog().locator("[data-outcome=unknown]").waitFor();
        await shot("04-quick-unsure");
        await s.release("contact_change_status");
        // Check again once the job has ended (while it runs the check
        // answers that the workspace is busy, which stays uncertain).
        const until = Date.now() + 60000;
        while (ok(await s.call("contact_change_status", { handle }), "contact_change_status").outcome === null && Date.now() < until) await wait(50);
        await dialog().getByRole("button", { name: t.checkAgain }).click();
      }
      await dialog().getByText(t.saved, { exact: true }).waitFor(BACKEND);
      await dialog().getByText(t.nowReads).waitFor();
      await dialog().locator("[data-transaction-now=Matched] [data-match-status=matched]").waitFor();
      await dialog().getByText(t.names.quick).waitFor();
      await shot("05-quick-saved");
      if (language === "en") {
        assert.ok(resolves.length >= 1, "checked again");
        for (const id of resolves) assert.equal(id, confirms.at(-1), "the check carries the confirmed request's id");
      }
      await dialog().getByRole("button", { name: t.done }).click();
      await dialog().waitFor({ state: "detached" });
      for (const number of RECORDS[language]) assert.equal(await statusOf(number), "Matched");
      // Another payment of the number: it is matched now, so its number can
      // no longer be saved from it.
      await page.locator(`[data-record-transaction="${RECORDS[language][0]}"]`).getByRole("button", { name: t.saveNumber }).click();
      await dialog().getByText(t.ineligible).waitFor(BACKEND);
      await shot("06-quick-ineligible");
      await dialog().locator("[data-flow-phase=ineligible]").getByRole("button", { name: t.close }).click();
      await dialog().waitFor({ state: "detached" });
      const saved = await contactsNamed(t.names.quick);
      assert.equal(saved.length, 1, "saved once");
      quickContact = saved[0].contact_id;
      // The job was closed on its outcome.
      assert.equal((await s.call("contact_change_status", { handle })).error?.code, "ATTEMPT_NOT_FOUND");
    });

    s.step(`${language}: a second contact is added through the contact change flow`, async () => {
      if (language === "ar") {
        // Before the rule state is read, nothing may be previewed: the
        // start of the flow reads "Loading" and is disabled.
        let release = () => {};
        const held = new Promise((resolve) => (release = resolve));
        await s.answer("reevaluation_state", async () => {
          await held;
          return undefined;
        });
        const action = { kind: "CreateManual", name: "", phones: [""] };
        await page.evaluate((hash) => (window.location.hash = hash), `#/contacts/change-test?action=${encodeURIComponent(JSON.stringify(action))}`);
        await page.reload();
        const start = page.locator("[data-change-test]").getByRole("button");
        await start.waitFor(BACKEND);
        assert.equal(await start.textContent(), t.loading);
        assert.equal(await start.isDisabled(), true);
        await shot("06-flow-loading");
        release();
        await s.release("reevaluation_state");
      }
      await openFlow(t, { kind: "CreateManual", name: "", phones: [""] }, t.addContact);
      await page.getByLabel(t.nameLabel).fill(t.names.second);
      await page.getByLabel(t.phoneField).fill(t.names.secondPhone);
      await shot("07-flow-form");
      // A preview refused for its size comes back to the form with its text.
      await refuseOnce("contact_change_preview", "CONTACT_LIMIT_EXCEEDED");
      await page.getByRole("button", { name: t.previewChange }).click();
      await page.getByText(t.limits).waitFor(BACKEND);
      await shot("07-flow-limits");
      await s.release("contact_change_preview");
      await page.getByRole("button", { name: t.previewChange }).click();
      await page.locator("[data-review-phase=review]").waitFor(BACKEND);
      await page.locator("[data-phone-validations] [data-phone-state=Valid]").first().waitFor();
      await shot("08-flow-review");
      if (language === "ar") {
        // Another preview replaces the one on screen: its confirmation is
        // refused, and the flow says so, with a way back to its form.
        const { revision } = ok(await s.callWhenFree("reevaluation_state", {}), "reevaluation_state");
        ok(
          await s.callWhenFree("contact_change_preview", { request: { request_id: "0f".repeat(32), revision, action: { kind: "Rename", contact_id: quickContact, name: t.names.quick } } }),
          "contact_change_preview",
        );
        await page.locator("[data-review-phase=review]").getByRole("button", { name: t.addContact }).click();
        await page.getByText(t.changeNotSaved).waitFor(BACKEND);
        await page.getByText(t.expired).waitFor();
        await page.locator("[data-outcome=failed]").waitFor();
        assert.equal(await page.locator("[data-outcome=unknown]").count(), 0);
        await shot("09-flow-refused");
        await page.getByRole("button", { name: t.back, exact: true }).click();
        await page.locator("[data-change-flow][data-flow-phase=form]").waitFor();
        assert.equal(await page.getByLabel(t.nameLabel).inputValue(), t.names.second);
        await page.getByRole("button", { name: t.previewChange }).click();
        await page.locator("[data-review-phase=review]").waitFor(BACKEND);
      }
      const confirmAdd = () => page.locator("[data-review-phase=review]").getByRole("button", { name: t.addContact }).click();
      if (language === "ar") {
        await confirmThrough(confirmAdd, flowAgain(t));
        await page.getByText(t.changeSaved).waitFor(BACKEND);
        await shot("10-flow-saved");
        await page.getByRole("button", { name: t.viewActivity }).click();
        await page.locator("[data-change-test][data-flow-ended^=done]").waitFor();
      } else {
        // The screen is left while the change runs (its status reads are
        // held meanwhile): the change is completed in the background, and a
        // toast says how it ended.
        let release = () => {};
        const held = new Promise((resolve) => (release = resolve));
        await s.answer("contact_change_status", async () => {
          await held;
          return undefined;
        });
        await confirmThrough(confirmAdd, flowAgain(t));
        await page.locator("[data-review-phase=running]").waitFor(BACKEND);
        await page.evaluate(() => (window.location.hash = "#/contacts"));
        await page.locator("[data-change-test]").waitFor({ state: "detached" });
        release();
        await page.getByText(t.changeSaved, { exact: true }).waitFor(BACKEND);
        await shot("10-left-toast");
        await s.release("contact_change_status");
      }
      assert.equal((await contactsNamed(t.names.second)).length, 1);
    });

    s.step(`${language}: the same number added to the second contact needs the shared-number acknowledgement, and its payments become a conflict`, async () => {
      const [second] = await contactsNamed(t.names.second);
      await openFlow(t, { kind: "AddPhone", contact_id: second.contact_id, raw_value: "" }, t.addPhone);
      await page.getByLabel(t.phoneField).fill(NUMBERS[language]);
      await page.getByRole("button", { name: t.previewChange }).click();
      const review = page.locator("[data-review-phase=review]");
      await review.waitFor(BACKEND);
      await review.locator("[data-shared-holders='1']").waitFor();
      const confirm = review.getByRole("button", { name: t.addPhone });
      assert.equal(await confirm.isDisabled(), true, "not without the acknowledgement");
      // A confirmation the backend refuses for a missing acknowledgement is
      // shown refused with its text; back, preview again.
      await refuseOnce("contact_change_confirm", "CONTACT_CONFIRMATION_REQUIRED");
      await review.getByRole("checkbox", { name: t.sharedAck }).check();
      await confirm.click();
      await page.getByText(t.confirmationRequired).waitFor(BACKEND);
      await page.locator("[data-outcome=failed]").waitFor();
      await shot("11-confirmation-required");
      await s.release("contact_change_confirm");
      await page.getByRole("button", { name: t.back, exact: true }).click();
      await page.getByRole("button", { name: t.previewChange }).click();
      await review.waitFor(BACKEND);
      await review.getByText(t.counter).waitFor();
      await shot("11-shared-review");
      await confirmThrough(
        async () => {
          await review.getByRole("checkbox", { name: t.sharedAck }).check();
          assert.equal(await confirm.isDisabled(), false);
          await confirm.click();
        },
        flowAgain(t),
      );
      await page.getByText(t.changeSaved).waitFor(BACKEND);
      // Saved: the result says what is so, and no longer asks to review.
      const result = page.locator("[data-change-flow][data-flow-phase=result]");
      await result.getByText(t.appliedHint).waitFor();
      assert.equal(await result.getByText(t.reviewHint).count(), 0, "a saved change asks for no review");
      await shot("12-shared-saved");
      await page.getByRole("button", { name: t.viewActivity }).click();
      await page.locator("[data-change-test][data-flow-ended^=done]").waitFor();
      for (const number of RECORDS[language]) assert.equal(await statusOf(number), "Conflict");
      if (language === "en") {
        // Its own name again: nothing would change, and nothing can be confirmed.
        await openFlow(t, { kind: "Rename", contact_id: second.contact_id, name: t.names.second }, t.rename);
        await page.getByRole("button", { name: t.previewChange }).click();
        await page.getByText(t.noChange).waitFor(BACKEND);
        assert.equal(await page.locator("[data-review-phase=review]").getByRole("button", { name: t.rename }).isDisabled(), true);
        await shot("13-no-change");
        await page.locator("[data-review-phase=review]").getByRole("button", { name: t.cancel }).click();
        await page.locator("[data-change-flow][data-flow-phase=form]").waitFor();
      }
    });

    s.step(`${language}: removing one holder of the shared number warns of what its impact rows say: its payments matched to the holder who stays while the number is undecided, review once it is decided`, async () => {
      const [second] = await contactsNamed(t.names.second);
      const review = page.locator("[data-review-phase=review]");
      const impactOf = async (label) => Number((await review.locator("li").filter({ has: page.getByText(label, { exact: true }) }).innerText()).replace(label, "").trim());
      const form = page.locator("[data-change-flow][data-flow-phase=form]");
      const previewRemoval = async () => {
        await openFlow(t, { kind: "RemoveContact", contact_id: second.contact_id }, t.removeContact);
        await form.getByText(t.removalHint, { exact: true }).waitFor();
        await page.getByRole("button", { name: t.previewChange }).click();
        await review.waitFor(BACKEND);
        await review.locator("li").filter({ has: page.getByText(t.affectedRow, { exact: true }) }).waitFor();
      };
      // The form says what a removal keeps: the contact, or each selected
      // contact, with its latest numbers.
      await openFlow(t, { kind: "RemoveContacts", contact_ids: [second.contact_id] }, t.removeSelected);
      await form.getByText(t.bulkRemovalHint, { exact: true }).waitFor();
      await shot("12a-remove-selected");
      // Undecided: the three payments will be matched to the holder who
      // stays: nothing becomes unmatched or needs review, and the impact
      // and the warning say whom they go to.
      await previewRemoval();
      assert.deepEqual([await impactOf(t.affectedRow), await impactOf(t.unmatchedRow), await impactOf(t.reviewRow), await impactOf(t.matchedRow)], [3, 0, 0, 3]);
      const matched = review.locator("[data-linked-warning=matched][data-linked-matched='3']");
      await matched.waitFor();
      assert.equal((await matched.innerText()).trim(), t.linkedMatched);
      await shot("12b-remove-holder-undecided");
      await review.getByRole("button", { name: t.cancel }).click();
      await page.locator("[data-change-flow][data-flow-phase=form]").waitFor();

      // Decided for the first holder: removing the other recorded holder
      // sends the decision and its three payments to review, and the
      // warning says so, as the payments of the number the decision gave
      // to the other contact, not as this contact's own.
      const key = NUMBERS[language];
      const current = ok(await s.callWhenFree("conflicts_key_review", { key }), "conflicts_key_review");
      ok(
        await s.callWhenFree("resolution_apply", { request: { key, action: "activate", contact_id: quickContact, generation: current.generation, revision: current.revision } }),
        "resolution_apply",
      );
      // The decision was taken behind the page's back: it reads the rule
      // state's revision again.
      await page.reload();
      await previewRemoval();
      assert.deepEqual([await impactOf(t.affectedRow), await impactOf(t.unmatchedRow), await impactOf(t.reviewRow), await impactOf(t.decisionsRow)], [3, 0, 3, 1]);
      assert.equal(await review.locator("li").filter({ has: page.getByText(t.matchedRow, { exact: true }) }).count(), 0, "nothing matched to the holder who stays");
      const warning = review.locator("[data-linked-warning=others][data-linked-others='3']");
      await warning.waitFor();
      assert.equal((await warning.innerText()).trim(), t.linkedReview);
      await shot("12c-remove-holder-decided");
      await review.getByRole("button", { name: t.cancel }).click();
      await page.locator("[data-change-flow][data-flow-phase=form]").waitFor();
    });
  }

  s.step("en: the program killed while a save runs: after its restart, Check again shows the backend's outcome, and nothing is applied twice", async () => {
    const t = TEXTS.en;
    assert.equal(await matchedOf(NUMBERS.big), 0);
    await openRecords();
    await openQuickSave(t, RECORDS.big);
    await dialog().getByLabel(t.nameLabel).fill(t.names.big);
    await dialog().getByRole("button", { name: t.preview, exact: true }).click();
    await dialog().locator("[data-review-phase=review]").waitFor(BACKEND);
    const confirms = requestIdsOf("contact_change_confirm");
    const handle = await confirmThrough(() => dialog().getByRole("button", { name: t.confirmSave }).click(), quickSaveAgain(t, RECORDS.big, t.names.big));
    // While it runs, the dialog says it cannot be stopped, and offers no Stop.
    await dialog().getByText(t.notStoppable).waitFor();
    assert.equal(await dialog().getByRole("button", { name: "Stop" }).count(), 0);
    await s.shot("en-14-running");
    const status = ok(await s.call("contact_change_status", { handle }), "contact_change_status");
    assert.equal(status.outcome, null, "the save still runs when the program is killed");
    deadFrom = s.pageErrors.length;
    await s.killHost();
    const killedAt = Date.now();
    await dialog().getByText(t.unsure).waitFor(BACKEND);
    await s.shot("en-15-killed-unsure");

    await s.restartHost();
    ok(await s.call("security_unlock", { password: PASSWORD }), "security_unlock");
    const resolved = ok(await s.callWhenFree("contact_change_resolve_outcome", { requestId: confirms.at(-1) }), "contact_change_resolve_outcome");
    await dialog().getByRole("button", { name: t.checkAgain }).click();
    const shown = resolved.state === "Applied" ? t.saved : t.notSaved;
    await dialog().getByText(shown, { exact: true }).waitFor(BACKEND);
    await s.shot("en-16-after-restart");
    console.log(`killed ${Date.now() - killedAt} ms before the check; the backend reported ${resolved.state}`);

    const expected = resolved.state === "Applied" ? 1 : 0;
    assert.equal((await contactsNamed(t.names.big)).length, expected);
    assert.equal(await matchedOf(NUMBERS.big), expected * BIG);
    if (expected === 0) {
      // Not saved: saving again saves it once. (The record view read the
      // detail while the program was down: it is read again first.)
      await dialog().getByRole("button", { name: t.done }).click();
      await dialog().waitFor({ state: "detached" });
      await openRecords(true);
      await openQuickSave(t, RECORDS.big);
      await dialog().getByLabel(t.nameLabel).fill(t.names.big);
      await dialog().getByRole("button", { name: t.preview, exact: true }).click();
      await dialog().locator("[data-review-phase=review]").waitFor(BACKEND);
      await confirmThrough(() => dialog().getByRole("button", { name: t.confirmSave }).click(), quickSaveAgain(t, RECORDS.big, t.names.big));
      await dialog().getByText(t.saved, { exact: true }).waitFor(BACKEND);
    }
    assert.equal((await contactsNamed(t.names.big)).length, 1, "saved once");
    assert.equal(await matchedOf(NUMBERS.big), BIG);
  });

  s.step("the page reported no script error", async () => {
    // From the kill on, the browser reports the requests the dead host
    // dropped or refused (the page's reads, its event stream), or whose
    // socket it left unconnected as it died; they are not faults.
    const refused = (text, index) => deadFrom !== null && index >= deadFrom && /net::ERR_(CONNECTION_(REFUSED|RESET|CLOSED|ABORTED)|EMPTY_RESPONSE|SOCKET_NOT_CONNECTED)/.test(text);
    assert.deepEqual(
      s.pageErrors.filter((text, index) => !refused(text, index)),
      [],
    );
  });
});
