// A long page in the real desktop window, driven through WebDriver (see
// webdriver.mjs): the program started with its test flag creates a
// workspace through the first-run screens (the recovery kit saved through
// the scripted dialog), and the contact review of a phone's file of 400
// cards is opened. Proven there:
//   - the document never grows taller than the window: scrolled to the last
//     card, the application's own scroll area (the main region) has moved
//     and the document has not, so the sidebar stays in view;
//   - words ending in a tanween mark are drawn in place with the page's own
//     font: the ink of "جارٍ" and "شيئاً" is measured on WebDriver's
//     screenshot against the same words without the mark (same top, the
//     kasratan below; same bottom, the fathatan above), as are "معطلاً" and
//     "أولًا", whose fathatan sits on the lam-alef ligature;
//   - the about dialog's update check keeps the focus on its button, the
//     dialog open, the first Tab after the click rings the next control,
//     and Shift+Tab from there rings the update check at once;
//   - a file that is not a backup is refused with ".tovrenbak" drawn left
//     to right inside the right-to-left line;
//   - no script error or content-security violation in the page, and no
//     GTK or GLib critical or warning on standard error; and an inline
//     script, which the page's policy refuses, is reported as a violation.
// Then a normal start (no flag) of the same program, with WebKit's
// inspector server open, must refuse a WebDriver session.
// Screenshots: <out>/desktop-long-*.png.
//
// Usage: node desktop_long_page_walk.mjs TOVREN OUT
// Needs Xvfb, WebKitWebDriver and ImageMagick (import, convert).
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createWorkspace, DesktopProgram, SLOW } from "./webdriver.mjs";

const [program, out] = process.argv.slice(2);
if (!program || !out) {
  console.error("usage: desktop_long_page_walk.mjs TOVREN OUT");
  process.exit(2);
}
const CARDS = 400;

function check(condition, message) {
  if (!condition) throw new Error(message);
}

/** A UTF-8 text as vCard 2.1 quoted-printable. */
function quoted(text) {
  return [...Buffer.from(text, "utf8")].map((byte) => `=${byte.toString(16).toUpperCase().padStart(2, "0")}`).join("");
}

function contactFile() {
  const names = ["سامر", "دانة", "باسل", "أمل", "ليلى", "يوسف", "نور", "كريم"];
  const cards = [];
  for (let i = 0; i < CARDS; i += 1) {
    const name = `${names[i % names.length]} ${i + 1}`;
    cards.push(["BEGIN:VCARD", "VERSION:2.1", `FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:${quoted(name)}`, `TEL;CELL:059${String(1000000 + i).padStart(7, "0")}`, "END:VCARD"].join("\r\n"));
  }
  return cards.join("\r\n") + "\r\n";
}

/** The ink's box within a region of a screenshot: {top, bottom} in page
 * pixels, from ImageMagick's trim box against the white background. */
function ink(png, { x, y, width, height }) {
  const crop = `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
  return new Promise((resolve, reject) => {
    execFile("convert", [png, "-crop", crop, "+repage", "-colorspace", "gray", "-threshold", "70%", "-fuzz", "10%", "-format", "%@", "info:"], (error, stdout) => {
      if (error) return reject(error);
      const box = /^(\d+)x(\d+)\+(\d+)\+(\d+)$/.exec(stdout.trim());
      if (!box) return reject(new Error(`no ink in ${crop}: ${stdout}`));
      const top = y + Number(box[4]);
      resolve({ top, bottom: top + Number(box[2]) });
    });
  });
}

async function walk() {
  const started = Date.now();
  const app = await DesktopProgram.start({ program, out, name: "desktop-long" });
  let page;
  try {
    page = await app.session();
    await createWorkspace(app, page, { password: "correct horse 7", kit: join(app.root, "kit.txt") });

    // The contact review of a long file.
    const contacts = join(app.root, "جهات-الاتصال.vcf");
    writeFileSync(contacts, contactFile());
    await page.click(await page.find("a[data-area=imports]"));
    await page.waitFor("[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'اختيار ملف جهات الاتصال (VCF)' && !b.disabled)", "the contacts card", SLOW);
    await app.answerDialog(contacts);
    await page.click(await page.byText("button", "اختيار ملف جهات الاتصال (VCF)"));
    await page.waitFor("document.querySelector('[data-list=cards][data-list-state=ready]')", "the review's card list", SLOW);
    await page.screenshot("review");

    // The main region scrolls; the document does not.
    const before = await page.execute("const main = document.querySelector('main'); return { main: main.scrollHeight, view: main.clientHeight };");
    check(before.main > 2 * before.view, `the review is not a long page (${before.main} px in ${before.view} px)`);
    const scrolled = await page.execute(`
      const rows = document.querySelectorAll('[data-list=cards] tbody tr');
      rows[rows.length - 1].scrollIntoView({ block: 'end' });
      const root = document.scrollingElement;
      return {
        rows: rows.length,
        documentHeight: root.scrollHeight,
        bodyHeight: document.body.scrollHeight,
        window: window.innerHeight,
        documentTop: root.scrollTop + window.scrollY,
        mainTop: document.querySelector('main').scrollTop,
        navTop: document.querySelector('nav').getBoundingClientRect().top,
      };`);
    // The display lags the page by a frame or two.
    await page.evaluate("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))); await new Promise((resolve) => setTimeout(resolve, 500));");
    await app.rootShot("review-bottom");
    check(scrolled.documentHeight <= scrolled.window && scrolled.bodyHeight <= scrolled.window, `the document grew taller than the window: ${JSON.stringify(scrolled)}`);
    check(scrolled.documentTop === 0 && scrolled.mainTop > 0 && scrolled.navTop >= 0, `the document scrolled instead of the main region: ${JSON.stringify(scrolled)}`);

    // Tanween words in the page's own font, measured on the screenshot.
    const boxes = await page.evaluate(`
      const probe = document.createElement('div');
      probe.dir = 'rtl';
      probe.style.cssText = 'position:fixed;inset-inline-start:300px;top:200px;z-index:1000;background:#fff;color:#000;padding:40px;display:flex;gap:48px;font-size:16px';
      for (const word of ['جار', 'جارٍ', 'شيئا', 'شيئاً', 'جارٍ الحفظ في مساحة العمل', 'معطلا', 'معطلاً', 'أولا', 'أولًا']) {
        const span = document.createElement('span');
        span.textContent = word;
        probe.appendChild(span);
      }
      document.querySelector('main').appendChild(probe);
      await document.fonts.ready;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return [...probe.children].map((span) => { const r = span.getBoundingClientRect(); return { x: r.left, y: r.top - 24, width: r.width, height: r.height + 48 }; });`);
    const shot = await page.screenshot("tanween");
    const [plain, kasratan, bare, fathatan, , lamAlef, lamAlefFathatan, lamAlefBare, lamFathatanAlef] = await Promise.all(boxes.map((box) => ink(shot, box)));
    const tanween = { plain, kasratan, bare, fathatan, lamAlef, lamAlefFathatan, lamAlefBare, lamFathatanAlef };
    check(Math.abs(kasratan.top - plain.top) <= 2 && kasratan.bottom >= plain.bottom + 2, `"جارٍ" is not drawn in place (ink of جار and جارٍ): ${JSON.stringify(tanween)}; screenshot: ${shot}`);
    check(Math.abs(fathatan.bottom - bare.bottom) <= 2 && fathatan.top <= bare.top - 2, `"شيئاً" is not drawn in place (ink of شيئا and شيئاً): ${JSON.stringify(tanween)}; screenshot: ${shot}`);
    // A mark on the lam-alef ligature, after the alef or between the two
    // letters: the word keeps its baseline.
    check(Math.abs(lamAlefFathatan.bottom - lamAlef.bottom) <= 2 && lamAlefFathatan.top <= lamAlef.top, `"معطلاً" is not drawn in place (ink of معطلا and معطلاً): ${JSON.stringify(tanween)}; screenshot: ${shot}`);
    check(Math.abs(lamFathatanAlef.bottom - lamAlefBare.bottom) <= 2 && lamFathatanAlef.top <= lamAlefBare.top, `"أولًا" is not drawn in place (ink of أولا and أولًا): ${JSON.stringify(tanween)}; screenshot: ${shot}`);
    await page.execute("document.querySelector('main').lastElementChild.remove();");

    // The about dialog's update check keeps the focus on its button while
    // the dialog stays open.
    await page.click(await page.find("[data-help-menu]"));
    await page.waitFor("[...document.querySelectorAll('[role=menuitem]')].some((item) => item.textContent.trim() === 'حول تورن والأمان')", "the help menu");
    await page.click(await page.byText("[role=menuitem]", "حول تورن والأمان"));
    await page.waitFor("document.querySelector('[role=dialog] [data-update-check]')", "the about dialog's updates card");
    await page.click(await page.find("[role=dialog] [data-update-check]"));
    await page.waitFor("document.querySelector('[data-updates-card]').dataset.updatesCard !== 'checking' && !document.querySelector('[data-update-check]').hasAttribute('aria-disabled')", "the update check's answer");
    const focused = await page.execute("const a = document.activeElement; return { check: a?.hasAttribute('data-update-check') ?? false, tag: a?.tagName, dialog: !!document.querySelector('[role=dialog] [data-about-dialog]') };");
    await page.screenshot("about-checked");
    check(focused.check && focused.dialog, `the focus left the update check's button (${JSON.stringify(focused)})`);
    // One Tab after the click rings the next control at once: past the
    // dialog's last control, round to its first (its close button).
    await page.press("Tab");
    const next = await page.execute("const a = document.activeElement; return { label: a?.getAttribute('aria-label'), ring: a?.matches(':focus-visible') ?? false, dialog: !!a?.closest('[role=dialog]') };");
    await page.screenshot("about-checked-tab");
    check(next.label === "إغلاق" && next.ring && next.dialog, `the first Tab after the click on the update check shows no focus ring on the next control (${JSON.stringify(next)})`);
    // Shift+Tab from there rings the control before it at once, round to
    // the dialog's last (the update check): the window's keyboard names that
    // key "Unidentified" (its code is "Tab"), and no press may land on a
    // stop that shows nothing. Then Tab rings the close button again.
    const ringed = "const a = document.activeElement; return { check: a?.hasAttribute('data-update-check') ?? false, label: a?.getAttribute('aria-label'), ring: a?.matches(':focus-visible') ?? false, dialog: !!a?.closest('[role=dialog]') };";
    await page.press("Shift+Tab");
    const back = await page.execute(ringed);
    await page.screenshot("about-checked-shift-tab");
    check(back.check && back.ring && back.dialog, `Shift+Tab from the close button shows no focus ring on the update check (${JSON.stringify(back)})`);
    await page.press("Tab");
    const again = await page.execute(ringed);
    check(again.label === "إغلاق" && again.ring && again.dialog, `Tab from the update check shows no focus ring on the close button (${JSON.stringify(again)})`);
    await page.press("Escape");
    await page.waitFor("!document.querySelector('[role=dialog]')", "the about dialog closed");

    // A file that is not a backup: the refusal draws the message's
    // ".tovrenbak" left to right inside its right-to-left line (the dot left
    // of the "t"); the refused file's name, which it also shows, reads as
    // its user named it.
    const notBackup = join(app.root, "كشف آذار 2024 (نسخة).tovrenbak");
    writeFileSync(notBackup, "not a backup at all");
    await page.click(await page.find("a[data-area=security]"));
    await page.click(await page.find("[data-tab=backup]"));
    await page.waitFor("[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'اختيار ملف نسخة احتياطية…' && !b.disabled)", "the backup tab");
    await app.answerDialog(notBackup);
    await page.click(await page.byText("button", "اختيار ملف نسخة احتياطية…"));
    await page.waitFor("document.querySelector('[data-section=backup-restore] [role=alert]')", "the refusal");
    const drawn = await page.execute(`
      const walker = document.createTreeWalker(document.querySelector('[data-section=backup-restore] [role=alert]'), NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        const at = text.textContent.indexOf('.tovrenbak');
        if (at < 0 || text.parentElement.closest('[data-file-name]')) continue;
        const box = (index) => { const range = document.createRange(); range.setStart(text, at + index); range.setEnd(text, at + index + 1); const { left, right, top } = range.getBoundingClientRect(); return { left, right, top }; };
        return { dot: box(0), t: box(1) };
      }
      return null;`);
    await page.screenshot("not-a-backup");
    check(drawn && drawn.dot.left < drawn.t.left && drawn.dot.top === drawn.t.top, `the dot of .tovrenbak is drawn at ${JSON.stringify(drawn)}`);

    app.assertClean();
    // The fault report itself: an inline script, which the content-security
    // policy refuses, must be reported.
    await page.execute("const script = document.createElement('script'); script.textContent = 'window.refused = true'; document.head.appendChild(script); return true;");
    await page.waitFor("true", "a frame");
    const deadline = Date.now() + 10000;
    while (!app.pageFaults().some((line) => /content-security violation: script-src/.test(line)) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
    check(app.pageFaults().some((line) => /content-security violation: script-src/.test(line)), `an inline script was not reported: ${app.pageFaults().join(" | ")}`);
    console.log(`long page: ${scrolled.rows} cards, main ${before.main} px in a ${scrolled.window} px window, document ${scrolled.documentHeight} px; tanween ink ${JSON.stringify(tanween)}`);
  } catch (error) {
    const shot = await app.rootShot("failure").catch(() => "(none: the screenshot failed)");
    error.message += `\nscreenshot: ${shot}\n${app.stderr.slice(0, 3000)}`;
    throw error;
  } finally {
    await page?.close();
    await app.stop();
  }
  console.log(`walk: ${((Date.now() - started) / 1000).toFixed(1)} s`);
}

/** A normal start must refuse automation, though WebKit's inspector server
 * is open: no session within 10 s while the window is up. */
async function refusal() {
  const app = await DesktopProgram.start({ program, out, name: "desktop-long-normal", automation: false });
  try {
    let session = null;
    try {
      session = await app.session(10000);
    } catch (error) {
      check(/no WebDriver session/.test(error.message), `unexpected: ${error.message}`);
    }
    if (session) {
      await session.close();
      throw new Error("a start without --automation accepted a WebDriver session");
    }
    check(app.app.exitCode === null, "the normal start ended");
    await app.rootShot("normal");
    console.log("a normal start refused the WebDriver session");
  } finally {
    await app.stop();
  }
}

try {
  await walk();
  await refusal();
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
}
