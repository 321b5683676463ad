// Browser test of the application frame's chrome against the real backend,
// in Chromium through the headless host, Arabic then English, on one
// workspace with a statement and a contact file saved through the
// commands: quick search from any page (Ctrl+K or the sidebar's button),
// its three requests for a phone, its one for a transaction number, its two
// for a name, its groups, keys and links, the 64-character cap and its
// messages; the help menu with the copied support number; the about dialog
// with the program's version, whose update check keeps the focus on its
// button while the dialog stays open, a Tab after it ringing the dialog's
// next control at once and Shift+Tab ringing the check again; the
// lock and the window's close going on past an import clean-up that did not
// finish (the staging clean-up lock held by another process), which the
// next unlock finishes; the close-blocked dialog for each state in which a
// close refuses: an import clean-up that did not finish (the event given to
// the page, since this backend's close does not wait for it; the dialog
// leads to the import area), a save whose outcome is
// in doubt (the event given to the page, since a fresh workspace has no
// such write; its "check the outcome" locks the workspace), and staging
// leftovers the start-up clean-up kept, acknowledged by "Close", after which
// the program ends. Screenshots go to <out>/chrome-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, focusBecomes } from "./harness.mjs";
import { importContacts, importStatement, statementRecords, workbookOf } from "./workbook.mjs";

const PASSWORD = "correct horse 7";
const RECORDS = 8;
const s = new Session("chrome");
let page;
const searches = [];

const TEXTS = {
  ar: {
    search: "البحث السريع (Ctrl+K)",
    hint: "ابدأ بالكتابة: اسم جهة اتصال، رقم معاملة أو رقم هاتف.",
    transactions: "المعاملات",
    contacts: "جهات الاتصال",
    seeAll: "عرض كل النتائج في المعاملات",
    noResults: "لا نتائج لـ «AB12». جرّب جزءًا من الاسم أو آخر أرقام الهاتف.",
    help: "المساعدة",
    about: "حول تورن والأمان",
    version: "الإصدار",
    copy: "انسخ رقم الدعم",
    copied: "تم النسخ",
    closeBlocked: "الإغلاق متوقف",
    cleanup: "لم يكتمل تنظيف أحد الاستيرادات. أعد محاولة تنظيف الاستيراد أولًا، ثم أغلق تورن من جديد.",
    keepOpen: "أبقِ التطبيق مفتوحًا",
    openImports: "الانتقال إلى الاستيراد",
    checkOutcome: "التحقق من النتيجة",
    security: "الأمان",
    checkUpdates: "التحقق من التحديثات",
    close: "إغلاق",
  },
  en: {
    search: "Quick search (Ctrl+K)",
    transactions: "Transactions",
    contacts: "Contacts",
    help: "Help",
    about: "About Tovren and security",
    version: "Version",
    closeBlocked: "Close blocked",
    leftovers: "Some import leftovers could not be classified. They were kept unchanged on disk. Close Tovren anyway?",
    keepOpen: "Keep open",
    openImports: "Go to Imports",
    checkOutcome: "Check the outcome",
    checkUpdates: "Check for updates",
    close: "Close",
  },
};

const searchDialog = () => page.locator("[data-quick-search]");
const helpFocus = () => (document.activeElement?.hasAttribute("data-help-menu") ? "help" : document.activeElement?.tagName);
// The focused control, when it is the updates card's check: its label.
const checkFocus = () => (document.activeElement?.hasAttribute("data-update-check") ? document.activeElement.textContent : document.activeElement?.tagName);

/** Checks for updates from the about dialog's card, by a click or from the
 * keyboard: the focus stays on the button while the check runs and after it
 * answered, the dialog open; then one Tab rings the dialog's next control
 * and Shift+Tab rings the check again at once. */
async function checkKeepsFocus(about, label, close, shot, { keyboard = false } = {}) {
  const button = about.locator("[data-update-check]");
  if (keyboard) {
    await button.focus();
    await page.keyboard.press("Enter");
  } else {
    await button.click();
  }
  await until(async () => (await about.locator("[data-updates-card]").getAttribute("data-updates-card")) !== "checking" && (await button.getAttribute("aria-disabled")) === null, "the check's answer");
  await focusBecomes(page, checkFocus, label, "the focus after the update check");
  assert.equal(await about.count(), 1, "the dialog stays open");
  await s.shot(shot);
  // One Tab rings the next control at once: past the dialog's last control,
  // round to its first, the close button.
  await page.keyboard.press("Tab");
  const next = await page.evaluate(() => ({ label: document.activeElement?.getAttribute("aria-label"), ring: document.activeElement?.matches(":focus-visible") ?? false }));
  assert.deepEqual(next, { label: close, ring: true }, "the first Tab after the update check");
  await s.shot(`${shot}-tab`);
  // Shift+Tab from there rings the update check at once, round to the
  // dialog's last control, and Tab the close button again: no press lands
  // on a stop that shows nothing.
  const ringed = () => ({ check: document.activeElement?.hasAttribute("data-update-check") ?? false, label: document.activeElement?.getAttribute("aria-label") ?? null, ring: document.activeElement?.matches(":focus-visible") ?? false });
  await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await page.evaluate(ringed), { check: true, label: null, ring: true }, "Shift+Tab back to the update check");
  await s.shot(`${shot}-shift-tab`);
  await page.keyboard.press("Tab");
  assert.deepEqual(await page.evaluate(ringed), { check: false, label: close, ring: true }, "Tab again to the close button");
}
const searchInput = () => searchDialog().getByRole("textbox");
const closeDialog = () => page.locator("[data-close-blocked]");
const actions = () => page.locator("[data-close-action]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-close-action")));

async function until(condition, what, timeout = BACKEND.timeout) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const ok = (envelope, what) => {
  assert.ok(envelope && "ok" in envelope, `${what}: ${JSON.stringify(envelope)}`);
  return envelope.ok;
};

/** Types into quick search and waits for the rows (or the message) of that
 * text; answers the committed_* requests it sent. */
async function search(text) {
  const before = searches.length;
  await searchInput().fill(text);
  await until(async () => (await searchDialog().locator("[aria-busy=true]").count()) === 0 && searches.length > before, `the search for ${text}`);
  await page.waitForTimeout(250); // every request of the search was sent
  return searches.slice(before);
}

/** One contact card as a phone writes it (vCard 2.1, the name in UTF-8
 * quoted-printable). */
function card(name, phone) {
  const quoted = [...Buffer.from(name, "utf8")].map((byte) => `=${byte.toString(16).toUpperCase().padStart(2, "0")}`).join("");
  return ["BEGIN:VCARD", "VERSION:2.1", `FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:${quoted}`, `TEL;CELL:${phone}`, "END:VCARD"].join("\r\n");
}

/** Asks the program to close its window, as the window's close button does. */
function requestClose() {
  s.host.stdin.write('{"close":true}\n');
}

/** Gives the page a close-blocked event, as the backend's event stream would. */
function closeBlockedEvent(payload) {
  return page.evaluate((data) => {
    for (const source of window.__tovrenEventSources) source.dispatchEvent(new MessageEvent("workspace-close-blocked", { data }));
  }, JSON.stringify(payload));
}

describe("the application frame's chrome against the backend", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    // The page's event streams, so that a state a fresh workspace cannot
    // reach can be given to the page as an event.
    await page.addInitScript(() => {
      const Original = window.EventSource;
      window.__tovrenEventSources = [];
      window.EventSource = class extends Original {
        constructor(...args) {
          super(...args);
          window.__tovrenEventSources.push(this);
        }
      };
    });
    page.on("request", (request) => {
      const name = decodeURIComponent(new URL(request.url()).pathname.replace("/ipc/", ""));
      if (name !== "committed_results_page" && name !== "committed_contacts_page") return;
      // Only the searches: the page under the dialog (the overview) reads
      // these commands too.
      const args = JSON.parse(request.postData() || "{}");
      const filter = args.filter ?? {};
      if ("search" in filter || "query" in filter || "name_prefix" in filter) searches.push([name, args]);
    });
    await s.createWorkspace(PASSWORD, join(s.dataDir, "kit.txt"));
    const statement = join(s.dataDir, "statement.xlsx");
    writeFileSync(statement, workbookOf(statementRecords(RECORDS)));
    await importStatement(s, statement);
    const contacts = join(s.dataDir, "contacts.vcf");
    writeFileSync(
      contacts,
      // Two cards sharing one number: their rows count their numbers.
      [card("سامر حداد", "0521234567"), card("سامي", "0529999999"), card("باسل شريك", "0527777777"), card("باسلة شريكة", "0527777777")].join("\r\n") + "\r\n",
    );
    await importContacts(s, contacts);
    // The current account appears with the statement: read it afresh.
    await page.reload();
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
  });
  after(() => s.stop());

  const t = TEXTS.ar;

  s.step("Ctrl+K on any page opens quick search; a phone asks three pages and lists transactions, contacts and all results", async () => {
    await s.areaLink("الاستيراد").click();
    await page.keyboard.press("Control+k");
    await searchDialog().getByText(t.hint).waitFor();
    // Empty, the field reads right to left: its placeholder starts at the right.
    assert.equal(await searchInput().evaluate((input) => getComputedStyle(input).direction), "rtl", "the empty field's direction");
    await s.shot("01-empty");
    const sent = await search("0521");
    const accountId = ok(await s.call("current_account"), "current_account").head.account_id;
    assert.deepEqual(
      sent.map(([name, args]) => [name, args.filter, args.page]),
      [
        ["committed_results_page", { accounts: [accountId], search: { kind: "raw_phone_contains", term: "0521" } }, { offset: 0, limit: 5 }],
        ["committed_results_page", { accounts: [accountId], search: { kind: "transaction_prefix", term: "0521" } }, { offset: 0, limit: 5 }],
        ["committed_contacts_page", { query: "0521" }, { offset: 0, limit: 5 }],
      ],
    );
    const dialog = searchDialog();
    await dialog.getByRole("region", { name: t.transactions }).waitFor();
    assert.equal(await dialog.getByRole("region", { name: t.transactions }).getByRole("option").count(), 5);
    await dialog.getByRole("region", { name: t.contacts }).getByText("سامر حداد").waitFor();
    await dialog.getByRole("option", { name: t.seeAll }).waitFor();
    assert.equal(await dialog.getByRole("option").first().getAttribute("aria-selected"), "true");
    await s.shot("01-phone");
    await page.keyboard.press("ArrowUp");
    assert.equal(await dialog.getByRole("option").last().getAttribute("aria-selected"), "true", "the active row wraps");
    await page.keyboard.press("Enter");
    await searchDialog().waitFor({ state: "detached" });
    await s.routeBecomes("#/transactions?q=0521&kind=raw_phone_contains");
  });

  s.step("from another page the sidebar's button: a name lists contacts first and opens a contact; a transaction number is highlighted", async () => {
    await page.getByRole("link", { name: t.security }).click();
    await page.getByRole("button", { name: t.search }).click();
    const sent = await search(" سام ");
    assert.deepEqual(
      sent.map(([name, args]) => [name, args.filter.search?.kind ?? null, args.filter.search?.term ?? args.filter.name_prefix]),
      [
        ["committed_results_page", "contact_prefix", "سام"],
        ["committed_contacts_page", null, "سام"],
      ],
    );
    const regions = await searchDialog().getByRole("region").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("aria-label")));
    assert.equal(regions[0], t.contacts, JSON.stringify(regions));
    await s.shot("02-name");
    const contact = searchDialog().getByRole("option").filter({ hasText: "سامي" });
    await contact.click();
    await searchDialog().waitFor({ state: "detached" });
    await s.routeBecomes(/^#\/contacts\/\d+$/);

    await page.keyboard.press("Control+k");
    const number = await search("4100003");
    assert.equal(number.length, 3, "digits only: phone and transaction number");
    const row = searchDialog().getByRole("option").first();
    await row.locator("mark").getByText("4100003").waitFor();
    await s.shot("03-number");
    await searchInput().press("Enter");
    await s.routeBecomes("#/transactions?q=4100003&kind=transaction_exact");
  });

  s.step("a contact whose number is shared counts its one number in words, not \"1 أرقام\"", async () => {
    await page.keyboard.press("Control+k");
    await search("باسل");
    const contacts = searchDialog().getByRole("region", { name: t.contacts });
    await contacts.getByText("باسل شريك").waitFor();
    const counts = await contacts.getByRole("option").allInnerTexts();
    assert.ok(counts.length >= 2 && counts.every((text) => text.includes("رقم واحد") && !text.includes("أرقام")), JSON.stringify(counts));
    await s.shot("03b-counted");
    await page.keyboard.press("Escape");
    await searchDialog().waitFor({ state: "detached" });
  });

  s.step("a transaction search asks one page; no match says so; the text keeps 64 characters; closing empties it", async () => {
    await page.keyboard.press("Control+k");
    const sent = await search("AB12");
    assert.deepEqual(
      sent.map(([name, args]) => [name, args.filter.search]),
      [["committed_results_page", { kind: "transaction_prefix", term: "AB12" }]],
    );
    await searchDialog().getByText(t.noResults).waitFor();
    await s.shot("04-no-results");
    await searchInput().fill("ن".repeat(70));
    assert.equal(await searchInput().inputValue(), "ن".repeat(64));
    await page.keyboard.press("Escape");
    await searchDialog().waitFor({ state: "detached" });
    await page.keyboard.press("Control+k");
    assert.equal(await searchInput().inputValue(), "");
    await searchDialog().getByText(t.hint).waitFor();
    await page.keyboard.press("Control+k");
    await searchDialog().waitFor({ state: "detached" });
  });

  s.step("the help menu copies the support number; the about dialog shows the version and the security facts", async () => {
    await page.getByRole("button", { name: t.help }).click();
    await page.getByRole("menuitem", { name: t.copy }).click();
    await page.getByRole("menuitem", { name: t.copied }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "+970599000000");
    await s.shot("05-help");
    await page.getByRole("menuitem", { name: t.copy }).waitFor({ timeout: 5000 });
    await page.getByRole("menuitem", { name: t.about }).click();
    const about = page.getByRole("dialog", { name: t.about });
    await about.locator("[data-field=about-version]").getByText("1.0.0").waitFor(BACKEND);
    await about.getByText(t.version).waitFor();
    await about.getByText("ملفات Excel التي تصدّرها غير مشفّرة، فاحفظها في مكان آمن.").waitFor();
    await s.shot("06-about");
    await checkKeepsFocus(about, t.checkUpdates, t.close, "06b-about-checked");
    await page.keyboard.press("Escape");
    await about.waitFor({ state: "detached" });
    // The menu item that opened it is gone: the focus is on the help button.
    await focusBecomes(page, helpFocus, "help", "the focus after Escape on the about dialog");
  });

  s.step("an import clean-up that did not finish holds the lock no more than the window; the next unlock removes what it left", async () => {
    // An attempt whose staging cannot be let go: another process holds the
    // staging clean-up lock while it is closed.
    const statement = join(s.dataDir, "again.xlsx");
    writeFileSync(statement, workbookOf(statementRecords(3, { first: 4900001, opening: 100 + 20 * RECORDS, minute: RECORDS })));
    await s.queueDialog({ path: statement });
    const { attempt_handle: attemptHandle } = ok(await s.call("import_start", { kind: "transactions" }), "import_start");
    await until(async () => ok(await s.call("import_status", { attemptHandle }), "import_status").state === "preview", "the preview");
    const staging = join(s.dataDir, "appdata", "Tovren", "staging");
    const lock = join(staging, "cleanup.lock");
    const attempts = () => readdirSync(staging).filter((name) => name.startsWith("attempt-") && !name.endsWith(".lock"));
    // Its own process group, so that ending it ends the lock's holder too.
    const holder = spawn("flock", [lock, "sleep", "600"], { stdio: "ignore", detached: true });
    try {
      await until(() => spawnSync("flock", ["-n", lock, "true"]).status !== 0, "the held clean-up lock", 10000);
      const closed = await s.call("import_close_attempt", { attemptHandle });
      assert.equal(closed.error?.code, "IMPORT_IN_PROGRESS", JSON.stringify(closed));
      assert.equal(ok(await s.call("import_status", { attemptHandle }), "import_status").cleanup_pending, true);
      assert.equal(attempts().length, 1, "the attempt's staging is still there");
      // The lock goes on: the clean-up is left to the next unlock.
      assert.equal(ok(await s.call("security_lock"), "security_lock"), null);
    } finally {
      process.kill(-holder.pid, "SIGTERM");
    }
    await until(() => spawnSync("flock", ["-n", lock, "true"]).status === 0, "the released clean-up lock", 10000);
    // The page finds the workspace locked at its next read: one of its own
    // (the side bar then goes before the press can reach it), or the one a
    // press on an area makes.
    const unlockHeading = page.getByRole("heading", { name: "افتح مساحة العمل" });
    await s.areaLink("الاستيراد").click({ timeout: 5000 }).catch(async (error) => {
      if ((await unlockHeading.count()) === 0) throw error;
    });
    await unlockHeading.waitFor(BACKEND);
    await page.getByLabel("كلمة المرور", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "فتح", exact: true }).click();
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
    await until(async () => attempts().length === 0, "the start-up clean-up of the unlock", 10000);

    // A backend that waits for the clean-up says so; the dialog then leads
    // to the import area, where the clean-up is retried.
    await closeBlockedEvent({ code: "SESSION_BUSY", unknown: 0, cleanupFailures: 1, preservedLeftovers: 0 });
    await closeDialog().getByText(t.cleanup).waitFor(BACKEND);
    const dialog = page.getByRole("dialog", { name: t.closeBlocked });
    assert.deepEqual(await actions(), ["keep", "imports"], "keep open, or go to the imports");
    await s.shot("07-cleanup");
    await dialog.getByRole("button", { name: t.openImports }).click();
    await dialog.waitFor({ state: "detached" });
    await s.routeBecomes("#/imports");
  });

  s.step("a save whose outcome is in doubt is never offered to be discarded, only checked", async () => {
    await closeBlockedEvent({ code: "SESSION_BUSY", unknown: 1, cleanupFailures: 0, preservedLeftovers: 0 });
    const dialog = page.getByRole("dialog", { name: t.closeBlocked });
    await closeDialog().waitFor();
    assert.equal(await closeDialog().getAttribute("data-close-blocked"), "in-doubt");
    await dialog.getByRole("button", { name: t.checkOutcome }).waitFor();
    assert.deepEqual(await actions(), ["keep", "check"], "nothing to discard");
    await s.shot("08-in-doubt");
    await dialog.getByRole("button", { name: t.keepOpen }).click();
    await dialog.waitFor({ state: "detached" });
  });

  s.step("in English: quick search and the about dialog", async () => {
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    const e = TEXTS.en;
    await page.keyboard.press("Control+k");
    await search("0521");
    await searchDialog().getByRole("region", { name: e.transactions }).waitFor();
    await s.shot("09-phone-english");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: e.help }).click();
    await page.getByRole("menuitem", { name: e.about }).click();
    const about = page.getByRole("dialog", { name: e.about });
    await about.locator("[data-field=about-version]").getByText("1.0.0").waitFor(BACKEND);
    await s.shot("10-about-english");
    await checkKeepsFocus(about, e.checkUpdates, e.close, "10b-about-checked-english", { keyboard: true });
    await page.keyboard.press("Escape");
    await focusBecomes(page, helpFocus, "help", "the focus after Escape on the about dialog");
    await page.keyboard.press("Control+k");
    await search("باسل");
    const counts = await searchDialog().getByRole("region", { name: e.contacts }).getByRole("option").allInnerTexts();
    assert.ok(counts.length >= 2 && counts.every((text) => text.includes("1 phone") && !text.includes("phones")), JSON.stringify(counts));
    await page.keyboard.press("Escape");
  });

  s.step("in English: checking a save in doubt locks the workspace; kept leftovers are acknowledged by Close and the program ends", async () => {
    const e = TEXTS.en;
    // A clean-up that did not finish leads to the import area.
    await s.areaLink("Overview").click();
    await closeBlockedEvent({ code: "SESSION_BUSY", unknown: 0, cleanupFailures: 1, preservedLeftovers: 0 });
    const cleanup = page.getByRole("dialog", { name: e.closeBlocked });
    await cleanup.getByRole("button", { name: e.openImports }).waitFor();
    assert.deepEqual(await actions(), ["keep", "imports"]);
    await s.shot("11-cleanup-english");
    await cleanup.getByRole("button", { name: e.openImports }).click();
    await cleanup.waitFor({ state: "detached" });
    await s.routeBecomes("#/imports");

    await closeBlockedEvent({ code: "SESSION_BUSY", unknown: 1, cleanupFailures: 0, preservedLeftovers: 0 });
    const dialog = page.getByRole("dialog", { name: e.closeBlocked });
    await dialog.getByRole("button", { name: e.checkOutcome }).waitFor();
    await s.shot("11-in-doubt-english");
    await dialog.getByRole("button", { name: e.checkOutcome }).click();
    await page.getByRole("heading", { name: "Unlock your workspace" }).waitFor(BACKEND);

    // A staging folder without its marker: the next unlock's clean-up keeps
    // it and counts it, and the close then asks about it.
    mkdirSync(join(s.dataDir, "appdata", "Tovren", "staging", `attempt-${"a".repeat(32)}`), { recursive: true });
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await page.getByRole("navigation", { name: "Main navigation" }).waitFor(BACKEND);
    requestClose();
    await closeDialog().getByText(e.leftovers).waitFor(BACKEND);
    assert.equal(await closeDialog().getAttribute("data-close-blocked"), "leftovers");
    assert.deepEqual(await actions(), ["keep", "close"]);
    await s.shot("12-leftovers-english");
    assert.deepEqual(s.pageErrors, []);
    await page.locator("[data-close-action=close]").click();
    let timer;
    const code = await Promise.race([s.exited, new Promise((resolve) => (timer = setTimeout(() => resolve("still running"), 60000)))]);
    clearTimeout(timer);
    assert.equal(code, 0, "the program closed");
  });
});
