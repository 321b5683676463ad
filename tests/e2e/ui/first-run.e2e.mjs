// Browser test of the first run, in Chromium, against the headless host's
// loopback bridge (`tovren-headless --serve`): the Arabic first-run screen,
// creating a workspace, saving the recovery kit through a scripted dialog,
// confirming it, the application layout, locking, a wrong password, the
// language switch, and unlocking, which the host makes take as long as the
// unlock of a large workspace (the screen says it is working meanwhile, from
// its first second what it is doing, and then how far its check of the
// workspace got, each part saying what it checks, in Arabic and in English,
// and goes from the check to the workspace without the empty unlock form
// coming back between them, though the state read after the unlock is held
// back). Then, on an application-data folder 4,000 bytes deep, the creation
// refused in words, in Arabic and in English; an unlock refused because
// other users may change a folder of the program's own, or another user owns
// it, the message naming the folder and what to do, in Arabic and in English;
// the state read over another user's workspace folder, or a product folder
// others may write to, in a data folder with Arabic names, the folder named
// in order with what to do on the screen that could not read the state, in
// Arabic and in English; and a password at and past the longest taken (2,048 and 2,049 Arabic
// letters): the rules say the limit and mark the longer one before it is
// sent, the shorter creates the workspace, and the longer is a wrong password
// at the unlock. Every step saves a screenshot.
//
// Environment:
//   TOVREN_HEADLESS  the tovren-headless program (required)
//   TOVREN_E2E_OUT   folder for screenshots and the scratch data folder
//   CHROMIUM         the browser (default /usr/bin/chromium)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, symlinkSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { chromium } from "playwright-core";
import { Session, deepFolder, focusBecomes, ok } from "./harness.mjs";

const HEADLESS = process.env.TOVREN_HEADLESS;
const OUT = process.env.TOVREN_E2E_OUT ?? join(tmpdir(), "tovren-e2e-ui");
const SCRATCH = process.env.TOVREN_E2E_SCRATCH || OUT;
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const PASSWORD = "correct horse 7";
// Waits on the backend's key derivation and workspace opening (slow under
// the sanitizers and on a loaded machine); still bounded.
const BACKEND = { timeout: 90000 };
// How much longer the host makes every unlock take: its check of the
// workspace is stretched by as much, and a sooner answer held back.
const UNLOCK_DELAY_MS = 4000;

// What each part of the unlock's check says it checks.
const CHECK_PARTS = {
  ar: {
    pages: "كل صفحة من الملف سليمة",
    indexes: "فهارس البحث تطابق السجلات",
    rows: "السجلات كما حُفظت آخر مرة",
    derived: "قوائم المعاملات وإجمالياتها تطابق المعاملات",
  },
  en: {
    pages: "Every page of the file is intact",
    indexes: "The search indexes match the records",
    rows: "The records are as last saved",
    derived: "The transaction lists and totals match the transactions",
  },
};

let host;
let address;
let token;
let browser;
let page;
let dataDir;
const pageErrors = [];

function startHost() {
  return new Promise((resolve, reject) => {
    host = spawn(HEADLESS, ["--serve", "--test-unlock-delay-ms", String(UNLOCK_DELAY_MS)], {
      env: {
        ...process.env,
        LOCALAPPDATA: join(dataDir, "appdata"),
        XDG_DATA_HOME: join(dataDir, "data"),
        XDG_CONFIG_HOME: join(dataDir, "config"),
        XDG_CACHE_HOME: join(dataDir, "cache"),
        TOVREN_UPDATER_DISABLED: "1",
      },
      // Standard input stays open: its end asks the host to close.
      stdio: ["pipe", "pipe", "inherit"],
    });
    const timer = setTimeout(() => reject(new Error("the host printed no address within 20 s")), 20000);
    let buffered = "";
    host.stdout.on("data", (chunk) => {
      buffered += chunk.toString();
      const line = buffered.split("\n").find((text) => /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+\s*$/.test(text));
      if (line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    host.on("exit", (code) => reject(new Error(`the host exited early with ${code}`)));
  });
}

/** A raw request, so that Host and Origin can be set freely. */
function rawRequest({ path, method = "GET", headers = {}, body }) {
  const url = new URL(address);
  const fields = body === undefined ? headers : { ...headers, "Content-Length": Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port: url.port, path, method, headers: fields, setHost: false }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
    if (body) request.write(body);
    request.end();
  });
}

async function queueDialog(answer) {
  const url = new URL(address);
  const response = await fetch(`${url.origin}/test/dialog`, {
    method: "POST",
    headers: { "X-Tovren-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify({ answers: [answer] }),
  });
  assert.equal(response.status, 200);
}

const shot = (name) => page.screenshot({ path: join(OUT, `${name}.png`) });

/** Each part the unlock's check shows says what it checks, in `language`. */
async function checkPartsSay(language) {
  const shown = await page.locator('[data-unlock-progress="check"] [data-check-part]').evaluateAll((items) => items.map((item) => [item.getAttribute("data-check-part"), item.firstElementChild.textContent]));
  assert.ok(shown.length >= 3, `the check's parts: ${JSON.stringify(shown)}`);
  for (const [part, label] of shown) assert.equal(label, CHECK_PARTS[language][part], `the label of the check's part ${part}`);
}

// The steps build on one another: once one fails, the later ones are
// skipped (with a screenshot of the failure) instead of each timing out.
let broken = false;
function step(name, body) {
  test(name, async (t) => {
    if (broken) {
      t.skip("an earlier step failed");
      return;
    }
    try {
      await body();
    } catch (error) {
      broken = true;
      await page?.screenshot({ path: join(OUT, "failure.png") }).catch(() => {});
      throw error;
    }
  });
}
const documentDir = () => page.evaluate(() => [document.documentElement.dir, document.documentElement.lang]);

describe("first run in the browser", { concurrency: false }, () => {
  before(async () => {
    assert.ok(HEADLESS, "TOVREN_HEADLESS names the tovren-headless program");
    mkdirSync(OUT, { recursive: true });
    dataDir = mkdtempSync(join(SCRATCH, "data-"));
    address = await startHost();
    token = new URL(address).searchParams.get("token");
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(20000);
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") pageErrors.push(message.text());
    });
  });

  after(async () => {
    await browser?.close();
    if (host && host.exitCode === null) {
      const exited = new Promise((resolve) => host.once("exit", resolve));
      host.stdin.end();
      const timer = setTimeout(() => host.kill("SIGKILL"), 20000);
      await exited;
      clearTimeout(timer);
    }
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  step("the host refuses requests without the token or with a foreign Host or Origin", async () => {
    const port = new URL(address).port;
    const own = `127.0.0.1:${port}`;
    assert.equal(await rawRequest({ path: "/index.html", headers: { Host: own } }), 403);
    assert.equal(await rawRequest({ path: `/?token=${token}`, headers: { Host: `localhost:${port}` } }), 403);
    assert.equal(
      await rawRequest({ path: "/ipc/security_status", method: "POST", headers: { Host: own, Cookie: `tovren_token=${token}`, Origin: "http://evil.example" }, body: "{}" }),
      403,
    );
    assert.equal(await rawRequest({ path: "/test/dialog", method: "POST", headers: { Host: own, Cookie: `tovren_token=${token}` }, body: '{"answers":[]}' }), 403);
    assert.equal(await rawRequest({ path: `/?token=${token}`, headers: { Host: own } }), 302);
    assert.equal(await rawRequest({ path: "/no-such-file.js", headers: { Host: own, Cookie: `tovren_token=${token}` } }), 404);
  });

  step("the program opens on the Arabic first-run screen, right to left", async () => {
    const response = await page.goto(address);
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-security-policy"], /^default-src 'self'; /);
    await page.getByRole("heading", { name: "أنشئ كلمة مرور لمساحة العمل" }).waitFor(BACKEND);
    assert.deepEqual(await documentDir(), ["rtl", "ar"]);
    await shot("01-first-run-arabic");
  });

  step("creating a workspace shows the password rules as they are typed", async () => {
    const password = page.getByLabel("كلمة المرور", { exact: true });
    const confirmation = page.getByLabel("تأكيد كلمة المرور");
    const rule = page.locator("[data-rule=length]");
    const submit = page.getByRole("button", { name: "إنشاء مساحة العمل" });
    await password.fill("abc");
    assert.equal(await rule.getAttribute("data-met"), "false");
    await confirmation.fill("abd");
    await page.getByText("كلمتا المرور غير متطابقتين.").waitFor();
    assert.equal(await submit.isDisabled(), true);
    await shot("02-rules-not-met");
    await password.fill(PASSWORD);
    await confirmation.fill(PASSWORD);
    assert.equal(await rule.getAttribute("data-met"), "true");
    assert.equal(await submit.isEnabled(), true);
    await shot("03-rules-met");
    await submit.click();
    await page.getByRole("heading", { name: "احفظ حقيبة الاسترداد" }).waitFor(BACKEND);
    // The workspace is named in the screen's language.
    assert.equal((await page.locator("[data-field=workspace-label]").innerText()).trim(), "مساحة عمل تورن");
    await shot("04-recovery-kit");
  });

  step("the recovery kit is saved through the scripted save dialog", async () => {
    const kitPath = join(dataDir, "tovren-recovery-kit.txt");
    await queueDialog({ path: kitPath });
    await page.getByRole("button", { name: "حفظ الحقيبة كملف…" }).click();
    await page.locator("[data-field=kit-saved-as]").getByText("tovren-recovery-kit.txt").waitFor(BACKEND);
    assert.ok(existsSync(kitPath), "the kit file was written");
    const lines = readFileSync(kitPath, "utf8").split("\n");
    assert.equal(lines.length, 17, "16 lines, each ended by a line feed");
    assert.equal(lines[16], "");
    assert.match(lines[6], /^(?:[0-9A-HJKMNP-TV-Z]{5}-){5}[0-9A-HJKMNP-TV-Z]{5}$/, "the key in six groups of five");
    assert.match(lines[15], /^TVKIT1:[0-9a-f]{32}:[0-9a-f]{64}:[0-9a-f]{482}$/, "the machine-readable kit line");
    await shot("05-kit-saved");
  });

  step("confirming the kit opens the application layout", async () => {
    const continueButton = page.getByRole("button", { name: "متابعة إلى تورن" });
    assert.equal(await continueButton.isDisabled(), true);
    await page.getByRole("checkbox").check();
    await continueButton.click();
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
    assert.equal(await page.getByRole("navigation", { name: "التنقل الرئيسي" }).getByRole("link").count(), 8);
    await page.getByRole("main", { name: "نظرة عامة" }).waitFor();
    await shot("06-application-layout");
  });

  step("locking shows the unlock screen, and a wrong password shows its message", async () => {
    await page.getByRole("link", { name: "الأمان" }).click();
    await page.getByRole("button", { name: "قفل الآن" }).click();
    await page.getByRole("heading", { name: "افتح مساحة العمل" }).waitFor(BACKEND);
    await shot("07-locked");
    const password = page.getByLabel("كلمة المرور", { exact: true });
    await password.fill("not the password");
    await page.getByRole("button", { name: "فتح", exact: true }).click();
    // It names the password and the way out when it is forgotten.
    await page.getByText("كلمة المرور هذه ليست كلمة مرور مساحة العمل. تحقق من لغة لوحة المفاتيح ومن مفتاح Caps Lock ثم حاول مرة أخرى. نسيتها؟ «نسيت كلمة المرور؟» يفتح مساحة العمل بمفتاح الاسترداد المطبوع في حقيبة الاسترداد.").waitFor(BACKEND);
    assert.equal(await password.inputValue(), "");
    await focusBecomes(page, () => document.activeElement?.id, "unlock-password");
    await shot("08-wrong-password");
  });

  step("the language switches to English, left to right, and back", async () => {
    await page.getByRole("button", { name: "Switch to English" }).click();
    await page.getByRole("heading", { name: "Unlock your workspace" }).waitFor();
    assert.deepEqual(await documentDir(), ["ltr", "en"]);
    await shot("09-english");
    // An unlock in English says it is working too, until its answer comes.
    await page.waitForTimeout(600);
    await page.getByLabel("Password", { exact: true }).fill("not the password either");
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    const working = page.locator('button[aria-busy="true"]');
    await working.getByText("Working…").waitFor();
    assert.equal(await working.isDisabled(), true);
    // From its start the unlock says what it does; a wrong password goes no
    // further than proving it.
    const opening = page.locator('[data-unlock-progress="key"]');
    await opening.getByRole("progressbar", { name: "Opening the workspace with what you entered" }).waitFor();
    await opening.getByText("Checking your workspace").waitFor();
    await shot("09-english-unlocking");
    await page.getByText("That is not the workspace's password. Check the keyboard's language and Caps Lock, then try again. Forgot it? “Forgot your password?” opens the workspace with the recovery key of your Recovery Kit.").waitFor(BACKEND);
    assert.equal(await working.count(), 0);
    await page.getByRole("button", { name: "التبديل إلى العربية" }).click();
    await page.getByRole("heading", { name: "افتح مساحة العمل" }).waitFor(BACKEND);
    assert.deepEqual(await documentDir(), ["rtl", "ar"]);
    await shot("10-arabic-again");
  });

  step("the right password unlocks the workspace, its check's progress shown as it goes", async () => {
    // A wrong secret arms a short back-off; wait it out before trying again.
    await page.waitForTimeout(600);
    await page.getByLabel("كلمة المرور", { exact: true }).fill(PASSWORD);
    // The page notes when the click reaches it, and when it first shows
    // what the unlock does: within a second, on the page's own clock.
    await page.evaluate(() => {
      window.__unlockClick = null;
      window.addEventListener("click", () => (window.__unlockClick ??= Date.now()), { capture: true, once: true });
      // From the moment the unlock shows its check, every change of the page
      // is looked at: an unlock form with an empty password and its button
      // open again would read as a refused password.
      const seen = (window.__emptyFormAfterCheck = []);
      let checking = false;
      window.__unlockShown = null;
      window.__unlockWatch = new MutationObserver(() => {
        if (document.querySelector("[data-unlock-progress]")) {
          checking = true;
          window.__unlockShown ??= Date.now();
        }
        if (!checking) return;
        const field = document.getElementById("unlock-password");
        const submit = field?.closest("form")?.querySelector('button[type="submit"]');
        if (field && field.value === "" && submit && !submit.disabled) seen.push(submit.textContent);
      });
      window.__unlockWatch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // The state read after the unlock comes late, as on a slow machine's
    // first unlock after a start: the check stays on screen meanwhile.
    await page.route("**/ipc/security_status", async (route) => {
      const response = await route.fetch();
      await new Promise((resolve) => setTimeout(resolve, 700));
      await route.fulfill({ response });
    });
    await page.getByRole("button", { name: "فتح", exact: true }).click();
    await page.waitForFunction(() => document.querySelector("[data-unlock-progress]") !== null, null, { polling: "raf", timeout: BACKEND.timeout });
    // Both times are the page's own: a busy machine may answer this wait late.
    const shownAfter = await page.evaluate(() => window.__unlockShown - window.__unlockClick);
    assert.ok(shownAfter < 1000, `the unlock showed what it does ${shownAfter} ms after the click`);
    // While the unlock runs the button says so and takes no second press.
    const working = page.locator('button[aria-busy="true"]');
    await working.getByText("جارٍ التنفيذ…").waitFor();
    assert.equal(await working.isDisabled(), true);
    // Then the check of the workspace: a bar over the pages and records
    // checked, and what it checks, part by part, each with its counts in
    // left-to-right runs; the bar moves as it goes.
    const checking = page.locator('[data-unlock-progress="check"]');
    const bar = checking.getByRole("progressbar", { name: "الصفحات والسجلات التي فُحصت" });
    await bar.waitFor(BACKEND);
    await checking.getByText("جارٍ فحص مساحة العمل").waitFor();
    await checking.getByText(CHECK_PARTS.ar.pages).waitFor();
    await checking.getByText(CHECK_PARTS.ar.rows, { exact: true }).waitFor();
    assert.ok((await checking.locator("[data-check-part]").count()) >= 3);
    await checkPartsSay("ar");
    assert.ok((await checking.locator('[data-check-part] bdi[dir="ltr"]').count()) >= 6);
    const first = Number(await bar.getAttribute("aria-valuenow"));
    await shot("11-unlock-checking");
    await page.getByRole("button", { name: "Switch to English" }).click();
    const english = checking.getByRole("progressbar", { name: "Pages and records checked" });
    await english.waitFor();
    await checking.getByText("Checking your workspace").waitFor();
    await checking.getByText(CHECK_PARTS.en.pages).waitFor();
    await checkPartsSay("en");
    assert.deepEqual(await documentDir(), ["ltr", "en"]);
    await page.waitForFunction((before) => Number(document.querySelector('[data-unlock-progress="check"] [role="progressbar"]')?.getAttribute("aria-valuenow")) > before, first, { timeout: UNLOCK_DELAY_MS });
    await shot("11-unlock-checking-english");
    await page.getByRole("button", { name: "التبديل إلى العربية" }).click();
    await checking.getByText("جارٍ فحص مساحة العمل").waitFor();
    const since = await page.evaluate(() => Date.now() - window.__unlockClick);
    if (since < UNLOCK_DELAY_MS / 2) await page.waitForTimeout(UNLOCK_DELAY_MS / 2 - since);
    assert.equal(await page.locator('button[aria-busy="true"]').count(), 1, "still working after more than half the unlock");
    await shot("11-unlocking");
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
    await page.getByRole("main", { name: "الأمان" }).waitFor();
    await page.unroute("**/ipc/security_status");
    const emptyForms = await page.evaluate(() => {
      window.__unlockWatch.disconnect();
      return window.__emptyFormAfterCheck;
    });
    assert.deepEqual(emptyForms, [], "the empty unlock form never came back after the check");
    await shot("12-unlocked");
    assert.deepEqual(pageErrors, []);
  });
});

// The application-data folder 4,000 bytes deep, nested Arabic folder names:
// too deep for the paths a workspace's files take below it. The first-run
// screen says so in words when the workspace is created, in Arabic and in
// English, and nothing is made there.
describe("first run in a folder too deep for a workspace", { concurrency: false }, () => {
  const s = new Session("first-run-deep");
  let base;
  let deep;
  before(async () => {
    mkdirSync(SCRATCH, { recursive: true });
    base = mkdtempSync(join(SCRATCH, "deep-"));
    deep = deepFolder(base, 4000);
    await s.start([], { LOCALAPPDATA: deep });
  });
  after(async () => {
    await s.stop();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  s.step("creating the workspace says the data folder lies too deep, in Arabic and in English", async () => {
    const page = s.page;
    await page.goto(s.address);
    await page.getByRole("heading", { name: "أنشئ كلمة مرور لمساحة العمل" }).waitFor(BACKEND);
    await page.getByLabel("كلمة المرور", { exact: true }).fill(PASSWORD);
    await page.getByLabel("تأكيد كلمة المرور").fill(PASSWORD);
    await page.getByRole("button", { name: "إنشاء مساحة العمل" }).click();
    await page
      .getByText("المجلد الذي يحفظ فيه تورن بياناته عميق جدًا على القرص فلا يتسع لمساحة عمل: ستكون مسارات ملفاتها أطول مما يسمح به النظام. لم يتغير أي شيء. انقل هذا المجلد إلى مكان أقرب إلى أعلى القرص ثم حاول مرة أخرى.", { exact: true })
      .waitFor(BACKEND);
    assert.equal(await page.getByText("حدث خطأ غير متوقع", { exact: false }).count(), 0);
    assert.equal(existsSync(join(deep, "Tovren", "workspace")), false, "no workspace folder is made");
    await s.shot("01-too-deep-arabic");
    await page.getByRole("button", { name: "Switch to English" }).click();
    await page.getByRole("heading", { name: "Create a workspace password" }).waitFor();
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByLabel("Confirm password").fill(PASSWORD);
    await page.getByRole("button", { name: "Create workspace" }).click();
    await page
      .getByText("The folder where Tovren keeps its data lies too deep on the disk for a workspace: the paths of its files would be longer than the system allows. Nothing was changed. Move that folder nearer the top of the disk, then try again.", { exact: true })
      .waitFor(BACKEND);
    await s.shot("02-too-deep-english");
    assert.deepEqual(s.pageErrors, []);
  });
});

// A workspace whose anchors folder other users may change (chmod 0777), then
// one another user owns: the unlock is refused before the password is
// examined, and the unlock screen names the folder, why it was not used and
// the command that puts it right, in Arabic and in English. Put right, the
// same password opens the workspace.
describe("unlocking over a folder of the program's own that others may change", { concurrency: false }, () => {
  const s = new Session("first-run-folder");
  let anchors;
  before(async () => {
    await s.start();
    ok(await s.call("security_create_workspace", { password: PASSWORD }), "security_create_workspace");
    ok(await s.call("security_confirm_recovery_kit"), "security_confirm_recovery_kit");
    ok(await s.call("security_lock"), "security_lock");
    anchors = join(s.dataDir, "appdata", "Tovren", "anchors");
  });
  after(async () => {
    await s.stop();
  });

  // Types the password on the unlock screen in the page's language and
  // presses its button.
  async function unlock(english) {
    const page = s.page;
    await page.getByRole("heading", { name: english ? "Unlock your workspace" : "افتح مساحة العمل" }).waitFor(BACKEND);
    await page.getByLabel(english ? "Password" : "كلمة المرور", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: english ? "Unlock" : "فتح", exact: true }).click();
  }

  // The unlock screen's refusal: what happened, the folder on its own line,
  // what to do and the command that does it, left to right.
  async function refusalShown(lead, action, command) {
    const page = s.page;
    const notice = page.getByRole("alert").filter({ hasText: lead });
    await notice.waitFor(BACKEND);
    assert.equal(await notice.locator("[data-field=refused-folder]").innerText(), anchors);
    assert.equal(await notice.locator("[data-field=refused-folder]").getAttribute("dir"), "ltr");
    assert.equal(await notice.locator("[data-field=refused-folder-command]").innerText(), command);
    assert.equal(await notice.getByText(action, { exact: true }).count(), 1);
    assert.equal(await page.getByText(/حدث خطأ غير متوقع|Something unexpected happened/).count(), 0);
  }

  s.step("a folder others may change is named with what to do, in Arabic and in English", async () => {
    const page = s.page;
    chmodSync(anchors, 0o777);
    await page.goto(s.address);
    await unlock(false);
    await refusalShown(
      "يستطيع مستخدمون آخرون على هذا الجهاز تغيير مجلد يحفظ فيه تورن بياناته، أو تغيير ما فيه، لذلك لم يستخدمه تورن:",
      "امنع عنهم الكتابة فيه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      `chmod -R go-w '${anchors}'`,
    );
    assert.equal(statSync(anchors).mode & 0o777, 0o777, "the folder is left as it was");
    await s.shot("01-writable-by-others-arabic");
    await page.getByRole("button", { name: "Switch to English" }).click();
    await unlock(true);
    await refusalShown(
      "Other users of this computer can change a folder where Tovren keeps its data, or what it holds, so Tovren did not use it:",
      "Take their write access away, for example with this command in a terminal, then try again:",
      `chmod -R go-w '${anchors}'`,
    );
    await s.shot("02-writable-by-others-english");
    assert.deepEqual(s.pageErrors, []);
  });

  // Only a test run as root can give a folder to another user: a step of
  // its own, skipped otherwise with the reason.
  s.rootStep("another user's folder is named with what to do, in English and in Arabic", async (page) => {
    chmodSync(anchors, 0o700);
    chownSync(anchors, 65534, 65534);
    await unlock(true);
    await refusalShown(
      "A folder where Tovren keeps its data, or something in it, belongs to another user of this computer, so Tovren did not use it:",
      "Give it and everything in it to your user, for example with this command in a terminal, then try again:",
      `sudo chown -R "$USER" '${anchors}'`,
    );
    await s.shot("03-another-users-english");
    await page.getByRole("button", { name: "التبديل إلى العربية" }).click();
    await unlock(false);
    await refusalShown(
      "يملك مستخدم آخر على هذا الجهاز مجلدًا يحفظ فيه تورن بياناته، أو شيئًا مما فيه، لذلك لم يستخدمه تورن:",
      "اجعله هو وكل ما فيه ملكًا لمستخدمك، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      `sudo chown -R "$USER" '${anchors}'`,
    );
    await s.shot("04-another-users-arabic");
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("put right, the same password opens the workspace", async () => {
    const page = s.page;
    chownSync(anchors, process.getuid(), process.getgid());
    chmodSync(anchors, 0o755);
    if (await page.getByRole("heading", { name: "Unlock your workspace" }).count()) {
      await page.getByRole("button", { name: "التبديل إلى العربية" }).click();
    }
    await unlock(false);
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
    await page.getByRole("main", { name: "نظرة عامة" }).waitFor();
    assert.equal(statSync(anchors).mode & 0o777, 0o700, "a folder only readable by others is made owner-only");
    await s.shot("05-opened");
    assert.deepEqual(s.pageErrors, []);
  });
});

// The workspace's state read over folders of the program's own that cannot
// be used, in an application-data folder whose names are Arabic, with digits
// and brackets ("2024 (البيانات)/محاسبة"): another user's workspace folder,
// then a product folder others may write to, changed while the program runs.
// The screen that could not read the state names the folder and the command
// that puts it right instead of only offering to try again, each folder name
// of the path in its place between its slashes (the path copied is the path
// itself), in Arabic and in English; put right, Retry reads the state and the
// unlock screen comes. Then a link where the anchors folder belongs, named at
// the unlock with the command that replaces it, which opens the workspace.
describe("reading the state over a folder of the program's own that cannot be used", { concurrency: false }, () => {
  const s = new Session("first-run-state-folder");
  let base;
  let product;
  let workspace;
  before(async () => {
    mkdirSync(SCRATCH, { recursive: true });
    base = mkdtempSync(join(SCRATCH, "arabic-"));
    const data = join(base, "2024 (البيانات)", "محاسبة");
    await s.start([], { LOCALAPPDATA: data });
    ok(await s.call("security_create_workspace", { password: PASSWORD }), "security_create_workspace");
    ok(await s.call("security_confirm_recovery_kit"), "security_confirm_recovery_kit");
    ok(await s.call("security_lock"), "security_lock");
    product = join(data, "Tovren");
    workspace = join(product, "workspace");
  });
  after(async () => {
    await s.stop();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  // The state-read screen's refusal: its title, what happened, the folder and
  // the command, each path's folder names isolated one by one, the folder as
  // copied exactly the path, and the Retry button.
  async function stateRefusalShown(title, lead, folder, action, command, retry) {
    const page = s.page;
    const notice = page.getByRole("alert").filter({ hasText: lead });
    await notice.waitFor(BACKEND);
    assert.equal(await notice.getByText(title, { exact: true }).count(), 1);
    const box = notice.locator("[data-field=refused-folder]");
    assert.equal(await box.innerText(), folder);
    assert.equal(await box.getAttribute("dir"), "ltr");
    assert.deepEqual(await box.locator("bdi").allInnerTexts(), folder.split("/").filter((part) => part !== ""));
    const copied = await box.evaluate((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      const text = selection.toString();
      selection.removeAllRanges();
      return text;
    });
    assert.equal(copied, folder, "the folder copied is the path, with no mark added");
    assert.equal(await notice.locator("[data-field=refused-folder-command]").innerText(), command);
    assert.equal(await notice.getByText(action, { exact: true }).count(), 1);
    assert.equal(await notice.getByRole("button", { name: retry }).count(), 1);
    assert.equal(await page.getByText(/حدث خطأ غير متوقع|Something unexpected happened/).count(), 0);
  }

  s.rootStep("another user's workspace folder is named on the screen that could not read the state, in Arabic and in English", async (page) => {
    chownSync(workspace, 65534, 65534);
    await page.goto(s.address);
    await stateRefusalShown(
      "تعذّر قراءة حالة مساحة العمل.",
      "يملك مستخدم آخر على هذا الجهاز مجلدًا يحفظ فيه تورن بياناته، أو شيئًا مما فيه، لذلك لم يستخدمه تورن:",
      workspace,
      "اجعله هو وكل ما فيه ملكًا لمستخدمك، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      `sudo chown -R "$USER" '${workspace}'`,
      "إعادة المحاولة",
    );
    await s.shot("01-another-users-workspace-arabic");
    await page.getByRole("button", { name: "Switch to English" }).click();
    await stateRefusalShown(
      "Could not read the workspace state.",
      "A folder where Tovren keeps its data, or something in it, belongs to another user of this computer, so Tovren did not use it:",
      workspace,
      "Give it and everything in it to your user, for example with this command in a terminal, then try again:",
      `sudo chown -R "$USER" '${workspace}'`,
      "Retry",
    );
    await s.shot("02-another-users-workspace-english");
    // Put right as it says, Retry reads the state: the unlock screen.
    chownSync(workspace, process.getuid(), process.getgid());
    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByRole("heading", { name: "Unlock your workspace" }).waitFor(BACKEND);
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("a product folder made writable by others while the program runs is named, in English and in Arabic", async () => {
    const page = s.page;
    chmodSync(product, 0o777);
    await page.goto(s.address);
    if (await page.getByRole("button", { name: "Switch to English" }).count()) {
      await page.getByRole("button", { name: "Switch to English" }).click();
    }
    await stateRefusalShown(
      "Could not read the workspace state.",
      "Other users of this computer can change a folder where Tovren keeps its data, or what it holds, so Tovren did not use it:",
      product,
      "Take their write access away, for example with this command in a terminal, then try again:",
      `chmod -R go-w '${product}'`,
      "Retry",
    );
    assert.equal(statSync(product).mode & 0o777, 0o777, "the folder is left as it was");
    await s.shot("03-writable-product-english");
    await page.getByRole("button", { name: "التبديل إلى العربية" }).click();
    await stateRefusalShown(
      "تعذّر قراءة حالة مساحة العمل.",
      "يستطيع مستخدمون آخرون على هذا الجهاز تغيير مجلد يحفظ فيه تورن بياناته، أو تغيير ما فيه، لذلك لم يستخدمه تورن:",
      product,
      "امنع عنهم الكتابة فيه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      `chmod -R go-w '${product}'`,
      "إعادة المحاولة",
    );
    await s.shot("04-writable-product-arabic");
    chmodSync(product, 0o700);
    await page.getByRole("button", { name: "إعادة المحاولة" }).click();
    await page.getByRole("heading", { name: "افتح مساحة العمل" }).waitFor(BACKEND);
    await s.shot("05-put-right-unlock");
    assert.deepEqual(s.pageErrors, []);
  });

  // A link where the anchors folder belongs is never followed: the unlock
  // names the link and the command that puts the folder it points to in its
  // place, in Arabic and in English; run as it stands, the same password
  // opens the workspace.
  s.step("a link where the anchors folder belongs is named at the unlock with the command that replaces it, in Arabic and in English", async () => {
    const page = s.page;
    const anchors = join(product, "anchors");
    renameSync(anchors, `${anchors}-real`);
    symlinkSync(`${anchors}-real`, anchors);
    const word = `'${anchors}'`;
    const command = `target="$(readlink -f -- ${word})" && rm -- ${word} && mv -- "$target" ${word}`;
    const shown = async (lead, action, button) => {
      await page.getByLabel(button === "فتح" ? "كلمة المرور" : "Password", { exact: true }).fill(PASSWORD);
      await page.getByRole("button", { name: button, exact: true }).click();
      const notice = page.getByRole("alert").filter({ hasText: lead });
      await notice.waitFor(BACKEND);
      const box = notice.locator("[data-field=refused-folder]");
      assert.equal(await box.innerText(), anchors);
      assert.deepEqual(await box.locator("bdi").allInnerTexts(), anchors.split("/").filter((part) => part !== ""));
      assert.equal(await notice.locator("[data-field=refused-folder-command]").innerText(), command);
      assert.equal(await notice.getByText(action, { exact: true }).count(), 1);
    };
    await shown(
      "أحد المجلدات أو الملفات التي يحفظ فيها تورن بياناته رابط إلى مكان آخر، وتورن لا يتبع رابطًا لم ينشئه، لذلك لم يستخدمه:",
      "ضع مكان الرابط ما يشير إليه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      "فتح",
    );
    assert.ok(lstatSync(anchors).isSymbolicLink(), "the link is left as it was");
    // The Arabic folder names of the fixed-width boxes are drawn by the
    // interface's Arabic face, which joins their letters, not by a
    // monospace font that draws each letter on its own.
    const marked = await page.evaluate(() => {
      let count = 0;
      for (const field of ["refused-folder", "refused-folder-command"]) {
        const box = document.querySelector(`[data-field=${field}]`);
        const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
        for (let text = walker.nextNode(); text; text = walker.nextNode()) {
          if (!/[\u0600-\u06FF]/.test(text.textContent)) continue;
          text.parentElement.setAttribute("data-walk-arabic", field);
          count += 1;
        }
      }
      return count;
    });
    assert.ok(marked >= 2, "both boxes hold Arabic folder names");
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "[data-walk-arabic]" });
    assert.equal(nodeIds.length, marked);
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      // Its digits, brackets and spaces stay in the monospace font.
      assert.ok(fonts.some((font) => font.isCustomFont && font.familyName === "Tovren Arabic Sans"), `the Arabic names are drawn in the interface's own face: ${JSON.stringify(fonts)}`);
    }
    await cdp.detach();
    await s.shot("06-linked-anchors-arabic");
    await page.getByRole("button", { name: "Switch to English" }).click();
    await page.getByRole("heading", { name: "Unlock your workspace" }).waitFor();
    await shown(
      "A folder or file where Tovren keeps its data is a link to another place, and Tovren does not follow links it did not make, so it did not use it:",
      "Put what the link points to in its place, for example with this command in a terminal, then try again:",
      "Unlock",
    );
    await s.shot("07-linked-anchors-english");
    execFileSync("/bin/sh", ["-c", command]);
    assert.ok(lstatSync(anchors).isDirectory());
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await page.getByRole("navigation", { name: "Main navigation" }).waitFor(BACKEND);
    await s.shot("08-opened");
    assert.deepEqual(s.pageErrors, []);
  });
});

// A password at and past the longest the workspace takes, 4,096 bytes of
// UTF-8: 2,048 Arabic letters, 4,096 Latin ones. The first-run screen's rules
// say the limit in both units and mark a longer password at once, before
// anything is sent, in Arabic and in English (the backend refuses it as
// breaking the rule too); one at the limit creates the workspace, and typed
// at the unlock, a longer one is told as a wrong password is.
describe("a password at and past the limit", { concurrency: false }, () => {
  const s = new Session("first-run-limit");
  const AT_LIMIT = "ب".repeat(2048);
  const PAST_LIMIT = "ب".repeat(2049);
  const LIMIT_AR = "4,096 بايت على الأكثر: 2,048 حرفًا عربيًا، أو 4,096 من الحروف اللاتينية والأرقام";
  const LIMIT_EN = "At most 4,096 bytes: 2,048 Arabic letters, or 4,096 Latin letters and digits";
  const creations = [];
  before(async () => {
    await s.start();
    s.page.on("request", (request) => {
      if (request.url().includes("/ipc/security_create_workspace")) creations.push(request.url());
    });
  });
  after(() => s.stop());

  s.step("the rules say the limit and mark a password past it before it is sent, in Arabic and in English", async () => {
    const page = s.page;
    await page.goto(s.address);
    await page.getByRole("heading", { name: "أنشئ كلمة مرور لمساحة العمل" }).waitFor(BACKEND);
    const limit = page.locator("[data-rule=limit]");
    await limit.getByText(LIMIT_AR, { exact: true }).waitFor();
    assert.equal(await limit.getAttribute("data-met"), "false", "nothing typed yet");
    await page.getByLabel("كلمة المرور", { exact: true }).fill(PAST_LIMIT);
    await page.getByLabel("تأكيد كلمة المرور").fill(PAST_LIMIT);
    assert.equal(await page.locator("[data-rule=length]").getAttribute("data-met"), "true");
    assert.equal(await limit.getAttribute("data-met"), "false");
    assert.match(await limit.getAttribute("class"), /text-danger/, "a password past the limit is marked");
    const submit = page.getByRole("button", { name: "إنشاء مساحة العمل" });
    assert.equal(await submit.isDisabled(), true);
    await page.getByLabel("تأكيد كلمة المرور").press("Enter");
    await s.shot("01-past-the-limit-arabic");
    // Sent anyway, the backend refuses it as breaking the rule.
    const refused = await s.call("security_create_workspace", { password: PAST_LIMIT });
    assert.deepEqual(refused, { error: { code: "PASSWORD_POLICY" } });

    await page.getByRole("button", { name: "Switch to English" }).click();
    await page.getByRole("heading", { name: "Create a workspace password" }).waitFor();
    await limit.getByText(LIMIT_EN, { exact: true }).waitFor();
    await page.getByLabel("Password", { exact: true }).fill(PAST_LIMIT);
    await page.getByLabel("Confirm password").fill(PAST_LIMIT);
    assert.equal(await limit.getAttribute("data-met"), "false");
    assert.equal(await page.getByRole("button", { name: "Create workspace" }).isDisabled(), true);
    await s.shot("02-past-the-limit-english");
    // One Arabic letter fewer is within it.
    await page.getByLabel("Password", { exact: true }).fill(AT_LIMIT);
    await page.getByLabel("Confirm password").fill(AT_LIMIT);
    assert.equal(await limit.getAttribute("data-met"), "true");
    assert.match(await limit.getAttribute("class"), /text-success/);
    assert.equal(await page.getByRole("button", { name: "Create workspace" }).isEnabled(), true);
    await s.shot("03-at-the-limit-english");
    assert.deepEqual(creations, [], "the page sent no password past the limit");
    await page.getByRole("button", { name: "التبديل إلى العربية" }).click();
    await page.getByRole("heading", { name: "أنشئ كلمة مرور لمساحة العمل" }).waitFor();
  });

  s.step("a password at the limit creates the workspace; one past it at the unlock is a wrong password", async () => {
    const page = s.page;
    await page.getByLabel("كلمة المرور", { exact: true }).fill(AT_LIMIT);
    await page.getByLabel("تأكيد كلمة المرور").fill(AT_LIMIT);
    assert.equal(await page.locator("[data-rule=limit]").getAttribute("data-met"), "true");
    await s.shot("04-at-the-limit-arabic");
    await page.getByRole("button", { name: "إنشاء مساحة العمل" }).click();
    await s.saveAndConfirmKit(join(s.dataDir, "kit.txt"));
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
    await s.areaLink("الأمان").click();
    await page.getByRole("button", { name: "قفل الآن" }).click();
    await page.getByRole("heading", { name: "افتح مساحة العمل" }).waitFor(BACKEND);
    const password = page.getByLabel("كلمة المرور", { exact: true });
    await password.fill(PAST_LIMIT);
    await page.getByRole("button", { name: "فتح", exact: true }).click();
    await page.getByText("كلمة المرور هذه ليست كلمة مرور مساحة العمل. تحقق من لغة لوحة المفاتيح ومن مفتاح Caps Lock ثم حاول مرة أخرى. نسيتها؟ «نسيت كلمة المرور؟» يفتح مساحة العمل بمفتاح الاسترداد المطبوع في حقيبة الاسترداد.").waitFor(BACKEND);
    assert.equal(await page.getByText("حدث خطأ غير متوقع", { exact: false }).count(), 0);
    await s.shot("05-past-the-limit-at-the-unlock-arabic");
    await page.getByRole("button", { name: "Switch to English" }).click();
    await page.getByRole("heading", { name: "Unlock your workspace" }).waitFor();
    // The wrong secret's back-off (250 ms) passes before the next try.
    await page.waitForTimeout(600);
    await page.getByLabel("Password", { exact: true }).fill(PAST_LIMIT);
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await page.getByText("That is not the workspace's password. Check the keyboard's language and Caps Lock, then try again. Forgot it? “Forgot your password?” opens the workspace with the recovery key of your Recovery Kit.").waitFor(BACKEND);
    await s.shot("06-past-the-limit-at-the-unlock-english");
    await page.waitForTimeout(1100);
    await page.getByLabel("Password", { exact: true }).fill(AT_LIMIT);
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await page.getByRole("navigation", { name: "Main navigation" }).waitFor(BACKEND);
    await s.shot("07-unlocked-at-the-limit");
    assert.deepEqual(s.pageErrors, []);
  });
});
