// bench-contacts-page APPDATA [CONTACTS]: the contacts area in Chromium
// against the release tovren-headless on the cached workspace of
// bench-contact-search (CONTACTS committed contacts, default 50,000,
// imported through the import road; APPDATA is its application-data folder,
// copied first, since the host writes to it). Unlocked with the fixture's
// password (issuing a new recovery kit, which the fixture never confirmed),
// then, three times each:
//   - the first page: from the click on the contacts link to the first frame
//     showing its rows;
//   - a search by a whole number written with its country prefix and
//     separators ("+972 51-000 1234"), by a name prefix shared by 11,111
//     contacts ("Given Family1") and by a digit run in Arabic-Indic digits
//     ("٠١٢٣٤"): from the Enter that applies the typed text to the first
//     frame showing the rows found.
// Each is timed in the page; beside it the longest gap between two frames
// while it waited (what a frozen screen would show: the page drawing
// nothing). Printed against the goals as GOAL lines: rows within 1 s, and
// no frame gap above 200 ms. The floor is a click on the link of the page
// already shown, until its next frame.
import { cpSync, mkdtempSync, rmSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { BACKEND, OUT, Session, peakKib } from "./harness.mjs";

const APPDATA = process.argv[2];
const CONTACTS = Number(process.argv[3] ?? 50000);
const PASSWORD = "bench password";
const ROUNDS = 3;
const GOAL_ROWS_S = 1;
const GOAL_GAP_MS = 200;
const SEARCHES = [
  ["a whole number with country prefix", "+972 51-000 1234", 1],
  ["a name prefix shared by 11,111 contacts", "Given Family1", 11111],
  ["a digit run in Arabic-Indic digits", "\u0660\u0661\u0662\u0663\u0664", null],
];

if (!APPDATA) {
  console.log("bench-contacts-page: not measured: no cached workspace given");
  process.exit(0);
}
const copy = mkdtempSync(join(OUT, "contacts-appdata-"));
cpSync(APPDATA, copy, { recursive: true });
const s = new Session("bench-contacts");
const figures = new Map();
const gaps = new Map();
const floors = [];
try {
  await s.start([], { LOCALAPPDATA: copy });
  const page = s.page;
  await page.goto(s.address);
  await page.getByRole("heading", { name: "افتح مساحة العمل" }).waitFor(BACKEND);
  await page.getByLabel("كلمة المرور", { exact: true }).fill(PASSWORD);
  await page.getByRole("button", { name: "فتح", exact: true }).click();
  // The fixture never confirmed its recovery kit: the copy issues a new one.
  const nav = page.getByRole("navigation", { name: "التنقل الرئيسي" });
  const kitUnconfirmed = page.getByRole("heading", { name: "لم يُؤكَّد حفظ مفتاح الاسترداد" });
  await nav.or(kitUnconfirmed).waitFor(BACKEND);
  if (await kitUnconfirmed.isVisible()) {
    await page.getByLabel("كلمة المرور الحالية").fill(PASSWORD);
    await page.getByRole("button", { name: "إصدار مفتاح استرداد جديد" }).click();
    await s.saveAndConfirmKit(join(copy, "kit.txt"));
  }
  await nav.waitFor(BACKEND);
  await measure(page);
  if (s.pageErrors.length > 0) throw new Error(`the page reported errors: ${s.pageErrors.join("; ")}`);
} catch (error) {
  await s.page?.screenshot({ path: join(OUT, "bench-contacts-failure.png") }).catch(() => {});
  throw error;
} finally {
  const peak = peakKib(s.host?.pid);
  await s.stop();
  rmSync(copy, { recursive: true, force: true });
  report(peak);
}

/** Runs `act` and answers how long after the event `event` (caught before
 * any handler) the predicate `ready` first held in a frame, and the longest
 * gap between two frames until then, both in ms, measured by the page. */
async function until(page, event, act, ready, arg = null) {
  const predicate = await page.evaluateHandle(`(${ready.toString()})`);
  await page.evaluate(
    ([holds, value, name]) => {
      window.__startAt = null;
      window.__readyAt = null;
      window.__gap = 0;
      let last = performance.now();
      window.addEventListener(name, () => (window.__startAt = performance.now()), { capture: true, once: true });
      const watch = (now) => {
        if (window.__startAt !== null) window.__gap = Math.max(window.__gap, now - last);
        last = now;
        if (window.__startAt !== null && holds(value)) window.__readyAt = performance.now();
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    },
    [predicate, arg, event],
  );
  await act();
  const handle = await page.waitForFunction(() => (window.__readyAt !== null ? [window.__readyAt - window.__startAt, window.__gap] : false), null, { timeout: 120000 });
  await predicate.dispose();
  return handle.jsonValue();
}

function record(what, [ms, gap]) {
  if (!figures.has(what)) {
    figures.set(what, []);
    gaps.set(what, []);
  }
  figures.get(what).push(ms);
  gaps.get(what).push(gap);
}

async function measure(page) {
  const link = () => page.getByRole("navigation", { name: "التنقل الرئيسي" }).getByRole("link", { name: "جهات الاتصال" });
  const search = () => page.getByLabel("ابحث بالاسم أو رقم الهاتف");
  // The list's count once the page showing `count` contacts is drawn.
  const listed = (count) => {
    const element = document.querySelector("[data-contact-count]");
    return element !== null && element.getAttribute("data-contact-count") === String(count) && document.querySelector("[data-contact-button]") !== null;
  };
  const found = ([count]) => {
    const element = document.querySelector("[data-contact-count]");
    if (element === null) return false;
    const shown = Number(element.getAttribute("data-contact-count"));
    return (count === null ? shown > 0 && shown < 50000 : shown === count) && document.querySelector("[data-contact-button]") !== null;
  };
  for (let round = 0; round < ROUNDS; round += 1) {
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).getByRole("link", { name: "نظرة عامة" }).click();
    await page.getByRole("main", { name: "نظرة عامة" }).waitFor(BACKEND);
    record("the first page", await until(page, "click", () => link().click(), listed, CONTACTS));
    floors.push((await until(page, "click", () => link().click(), () => true))[0]);
    for (const [what, text, count] of SEARCHES) {
      await search().fill(text);
      record(what, await until(page, "keydown", () => search().press("Enter"), found, [count]));
      await search().fill("");
      await search().press("Enter");
      await page.waitForFunction(listed, CONTACTS, BACKEND);
    }
  }
}

function report(peak) {
  const cores = availableParallelism();
  const rss = peak >= 0 ? `${(peak / 1024).toFixed(1)} MiB` : "-";
  const floor = floors.length > 0 ? Math.max(...floors) / 1000 : 0;
  const size = CONTACTS.toLocaleString("en-US");
  if (floors.length > 0) console.log(`${"a click until its next frame".padEnd(44)} ${floors.map((ms) => ms.toFixed(0)).join(", ")} ms (runs)  (the floor)`);
  for (const [what, runs] of figures) {
    const longest = Math.max(...gaps.get(what));
    console.log(`${what.padEnd(44)} ${runs.map((ms) => ms.toFixed(0)).join(", ")} ms (runs), slowest ${Math.max(...runs).toFixed(0)} ms; longest frame gap ${longest.toFixed(0)} ms`);
  }
  for (const [what, runs] of figures) {
    const slowest = Math.max(...runs) / 1000;
    const longest = Math.max(...gaps.get(what));
    console.log(
      `GOAL | contacts page: ${what}, to its rows over ${size} contacts (slowest of ${runs.length}) | figure ${slowest.toFixed(3)} s | floor ${floor.toFixed(3)} s (a click until its next frame) | ratio ${floor > 0 ? `${(slowest / floor).toFixed(2)}x` : "-"} | goal <= ${GOAL_ROWS_S} s | ${slowest <= GOAL_ROWS_S ? "met" : "NOT MET"} | cores ${cores} | peak RSS ${rss} (tovren-headless)`,
    );
    console.log(
      `GOAL | contacts page: ${what}, longest gap between frames while waiting over ${size} contacts | figure ${(longest / 1000).toFixed(3)} s | floor - | ratio - | goal <= ${GOAL_GAP_MS / 1000} s | ${longest <= GOAL_GAP_MS ? "met" : "NOT MET"} | cores ${cores} | peak RSS ${rss} (tovren-headless)`,
    );
  }
}
