// The newcomer's road in the real desktop window, driven through WebDriver
// (see webdriver.mjs) as a user clicks it, in Arabic, from an empty data
// folder: the workspace created and its recovery kit saved and confirmed;
// the statement workbook imported from the imports area, its review (its
// findings, then its records), its warnings acknowledged and the statement
// saved; the contact file imported, reviewed and saved; a number that
// several contacts share decided in the conflicts area (when the file has
// one); the overview (its counts by matching state, its snapshot's last
// balance, the two files among the recent imports); the transactions page
// (its tabs counting what the overview counts) with a transaction's
// inspector open (its explanation, its 37 source fields against the
// workbook's row); the statement's link in the import history, the pointer
// resting on it, naming the file in its tooltip, which goes as the link
// opens the statement's page; the statement exported from that page and
// the workbook read back with python3-openpyxl (three sheets, the
// statement's transaction numbers in its order on both sheets of rows, the
// count on the totals row); a backup created and verified by the
// program; the workspace locked, the language switched to English on the
// unlock screen and the workspace unlocked with the password (the
// application then left to right, in English). What the window shows is
// checked against the statement itself, read with openpyxl: its records on
// the review, the done screen, the overview, the transactions page, the
// inspector and the export notice. Every file dialog is the program's
// scripted one, and the page must have asked for exactly the kit's save,
// the statement's and the contacts' open, the export's and the backup's
// save. Any script error, failed load, unhandled rejection, console.error
// or content-security violation the page reports, and any GTK or GLib
// critical or warning, fails the walk; so does the rule-state check's
// failure entering the page even for a frame (no read of it fails here, at
// the first run's entry, the unlock or after), a main region that shows
// neither text nor a sign of work for more than a second, a window that
// draws no frame for more than a second, and a statement's check, the
// preferences panel, the transactions page or the export panel that shows
// no sign of itself within a second of its click (measured on the page's
// own clock; printed). One program start; the time of each part
// is printed.
// Screenshots: <out>/desktop-newcomer-*.png (WebDriver's of the page) and
// <out>/desktop-newcomer-window-*.png (the whole display: GTK's drawing).
//
// Usage: node desktop_newcomer_walk.mjs TOVREN OUT STATEMENT.xlsx CONTACTS.vcf
// Needs Xvfb, WebKitWebDriver, ImageMagick (import, convert), xdotool and
// python3-openpyxl.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { createWorkspace, DesktopProgram } from "./webdriver.mjs";

const [program, out, givenStatement, givenContacts] = process.argv.slice(2);
const statement = givenStatement && resolve(givenStatement);
const contacts = givenContacts && resolve(givenContacts);
if (!program || !out || !statement || !contacts) {
  console.error("usage: desktop_newcomer_walk.mjs TOVREN OUT STATEMENT.xlsx CONTACTS.vcf");
  process.exit(2);
}
const PYTHON = process.env.PYTHON3 ?? "/usr/bin/python3";
const PASSWORD = "correct horse 7";

function check(condition, message) {
  if (!condition) throw new Error(message);
}

/** Runs a Python script with openpyxl over `path`; answers its JSON. */
function openpyxl(script, path) {
  return JSON.parse(execFileSync(PYTHON, ["-c", `import json, openpyxl, sys\nbook = openpyxl.load_workbook(sys.argv[1], read_only=True)\n${script}`, path]).toString());
}

/** The statement as a spreadsheet program reads it: its records (row 3
 * on), each its 37 cells as text ("" for an empty cell). */
function statementOf(path) {
  return openpyxl(
    "rows = [row for row in book.worksheets[0].iter_rows(min_row=3, max_col=37, values_only=True) if row and row[0] is not None]\nprint(json.dumps([['' if v is None else str(v) for v in row] for row in rows]))",
    path,
  );
}

/** The exported workbook: each sheet's title with its rows' values. */
function exportedSheets(path) {
  return openpyxl("print(json.dumps([[ws.title, [[None if v is None else str(v) for v in row] for row in ws.iter_rows(values_only=True)]] for ws in book.worksheets]))", path);
}

// Watches, on the page's own clock, every 20 ms from the first run on: the
// longest stretch in which the main region showed neither any text nor a
// sign of work (a placeholder, a progress bar, a region marked busy), and
// the time from the last click to the first look that found what
// `__tovrenFirstSign(css)` asked for. And the longest wait between two of
// the window's frames (animation frames, asked for one after another): a
// web view that stops drawing, or a page busy with its own work, shows no
// change however soon the page holds its next screen.
const WATCH = `
  if (window.__tovrenWatch) return true;
  const watch = (window.__tovrenWatch = { blank: null, longest: 0, where: "", clickAt: null, css: null, sign: null, frameAt: null, frameGap: 0, frameWhere: "" });
  const frame = (now) => {
    if (watch.frameAt !== null && now - watch.frameAt > watch.frameGap) {
      watch.frameGap = now - watch.frameAt;
      watch.frameWhere = location.hash;
    }
    watch.frameAt = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // Each text of the rule-state check's failure that ever entered the page,
  // however briefly (the application's first frame at an unlock, the last
  // one before a lock), with the page it entered.
  watch.ruleFailure = [];
  const failures = ["تعذّر التحقق من حالة القواعد. أعد المحاولة قبل الاعتماد على تصنيفات الهواتف.", "Rule state could not be verified. Retry before relying on phone classifications."];
  new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      const nodes = mutation.type === "characterData" ? [mutation.target] : [...mutation.addedNodes];
      for (const node of nodes) for (const text of failures) {
        const seen = text + " (" + location.hash + ")";
        if (node.textContent?.includes(text) && !watch.ruleFailure.includes(seen)) watch.ruleFailure.push(seen);
      }
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
  const visible = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== "hidden";
  };
  window.addEventListener("pointerdown", () => (watch.clickAt = performance.now()), { capture: true });
  window.__tovrenFirstSign = (css) => {
    watch.css = css;
    watch.sign = null;
  };
  setInterval(() => {
    const now = performance.now();
    const main = document.querySelector("main");
    if (watch.css && watch.sign === null && [...document.querySelectorAll(watch.css)].some(visible)) watch.sign = now - (watch.clickAt ?? now);
    if (!main) return;
    const shown = main.innerText.trim() !== "" || [...main.querySelectorAll('[role="progressbar"], [aria-busy="true"], .animate-pulse')].some(visible);
    if (shown) {
      if (watch.blank !== null && now - watch.blank > watch.longest) {
        watch.longest = now - watch.blank;
        watch.where = location.hash;
      }
      watch.blank = null;
    } else if (watch.blank === null) {
      watch.blank = now;
    }
  }, 20);
  return true;`;
// A step that runs longer than this without a sign on screen fails.
const QUIET_MS = 1000;

const count = (n) => n.toLocaleString("en-US");
/** How many pixels of a screenshot of the display are black: GTK draws a
 * tooltip's box so, and nothing of the page is. */
const blackPixels = (png) => Number(execFileSync("convert", [png, "-colorspace", "gray", "-threshold", "4%", "-negate", "-format", "%[fx:mean*w*h]", "info:"]).toString());
const inMain = (css) => `document.querySelector('main')?.querySelector(${JSON.stringify(css)})`;
/** An expression: the first element of `css` (within main, unless
 * `anywhere`) whose trimmed text is `text` and that is not disabled. */
const reads = (css, text, anywhere = false) =>
  `[...(${anywhere ? "document" : "document.querySelector('main')"}?.querySelectorAll(${JSON.stringify(css)}) ?? [])].find((el) => el.textContent.trim() === ${JSON.stringify(text)} && !el.disabled)`;

async function walk() {
  const started = Date.now();
  const records = statementOf(statement);
  const numbers = records.map((cells) => cells[0]);
  const [, , , account, amount] = records[0] ?? [];
  check(numbers.length > 0, `${statement} holds no transactions`);
  // A record the file repeats word for word is added once.
  const unique = new Set(numbers).size;
  // No picture of an earlier run is left to be taken for this one's.
  if (existsSync(out)) for (const file of readdirSync(out)) if (file.startsWith("desktop-newcomer-") && file.endsWith(".png")) rmSync(join(out, file));
  const app = await DesktopProgram.start({ program, out, name: "desktop-newcomer" });
  let page;
  const steps = [];
  let mark = Date.now();
  const done = (what) => {
    steps.push([what, Date.now() - mark]);
    mark = Date.now();
  };
  const shot = (name) => page.screenshot(name);
  const click = async (expression, what) => page.click(await page.waitFor(expression, what));
  /** Ticks the acknowledgement of the review's warnings, when it has any. */
  const acknowledge = async () => {
    const box = await page.execute("return [...document.querySelectorAll('main label')].find((l) => l.textContent.trim() === 'فهمت وأريد المتابعة')?.control ?? null;");
    if (box) await page.click(box);
    await page.waitFor(inMain("[data-save-reason=ready]"), "a review ready to save");
  };
  /** Saves the reviewed import: done, or (when the save met one of the
   * page's own reads) offered again, which the user then presses. */
  const saveImport = async (heading) => {
    await click(reads("button", "الحفظ في مساحة العمل"), "the save button");
    for (let attempt = 1; ; attempt += 1) {
      const outcome = await page.waitFor(`(${reads("h1, h2", heading)} && 'done') || (${reads("button", "محاولة الحفظ مجددًا")} && 'again')`, "the save's outcome");
      if (outcome === "done") return;
      check(attempt < 5, "the workspace stayed busy for the save");
      await click(reads("button", "محاولة الحفظ مجددًا"), "the save-again button");
    }
  };
  try {
    page = await app.session();
    await page.execute(WATCH);
    /** Clicks `expression`'s element and answers the milliseconds from the
     * click to the first sight of `css` (a screen, or its placeholder). */
    const firstSign = async (expression, what, css) => {
      await page.execute(`window.__tovrenFirstSign(${JSON.stringify(css)}); return true;`);
      await click(expression, what);
      const ms = await page.waitFor("window.__tovrenWatch.sign", `the first sign of ${what}`);
      check(ms <= QUIET_MS, `${what}: ${Math.round(ms)} ms from the click to its first sign on screen`);
      console.log(`${what}: ${Math.round(ms)} ms to its first sign`);
      return ms;
    };
    done("start and session");

    // The first run: the workspace and its recovery kit.
    const kit = join(app.root, "tovren-recovery-kit.txt");
    await createWorkspace(app, page, { password: PASSWORD, kit, shot });
    check(/^TVKIT1:/m.test(readFileSync(kit, "utf8")), "the saved kit holds no kit line");
    await page.waitFor("document.querySelector('main[aria-label=\"نظرة عامة\"]')", "the overview after the first run");
    done("first run with the recovery kit");

    // The statement: chosen, checked, reviewed, acknowledged, saved.
    await page.click(await page.find("a[data-area=imports]"));
    await app.answerDialog(statement);
    await firstSign(reads("button", "اختيار ملف المعاملات (XLSX)"), "the statement card", "main [data-screen=check], main [data-screen=review]");
    await page.waitFor(inMain("[data-screen=review]"), "the statement's review");
    await page.waitFor(`${inMain("[data-tile=records_read]")}?.textContent.includes(${JSON.stringify(count(numbers.length))})`, `the review counting ${numbers.length} records read`);
    await page.waitFor(`${inMain("[data-tile=new_transactions]")}?.textContent.includes(${JSON.stringify(count(unique))})`, `the review counting ${unique} new transactions`);
    await shot("review");
    await app.rootShot("window-review");
    // The records tab lists the statement's records as the workbook holds them.
    await click(reads("[role=tab]", "السجلات"), "the records tab");
    const first = await page.waitFor(
      `${inMain("[data-records-list][data-records-state=ready] tbody tr")} && [...${inMain("[data-records-list] tbody tr")}.cells].map((cell) => cell.textContent.trim())`,
      "the records tab's first record",
    );
    check(first[0] === "3" && first[2] === account && first[5].includes(amount), `the records tab's first record reads ${JSON.stringify(first)}, the workbook's row 3 ${account} ${amount}`);
    await page.execute(`${inMain("[data-records-list]")}.scrollIntoView({ block: 'start' }); return true;`);
    await shot("records");
    await acknowledge();
    await saveImport("تم حفظ المعاملات");
    await page.waitFor(`${inMain("[data-tile=added]")}?.textContent.includes(${JSON.stringify(count(unique))})`, `the done screen counting ${unique} added`);
    await shot("saved");
    done("statement imported, reviewed and saved");

    // The contacts: another import from the done screen, reviewed and saved.
    await click(reads("button", "بدء استيراد آخر"), "the start-another button");
    await app.answerDialog(contacts);
    await click(reads("button", "اختيار ملف جهات الاتصال (VCF)"), "the contacts card");
    await page.waitFor(inMain("[data-screen=review][data-review-kind=contacts]"), "the contacts' review");
    await shot("contacts-review");
    await acknowledge();
    await saveImport("تم حفظ جهات الاتصال");
    await shot("contacts-saved");
    done("contacts imported, reviewed and saved");

    // A number that several of the contacts share waits in the conflicts
    // area for the user's decision: attributed to the first holder offered.
    await page.click(await page.find("a[data-area=conflicts]"));
    await page.waitFor("document.querySelector('main[aria-label=\"التعارضات\"] [data-card=decision][data-count]')", "the conflicts area's counts");
    const waiting = Number(await page.execute("return document.querySelector('[data-card=decision]').dataset.count;"));
    await shot("conflicts");
    if (waiting > 0) {
      const reviewButton = await page.waitFor(inMain("button[aria-label^='مراجعة الرقم ']"), "a number to review");
      const key = (await page.execute("return arguments[0].getAttribute('aria-label');", reviewButton)).replace("مراجعة الرقم ", "");
      await page.click(reviewButton);
      const review = `document.querySelector('[data-key-review="${key}"]')`;
      const holder = await page.waitFor(`${review}?.querySelector('input[type=radio]:not(:disabled)')`, `the holders of ${key}`);
      await page.click(holder);
      await click(`[...(${review}?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'نسب الرقم إلى الجهة المحددة' && !b.disabled)`, "the attribute button");
      const confirmation = `${review}?.querySelector('[data-confirmation=activate]')`;
      await page.waitFor(confirmation, "the decision's confirmation");
      await shot("conflict-confirm");
      // The decision takes the workspace without waiting: one that meets a
      // read of the page's own is refused with nothing changed, and
      // confirmed again.
      for (let attempt = 1; ; attempt += 1) {
        await click(`[...(${confirmation}?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'تأكيد' && !b.disabled)`, "the confirm button");
        const outcome = await page.waitFor(`(${review}?.querySelector('[data-outcome=applied]') && 'applied') || (${confirmation}?.textContent.includes('مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء.') && 'busy')`, "the decision's outcome");
        if (outcome === "applied") break;
        check(attempt < 5, "the workspace stayed busy for the decision");
      }
      await shot("conflict-decided");
      await page.press("Escape");
      await page.waitFor(`document.querySelector('[data-card=decision]')?.dataset.count === ${JSON.stringify(String(waiting - 1))}`, "one number fewer to decide");
    }
    done(`conflicts (${waiting} to decide)`);

    // The overview: what needs attention, the account's transactions by
    // matching state (compared below with the transactions page's tabs),
    // its snapshot and the recent imports, the two files among them.
    await page.click(await page.find("a[data-area=overview]"));
    await page.waitFor("document.querySelector('main[aria-label=\"نظرة عامة\"] [data-page=overview]')", "the overview");
    const distribution = await page.waitFor(
      "(() => { const rows = [...document.querySelectorAll('main [data-distribution-row]')]; return rows.length > 0 && rows.every((row) => row.dataset.count !== '-') && Object.fromEntries(rows.map((row) => [row.dataset.distributionRow, Number(row.dataset.count)])); })()",
      "the overview's counts by matching state",
    );
    await page.waitFor(`document.querySelector('main [data-snapshot]') && [...document.querySelectorAll('main [data-recent-import]')].map((item) => item.textContent).join(' ').includes(${JSON.stringify(basename(statement))})`, "the overview's snapshot and recent imports");
    const recent = await page.execute("return [...document.querySelectorAll('main [data-recent-import]')].map((item) => item.textContent);");
    check(recent.some((text) => text.includes(basename(contacts))), `the recent imports: ${recent}`);
    // The snapshot's last balance is the one after the statement's latest record.
    const stamp = (text) => text.replace(/^(\d{2})\/(\d{2})\/(\d{4}) (\d{2}:\d{2})$/, "$3-$2-$1 $4");
    const latest = records.reduce((last, cells) => (stamp(cells[1]) >= stamp(last[1]) ? cells : last));
    const balance = Number(latest[8]).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    const snapshot = await page.execute("return document.querySelector('main [data-snapshot]').textContent;");
    check(snapshot.includes(balance), `the snapshot does not show the last balance ${balance}: ${snapshot}`);
    await shot("overview");
    await page.execute("document.querySelector('main [data-snapshot]').scrollIntoView({ block: 'center' }); return true;");
    await shot("overview-snapshot");

    // The transactions page: the statement's transactions, counted on the
    // page's first tab; a row's number opens the inspector, which explains
    // the result and shows the 37 source fields as the workbook holds them.
    // The preferences panel, the first time it opens.
    await firstSign("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'التفضيلات')", "the preferences panel", "[role=dialog] [role=switch]");
    await page.press("Escape");
    await page.waitFor("!document.querySelector('[role=switch]')", "the preferences panel closed");
    await firstSign("document.querySelector('a[data-area=transactions]')", "the transactions page", "main[aria-label=\"المعاملات\"] [data-results-table], main[aria-label=\"المعاملات\"] [aria-busy=true]");
    await page.waitFor("document.querySelector('main[aria-label=\"المعاملات\"]')", "the transactions page");
    const table = "document.querySelector('[data-results-table] table')";
    await page.waitFor(`${table}?.querySelector('tbody tr button[data-number-button]') && !${table}.classList.contains('opacity-60') && !document.querySelector('[data-results-table] .animate-pulse')`, "the transactions page's rows");
    await page.waitFor(`document.querySelector('[data-tab=all] [data-tab-count]')?.textContent.trim() === ${JSON.stringify(count(unique))}`, `the all tab counting ${unique}`);
    // The page's tabs count what the overview counts (one statement: the
    // page's latest statement is the account's every transaction).
    await page.waitFor("![...document.querySelectorAll('[data-status-tabs] [data-tab-count]')].some((badge) => badge.textContent.includes('—'))", "the tabs' counts");
    const tabs = await page.execute("return Object.fromEntries([...document.querySelectorAll('[data-status-tabs] [data-tab]')].map((tab) => [tab.dataset.tab, tab.querySelector('[data-tab-count]')?.textContent.trim()]));");
    for (const status of ["Matched", "Unmatched", "Conflict", "NotMatchable", "InstantSale"]) {
      check(tabs[status] === count(distribution[status]), `the transactions page counts ${tabs[status]} ${status}, the overview ${distribution[status]}`);
    }
    const shown = await page.execute(`return [...${table}.querySelectorAll('button[data-number-button]')].map((b) => b.dataset.numberButton);`);
    check(shown.length > 0 && shown.every((n) => numbers.includes(n)), `the page lists ${shown}, not the statement's transactions`);
    await shot("transactions");
    const opened = shown[0];
    await page.click(await page.find(`button[data-number-button="${opened}"]`));
    const detail = `document.querySelector('[data-inspector] [data-inspector-detail="${opened}"]')`;
    await page.waitFor(`${detail}?.textContent.includes('سبب النتيجة')`, `the inspector of ${opened}`);
    // In the window too the title keeps the whole number, and the balances
    // read before, then after, the arrow pointing the reading way.
    const title = await page.execute(`const heading = document.querySelector('[data-inspector=docked] h2'); const number = heading.querySelector('[data-inspector-number]'); const box = heading.getBoundingClientRect(); const shown = number.getBoundingClientRect(); return [number.textContent, heading.scrollWidth <= heading.clientWidth + 1 && shown.right <= box.right + 1 && shown.left >= box.left - 1];`);
    check(title[0] === opened && title[1], `the inspector's title shows ${JSON.stringify(title)}, not the whole ${opened}`);
    const balances = await page.execute(`const node = ${detail}.querySelector('[data-balances]'); if (!node) return null; const [before, after] = [...node.querySelectorAll('bdi')].map((amount) => amount.getBoundingClientRect()); return [node.textContent.includes('←'), after.top > before.bottom - 2 || before.left > after.left];`);
    check(balances === null || (balances[0] && balances[1]), `the balances read ${JSON.stringify(balances)}`);
    await shot("inspector");
    // Beside the docked details nothing of the ledger is cut: every status
    // tab, every row's number and menu lie inside their strip and table.
    const cut = await page.execute(`
      const inside = (element, outer) => { const r = element.getBoundingClientRect(), o = outer.getBoundingClientRect(); return r.left >= o.left - 1 && r.right <= o.right + 1; };
      const table = document.querySelector('[data-results-table]'), strip = document.querySelector('[data-status-tabs]');
      const rows = [...table.querySelectorAll('tbody tr')].slice(0, 5).flatMap((tr) => [...tr.querySelectorAll('button[data-number-button], button[aria-haspopup=menu]')]);
      return [...rows.filter((b) => !inside(b, table)).map((b) => b.getAttribute('aria-label')), ...[...strip.querySelectorAll('[data-tab]')].filter((tab) => !inside(tab, strip)).map((tab) => tab.dataset.tab)];`);
    check(cut.length === 0, `cut beside the inspector: ${cut.join(", ")}`);
    await page.click(await page.waitFor(`${detail}.querySelector('[data-disclosure=source] > summary')`, "the source disclosure"));
    await click(`[...${detail}.querySelectorAll('[data-disclosure=source] button')].find((b) => b.textContent.trim() === 'عرض الحقول الأصلية السبعة والثلاثين كما استُوردت')`, "the raw fields button");
    const fields = await page.waitFor(`${detail}.querySelectorAll('[data-source-field]').length === 37 && [...${detail}.querySelectorAll('[data-source-field] [data-source-value]')].map((cell) => cell.textContent)`, "the 37 source fields");
    const source = records.find((cells) => cells[0] === opened).map((cell) => (cell === "" ? "فارغ" : cell));
    check(JSON.stringify(fields) === JSON.stringify(source), `the inspector's source fields of ${opened} differ from the workbook's row: ${JSON.stringify(fields)} against ${JSON.stringify(source)}`);
    await page.execute(`${detail}.querySelector('[data-source-fields]').scrollIntoView({ block: 'start' }); return true;`);
    await shot("inspector-source");
    await app.rootShot("window-inspector");
    done("overview, transactions and the inspector");

    // The export from the statement's page in the import history.
    await page.click(await page.find("a[data-area=imports]"));
    await click(reads("a", "السجل"), "the history link");
    // The pointer rests on the statement's link, as a user's does before the
    // click: its tooltip names the file, and goes when the link opens the
    // statement's page under that pointer (nothing is left drawn over it).
    const statementLink = await page.waitFor(`[...(document.querySelector('main')?.querySelectorAll('[data-import-row] a') ?? [])].find((a) => a.textContent.trim() === ${JSON.stringify(basename(statement))})`, "the statement in the history");
    const linkAt = await page.execute("arguments[0].scrollIntoView({ block: 'center' }); const r = arguments[0].getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };", statementLink);
    execFileSync("xdotool", ["mousemove", String(linkAt.x - 4), String(linkAt.y)], { env: app.env });
    execFileSync("xdotool", ["mousemove", String(linkAt.x), String(linkAt.y)], { env: app.env });
    await page.evaluate("await new Promise((resolve) => setTimeout(resolve, 1500));");
    const tooltipShown = await page.execute("return document.querySelector('[data-tooltip]')?.textContent ?? null;");
    await app.rootShot("window-history-link");
    await page.click(statementLink);
    await page.waitFor(inMain("[data-import-detail]"), "the statement's page");
    await page.evaluate("await new Promise((resolve) => setTimeout(resolve, 1000));");
    const statementWindow = await app.rootShot("window-statement");
    const left = { page: await page.execute("return document.querySelectorAll('[data-tooltip]').length;"), drawn: blackPixels(statementWindow) };
    check(left.page === 0 && left.drawn === 0, `a tooltip stays over the statement's page after its link was clicked (${JSON.stringify(left)}); screenshot: ${statementWindow}`);
    check(tooltipShown === basename(statement), `the statement's link showed no tooltip naming it under the pointer (${tooltipShown})`);
    execFileSync("xdotool", ["mousemove", "640", "400"], { env: app.env });
    mkdirSync(join(app.root, "exports"));
    const destination = join(app.root, "exports", "كشف-الحساب.xlsx");
    const sheet = "document.querySelector('[data-export-panel]')";
    await firstSign(reads("button", "تصدير"), "the export panel", "[data-export-panel]");
    await page.waitFor(`${sheet}?.querySelector('[data-count=total_rows]')?.textContent.includes(${JSON.stringify(count(numbers.length))})`, `the notice counting ${numbers.length} rows`);
    await shot("export-notice");
    await app.answerDialog(destination);
    await click(`[...(${sheet}?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'المتابعة إلى الحفظ' && !b.disabled)`, "the continue-to-save button");
    // A refusal because the workspace is busy (the page's own short reads) is
    // tried again as a user would; an answer the refused try did not take
    // stays queued for the next.
    for (let attempt = 1; ; attempt += 1) {
      const outcome = await page.waitFor(`${sheet}?.querySelector('[data-export-outcome]')?.getAttribute('data-export-outcome')`, "the export's outcome");
      if (outcome !== "WORKSPACE_BUSY" || attempt === 5) {
        check(outcome === "EXPORT_COMPLETED", `the export ended with ${outcome}`);
        break;
      }
      if (app.pendingAnswers() === 0) await app.answerDialog(destination);
      await click(`[...(${sheet}?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'إعادة المحاولة' && !b.disabled)`, "the retry button");
      await page.waitFor(`!${sheet}?.querySelector('[data-export-outcome=WORKSPACE_BUSY]')`, "the retry");
    }
    await page.waitFor(`${sheet}?.textContent.includes('اكتمل التصدير وتم التحقق منه.')`, "the verified export");
    await shot("export-verified");
    await app.rootShot("window-export");
    check(existsSync(destination), `the export was not written to ${destination}`);
    const sheets = exportedSheets(destination);
    check(JSON.stringify(sheets.map(([title]) => title)) === JSON.stringify(["الحركات", "البيانات الكاملة", "معلومات التصدير"]), `the export's sheets: ${sheets.map(([title]) => title)}`);
    // One row per record of the statement, in its order, on both sheets of
    // rows; the transactions sheet closes with its totals row.
    for (const [title, rows] of sheets.slice(0, 2)) {
      const column = rows[0].indexOf("رقم الحركة");
      check(column >= 0, `the sheet ${title} has no transaction-number column: ${rows[0]}`);
      const body = title === "الحركات" ? rows.slice(1, -1) : rows.slice(1);
      const exported = body.map((row) => row[column]);
      check(JSON.stringify(exported) === JSON.stringify(numbers), `the sheet ${title} holds the transaction numbers ${exported.slice(0, 5)}…, the statement ${numbers.slice(0, 5)}… (${exported.length} against ${numbers.length})`);
    }
    const totals = sheets[0][1].at(-1);
    check(totals[0] === "الإجمالي / عدد الحركات" && totals.includes(String(numbers.length)), `the totals row reads ${JSON.stringify(totals)}`);
    await page.press("Escape");
    await page.waitFor("!document.querySelector('[data-export-panel]')", "the export panel closed");
    done("export verified and read back");

    // A backup under a name typed without the package's extension, which
    // the program adds; verified by the program.
    await page.click(await page.find("a[data-area=security]"));
    await page.click(await page.waitFor("document.querySelector('[data-tab=backup]')", "the backup tab"));
    const create = "document.querySelector('[data-section=backup-create]')";
    const backup = join(app.root, "نسخة-أولى");
    await app.answerDialog(backup);
    await click(`[...(${create}?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'إنشاء نسخة احتياطية…' && !b.disabled)`, "the create-backup button");
    await page.waitFor(`${create}?.textContent.includes('أُنشئت النسخة الاحتياطية وتم التحقق منها.') && ${create}.textContent.includes('نسخة-أولى.tovrenbak')`, "the verified backup");
    check(existsSync(`${backup}.tovrenbak`), `no backup at ${backup}.tovrenbak`);
    await shot("backup");
    done("backup");

    // Locked, then unlocked with the password.
    await page.click(await page.find("[data-tab=password]"));
    await click(reads("button", "قفل الآن"), "the lock button");
    await page.waitFor(reads("h1, h2", "افتح مساحة العمل", true), "the unlock screen");
    await shot("locked");
    // The language switched on the unlock screen: English, left to right,
    // stays for the application.
    await page.click(await page.find("button[aria-label=\"Switch to English\"]"));
    await page.waitFor(`${reads("h1, h2", "Unlock your workspace", true)} && document.documentElement.dir === 'ltr' && document.documentElement.lang === 'en'`, "the unlock screen in English");
    await page.type(await page.field("Password"), PASSWORD);
    await click(reads("button", "Unlock", true), "the unlock button");
    await page.waitFor("document.querySelector('nav[aria-label=\"Main navigation\"]') && document.querySelector('main[aria-label=\"Security\"]') && document.documentElement.dir === 'ltr'", "the application again, in English");
    await shot("unlocked-english");
    await app.rootShot("window-english");
    done("locked and unlocked");

    const dialogs = app.dialogs();
    const expected = [
      { kind: "save", extension: "txt", answer: kit },
      { kind: "open", extension: "xlsx", answer: statement },
      { kind: "open", extension: "vcf", answer: contacts },
      { kind: "save", extension: "xlsx", answer: destination },
      { kind: "save", extension: "tovrenbak", answer: backup },
    ];
    check(JSON.stringify(dialogs) === JSON.stringify(expected), `the page's file dialogs: ${JSON.stringify(dialogs)}`);
    // The main region was never blank for a second.
    const blank = await page.execute("const w = window.__tovrenWatch; return [Math.round(w.longest), w.where];");
    console.log(`the main region's longest blank: ${blank[0]} ms (${blank[1]})`);
    check(blank[0] <= QUIET_MS, `the main region showed nothing for ${blank[0]} ms at ${blank[1]}`);
    // The window never went a second without drawing a frame.
    const frames = await page.execute("const w = window.__tovrenWatch; return [Math.round(w.frameGap), w.frameWhere];");
    console.log(`the window's longest wait for a frame: ${frames[0]} ms (${frames[1]})`);
    check(frames[0] <= QUIET_MS, `the window drew no frame for ${frames[0]} ms at ${frames[1]}`);
    // No read of the rule state failed here: its failure was never shown,
    // not at the first run's entry, nor at the unlock in English.
    const ruleFailure = await page.execute("return window.__tovrenWatch.ruleFailure;");
    check(ruleFailure.length === 0, `the rule-state check's failure was shown though no read failed: ${JSON.stringify(ruleFailure)}`);
    app.assertClean();
    for (const [what, ms] of steps) console.log(`${what}: ${(ms / 1000).toFixed(1)} s`);
    console.log(`the road in the desktop window: ${numbers.length} records, ${unique} transactions, ${dialogs.length} scripted dialogs, no page fault`);
  } catch (error) {
    const failure = await app.rootShot("failure").catch(() => "(none: the screenshot failed)");
    error.message += `\nscreenshot: ${failure}\npage faults: ${app.pageFaults().join("\n")}\n${app.stderr.slice(0, 3000)}`;
    throw error;
  } finally {
    await page?.close();
    await app.stop();
  }
  console.log(`walk: ${((Date.now() - started) / 1000).toFixed(1)} s`);
}

try {
  await walk();
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
}
