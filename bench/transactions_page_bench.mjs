// bench-transactions-page [TRANSACTIONS]: the transactions page in Chromium
// against the release tovren-headless, on a copy of the cached committed
// workspace of 100,000 transactions (or TRANSACTIONS) in one account: the
// page is opened from the overview as a user clicks it, and timed in the page
// from the navigation to the first frame showing its placeholder, its first
// rows and its status counts, with the longest time between two frames
// meanwhile (a frozen screen shows as a long frame). The first visit reads
// everything afresh; two more visits follow. Printed: each visit's figures,
// and GOAL lines of the slowest placeholder and longest frame against 100 ms,
// and of the slowest rows and counts as measured, with the host's peak
// resident memory. The workspace folder and its password come from the
// script bench-transactions-page (TOVREN_BENCH_APPDATA,
// TOVREN_BENCH_PASSWORD).
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { BACKEND, Session, peakKib } from "./harness.mjs";

const TRANSACTIONS = Number(process.env.TOVREN_BENCH_TRANSACTIONS ?? 100000);
const APPDATA = process.env.TOVREN_BENCH_APPDATA;
const PASSWORD = process.env.TOVREN_BENCH_PASSWORD;
const VISITS = 3;
const GOAL_MS = 100;

if (!APPDATA || !PASSWORD) throw new Error("run through bench-transactions-page (TOVREN_BENCH_APPDATA and TOVREN_BENCH_PASSWORD)");

const s = new Session("bench-transactions");
await s.start([], { LOCALAPPDATA: APPDATA });
const page = s.page;
const visits = [];
let peak = -1;
try {
  await page.goto(s.address);
  await page.getByRole("heading", { name: "افتح مساحة العمل" }).waitFor({ timeout: 300000 });
  await page.getByLabel("كلمة المرور", { exact: true }).fill(PASSWORD);
  const unlocking = Date.now();
  await page.getByRole("button", { name: "فتح", exact: true }).click();
  // The fixture's recovery kit was never confirmed: the copy gets a new
  // one first, as a user would be asked to.
  const kitScreen = page.getByRole("heading", { name: "لم يُؤكَّد حفظ مفتاح الاسترداد" });
  const layout = page.getByRole("navigation", { name: "التنقل الرئيسي" });
  await kitScreen.or(layout).first().waitFor({ timeout: 300000 });
  if (await kitScreen.isVisible()) {
    await page.getByLabel("كلمة المرور الحالية").fill(PASSWORD);
    await page.getByRole("button", { name: "إصدار مفتاح استرداد جديد" }).click();
    await s.saveAndConfirmKit(join(APPDATA, "..", "bench-kit.txt"));
  }
  await layout.waitFor({ timeout: 300000 });
  console.log(`unlocked the workspace of ${TRANSACTIONS.toLocaleString("en-US")} transactions in ${((Date.now() - unlocking) / 1000).toFixed(1)} s`);
  for (let visit = 0; visit < VISITS; visit += 1) {
    await page.evaluate(() => (window.location.hash = "#/overview"));
    await page.locator("[data-page=overview], main h1").first().waitFor(BACKEND);
    await page.waitForTimeout(500);
    visits.push(await timedVisit());
    const v = visits.at(-1);
    console.log(
      `visit ${visit + 1}${visit === 0 ? " (fresh)" : ""}: placeholder ${v.placeholder.toFixed(0)} ms, first rows ${v.rows.toFixed(0)} ms, counts ${v.counts.toFixed(0)} ms, longest frame ${v.longest.toFixed(0)} ms (${v.rowCount} rows shown: ${v.total})`,
    );
  }
  if (s.pageErrors.length > 0) throw new Error(`the page reported errors: ${s.pageErrors.join("; ")}`);
} catch (error) {
  await s.shot("failure").catch(() => {});
  throw error;
} finally {
  peak = peakKib(s.host.pid);
  await s.stop();
}
report();

/** One navigation to the page, timed in the page by animation frames. */
async function timedVisit() {
  return page.evaluate(
    (limit) =>
      new Promise((resolve, reject) => {
        const start = performance.now();
        let last = start;
        let longest = 0;
        const seen = { placeholder: null, rows: null, counts: null };
        const timer = setTimeout(() => reject(new Error(`the page did not show its rows and counts within ${limit} ms: ${JSON.stringify(seen)}`)), limit);
        const frame = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          const main = document.querySelector("main");
          if (seen.placeholder === null && main?.querySelector(".animate-pulse, [aria-busy=true]")) seen.placeholder = now - start;
          if (seen.rows === null && main?.querySelector("[data-results-table] button[data-number-button]")) seen.rows = now - start;
          const badges = [...(main?.querySelectorAll("[data-status-tabs] [data-tab-count]") ?? [])];
          if (seen.counts === null && badges.length > 0 && badges.every((badge) => !badge.textContent.includes("—"))) seen.counts = now - start;
          if (seen.rows !== null && seen.counts !== null) {
            clearTimeout(timer);
            const range = main.querySelector("[data-ledger-footer] nav span")?.textContent ?? "";
            resolve({
              placeholder: seen.placeholder ?? seen.rows,
              rows: seen.rows,
              counts: seen.counts,
              longest,
              rowCount: main.querySelectorAll("[data-results-table] button[data-number-button]").length,
              total: range.replace(/\s+/g, " ").trim(),
            });
            return;
          }
          requestAnimationFrame(frame);
        };
        window.location.hash = "#/transactions";
        requestAnimationFrame(frame);
      }),
    600000,
  );
}

function report() {
  if (visits.length === 0) return;
  const cores = availableParallelism();
  const rss = peak >= 0 ? `${(peak / 1024).toFixed(1)} MiB` : "-";
  const size = TRANSACTIONS.toLocaleString("en-US");
  const slowest = (name) => Math.max(...visits.map((v) => v[name]));
  const line = (what, name, goal) => {
    const ms = slowest(name);
    const verdict = goal === null ? "measured" : ms <= goal ? "met" : "NOT MET";
    console.log(
      `GOAL | transactions page: ${what} on ${size} committed transactions (slowest of ${visits.length} visits, the first fresh) | figure ${(ms / 1000).toFixed(3)} s | floor - | ratio - | goal ${goal === null ? "-" : `<= ${(goal / 1000).toFixed(3)} s`} | ${verdict} | cores ${cores} | peak RSS ${rss} (tovren-headless)`,
    );
  };
  line("navigation to its placeholder", "placeholder", GOAL_MS);
  line("longest frame while it loads (no frozen screen)", "longest", GOAL_MS);
  line("navigation to its first rows", "rows", null);
  line("navigation to its status counts", "counts", null);
}
