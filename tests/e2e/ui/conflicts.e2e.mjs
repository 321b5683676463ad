// Browser test of the conflicts area against the real backend, in Chromium
// through the headless host, first in Arabic and then in English, on one
// workspace whose data is set up through the commands: a contacts file in
// which two contacts share one number and a statement of three payments
// from that number. The shared number is counted and listed, reviewed,
// attributed to one holder (the transactions then attributed on the review
// and in the committed results), changed to the other, revoked and
// attributed again; the decision log shows each decision in order. While
// a confirmation is open the test changes the key through the commands:
// the page's confirm meets REVIEW_STALE, reads the review again, stays
// disabled with the stale text, and nothing of its own is written. In
// English, on a wide window (the review docked beside the list), a
// decision is made and a write whose outcome is not known (answered in the
// backend's place) is shown as uncertain until the review is read again.
// Last, the decided holder is removed through contact changes: the decision
// is held because the contacts holding its number changed (not the rules),
// which the transactions page's inspector says of its payments too (only
// that it is on hold while the cause is read, and when its read fails).
// Once its other holder is removed too, the number no one holds keeps its
// waiting decision on the list, its row, state and headline saying that no
// contact holds it and what the decision waits for (only a revoke offered),
// in Arabic and English; the revoke's question counts no transaction that
// changes and the three that stay unmatched, and so does its result;
// revoked there, the number stays listed as the record of the revoked
// decision with nothing left to do. The area's subtitle covers the numbers
// that carry a decision. Before that, with the decided holder restored and
// the other removed, the held decision offers to re-confirm her and no other
// contact; once no one holds the number, it is not counted as needing
// re-confirmation, its row marks the decision's contact as removed, and its
// review says nothing of choosing a contact, nor does the overview count it
// as a decision to re-confirm. A number never decided whose only holder is
// removed says, at its address, that no contact holds it and nothing is to
// decide. A decision's badges draw one mark beside their label.
// Screenshots go to <out>/conflicts-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, focusBecomes, ok } from "./harness.mjs";
import { importStatement, statementRecords, workbookOf } from "./workbook.mjs";

const KEY = "0521234567";
const s = new Session("conflicts");
let page;

const main = () => page.getByRole("main");
const review = () => page.locator(`[data-key-review="${KEY}"]`);
const card = (id) => page.locator(`[data-card=${id}]`);
/** Waits for the card's count to read `n`. */
/** The decision log's rows of data (not the placeholders of a page loading). */
const logRows = () => main().locator("[data-view=log] tbody tr:has(td:nth-child(3))");
const counted = (id, n) => page.locator(`[data-card=${id}][data-count='${n}']`).waitFor(BACKEND);
const applyCalls = [];

/** A vCard 2.1 file of [name, phone] cards, as a phone exports them. */
function contactsFile(cards) {
  return cards.map(([name, phone]) => ["BEGIN:VCARD", "VERSION:2.1", `N;CHARSET=UTF-8:;${name};;;`, `FN;CHARSET=UTF-8:${name}`, `TEL;CELL:${phone}`, "END:VCARD"].join("\r\n")).join("\r\n") + "\r\n";
}

/** Imports the contacts file at `path` through the commands, as the
 * import screens would: start, wait for the preview, acknowledge, confirm. */
async function importContacts(path) {
  await s.queueDialog({ path });
  const { attempt_handle: attemptHandle } = ok(await s.call("import_start", { kind: "contacts" }), "import_start");
  let status;
  const until = Date.now() + 60000;
  do {
    status = ok(await s.call("import_status", { attemptHandle }), "import_status");
    if (status.state === "failed") throw new Error(`the import failed: ${JSON.stringify(status)}`);
    if (status.state !== "preview") await new Promise((resolve) => setTimeout(resolve, 50));
  } while (status.state !== "preview" && Date.now() < until);
  const handles = { attemptHandle, previewHandle: status.preview_handle };
  const acks = ok(await s.call("import_ack_state", handles), "import_ack_state");
  for (const code of acks.required) ok(await s.call("import_acknowledge", { ...handles, code }), "import_acknowledge");
  ok(await s.call("import_contacts_confirm", handles), "import_contacts_confirm");
  ok(await s.call("import_close_attempt", { attemptHandle }), "import_close_attempt");
}

/** Who the committed results attribute the statement's payments to. */
async function attributedTo() {
  const results = ok(await s.callWhenFree("committed_results_page", { filter: { accounts: [1] }, page: { offset: 0, limit: 50 } }), "committed_results_page");
  return results.rows.map((row) => row.attributed_contact);
}

let contactRequests = 0;

/** One contact change through the commands, followed to its outcome. */
async function changeContacts(action) {
  const contacts = ok(await s.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 50 } }), "committed_contacts_page");
  const requestId = String((contactRequests += 1)).padStart(64, "0");
  const previewed = ok(await s.callWhenFree("contact_change_preview", { request: { request_id: requestId, revision: contacts.revision, action } }), "contact_change_preview");
  const confirmed = ok(
    await s.callWhenFree("contact_change_confirm", { requestId, previewHandle: previewed.preview_handle, confirmation: { allow_shared_keys: true, remove_all_phrase: null } }),
    "contact_change_confirm",
  );
  let status;
  const until = Date.now() + 60000;
  do {
    status = ok(await s.call("contact_change_status", { handle: confirmed.handle }), "contact_change_status");
    if (status.outcome === null) await new Promise((resolve) => setTimeout(resolve, 20));
  } while (status.outcome === null && Date.now() < until);
  assert.equal(status.outcome?.state, "Applied", JSON.stringify(status));
  ok(await s.call("contact_change_close", { handle: confirmed.handle }), "contact_change_close");
}

async function ledger() {
  return ok(await s.callWhenFree("resolutions_ledger_page", { filter: {}, page: { offset: 0, limit: 50 } }), "resolutions_ledger_page").rows;
}

/** Presses Confirm until the apply is answered otherwise than busy: the
 * apply takes the workspace without waiting, so one that meets a read of
 * the page's own (the lists read again after the last decision) is refused
 * with nothing changed, and the user confirms again. */
async function pressConfirm(t, confirmation) {
  const busy = confirmation.getByText(t.busy);
  for (let attempt = 1; ; attempt += 1) {
    const before = applyCalls.length;
    await confirmation.getByRole("button", { name: t.confirm, exact: true }).click();
    // Settled: the confirmation gone, or its button no longer working.
    await page.waitForFunction(
      (working) => [...document.querySelectorAll("[data-confirmation] button")].every((button) => button.textContent !== working),
      t.working,
      BACKEND,
    );
    assert.equal(applyCalls.length, before + 1, "one apply per press of Confirm");
    if ((await busy.count()) === 0) return;
    assert.ok(attempt < 5, "the workspace stayed busy");
    await new Promise((resolve) => setTimeout(resolve, 200 * attempt));
  }
}

/** How many marks each matched badge under `scope` draws beside its label
 * (a decision's badge draws its decided mark in the glyph's place: one). */
async function marksPerBadge(scope) {
  return scope.locator("[data-match-status=matched]").evaluateAll((badges) => badges.map((badge) => badge.querySelectorAll("svg").length));
}

/** The impact rows of a confirmation: [label, count] each. */
async function impactRows(confirmation) {
  return confirmation.locator("li").evaluateAll((rows) =>
    rows.map((row) => [row.querySelector(".flex-1")?.textContent, row.querySelector(".font-bold")?.textContent]),
  );
}

/** Opens the confirmation of `action` (after choosing `holder`), checks its
 * question and its counts (the transactions that change, and those that
 * stay unmatched when there are any), confirms and waits for the done box,
 * which counts the same. */
async function decide(t, { holder, action, question, changed = 3, unmatched = 0, shot }) {
  if (holder) await review().getByRole("radio", { name: holder }).check();
  await review().getByRole("button", { name: t.actions[action], exact: true }).click();
  const confirmation = review().locator(`[data-confirmation=${action}]`);
  await confirmation.getByRole("heading", { name: question }).waitFor();
  const expected = [[t.willChange, String(changed)]];
  if (unmatched > 0) expected.push([t.stayUnmatched, String(unmatched)]);
  assert.deepEqual(await impactRows(confirmation), expected);
  if (shot) await s.shot(shot);
  await pressConfirm(t, confirmation);
  const done = review().locator("[data-outcome=applied]");
  await done.waitFor(BACKEND);
  assert.equal(await done.locator("[data-field=changed]").textContent(), `${t.changed}: ${changed}`);
  if (unmatched > 0) assert.equal(await done.locator("[data-field=unmatched]").textContent(), `${t.stayUnmatched}: ${unmatched}`);
  else assert.equal(await done.locator("[data-field=unmatched]").count(), 0);
  await page.locator(`[data-key-review="${KEY}"]:not([data-stale])`).waitFor(BACKEND);
}

const TEXTS = {
  ar: {
    area: "التعارضات",
    reviewButton: `مراجعة الرقم ${KEY}`,
    actions: { activate: "نسب الرقم إلى الجهة المحددة", change: "التغيير إلى الجهة المحددة", revoke: "إلغاء القرار" },
    confirm: "تأكيد",
    busy: "مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء.",
    working: "جارٍ التنفيذ…",
    willChange: "المعاملات التي ستتغير",
    stayUnmatched: "المعاملات التي تبقى غير مطابقة، بلا جهة اتصال",
    changed: "المعاملات التي تغيّرت",
    subtitle: "أرقام هواتف تحملها أكثر من جهة اتصال، وأرقام اتخذت بشأنها قرارًا.",
    chooseFirst: "اختر جهة اتصال أعلاه أولًا.",
    done: "تم.",
    stale: "تغيّر هذا الرقم بعد تحميل المراجعة. لم يتغير شيء. أعد تحميل المراجعة ثم أكّد من جديد.",
    reload: "إعادة التحميل",
    log: "سجل القرارات",
    shared: "الأرقام المشتركة",
    technical: "إظهار الأعمدة التقنية",
    heldForHolders: "تغيّرت جهات الاتصال التي تحمل هذا الرقم. لا تُنسب هذه المعاملات إلى أحد حتى تؤكد قرارك من جديد.",
    held: "قرارك بشأن هذا الرقم متوقف. لا تُنسب هذه المعاملات إلى أحد حتى تؤكد قرارك من جديد.",
    nothingHere: "لا شيء هنا.",
  },
  en: {
    area: "Conflicts",
    reviewButton: `Review ${KEY}`,
    actions: { activate: "Attribute to the selected contact", change: "Change to the selected contact", revoke: "Revoke the decision" },
    confirm: "Confirm",
    busy: "The workspace is busy. Try again in a moment. Nothing was changed.",
    working: "Working…",
    willChange: "Transactions that will change",
    stayUnmatched: "Transactions that stay unmatched, with no contact",
    changed: "Transactions that changed",
    subtitle: "Phone numbers held by more than one contact, and numbers you have made a decision on.",
    uncertain: "We could not confirm whether the change was saved. Reload the review to check.",
    log: "Decision log",
    shared: "Shared numbers",
    technical: "Show technical columns",
    close: "Close",
    heldForHolders: "The contacts holding this number changed. These transactions are not attributed to anyone until you confirm your decision again.",
    held: "Your decision for this number is on hold. These transactions are not attributed to anyone until you confirm your decision again.",
    nothingHere: "Nothing here.",
  },
};

/** What the screens say of the number once no contact holds it. */
const NO_HOLDER = {
  ar: {
    waiting: `لا تحمل أي جهة اتصال الرقم ${KEY} الآن. ينتظر قرارك بشأنه حتى تحمله جهة اتصال من جديد، أو حتى تلغيه.`,
    reconfirm: "يحتاج إعادة تأكيد",
    standingWaiting: "لا تحمله أي جهة اتصال؛ قرارك ينتظر",
    standingRevoked: "سجل قرار ملغى؛ لا يبقى ما تفعله",
    revokedName: "ملغى",
    contacts: "جهات الاتصال: 0",
    none: "لا يوجد",
    question: `إلغاء قرار الرقم ${KEY}؟`,
    revokeDetail: "لا تحمل أي جهة اتصال هذا الرقم، فتبقى معاملاته غير مطابقة. بعد الإلغاء يبقى الرقم في القائمة سجلًّا للقرار.",
    returnDetail: "تعود المعاملات إلى الحالة التي تقتضيها جهات اتصالها.",
    cancel: "إلغاء",
    revoked: `أُلغي قرارك بشأن الرقم ${KEY}، ولا تحمله أي جهة اتصال الآن. يبقى في القائمة سجلًّا لذلك القرار، ولا يبقى ما تفعله.`,
    noAction: "لا يوجد إجراء متاح لهذا الرقم.",
    removed: "مُزالة",
    neverByName: "تورن لا يقرر بالاسم أبدًا. اختيار جهة اتصال لا يدمج الأخرى ولا يعدّلها ولا يحذفها.",
  },
  en: {
    waiting: `No contact holds ${KEY} now. Your decision for it waits until a contact holds it again, or until you revoke it.`,
    reconfirm: "Needs re-confirmation",
    standingWaiting: "No contact holds it; your decision waits",
    standingRevoked: "The record of a revoked decision; nothing left to do",
    revokedName: "Revoked",
    contacts: "Contacts: 0",
    none: "None",
    question: `Revoke the decision for ${KEY}?`,
    revokeDetail: "No contact holds this number, so its transactions stay unmatched. Once revoked, the number stays listed as the record of the decision.",
    returnDetail: "The transactions return to the state their contacts imply.",
    cancel: "Cancel",
    revoked: `Your decision for ${KEY} was revoked, and no contact holds it now. It stays listed as the record of that decision; nothing is left to do.`,
    noAction: "No action is available for this number.",
    removed: "Removed",
    neverByName: "Tovren never decides by name. Choosing one contact never merges, changes or deletes another.",
  },
};

/** The headline of the held decision once its contact is the only holder. */
const ONE_LEFT = {
  ar: `قرارك بشأن الرقم ${KEY} متوقف لأن جهات الاتصال التي تحمله تغيّرت. أكّد دانة من جديد.`,
  en: `Your decision for ${KEY} is on hold because the contacts holding it changed. Re-confirm دانة.`,
};

/** The number أمل alone held, never decided, once she is removed: its
 * review (reached by its address) says that no contact holds it and that
 * nothing is to decide. */
const LONE = "0529999999";
const NEVER_DECIDED = {
  ar: {
    headline: `لا تحمل أي جهة اتصال الرقم ${LONE} الآن. لم تتخذ بشأنه قرارًا، ولا يبقى ما تقرّره.`,
    standing: "لا تحمله أي جهة اتصال؛ لا يبقى ما تقرّره",
    decision: "يحتاج قرارك",
  },
  en: {
    headline: `No contact holds ${LONE} now. You have made no decision on it, and there is nothing to decide.`,
    standing: "No contact holds it; nothing to decide",
    decision: "Needs your decision",
  },
};

/** The number's row on the list shown. */
const keyRow = () => main().locator("[data-view=keys] tbody tr").filter({ has: page.locator(`[data-key-button="${KEY}"]`) });

/** The number's row on the card `id` once no contact holds it: contacts 0,
 * the state as `state` names it, the decision's contact by the name it had
 * and marked `removed`, three payments. */
async function expectNoHolderRow(id, state, removed) {
  await card(id).getByRole("button").click();
  await main().locator(`[data-card-list=${id}]`).waitFor();
  await keyRow().getByText(state, { exact: true }).waitFor(BACKEND);
  const cells = await keyRow().locator("td").allTextContents();
  assert.deepEqual([cells[0], cells[1], cells[3]], [KEY, "0", "3"]);
  assert.equal(await keyRow().locator("[data-selected-contact]").textContent(), `دانة${removed}`);
}

describe("the conflicts area against the backend", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/resolution_apply")) applyCalls.push(JSON.parse(request.postData() || "{}"));
    });
  });
  after(() => s.stop());

  s.step("two contacts share a number that a statement uses: the list counts it as needing a decision", async () => {
    const started = Date.now();
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    const contacts = join(s.dataDir, "جهات.vcf");
    writeFileSync(contacts, contactsFile([["باسل", "052-123-4567"], ["دانة", "0521234567"], ["أمل", "0529999999"]]));
    await importContacts(contacts);
    const statement = join(s.dataDir, "كشف.xlsx");
    writeFileSync(statement, workbookOf(statementRecords(3)));
    await importStatement(s, statement);
    console.log(`data set up in ${Date.now() - started} ms`);

    await s.areaLink(TEXTS.ar.area).click();
    await main().getByRole("heading", { name: "التعارضات", level: 1 }).waitFor();
    await main().getByText(TEXTS.ar.subtitle, { exact: true }).waitFor();
    for (const [id, n] of [["decision", 1], ["review", 0], ["resolved", 0], ["all", 1]]) await counted(id, n);
    assert.equal(await card("decision").getByRole("button").getAttribute("aria-pressed"), "true");
    const row = main().locator("tbody tr").filter({ has: page.getByRole("button", { name: TEXTS.ar.reviewButton }) });
    await row.getByText("يحتاج قرارك").waitFor();
    assert.deepEqual(await row.locator("td").allTextContents(), [KEY, "2", "يحتاج قرارك", "3"]);
    await s.shot("01-list");
  });

  s.step("the review shows the holders, the amber count and no decision until a holder is chosen", async () => {
    await page.getByRole("button", { name: TEXTS.ar.reviewButton }).click();
    await s.routeBecomes(`#/conflicts/${KEY}`);
    const sheet = page.getByRole("dialog");
    await sheet.getByText(`الرقم ${KEY} تحمله جهتا اتصال. اختر الجهة الصحيحة.`).waitFor(BACKEND);
    await sheet.getByText("تورن لا يقرر بالاسم أبدًا.", { exact: false }).waitFor();
    await review().getByText("اختر جهة الاتصال التي يعود إليها هذا الرقم.").waitFor();
    assert.equal(await review().getByRole("radio").count(), 2);
    assert.ok((await review().locator("[data-holder] [data-phone]").first().textContent()).includes("جوال"));
    assert.equal(await review().getByRole("button", { name: TEXTS.ar.actions.activate }).isDisabled(), true);
    await review().getByText(TEXTS.ar.chooseFirst).waitFor();
    // The payments the decision would move, each still in conflict.
    const affected = review().locator("[data-section=affected]");
    await affected.locator("[data-match-status=conflict]").nth(2).waitFor();
    assert.equal(await affected.locator("[data-match-status=conflict]").count(), 3);
    await s.shot("02-review");
  });

  s.step("a holder is chosen, the question confirmed: the done box counts the payments now attributed to her", async () => {
    await decide(TEXTS.ar, { holder: "باسل", action: "activate", question: `نسب الرقم ${KEY} إلى باسل؟`, shot: "03-confirm" });
    await review().getByText("تم.").waitFor();
    await review().getByText(`الرقم ${KEY} منسوب إلى باسل بقرارك.`).waitFor();
    assert.deepEqual(applyCalls.at(-1).request.action, "activate");
    assert.match(applyCalls.at(-1).request.revision, /^\d+$/);
    const affected = review().locator("[data-section=affected]");
    await affected.locator("[data-match-status=matched]").nth(2).waitFor();
    assert.equal(await affected.getByRole("img", { name: "حُسم بقرارك" }).count(), 3);
    // One mark beside «محلول بقرارك» and beside each «مطابق», not a check
    // on each side of it.
    assert.deepEqual(await marksPerBadge(review()), [1, 1, 1, 1]);
    assert.deepEqual(await attributedTo(), ["باسل", "باسل", "باسل"]);
    await s.shot("04-done");
  });

  s.step("the decision is changed to the other holder, revoked, and attributed again", async () => {
    // The current choice cannot be chosen for a change.
    assert.equal(await review().getByRole("radio", { name: "باسل" }).isDisabled(), true);
    await decide(TEXTS.ar, { holder: "دانة", action: "change", question: `تغيير قرار الرقم ${KEY} إلى دانة؟` });
    await review().getByText(`الرقم ${KEY} منسوب إلى دانة بقرارك.`).waitFor();
    assert.deepEqual(await attributedTo(), ["دانة", "دانة", "دانة"]);

    await decide(TEXTS.ar, { action: "revoke", question: `إلغاء قرار الرقم ${KEY}؟` });
    await review().getByText(`أُلغي قرارك بشأن الرقم ${KEY}.`).waitFor();
    assert.deepEqual(await attributedTo(), [null, null, null]);
    await review().locator("[data-section=affected] [data-match-status=conflict]").nth(2).waitFor();
    await s.shot("05-revoked");

    await decide(TEXTS.ar, { holder: "باسل", action: "activate", question: `نسب الرقم ${KEY} إلى باسل؟` });
    await review().getByText(`الرقم ${KEY} منسوب إلى باسل بقرارك.`).waitFor();
    await review().locator("[data-section=history] summary").click();
    assert.equal(await review().locator("[data-section=history] [data-decision]").count(), 3);
    await s.shot("06-history");
  });

  s.step("Escape closes the confirmation first, then the review; the lists are read again and focus returns to the number", async () => {
    await review().getByRole("radio", { name: "دانة" }).check();
    await review().getByRole("button", { name: TEXTS.ar.actions.change }).click();
    await review().locator("[data-confirmation=change]").waitFor();
    await page.keyboard.press("Escape");
    await review().locator("[data-confirmation]").waitFor({ state: "detached" });
    await focusBecomes(page, () => document.activeElement?.dataset.action, "change");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await s.routeBecomes("#/conflicts");
    await counted("decision", 0);
    await counted("resolved", 1);
    // The number is no longer on this card's list: its heading takes focus.
    await page.waitForFunction(() => document.activeElement?.hasAttribute("data-list-heading"));
    await card("resolved").getByRole("button").click();
    const row = main().locator("tbody tr").filter({ has: page.getByRole("button", { name: TEXTS.ar.reviewButton }) });
    await row.getByText("محلول بقرارك").waitFor(BACKEND);
    await row.getByText("باسل").waitFor();
    await s.shot("07-resolved-list");
  });

  s.step("the decision log shows each decision in order with its state, and its technical columns", async () => {
    await page.getByRole("group", { name: "ما يُعرض" }).getByRole("button", { name: TEXTS.ar.log }).click();
    const rows = logRows();
    await rows.nth(2).waitFor(BACKEND);
    assert.equal(await main().locator("[data-view=log] thead th").count(), 5);
    assert.deepEqual(await rows.evaluateAll((list) => list.map((row) => [...row.children].slice(1).map((cell) => cell.textContent))), [
      [KEY, "باسل", "مستبدَل", "2 → 2"],
      [KEY, "دانة", "ملغى", "2 → 2"],
      [KEY, "باسل", "محلول بقرارك", "2 → 2"],
    ]);
    await main().getByRole("button", { name: TEXTS.ar.technical }).click();
    assert.equal(await main().locator("[data-view=log] thead th").count(), 9);
    const replaces = await rows.evaluateAll((list) => list.map((row) => row.lastElementChild.textContent));
    assert.deepEqual(replaces.slice(1), ["1", "2"]);
    await s.shot("08-log");
    await page.getByRole("group", { name: "ما يُعرض" }).getByRole("button", { name: TEXTS.ar.shared }).click();
  });

  s.step("a key changed through the commands while the confirmation is open: confirm meets the stale review, is disabled with its text, and writes nothing", async () => {
    await page.evaluate((key) => (window.location.hash = `#/conflicts/${key}`), KEY);
    await review().getByRole("radio", { name: "دانة" }).check();
    await review().getByRole("button", { name: TEXTS.ar.actions.change }).click();
    const confirmation = review().locator("[data-confirmation=change]");
    await confirmation.getByRole("heading", { name: `تغيير قرار الرقم ${KEY} إلى دانة؟` }).waitFor();

    // Meanwhile the decision is revoked elsewhere.
    const current = ok(await s.callWhenFree("conflicts_key_review", { key: KEY }), "conflicts_key_review");
    ok(await s.callWhenFree("resolution_apply", { request: { key: KEY, action: "revoke", generation: current.generation, revision: current.revision } }), "resolution_apply");
    const before = await ledger();

    await pressConfirm(TEXTS.ar, confirmation);
    await confirmation.getByText(TEXTS.ar.stale).waitFor(BACKEND);
    // The review read again shows the change; the confirmation stays as it was.
    await review().getByText(`أُلغي قرارك بشأن الرقم ${KEY}.`).waitFor(BACKEND);
    await review().locator("[data-section=affected] [data-match-status=conflict]").nth(2).waitFor(BACKEND);
    assert.equal(await confirmation.getByRole("button", { name: TEXTS.ar.confirm, exact: true }).isDisabled(), true);
    await confirmation.getByRole("heading", { name: `تغيير قرار الرقم ${KEY} إلى دانة؟` }).waitFor();
    await s.shot("09-stale");
    assert.deepEqual(await ledger(), before, "nothing was written");
    assert.deepEqual(await attributedTo(), [null, null, null]);

    await confirmation.getByRole("button", { name: TEXTS.ar.reload }).click();
    await review().locator("[data-confirmation]").waitFor({ state: "detached" });
    await review().getByText(TEXTS.ar.stale).waitFor();
    await review().getByRole("button", { name: TEXTS.ar.actions.activate }).waitFor();
    assert.equal(await review().getByRole("button", { name: TEXTS.ar.actions.change }).count(), 0);
    await s.shot("10-reloaded");
  });

  s.step("in English on a wide window the review is docked beside the list; a decision is made", async () => {
    await page.getByRole("dialog").getByRole("button", { name: "إغلاق" }).click();
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate((key) => (window.location.hash = `#/conflicts/${key}`), KEY);
    const dock = page.locator("[data-review-dock]");
    await dock.getByText(`Your decision for ${KEY} was revoked.`).waitFor(BACKEND);
    await main().getByText(TEXTS.en.subtitle, { exact: true }).waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(await page.locator("[data-columns]").getAttribute("data-columns"), "2");
    // While the apply is under way its buttons are disabled, so a second
    // press sends nothing.
    let whilePending = null;
    await s.answer("resolution_apply", async () => {
      whilePending ??= await page.evaluate(() => [...document.querySelectorAll("[data-confirmation] button")].map((button) => [button.textContent, button.disabled]));
      return undefined;
    });
    await decide(TEXTS.en, { holder: "دانة", action: "activate", question: `Attribute ${KEY} to دانة?` });
    await s.release("resolution_apply");
    assert.deepEqual(whilePending, [
      ["Cancel", true],
      ["Working…", true],
    ]);
    await dock.getByText("Done.").waitFor();
    await dock.getByText(`The number ${KEY} is attributed to دانة by your decision.`).waitFor();
    await dock.locator("[data-section=affected] [data-match-status=matched]").nth(2).waitFor(BACKEND);
    assert.equal(await dock.getByRole("img", { name: "Resolved by your decision" }).count(), 4);
    assert.deepEqual(await marksPerBadge(dock), [1, 1, 1, 1]);
    await s.shot("11-en-docked");
  });

  s.step("a write whose outcome is not known is shown as uncertain, with actions disabled, until the review is read again", async () => {
    let releaseReview;
    const held = new Promise((resolve) => (releaseReview = resolve));
    await s.answer("resolution_apply", () => ({ error: { code: "COMMIT_OUTCOME_UNKNOWN", message: "The resolution action could not be completed." } }));
    await s.answer("conflicts_key_review", async () => {
      await held;
      return undefined;
    });
    await review().getByRole("radio", { name: "باسل" }).check();
    await review().getByRole("button", { name: TEXTS.en.actions.change }).click();
    await review().locator("[data-confirmation=change]").getByRole("button", { name: TEXTS.en.confirm, exact: true }).click();
    await review().getByText(TEXTS.en.uncertain).waitFor();
    assert.equal(await review().locator("[data-confirmation]").count(), 0);
    assert.equal(await review().getByRole("button", { name: TEXTS.en.actions.change }).isDisabled(), true);
    await s.shot("12-en-uncertain");
    releaseReview();
    await review().getByText(TEXTS.en.uncertain).waitFor({ state: "detached" });
    await s.release("resolution_apply");
    await s.release("conflicts_key_review");
    assert.deepEqual(await attributedTo(), ["دانة", "دانة", "دانة"]);
  });

  s.step("closing the docked review gives the list its four columns; the English log lists the four decisions", async () => {
    await card("all").getByRole("button").click();
    await main().locator("[data-card-list=all]").getByRole("button", { name: TEXTS.en.reviewButton }).waitFor(BACKEND);
    await page.locator("[data-review-dock]").getByRole("button", { name: TEXTS.en.close }).click();
    await page.locator("[data-review-dock]").waitFor({ state: "detached" });
    assert.equal(await page.locator("[data-columns]").getAttribute("data-columns"), "4");
    await page.waitForFunction((key) => document.activeElement?.getAttribute("data-key-button") === key, KEY);
    await s.shot("13-en-list");
    await page.getByRole("group", { name: "What to show" }).getByRole("button", { name: TEXTS.en.log }).click();
    const rows = logRows();
    await rows.nth(3).waitFor(BACKEND);
    assert.deepEqual(await rows.evaluateAll((list) => list.map((row) => row.children[3].textContent)), ["Replaced", "Revoked", "Revoked", "Resolved by your decision"]);
    await main().getByRole("button", { name: TEXTS.en.technical }).click();
    await s.shot("14-en-log");
    await s.switchLanguage();
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("the decided holder is removed: the decision is held because the number's contacts changed", async () => {
    // In Arabic again, the list shown, the decision attributing to دانة.
    await page.getByRole("group", { name: "ما يُعرض" }).getByRole("button", { name: TEXTS.ar.shared }).click();
    const listed = ok(await s.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 50 } }), "committed_contacts_page").rows;
    const id = (name) => listed.find((row) => row.display_name === name).contact_id;
    await changeContacts({ kind: "RemoveContact", contact_id: id("دانة") });
    await page.evaluate((key) => (window.location.hash = `#/conflicts/${key}`), KEY);
    const dock = page.locator("[data-review-dock]");
    await dock.getByText(`قرارك بشأن الرقم ${KEY} متوقف لأن جهات الاتصال التي تحمله تغيّرت.`, { exact: true }).waitFor(BACKEND);
    assert.equal(await dock.getByText("قواعد المطابقة", { exact: false }).count(), 0);
    await s.shot("15-held-holders-changed");
    await s.switchLanguage();
    await dock.getByText(`Your decision for ${KEY} is on hold because the contacts holding it changed.`, { exact: true }).waitFor(BACKEND);
    await s.shot("16-en-held-holders-changed");

    // A payment of the number in the transactions page's inspector tells the
    // same cause, read from the number's review; while that read is under
    // way, and when it fails, only that the decision is on hold.
    const inspected = (n) => page.locator(`[data-inspector] [data-inspector-detail="${n}"]`);
    /** The verdict of a decision on hold, of the cause shown (or any). */
    const verdict = (n, cause) => inspected(n).locator(`[data-verdict=needsReview]${cause ? `[data-hold-cause=${cause}]` : ""}`);
    const openPayment = (n) => page.evaluate((number) => (window.location.hash = `#/transactions?q=${number}&kind=transaction_exact`), n);
    const [first, second] = statementRecords(2).map((record) => record[1]);
    // The statement was saved behind the page's back: the page reads the
    // account afresh.
    await page.reload();
    await page.getByRole("navigation", { name: "Main navigation" }).waitFor(BACKEND);
    await openPayment(first);
    await verdict(first, "holders").waitFor(BACKEND);
    await verdict(first).getByText(TEXTS.en.heldForHolders, { exact: true }).waitFor();
    assert.equal(await inspected(first).getByText("Matching rules", { exact: false }).count(), 0);
    await s.shot("17-en-inspector-held-holders-changed");

    let releaseCause;
    const causeHeld = new Promise((resolve) => (releaseCause = resolve));
    await s.answer("conflicts_key_review", async () => {
      await causeHeld;
      return { error: { code: "INTERNAL", message: "The review could not be read." } };
    });
    await page.locator("[data-inspector]").getByRole("button", { name: TEXTS.en.close }).click();
    await openPayment(second);
    await verdict(second, "unknown").waitFor(BACKEND);
    await verdict(second).getByText(TEXTS.en.held, { exact: true }).waitFor();
    await s.shot("18-en-inspector-held-cause-loading");
    const failed = page.waitForResponse((response) => response.url().endsWith("/ipc/conflicts_key_review"));
    releaseCause();
    await failed;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    await verdict(second).getByText(TEXTS.en.held, { exact: true }).waitFor();
    assert.equal(await verdict(second).getAttribute("data-hold-cause"), "unknown");
    assert.equal(await inspected(second).getByText("Matching rules", { exact: false }).count(), 0);
    await s.release("conflicts_key_review");

    await s.switchLanguage();
    await page.locator("[data-inspector]").getByRole("button", { name: "إغلاق" }).click();
    await openPayment(first);
    await verdict(first, "holders").waitFor(BACKEND);
    await verdict(first).getByText(TEXTS.ar.heldForHolders, { exact: true }).waitFor();
    assert.equal(await inspected(first).getByText("قواعد المطابقة", { exact: false }).count(), 0);
    await s.shot("19-inspector-held-holders-changed");
    await s.answer("conflicts_key_review", () => ({ error: { code: "INTERNAL", message: "The review could not be read." } }));
    await page.locator("[data-inspector]").getByRole("button", { name: "إغلاق" }).click();
    await openPayment(second);
    await verdict(second, "unknown").getByText(TEXTS.ar.held, { exact: true }).waitFor(BACKEND);
    assert.equal(await inspected(second).getByText("قواعد المطابقة", { exact: false }).count(), 0);
    await s.shot("20-inspector-held-cause-failed");
    await s.release("conflicts_key_review");

    assert.deepEqual(s.pageErrors, []);
  });

  s.step("with the decided holder the only one left, the held decision offers to re-confirm her and no other contact", async () => {
    // دانة restored (her decision stays on hold), then باسل removed.
    const removed = ok(await s.callWhenFree("committed_contacts_page", { filter: { removed: true }, page: { offset: 0, limit: 50 } }), "committed_contacts_page").rows;
    await changeContacts({ kind: "RestoreContact", contact_id: removed.find((row) => row.display_name === "دانة").contact_id });
    const listed = ok(await s.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 50 } }), "committed_contacts_page").rows;
    await changeContacts({ kind: "RemoveContact", contact_id: listed.find((row) => row.display_name === "باسل").contact_id });
    await page.evaluate((key) => (window.location.hash = `#/conflicts/${key}`), KEY);
    await page.reload();
    const dock = page.locator("[data-review-dock]");
    for (const language of ["ar", "en"]) {
      if (language === "en") await s.switchLanguage();
      await dock.getByText(ONE_LEFT[language], { exact: true }).waitFor(BACKEND);
      assert.deepEqual(await dock.locator("[data-action]").evaluateAll((buttons) => buttons.map((button) => button.dataset.action)), ["reconfirm", "revoke"]);
      // Held, it still needs re-confirmation, with its holder.
      await counted("review", 1);
      await s.shot(language === "ar" ? "20b-held-one-holder-left" : "20c-en-held-one-holder-left");
    }
    await s.switchLanguage();
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("no one holds the number any more: its row, state and headline say so and what its decision waits for, only a revoke offered", async () => {
    const listed = ok(await s.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 50 } }), "committed_contacts_page").rows;
    await changeContacts({ kind: "RemoveContact", contact_id: listed.find((row) => row.display_name === "دانة").contact_id });
    // Changed behind the page's back: the page reads the area afresh.
    await page.evaluate((key) => (window.location.hash = `#/conflicts/${key}`), KEY);
    await page.reload();
    const dock = page.locator("[data-review-dock]");
    for (const language of ["ar", "en"]) {
      if (language === "en") await s.switchLanguage();
      const t = NO_HOLDER[language];
      await dock.getByText(t.waiting, { exact: true }).waitFor(BACKEND);
      // Not shown as needing re-confirmation: its state says that no one
      // holds it and that its decision waits.
      await dock.locator("[data-standing=waiting]").getByText(t.standingWaiting, { exact: true }).waitFor();
      assert.equal(await dock.locator("[data-match-status=needsReview]").count(), 0);
      await dock.getByText(t.contacts, { exact: true }).waitFor();
      await dock.locator("section[aria-labelledby=holders-title]").getByText(t.none, { exact: true }).waitFor();
      assert.deepEqual(await dock.locator("[data-action]").evaluateAll((buttons) => buttons.map((button) => button.dataset.action)), ["revoke"]);
      await dock.getByRole("button", { name: TEXTS[language].actions.revoke, exact: true }).waitFor();
      // No contact to choose: nothing is said of choosing one.
      assert.equal(await dock.getByText(t.neverByName, { exact: true }).count(), 0);
      // Its three payments are unmatched.
      await dock.locator("[data-section=affected] [data-match-status=unmatched]").nth(2).waitFor(BACKEND);
      // It cannot be re-confirmed: counted and listed among all numbers only.
      for (const [cardId, n] of [["decision", 0], ["review", 0], ["resolved", 0], ["all", 1]]) await counted(cardId, n);
      await card("review").getByRole("button").click();
      await main().locator("[data-card-list=review]").getByText(TEXTS[language].nothingHere, { exact: true }).waitFor(BACKEND);
      await expectNoHolderRow("all", t.standingWaiting, t.removed);
      assert.equal(await keyRow().getByText(t.reconfirm, { exact: true }).count(), 0);
      await s.shot(language === "ar" ? "21-no-holder-left" : "22-en-no-holder-left");
    }
    // The overview counts as the cards do: nothing to re-confirm, and no
    // number awaiting a decision.
    await page.evaluate(() => (window.location.hash = "#/"));
    await main().locator("[data-attention=all-clear]").waitFor(BACKEND);
    for (const item of ["decision", "review"]) assert.equal(await main().locator(`[data-attention=${item}]`).count(), 0, item);
    await s.shot("22b-en-overview-no-holder-left");
    await page.evaluate((key) => (window.location.hash = `#/conflicts/${key}`), KEY);
    await dock.getByText(NO_HOLDER.en.waiting, { exact: true }).waitFor(BACKEND);
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("the revoke's question counts no transaction that changes and the three that stay unmatched, in Arabic and English", async () => {
    const dock = page.locator("[data-review-dock]");
    for (const language of ["en", "ar"]) {
      if (language === "ar") await s.switchLanguage();
      const t = NO_HOLDER[language];
      await dock.getByRole("button", { name: TEXTS[language].actions.revoke, exact: true }).click();
      const confirmation = review().locator("[data-confirmation=revoke]");
      await confirmation.getByRole("heading", { name: t.question }).waitFor();
      assert.deepEqual(await impactRows(confirmation), [
        [TEXTS[language].willChange, "0"],
        [TEXTS[language].stayUnmatched, "3"],
      ]);
      await confirmation.getByText(t.revokeDetail, { exact: true }).waitFor();
      assert.equal(await confirmation.getByText(t.returnDetail, { exact: true }).count(), 0);
      // The screenshot once the confirmation has risen into place.
      await page.waitForFunction(() => document.getAnimations().every((a) => a.animationName !== "panel-enter" || a.playState === "finished"));
      await s.shot(language === "en" ? "23-en-revoke-no-holder" : "24-revoke-no-holder");
      await confirmation.getByRole("button", { name: t.cancel, exact: true }).click();
      await review().locator("[data-confirmation]").waitFor({ state: "detached" });
    }
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("revoked, the done box counts none changed and three unmatched; the number stays listed as the record of the revoked decision, nothing left to do", async () => {
    const dock = page.locator("[data-review-dock]");
    await s.switchLanguage();
    await decide(TEXTS.en, { action: "revoke", question: NO_HOLDER.en.question, changed: 0, unmatched: 3 });
    for (const language of ["en", "ar"]) {
      if (language === "ar") await s.switchLanguage();
      const t = NO_HOLDER[language];
      await dock.getByText(t.revoked, { exact: true }).waitFor(BACKEND);
      const done = dock.locator("[data-outcome=applied]");
      assert.equal(await done.locator("[data-field=changed]").textContent(), `${TEXTS[language].changed}: 0`);
      assert.equal(await done.locator("[data-field=unmatched]").textContent(), `${TEXTS[language].stayUnmatched}: 3`);
      await dock.getByText(t.noAction, { exact: true }).waitFor();
      for (const [cardId, n] of [["review", 0], ["all", 1]]) await counted(cardId, n);
      await expectNoHolderRow("all", t.revokedName, t.removed);
      await keyRow().locator("[data-standing=revokedRecord]").getByText(t.standingRevoked, { exact: true }).waitFor();
      await s.shot(language === "en" ? "25-en-revoked-no-holder" : "26-revoked-no-holder");
    }
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("a number never decided whose holder is removed: its review by its address says that no contact holds it and nothing is to decide", async () => {
    const listed = ok(await s.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 50 } }), "committed_contacts_page").rows;
    await changeContacts({ kind: "RemoveContact", contact_id: listed.find((row) => row.display_name === "أمل").contact_id });
    await page.evaluate((key) => (window.location.hash = `#/conflicts/${key}`), LONE);
    const dock = page.locator("[data-review-dock]");
    for (const language of ["ar", "en"]) {
      if (language === "en") await s.switchLanguage();
      const t = NEVER_DECIDED[language];
      await dock.getByText(t.headline, { exact: true }).waitFor(BACKEND);
      await dock.locator("[data-standing=nothingToDecide]").getByText(t.standing, { exact: true }).waitFor();
      assert.equal(await dock.getByText(t.decision, { exact: true }).count(), 0, "not as needing a decision");
      await dock.getByText(NO_HOLDER[language].contacts, { exact: true }).waitFor();
      await dock.getByText(NO_HOLDER[language].noAction, { exact: true }).waitFor();
      assert.equal(await dock.getByText(NO_HOLDER[language].neverByName, { exact: true }).count(), 0);
      await s.shot(language === "en" ? "28-en-never-decided-no-holder" : "27-never-decided-no-holder");
    }
    assert.deepEqual(s.pageErrors, []);
  });
});
