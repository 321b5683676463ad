// The step clock of the timed walks: each step is timed from the user's
// action (a click, a key, a page load) to the moment its next screen is
// shown, and a step that runs longer than a second must show progress while
// it runs: a visible progress bar, a busy region (aria-busy, or the pulsing
// placeholders of rows being loaded) or a "جارٍ …" / "…ing…" status. The
// page is sampled every few tens of milliseconds; a stretch of more than
// `quietMs` (1 s) without any such sign fails the step, naming it.
//
// The stretch is measured on the page's own clock: from the moment the
// step's input reached the page (the click or key as the page received it,
// not when the driver began to send it) to each look that found neither a
// sign nor the next screen. A loaded machine's slow round trips between the
// test and the browser are thus not counted as the program's silence; a
// page whose own work holds its thread answers each look late, and that is
// counted. A step that loads a page has no input: it is quiet from its start.
// `report()` prints every step's time, the total and the slowest step, and
// writes them as JSON for later reading.
//
//   const clock = new StepClock(page);
//   await clock.step("create the workspace", () => button.click(), kitHeading);
//
// `next` is a playwright locator (the step ends when it is visible) or an
// async function answering whether the next screen is there.
import { writeFileSync } from "node:fs";

// Before the action: the page notes when the step's first input reaches it.
function watchInput() {
  window.__tovrenStepInput = null;
  const note = () => {
    window.__tovrenStepInput ??= Date.now();
  };
  for (const type of ["pointerdown", "mousedown", "keydown", "click", "input", "change"]) {
    window.addEventListener(type, note, { capture: true, once: true });
  }
}

// One round trip: is any sign of progress visible now? Answers with the
// page's time of the look and of the step's input.
function progressShown() {
  const visible = (element) => {
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return false;
    const style = getComputedStyle(element);
    return style.visibility !== "hidden" && style.display !== "none" && Number(style.opacity) > 0;
  };
  const look = (shown) => ({ shown, at: Date.now(), input: window.__tovrenStepInput ?? null });
  // A progress bar, a region marked busy, a status labelled as loading, or
  // the pulsing placeholders that stand in for rows while they load.
  const busy = '[role="progressbar"], [aria-busy="true"], [role="status"][aria-label*="جارٍ"], [role="status"][aria-label*="Loading"], .animate-pulse';
  for (const element of document.querySelectorAll(busy)) {
    if (visible(element)) return look(true);
  }
  const text = document.body?.innerText ?? "";
  return look(text.includes("جارٍ") || /\b(Working|Loading|Saving|Checking|Counting|Deleting|Exporting)\b[^\n]*…/.test(text));
}

export class StepClock {
  constructor(page, { quietMs = 1000, sampleMs = 25, timeoutMs = 120000 } = {}) {
    this.page = page;
    this.quietMs = quietMs;
    this.sampleMs = sampleMs;
    this.timeoutMs = timeoutMs;
    this.steps = [];
  }

  /** Runs `action`, then waits for `next`; answers the step's milliseconds.
   * Fails when the step goes quiet (no progress shown) for more than a
   * second, or does not reach its next screen within the time-out. */
  async step(name, action, next) {
    const arrived = typeof next === "function" ? next : () => next.isVisible();
    // A page still loading may not take the watch: the step is then quiet
    // from its start.
    await this.page.evaluate(watchInput).catch(() => undefined);
    const started = performance.now();
    const startedAt = Date.now();
    await action();
    // The page's time since which no sign was seen: the step's input, then
    // each look that saw one.
    let lastSign = null;
    let longestQuiet = 0;
    let sawProgress = false;
    for (;;) {
      const now = performance.now();
      if (await arrived()) break;
      const look = await this.page.evaluate(progressShown);
      lastSign ??= Math.max(startedAt, look.input ?? startedAt);
      if (look.shown) {
        lastSign = look.at;
        sawProgress = true;
      } else {
        // The next screen may have come between the two looks (a busy page
        // answers each look late): only a step still on its way is quiet.
        if (await arrived()) break;
        longestQuiet = Math.max(longestQuiet, look.at - lastSign);
        if (longestQuiet > this.quietMs) {
          throw new Error(`step "${name}" showed no progress for ${Math.round(longestQuiet)} ms (after ${Math.round(now - started)} ms it had not reached its next screen)`);
        }
      }
      if (now - started > this.timeoutMs) throw new Error(`step "${name}" did not reach its next screen within ${this.timeoutMs} ms`);
      await new Promise((resolve) => setTimeout(resolve, this.sampleMs));
    }
    const ms = Math.round(performance.now() - started);
    this.steps.push({ name, ms, progress: sawProgress });
    console.log(`  ${String(ms).padStart(6)} ms  ${name}${sawProgress ? "  (progress shown)" : ""}`);
    return ms;
  }

  /** Prints the total and the slowest step; writes the steps to `path`. */
  report(path) {
    const total = this.steps.reduce((sum, step) => sum + step.ms, 0);
    const slowest = this.steps.reduce((worst, step) => (step.ms > (worst?.ms ?? -1) ? step : worst), null);
    console.log(`the walk: ${this.steps.length} steps in ${total} ms; slowest: "${slowest?.name}" (${slowest?.ms} ms)`);
    if (path) writeFileSync(path, JSON.stringify({ total_ms: total, slowest, steps: this.steps }, null, 2));
    return { total, slowest };
  }
}
