// Browser test of the contact review, the import history and the statement
// deletion against the real backend, in Chromium through the headless host,
// first in Arabic and then in English, on one workspace: a contacts file in
// a phone's vCard 2.1 form (quoted-printable names, several numbers per
// card, a number two cards share, a number a saved contact holds, an empty
// card, a property that is not standard) is reviewed (cards, the name
// search, a card's phones and properties, the shared numbers and their
// holders, the effect on matching) and saved; one of its contacts is
// removed through the contact-change commands; the same file again asks for
// the removed-contacts decision before it continues (kept removed in
// Arabic, restored in English); the history lists the imports, an import's
// detail shows its findings and records with their original values, and a
// statement that repeats records in its file says how many (one and two in
// words in Arabic); a statement's link shows its name as a tooltip, which
// goes when the link opens the statement's page (clicked or from the
// keyboard); a statement is deleted from the history with an encrypted
// backup first (the scripted save dialog), its dialog naming, each in its
// own isolate, the statements that still include some of its transactions,
// after which the history shows it as deleted and the committed views no
// longer count it. While another import attempt is open,
// the deletion answers that something else is running and the attempt is
// left as it was. Screenshots go to <out>/history-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, ok } from "./harness.mjs";
import { importStatement, statementRecords, workbookOf } from "./workbook.mjs";

const GATE = [
  ["reevaluation_state", {}],
  ["current_account", {}],
];

const s = new Session("history");
let page;
const strayReads = [];

const TEXTS = {
  ar: {
    area: "الاستيراد",
    history: "السجل",
    historyTitle: "سجل الاستيراد",
    contactsAction: "اختيار ملف جهات الاتصال (VCF)",
    reviewTitle: "المراجعة قبل الحفظ",
    understand: "فهمت وأريد المتابعة",
    save: "الحفظ في مساحة العمل",
    done: "تم حفظ جهات الاتصال",
    saveAgain: "محاولة الحفظ مجددًا",
    startAnother: "بدء استيراد آخر",
    continueAnyway: "المتابعة على أي حال",
    tabs: { cards: "البطاقات", shared: "الأرقام المشتركة", effect: "الأثر على المطابقة", findings: "الملاحظات" },
    search: "البحث في البطاقات بالاسم",
    searchButton: "بحث",
    clearSearch: "مسح البحث",
    empty: "فارغة",
    openCard: (n) => `فتح البطاقة ${n}`,
    cardDetails: "تفاصيل البطاقة",
    phonesOnCard: "أرقام الهاتف في البطاقة",
    cardProperties: "خصائص البطاقة",
    showContacts: "عرض جهات الاتصال",
    holdersTitle: "جهات الاتصال بهذا الرقم",
    inThisFile: "في هذا الملف",
    alreadySaved: "محفوظة مسبقًا",
    workspaceSection: "هذا الملف ومساحة عملك",
    noEffect: "حفظ جهات الاتصال هذه لن يغيّر مطابقة أي معاملة.",
    restoreTitle: "جهات اتصال حُذفت سابقًا تحتاج قرارك",
    keep: "إبقاؤها محذوفة",
    restore: "استعادتها",
    continue: "متابعة",
    close: "إغلاق",
    actions: (name) => `الإجراءات: ${name}`,
    openDetails: "فتح التفاصيل",
    deleteStatement: "حذف الكشف…",
    dialogTitle: "حذف كشف الحساب",
    whatChanges: "ما الذي سيتغير",
    backupFirst: "إنشاء نسخة احتياطية مشفّرة أولًا",
    delete: "حذف الكشف",
    deleted: "حُذف الكشف",
    doneButton: "تم",
    busy: "توجد عملية أخرى جارية. أنهِها أو ألغِها ثم أعد المحاولة.",
    cancel: "إلغاء",
    deletedBadge: "محذوف",
    back: "العودة إلى السجل",
    snapshotNote: "هذه الأرقام أُخذت وقت حفظ الاستيراد. وليست حالة المطابقة اليوم.",
    findingsRecorded: "الملاحظات المسجلة",
    recordsInImport: "السجلات في هذا الاستيراد",
    showRaw: "عرض القيم الأصلية",
    kindContacts: "جهات الاتصال",
    repeated: { 1: "سجل واحد مكرر في الملف", 2: "سجلان مكرران في الملف" },
    keptShared: (names) => `ما زالت ضمن: ${names.join("، ")}`,
    onePlace: "موضع واحد",
    twoFindings: "ملاحظتان",
    contactsLead: ["جهات اتصال جديدة أُضيفت", "جهات اتصال"],
    // Three to ten take the plural.
    imports: (n) => (n % 100 >= 3 && n % 100 <= 10 ? `${n} استيرادات` : `${n} استيرادًا`),
    blockedTitle: "لا يمكن حفظ هذا الملف",
    seeAll: "عرض كل الملاحظات",
    card2: "البطاقة 2",
    failedTitle: "فشل الاستيراد",
    startAgain: "البدء من جديد",
    cancelImport: "إلغاء الاستيراد",
    cancelled: "أُلغي الاستيراد",
    moreFilters: "مرشحات أخرى",
    savedFrom: "الحفظ من",
    savedTo: "الحفظ إلى",
    apply: "تطبيق",
    clearAll: "مسح الكل",
    summaryByAccount: "الملخص لكل حساب وقت الحفظ",
    backupSaved: "حُفظت النسخة الاحتياطية",
  },
  en: {
    area: "Imports",
    history: "History",
    historyTitle: "Import history",
    contactsAction: "Choose contacts file (VCF)",
    reviewTitle: "Review before saving",
    understand: "I understand, continue",
    save: "Save to workspace",
    done: "Contacts saved",
    saveAgain: "Try saving again",
    startAnother: "Start another import",
    continueAnyway: "Continue anyway",
    tabs: { cards: "Cards", shared: "Shared numbers", effect: "Effect on matching", findings: "Findings" },
    search: "Search cards by name",
    searchButton: "Search",
    clearSearch: "Clear search",
    empty: "Empty",
    openCard: (n) => `Open card ${n}`,
    cardDetails: "Card details",
    phonesOnCard: "Phone numbers on the card",
    cardProperties: "Card properties",
    showContacts: "Show contacts",
    holdersTitle: "Contacts with this number",
    inThisFile: "In this file",
    alreadySaved: "Already saved",
    workspaceSection: "This file and your workspace",
    noEffect: "Saving these contacts would not change any transaction's matching.",
    restoreTitle: "Contacts removed earlier need your decision",
    keep: "Keep them removed",
    restore: "Restore them",
    continue: "Continue",
    close: "Close",
    actions: (name) => `Actions: ${name}`,
    openDetails: "Open details",
    deleteStatement: "Delete statement…",
    dialogTitle: "Delete statement",
    whatChanges: "What changes",
    backupFirst: "Create an encrypted backup first",
    delete: "Delete statement",
    deleted: "Statement deleted",
    doneButton: "Done",
    busy: "Something else is running. Finish or cancel it, then try again.",
    unconfirmed: "Tovren could not confirm whether the statement was deleted. History was read again; check it before you try again.",
    notDeleted: "The statement was not deleted. Try again.",
    retry: "Try again",
    cancel: "Cancel",
    deletedBadge: "Deleted",
    back: "Back to the history",
    snapshotNote: "These numbers were taken when the import was saved. They are not today's matching state.",
    findingsRecorded: "Findings recorded",
    recordsInImport: "Records in this import",
    showRaw: "Show original values",
    kindContacts: "Contacts",
    repeated: { 1: "1 record repeated in the file", 2: "2 records repeated in the file" },
    keptShared: (names) => `Still included in: ${names.join(", ")}`,
    onePlace: "1 place",
    twoFindings: "2 findings",
    contactsLead: ["New contacts added", "contacts"],
    imports: (n) => `${n} imports`,
    blockedTitle: "This file cannot be saved",
    seeAll: "See all findings",
    card2: "Card 2",
    failedTitle: "The import failed",
    startAgain: "Start again",
    cancelImport: "Cancel import",
    cancelled: "Import cancelled",
    moreFilters: "More filters",
    savedFrom: "Saved from",
    savedTo: "Saved to",
    apply: "Apply",
    clearAll: "Clear all",
    summaryByAccount: "Summary by account when saved",
    backupSaved: "Backup saved",
  },
};

// ----- the files -----

/** A UTF-8 text as vCard 2.1 quoted-printable. */
function quoted(text) {
  return [...Buffer.from(text, "utf8")].map((byte) => `=${byte.toString(16).toUpperCase().padStart(2, "0")}`).join("");
}

/** One card as a phone writes it; `name` is [given, family]. */
function card(name, lines) {
  const [given, family = ""] = name;
  const full = family ? `${given} ${family}` : given;
  return [
    "BEGIN:VCARD",
    "VERSION:2.1",
    `N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:${quoted(family)};${quoted(given)};;;`,
    `FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:${quoted(full)}`,
    ...lines,
    "END:VCARD",
  ].join("\r\n");
}

// Each language's file: the first card is the one removed and brought back
// (or kept removed); two cards share a number; the last card with a number
// shares one with a contact the first file saved.
const FILES = {
  ar: {
    name: "جهات-الاتصال.vcf",
    asWritten: "+972 52-111-1111",
    removed: "أمل حداد",
    search: "سام",
    cards: [
      card(["أمل", "حداد"], ["TEL;CELL;PREF:+972 52-111-1111", "TEL;HOME:02-123-4567", "EMAIL;HOME:amal@example.com"]),
      card(["باسل"], ["TEL;CELL:052-222-2222"]),
      card(["دانة"], ["TEL;CELL:0522222222", "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Dodo;1;;;;;;;;;;;;;"]),
      // Also the number of the statements' records: saving it moves them to matched.
      card(["سامر"], ["TEL;CELL:0523333333", "TEL;WORK:0521234567", "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + quoted("صديق العمل")]),
      card(["سامي"], ["TEL;CELL:*3030#"]),
      "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD",
    ],
  },
  en: {
    name: "phone-contacts.vcf",
    asWritten: "+972 54-444-4444",
    removed: "Nadia Khoury",
    search: "Sam",
    cards: [
      card(["Nadia", "Khoury"], ["TEL;CELL;PREF:+972 54-444-4444", "TEL;WORK:04-856-1234", "EMAIL;WORK:nadia@example.com"]),
      card(["Omar"], ["TEL;CELL:054-555-5555"]),
      card(["Rania"], ["TEL;CELL:0545555555", "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Ran;1;;;;;;;;;;;;;"]),
      card(["Samuel"], ["TEL;CELL:0523333333", "NOTE:Met at work"]),
      card(["Sami"], ["TEL;CELL:*3030#"]),
      "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD",
    ],
  },
};

// The statements: one account's chain, the Arabic walk deletes the later
// one, the English walk the earlier one. The Arabic one's name ends in a
// Latin tail after a bracket pair, and its amounts add up past a thousand.
const STATEMENTS = {
  ar: { name: "كشف آذار 2024 (نسخة).xlsx", records: 6, amount: 125050, options: { account: "059900011", first: 4300001, opening: 220, minute: 100 } },
  en: { name: "statement-feb.xlsx", records: 5, options: { account: "059900011", first: 4200001, opening: 100, minute: 0 } },
};

// Two statements saved after those, each repeating a record of both (so
// that the deletion of either keeps that record and names these two), and
// in its own file the Arabic one's (the second also the English one's):
// one record and two repeated in the file. Their names mix Arabic letters
// and Latin digits, which an isolate keeps in their order. The first adds
// two records alike but for their numbers, the second a third such record:
// a possible duplicate of both, two findings at one place.
const alike = (number) => ({ ...statementRecords(1, { account: "059900011", first: 4400001, opening: 900, minute: 300 })[0], 1: String(number) });
const SHARING = [
  { name: "عدد-103.xlsx", records: (ar, en) => [ar[0], en[0], ar[0], alike(4400001), alike(4400002)], repeated: 1 },
  { name: "عدد-104.xlsx", records: (ar, en) => [ar[1], en[1], ar[1], en[1], alike(4400003)], repeated: 2 },
];
/** The records of either deleted statement that the sharing statements keep
 * in the results: one in each. */
const SHARED_RECORDS = SHARING.length;

/** The records of a statement; with `amount` (minor units) each moves the
 * balance by that amount instead. */
function recordsOf(statement) {
  const records = statementRecords(statement.records, statement.options);
  if (statement.amount) {
    const money = (minor) => (minor / 100).toFixed(2);
    records.forEach((cells, k) => {
      const before = statement.options.opening * 100 + statement.amount * k;
      cells[5] = cells[6] = money(statement.amount);
      cells[8] = money(before);
      cells[9] = money(before + statement.amount);
    });
  }
  return records;
}

// A contacts file whose second card cannot be read (its name's
// quoted-printable is broken), and one of vCard version 3.0.
const UNREADABLE = [
  card(["Ann"], ["TEL;CELL:0561231001"]),
  "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:=ZZ\r\nTEL:0561231002\r\nEND:VCARD",
  card(["Bob"], ["TEL;CELL:0561231003"]),
].join("\r\n");
const VERSION_3 = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nTEL;TYPE=CELL:0561231001\r\nEND:VCARD\r\n";

const main = () => page.getByRole("main");
/** The history's link to the import of `name`. */
const fileLink = (name) => page.locator("[data-import-row]").getByRole("link", { name, exact: true });
const screen = (name) => page.locator(`[data-screen=${name}]`);
const dialog = () => page.getByRole("dialog");

async function contactId(name) {
  const contacts = ok(await s.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 100 } }), "committed_contacts_page");
  return { id: contacts.rows.find((row) => row.display_name === name)?.contact_id ?? null, revision: contacts.revision };
}

let requests = 0;

/** Removes a contact through the contact-change commands, as the contacts
 * area would: preview, confirm, follow the status, close. */
async function removeContact(name) {
  const { id, revision } = await contactId(name);
  assert.ok(id !== null, `${name} is a saved contact`);
  requests += 1;
  const requestId = requests.toString(16).padStart(64, "0");
  const preview = ok(await s.callWhenFree("contact_change_preview", { request: { request_id: requestId, revision, action: { kind: "RemoveContact", contact_id: id } } }), "contact_change_preview");
  const { handle } = ok(
    await s.callWhenFree("contact_change_confirm", { requestId, previewHandle: preview.preview_handle, confirmation: { allow_shared_keys: true, remove_all_phrase: null } }),
    "contact_change_confirm",
  );
  const until = Date.now() + 60000;
  let status;
  do {
    status = ok(await s.call("contact_change_status", { handle }), "contact_change_status");
    if (status.outcome === null) await new Promise((resolve) => setTimeout(resolve, 50));
  } while (status.outcome === null && Date.now() < until);
  assert.equal(status.outcome?.state, "Applied", JSON.stringify(status));
  ok(await s.call("contact_change_close", { handle }), "contact_change_close");
  assert.equal((await contactId(name)).id, null, `${name} is removed`);
}

/** The wizard's choice, then the contacts file through the scripted dialog. */
async function chooseContacts(t, path) {
  await screen("choose").waitFor(BACKEND);
  await page.waitForFunction((name) => [...document.querySelectorAll("button")].some((b) => b.textContent === name && !b.disabled), t.contactsAction, BACKEND);
  await s.queueDialog({ path });
  await main().getByRole("button", { name: t.contactsAction }).click();
}

/** Acknowledges what the review asks for, saves, and leaves the done screen. */
async function saveContacts(t, shot) {
  await screen("review").waitFor(BACKEND);
  const understand = main().getByRole("checkbox", { name: t.understand });
  if ((await understand.count()) > 0 && !(await understand.isChecked())) {
    await understand.check();
    await page.locator("[data-save-reason=ready]").waitFor(BACKEND);
  }
  await main().getByRole("button", { name: t.save }).click();
  // The save takes the workspace without waiting, so one that meets a read of
  // the page's own is undone and offered again; the user then saves again.
  const done = main().getByRole("heading", { name: t.done });
  const again = main().getByRole("button", { name: t.saveAgain });
  await done.or(again).waitFor(BACKEND);
  if (!(await done.isVisible())) {
    await again.click();
    await done.waitFor(BACKEND);
  }
  if (shot) await shot();
  await main().getByRole("button", { name: t.startAnother }).click();
  await screen("choose").waitFor(BACKEND);
}

/** The imports counted now by the committed results of the account. */
async function resultsCount() {
  const reply = ok(await s.callWhenFree("committed_results_page", { filter: { accounts: [1] }, page: { offset: 0, limit: 50 } }), "committed_results_page");
  return reply.count;
}

describe("the contact review, the import history and the statement deletion against the backend", { concurrency: false }, () => {
  const paths = {};
  before(async () => {
    await s.start();
    page = s.page;
    // The sheets read their lists only while open, each for its card or number.
    page.on("request", (request) => {
      const name = /\/ipc\/(import_contacts_card_phones|import_contacts_card_properties|import_contacts_key_holders)$/.exec(request.url())?.[1];
      if (!name) return;
      const args = JSON.parse(request.postData() || "{}");
      if (name === "import_contacts_key_holders" ? !args.key : !(args.cardOrdinal >= 1)) strayReads.push(`${name} ${JSON.stringify(args)}`);
    });
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    if ((await s.missing(GATE)).length > 0) return;
    for (const language of ["ar", "en"]) {
      const file = FILES[language];
      paths[language] = join(s.dataDir, file.name);
      writeFileSync(paths[language], file.cards.join("\r\n") + "\r\n");
    }
    paths.unreadable = join(s.dataDir, "unreadable.vcf");
    writeFileSync(paths.unreadable, UNREADABLE + "\r\n");
    paths.version3 = join(s.dataDir, "version-3.vcf");
    writeFileSync(paths.version3, VERSION_3);
    // Both statements are saved before the walk, the earlier first, then
    // the two that share their records.
    for (const language of ["en", "ar"]) {
      const statement = STATEMENTS[language];
      const path = join(s.dataDir, statement.name);
      writeFileSync(path, workbookOf(recordsOf(statement)));
      await importStatement(s, path);
    }
    for (const sharing of SHARING) {
      const path = join(s.dataDir, sharing.name);
      writeFileSync(path, workbookOf(sharing.records(recordsOf(STATEMENTS.ar), recordsOf(STATEMENTS.en))));
      await importStatement(s, path);
    }
  });
  after(async () => {
    await s.stop();
  });

  for (const language of ["ar", "en"]) {
    const t = TEXTS[language];
    const file = FILES[language];
    const shot = (name) => s.shot(`${language}-${name}`);

    s.stepWith(`${language}: a phone's contacts file is reviewed card by card`, GATE, async () => {
      if (language === "en") await s.switchLanguage();
      assert.deepEqual(await s.documentDir(), language === "ar" ? ["rtl", "ar"] : ["ltr", "en"]);
      await s.areaLink(t.area).click();
      await chooseContacts(t, paths[language]);
      await main().getByRole("heading", { name: t.reviewTitle }).waitFor(BACKEND);
      await page.locator("[data-tile=new_cards]").getByText("5").waitFor(BACKEND);
      const cards = page.locator("[data-list=cards][data-list-state=ready]");
      await cards.waitFor(BACKEND);
      assert.equal(await cards.locator("tbody tr").count(), 6);
      await shot("01-review");
      await cards.scrollIntoViewIfNeeded();
      await shot("01-cards");

      // The search shows its results with no filter pressed.
      await main().getByLabel(t.search).fill(file.search);
      await main().getByLabel(t.search).press("Enter");
      await page.locator("[data-list=cards][data-list-state=ready]").waitFor(BACKEND);
      await page.waitForFunction(() => document.querySelectorAll("[data-list=cards] tbody tr").length === 2, null, BACKEND);
      assert.equal(await main().locator("[aria-pressed=true]").count(), 0);
      await main().getByRole("button", { name: t.clearSearch }).waitFor();
      await shot("02-search");
      // Pressing "Empty" clears the search and lists the empty card.
      await main().getByRole("button", { name: t.empty, exact: true }).click();
      await page.waitForFunction(() => document.querySelectorAll("[data-list=cards] tbody tr [data-card-result=Empty]").length === 1, null, BACKEND);
      assert.equal(await main().getByLabel(t.search).inputValue(), "");

      // The first card's sheet: its phones and properties.
      await main().getByRole("button", { name: language === "ar" ? "الكل" : "All", exact: true }).click();
      await page.locator("[data-list=cards][data-list-state=ready]").waitFor(BACKEND);
      await main().getByRole("button", { name: t.openCard(1) }).click();
      const sheet = dialog();
      await sheet.getByRole("heading", { name: t.cardDetails }).waitFor();
      await sheet.locator("[data-list=card-phones][data-list-state=ready]").waitFor(BACKEND);
      await sheet.locator("[data-list=card-properties][data-list-state=ready]").waitFor(BACKEND);
      assert.equal(await sheet.locator("[data-list=card-phones] tbody tr").count(), 2);
      // "As written" is what the file holds; the cleaned number stands beside it.
      assert.equal(await sheet.locator("[data-list=card-phones] tbody tr").first().locator("td").first().innerText(), file.asWritten);
      assert.ok((await sheet.locator("[data-list=card-properties] tbody tr").count()) >= 3);
      await shot("03-card-sheet");
      await page.keyboard.press("Escape");
      await sheet.waitFor({ state: "detached" });
    });

    s.stepWith(`${language}: the shared numbers with their holders, and the effect on matching`, GATE, async () => {
      await main().getByRole("tab", { name: t.tabs.shared }).click();
      const inFile = page.locator("[data-list=shared-in_file][data-list-state=ready]");
      await inFile.waitFor(BACKEND);
      assert.equal(await inFile.locator("tbody tr").count(), 1);
      await inFile.getByRole("button", { name: t.showContacts }).click();
      const sheet = dialog();
      await sheet.getByRole("heading", { name: t.holdersTitle }).waitFor();
      await sheet.locator("[data-list=holders][data-list-state=ready]").waitFor(BACKEND);
      assert.equal(await sheet.locator("[data-holder-kind=staged_card]").count(), 2);
      await sheet.getByText(t.inThisFile).first().waitFor();
      await shot("04-holders");
      await page.keyboard.press("Escape");
      await sheet.waitFor({ state: "detached" });
      if (language === "en") {
        // Samuel's number is held by a contact the Arabic file saved.
        await main().getByRole("button", { name: t.workspaceSection }).click();
        const shared = page.locator("[data-list=shared-staged_vs_committed][data-list-state=ready]");
        await shared.waitFor(BACKEND);
        await shared.getByRole("button", { name: t.showContacts }).first().click();
        await dialog().locator("[data-holder-kind=committed_contact]").first().waitFor(BACKEND);
        await dialog().getByText(t.alreadySaved).first().waitFor();
        await shot("05-holders-saved");
        await page.keyboard.press("Escape");
        await dialog().waitFor({ state: "detached" });
      }
      await main().getByRole("tab", { name: t.tabs.effect }).click();
      await page.locator("[data-list=effect][data-list-state=ready]").waitFor(BACKEND);
      await page.locator("[data-list=decided][data-list-state=ready]").waitFor(BACKEND);
      if (language === "ar") {
        // At 1,024 px the account number of the effect table stays on one line.
        await page.setViewportSize({ width: 1024, height: 800 });
        const account = page.locator("[data-list=effect] tbody tr").first().locator("td").first().locator("bdi");
        await account.getByText("059900011").waitFor(BACKEND);
        await page.locator("[data-list=effect]").scrollIntoViewIfNeeded();
        assert.equal(await account.evaluate((element) => element.getClientRects().length), 1, "the account number is not broken");
        await shot("05b-effect-1024");
        await page.setViewportSize({ width: 1280, height: 800 });
      }
      await main().getByRole("tab", { name: t.tabs.findings }).click();
      await page.locator("[data-findings-list]").waitFor(BACKEND);
      await shot("06-findings");
    });

    s.stepWith(`${language}: the contacts are saved`, GATE, async () => {
      await saveContacts(t, async () => {
        // The lead tile's unit says what its figure counts, without the label's verb again.
        const tile = page.locator("[data-tile=added]");
        assert.deepEqual([await tile.locator("p").first().innerText(), await tile.locator("[aria-hidden=true]").innerText()], t.contactsLead);
        await shot("07-done");
      });
      assert.notEqual((await contactId(file.removed)).id, null);
    });

    s.stepWith(`${language}: a file with an unreadable card names the card, and the blocked panel leads to its finding; a vCard 3.0 file says what to do`, GATE, async () => {
      await chooseContacts(t, paths.unreadable);
      await screen("review").waitFor(BACKEND);
      const blocked = page.locator("[data-panel=blocked]");
      await main().getByText(t.blockedTitle).waitFor(BACKEND);
      await blocked.locator("[data-finding=MALFORMED_CONTACT]").getByText(t.card2, { exact: false }).waitFor(BACKEND);
      await shot("07b-unreadable-card");
      await main().getByRole("button", { name: t.seeAll }).click();
      const group = page.locator('[data-findings-panel] [data-group="MALFORMED_CONTACT"]');
      await group.waitFor(BACKEND);
      await group.getByRole("button").first().click();
      await group.locator("[data-group-places]").getByText(t.card2).first().waitFor(BACKEND);
      await group.scrollIntoViewIfNeeded();
      await shot("07c-unreadable-findings");
      await page.locator("[data-action-bar]").getByRole("button", { name: t.cancelImport }).click();
      await main().getByRole("heading", { name: t.cancelled }).waitFor(BACKEND);
      await main().getByRole("button", { name: t.startAnother }).click();
      await chooseContacts(t, paths.version3);
      await main().getByRole("heading", { name: t.failedTitle }).waitFor(BACKEND);
      await page.locator("[data-failed-advice=unsupported_version]").getByText("vCard 2.1", { exact: false }).waitFor();
      await shot("07d-vcard-3");
      await main().getByRole("button", { name: t.startAgain }).click();
      await screen("choose").waitFor(BACKEND);
    });

    s.stepWith(`${language}: after a contact is removed, the same file asks for the removed-contacts decision first`, GATE, async () => {
      await removeContact(file.removed);
      await chooseContacts(t, paths[language]);
      // The same file: continue past "already imported" when it is asked.
      await page.locator("[data-screen=duplicate], [data-screen=restoration]").first().waitFor(BACKEND);
      if ((await screen("duplicate").count()) > 0) await main().getByRole("button", { name: t.continueAnyway }).click();
      await main().getByRole("heading", { name: t.restoreTitle }).waitFor(BACKEND);
      const proceed = main().getByRole("button", { name: t.continue });
      assert.equal(await proceed.isDisabled(), true, "nothing is chosen at first");
      await shot("08-restoration");
      await main().getByRole("radio", { name: language === "ar" ? t.keep : t.restore }).check();
      assert.equal(await proceed.isDisabled(), false);
      await proceed.click();
      await saveContacts(t);
      const { id } = await contactId(file.removed);
      if (language === "ar") assert.equal(id, null, "kept removed");
      else assert.notEqual(id, null, "restored");
    });

    s.stepWith(`${language}: the history lists the imports; an import's detail shows its findings and records`, GATE, async () => {
      await main().getByRole("link", { name: t.history }).click();
      await main().getByRole("heading", { name: t.historyTitle }).waitFor(BACKEND);
      const count = language === "ar" ? 6 : 8;
      await page.locator(`[data-import-count="${count}"]`).waitFor(BACKEND);
      await main().getByText(t.imports(count)).waitFor();
      for (const sharing of SHARING) {
        const row = page.locator("tbody tr").filter({ has: fileLink(sharing.name) });
        await row.getByText(t.repeated[sharing.repeated], { exact: true }).waitFor();
      }
      await shot("09-history");
      if (language === "ar") {
        // The Arabic name with its extension: the brackets stay together and
        // the extension keeps its point at the name's end, in one run of the
        // name's own direction (a point set apart in a run of its own would
        // stand at the far side of the extension).
        const link = fileLink(STATEMENTS.ar.name);
        assert.equal(await link.locator("bdi[data-file-name]").innerText(), STATEMENTS.ar.name);
        assert.equal(await link.locator("bdi bdi").count(), 0);
      }
      // The dates of "Saved from" – "Saved to" through the date-range field.
      await main().getByRole("button", { name: t.moreFilters, exact: true }).click();
      await page.getByRole("button", { name: new RegExp(`^${t.savedFrom} – ${t.savedTo}`) }).click();
      await page.getByLabel(t.savedFrom, { exact: true }).fill("2000-01-01");
      await page.getByLabel(t.savedFrom, { exact: true }).press("Enter");
      await page.getByLabel(t.savedTo, { exact: true }).fill("2000-12-31");
      await page.getByLabel(t.savedTo, { exact: true }).press("Enter");
      await shot("09b-date-range");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: t.apply, exact: true }).click();
      await page.locator("[data-history-empty=filtered]").waitFor(BACKEND);
      await page.keyboard.press("Escape");
      await main().getByRole("button", { name: t.clearAll, exact: true }).first().click();
      await page.locator(`[data-import-count="${count}"]`).waitFor(BACKEND);
      // Only contacts: the kind toggle.
      await main().getByRole("button", { name: t.kindContacts, exact: true }).click();
      await page.locator(`[data-import-count="${count - 2 - SHARING.length}"]`).waitFor(BACKEND);
      await main().getByRole("button", { name: t.kindContacts, exact: true }).click();
      await page.locator(`[data-import-count="${count}"]`).waitFor(BACKEND);

      await main().getByRole("button", { name: t.actions(file.name) }).first().click();
      await page.getByRole("menuitem", { name: t.openDetails }).click();
      await page.locator("[data-import-detail]").waitFor(BACKEND);
      await main().getByRole("heading", { name: t.findingsRecorded }).waitFor();
      const group = page.locator("[data-history-findings] [data-group]").first();
      await group.getByRole("button").click();
      await group.locator("[data-finding-place]").first().waitFor(BACKEND);
      await page.locator("[data-disclosure=records] button").first().click();
      const records = page.locator("[data-occurrences]");
      await records.locator("[data-occurrence-class]").first().waitFor(BACKEND);
      await records.locator("[data-occurrence-class=EmptyCard]").waitFor();
      await group.scrollIntoViewIfNeeded();
      await shot("10-detail");
      await main().getByRole("link", { name: t.back }).click();
      await main().getByRole("heading", { name: t.historyTitle }).waitFor(BACKEND);

      // A statement's records keep their original values, labelled by column.
      const statement = STATEMENTS[language];
      await main().getByRole("button", { name: t.actions(statement.name) }).click();
      await page.getByRole("menuitem", { name: t.openDetails }).click();
      await page.locator("[data-import-detail]").waitFor(BACKEND);
      await page.locator("[data-disclosure=records] button").first().click();
      await records.locator("[data-occurrence-class]").first().waitFor(BACKEND);
      await records.getByRole("button", { name: t.showRaw }).first().click();
      const labels = records.locator("[data-raw-values]").first().locator("[data-raw-label]");
      await labels.first().waitFor();
      const texts = await labels.allTextContents();
      assert.deepEqual(texts.slice(0, 3), ["A", "B", "C"]);
      assert.deepEqual(texts.slice(25, 28), ["Z", "AA", "AB"]);
      await records.locator("[data-raw-values]").first().scrollIntoViewIfNeeded();
      await shot("11-raw-values");
      if (language === "ar") {
        // The summary's amounts are grouped like every other amount; at
        // 1,024 px its type name stays whole.
        await page.locator("[data-disclosure=summary] button").first().click();
        const summary = page.locator("[data-disclosure=summary] table");
        await summary.getByText("7,503.00").first().waitFor(BACKEND);
        await page.setViewportSize({ width: 1024, height: 800 });
        await summary.scrollIntoViewIfNeeded();
        await shot("11b-summary-1024");
        await page.setViewportSize({ width: 1280, height: 800 });
      }
      await main().getByRole("link", { name: t.back }).click();
      await main().getByRole("heading", { name: t.historyTitle }).waitFor(BACKEND);

      // A record found a possible duplicate of two saved ones: its group
      // counts the places its findings cover, as the review counts them,
      // and lists its two findings once opened.
      await main().getByRole("button", { name: t.actions(SHARING[1].name) }).click();
      await page.getByRole("menuitem", { name: t.openDetails }).click();
      const duplicates = page.locator("[data-history-findings] [data-group=POSSIBLE_DUPLICATE]");
      await duplicates.waitFor(BACKEND);
      const heading = duplicates.getByRole("button").first();
      assert.match(await heading.innerText(), new RegExp(`· ${t.onePlace}$`));
      await heading.click();
      await duplicates.getByText(t.twoFindings, { exact: true }).waitFor(BACKEND);
      await duplicates.scrollIntoViewIfNeeded();
      await shot("11e-possible-duplicate");
      await main().getByRole("link", { name: t.back }).click();
      await main().getByRole("heading", { name: t.historyTitle }).waitFor(BACKEND);

      // The statement's link: its tooltip names the file while the pointer
      // rests on it, and closes as the link opens the statement's page, in
      // the history, under the pointer that stays where it was.
      const link = fileLink(statement.name);
      await link.hover();
      const tooltip = page.getByRole("tooltip");
      await tooltip.getByText(statement.name).waitFor();
      await shot("11c-link-tooltip");
      await link.click();
      await page.locator("[data-import-detail]").waitFor(BACKEND);
      await main().getByText(t.snapshotNote).waitFor(BACKEND);
      await page.waitForTimeout(500);
      assert.equal(await page.locator("[data-tooltip]").count(), 0, "a tooltip stays over the statement's page");
      await shot("11d-statement-after-link");
      // From the keyboard: focused, its tooltip shows; Enter opens the page
      // and takes the tooltip away.
      await main().getByRole("link", { name: t.back }).click();
      await link.focus();
      await tooltip.getByText(statement.name).waitFor();
      await page.keyboard.press("Enter");
      await main().getByText(t.snapshotNote).waitFor(BACKEND);
      await page.waitForTimeout(500);
      assert.equal(await page.locator("[data-tooltip]").count(), 0, "a tooltip stays after the link was opened from the keyboard");
      // The link went with the history's page: the focus goes to the
      // statement page's heading, not to the document, so that the next Tab
      // goes on from there.
      assert.equal(
        await page.evaluate(() => (document.activeElement?.matches("main h1") ? "heading" : document.activeElement?.tagName ?? null)),
        "heading",
        "the focus fell to the document when the statement's page opened from the keyboard",
      );
      await main().getByRole("link", { name: t.back }).click();
      await main().getByRole("heading", { name: t.historyTitle }).waitFor(BACKEND);
    });

    s.stepWith(`${language}: while another import attempt is open, the deletion says something else is running`, GATE, async () => {
      const statement = STATEMENTS[language];
      await s.queueDialog({ path: paths[language] });
      const { attempt_handle: attemptHandle } = ok(await s.call("import_start", { kind: "contacts" }), "import_start");
      try {
        await fileLink(statement.name).waitFor(BACKEND);
        await main().getByRole("button", { name: t.actions(statement.name) }).click();
        await page.getByRole("menuitem", { name: t.deleteStatement }).click();
        await dialog().getByText(t.busy).waitFor(BACKEND);
        await shot("12-busy");
        await dialog().getByRole("button", { name: t.cancel }).click();
        await dialog().waitFor({ state: "detached" });
        const status = ok(await s.call("import_status", { attemptHandle }), "import_status");
        assert.notEqual(status.state, "cancelled", "the open attempt is left as it was");
      } finally {
        await s.call("import_cancel", { attemptHandle });
        const until = Date.now() + 30000;
        while (Date.now() < until) {
          const status = await s.call("import_status", { attemptHandle });
          if (!status.ok || ["cancelled", "failed", "closed"].includes(status.ok.state)) break;
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        await s.call("import_close_attempt", { attemptHandle });
      }
    });

    s.stepWith(`${language}: a statement is deleted with an encrypted backup first`, GATE, async () => {
      const statement = STATEMENTS[language];
      const before = await resultsCount();
      await main().getByRole("button", { name: t.actions(statement.name) }).click();
      await page.getByRole("menuitem", { name: t.deleteStatement }).click();
      await dialog().getByRole("heading", { name: t.whatChanges }).waitFor(BACKEND);
      await dialog().locator("[data-impact=hidden]").getByText(String(statement.records - SHARED_RECORDS)).waitFor();
      assert.equal(await dialog().getByRole("checkbox", { name: t.backupFirst }).isChecked(), true);
      // The statements that still include some of its records, the latest
      // first, each name in an isolate of its own, joined in the language's way.
      const names = SHARING.map((sharing) => sharing.name).reverse();
      const kept = dialog().locator("[data-kept-shared]");
      assert.deepEqual(await kept.locator("bdi[data-file-name]").allInnerTexts(), names);
      assert.equal((await kept.innerText()).trim(), t.keptShared(names));
      await kept.scrollIntoViewIfNeeded();
      await shot("13-deletion");
      const backupPath = join(s.dataDir, `${language}-before-delete.tovrenbak`);
      await s.queueDialog({ path: backupPath });
      if (language === "en") {
        // A deletion answered PERSISTENCE_UNAVAILABLE (here in the backend's
        // place) may or may not have been written: the dialog says so, and
        // shows what the history holds after reading it again.
        await s.answer("import_void", () => ({ error: { code: "PERSISTENCE_UNAVAILABLE", message: "The workspace query could not be completed." } }));
        await dialog().getByRole("button", { name: t.delete }).click();
        await dialog().getByText(t.unconfirmed).waitFor(BACKEND);
        await dialog().locator("[data-deletion-held=kept]").waitFor(BACKEND);
        assert.equal(await dialog().getByText(t.notDeleted).count(), 0);
        await shot("13-unconfirmed");
        await s.release("import_void");
        await dialog().getByRole("button", { name: t.retry }).click();
        await dialog().getByRole("heading", { name: t.whatChanges }).waitFor(BACKEND);
        // The verified backup made before is kept: no second one is made.
        assert.equal(await dialog().getByRole("checkbox", { name: t.backupFirst }).isDisabled(), true);
      }
      await dialog().getByRole("button", { name: t.delete }).click();
      await dialog().getByText(t.deleted, { exact: true }).waitFor(BACKEND);
      assert.ok(existsSync(backupPath), "the backup was written");
      // The result says where the backup went.
      await dialog().locator("[data-deletion-backup]").getByText(t.backupSaved).waitFor();
      await dialog().locator("[data-deletion-backup]").getByText(`${language}-before-delete.tovrenbak`).waitFor();
      await shot("14-deleted");
      await dialog().getByRole("button", { name: t.doneButton }).click();
      await dialog().waitFor({ state: "detached" });
      const row = page.locator("[data-import-row][data-deleted]").filter({ has: page.getByRole("link", { name: statement.name, exact: true }) });
      await row.waitFor(BACKEND);
      await row.getByText(t.deletedBadge).waitFor();
      assert.equal(await resultsCount(), before - statement.records + SHARED_RECORDS);
      // The rule state's read refused while the backup held the workspace
      // is read again within its poll.
      await page.locator("[data-banner=rule-state-unverified]").waitFor({ state: "detached", ...BACKEND });
      await shot("15-history-deleted");
    });
  }

  s.step("the page reported no script error, and no sheet read a list while closed", async () => {
    assert.deepEqual(s.pageErrors, []);
    assert.deepEqual(strayReads, []);
  });
});
