// Browser test of the contacts area against the real backend, in Chromium
// through the headless host, first in Arabic and then in English, on one
// workspace whose data is set up through the commands: a phone's contact
// file of 300 cards (numbers written in every usual form: with the country
// prefix and separators, with 00970, in Arabic-Indic digits, in
// parentheses; two numbers held by two cards each, service codes, numbers
// that are not valid, cards with several numbers and one without a name)
// and a statement of 8,000 payments from one payer's number.
//
// Arabic: the list and its count; the search by a name and by one number in
// four written forms, a 130-character text kept to 128; the four filters
// (the two exclusive toggles and the flag choice); a contact's panel at its
// own route (#/contacts/<id>; a segment that is not a contact id opens
// none) with its phones, their states, a shared number's holders and the
// link to its decision, the imported card's evidence; the notices while the
// rules require re-evaluation; then every
// correction through its previewed change: rename, add a number that
// another contact holds (which needs "أفهم أن هذا الرقم مشترك"), replace
// and remove a number, remove the contact and restore it, add a contact,
// the quick edit's three changes run as one staged sequence of three steps,
// the selected contacts removed (the toast, the removed contacts list, a
// restore from the list), and the change history with a batch's detail.
// In both languages a shared number's two holders are removed together from
// the selection bar: once the removal is saved they leave the selection, so
// no bar stands behind the done sheet or after it; and a selection whose
// contact was removed in another window is refused in a removal's words.
// While the payer's removal (8,000 linked payments) runs, the page is
// locked, and a statement deletion confirmed in a second tab on the import
// history is refused with "توجد عملية أخرى جارية. أنهِها أو ألغِها ثم أعد
// المحاولة."; the removal still ends applied. "Remove all contacts" shows
// its phrase, which with a trailing blank keeps the confirmation disabled.
// English: the list, a search, a filter, the panel (docked, then as a sheet
// on a narrower window), a rename and a quick edit of two steps, and
// "Remove all contacts" confirmed with its phrase typed exactly: the list
// is then empty. Screenshots go to <out>/contacts-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, ok } from "./harness.mjs";
import { importContacts, importStatement, statementRecords, workbookOf } from "./workbook.mjs";

const s = new Session("contacts");
let page;
const PAYMENTS = 8000;
const PAYER = "0521234567";
const CARDS = 300;

// ----- the contact file -----

const FIRST = ["أحمد", "محمد", "سارة", "ليلى", "يوسف", "مريم", "خالد", "نور", "Adam", "Rana", "Sami", "Hala"];
const LAST = ["حداد", "خوري", "نصار", "عودة", "Haddad", "Khoury"];
const arabicDigits = (text) => text.replace(/[0-9]/g, (digit) => String.fromCharCode(0x0660 + Number(digit)));

/** Card i's number in one of the written forms a phone exports; the
 * phone rules take the first four (those with a space or parentheses, or
 * in Arabic-Indic digits, are kept as written and flagged). */
function written(i) {
  const local = `059${String(10000000 + i).slice(1)}`; // 059 and seven digits
  const nine = local.slice(1);
  switch (i % 6) {
    case 0:
      return local;
    case 1:
      return `${local.slice(0, 3)}-${local.slice(3, 6)}-${local.slice(6)}`;
    case 2:
      return `00970${nine}`;
    case 3:
      return `+972${nine}`;
    case 4:
      return arabicDigits(local);
    default:
      return `(${local.slice(0, 3)}) ${local.slice(3, 6)}-${local.slice(6)}`;
  }
}

// A name of 118 characters, as an organisation's card may carry.
const LONG_NAME = "مؤسسة الأمل للتجارة العامة والمقاولات والاستيراد والتصدير فرع مدينة نابلس الجديدة قرب دوار الشهداء مكتب رقم اثنين ١٢٣٤";

const SPECIAL = [
  // [name, numbers]
  ["Payer Salem", [PAYER]],
  ["رامي", ["0537770001"]],
  ["رامي الثاني", ["053-777-0001"]],
  ["Tala", ["0537770002"]],
  ["Tala Twin", ["+972537770002"]],
  ["خدمة الرصيد", ["*100#"]],
  [LONG_NAME, ["1234"]],
  ["Broken One", ["12ab"]],
  ["Abroad", ["+1 202 555 0100"]],
  ["Three Numbers", ["0541110001", "0541110002", "054-111-0003"]],
  ["", ["0541110009"]],
];

function card(name, numbers) {
  const lines = ["BEGIN:VCARD", "VERSION:2.1"];
  if (name !== "") lines.push(`N;CHARSET=UTF-8:;${name};;;`, `FN;CHARSET=UTF-8:${name}`);
  // A value that is not ASCII says its character set, as phones write it.
  numbers.forEach((number, index) => lines.push(`TEL;${index === 0 ? "CELL" : "HOME"}${/^[\x20-\x7e]*$/.test(number) ? "" : ";CHARSET=UTF-8"}:${number}`));
  lines.push("END:VCARD");
  return lines.join("\r\n");
}

function contactFile() {
  const cards = SPECIAL.map(([name, numbers]) => card(name, numbers));
  for (let i = cards.length; i < CARDS; i += 1) cards.push(card(`${FIRST[i % FIRST.length]} ${LAST[i % LAST.length]} ${i}`, [written(i)]));
  return cards.join("\r\n") + "\r\n";
}

// ----- texts -----

const TEXTS = {
  ar: {
    area: "جهات الاتصال",
    search: "ابحث بالاسم أو رقم الهاتف",
    searchRemoved: "ابحث في جهات الاتصال المُزالة بالاسم",
    helpRemoved: "يُبحث في جهات الاتصال المُزالة ببداية الاسم، لا برقم الهاتف.",
    removeContacts: "إزالة جهات الاتصال",
    count: (n) => `${n.toLocaleString("en-US")} جهة اتصال`,
    sharedOnly: "الأرقام المشتركة فقط",
    removed: "جهات الاتصال المُزالة",
    all: "كل الأرقام",
    invalid: "غير صالحة",
    service: "أرقام الخدمة",
    any: "كل المعلَّم",
    noMatch: "لا توجد جهة اتصال تطابق هذا البحث.",
    empty: "لا توجد جهات اتصال بعد. أضف جهة اتصال أو استورد ملف VCF 2.1.",
    details: "تفاصيل جهة الاتصال",
    // Two holders take the dual.
    holders: "جهتا اتصال تحملان هذا الرقم",
    staleContact: "تصنيفات الهواتف وبيانات المطابقة المعروضة سابقًا غير محدّثة. تُحدّث النتائج تلقائيًا.",
    openDecision: "فتح القرار",
    notUsable: "غير قابل للاستخدام",
    containsLetters: "يحتوي على أحرف",
    evidence: "أدلة الملف الأصلي",
    rename: "تعديل الاسم",
    addPhone: "إضافة رقم هاتف",
    phoneActions: "إجراءات رقم الهاتف",
    replacePhone: "استبدال رقم الهاتف",
    removePhone: "إزالة رقم الهاتف",
    contactActions: "إجراءات جهة الاتصال",
    removeContact: "إزالة جهة الاتصال",
    restoreContact: "استعادة جهة الاتصال",
    addContact: "إضافة جهة اتصال",
    editContact: "تعديل جهة الاتصال",
    removeAll: "إزالة جميع جهات الاتصال",
    contactName: "اسم جهة الاتصال",
    phoneField: "رقم الهاتف 1",
    previewChange: "معاينة التغيير",
    cancel: "إلغاء",
    back: "رجوع",
    saved: "حُفظ تغيير جهة الاتصال",
    viewActivity: "عرض السجل",
    sharedAck: "أفهم أن هذا الرقم مشترك",
    phraseLabel: "اكتب عبارة التأكيد",
    transactionsAffected: "الحركات المتأثرة",
    activity: "نشاط جهة الاتصال",
    showDetails: "عرض التفاصيل",
    noReevaluation: "لم يحتج هذا التغيير إلى إعادة حساب نتائج المطابقة.",
    anotherNumber: "رقم آخر",
    step: (n, m) => `تعديل (خطوة ${n} من ${m})`,
    selectAll: "تحديد كل جهات الاتصال في هذه الصفحة",
    select: (name) => `تحديد ${name}`,
    selected: (n) => (n === 1 ? "جهة اتصال واحدة محددة" : n === 2 ? "جهتا اتصال محددتان" : n % 100 >= 3 && n % 100 <= 10 ? `${n} جهات اتصال محددة` : `${n} جهة اتصال محددة`),
    unusableTitle: "هذا الرقم لا يمكن استخدامه في المطابقة",
    unusableAck: "أفهم أن هذا الرقم لن يُستخدم في المطابقة",
    unusableReplace: "معاملات الجهة المطابقة بالرقم الذي يحلّ محله ستصبح غير مطابقة.",
    tooLong: "طول هذا الاسم 130 حرفًا. استخدم 128 حرفًا على الأكثر؛ لم يُقتطع منه شيء.",
    noPrefix: "بلا مقدمة دولية",
    deleteSelected: "إزالة جهات الاتصال المحددة",
    clear: "مسح",
    selectionGone: "بعض جهات الاتصال المحددة مُزالة بالفعل أو لم تعد موجودة، فلم يتغير شيء. امسح التحديد ثم حدّد جهات الاتصال التي تريد إزالتها مجددًا.",
    newContactInputs: "راجع الاسم والأرقام. أدخل من رقم واحد إلى 20 رقمًا مختلفًا للجهة الجديدة.",
    deletedMany: "أُزيلت جهات الاتصال. أُعيدت مطابقة حركاتها كما عرضت المعاينة.",
    active: "نشطة",
    removedChip: "مُزالة",
    unnamed: "(بلا اسم)",
    linked: "هذه الجهة مرتبطة بـ",
    busyChange: "تستخدم عملية أخرى مساحة العمل. حاول بعد انتهائها.",
    close: "إغلاق",
    deleteStatementMenu: "حذف الكشف…",
    deleteStatement: "حذف الكشف",
    backupFirst: "إنشاء نسخة احتياطية مشفّرة أولًا",
    busyDeletion: "توجد عملية أخرى جارية. أنهِها أو ألغِها ثم أعد المحاولة.",
    history: "الاستيراد",
  },
  en: {
    area: "Contacts",
    search: "Search by name or phone number",
    searchRemoved: "Search removed contacts by name",
    helpRemoved: "Removed contacts are found by the start of their name, not by phone number.",
    removeContacts: "Remove contacts",
    count: (n) => `${n.toLocaleString("en-US")} contact${n === 1 ? "" : "s"}`,
    sharedOnly: "Shared numbers only",
    removed: "Removed contacts",
    all: "All numbers",
    invalid: "Invalid",
    service: "Service numbers",
    any: "Any flagged",
    noMatch: "No contact matches this search.",
    empty: "No contacts yet. Add a contact or import a VCF 2.1 file.",
    details: "Contact details",
    holders: "2 contacts have this number",
    openDecision: "Open the decision",
    notUsable: "Not usable",
    containsLetters: "Contains letters",
    evidence: "Original file evidence",
    rename: "Rename contact",
    addPhone: "Add phone number",
    phoneActions: "Phone number actions",
    replacePhone: "Replace phone number",
    removePhone: "Remove phone number",
    contactActions: "Contact actions",
    removeContact: "Remove contact",
    restoreContact: "Restore contact",
    addContact: "Add contact",
    editContact: "Edit contact",
    removeAll: "Remove all contacts",
    contactName: "Contact name",
    phoneField: "Phone number 1",
    previewChange: "Preview change",
    cancel: "Cancel",
    back: "Back",
    saved: "Contact change saved",
    viewActivity: "View activity",
    sharedAck: "I understand this number is shared",
    phraseLabel: "Type the confirmation phrase",
    transactionsAffected: "Transactions affected",
    activity: "Contact activity",
    showDetails: "Show details",
    noReevaluation: "This change did not need the matching results to be worked out again.",
    anotherNumber: "Another number",
    step: (n, m) => `Edit (step ${n} of ${m})`,
    selectAll: "Select all contacts on this page",
    select: (name) => `Select ${name}`,
    selected: (n) => `${n} contact${n === 1 ? "" : "s"} selected`,
    unusableTitle: "This number cannot be used for matching",
    unusableAck: "I understand that this number will not be used for matching",
    unusableReplace: "The contact's transactions matched by the number it replaces would become unmatched.",
    tooLong: "This name is 130 characters long. Use at most 128 characters; nothing was cut.",
    deleteSelected: "Remove the selected contacts",
    clear: "Clear",
    selectionGone: "Some of the selected contacts are already removed or no longer exist, so nothing was changed. Clear the selection, then select the contacts to remove again.",
    newContactInputs: "Check the name and phone inputs. Provide 1 to 20 distinct numbers for a new contact.",
    deletedMany: "Contacts removed. Their transactions were matched again as the preview showed.",
    active: "Active",
    removedChip: "Removed",
    unnamed: "(no name)",
    busyChange: "Another operation is using the workspace. Try again when it finishes.",
    close: "Close",
  },
};

// ----- helpers -----

const main = () => page.getByRole("main");
const dock = () => page.locator("[data-contact-dock]");
const dialog = () => page.getByRole("dialog");
const isolated = (text) => text.replace(/[\u2066-\u2069]/g, "");

async function contactsWhere(filter) {
  return ok(await s.callWhenFree("committed_contacts_page", { filter, page: { offset: 0, limit: 200 } }), "committed_contacts_page");
}

async function contactNamed(name, filter = {}) {
  const found = (await contactsWhere({ ...filter, query: name })).rows.find((row) => row.display_name === name);
  assert.ok(found, `a contact named ${name}`);
  return found;
}

/** The list's count once the list has settled. */
async function listedCount() {
  await page.locator("[data-contacts-state=ready]").waitFor(BACKEND);
  const counted = page.locator("[data-contact-count]");
  if ((await counted.count()) === 0) return null;
  return Number(await counted.getAttribute("data-contact-count"));
}

/** Waits until the list, settled, counts `n` contacts. */
/** Waits for the list to count `n` contacts with its first page's rows drawn
 * (a reload after a revision change draws placeholder rows meanwhile). */
async function listCounts(n) {
  await page.waitForFunction(
    (count) =>
      document.querySelector("[data-contacts-state=ready]") !== null &&
      document.querySelector(`[data-contact-count="${count}"]`) !== null &&
      (count === 0 || document.querySelectorAll("[data-contacts-list] tbody tr").length === Math.min(count, 25)),
    n,
    BACKEND,
  );
}

async function searchFor(t, text) {
  const field = main().getByLabel(t.search);
  // Right after a language switch the list may still be drawing itself again
  // with the search it had; typing again once it has settled keeps the text.
  for (let attempt = 0; attempt < 20; attempt++) {
    await field.fill(text);
    if ((await field.inputValue()) === text) break;
    await page.waitForTimeout(100);
  }
  assert.equal(await field.inputValue(), text, "the search field holds the text typed");
  await field.press("Enter");
}

async function openContact(id) {
  await main().locator(`[data-contact-button="${id}"]`).click();
  await page.locator(`[data-contact-detail="${id}"]`).waitFor(BACKEND);
}

const review = () => page.locator("[data-review-phase=review]");
const previewButton = () => page.locator("[data-panel-flow]").getByRole("button", { name: /^(معاينة التغيير|Preview change)$/ });

/** A 130-character name in the flow's name field: its counter and message
 * say how long it is, the preview stays disabled, and the field keeps every
 * character (the last word "الجنيني" whole). */
async function refusedLongName(texts, flow, preview) {
  const long = `${"ن".repeat(122)} الجنيني`;
  assert.equal([...long].length, 130);
  const field = flow.getByLabel(texts.contactName);
  await field.fill(long);
  assert.equal(await field.inputValue(), long, "nothing is cut");
  await flow.locator("[data-name-limit=over]").getByText(texts.tooLong).waitFor();
  assert.equal(isolated(await flow.locator("[data-name-counter]").innerText()), "130 / 128");
  assert.equal(await preview().isDisabled(), true, "a name over the limit is not sent");
}

/** The review of `kind` (ReplacePhone or AddPhone) of the panel's first
 * number with `typed`, which the rules cannot use: the notice at its top
 * names it and its reason, and confirming waits for the acknowledgement. */
async function unusableReview(texts, detail, kind, typed) {
  if (kind === "ReplacePhone") {
    await detail().locator("[data-phone]").first().getByRole("button", { name: texts.phoneActions }).click();
    await page.getByRole("menuitem", { name: texts.replacePhone }).click();
  } else {
    await detail().getByRole("button", { name: texts.addPhone }).click();
  }
  const flow = page.locator(`[data-panel-flow=${kind}]`);
  await flow.getByLabel(texts.phoneField).fill(typed);
  await previewInPanel(texts);
  const notice = review().locator("[data-unusable-notice]");
  await notice.waitFor();
  await review().getByText(texts.unusableTitle).waitFor();
  if (kind === "ReplacePhone") await notice.getByText(texts.unusableReplace).waitFor();
  // The notice stands above the impact rows, in view without scrolling.
  const [top, impact] = await Promise.all([notice.boundingBox(), review().locator("li").first().boundingBox()]);
  assert.ok(top.y < impact.y, "the notice is above the impact rows");
  const confirm = review().getByRole("button", { name: kind === "ReplacePhone" ? texts.replacePhone : texts.addPhone, exact: true });
  assert.equal(await confirm.isDisabled(), true, "not before the acknowledgement");
  await review().getByRole("checkbox", { name: texts.unusableAck }).check();
  assert.equal(await confirm.isDisabled(), false);
  await review().getByRole("checkbox", { name: texts.unusableAck }).uncheck();
  await notice.scrollIntoViewIfNeeded();
}

/**
 * Confirms the change shown for review (its confirm button reads `label`)
 * and waits for its result. A confirmation that meets a read of the page's
 * own holding the workspace is refused (WORKSPACE_BUSY: the flow shows it
 * refused); `again` then brings the review back, as often as it takes, up
 * to four times in all. Answers the confirmation's job handle.
 */
async function confirmChange(label, again, result = "applied") {
  for (let attempt = 0; attempt < 4; attempt += 1) {
    const response = page.waitForResponse((reply) => reply.url().endsWith("/ipc/contact_change_confirm"));
    await review().getByRole("button", { name: label, exact: true }).click();
    const envelope = await (await response).json();
    if (envelope.ok) {
      await page.locator(`[data-review-phase=result] [data-outcome=${result}]`).waitFor(BACKEND);
      return envelope.ok.handle;
    }
    assert.equal(envelope.error?.code, "WORKSPACE_BUSY", JSON.stringify(envelope));
    await page.locator("[data-review-phase=result] [data-outcome=failed]").waitFor(BACKEND);
    await again();
  }
  assert.fail("the workspace stayed busy");
}

/** The panel's flow back from a refused confirmation: its form, preview. */
function panelAgain(t, automatic = false) {
  return async () => {
    await page.getByRole("button", { name: t.back, exact: true }).click();
    if (!automatic) await page.locator("[data-panel-flow]").getByRole("button", { name: t.previewChange }).click();
    await review().waitFor(BACKEND);
  };
}

async function previewInPanel(t) {
  await page.locator("[data-panel-flow]").getByRole("button", { name: t.previewChange }).click();
  await review().waitFor(BACKEND);
}

/** The result's primary button, then the panel's detail of `id` again. */
async function viewActivity(t, id) {
  await page.getByRole("button", { name: t.viewActivity }).click();
  await page.locator(`[data-contact-detail="${id}"]`).waitFor(BACKEND);
}

async function impactOf(t, label) {
  return (await review().locator("li").filter({ hasText: label }).locator("bdi").first().textContent()).trim();
}

/**
 * The tester's walk: `number`'s two holders found by a search, both ticked,
 * removed together from the selection bar and confirmed, and the done sheet
 * closed by its close button. The removed contacts leave the selection once
 * the removal is saved: no bar stands behind the done sheet, none is left
 * after it, and no removal is offered; the list counts none.
 */
async function removeBothHolders(texts, number, shot) {
  await searchFor(texts, number);
  await listCounts(2);
  const boxes = main().locator("[data-contacts-list] tbody input[type=checkbox]");
  await boxes.nth(0).check();
  await boxes.nth(1).check();
  const bar = main().locator("[data-selection-bar]");
  assert.equal(isolated(await bar.locator("span").first().innerText()), texts.selected(2));
  await bar.getByRole("button", { name: texts.deleteSelected }).click();
  await review().waitFor(BACKEND);
  // The sheet is named for the two contacts it removes.
  await page.getByRole("dialog", { name: texts.removeContacts, exact: true }).waitFor();
  await confirmChange(texts.deleteSelected, async () => {
    throw new Error("the removal was refused while the workspace was busy");
  });
  await page.waitForFunction(() => document.querySelector("[data-selection-bar]") === null, null, { timeout: 5000 }).catch(() => {});
  await shot("done");
  assert.equal(await page.locator("[data-selection-bar]").count(), 0, "no selection bar behind the done sheet");
  await dialog().getByRole("button", { name: texts.close, exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  await listCounts(0);
  assert.equal(isolated(await main().locator("[data-contact-count]").innerText()), texts.count(0));
  assert.equal(await page.locator("[data-selection-bar]").count(), 0, "no selection is left");
  assert.equal(await page.getByRole("button", { name: texts.deleteSelected }).count(), 0, "no removal is offered");
  await shot("closed");
}

/**
 * A selection whose contact `name` was removed elsewhere (in another window
 * of the workspace, through the commands): its removal is refused in a
 * removal's words, never in a new contact's; the bar's "Clear" then empties
 * the selection.
 */
async function removalOfRemovedSelection(texts, name, shot) {
  const contact = await contactNamed(name);
  await searchFor(texts, name);
  await listCounts(1);
  await main().getByRole("checkbox", { name: texts.select(name), exact: true }).check();
  const bar = main().locator("[data-selection-bar]");
  assert.equal(isolated(await bar.locator("span").first().innerText()), texts.selected(1));
  const outcome = await s.changeContacts({ kind: "RemoveContact", contact_id: contact.contact_id });
  assert.equal(outcome.state, "Applied", JSON.stringify(outcome));
  // The page learns the workspace's new revision from its rule state's next
  // read (every 2 s), as it would after a change in another window; the
  // flows that preview at that revision wait for it.
  const { revision } = ok(await s.callWhenFree("reevaluation_state", {}), "reevaluation_state");
  await page.waitForResponse(async (reply) => reply.url().endsWith("/ipc/reevaluation_state") && (await reply.json().catch(() => null))?.ok?.revision === revision, BACKEND);
  await bar.getByRole("button", { name: texts.deleteSelected }).click();
  const flow = dialog().locator("[data-change-flow=RemoveContacts][data-flow-phase=form]");
  await flow.getByText(texts.selectionGone, { exact: true }).waitFor(BACKEND);
  assert.equal(await dialog().getByText(texts.newContactInputs).count(), 0, "not a new contact's message");
  await shot("refused");
  await flow.getByRole("button", { name: texts.cancel, exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  await bar.getByRole("button", { name: texts.clear, exact: true }).click();
  assert.equal(await page.locator("[data-selection-bar]").count(), 0);
}

let statementId = null;
let payer = null;

describe("the contacts area", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    const contacts = join(s.dataDir, "phone-contacts.vcf");
    writeFileSync(contacts, contactFile());
    await importContacts(s, contacts);
    const records = statementRecords(PAYMENTS, { first: 7100001 });
    const path = join(s.dataDir, "statement.xlsx");
    writeFileSync(path, workbookOf(records));
    await importStatement(s, path);
    const history = ok(await s.callWhenFree("history_imports_page", { filter: { sort: "newest", include_voided: true }, page: { offset: 0, limit: 10 } }), "history_imports_page");
    statementId = history.rows.find((row) => row.source_kind === "TransactionsXlsx").import_id;
    payer = await contactNamed("Payer Salem");
  });
  after(async () => {
    await s.stop();
  });

  const t = TEXTS.ar;
  const shot = (name) => s.shot(`ar-${name}`);

  s.step("ar: the list counts every contact, 25 a page, right to left", async () => {
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).getByRole("link", { name: t.area }).click();
    await listCounts(CARDS);
    assert.deepEqual(await s.documentDir(), ["rtl", "ar"]);
    assert.equal(isolated(await main().locator("[data-contact-count]").innerText()), t.count(CARDS));
    // The first page's 25 rows, waited for again: a write of the import's
    // end may make the list reload meanwhile (its placeholders stand in
    // until then), and may do so just after a look that found them.
    await listCounts(CARDS);
    // Two cards without a name (one of the file's) read "(no name)"; the
    // shared numbers are drawn in amber.
    await shot("01-list");
  });

  s.step("ar: the search finds a name and one number in any written form; the text keeps 128 characters", async () => {
    await searchFor(t, "رامي");
    await listCounts(2);
    // One number, four ways: local, international with separators,
    // 00970, Arabic-Indic digits; each finds the card whose number it is
    // and no other.
    const target = 19; // stored as 059-000-0019
    const local = `059${String(10000000 + target).slice(1)}`;
    for (const text of [local, `+972 ${local.slice(1, 3)}-${local.slice(3, 6)} ${local.slice(6)}`, `00970${local.slice(1)}`, arabicDigits(local)]) {
      await searchFor(t, text);
      await listCounts(1);
      assert.match(await main().locator("[data-contact-button]").innerText(), / 19$/);
    }
    await shot("02-search-number");
    // The card stored without a name reads "(no name)" in the screen's words.
    await searchFor(t, "0541110009");
    await listCounts(1);
    assert.equal(await main().locator("[data-contact-button]").innerText(), t.unnamed);
    // A digit run inside numbers (four digits or more).
    await searchFor(t, "7770");
    await listCounts(4);
    await searchFor(t, "لا أحد بهذا الاسم");
    await main().getByText(t.noMatch).waitFor(BACKEND);
    const field = main().getByLabel(t.search);
    await field.fill("");
    await field.pressSequentially("ع".repeat(130), { delay: 0 });
    assert.equal(Array.from(await field.inputValue()).length, 128);
    await searchFor(t, "");
    await listCounts(CARDS);
  });

  s.step("ar: the four filters: shared numbers only and removed contacts exclude each other; the flags are one choice", async () => {
    const toggle = (name) => main().getByRole("button", { name, exact: true });
    await toggle(t.sharedOnly).click();
    // The two numbers held by two cards each: four contacts.
    await listCounts(4);
    assert.equal(await toggle(t.sharedOnly).getAttribute("aria-pressed"), "true");
    await shot("03-shared");
    await toggle(t.removed).click();
    assert.equal(await toggle(t.sharedOnly).getAttribute("aria-pressed"), "false");
    assert.equal(await toggle(t.removed).getAttribute("aria-pressed"), "true");
    await main().getByText(t.noMatch).waitFor(BACKEND);
    await toggle(t.removed).click();
    await listCounts(CARDS);
    await toggle(t.service).click();
    await listCounts(2);
    assert.equal(await main().locator("[data-flag-chip=service]").count(), 2);
    await toggle(t.invalid).click();
    assert.equal(await toggle(t.service).getAttribute("aria-pressed"), "false");
    const invalid = await contactsWhere({ phone_flag: "invalid" });
    await listCounts(invalid.count);
    await shot("04-invalid");
    await toggle(t.any).click();
    await listCounts(invalid.count + 2);
    await toggle(t.any).click();
    assert.equal(await toggle(t.all).getAttribute("aria-pressed"), "true");
    await listCounts(CARDS);
  });

  s.step("ar: beside the docked panel a long name keeps its room, whole on hover and focus, and its row's actions are a menu inside the list", async () => {
    const long = await contactNamed(LONG_NAME);
    await searchFor(t, "مؤسسة الأمل");
    await listCounts(1);
    await openContact(long.contact_id);
    const row = main().locator("[data-contacts-list] tbody tr").first();
    const name = row.locator(`[data-contact-button="${long.contact_id}"]`);
    // Two lines at most, not a word a line; the whole name on hover.
    const box = await name.boundingBox();
    const line = await name.evaluate((element) => parseFloat(getComputedStyle(element).lineHeight));
    assert.ok(box.height <= 2 * line + 8, `the name takes ${box.height}px, lines of ${line}px`);
    assert.equal(await name.getAttribute("title"), LONG_NAME);
    // Focused, it shows the whole name.
    await name.focus();
    await page.waitForFunction((id) => document.querySelector(`[data-contact-button="${id}"]`).getBoundingClientRect().height > 2 * parseFloat(getComputedStyle(document.querySelector(`[data-contact-button="${id}"]`)).lineHeight) + 8, long.contact_id);
    // The narrow list keeps the row's actions in a menu inside it.
    const list = await main().locator("[data-contacts-list]").boundingBox();
    const menu = row.locator(`[data-row-menu="${long.contact_id}"]`);
    const menuBox = await menu.boundingBox();
    assert.ok(menuBox.x >= list.x - 1 && menuBox.x + menuBox.width <= list.x + list.width + 1, `the row's actions lie inside the list: ${JSON.stringify({ list, menuBox })}`);
    await menu.click();
    await page.getByRole("menuitem", { name: t.removeContact }).waitFor();
    await page.getByRole("menuitem", { name: t.editContact }).waitFor();
    await shot("04b-long-name-docked");
    await page.keyboard.press("Escape");
    await page.getByRole("menuitem", { name: t.removeContact }).waitFor({ state: "detached" });
    await dock().getByRole("button", { name: t.close }).click();
    await page.waitForFunction(() => document.querySelector("[data-contact-dock]") === null, null, BACKEND);
    await searchFor(t, "");
    await listCounts(CARDS);
  });

  s.step("ar: a contact's panel at its own route shows its phones, their states, a shared number's holders and the card's evidence", async () => {
    const rami = await contactNamed("رامي");
    await searchFor(t, "رامي");
    await listCounts(2);
    await openContact(rami.contact_id);
    assert.ok(page.url().endsWith(`#/contacts/${rami.contact_id}`));
    const detail = page.locator(`[data-contact-detail="${rami.contact_id}"]`);
    await detail.locator("[data-phones-current=true]").or(page.locator(`[data-contact-detail="${rami.contact_id}"][data-phones-current=true]`)).waitFor(BACKEND);
    assert.equal(await detail.locator("[data-phone-shown]").first().innerText(), "0537770001");
    await detail.getByText(t.holders).waitFor();
    assert.equal(await detail.getByRole("link", { name: t.openDecision }).getAttribute("href"), "#/conflicts/0537770001");
    await detail.getByText(t.active, { exact: true }).waitFor();
    await detail.locator("[data-evidence] summary").click();
    // The properties as written (the rows drawn as placeholders until read).
    await detail.locator("[data-card-properties] tbody tr", { hasText: "TEL" }).first().waitFor(BACKEND);
    await detail.locator("[data-card-appearances]", { hasText: "phone-contacts.vcf" }).waitFor(BACKEND);
    await shot("05-detail-shared");
    // While the rules require re-evaluation (the backend's answer replaced:
    // a workspace with current rules cannot reach that state on cue) the
    // list warns that phone search is unavailable, the panel that its
    // classifications are out of date, and no number is marked shared.
    const rules = ok(await s.callWhenFree("reevaluation_state", {}), "reevaluation_state");
    await s.answer("reevaluation_state", () => ({ ok: { ...rules, reevaluation_required: true } }));
    await main().locator("[data-notice=stale-search]").waitFor(BACKEND);
    await detail.getByText(t.staleContact).waitFor(BACKEND);
    assert.equal(await detail.getByText(t.holders).count(), 0);
    await shot("05b-rules-stale");
    await s.release("reevaluation_state");
    await main().locator("[data-notice=stale-search]").waitFor({ state: "detached", ...BACKEND });
    await detail.getByText(t.holders).waitFor(BACKEND);
    // A number that is not usable: its raw value, the chip and its reason.
    const broken = await contactNamed("Broken One");
    await page.evaluate((id) => (window.location.hash = `#/contacts/${id}`), broken.contact_id);
    const brokenDetail = page.locator(`[data-contact-detail="${broken.contact_id}"]`);
    await brokenDetail.getByText(t.notUsable).waitFor(BACKEND);
    await brokenDetail.getByText(t.containsLetters).waitFor();
    assert.equal(await brokenDetail.locator("[data-phone-shown]").innerText(), "12ab");
    await shot("06-detail-not-usable");
    // Segments that are not contact ids open no panel.
    for (const segment of ["abc", "0", "-4"]) {
      await page.evaluate((hash) => (window.location.hash = hash), `#/contacts/${segment}`);
      await page.waitForFunction(() => document.querySelector("[data-contact-detail]") === null && document.querySelector("[data-contact-dock]") === null, null, BACKEND);
    }
    await searchFor(t, "");
    await listCounts(CARDS);
  });

  s.step("ar: a rename, a number another contact holds (with the shared acknowledgement), a replaced and a removed number", async () => {
    const tala = await contactNamed("Tala");
    await searchFor(t, "Tala");
    await listCounts(2);
    await openContact(tala.contact_id);
    const detail = () => page.locator(`[data-contact-detail="${tala.contact_id}"]`);
    // Rename. A name over 128 characters says its length as it is typed
    // and is refused whole: nothing of its last word is cut.
    await detail().getByRole("button", { name: t.rename }).click();
    await refusedLongName(t, page.locator("[data-panel-flow=Rename]"), () => previewButton());
    await shot("07a-rename-too-long");
    await page.locator("[data-panel-flow=Rename]").getByLabel(t.contactName).fill("Tala Nassar");
    await previewInPanel(t);
    await shot("07-rename-review");
    await confirmChange(t.rename, panelAgain(t));
    // The outcome goes by the contact's new name.
    assert.equal((await page.locator("[data-panel-flow=Rename] [data-change-subject]").innerText()).trim(), "Tala Nassar");
    await shot("07-rename-saved");
    await viewActivity(t, tala.contact_id);
    await detail().getByRole("heading", { name: "Tala Nassar" }).waitFor(BACKEND);
    // The history opened by itself, with the rename; a rename needed no
    // re-evaluation, which its detail says.
    const activity = detail().locator("[data-contact-activity]");
    await activity.locator("tbody tr", { hasText: t.rename }).waitFor(BACKEND);
    await activity.getByRole("button", { name: new RegExp(t.showDetails) }).first().click();
    await dialog().getByText(t.noReevaluation).waitFor(BACKEND);
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });

    // A number Rami already holds: the confirmation needs the shared
    // acknowledgement.
    await detail().getByRole("button", { name: t.addPhone }).click();
    await page.locator("[data-panel-flow=AddPhone]").getByLabel(t.phoneField).fill("05-3777-0001");
    await previewInPanel(t);
    const confirm = review().getByRole("button", { name: t.addPhone, exact: true });
    assert.equal(await confirm.isDisabled(), true, "not before the acknowledgement");
    await review().getByRole("checkbox", { name: t.sharedAck }).check();
    assert.equal(await confirm.isDisabled(), false);
    await shot("08-shared-acknowledgement");
    await confirmChange(t.addPhone, async () => {
      await panelAgain(t)();
      await review().getByRole("checkbox", { name: t.sharedAck }).check();
    });
    await viewActivity(t, tala.contact_id);
    await detail().locator("[data-phone]").nth(1).waitFor(BACKEND);
    assert.equal(await detail().locator("[data-phone]").count(), 2);

    // Replace the first number (Tala's own, shared with "Tala Twin").
    await detail().locator("[data-phone]").first().getByRole("button", { name: t.phoneActions }).click();
    await page.getByRole("menuitem", { name: t.replacePhone }).click();
    const replace = page.locator("[data-panel-flow=ReplacePhone]");
    // Typed on an Arabic keyboard: the field reads and shows 0-9.
    await replace.getByLabel(t.phoneField).fill(arabicDigits("0537770099"));
    assert.equal(await replace.getByLabel(t.phoneField).inputValue(), "0537770099");
    await previewInPanel(t);
    await confirmChange(t.replacePhone, async () => {
      await panelAgain(t)();
      const acknowledge = review().getByRole("checkbox", { name: t.sharedAck });
      if ((await acknowledge.count()) > 0) await acknowledge.check();
    });
    await viewActivity(t, tala.contact_id);
    await detail().getByText("0537770099").waitFor(BACKEND);

    // Remove the number shared with Rami again (danger tone).
    const shared = detail().locator("[data-phone]", { hasText: "0537770001" });
    await shared.getByRole("button", { name: t.phoneActions }).click();
    await page.getByRole("menuitem", { name: t.removePhone }).click();
    await page.locator("[data-panel-flow=RemovePhone]").waitFor();
    await previewInPanel(t);
    await shot("09-remove-phone-review");
    await confirmChange(t.removePhone, panelAgain(t));
    await viewActivity(t, tala.contact_id);
    await page.waitForFunction((id) => document.querySelectorAll(`[data-contact-detail="${id}"] [data-phone]`).length === 1, tala.contact_id, BACKEND);
    const history = ok(await s.callWhenFree("committed_contact_changes_page", { contactId: tala.contact_id, page: { offset: 0, limit: 25 } }), "committed_contact_changes_page");
    assert.deepEqual(
      history.rows.map((row) => row.kind),
      ["RemovePhone", "ReplacePhone", "AddPhone", "Rename"],
    );
    // The batch of a change that moved the matching results has its detail.
    await detail().locator("[data-contact-activity] tbody tr").nth(3).waitFor(BACKEND);
    await detail().locator("[data-contact-activity] tbody tr").first().getByRole("button").click();
    await dialog().locator("[data-reevaluation-detail]").waitFor(BACKEND);
    await shot("10-batch-detail");
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
  });

  s.step("ar: a contact is removed from its panel and restored; a new contact is added", async () => {
    const twin = await contactNamed("Tala Twin");
    await searchFor(t, "Tala Twin");
    await listCounts(1);
    await openContact(twin.contact_id);
    const detail = () => page.locator(`[data-contact-detail="${twin.contact_id}"]`);
    await detail().getByRole("button", { name: t.contactActions }).click();
    await page.getByRole("menuitem", { name: t.removeContact }).click();
    await previewInPanel(t);
    await confirmChange(t.removeContact, panelAgain(t));
    await viewActivity(t, twin.contact_id);
    await detail().getByText(t.removedChip, { exact: true }).waitFor(BACKEND);
    await shot("11-removed-contact");
    await detail().getByRole("button", { name: t.restoreContact }).click();
    await previewInPanel(t);
    await confirmChange(t.restoreContact, panelAgain(t));
    await viewActivity(t, twin.contact_id);
    await detail().getByText(t.active, { exact: true }).waitFor(BACKEND);

    // Add a contact: the panel opens for the flow, then shows the new one.
    await main().getByRole("button", { name: t.addContact }).first().click();
    const create = page.locator("[data-panel-flow=CreateManual]");
    await create.getByLabel(t.contactName).fill("وفاء جديدة");
    await create.getByLabel(t.phoneField).fill(`+${arabicDigits("972-56-000-1122")}`);
    assert.equal(await create.getByLabel(t.phoneField).inputValue(), "+972-56-000-1122", "Arabic-Indic digits read as 0-9");
    await previewInPanel(t);
    await confirmChange(t.addContact, panelAgain(t));
    await page.getByRole("button", { name: t.viewActivity }).click();
    await page.locator("[data-contact-detail] [data-contact-name]", { hasText: "وفاء جديدة" }).waitFor(BACKEND);
    assert.match(await page.locator("[data-contact-detail] [data-provenance=Manual]").innerText(), /أُضيفت يدويًا/);
    await shot("12-new-contact");
    await page.locator("[data-contact-dock]").getByRole("button", { name: t.close }).click();
    await page.waitForFunction(() => document.querySelector("[data-contact-dock]") === null, null, BACKEND);
    await searchFor(t, "");
    await listCounts(CARDS + 1);
  });

  s.step("ar: the quick edit's three changes run as one staged sequence", async () => {
    const three = await contactNamed("Three Numbers");
    await searchFor(t, "Three");
    await listCounts(1);
    const row = main().locator("[data-contacts-list] tbody tr").first();
    await row.hover();
    await row.getByRole("button", { name: t.editContact }).click();
    const form = dialog().locator(`[data-quick-edit="${three.contact_id}"]`);
    await form.waitFor(BACKEND);
    // The stored 054-111-0003 is shown without its dashes; untouched, it
    // stages nothing.
    assert.equal(await form.getByLabel("رقم الهاتف 3").inputValue(), "0541110003");
    const preview = dialog().getByRole("button", { name: t.previewChange });
    assert.equal(await preview.isDisabled(), true);
    await form.getByLabel(t.contactName).fill("Three Numbers Renamed");
    await form.getByLabel("رقم الهاتف 2").fill("0541110022");
    await form.getByRole("button", { name: t.anotherNumber }).click();
    await form.getByLabel("رقم الهاتف 4").fill("0541110044");
    await shot("13-quick-edit");
    await preview.click();
    for (const [step, label] of [
      [1, t.rename],
      [2, t.replacePhone],
      [3, t.addPhone],
    ]) {
      await page.locator(`[data-staged-sequence][data-step="${step}"] [data-review-phase=review]`).waitFor(BACKEND);
      assert.equal(await page.locator("[data-staged-sequence]").getAttribute("data-steps"), "3");
      if (step === 1) await shot("14-sequence-step-1");
      await confirmChange(label, async () => {
        throw new Error(`step ${step} was refused while the workspace was busy`);
      });
      await dialog().getByRole("button", { name: t.viewActivity }).click();
    }
    await dialog().waitFor({ state: "detached" });
    const after = await contactNamed("Three Numbers Renamed");
    assert.equal(after.phone_count, 4);
    await searchFor(t, "");
    await listCounts(CARDS + 1);
  });

  s.step("ar: the selected contacts are removed together, listed as removed, and one is restored from the list", async () => {
    await searchFor(t, "أحمد");
    await page.locator("[data-contacts-state=ready]").waitFor(BACKEND);
    const boxes = main().locator("[data-contacts-list] tbody input[type=checkbox]");
    await boxes.nth(0).check();
    await boxes.nth(1).check();
    await boxes.nth(2).check();
    const bar = main().locator("[data-selection-bar]");
    assert.equal(isolated(await bar.locator("span").first().innerText()), t.selected(3));
    await shot("15-selection");
    const names = await main().locator("[data-contact-button]").evaluateAll((buttons) => buttons.slice(0, 3).map((button) => button.textContent));
    const before = await listedCount();
    await bar.getByRole("button", { name: t.deleteSelected }).click();
    await review().waitFor(BACKEND);
    // The flow names the action as the bar's button does.
    await confirmChange(t.deleteSelected, async () => {
      throw new Error("the removal was refused while the workspace was busy");
    });
    await dialog().getByRole("button", { name: t.viewActivity }).click();
    await page.getByText(t.deletedMany, { exact: true }).waitFor(BACKEND);
    await listCounts(before - 3);
    assert.equal(await main().locator("[data-selection-bar]").count(), 0);
    // The removed contacts: the three, not selectable, each offering its restore.
    await searchFor(t, "");
    await main().getByRole("button", { name: t.removed, exact: true }).click();
    await listCounts(3);
    assert.deepEqual(await main().locator("[data-contacts-list] tbody input[type=checkbox]:disabled").count(), 3);
    // The removed contacts are searched by the start of a name only, and the
    // search says so.
    await main().getByRole("searchbox", { name: t.searchRemoved }).waitFor();
    await main().getByText(t.helpRemoved, { exact: true }).waitFor();
    await shot("16-removed-list");
    const first = main().locator("[data-contacts-list] tbody tr", { hasText: names[0] });
    await first.hover();
    await first.getByRole("button", { name: t.restoreContact }).click();
    await review().waitFor(BACKEND);
    // The restore names itself and its contact, as the panel's removal does.
    await page.getByRole("dialog", { name: t.restoreContact }).waitFor();
    await review().locator("[data-review-summary]").getByText(names[0].trim(), { exact: true }).waitFor();
    await shot("16-restore-review");
    await confirmChange(t.restoreContact, async () => {
      throw new Error("the restore was refused while the workspace was busy");
    });
    await dialog().getByRole("button", { name: t.viewActivity }).click();
    await dialog().waitFor({ state: "detached" });
    // The restore button went with the restored row: the focus is on the
    // page's heading, not on the page's body.
    await page.waitForFunction(() => document.activeElement?.matches("main h1"), null, BACKEND);
    await listCounts(2);
    await main().getByRole("button", { name: t.removed, exact: true }).click();
    await listCounts(CARDS - 1);
  });

  s.step("ar: a number the rules cannot use is named atop its review and needs the user's word; added, it shows as written", async () => {
    const abroad = await contactNamed("Abroad");
    await searchFor(t, "Abroad");
    await listCounts(1);
    await openContact(abroad.contact_id);
    const detail = () => page.locator(`[data-contact-detail="${abroad.contact_id}"]`);
    await unusableReview(t, detail, "ReplacePhone", "abc");
    await shot("16a-unusable-replace-review");
    // Not confirmed: back to the form, and the form closed.
    await review().getByRole("button", { name: t.cancel, exact: true }).click();
    await page.locator("[data-panel-flow=ReplacePhone] [data-flow-phase=form]").getByRole("button", { name: t.cancel, exact: true }).click();
    // Added, the ambiguous number shows as written, beside its reason.
    await unusableReview(t, detail, "AddPhone", arabicDigits("972568000777"));
    await review().getByRole("checkbox", { name: t.unusableAck }).check();
    await confirmChange(t.addPhone, async () => {
      await panelAgain(t)();
      await review().getByRole("checkbox", { name: t.unusableAck }).check();
    });
    await viewActivity(t, abroad.contact_id);
    const added = detail().locator("[data-phone]", { hasText: "972568000777" });
    await added.waitFor(BACKEND);
    assert.equal(await added.locator("[data-phone-shown]").innerText(), "972568000777", "not turned into a local number");
    await added.getByText(t.notUsable).waitFor();
    await added.getByText(t.noPrefix).waitFor();
    await shot("16b-unusable-shown-as-written");
    await dock().getByRole("button", { name: t.close }).click();
    await page.waitForFunction(() => document.querySelector("[data-contact-dock]") === null, null, BACKEND);
    await searchFor(t, "");
    await listCounts(CARDS - 1);
  });

  s.step("ar: a shared number's two holders removed together leave the selection once the removal is saved; no removal is offered after it", async () => {
    await removeBothHolders(t, "0537770001", (name) => shot(`16c-holders-removed-${name}`));
    await searchFor(t, "");
    await listCounts(CARDS - 3);
  });

  s.step("ar: a selection whose contact was removed in another window is refused in a removal's words", async () => {
    await removalOfRemovedSelection(t, "Broken One", (name) => shot(`16d-selection-${name}`));
    await searchFor(t, "");
    await listCounts(CARDS - 4);
  });

  s.step("ar: while the payer's removal runs the page is locked, and a statement deletion in another tab is refused; the removal still ends applied", async () => {
    // The import history in a second tab, its deletion ready to confirm.
    const other = await s.browser.newPage({ viewport: { width: 1280, height: 800 } });
    other.on("pageerror", (error) => s.pageErrors.push(String(error)));
    await other.goto(`${s.address}#/imports/history`);
    const row = other.locator("[data-history] tbody tr", { hasText: "statement.xlsx" });
    await row.waitFor(BACKEND);
    await row.getByRole("button").last().click();
    await other.getByRole("menuitem", { name: t.deleteStatementMenu }).click();
    const deletion = other.getByRole("dialog");
    await deletion.getByRole("button", { name: t.deleteStatement, exact: true }).waitFor(BACKEND);
    await deletion.getByRole("checkbox", { name: t.backupFirst }).uncheck();

    await searchFor(t, "Payer");
    await listCounts(1);
    await openContact(payer.contact_id);
    await page.locator(`[data-contact-detail="${payer.contact_id}"]`).getByRole("button", { name: t.contactActions }).click();
    await page.getByRole("menuitem", { name: t.removeContact }).click();
    await previewInPanel(t);
    assert.equal(await impactOf(t, t.transactionsAffected), PAYMENTS.toLocaleString("en-US"));
    assert.match(await review().innerText(), new RegExp(t.linked));
    await shot("17-payer-review");
    for (let attempt = 0; ; attempt += 1) {
      const response = page.waitForResponse((reply) => reply.url().endsWith("/ipc/contact_change_confirm"));
      await review().getByRole("button", { name: t.removeContact, exact: true }).click();
      const envelope = await (await response).json();
      if (envelope.ok) break;
      assert.ok(attempt < 3 && envelope.error?.code === "WORKSPACE_BUSY", JSON.stringify(envelope));
      await panelAgain(t)();
    }
    await page.locator("[data-flow-phase=running]").waitFor(BACKEND);
    // The deletion, confirmed while the removal runs, is refused.
    await deletion.getByRole("button", { name: t.deleteStatement, exact: true }).click();
    await deletion.getByText(t.busyDeletion).waitFor(BACKEND);
    await other.screenshot({ path: join(process.env.TOVREN_E2E_OUT ?? ".", "contacts-ar-18-deletion-refused.png") });
    // Locked: the panel cannot be closed, the list's buttons are disabled.
    if ((await page.locator("[data-flow-phase=running]").count()) > 0) {
      assert.equal(await dock().getByRole("button", { name: t.close }).isDisabled(), true);
      assert.equal(await main().getByRole("button", { name: t.addContact }).first().isDisabled(), true);
      await shot("19-running-locked");
    }
    await page.locator("[data-review-phase=result] [data-outcome=applied]").waitFor(BACKEND);
    await shot("20-payer-removed");
    const removed = ok(await s.callWhenFree("committed_contact_detail", { contactId: payer.contact_id }), "committed_contact_detail");
    assert.equal(removed.removed, true);
    const imports = ok(await s.callWhenFree("history_imports_page", { filter: { sort: "newest", include_voided: true }, page: { offset: 0, limit: 10 } }), "history_imports_page");
    assert.equal(imports.rows.find((entry) => entry.import_id === statementId).voided_at, null, "the statement was not deleted");
    await other.close();
    await page.getByRole("button", { name: t.viewActivity }).click();
    await page.locator(`[data-contact-detail="${payer.contact_id}"]`).waitFor(BACKEND);
    assert.equal(await dock().getByRole("button", { name: t.close }).isDisabled(), false);
  });

  s.step("ar: \"Remove all contacts\" asks for its phrase; a trailing blank keeps the confirmation disabled", async () => {
    await main().locator("[data-danger-zone]").getByRole("button", { name: t.removeAll }).click();
    await previewInPanel(t);
    const phrase = review().getByLabel(t.phraseLabel);
    const text = await review().locator("label[for^=phrase-] + div").textContent();
    assert.ok(text.length > 0, "the phrase is shown");
    const confirm = review().getByRole("button", { name: t.removeAll, exact: true });
    await phrase.fill(`${text} `);
    assert.equal(await confirm.isDisabled(), true, "a trailing blank is not the phrase");
    await phrase.fill(text);
    assert.equal(await confirm.isDisabled(), false);
    await shot("21-remove-all-phrase");
    await review().getByRole("button", { name: t.cancel }).click();
    await page.locator("[data-panel-flow=RemoveAll][data-flow-phase=form], [data-panel-flow=RemoveAll] [data-flow-phase=form]").first().waitFor(BACKEND);
    await page.locator("[data-panel-flow]").getByRole("button", { name: t.cancel }).click();
    assert.deepEqual(s.pageErrors, []);
  });

  const en = TEXTS.en;
  const enShot = (name) => s.shot(`en-${name}`);
  // Active now: the file's cards and the one added, less the three removed
  // together (one restored), the two holders of 0537770001, "Broken One"
  // and the payer.
  const ACTIVE = CARDS - 5;

  s.step("en: the list, a search and a filter, left to right", async () => {
    await page.locator(`[data-contact-detail="${payer.contact_id}"]`).waitFor(BACKEND);
    await dock().getByRole("button", { name: t.close }).click();
    await page.waitForFunction(() => document.querySelector("[data-contact-dock]") === null, null, BACKEND);
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    await searchFor(en, "");
    await listCounts(ACTIVE);
    assert.equal(isolated(await main().locator("[data-contact-count]").innerText()), en.count(ACTIVE));
    await enShot("01-list");
    const halas = await contactsWhere({ query: "Hala" });
    await searchFor(en, "Hala");
    await listCounts(halas.count);
    await main().getByRole("button", { name: en.service, exact: true }).click();
    await main().getByText(en.noMatch).waitFor(BACKEND);
    await enShot("02-search-filtered");
    await main().getByRole("button", { name: en.service, exact: true }).click();
    assert.equal(await main().getByRole("button", { name: en.all, exact: true }).getAttribute("aria-pressed"), "true");
    await listCounts(halas.count);
    // The removed contacts are searched by the start of a name only, and the
    // search says so; the other lists by name or phone.
    await main().getByRole("button", { name: en.removed, exact: true }).click();
    await main().getByRole("searchbox", { name: en.searchRemoved }).waitFor();
    await main().getByText(en.helpRemoved, { exact: true }).waitFor();
    await enShot("02b-removed-search");
    await main().getByRole("button", { name: en.removed, exact: true }).click();
    await main().getByRole("searchbox", { name: en.search }).waitFor();
    await listCounts(halas.count);
  });

  s.step("en: a contact's panel, a rename and the quick edit's two steps", async () => {
    const hala = (await contactsWhere({ query: "Hala" })).rows[0];
    await openContact(hala.contact_id);
    const detail = () => page.locator(`[data-contact-detail="${hala.contact_id}"]`);
    await detail().getByText(en.active, { exact: true }).waitFor(BACKEND);
    await detail().getByText(en.evidence).waitFor();
    await detail().locator("[data-evidence] summary").click();
    await detail().locator("[data-card-properties] tbody tr", { hasText: "TEL" }).first().waitFor(BACKEND);
    await enShot("03-detail");
    await detail().getByRole("button", { name: en.rename }).click();
    await refusedLongName(en, page.locator("[data-panel-flow=Rename]"), () => previewButton());
    await enShot("03a-rename-too-long");
    await page.locator("[data-panel-flow=Rename]").getByLabel(en.contactName).fill("Hala English");
    await previewInPanel(en);
    await enShot("04-rename-review");
    await confirmChange(en.rename, panelAgain(en));
    assert.equal((await page.locator("[data-panel-flow=Rename] [data-change-subject]").innerText()).trim(), "Hala English");
    await viewActivity(en, hala.contact_id);
    await detail().getByRole("heading", { name: "Hala English" }).waitFor(BACKEND);
    await detail().locator("[data-contact-activity] tbody tr", { hasText: en.rename }).waitFor(BACKEND);
    // Replacing the only number with one the rules cannot use.
    await unusableReview(en, detail, "ReplacePhone", "abc");
    await enShot("04a-unusable-replace-review");
    await review().getByRole("button", { name: en.cancel, exact: true }).click();
    await page.locator("[data-panel-flow=ReplacePhone] [data-flow-phase=form]").getByRole("button", { name: en.cancel, exact: true }).click();
    await dock().getByRole("button", { name: en.close }).click();
    await page.waitForFunction(() => document.querySelector("[data-contact-dock]") === null, null, BACKEND);

    // Narrower than 1280 px the panel is a sheet; Escape closes it and
    // gives the focus back to the name that opened it.
    await page.setViewportSize({ width: 1100, height: 800 });
    await main().locator(`[data-contact-button="${hala.contact_id}"]`).click();
    await dialog().filter({ hasText: en.details }).locator(`[data-contact-detail="${hala.contact_id}"]`).waitFor(BACKEND);
    assert.equal(await dock().count(), 0);
    await enShot("05-sheet");
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
    await page.waitForFunction((id) => document.activeElement?.getAttribute("data-contact-button") === String(id), hala.contact_id, BACKEND);
    await page.setViewportSize({ width: 1280, height: 800 });

    await searchFor(en, "Hala English");
    await listCounts(1);
    const row = main().locator("[data-contacts-list] tbody tr").first();
    await row.hover();
    await row.getByRole("button", { name: en.editContact }).click();
    const form = dialog().locator(`[data-quick-edit="${hala.contact_id}"]`);
    await form.waitFor(BACKEND);
    await form.getByLabel(en.contactName).fill("Hala Quick");
    await form.getByRole("button", { name: en.anotherNumber }).click();
    await form.getByLabel("Phone number 2").fill("0568880002");
    await enShot("06-quick-edit");
    await dialog().getByRole("button", { name: en.previewChange }).click();
    for (const [step, label] of [
      [1, en.rename],
      [2, en.addPhone],
    ]) {
      await page.locator(`[data-staged-sequence][data-step="${step}"] [data-review-phase=review]`).waitFor(BACKEND);
      assert.equal(isolated(await dialog().locator("h2").filter({ hasText: "Edit (step" }).innerText()), en.step(step, 2));
      if (step === 2) await enShot("07-sequence-step-2");
      await confirmChange(label, async () => {
        throw new Error(`step ${step} was refused while the workspace was busy`);
      });
      await dialog().getByRole("button", { name: en.viewActivity }).click();
    }
    await dialog().waitFor({ state: "detached" });
    const after = await contactNamed("Hala Quick");
    assert.equal(after.phone_count, 2);
    await searchFor(en, "");
    await listCounts(ACTIVE);
  });

  s.step("en: a shared number's two holders removed together leave the selection once the removal is saved; no removal is offered after it", async () => {
    // "Abroad" comes to share Tala Twin's number, as a contact change made elsewhere.
    const abroad = await contactNamed("Abroad");
    const added = await s.changeContacts({ kind: "AddPhone", contact_id: abroad.contact_id, raw_value: "0537770002" });
    assert.equal(added.state, "Applied", JSON.stringify(added));
    await removeBothHolders(en, "0537770002", (name) => enShot(`06a-holders-removed-${name}`));
    await searchFor(en, "");
    await listCounts(ACTIVE - 2);
  });

  s.step("en: a selection whose contact was removed in another window is refused in a removal's words", async () => {
    await removalOfRemovedSelection(en, "Three Numbers Renamed", (name) => enShot(`06b-selection-${name}`));
    await searchFor(en, "");
    await listCounts(ACTIVE - 3);
  });

  s.step("en: \"Remove all contacts\" confirmed with its phrase typed exactly leaves the list empty", async () => {
    await main().locator("[data-danger-zone]").getByRole("button", { name: en.removeAll }).click();
    await previewInPanel(en);
    const text = await review().locator("label[for^=phrase-] + div").textContent();
    await review().getByLabel(en.phraseLabel).fill(text);
    await enShot("08-remove-all-phrase");
    await confirmChange(en.removeAll, async () => {
      await panelAgain(en)();
      await review().getByLabel(en.phraseLabel).fill(text);
    });
    await page.getByRole("button", { name: en.viewActivity }).click();
    await main().getByText(en.empty).waitFor(BACKEND);
    assert.equal((await contactsWhere({})).count, 0);
    assert.equal((await contactsWhere({ removed: true })).count > ACTIVE, true);
    await enShot("09-emptied");

    // A restore from the removed contacts' list names itself and its contact.
    await searchFor(en, "Hala Quick");
    await main().getByRole("button", { name: en.removed, exact: true }).click();
    await listCounts(1);
    const row = main().locator("[data-contacts-list] tbody tr").first();
    await row.hover();
    await row.getByRole("button", { name: en.restoreContact }).click();
    await review().waitFor(BACKEND);
    await page.getByRole("dialog", { name: en.restoreContact }).waitFor();
    await review().locator("[data-review-summary]").getByText("Hala Quick", { exact: true }).waitFor();
    await enShot("10-restore-review");
    await confirmChange(en.restoreContact, async () => {
      throw new Error("the restore was refused while the workspace was busy");
    });
    await dialog().getByRole("button", { name: en.viewActivity }).click();
    await listCounts(0);
    assert.equal((await contactsWhere({})).count, 1);
    assert.deepEqual(s.pageErrors, []);
  });
});
