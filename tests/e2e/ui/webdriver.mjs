// The desktop window driven through WebDriver: starts the real program with
// its test flag (--automation) on a virtual display of its own, with data,
// config and cache folders of its own, and drives its WebKitGTK view through
// WebKitWebDriver (Debian's webkit2gtk-driver, the same WebKit as the
// program's), over plain HTTP and JSON.
//
//   const app = await DesktopProgram.start({ program, out, name: "walk" });
//   const page = await app.session();
//   await page.waitFor("document.querySelector('h1')", "a heading");
//   await app.answerDialog("/tmp/x/kit.txt");   // the next file dialog
//   await page.click(await page.byText("button", "حفظ"));
//   await page.screenshot("done");              // <out>/<name>-done.png
//   app.assertClean();                          // no script error, no CSP
//   await app.stop();                           // violation, no GTK-CRITICAL
//
// Under the flag the program writes every fault of the page to standard
// output ("Tovren page fault: ..." lines, from document start on): a script
// error (an uncaught exception, a rejected promise nobody took,
// console.error), a resource that failed to load or a content-security
// violation fails `assertClean`, as does a GTK-CRITICAL, a GLib warning or a
// sanitizer report on standard error. The file dialogs
// are the program's scripted ones, answered by `answerDialog`; `dialogs`
// lists those the page asked for, with their answers.
//
// Needs Xvfb, WebKitWebDriver and ImageMagick's import (for `rootShot`).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
// Waits on key derivation, the sanitizer build and a loaded machine; bounded.
export const SLOW = 120000;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Folders of the program's own under `root`: home, the XDG data, config,
 * cache and runtime folders, and LOCALAPPDATA, so that no test reads or
 * writes the user's own program data (WebKit keeps the page's local storage,
 * the language among it, under the XDG data folder). */
export function isolatedEnvironment(root) {
  const folders = { HOME: "home", XDG_DATA_HOME: "data", XDG_CONFIG_HOME: "config", XDG_CACHE_HOME: "cache", XDG_RUNTIME_DIR: "runtime", LOCALAPPDATA: "appdata" };
  const env = {};
  for (const [name, folder] of Object.entries(folders)) {
    env[name] = join(root, folder);
    mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  return env;
}

/** An X server of its own (-displayfd: the server picks a free number). */
export async function startDisplay(children) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  children.push(xvfb);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb opened no display within 30 s")), 30000);
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.once("exit", () => reject(new Error("Xvfb ended")));
  });
}

function run(command, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk.toString()));
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${command} ${args.join(" ")}: ${code} ${stderr}`))));
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  // The grace period's timer is cleared once the child has ended: left
  // pending, it would keep the walk's process alive until it fired.
  let timer;
  await Promise.race([ended, new Promise((resolve) => (timer = setTimeout(resolve, 10000)))]);
  clearTimeout(timer);
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGKILL");
    await ended;
  }
}

/** One desktop program on its own display, with its WebDriver. */
export class DesktopProgram {
  /** Starts the display, the program (with --automation unless
   * `automation` is false) and, for an automation start, the driver.
   * `out` receives the screenshots, named `<name>-<shot>.png`. */
  static async start({ program, out, name, automation = true, env = {} }) {
    const app = new DesktopProgram(program, out, name);
    try {
      await app.#start(automation, env);
    } catch (error) {
      await app.stop();
      throw error;
    }
    return app;
  }

  constructor(program, out, name) {
    this.program = program;
    this.out = out;
    this.name = name;
    this.children = [];
    this.stdout = "";
    this.stderr = "";
    mkdirSync(out, { recursive: true });
    this.root = mkdtempSync(join(tmpdir(), `tovren-desktop-${name}-`));
    this.folders = isolatedEnvironment(this.root);
  }

  async #start(automation, env) {
    this.display = await startDisplay(this.children);
    this.inspectorPort = await freePort();
    this.env = {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      ...this.folders,
      DISPLAY: this.display,
      TOVREN_UPDATER_DISABLED: "1",
      // The web view's remote inspector, which WebKitWebDriver reaches the
      // program through; without --automation WebKit answers no session.
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${this.inspectorPort}`,
      ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? "detect_leaks=0",
      UBSAN_OPTIONS: `${process.env.UBSAN_OPTIONS ? process.env.UBSAN_OPTIONS + ":" : ""}suppressions=${join(here, "webkit-ubsan.supp")}`,
      ...env,
    };
    this.app = spawn(this.program, automation ? ["--automation"] : [], { env: this.env, stdio: ["pipe", "pipe", "pipe"] });
    this.children.push(this.app);
    this.app.stdout.on("data", (chunk) => (this.stdout += chunk.toString()));
    this.app.stderr.on("data", (chunk) => (this.stderr += chunk.toString()));
    this.exited = new Promise((resolve) => this.app.once("exit", (code, signal) => resolve(code ?? signal)));
    this.driverPort = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${this.driverPort}`, `--target=127.0.0.1:${this.inspectorPort}`], { env: this.env, stdio: ["ignore", "ignore", "pipe"] });
    this.children.push(driver);
    driver.stderr.on("data", (chunk) => (this.driverLog = (this.driverLog ?? "") + chunk.toString()));
    const deadline = Date.now() + 30000;
    for (;;) {
      const status = await fetch(`http://127.0.0.1:${this.driverPort}/status`).then((response) => response.json(), () => null);
      if (status?.value) break;
      if (Date.now() > deadline) throw new Error("WebKitWebDriver did not answer within 30 s");
      await sleep(100);
    }
  }

  /** Opens a WebDriver session on the program's window, waiting while the
   * program starts; rejects after `timeout` ms without one. */
  async session(timeout = SLOW) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      if (this.app.exitCode !== null) throw new Error(`tovren ended (${this.app.exitCode}) before a session opened\n${this.stderr.slice(0, 4000)}`);
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), Math.max(1000, deadline - Date.now()));
      try {
        const response = await fetch(`http://127.0.0.1:${this.driverPort}/session`, {
          method: "POST",
          body: JSON.stringify({ capabilities: { alwaysMatch: {} } }),
          signal: controller.signal,
        });
        const answer = await response.json();
        if (answer.value?.sessionId) return new WebDriverSession(this, `http://127.0.0.1:${this.driverPort}/session/${answer.value.sessionId}`);
        last = JSON.stringify(answer.value);
      } catch (error) {
        last = error.message;
      } finally {
        clearTimeout(timer);
      }
      // The inspector server opens a moment after the program starts.
      await sleep(300);
    }
    throw new Error(`no WebDriver session within ${timeout} ms: ${last}`);
  }

  /** Queues the answer of the program's next file dialog (an absolute path,
   * or null for a cancel); resolves once the program has queued it. */
  async answerDialog(path) {
    const queued = this.#count("Tovren dialog answer queued");
    this.app.stdin.write(`${JSON.stringify({ dialog: path })}\n`);
    const deadline = Date.now() + 30000;
    while (this.#count("Tovren dialog answer queued") === queued) {
      if (this.app.exitCode !== null) throw new Error("tovren ended before it queued the dialog answer");
      if (Date.now() > deadline) throw new Error(`tovren did not queue the dialog answer ${path} within 30 s`);
      await sleep(20);
    }
  }

  /** The file dialogs the page asked for so far, each as the scripted port
   * answered it: { kind: "open" | "save", extension, answer: path or null }. */
  dialogs() {
    return this.stdout
      .split("\n")
      .map((line) => /^Tovren dialog: (open|save) (\S*) -> (.*)$/.exec(line))
      .filter(Boolean)
      .map(([, kind, extension, answer]) => ({ kind, extension, answer: answer === "cancelled" ? null : answer }));
  }

  /** Answers queued and not yet taken by a dialog. */
  pendingAnswers() {
    return this.#count("Tovren dialog answer queued") - this.dialogs().length;
  }

  #count(line) {
    return this.stdout.split("\n").filter((text) => text === line).length;
  }

  /** The faults the page reported (script errors, failed loads,
   * content-security violations), one text each. */
  pageFaults() {
    return this.stdout.split("\n").filter((line) => line.startsWith("Tovren page fault: "));
  }

  /** The lines of standard error that tell of a fault: GTK and GLib
   * criticals and warnings, sanitizer reports, failed starts. */
  stderrFaults() {
    return this.stderr.split("\n").filter((line) => /-CRITICAL \*\*|-WARNING \*\*|runtime error:|ERROR: AddressSanitizer|could not start/.test(line));
  }

  /** Fails when the page reported a script error or a content-security
   * violation, or standard error a fault. */
  assertClean() {
    const faults = [...this.pageFaults(), ...this.stderrFaults()];
    if (faults.length > 0) throw new Error(`the window reported faults:\n${faults.slice(0, 40).join("\n")}`);
  }

  /** A screenshot of the whole virtual display (the window as a user sees
   * it, GTK's own drawing included): <out>/<name>-<shot>.png. */
  async rootShot(shot) {
    const path = join(this.out, `${this.name}-${shot}.png`);
    await run("import", ["-window", "root", path], { ...this.env });
    return path;
  }

  async stop() {
    for (const child of [...this.children].reverse()) await stopChild(child);
    this.children = [];
    // The web view's own processes end a moment after the program and may
    // still write their caches: removal is retried.
    rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

export class WebDriverError extends Error {}

/** The first run as a user types and clicks it, in Arabic: the password
 * twice, the workspace created, the recovery kit saved through the scripted
 * dialog to `kit` and confirmed; resolves once the application shows.
 * `shot(name)`, when given, is called on each screen. */
export async function createWorkspace(app, page, { password, kit, shot = async () => {} }) {
  await page.waitFor("[...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === 'أنشئ كلمة مرور لمساحة العمل')", "the first-run screen");
  await page.type(await page.field("كلمة المرور"), password);
  await page.type(await page.field("تأكيد كلمة المرور"), password);
  await page.waitFor("[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'إنشاء مساحة العمل' && !b.disabled)", "the create button");
  await shot("first-run");
  await page.click(await page.byText("button", "إنشاء مساحة العمل"));
  await page.waitFor("[...document.querySelectorAll('h1, h2')].some((h) => h.textContent.trim() === 'احفظ حقيبة الاسترداد')", "the kit panel");
  await app.answerDialog(kit);
  await page.click(await page.byText("button", "حفظ الحقيبة كملف…"));
  await page.waitFor("document.querySelector('[data-field=kit-saved-as]')", "the saved kit");
  if (!existsSync(kit)) throw new Error(`the scripted dialog's kit file ${kit} was not written`);
  for (const box of await page.findAll("input[type=checkbox]")) await page.click(box);
  await page.waitFor("[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'متابعة إلى تورن' && !b.disabled)", "the continue button");
  await shot("kit");
  await page.click(await page.byText("button", "متابعة إلى تورن"));
  await page.waitFor("document.querySelector('nav[aria-label=\"التنقل الرئيسي\"]')", "the application");
}

/** One WebDriver session on the program's window. */
export class WebDriverSession {
  constructor(program, base) {
    this.program = program;
    this.base = base;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    const answer = await response.json();
    if (answer.value && typeof answer.value === "object" && "error" in answer.value) {
      throw new WebDriverError(`${method} ${path}: ${answer.value.error}: ${answer.value.message}`);
    }
    return answer.value;
  }

  /** Runs `script` (a function body; `arguments` are the args) in the page;
   * an element it returns comes back as a reference usable below. */
  execute(script, ...args) {
    return this.request("POST", "/execute/sync", { script, args });
  }

  /** The value of a promise-returning function body (`await` allowed). */
  evaluate(body, ...args) {
    return this.request("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)).then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`,
      args,
    }).then((answer) => {
      if (answer && "error" in answer) throw new WebDriverError(answer.error);
      return answer?.value;
    });
  }

  /** Polls the expression until it is truthy (bounded); answers its value. */
  async waitFor(expression, what, timeout = SLOW) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.execute(`return (${expression}) || null;`);
      if (value) return value;
      if (this.program.app.exitCode !== null) throw new Error(`tovren ended while waiting for ${what}`);
      if (Date.now() > deadline) {
        const shot = await this.screenshot("timeout").catch(() => "(no screenshot)");
        throw new Error(`timed out waiting for ${what}; screenshot: ${shot}`);
      }
      await sleep(150);
    }
  }

  async find(css) {
    const found = await this.request("POST", "/element", { using: "css selector", value: css });
    return found;
  }

  findAll(css) {
    return this.request("POST", "/elements", { using: "css selector", value: css });
  }

  /** The first element of `selector` whose text, trimmed, is `text`. */
  async byText(selector, text) {
    const element = await this.execute(
      "return [...document.querySelectorAll(arguments[0])].find((el) => el.textContent.trim() === arguments[1]) ?? null;",
      selector,
      text,
    );
    if (!element) throw new WebDriverError(`no ${selector} reads ${text}`);
    return element;
  }

  /** The field labelled `label` (a <label> or an aria-label). */
  async field(label) {
    const element = await this.execute(
      "return [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0])?.control ?? document.querySelector(`[aria-label=\"${arguments[0]}\"]`);",
      label,
    );
    if (!element) throw new WebDriverError(`no field ${label}`);
    return element;
  }

  /** A real click: WebKit moves the pointer to the element's centre and
   * presses there, so the element must be visible and not covered. The
   * element is first scrolled to the middle of its scroll area, as a user
   * brings it into sight: WebDriver scrolls it only to the edge, where a
   * sticky bar may cover it. */
  async click(element) {
    await this.execute("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' }); return true;", element);
    return this.request("POST", `/element/${element[ELEMENT]}/click`, {});
  }

  /** Types `text` into the element as key presses. */
  type(element, text) {
    return this.request("POST", `/element/${element[ELEMENT]}/value`, { text });
  }

  /** Presses and releases one key, as the keyboard does: "Escape",
   * "Enter", "Tab" or "Shift+Tab" (Shift held around the Tab). */
  press(key) {
    const [modifier, name] = key.startsWith("Shift+") ? ["\uE008", key.slice("Shift+".length)] : [null, key];
    const value = { Escape: "\uE00C", Enter: "\uE007", Tab: "\uE004" }[name];
    if (!value) throw new WebDriverError(`no key ${key}`);
    const stroke = [{ type: "keyDown", value }, { type: "keyUp", value }];
    const actions = modifier ? [{ type: "keyDown", value: modifier }, ...stroke, { type: "keyUp", value: modifier }] : stroke;
    return this.request("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  /** WebDriver's screenshot of the page: <out>/<name>-<shot>.png. Taken
   * once the page's transitions and finite animations have ended (3 s at
   * most; a spinner's endless one is not waited for) and after two frames,
   * so that it shows what the page holds. WebKit takes it at the view's
   * next presentation, which a view drawing in software (the program's
   * choice on a machine without a GPU) makes only when something is
   * painted: while the screenshot is asked for, a pixel of the page is
   * painted anew every 50 ms (for 5 s at most), unchanged to the eye. */
  async screenshot(shot) {
    await this.evaluate(`
      const deadline = performance.now() + 3000;
      const moving = () => document.getAnimations().some((animation) => animation.playState === "running" && Number.isFinite(animation.effect?.getComputedTiming().endTime));
      while (moving() && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const pixel = document.createElement("div");
      pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
      document.documentElement.append(pixel);
      let shade = 0;
      const repaint = setInterval(() => (pixel.style.backgroundColor = \`rgba(255, 255, 255, \${(shade = 1 - shade) / 1000})\`), 50);
      setTimeout(() => { clearInterval(repaint); pixel.remove(); }, 5000);
      window.__tovrenScreenshotDone = () => { clearInterval(repaint); pixel.remove(); };`).catch(() => {});
    const data = await this.request("GET", "/screenshot");
    await this.execute("window.__tovrenScreenshotDone?.(); delete window.__tovrenScreenshotDone; return true;").catch(() => {});
    const path = join(this.program.out, `${this.program.name}-${shot}.png`);
    writeFileSync(path, Buffer.from(data, "base64"));
    return path;
  }

  close() {
    return this.request("DELETE", "").catch(() => {});
  }
}
