// The desktop window's import walk: starts the real program on a virtual
// display of its own, drives its page (WebKitGTK) through the web view's
// remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER, an environment variable of
// WebKitGTK itself), and answers the program's real GTK file dialogs by
// typing the path into them (xdotool). It creates a workspace, saves and
// confirms its recovery kit, imports a statement workbook written by
// openpyxl from the imports area (choose, check, review, save, done) and
// saves a screenshot of the done screen as <out>/desktop-import-done.png;
// then saves a payment's number as a contact from the import history's
// records (<out>/desktop-import-quick-save-*.png).
// The wizard's first screen waits for `reevaluation_state` and
// `current_account`: while either answers NOT_AVAILABLE the import part is
// skipped, saying so, after the workspace was created.
// This is the walk that proves the native GTK file dialogs (every other
// desktop walk answers the scripted ones of the program's test flag): the
// program starts as a user starts it, without that flag. The kit's save
// dialog is shot as <out>/desktop-import-kit-dialog.png: its filter in the
// page's language, its folder the program's home folder. The program gets
// home, data, config and cache folders of its own (never the user's: WebKit
// keeps the page's stored language there) and no session bus, and neither
// a GTK or GLib warning nor a critical may reach its standard error, also
// while a path in a folder that does not exist is typed into a dialog.
//
// Usage: node --experimental-websocket desktop_import_walk.mjs TOVREN OUT
// Needs Xvfb, xdotool, ImageMagick (import) and python3-openpyxl.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { isolatedEnvironment } from "./webdriver.mjs";

const [program, out] = process.argv.slice(2);
if (!program || !out) {
  console.error("usage: desktop_import_walk.mjs TOVREN OUT");
  process.exit(2);
}
const here = fileURLToPath(new URL(".", import.meta.url));
const PYTHON = process.env.PYTHON3 ?? "/usr/bin/python3";
// Waits on key derivation and on the sanitizer build; still bounded.
const SLOW = 120000;
mkdirSync(out, { recursive: true });
const data = mkdtempSync(join(tmpdir(), "tovren-desktop-import-"));
const children = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function run(command, args, env = {}) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env: { ...process.env, ...env }, timeout: 60000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(" ")}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  children.push(xvfb);
  const number = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb opened no display within 30 s")), 30000);
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.once("exit", () => reject(new Error("Xvfb ended")));
  });
  return `:${number}`;
}

/** The page's inspector: evaluates expressions in the page. */
class Inspector {
  static async connect(port) {
    // The socket is opened only once the inspector's page lists the web
    // view: WebKitGTK does not survive a socket opened before its own
    // inspector connection is up.
    const deadline = Date.now() + SLOW;
    for (;;) {
      const listing = await fetch(`http://127.0.0.1:${port}/`).then((response) => response.text(), () => "");
      const socket = /socket\/\d+\/\d+\/WebPage/.exec(listing);
      if (listing.includes("tovren://") && socket) {
        const inspector = new Inspector(new WebSocket(`ws://127.0.0.1:${port}/${socket[0]}`));
        await inspector.ready;
        return inspector;
      }
      if (Date.now() > deadline) throw new Error("the web view's inspector did not list the page");
      await sleep(500);
    }
  }

  constructor(socket) {
    this.socket = socket;
    this.pending = new Map();
    this.next = 1;
    this.ready = new Promise((resolve, reject) => {
      socket.onerror = () => reject(new Error("inspector connection failed"));
      socket.onmessage = (event) => {
        const message = JSON.parse(event.data);
        if (message.method === "Target.targetCreated" && message.params.targetInfo.type === "page") {
          this.target = message.params.targetInfo.targetId;
          resolve();
        } else if (message.method === "Target.dispatchMessageFromTarget" && message.params.targetId === this.target) {
          const reply = JSON.parse(message.params.message);
          this.pending.get(reply.id)?.(reply);
          this.pending.delete(reply.id);
        }
      };
    });
  }

  /** Sends one command of the page's inspector protocol; resolves with its
   * result. */
  send(method, params) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${method}`)), SLOW);
      this.pending.set(id, (reply) => {
        clearTimeout(timer);
        if (reply.error || reply.result?.wasThrown) reject(new Error(JSON.stringify(reply.error ?? reply.result.result)));
        else resolve(reply.result);
      });
      const message = JSON.stringify({ id, method, params });
      this.socket.send(JSON.stringify({ id: this.next++, method: "Target.sendMessageToTarget", params: { targetId: this.target, message } }));
    });
  }

  /** The value of `expression`; a promise is awaited (WebKit's evaluate
   * does not await: Runtime.awaitPromise does). */
  async evaluate(expression) {
    const { result } = await this.send("Runtime.evaluate", { expression });
    if (result.type === "object" && result.className === "Promise" && result.objectId) {
      const settled = await this.send("Runtime.awaitPromise", { promiseObjectId: result.objectId, returnByValue: true });
      return settled.result.value;
    }
    if (result.objectId) {
      const { result: value } = await this.send("Runtime.callFunctionOn", { objectId: result.objectId, functionDeclaration: "function () { return this; }", returnByValue: true });
      return value.value;
    }
    return result.value;
  }

  /** Polls `expression` until it is true (bounded). */
  async until(expression, what, timeout = SLOW) {
    const deadline = Date.now() + timeout;
    while (!(await this.evaluate(`Boolean(${expression})`))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(200);
    }
  }

  close() {
    this.socket.close();
  }
}

// Page helpers, installed once the page has loaded: find by visible text,
// type into a labelled field as React sees it, click.
const HELPERS = `
window.__walk = {
  byText(selector, text) {
    return [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) ?? null;
  },
  enabled(text) {
    const button = this.byText("button", text);
    return button !== null && !button.disabled;
  },
  click(text) {
    const element = this.byText("button, a, label", text);
    if (!element) throw new Error("nothing reads " + text);
    element.click();
    return true;
  },
  fill(label, value) {
    const input = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.control
      ?? document.querySelector('[aria-label="' + label + '"]');
    if (!input) throw new Error("no field " + label);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  },
  heading(text) {
    return this.byText("h1, h2", text) !== null;
  },
  async missing(names) {
    const missing = [];
    for (const name of names) {
      try {
        await window.__TOVREN__.invoke(name, {});
      } catch (error) {
        if (error && error.code === "NOT_AVAILABLE") missing.push(name);
      }
    }
    return missing;
  },
};
true`;

/** Answers the program's file dialog: waits for its window, focuses it
 * and types the path; with `detour`, types that path first (one in a folder
 * that does not exist, say, as a user mistypes), then the right one. */
async function answerDialog(display, pid, path, detour = null) {
  const env = { DISPLAY: display };
  const deadline = Date.now() + SLOW;
  for (;;) {
    const windows = (await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], env).catch(() => "")).split("\n").filter(Boolean);
    for (const window of windows) {
      const name = (await run("xdotool", ["getwindowname", window], env).catch(() => "")).trim();
      if (name !== "Tovren") {
        await run("xdotool", ["windowfocus", "--sync", window], env);
        await sleep(300);
        await run("xdotool", ["key", "--clearmodifiers", "ctrl+l"], env);
        await sleep(200);
        await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"], env);
        if (detour !== null) {
          await run("xdotool", ["type", "--delay", "20", detour], env);
          await sleep(300);
          await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"], env);
        }
        await run("xdotool", ["type", "--delay", "20", path], env);
        await sleep(200);
        await run("xdotool", ["key", "Return"], env);
        // Under load the dialog can take the Return while its location
        // completion is still open, which only completes the path: press it
        // again until the dialog has closed.
        while (await dialogWindows(pid, env).then((open) => open.includes(window))) {
          if (Date.now() > deadline) throw new Error("the file dialog did not close");
          await sleep(1000);
          if (!(await dialogWindows(pid, env)).includes(window)) break;
          const focused = await run("xdotool", ["windowfocus", "--sync", window], env).then(() => true, () => false);
          if (focused) await run("xdotool", ["key", "Return"], env).catch(() => "");
        }
        return;
      }
    }
    if (Date.now() > deadline) throw new Error("the file dialog did not open");
    await sleep(300);
  }
}

/** Waits until the program shows a window other than its main one. */
async function dialogShown(display, pid) {
  const deadline = Date.now() + SLOW;
  while ((await dialogWindows(pid, { DISPLAY: display })).length === 0) {
    if (Date.now() > deadline) throw new Error("the file dialog did not open");
    await sleep(300);
  }
}

// The visible windows of the program other than its main window.
async function dialogWindows(pid, env) {
  const windows = (await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], env).catch(() => "")).split("\n").filter(Boolean);
  const dialogs = [];
  for (const window of windows) {
    const name = (await run("xdotool", ["getwindowname", window], env).catch(() => "")).trim();
    if (name !== "Tovren") dialogs.push(window);
  }
  return dialogs;
}

async function main() {
  const display = await startDisplay();
  const port = await freePort();
  const statement = join(data, "statement.xlsx");
  await run(PYTHON, [join(here, "statement_workbook.py"), statement, "200"]);
  const folders = isolatedEnvironment(join(data, "program"));
  const app = spawn(program, [], {
    env: {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? "detect_leaks=0",
      ...folders,
      DISPLAY: display,
      TOVREN_UPDATER_DISABLED: "1",
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
      UBSAN_OPTIONS: `${process.env.UBSAN_OPTIONS ? process.env.UBSAN_OPTIONS + ":" : ""}suppressions=${join(here, "webkit-ubsan.supp")}`,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  children.push(app);
  let stderr = "";
  app.stderr.on("data", (chunk) => (stderr += chunk.toString()));
  const exited = new Promise((resolve) => app.once("exit", resolve));
  let page;
  // The display lags the page: wait for two frames and a moment, so that
  // the picture shows what the page holds.
  const screenshot = async (name) => {
    await page?.evaluate("new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))").catch(() => {});
    await sleep(500);
    const path = join(out, `desktop-import-${name}.png`);
    await run("import", ["-window", "root", path], { DISPLAY: display });
    return path;
  };
  try {
    page = await Promise.race([Inspector.connect(port), exited.then(() => Promise.reject(new Error("tovren ended early")))]);
    await page.until("document.readyState === 'complete'", "the page");
    await page.evaluate(HELPERS);
    await page.until("__walk.heading('أنشئ كلمة مرور لمساحة العمل')", "the first-run screen");
    await page.evaluate("__walk.fill('كلمة المرور', 'correct horse 7') && __walk.fill('تأكيد كلمة المرور', 'correct horse 7')");
    await page.until("__walk.enabled('إنشاء مساحة العمل')", "the create button");
    await page.evaluate("__walk.click('إنشاء مساحة العمل')");
    await page.until("__walk.heading('احفظ حقيبة الاسترداد')", "the kit panel");
    await page.evaluate("__walk.click('حفظ الحقيبة كملف…')");
    await dialogShown(display, app.pid);
    await sleep(1000);
    await screenshot("kit-dialog");
    await answerDialog(display, app.pid, join(data, "kit.txt"));
    await page.until("document.querySelector('[data-field=kit-saved-as]')", "the saved kit");
    await page.evaluate("[...document.querySelectorAll('input[type=checkbox]')].forEach((box) => box.checked || box.click()) || true");
    await page.until("__walk.enabled('متابعة إلى تورن')", "the continue button");
    await page.evaluate("__walk.click('متابعة إلى تورن')");
    await page.until("document.querySelector('nav[aria-label=\"التنقل الرئيسي\"]')", "the application");
    const missing = await page.evaluate("__walk.missing(['reevaluation_state', 'current_account'])");
    await page.evaluate("(location.hash = '#/imports') && true");
    await page.until("__walk.heading('اختر ما تريد استيراده')", "the wizard's choice");
    if (missing.length > 0) {
      // The cards stay closed while the rule state cannot be read.
      if (await page.evaluate("__walk.enabled('اختيار ملف المعاملات (XLSX)')")) throw new Error("the statement card is open without a rule state");
      await screenshot("gated");
      console.log(`skipped the import: waits for ${missing.join(", ")}, which the backend answers with NOT_AVAILABLE`);
      return;
    }
    await page.until("__walk.enabled('اختيار ملف المعاملات (XLSX)')", "the statement card");
    await page.evaluate("__walk.click('اختيار ملف المعاملات (XLSX)')");
    await dialogShown(display, app.pid);
    await sleep(1000);
    await screenshot("statement-dialog");
    // A folder that does not exist typed first: each key of it meets the
    // dialog's location completion without a folder to list, which must
    // not reach standard error.
    await answerDialog(display, app.pid, statement, join(data, "no-such-folder", "statement"));
    await page.until("__walk.heading('المراجعة قبل الحفظ')", "the review");
    await page.until("document.querySelector('[data-save-reason=ready]')", "a review ready to save");
    await screenshot("review");
    await page.evaluate("__walk.click('الحفظ في مساحة العمل')");
    await page.until("__walk.heading('تم حفظ المعاملات')", "the done screen");
    const added = await page.evaluate("document.querySelector('[data-tile=added]')?.textContent ?? ''");
    if (!added.includes("200")) throw new Error(`the done screen counts ${added}`);
    await screenshot("done");
    console.log(`statement imported in the desktop window; screenshot: ${join(out, "desktop-import-done.png")}`);

    // A saved payment's number becomes a contact from the import history's
    // records: preview with its impact, confirmation, the save's outcome.
    await page.evaluate("(location.hash = '#/imports/history') && true");
    await page.until("document.querySelector('[data-import-row] a[href]')", "the import history");
    await page.evaluate("(location.hash = document.querySelector('[data-import-row] a[href]').getAttribute('href')) && true");
    await page.until("document.querySelector('[data-disclosure=records] button')", "the import's detail");
    await page.evaluate("document.querySelector('[data-disclosure=records] button').click() || true");
    await page.until("document.querySelector('[data-record-transaction] button')", "the records");
    await page.evaluate("document.querySelector('[data-record-transaction] button').click() || true");
    await page.until("document.querySelector('[data-quick-save][data-flow-phase=form]')", "the quick save's form");
    await page.evaluate("__walk.fill('اسم جهة الاتصال', 'أمل حداد')");
    await page.until("__walk.enabled('معاينة')", "the preview button");
    await page.evaluate("__walk.click('معاينة')");
    await page.until("document.querySelector('[data-quick-save][data-flow-phase=review]')", "the quick save's review");
    await screenshot("quick-save-review");
    await page.until("__walk.enabled('حفظ كجهة اتصال')", "the save button");
    await page.evaluate("__walk.click('حفظ كجهة اتصال')");
    await page.until("document.querySelector('[data-transaction-now=Matched]')", "the saved contact");
    await screenshot("quick-save-done");
    console.log(`a payment's number saved as a contact in the desktop window; screenshot: ${join(out, "desktop-import-quick-save-done.png")}`);
    const noise = stderr.split("\n").filter((line) => /-CRITICAL \*\*|-WARNING \*\*/.test(line));
    if (noise.length > 0) throw new Error(`GTK or GLib complained on standard error:\n${noise.slice(0, 20).join("\n")}`);
  } catch (error) {
    const shot = await screenshot("failure").catch(() => "(none: the screenshot failed)");
    error.message += `\nscreenshot: ${shot}`;
    throw error;
  } finally {
    page?.close();
    if (/runtime error:|ERROR: AddressSanitizer/.test(stderr)) {
      console.error(stderr.slice(0, 6000));
      process.exitCode = 1;
    }
  }
}

main()
  .catch((error) => {
    console.error(error.message);
    process.exitCode = 1;
  })
  .finally(async () => {
    for (const child of children.reverse()) {
      if (child.exitCode !== null) continue;
      child.kill("SIGTERM");
      // The grace period's timer is cleared once the child has ended: left
      // pending, it would keep the walk's process alive until it fired.
      let timer;
      await Promise.race([
        new Promise((resolve) => child.once("exit", resolve)),
        new Promise((resolve) => (timer = setTimeout(resolve, 10000))),
      ]);
      clearTimeout(timer);
      if (child.exitCode === null) child.kill("SIGKILL");
    }
    rmSync(data, { recursive: true, force: true });
  });
