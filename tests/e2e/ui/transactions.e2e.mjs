// Browser test of the transactions page against the real backend, in
// Chromium through the headless host, in Arabic and then in English, on one
// workspace: a contact file and two statements of one account (the later
// one repeating the last records of the earlier one) saved through the
// commands. The page opens on the latest statement with its summary card;
// every tab's count equals the rows it pages through; a phone typed in
// three forms finds the same rows; the date field refuses an impossible
// date and keeps the old bounds on a reversed range; each sort option's
// label says the order its first rows show; the search field holds at most
// 128 characters; the inspector shows the 37 source fields as the
// workbook holds them, the matching explanation, the occurrences, and
// closes when a search's results do not hold its transaction; an
// approval, its revocation and a bulk approval of rows from two pages show
// in the counts after a reload (a double click sends one request); the
// export of the filtered results holds the page's rows in the page's
// order, and the Incoming tab's export names its direction in the
// workbook's filter lines as the panel and the direction column do
// («الاتجاه: وارد», "Direction: Incoming"); the quick save from a row's menu saves the number as a contact
// (and the flow stays with that row); quick search's "see all results"
// opens every statement of the account with the rows it counted.
// Screenshots go to <out>/transactions-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, focusBecomes, ok } from "./harness.mjs";
import { importContacts, importStatement, importStatementReplacing, statementRecords, workbookOf } from "./workbook.mjs";

const PYTHON = process.env.PYTHON3 ?? "/usr/bin/python3";
const s = new Session("transactions");
let page;

// ----- the data -----

const ACCOUNT = "ACC-7";
// The wallet's own numbers have 13 digits; record 9, of the earlier
// statement only, is 4200000001234.
const FIRST = 4200000001225;
const TOTAL = 50;
// The earlier statement holds records 0..29, the later one 20..49: ten
// records appear in both.
const EARLIER = [0, 30];
const LATER = [20, 50];

const AMAL = "0521111111";
const SHARED = "0522222222";
const NOBODY = "0523333333";
const OTHER = "0524444444";
// One number, typed three ways.
const OTHER_FORMS = ["0524444444", "+972 52-444-4444", "972-52-444-4444"];

/** The record of index k: its sender, type and direction by k mod 10, an
 * amount that varies, balances that chain. */
function records() {
  const base = statementRecords(TOTAL, { account: ACCOUNT, first: FIRST });
  let balance = 1000;
  return base.map((cells, k) => {
    const kind = k % 10;
    const amount = 10 + ((k * 37) % 90);
    const out = { ...cells };
    out[5] = out[6] = `${amount}.00`;
    if (kind === 0) {
      out[3] = "Administration";
      out[34] = "مدين";
      out[15] = out[16] = "";
      out[24] = "مكتب الخدمات";
      out[31] = "0599887766";
    } else {
      const sender = { 1: AMAL, 2: AMAL, 3: SHARED, 4: NOBODY, 5: NOBODY, 6: NOBODY, 7: "غير معروف", 8: OTHER, 9: AMAL }[kind];
      out[15] = out[16] = sender;
    }
    const before = balance;
    balance = kind === 0 ? balance - amount : balance + amount;
    out[8] = `${before}.00`;
    out[9] = `${balance}.00`;
    return out;
  });
}

const ALL = records();
const number = (k) => String(FIRST + k);

// The statements' file names, of the shapes users give them; the second
// account's two statements were saved first, so the walk's account
// replaced it.
const EARLIER_FILE = "كشف المحفظة آذار 2024.xlsx";
const LATER_FILE = "كشف_أيار_final.xlsx";
const BRANCH_FILES = ["حساب-الفرع-الثاني.xlsx", "كشف آذار 2024 (نسخة).xlsx"];
const BRANCH = "ACC-8";
const kinds = (range) => ALL.slice(range[0], range[1]).map((_, i) => (range[0] + i) % 10);

// The later statement's records by what the page shows of them.
const LATEST = ALL.slice(...LATER).map((cells, i) => ({ k: LATER[0] + i, kind: (LATER[0] + i) % 10, cells }));
// The ledger opens newest first: its first page holds the latest records.
const NEWEST_FIRST = [...LATEST].reverse();
const where = (test) => LATEST.filter(test).map((record) => record.cells[1]);
const EXPECTED = {
  all: where(() => true),
  Incoming: where((r) => r.kind !== 0),
  Outgoing: where((r) => r.kind === 0),
  Matched: where((r) => [1, 2, 9].includes(r.kind)),
  Unmatched: where((r) => [4, 5, 6, 8].includes(r.kind)),
  InstantSale: [],
  Conflict: where((r) => r.kind === 3),
  NotMatchable: where((r) => r.kind === 7),
};

const TEXTS = {
  ar: {
    area: "المعاملات",
    search: "البحث في المعاملات",
    phone: "الهاتف",
    transaction: "رقم المعاملة",
    kind: "طريقة المطابقة",
    searchByPhone: "ابحث بالهاتف",
    dates: /^الفترة/,
    fromDate: "من تاريخ",
    toDate: "إلى تاريخ",
    dateInvalid: "التاريخ غير صالح. اكتب تاريخًا فعليًا بصيغة DD/MM/YYYY أو DD/MM/YYYY HH:MM.",
    dateReversed: "تاريخ «من» بعد تاريخ «إلى»، لذلك لم تُطبَّق الفترة.",
    more: /^مرشحات أخرى/,
    sorts: { newest_first: "الأحدث أولًا ثم رقم المعاملة", canonical: "الأقدم أولًا ثم رقم المعاملة", amount_ascending: "المبلغ تصاعديًا", amount_descending: "المبلغ تنازليًا" },
    failed: "تعذّر تحميل المعاملات.",
    latestStatement: "آخر كشف مستورد",
    inspector: "تفاصيل المعاملة",
    why: "سبب النتيجة",
    matchedTo: "مطابقة مع أمل حداد",
    sourceAndHistory: "المصدر والسجل",
    showRaw: "عرض الحقول الأصلية السبعة والثلاثين كما استُوردت",
    how: "كيف وصل تورن إلى هذه النتيجة",
    approve: "اعتماد كبيع فوري",
    revoke: "إلغاء اعتماد البيع الفوري",
    approved: "اعتُمدت كبيع فوري",
    revoked: "أُلغي الاعتماد",
    approvedLine: "معتمدة كبيع فوري مكتمل",
    done: "تم",
    saleHistory: "سجل البيع الفوري",
    approveSelected: "اعتماد كمبيعات فورية",
    bulkTitle: "اعتماد مبيعات فورية",
    bulkDone: "اعتُمدت 3 مبيعات فورية",
    bulkSummary: "اعتماد 3 معاملات كمبيعات فورية مكتملة؟",
    everyStatement: "رقم المعاملة يدل على معاملة واحدة في الحساب: يشمل البحث كل كشوف هذا الحساب.",
    allStatements: "كل كشوف هذا الحساب",
    oneActive: "مرشحات أخرى، 1 مفعّلة",
    allFiles: "كل الملفات",
    fileAside: "البحث برقم المعاملة يشمل كل الملفات؛ ويعود الملف المختار حين يُمسح البحث.",
    exportSearch: (n) => `رقم المعاملة (يبدأ بـ): ${n}`,
    exportDirection: ["الاتجاه", "وارد"],
    kinds: { New: "جديد", Duplicate: "مكرر من ملف سابق" },
    selectRow: (n) => `تحديد المعاملة ${n}`,
    viewDetails: (n) => `فتح تفاصيل المعاملة ${n}`,
    actionsFor: (n) => `إجراءات المعاملة ${n}`,
    saveContact: "حفظ الرقم كجهة اتصال",
    contactName: "اسم جهة الاتصال",
    nameTooLong: "طول هذا الاسم 130 حرفًا. استخدم 128 حرفًا على الأكثر؛ لم يُقتطع منه شيء.",
    preview: "معاينة",
    cancel: "إلغاء",
    back: "رجوع",
    close: "إغلاق",
  },
  en: {
    area: "Transactions",
    search: "Search transactions",
    phone: "Phone",
    transaction: "Transaction no.",
    kind: "Match",
    searchByPhone: "Search by phone",
    dates: /^Dates/,
    fromDate: "From date",
    toDate: "To date",
    dateInvalid: "Invalid date. Use a real date as DD/MM/YYYY or DD/MM/YYYY HH:MM.",
    dateReversed: "The From date is after the To date, so the range was not applied.",
    more: /^More filters/,
    sorts: { newest_first: "Newest first, then transaction no.", canonical: "Oldest first, then transaction no.", amount_ascending: "Amount, lowest first", amount_descending: "Amount, highest first" },
    failed: "Could not load transactions.",
    latestStatement: "Latest imported statement",
    inspector: "Transaction details",
    why: "Why this result",
    matchedTo: "Matched to أمل حداد",
    sourceAndHistory: "Source and history",
    showRaw: "Show all 37 source fields, exactly as imported",
    how: "How Tovren reached this result",
    approve: "Approve as instant sale",
    revoke: "Revoke instant-sale approval",
    approved: "Approved as instant sale",
    revoked: "Approval revoked",
    approvedLine: "Approved as a completed instant sale",
    done: "Done",
    saleHistory: "Instant-sale history",
    approveSelected: "Approve as instant sales",
    bulkTitle: "Approve instant sales",
    bulkDone: "3 instant sales approved",
    bulkSummary: "Approve 3 transactions as completed instant sales?",
    everyStatement: "A transaction number names one transaction of the account: the search looks in every statement of this account.",
    allStatements: "Every statement of this account",
    oneActive: "More filters, 1 active",
    allFiles: "All files",
    fileAside: "A search by transaction number looks in every file; the chosen file applies again once the search is cleared.",
    exportSearch: (n) => `Transaction no. (Starts with): ${n}`,
    exportDirection: ["Direction", "Incoming"],
    kinds: { New: "New", Duplicate: "Duplicate from an earlier file" },
    selectRow: (n) => `Select transaction ${n}`,
    viewDetails: (n) => `View transaction ${n} details`,
    actionsFor: (n) => `Actions for transaction ${n}`,
    saveContact: "Save number as a contact",
    contactName: "Contact name",
    nameTooLong: "This name is 130 characters long. Use at most 128 characters; nothing was cut.",
    preview: "Preview",
    cancel: "Cancel",
    back: "Back",
    close: "Close",
  },
};

// ----- helpers -----

const main = () => page.getByRole("main");
const table = () => page.locator("[data-results-table] table");
const bodyRows = () => table().locator("tbody tr:has(button[data-number-button])");
const inspector = () => page.locator("[data-inspector]");

/** The filters the transactions page sent to committed_results_page, newest
 * last. */
const sent = [];

async function numbersShown() {
  return bodyRows().locator("button[data-number-button]").evaluateAll((buttons) => buttons.map((b) => b.dataset.numberButton));
}

/** Until the ledger shows a page of rows (or its empty state), not
 * loading. */
async function waitForRows() {
  await page.waitForFunction(() => {
    if (document.querySelector("[data-results-empty]")) return true;
    const table = document.querySelector("[data-results-table] table");
    return table && !table.classList.contains("opacity-60") && table.querySelector("tbody tr button[data-number-button]") && !document.querySelector("[data-results-table] .animate-pulse");
  }, null, BACKEND);
}

/** Where the focus is after an inspector's flow: "back" on the inspector's
 * heading or on the row menu's button that opened the flow, else the
 * focused element's tag ("BODY" when it fell to the page's body). */
function inspectorFocus() {
  const active = document.activeElement;
  if (!active) return "none";
  if (active.closest("[data-inspector-heading]")) return "back";
  if (active.closest("[data-results-table]") && active.getAttribute("aria-haspopup") === "menu") return "back";
  return active.tagName;
}

/** Where a file name is drawn against its name as written: its point sits
 * between its extension and the character before it, a blank, underscore
 * or hyphen that joins an Arabic part to a Latin part stays between the
 * two, and, in English, the name ends on its right. Answers the faults.
 * The name as written is `written`, else the element's title. */
function fileNameProblems(locator, language, written = null) {
  return locator.evaluate((element, [rtl, given]) => {
    const name = given ?? element.getAttribute("title");
    const chars = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) for (let i = 0; i < node.data.length; i += 1) chars.push([node, i]);
    const text = chars.map(([node, i]) => node.data[i]).join("");
    if (text !== name) return [`the name reads ${JSON.stringify(text)}`];
    const box = (i) => {
      const range = document.createRange();
      range.setStart(chars[i][0], chars[i][1]);
      range.setEnd(chars[i][0], chars[i][1] + 1);
      return range.getBoundingClientRect();
    };
    const centre = (i) => (box(i).left + box(i).right) / 2;
    // Only characters on one line are compared: a narrow cell may wrap the
    // name at a blank.
    const line = (i) => Math.round(box(i).top);
    const sameLine = (i, j) => Math.abs(line(i) - line(j)) < 4 && box(i).width > 0 && box(j).width > 0;
    const arabic = (c) => /[\u0600-\u06FF]/.test(c);
    const latin = (c) => /[A-Za-z0-9]/.test(c);
    const problems = [];
    const point = name.lastIndexOf(".");
    const extension = [...name.slice(point + 1)].map((_, k) => point + 1 + k);
    const side = (i) => Math.sign(centre(i) - centre(point));
    if (sameLine(point, point - 1) && extension.some((i) => sameLine(i, point) && side(i) === side(point - 1))) problems.push("the point is not between the extension and the name");
    for (let j = 1; j < name.length - 1; j += 1) {
      if (!/[ _-]/.test(name[j]) || !arabic(name[j - 1]) || !latin(name[j + 1]) || !sameLine(j - 1, j) || !sameLine(j, j + 1)) continue;
      // The Latin run that the character joins to the Arabic part.
      const tail = [];
      for (let i = j + 1; i < name.length && /[A-Za-z0-9._]/.test(name[i]); i += 1) if (latin(name[i]) && sameLine(i, j)) tail.push(i);
      const away = Math.sign(centre(j - 1) - centre(j));
      if (tail.some((i) => Math.sign(centre(i) - centre(j)) === away)) problems.push(`the ${JSON.stringify(name[j])} at ${j} is not between its Arabic and Latin parts`);
    }
    if (!rtl) {
      const last = name.length - 1;
      const right = Math.max(...chars.map((_, i) => i).filter((i) => sameLine(i, last)).map((i) => box(i).right));
      if (box(name.length - 1).right < right - 1) problems.push("the name does not end on its right");
    }
    return problems;
  }, [language === "ar", written]);
}

/** Whether `text` can be read where the page draws it: some element holding
 * it is the topmost thing at its own centre (not under a popup). */
function readableText(text) {
  return page.evaluate((wanted) => {
    const holders = [...document.querySelectorAll("p, span, div")].filter((element) => element.textContent.trim() === wanted);
    return holders.some((element) => {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return false;
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return top !== null && (top === element || element.contains(top));
    });
  }, text);
}

/** Exports the page's filtered results to `path` from its export button,
 * as a user would: the notice (`onNotice` once it shows), the save dialog,
 * the verified outcome. A refusal because the workspace is busy (the page's
 * own reads) is tried again after "Retry". The panel stays open. */
async function exportTo(language, path, onNotice = async () => {}) {
  const t = language === "ar" ? { export: "تصدير", sensitive: "تنبيه بيانات حساسة", continue: "المتابعة إلى الحفظ", retry: "إعادة المحاولة" } : { export: "Export", sensitive: "Sensitive data notice", continue: "Continue to save", retry: "Retry" };
  mkdirSync(join(s.dataDir, "exports"), { recursive: true });
  const exported = page.locator("[data-export-panel]");
  for (let attempt = 1; ; attempt += 1) {
    await main().getByRole("button", { name: t.export, exact: true }).click();
    await exported.getByText(t.sensitive).waitFor(BACKEND);
    if (attempt === 1) await onNotice();
    await s.queueDialog({ path });
    await exported.getByRole("button", { name: t.continue }).click();
    const outcome = exported.locator("[data-export-outcome]");
    await outcome.waitFor(BACKEND);
    const code = await outcome.getAttribute("data-export-outcome");
    if (code === "EXPORT_COMPLETED") return;
    assert.ok(code === "WORKSPACE_BUSY" && attempt < 6, `the export ended with ${code}`);
    await exported.getByRole("button", { name: t.retry }).click();
    await exported.waitFor({ state: "detached" });
  }
}

/** Every sheet of the workbook at `path` as rows of cell values (openpyxl). */
function workbookSheets(path) {
  const script =
    "import json, openpyxl, sys\nbook = openpyxl.load_workbook(sys.argv[1], read_only=True)\nprint(json.dumps([[list(r) for r in ws.iter_rows(values_only=True)] for ws in book.worksheets], default=str))";
  return JSON.parse(execFileSync(PYTHON, ["-c", script, path]).toString());
}

/** The transaction numbers of the workbook's first sheet, in its order:
 * between the header row and the totals row, one row per transaction. */
function exportedNumbers(path) {
  const rows = workbookSheets(path)[0];
  const column = rows[0].indexOf("رقم الحركة");
  assert.ok(column >= 0, JSON.stringify(rows[0]));
  return rows.slice(1, -1).map((row) => String(row[column]));
}

async function waitForCounts() {
  await page.waitForFunction(() => ![...document.querySelectorAll("[data-status-tabs] [data-tab-count]")].some((badge) => badge.textContent.includes("—")), null, BACKEND);
}

/** Until the tab's count reads `count` (the page reloads after a change). */
async function waitForTabCount(tab, count) {
  await page.waitForFunction(([name, expected]) => document.querySelector(`[data-tab="${name}"] [data-tab-count]`)?.textContent === String(expected), [tab, count], BACKEND);
}

async function tabCount(tab) {
  const text = await page.locator(`[data-tab="${tab}"] [data-tab-count]`).innerText();
  return text.includes("—") ? null : Number(text.replace(/,/g, ""));
}

/** Every transaction number the current tab pages through. */
async function pageThrough() {
  await waitForRows();
  const numbers = [...(await numbersShown())];
  for (;;) {
    const next = page.locator("[data-ledger-footer] nav button").last();
    if ((await next.count()) === 0 || (await next.isDisabled())) break;
    await next.click();
    await waitForRows();
    numbers.push(...(await numbersShown()));
  }
  return numbers;
}

describe("the transactions page in the browser", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    page.on("request", (request) => {
      if (!request.url().endsWith("/ipc/committed_results_page")) return;
      const body = JSON.parse(request.postData() || "{}");
      // The overview's one-row counts may still be read after the walk has
      // left it; only the ledger's pages are the transactions page's own.
      if (body.page?.limit !== 1) sent.push(body.filter);
    });
  });
  after(() => s.stop());

  s.step("a contact file and two overlapping statements are saved through the commands", async () => {
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    const vcf = join(s.dataDir, "contacts.vcf");
    const quoted = (text) => [...Buffer.from(text, "utf8")].map((byte) => `=${byte.toString(16).toUpperCase().padStart(2, "0")}`).join("");
    const card = (name, phone) => `BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:${quoted(name)}\r\nTEL;CELL:${phone}\r\nEND:VCARD`;
    writeFileSync(vcf, [card("أمل حداد", AMAL), card("باسل", SHARED), card("دانة", SHARED)].join("\r\n") + "\r\n");
    // A second account's two statements come first; the walk's account
    // then replaces it as the current account.
    for (const [index, name] of BRANCH_FILES.entries()) {
      const path = join(s.dataDir, name);
      writeFileSync(path, workbookOf(statementRecords(3, { account: BRANCH, first: 4300000000001 + 3 * index, minute: -600 + 10 * index })));
      await importStatement(s, path);
    }
    await importContacts(s, vcf);
    const earlier = join(s.dataDir, EARLIER_FILE);
    writeFileSync(earlier, workbookOf(ALL.slice(...EARLIER)));
    await importStatementReplacing(s, earlier);
    const later = join(s.dataDir, LATER_FILE);
    writeFileSync(later, workbookOf(ALL.slice(...LATER)));
    await importStatement(s, later);
    // Saved behind the page's back: the page reads the account afresh.
    await page.reload();
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
  });

  s.step("ar: the page opens on the latest statement with its summary card and the Incoming tab", async () => {
    await s.areaLink("المعاملات").click();
    await main().getByRole("heading", { name: "المعاملات", level: 1 }).waitFor();
    const card = page.locator("[data-statement-card=compact]");
    await card.waitFor(BACKEND);
    await card.locator(`[data-file-name][title="${LATER_FILE}"]`).waitFor();
    await card.getByText("آخر كشف مستورد").waitFor();
    assert.equal(await card.locator("[data-statement-cell=incoming]").innerText().then((text) => text.includes("27")), true);
    await waitForCounts();
    const latest = sent.at(-1);
    assert.ok(Number.isSafeInteger(latest.statement_import), "the latest statement is sent");
    assert.deepEqual(latest.directions, ["دائن"], "the Incoming tab sends the credit direction");
    assert.equal(await page.getByRole("button", { name: /مرشحات أخرى، 1 مفعّلة/ }).count(), 1, "the latest statement counts as one active filter");
    // Newest first: the page starts on the statement's last record, and the
    // order's label says so.
    await waitForRows();
    assert.equal(latest.sort, "newest_first");
    assert.equal((await numbersShown())[0], NEWEST_FIRST.find((r) => r.kind !== 0).cells[1], "the newest incoming record first");
    await main().getByRole("button", { name: /^مرشحات أخرى/ }).click();
    assert.equal(await page.locator("[data-sort-select] option:checked").innerText(), TEXTS.ar.sorts.newest_first);
    await page.keyboard.press("Escape");
    await s.shot("01-opened");
  });

  s.step("ar: every tab's count equals the rows it pages through", async () => {
    for (const [tab, expected] of Object.entries(EXPECTED)) {
      await page.locator(`[data-tab="${tab}"]`).click();
      await waitForCounts();
      const numbers = await pageThrough();
      assert.equal(await tabCount(tab), numbers.length, `the count of ${tab}`);
      assert.deepEqual([...numbers].sort(), [...expected].sort(), `the rows of ${tab}`);
      if (tab === "Conflict") {
        await page.locator("[data-subtab=Unresolved]").click();
        const unresolved = await pageThrough();
        assert.equal(Number(await page.locator("[data-subtab=Unresolved] [data-tab-count]").innerText()), unresolved.length);
        await s.shot("02-conflict-tab");
      }
    }
    await page.locator('[data-tab="all"]').click();
    await waitForRows();
  });

  s.step("ar: a phone typed in three forms finds the same rows; a phone-like text offers the phone search", async () => {
    const search = page.getByLabel(TEXTS.ar.search);
    await search.fill(OTHER_FORMS[0]);
    await page.locator("[data-suggestion=phone]").getByRole("button", { name: "ابحث بالهاتف" }).waitFor();
    await s.shot("03-phone-suggestion");
    await page.getByRole("button", { name: "ابحث بالهاتف" }).click();
    assert.equal(await page.getByRole("radio", { name: "الهاتف" }).getAttribute("aria-checked"), "true");
    const found = [];
    for (const form of OTHER_FORMS) {
      await search.fill(form);
      await search.press("Enter");
      await page.waitForFunction((term) => true, form);
      await waitForRows();
      assert.deepEqual(sent.at(-1).search, { kind: "phone_key_exact", term: form });
      found.push((await numbersShown()).sort());
    }
    assert.deepEqual(found[0], where((r) => r.kind === 8).sort());
    assert.deepEqual(found[1], found[0]);
    assert.deepEqual(found[2], found[0]);
    // Typed on an Arabic keyboard, the number reads and shows as 0-9.
    await search.fill([...OTHER].map((digit) => "٠١٢٣٤٥٦٧٨٩"[Number(digit)]).join(""));
    assert.equal(await search.inputValue(), OTHER);
    await search.press("Enter");
    await waitForRows();
    assert.deepEqual(sent.at(-1).search, { kind: "phone_key_exact", term: OTHER });
    assert.deepEqual((await numbersShown()).sort(), found[0]);
    await s.shot("04-phone-search");
    await search.fill("");
    await search.press("Enter");
    await page.getByRole("radio", { name: "رقم المعاملة" }).click();
    await waitForRows();
  });

  let watchingSavingNote = false;
  for (const language of ["ar", "en"]) {
    const t = TEXTS[language];
    const shot = (name) => s.shot(`${language}-${name}`);

    if (language === "en") {
      s.step("en: the page in English, left to right", async () => {
        await s.switchLanguage();
        assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
        await main().getByRole("heading", { name: "Transactions", level: 1 }).waitFor();
        await page.locator("[data-statement-card=compact]").getByText(t.latestStatement).waitFor(BACKEND);
        await waitForRows();
        await waitForCounts();
        await shot("01-opened");
      });
    }

    s.step(`${language}: an impossible date and a reversed range say so; the filter keeps its earlier bounds`, async () => {
      const dates = () => main().getByRole("button", { name: t.dates });
      const typeBound = async (label, text) => {
        const input = page.getByLabel(label, { exact: true });
        await input.fill(text);
        await input.press("Enter");
      };
      await dates().click();
      await typeBound(t.fromDate, "01/03/2024");
      // The calendar goes to the typed date's month.
      await page.locator("[data-calendar-month='2024-3']").waitFor();
      await shot("04b-calendar-typed");
      await typeBound(t.toDate, "01/03/2024 08:40");
      await page.keyboard.press("Escape");
      await waitForRows();
      assert.equal(sent.at(-1).from, "01/03/2024 00:00");
      assert.equal(sent.at(-1).to, "01/03/2024 08:40");
      const applied = sent.length;
      // Each refusal can be read while the popup that covers the hint under
      // the field is still open.
      await dates().click();
      await typeBound(t.fromDate, "31/02/2024");
      await page.locator("[data-date-problem]").filter({ hasText: t.dateInvalid }).waitFor();
      assert.equal(await readableText(t.dateInvalid), true, "the invalid date is said in sight of the open popup");
      await shot("05a-date-invalid-popup");
      await page.keyboard.press("Escape");
      await main().getByText(t.dateInvalid).waitFor();
      await shot("05-date-invalid");
      await dates().click();
      await typeBound(t.fromDate, "02/03/2024");
      await page.getByRole("alert").filter({ hasText: t.dateReversed }).waitFor();
      assert.equal(await readableText(t.dateReversed), true, "the reversed range is said in sight of the open popup");
      assert.equal(await page.getByLabel(t.fromDate, { exact: true }).getAttribute("aria-invalid"), "true");
      await shot("06a-date-reversed-popup");
      await page.keyboard.press("Escape");
      await page.getByRole("alert").filter({ hasText: t.dateReversed }).waitFor();
      await shot("06-date-reversed");
      assert.equal(sent.length, applied, "nothing was asked with the refused bounds");
      assert.equal(sent.at(-1).from, "01/03/2024 00:00");
      await main().getByRole("button", { name: language === "ar" ? "مسح الفترة" : "Clear dates" }).click();
      await waitForRows();
      assert.equal(sent.at(-1).from, undefined);
    });

    s.step(`${language}: each sort option is labelled by the order its first rows show`, async () => {
      const chooseSort = async (sort) => {
        await main().getByRole("button", { name: t.more }).click();
        await page.locator("[data-sort-select]").selectOption(sort);
        assert.equal(await page.locator("[data-sort-select] option:checked").innerText(), t.sorts[sort]);
        await page.keyboard.press("Escape");
        await waitForRows();
      };
      const cells = (number) => LATEST.find((record) => record.cells[1] === number).cells;
      const minutes = (number) => cells(number)[2];
      const amount = (number) => Number(cells(number)[5]);
      await chooseSort("amount_ascending");
      let shown = await numbersShown();
      const amounts = LATEST.map((record) => Number(record.cells[5]));
      assert.equal(amount(shown[0]), Math.min(...amounts), "the lowest amount first");
      assert.ok(shown.every((n, i) => i === 0 || amount(shown[i - 1]) <= amount(n)));
      await chooseSort("amount_descending");
      shown = await numbersShown();
      assert.equal(amount(shown[0]), Math.max(...amounts), "the highest amount first");
      await chooseSort("canonical");
      shown = await numbersShown();
      // Oldest first: the earliest record of the statement, then each later one.
      assert.equal(shown[0], LATEST[0].cells[1]);
      assert.equal(minutes(shown[0]), "01/03/2024 08:20");
      assert.ok(shown.every((n, i) => i === 0 || minutes(shown[i - 1]) <= minutes(n)));
      await shot("07-sorted");
    });

    s.step(`${language}: the search field holds at most 128 characters and the page loads with them`, async () => {
      const search = page.getByLabel(t.search);
      await search.fill("x".repeat(130));
      assert.equal((await search.inputValue()).length, 128);
      await search.press("Enter");
      await waitForRows();
      assert.equal(sent.at(-1).search.term.length, 128);
      assert.equal(await main().getByText(t.failed).count(), 0);
      // A character outside the basic plane counts once, as the filter counts it.
      await search.fill("😀".repeat(130));
      assert.equal([...(await search.inputValue())].length, 128);
      await search.press("Enter");
      await waitForRows();
      assert.equal(await main().getByText(t.failed).count(), 0);
      await shot("08-long-search");
      await search.fill("");
      await search.press("Enter");
      await waitForRows();
    });

    s.step(`${language}: the inspector explains a match and shows the 37 source fields as the workbook holds them`, async () => {
      // A record of both statements, matched to the one holder of its number.
      const record = LATEST.find((r) => r.kind === 1 && r.k < EARLIER[1]);
      const n = record.cells[1];
      await main().getByRole("button", { name: t.viewDetails(n), exact: true }).click();
      const panel = inspector();
      await panel.locator(`[data-inspector-detail="${n}"]`).waitFor(BACKEND);
      assert.equal(await table().locator("tr[data-highlighted]").count(), 1, "the open row is marked");
      await panel.getByText(t.why).waitFor();
      await panel.getByText(t.matchedTo).waitFor();
      // The statement's type in the page's words: the exported workbook's in Arabic.
      await panel.getByText(language === "ar" ? "دفع لتاجر" : "Pay to merchant", { exact: true }).waitFor();
      await panel.locator("[data-disclosure=evidence] > summary").click();
      await panel.locator("[data-disclosure=evidence] [data-holders]").getByText("أمل حداد").waitFor();
      await panel.locator("[data-disclosure=source] > summary").click();
      const occurrences = panel.locator("[data-occurrences] tbody tr");
      await occurrences.nth(1).waitFor();
      assert.equal(await occurrences.count(), 2, "the record occurs in both statements");
      await panel.getByRole("button", { name: t.showRaw }).click();
      const fields = panel.locator("[data-source-field]");
      assert.equal(await fields.count(), 37);
      for (let column = 1; column <= 37; column += 1) {
        const value = await fields.nth(column - 1).locator("[data-source-value]").innerText();
        const cell = record.cells[column] ?? "";
        assert.equal(value, cell === "" ? (language === "ar" ? "فارغ" : "empty") : cell, `column ${column}`);
      }
      await fields.first().scrollIntoViewIfNeeded();
      await shot("09-source-fields");
      await panel.locator(`[data-inspector-detail="${n}"]`).evaluate((node) => node.closest("[data-inspector]").querySelector(".overflow-y-auto")?.scrollTo(0, 0));
      await shot("10-inspector");
      // Escape closes it and returns to the row's number.
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      await focusBecomes(page, () => document.activeElement?.dataset.numberButton, n);
    });

    s.step(`${language}: a phone search whose results do not hold the open transaction closes its details; one whose results hold it keeps them open`, async () => {
      await waitForRows();
      const search = page.getByLabel(t.search);
      const panel = inspector();
      const open = async (n) => {
        await main().getByRole("button", { name: t.viewDetails(n), exact: true }).click();
        await panel.locator(`[data-inspector-detail="${n}"]`).waitFor(BACKEND);
      };
      const searchPhone = async (term) => {
        await search.fill(term);
        await search.press("Enter");
        await waitForRows();
        assert.deepEqual(sent.at(-1).search, { kind: "phone_key_exact", term });
      };
      // A payment from Amal, open beside the ledger; the search finds
      // another sender's payments only.
      const amal = (await numbersShown()).find((n) => [1, 2, 9].includes(LATEST.find((r) => r.cells[1] === n)?.kind));
      assert.ok(amal, "a payment from Amal on the page");
      await open(amal);
      await page.getByRole("radio", { name: t.phone }).click();
      await searchPhone(OTHER);
      assert.deepEqual((await numbersShown()).sort(), where((r) => r.kind === 8).sort());
      await panel.waitFor({ state: "detached", ...BACKEND });
      await shot("10c-search-closed-details");
      // One of the results, open; the same number typed another way finds
      // the same rows, the open one among them: its details stay.
      const other = (await numbersShown())[0];
      await open(other);
      await searchPhone(OTHER_FORMS[1]);
      assert.ok((await numbersShown()).includes(other));
      await page.waitForTimeout(300);
      await panel.locator(`[data-inspector-detail="${other}"]`).waitFor();
      await shot("10d-search-kept-details");
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      await search.fill("");
      await search.press("Enter");
      await page.getByRole("radio", { name: t.transaction }).click();
      await waitForRows();
    });

    s.step(`${language}: a row's menu opens the quick save beside the table; its cancel returns to the transaction's details`, async () => {
      await waitForRows();
      const unmatched = (number) => [4, 5, 6, 8].includes(LATEST.find((r) => r.cells[1] === number)?.kind);
      const n = (await numbersShown()).find(unmatched);
      assert.ok(n, "an unmatched row on the page");
      await main().getByRole("button", { name: t.actionsFor(n) }).click();
      await page.getByRole("menuitem", { name: t.saveContact }).click();
      const panel = inspector();
      await panel.locator("[data-inspector-flow=quickSave] [data-quick-save][data-flow-phase=form]").waitFor(BACKEND);
      await panel.getByLabel(t.contactName).waitFor();
      // A name over 128 characters is kept whole, says its length and is
      // not sent.
      const long = `${"ن".repeat(122)} الجنيني`;
      await panel.getByLabel(t.contactName).fill(long);
      assert.equal(await panel.getByLabel(t.contactName).inputValue(), long);
      await panel.locator("[data-name-limit=over]").getByText(t.nameTooLong).waitFor();
      assert.equal(await panel.getByRole("button", { name: t.preview, exact: true }).isDisabled(), true);
      await shot("10b-quick-save-form");
      await panel.getByRole("button", { name: t.cancel, exact: true }).click();
      await panel.locator(`[data-inspector-detail="${n}"]`).waitFor(BACKEND);
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
    });

    if (language === "ar") {
      s.step("ar: the export of the page's filtered results holds exactly the page's rows in the page's order", async () => {
        // Every statement, every tab, the highest amounts first: two pages.
        await page.locator('[data-tab="all"]').click();
        await main().getByRole("button", { name: t.more }).click();
        await page.locator("[data-more-filters] select").nth(2).selectOption("all");
        await page.locator("[data-sort-select]").selectOption("amount_descending");
        await page.keyboard.press("Escape");
        await waitForRows();
        const shown = await pageThrough();
        assert.equal(shown.length, TOTAL);
        const filter = sent.at(-1);
        assert.equal(filter.sort, "amount_descending");
        assert.equal(filter.statement_import, undefined);
        const path = join(s.dataDir, "exports", "معاملات.xlsx");
        await exportTo(language, path, () => shot("16-export-notice"));
        await shot("17-export-done");
        assert.deepEqual(exportedNumbers(path), shown, "the workbook's rows are the page's, in its order");
        await page.keyboard.press("Escape");
        await page.locator("[data-export-panel]").waitFor({ state: "detached" });
        // Back to the latest statement and the usual order.
        await main().getByRole("button", { name: t.more }).click();
        await page.locator("[data-more-filters] select").nth(2).selectOption({ index: 1 });
        await page.locator("[data-sort-select]").selectOption("newest_first");
        await page.keyboard.press("Escape");
        await waitForRows();
        assert.ok(Number.isSafeInteger(sent.at(-1).statement_import));
      });
    }

    if (language === "en") {
      s.step("en: a row's menu opens from the keyboard; below 1280 px the inspector is a side sheet over the page", async () => {
        const first = LATEST[1].cells[1];
        const menuButton = main().getByRole("button", { name: `Actions for transaction ${first}` });
        await menuButton.focus();
        await page.keyboard.press("Enter");
        await page.getByRole("menuitem", { name: "Open details" }).waitFor();
        await page.keyboard.press("Escape");
        await page.getByRole("menu").waitFor({ state: "detached" });
        await focusBecomes(page, () => document.activeElement?.getAttribute("aria-label"), `Actions for transaction ${first}`);
        await page.setViewportSize({ width: 1100, height: 800 });
        const n = LATEST.find((r) => r.kind === 0).cells[1];
        await main().getByRole("button", { name: t.viewDetails(n), exact: true }).click();
        const sheet = page.getByRole("dialog");
        await sheet.locator(`[data-inspector-detail="${n}"]`).waitFor(BACKEND);
        // An outgoing transaction: the receiver from column X, its mobile
        // from AE with its note, the outgoing verdict, no phone chip.
        await sheet.locator("[data-outgoing-source]").getByText("مكتب الخدمات").waitFor();
        await sheet.getByText("Number owner unconfirmed; not used for matching.").waitFor();
        await sheet.getByText("Outgoing transaction — no matching needed").first().waitFor();
        assert.equal(await sheet.locator("[data-phone-chip]").count(), 0);
        await shot("10-sheet");
        await page.keyboard.press("Escape");
        await sheet.waitFor({ state: "detached" });
        await page.setViewportSize({ width: 1280, height: 800 });
      });
    }

    s.step(`${language}: an approval and its revocation show in the counts after a reload`, async () => {
      const record = LATEST.filter((r) => r.kind === 5)[language === "ar" ? 0 : 1];
      const n = record.cells[1];
      const before = await tabCount("InstantSale");
      const panel = inspector();
      if (language === "ar") {
        await main().getByRole("button", { name: t.viewDetails(n), exact: true }).click();
        await panel.getByRole("button", { name: t.approve }).click();
      } else {
        // The row's menu opens the inspector directly in the flow.
        await main().getByRole("button", { name: `Actions for transaction ${n}` }).click();
        await page.getByRole("menuitem", { name: t.approve }).click();
      }
      await panel.locator("[data-review-phase=review]").waitFor(BACKEND);
      await page.waitForTimeout(400); // the panel's entry has ended
      await shot("11-approve-review");
      await panel.locator("[data-review-phase=review]").getByRole("button", { name: t.approve }).click();
      await panel.getByText(t.approved, { exact: true }).waitFor(BACKEND);
      await panel.getByRole("button", { name: t.done }).click();
      await panel.getByText(t.approvedLine).waitFor(BACKEND);
      // "Done" gives the focus back to the inspector, not to the page's body.
      await focusBecomes(page, inspectorFocus, "back", "the focus after the approval");
      await page.reload();
      await waitForRows();
      await waitForCounts();
      assert.equal(await tabCount("InstantSale"), before + 1);
      await main().getByRole("button", { name: t.viewDetails(n), exact: true }).click();
      await panel.locator("[data-disclosure=sale-history] > summary").click();
      await panel.locator("[data-sale-event=Approved]").waitFor(BACKEND);
      await panel.getByRole("button", { name: t.revoke }).click();
      const review = panel.locator("[data-review-phase=review]");
      await review.waitFor();
      const amount = record.cells[5];
      await review.getByText(`₪ ${amount}`).waitFor();
      // Its way out is "Back", never a second "Cancel" beside the revocation.
      await review.getByRole("button", { name: t.back, exact: true }).waitFor();
      assert.equal(await review.getByRole("button", { name: t.cancel, exact: true }).count(), 0);
      await page.waitForTimeout(400); // the panel's entry has ended
      await shot("12-revoke-review");
      await review.getByRole("button", { name: t.revoke }).click();
      await panel.getByText(t.revoked, { exact: true }).waitFor(BACKEND);
      await panel.getByRole("button", { name: t.done }).click();
      await panel.locator("[data-inspector-actions]").getByRole("button", { name: t.approve }).waitFor(BACKEND);
      await focusBecomes(page, inspectorFocus, "back", "the focus after the revocation");
      await page.reload();
      await waitForRows();
      await waitForCounts();
      assert.equal(await tabCount("InstantSale"), before);
    });

    s.step(`${language}: a read waiting while the workspace saves a change shows the placeholder rows, past a second the saving note, then the rows`, async () => {
      // The backend answers a read behind a write once the write ends; here
      // the page's reads of the ledger are held for 2.5 s, as a long save
      // would hold them.
      const saving = language === "ar" ? "جارٍ حفظ تغيير في مساحة العمل… يظهر هذا حين يكتمل الحفظ." : "Saving a change to the workspace… This appears once it is saved.";
      let held = 0;
      await s.answer("committed_results_page", async () => {
        held += 1;
        await new Promise((resolve) => setTimeout(resolve, 2500));
        return undefined;
      });
      // The page itself notes when the placeholder and the note appear: a
      // busy machine may see either late, so times taken here would not say
      // how long the page waited.
      await page.evaluate(() => sessionStorage.setItem("walk-watch-saving-note", "1"));
      if (!watchingSavingNote) {
        watchingSavingNote = true;
        await page.addInitScript(() => {
          if (sessionStorage.getItem("walk-watch-saving-note") !== "1") return;
          sessionStorage.removeItem("walk-watch-saving-note");
          const seen = {};
          window.__savingNoteTimes = seen;
          const observer = new MutationObserver(() => {
            const now = performance.now();
            if (seen.placeholder === undefined && document.querySelector("[data-results-table] table .animate-pulse")) seen.placeholder = now;
            if (seen.note === undefined && document.querySelector("[data-results-table] table [data-saving-note]")) {
              seen.note = now;
              observer.disconnect();
            }
          });
          observer.observe(document, { childList: true, subtree: true });
        });
      }
      try {
        await page.reload();
        const table = page.locator("[data-results-table] table");
        await table.locator(".animate-pulse").first().waitFor(BACKEND);
        await shot("13-read-waiting");
        const note = table.locator("[data-saving-note]");
        await note.waitFor(BACKEND);
        const times = await page.evaluate(() => window.__savingNoteTimes);
        assert.ok(times && times.placeholder !== undefined && times.note !== undefined, "the page saw the placeholder and the note");
        assert.ok(times.note - times.placeholder >= 900, `the note waits for its second (${Math.round(times.note - times.placeholder)} ms)`);
        assert.equal(await note.innerText(), saving);
        assert.ok((await table.locator(".animate-pulse").count()) > 0, "the placeholder rows stay with the note");
        await shot("14-read-waiting-saving");
      } finally {
        await s.release("committed_results_page");
      }
      await waitForRows();
      assert.ok(held > 0, "the page's read was held");
      assert.equal(await page.locator("[data-saving-note]").count(), 0, "the note goes with the placeholder");
    });

    s.step(`${language}: a bulk approval of rows from two pages applies once and shows in the counts after a reload`, async () => {
      await page.locator('[data-tab="all"]').click();
      await waitForRows();
      await waitForCounts();
      const before = await tabCount("InstantSale");
      const eligible = (r) => [4, 6, 7, 8].includes(r.kind);
      // The page reloaded newest first; in English the rows are taken oldest
      // first, so that each language approves rows the other did not.
      if (language === "en") {
        await main().getByRole("button", { name: t.more }).click();
        await page.locator("[data-sort-select]").selectOption("canonical");
        await page.keyboard.press("Escape");
        await waitForRows();
      }
      const order = language === "ar" ? NEWEST_FIRST : LATEST;
      const firstPage = order.slice(0, 25).filter(eligible).slice(language === "ar" ? 0 : 2, language === "ar" ? 2 : 4);
      const secondPage = order.slice(25).filter(eligible).slice(0, 1);
      for (const record of firstPage) await main().getByRole("checkbox", { name: t.selectRow(record.cells[1]) }).check();
      await page.locator("[data-ledger-footer] nav button").last().click();
      await waitForRows();
      for (const record of secondPage) await main().getByRole("checkbox", { name: t.selectRow(record.cells[1]) }).check();
      await page.locator("[data-selection-bar]").getByText("3").waitFor();
      await shot("13-selection");
      const confirms = [];
      const listen = (request) => request.url().endsWith("/ipc/instant_sale_bulk_confirm") && confirms.push(JSON.parse(request.postData()));
      page.on("request", listen);
      await page.locator("[data-selection-bar]").getByRole("button", { name: t.approveSelected }).click();
      const sheet = page.getByRole("dialog", { name: t.bulkTitle });
      await sheet.locator("[data-review-phase=review]").waitFor(BACKEND);
      // Three takes the plural after the number.
      await sheet.getByRole("heading", { name: t.bulkSummary }).waitFor();
      await page.waitForTimeout(400); // the panel's entry has ended
      await shot("14-bulk-review");
      await sheet.locator("[data-review-phase=review]").getByRole("button", { name: t.approveSelected }).dblclick();
      await sheet.getByText(t.bulkDone).waitFor(BACKEND);
      page.off("request", listen);
      assert.equal(confirms.length, 1, "a double click sends one request");
      assert.match(confirms[0].batchId, /^[0-9a-f]{32}$/);
      assert.equal(confirms[0].transactionIds.length, 3);
      await shot("15-bulk-done");
      await sheet.getByRole("button", { name: t.done }).click();
      await sheet.waitFor({ state: "detached" });
      // The button that opened the sheet went with the selection: the focus
      // is on the page's heading, not on the page's body.
      await focusBecomes(page, () => (document.activeElement?.matches("main h1") ? "heading" : document.activeElement?.tagName), "heading", "the focus after the bulk approval");
      await waitForTabCount("InstantSale", before + 3);
      assert.equal(await page.locator("[data-selection-bar]").count(), 0);
      await page.reload();
      await waitForRows();
      await waitForCounts();
      assert.equal(await tabCount("InstantSale"), before + 3);
      await page.locator('[data-tab="InstantSale"]').click();
      assert.equal((await pageThrough()).length, before + 3);
      await page.locator('[data-tab="all"]').click();
      await waitForRows();
    });

    s.step(`${language}: a 13-digit transaction number of an older statement, typed in Arabic-Indic digits, is found in every statement and never called a phone`, async () => {
      const older = number(9); // 4200000001234: of the earlier statement only
      assert.equal(older, "4200000001234");
      const search = page.getByLabel(t.search);
      await page.getByRole("radio", { name: t.transaction }).click();
      await search.fill([...older].map((digit) => "٠١٢٣٤٥٦٧٨٩"[Number(digit)]).join(""));
      assert.equal(await search.inputValue(), older, "the field shows the digits as 0-9");
      assert.equal(await page.locator("[data-suggestion]").count(), 0, "a transaction number is not offered as a phone");
      await search.press("Enter");
      await waitForRows();
      assert.deepEqual(sent.at(-1).search, { kind: "transaction_prefix", term: older });
      assert.deepEqual(await numbersShown(), [older], "found beyond the latest statement");
      // One scope everywhere: the request names no statement, the page, its
      // card and its "More filters" say every statement, and so do the
      // export's scope and the workbook it writes.
      assert.equal(sent.at(-1).statement_import, undefined, "no statement beside a transaction-number search");
      await main().getByText(t.everyStatement).waitFor();
      await page.locator("[data-statement-card=compact][data-statement-scope=all]").getByText(t.allStatements).waitFor(BACKEND);
      await shot("18-number-in-every-statement");
      assert.equal(await main().getByRole("button", { name: t.oneActive }).count(), 0, "the set-aside file is not counted");
      await main().getByRole("button", { name: t.more }).click();
      const file = page.locator("[data-import-select]");
      assert.equal(await file.locator("option:checked").innerText(), t.allFiles);
      assert.equal(await file.isDisabled(), true);
      assert.equal(await page.locator("[data-file-aside]").innerText(), t.fileAside);
      await shot("18b-number-more-filters");
      await page.keyboard.press("Escape");
      const path = join(s.dataDir, "exports", `number-${language}.xlsx`);
      await exportTo(language, path, async () => {
        const summary = page.locator("[data-export-panel] [data-export-summary]");
        assert.equal(await summary.locator("[data-export-import]").count(), 0, "the export's scope names no statement");
        await summary.getByText(t.exportSearch(older), { exact: true }).waitFor();
        await shot("18c-number-export-scope");
      });
      assert.deepEqual(exportedNumbers(path), [older], "the workbook holds the transaction found");
      const information = workbookSheets(path)[2].flat().filter((cell) => typeof cell === "string");
      assert.ok(information.some((cell) => cell.includes(`البحث برقم الحركة (يبدأ بـ): ${older}`)), JSON.stringify(information));
      assert.ok(!information.some((cell) => cell.includes("الكشف: ") || cell.includes("Statement: ")), "the workbook's filter names no statement");
      await page.keyboard.press("Escape");
      await page.locator("[data-export-panel]").waitFor({ state: "detached" });
      await search.fill("");
      await search.press("Enter");
      await waitForRows();
      // Cleared, the search gives the chosen statement back.
      await page.locator("[data-statement-card=compact][data-statement-scope=latest]").waitFor(BACKEND);
      assert.equal(await main().getByText(t.everyStatement).count(), 0);
      assert.ok(Number.isSafeInteger(sent.at(-1).statement_import), "the latest statement again");
      await main().getByRole("button", { name: t.oneActive }).waitFor();
    });

    s.step(`${language}: the Incoming tab's export names its direction in the workbook's filter lines as the panel and the direction column do`, async () => {
      await page.locator('[data-tab="Incoming"]').click();
      await waitForRows();
      assert.deepEqual(sent.at(-1).directions, ["دائن"], "the Incoming tab sends the credit direction");
      const path = join(s.dataDir, "exports", `incoming-${language}.xlsx`);
      await exportTo(language, path, async () => {
        const summary = page.locator("[data-export-panel] [data-export-summary]");
        await summary.locator("dt").first().waitFor(BACKEND);
        const lines = await summary.locator("dt").evaluateAll((terms) => terms.map((term) => [term.textContent, term.nextElementSibling?.textContent]));
        assert.deepEqual(lines.find(([term]) => term === t.exportDirection[0]), t.exportDirection, JSON.stringify(lines));
        await shot("18d-incoming-export-scope");
      });
      const [transactions, , information] = workbookSheets(path);
      const column = transactions[0].indexOf("الاتجاه");
      assert.ok(column >= 0, JSON.stringify(transactions[0]));
      assert.deepEqual([...new Set(transactions.slice(1, -1).map((row) => row[column]))], ["وارد"], "the direction column");
      const cells = information.flat().filter((cell) => typeof cell === "string");
      const arabic = cells.find((cell) => cell.startsWith("جميع الحسابات") || cell.startsWith("حسابات محددة"));
      const english = cells.find((cell) => cell.startsWith("All accounts") || cell.startsWith("Specific accounts"));
      assert.ok(arabic?.split(" | ").includes("الاتجاه: وارد"), JSON.stringify(cells));
      assert.ok(english?.split(" | ").includes("Direction: Incoming"), JSON.stringify(cells));
      assert.ok(!arabic.includes("دائن") && !english.includes("Credit"), "not by the source's word nor its stored name");
      await page.keyboard.press("Escape");
      await page.locator("[data-export-panel]").waitFor({ state: "detached" });
      await page.locator('[data-tab="all"]').click();
      await waitForRows();
    });

    s.step(`${language}: the import-file filter offers this account's own statements only`, async () => {
      await main().getByRole("button", { name: t.more }).click();
      const options = await page.locator("[data-more-filters] select").nth(2).locator("option").allInnerTexts();
      assert.equal(options.length, 3, `all files and the two statements: ${JSON.stringify(options)}`);
      assert.ok(options.some((o) => o.includes(LATER_FILE)) && options.some((o) => o.includes(EARLIER_FILE)), JSON.stringify(options));
      assert.ok(!options.some((o) => BRANCH_FILES.some((f) => o.includes(f))), `no statement of ${BRANCH}: ${JSON.stringify(options)}`);
      await shot("19-import-files");
      await page.keyboard.press("Escape");
    });

    s.step(`${language}: the inspector keeps the whole number in its title, reads the balances before then after, names kinds and labels in the screen's language and draws file names as named`, async () => {
      // In both statements, matched to the one holder of its number, on the
      // first page newest first.
      const record = NEWEST_FIRST.slice(0, 25).find((r) => r.kind === 9 && r.k < EARLIER[1]);
      const n = record.cells[1];
      await main().getByRole("button", { name: t.viewDetails(n), exact: true }).click();
      const panel = inspector();
      await panel.locator(`[data-inspector-detail="${n}"]`).waitFor(BACKEND);
      const title = await page.evaluate(() => {
        const heading = document.querySelector("[data-inspector=docked] h2");
        const shown = heading.querySelector("[data-inspector-number]");
        const box = heading.getBoundingClientRect();
        const number = shown.getBoundingClientRect();
        return { text: shown.innerText, cut: heading.scrollWidth > heading.clientWidth + 1 || number.right > box.right + 1 || number.left < box.left - 1 };
      });
      assert.deepEqual(title, { text: n, cut: false }, "the title shows the whole number");
      const balances = await panel.locator("[data-balances]").evaluate((node, rtl) => {
        const [before, after] = [...node.querySelectorAll("bdi")].map((amount) => amount.getBoundingClientRect());
        // On one line, or the after balance on the next.
        const inOrder = after.top > before.bottom - 2 || (rtl ? before.left > after.left : before.left < after.left);
        return { inOrder, arrow: node.innerText.includes(rtl ? "←" : "→") };
      }, language === "ar");
      assert.deepEqual(balances, { inOrder: true, arrow: true }, "before, then after, in the reading direction");
      await panel.locator("[data-disclosure=evidence] > summary").click();
      const holder = await panel.locator("[data-disclosure=evidence] [data-holders]").innerText();
      assert.ok(holder.includes(language === "ar" ? "(جوال)" : "(Mobile)") && !holder.includes("CELL"), holder);
      await panel.locator("[data-disclosure=source] > summary").click();
      await panel.locator("[data-occurrences] tbody tr").nth(1).waitFor();
      assert.equal(await panel.locator("[data-occurrence-kind=New]").innerText(), t.kinds.New);
      assert.equal(await panel.locator("[data-occurrence-kind=Duplicate]").innerText(), t.kinds.Duplicate);
      for (const name of [EARLIER_FILE, LATER_FILE]) {
        assert.deepEqual(await fileNameProblems(panel.locator(`[data-occurrences] [data-file-name][title="${name}"]`), language), [], name);
      }
      assert.deepEqual(await fileNameProblems(page.locator(`[data-statement-card] [data-file-name][title="${LATER_FILE}"]`), language), [], LATER_FILE);
      await panel.locator("[data-occurrences]").scrollIntoViewIfNeeded();
      await shot("20-inspector-terms");
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
    });

    s.step(`${language}: the import history draws every file name as its user named it, its extension at its end`, async () => {
      await page.evaluate(() => (window.location.hash = "#/imports/history"));
      for (const name of [...BRANCH_FILES, EARLIER_FILE, LATER_FILE]) {
        // The history's links name the file in their own tooltip, not in
        // the browser's title: the name is found by its text.
        const exactly = new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
        const shown = main().locator("[data-file-name]").filter({ hasText: exactly }).first();
        await shown.waitFor(BACKEND);
        assert.deepEqual(await fileNameProblems(shown, language, name), [], name);
      }
      await shot("21-file-names");
      // Back on a page that starts afresh: the walk goes on from the All tab.
      await s.areaLink(t.area).click();
      await waitForRows();
      await page.locator('[data-tab="all"]').click();
      await waitForRows();
    });
  }

  s.step("en: the quick save from a row's menu saves the transaction's number as a contact; the transaction then reads matched, and the focus goes to the heading of the region its row left", async () => {
    // On the Unmatched tab, which the row leaves once its number is saved.
    await page.locator('[data-tab="Unmatched"]').click();
    await waitForRows();
    // An unmatched record no flow touched so far.
    const n = LATEST.find((r) => r.k === 34).cells[1];
    const menuButton = main().getByRole("button", { name: `Actions for transaction ${n}` });
    assert.equal(await menuButton.getAttribute("title"), `Actions for transaction ${n}`, "the closed menu's button names itself on hover");
    await menuButton.click();
    await page.getByRole("menuitem", { name: "Save number as a contact" }).waitFor();
    // No hover text over the open menu's first item.
    assert.equal(await page.locator(`button[aria-label="Actions for transaction ${n}"]`).getAttribute("title"), null, "no tooltip while the menu is open");
    await s.shot("en-15a-row-menu-open");
    await page.getByRole("menuitem", { name: "Save number as a contact" }).click();
    const panel = inspector();
    await panel.locator("[data-inspector-flow=quickSave]").waitFor(BACKEND);
    await panel.getByLabel("Contact name").fill("Omar Saleh");
    await panel.getByRole("button", { name: "Preview" }).click();
    await panel.locator("[data-review-phase=review]").waitFor(BACKEND);
    await page.waitForTimeout(400); // the panel's entry has ended
    await s.shot("en-15b-quick-save-review");
    await panel.locator("[data-review-phase=review]").getByRole("button", { name: "Save as contact" }).click();
    await panel.getByText("Contact saved").waitFor(BACKEND);
    await panel.getByRole("button", { name: "Done" }).click();
    await panel.locator(`[data-inspector-detail="${n}"]`).getByText("Matched to Omar Saleh").waitFor(BACKEND);
    await page.locator(`[data-results-table] button[data-number-button="${n}"]`).waitFor({ state: "detached", ...BACKEND });
    // The row and its menu's button are gone: the focus is on the heading
    // of the region the row was in, not on a status tab or the page's body.
    await focusBecomes(page, () => (document.activeElement?.matches("main h1") ? "heading" : `${document.activeElement?.tagName} ${document.activeElement?.textContent}`), "heading", "the focus after the quick save");
    await s.shot("en-15c-quick-saved");
    // The flow asked for from that row's menu stays with that row: another
    // transaction opens on its details.
    await waitForRows();
    const other = (await numbersShown()).find((shown) => shown !== n);
    assert.ok(other);
    await main().getByRole("button", { name: `View transaction ${other} details`, exact: true }).click();
    await panel.locator(`[data-inspector-detail="${other}"]`).waitFor(BACKEND);
    assert.equal(await panel.locator("[data-inspector-flow]").count(), 0);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await page.locator('[data-tab="all"]').click();
    await waitForRows();
  });

  s.step("en: quick search's \"see all results\" lands on every statement of the account, with as many rows as the search counted", async () => {
    const everywhere = ALL.filter((_, k) => [4, 5, 6].includes(k % 10)).map((cells) => cells[1]);
    await page.keyboard.press("Control+k");
    const dialog = page.locator("[data-quick-search]");
    const counted = page.waitForResponse((response) => response.url().endsWith("/ipc/committed_results_page") && response.request().postData().includes("raw_phone_contains"));
    await dialog.getByRole("textbox").fill(NOBODY);
    // What the quick search counts: every statement of the account.
    assert.equal((await (await counted).json()).ok.count, everywhere.length);
    await dialog.getByRole("option", { name: "See all results in Transactions" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector('[data-tab="all"][aria-selected=true]'));
    await waitForRows();
    assert.equal(sent.at(-1).statement_import, undefined, "every statement");
    assert.deepEqual(sent.at(-1).search, { kind: "raw_phone_contains", term: NOBODY });
    assert.equal(await page.getByLabel("Search transactions").inputValue(), NOBODY);
    await waitForCounts();
    const numbers = await pageThrough();
    assert.deepEqual([...numbers].sort(), [...everywhere].sort());
    assert.equal(await tabCount("all"), everywhere.length);
    await s.shot("en-16-see-all-results");
    // A linked transaction number opens its inspector, also for a record of
    // the earlier statement only.
    const older = number(9);
    await page.evaluate((n) => (window.location.hash = `#/transactions?q=${n}&kind=transaction_exact`), older);
    await inspector().locator(`[data-inspector-detail="${older}"]`).waitFor(BACKEND);
    await waitForRows();
    assert.deepEqual(await numbersShown(), [older]);
    await s.shot("en-17-linked-transaction");
  });

  s.step("en: a linked scope lasts for its visit: back on the page later, the ledger and its card are on the latest statement again", async () => {
    // On the link's visit the table shows every statement, and so does the card.
    await page.locator("[data-statement-card=compact][data-statement-scope=all]").waitFor(BACKEND);
    await s.areaLink("Overview").click();
    await main().getByRole("heading", { level: 1 }).first().waitFor();
    await s.areaLink("Transactions").click();
    await waitForRows();
    const filter = sent.at(-1);
    assert.ok(Number.isSafeInteger(filter.statement_import), `the latest statement again: ${JSON.stringify(filter)}`);
    assert.equal(filter.search, undefined);
    assert.deepEqual(filter.directions, ["دائن"], "the Incoming tab again");
    await page.locator("[data-statement-card=compact][data-statement-scope=latest]").waitFor(BACKEND);
    assert.equal(await page.getByText("This search shows every statement of this account, for this visit.").count(), 0);
    await s.shot("en-18-back-on-latest");
  });

  for (const language of ["en", "ar"]) {
    const lock = {
      en: { area: "Transactions", save: "Save number as a contact", name: "Contact name", preview: "Preview", confirm: "Save as contact", unlock: "Unlock your workspace", password: "Password", open: "Unlock", locked: "The workspace was locked during a review" },
      ar: { area: "المعاملات", save: "حفظ الرقم كجهة اتصال", name: "اسم جهة الاتصال", preview: "معاينة", confirm: "حفظ كجهة اتصال", unlock: "افتح مساحة العمل", password: "كلمة المرور", open: "فتح", locked: "قُفلت مساحة العمل أثناء مراجعة تغيير" },
    }[language];
    s.step(`${language}: a lock this page did not start takes a quick save at its review to the unlock screen; after the unlock the page says nothing was saved`, async () => {
      if (language === "ar") await s.switchLanguage();
      await page.locator('[data-tab="all"]').click();
      await waitForRows();
      const unmatched = (shown) => [4, 5, 6, 8].includes(LATEST.find((r) => r.cells[1] === shown)?.kind);
      const n = (await numbersShown()).find(unmatched);
      assert.ok(n, "an unmatched row on the page");
      const accountId = sent.at(-1).accounts[0];
      await main().getByRole("button", { name: language === "ar" ? `إجراءات المعاملة ${n}` : `Actions for transaction ${n}` }).click();
      await page.getByRole("menuitem", { name: lock.save }).click();
      const panel = inspector();
      await panel.getByLabel(lock.name).fill(language === "ar" ? "سلمى يوسف" : "Salma Yousef");
      await panel.getByRole("button", { name: lock.preview, exact: true }).click();
      const review = panel.locator("[data-review-phase=review]");
      await review.waitFor(BACKEND);
      // Locked from outside the page, as another window or the idle lock would.
      const locked = await s.callWhenFree("security_lock");
      assert.ok("ok" in locked, JSON.stringify(locked));
      // The page's own reads may see the lock first; the confirm, if still
      // there, answers WORKSPACE_LOCKED.
      await review.getByRole("button", { name: lock.confirm }).click({ timeout: 3000 }).catch(() => {});
      await page.getByRole("heading", { name: lock.unlock }).waitFor(BACKEND);
      await s.shot(`${language}-22-locked-under-the-page`);
      await page.getByLabel(lock.password, { exact: true }).fill("correct horse 7");
      await page.getByRole("button", { name: lock.open, exact: true }).click();
      const notice = page.locator("[data-locked-review]");
      await notice.getByText(lock.locked).waitFor(BACKEND);
      await s.shot(`${language}-23-unlocked-nothing-saved`);
      const row = await s.callWhenFree("committed_results_page", { filter: { accounts: [accountId], search: { kind: "transaction_exact", term: n } }, page: { offset: 0, limit: 1 } });
      assert.equal(row.ok.rows[0].status, "Unmatched", "nothing was saved");
      await notice.getByRole("button").click();
      await notice.waitFor({ state: "detached" });
      await s.areaLink(lock.area).click();
      await waitForRows();
    });
  }

  s.step("under the Conflict tab the sub-tabs' labels and counts agree with the tab, a decided number's rows list under «محلول بقرارك», an empty tab says it is empty and offers to clear the filters only where that shows its rows", async () => {
    // The shared number decided for one of its holders, behind the page's back.
    const review = ok(await s.callWhenFree("conflicts_key_review", { key: SHARED }), "conflicts_key_review");
    const holder = review.holders.find((h) => h.display_name === "باسل");
    ok(await s.callWhenFree("resolution_apply", { request: { key: SHARED, action: "activate", contact_id: holder.contact_id, generation: review.generation, revision: review.revision } }), "resolution_apply");
    const decided = where((r) => r.kind === 3);
    const words = {
      ar: { open: "لم تُحسم بعد", resolved: "محلول بقرارك", empty: "لا توجد معاملات في «تعارض».", filtered: "امسح التصفية لعرض كل المعاملات.", clear: "مسح التصفية", searchEmpty: "لا توجد معاملات تطابق بحثك.", widen: "وسّع البحث أو امسح التصفية لعرض كل المعاملات." },
      en: { open: "Not yet resolved", resolved: "Resolved by your decision", empty: "No transactions under “Conflict”.", filtered: "Clear the filters to see every transaction.", clear: "Clear filters", searchEmpty: "No transactions match your search.", widen: "Widen the search or clear the filters to see every transaction." },
    };
    for (const language of ["ar", "en"]) {
      const w = words[language];
      if (language === "en") await s.switchLanguage();
      await page.reload();
      await waitForRows();
      await page.locator('[data-tab="Conflict"]').click();
      await waitForCounts();
      await page.locator("[data-results-empty]").waitFor(BACKEND);
      const subCount = async (name) => Number(await page.locator(`[data-subtab=${name}] [data-tab-count]`).innerText());
      // The first sub-tab holds the tab's rows and says which: the conflicts
      // not yet resolved, the two kinds that wait for the user.
      assert.equal(await page.locator("[data-subtab=all]").innerText().then((text) => text.includes(w.open)), true);
      assert.equal(await subCount("all"), await tabCount("Conflict"));
      assert.equal(await subCount("all"), (await subCount("Unresolved")) + (await subCount("NeedsReview")));
      assert.equal(await subCount("Resolved"), decided.length);
      // Without a search the empty tab says it is empty. No statement of
      // the account holds a conflict not yet resolved, so clearing the
      // filter that narrows it (the latest statement) would show none
      // again: nothing offers it.
      const empty = page.locator("[data-results-empty=tab]");
      await empty.getByRole("heading", { name: w.empty }).waitFor();
      await page.locator('[data-results-empty=tab][data-unfiltered-count="0"]').waitFor(BACKEND);
      assert.equal(await empty.getByRole("button", { name: w.clear }).count(), 0, "no clearing that would show none again");
      assert.equal(await empty.getByText(w.filtered).count(), 0);
      assert.equal(await main().getByText(w.searchEmpty).count(), 0);
      await s.shot(`${language}-24-conflict-empty`);
      await page.locator("[data-subtab=Resolved]").click();
      const listed = await pageThrough();
      assert.deepEqual([...listed].sort(), [...decided].sort(), "the decided number's rows");
      assert.equal(await page.locator("[data-subtab=Resolved]").innerText().then((text) => text.includes(w.resolved)), true);
      await s.shot(`${language}-25-conflict-resolved`);
      // A search that finds none of them: clearing would show the decided
      // rows of every statement, so it is offered, and it shows them under
      // the same sub-tab.
      const search = page.getByLabel(TEXTS[language].search);
      await search.fill("7");
      await search.press("Enter");
      const searched = page.locator("[data-results-empty=search]");
      await searched.getByText(w.searchEmpty).waitFor(BACKEND);
      await searched.getByText(w.widen).waitFor(BACKEND);
      await s.shot(`${language}-25b-resolved-search-empty`);
      await searched.getByRole("button", { name: w.clear }).click();
      await page.locator("[data-results-empty]").waitFor({ state: "detached", ...BACKEND });
      assert.equal(await page.locator("[data-subtab=Resolved]").getAttribute("aria-selected"), "true");
      assert.equal(await search.inputValue(), "");
      const everyDecided = ALL.filter((_, k) => k % 10 === 3).map((cells) => cells[1]);
      assert.deepEqual([...(await pageThrough())].sort(), [...everyDecided].sort(), "the decided rows of every statement");
      await s.shot(`${language}-25c-resolved-cleared`);
    }
  });

  s.step("the page reported no script error", async () => {
    assert.deepEqual(s.pageErrors, []);
  });
});