// Shared driver of the browser tests: starts `tovren-headless --serve` on a
// scratch data folder, opens Chromium on its address, queues answers of the
// scripted file dialogs, sends commands to the backend as the page would,
// answers chosen commands in the page's place (for states a fresh workspace
// cannot reach), kills and restarts the host under a living page, saves
// screenshots, and runs dependent steps (after the
// first failing step the later ones are skipped, with a screenshot of the
// failure). A step may also wait for backend commands: while one of them
// answers NOT_AVAILABLE the step is skipped, saying so.
//
// Environment:
//   TOVREN_HEADLESS  the tovren-headless program (required)
//   TOVREN_E2E_OUT   folder for screenshots (and the scratch data folders
//                    without TOVREN_E2E_SCRATCH)
//   TOVREN_E2E_SCRATCH  folder for the scratch data folders (the test
//                    configuration's memory folder)
//   CHROMIUM         the browser (default /usr/bin/chromium)
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { chromium } from "playwright-core";

/** The peak resident memory of the process `pid` in KiB, or -1. */
export function peakKib(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8")
      .split("\n")
      .find((text) => text.startsWith("VmHWM:"));
    return line ? Number(line.split(/\s+/)[1]) : -1;
  } catch {
    return -1;
  }
}

/** The `ok` member of a command's envelope; fails naming `what` when the
 * command answered an error. */
export function ok(envelope, what) {
  assert.ok(envelope && "ok" in envelope, `${what}: ${JSON.stringify(envelope)}`);
  return envelope.ok;
}

export const HEADLESS = process.env.TOVREN_HEADLESS;
export const OUT = process.env.TOVREN_E2E_OUT ?? join(tmpdir(), "tovren-e2e-ui");
export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const SCRATCH = process.env.TOVREN_E2E_SCRATCH || OUT;
// Waits on the backend's key derivation and workspace opening (slow under
// the sanitizers and on a loaded machine); still bounded.
export const BACKEND = { timeout: 90000 };

/** Waits up to 5 s until `read`, run in the page (as page.evaluate runs it),
 * answers `expected`, then fails with what it answers: focus moves in an
 * effect after the render that closed or opened something, so it may trail
 * the change a test waited for by a frame. */
export async function focusBecomes(page, read, expected, message) {
  const until = Date.now() + 5000;
  for (;;) {
    const focused = await page.evaluate(read);
    if (focused === expected) return;
    if (Date.now() > until) return assert.equal(focused, expected, message);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** Makes a new folder below `base` whose path is `bytes` long, of nested
 * Arabic names (two bytes a letter, a Latin one evening an odd length out)
 * of at most 250 bytes each, as a user's deep documents folder may be. */
export function deepFolder(base, bytes) {
  let folder = base;
  while (Buffer.byteLength(folder) + 1 < bytes) {
    const left = bytes - Buffer.byteLength(folder) - 1;
    const length = left > 250 ? Math.min(250, left - 2) : left;
    folder = join(folder, "ع".repeat(Math.floor(length / 2)) + (length % 2 ? "a" : ""));
  }
  mkdirSync(folder, { recursive: true });
  assert.equal(Buffer.byteLength(folder), bytes);
  return folder;
}

export class Session {
  constructor(name) {
    this.name = name;
    this.pageErrors = [];
    this.broken = false;
  }

  /** Starts the host (extra arguments after --serve) and the browser; with
   * `appData` the host starts on a copy of that application-data folder. */
  async start(extraArguments = [], environment = {}, appData = null) {
    assert.ok(HEADLESS, "TOVREN_HEADLESS names the tovren-headless program");
    mkdirSync(OUT, { recursive: true });
    this.dataDir = mkdtempSync(join(SCRATCH, `data-${this.name}-`));
    if (appData) this.seedAppData(appData);
    this.hostArguments = [extraArguments, environment];
    await this.spawnHost();
    this.browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
    this.page = await this.browser.newPage({ viewport: { width: 1280, height: 800 } });
    this.page.setDefaultTimeout(20000);
    this.page.on("pageerror", (error) => this.pageErrors.push(String(error)));
    this.page.on("console", (message) => {
      if (message.type() === "error") this.pageErrors.push(message.text());
    });
  }

  /** Starts the host on the session's data folder; `address` and `token`
   * then name it. */
  async spawnHost() {
    const [extraArguments, environment] = this.hostArguments;
    this.address = await new Promise((resolve, reject) => {
      this.host = spawn(HEADLESS, ["--serve", ...extraArguments], {
        // Folders of its own: no test reads or writes the user's data.
        env: {
          ...process.env,
          LOCALAPPDATA: join(this.dataDir, "appdata"),
          XDG_DATA_HOME: join(this.dataDir, "data"),
          XDG_CONFIG_HOME: join(this.dataDir, "config"),
          XDG_CACHE_HOME: join(this.dataDir, "cache"),
          TOVREN_UPDATER_DISABLED: "1",
          ...environment,
        },
        // Standard input stays open: its end asks the host to close.
        stdio: ["pipe", "pipe", "inherit"],
      });
      const timer = setTimeout(() => reject(new Error("the host printed no address within 20 s")), 20000);
      let buffered = "";
      this.host.stdout.on("data", (chunk) => {
        buffered += chunk.toString();
        const line = buffered.split("\n").find((text) => /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+\s*$/.test(text));
        if (line) {
          clearTimeout(timer);
          resolve(line.trim());
        }
      });
      this.exited = new Promise((done) => this.host.once("exit", (code, signal) => done(code ?? signal)));
      this.host.once("exit", (code) => reject(new Error(`the host exited early with ${code}`)));
    });
    this.token = new URL(this.address).searchParams.get("token");
  }

  /** Puts a copy of the application-data folder `source` in place of the
   * session's (owner-only, as the program keeps its folders), for a host
   * started after it: a workspace made by an earlier program, say. */
  seedAppData(source) {
    const target = join(this.dataDir, "appdata");
    rmSync(target, { recursive: true, force: true });
    cpSync(source, target, { recursive: true });
    const restrict = (path) => {
      chmodSync(path, 0o700);
      for (const entry of readdirSync(path, { withFileTypes: true })) {
        const inner = join(path, entry.name);
        if (entry.isDirectory()) restrict(inner);
        else chmodSync(inner, 0o600);
      }
    };
    restrict(target);
  }

  /** Kills the host by its process id (SIGKILL) and waits for its end. */
  async killHost() {
    process.kill(this.host.pid, "SIGKILL");
    await this.exited;
  }

  /** Starts a new host on the same data folder after `killHost`, and sends
   * the page's commands (opened on the first host's address) to it, so the
   * page lives on as a window would across a restart of its backend.
   * Routes set with `answer` afterwards still come first. */
  async restartHost() {
    await this.spawnHost();
    const target = new URL(this.address);
    const token = this.token;
    await this.page.route("**/ipc/**", async (route) => {
      const request = route.request();
      const name = new URL(request.url()).pathname.slice("/ipc/".length);
      try {
        const response = await fetch(`${target.origin}/ipc/${name}`, {
          method: "POST",
          headers: { "X-Tovren-Token": token, Origin: target.origin, "Content-Type": "application/json" },
          body: request.postData() ?? "{}",
        });
        await route.fulfill({ status: response.status, contentType: "application/json", body: await response.text() });
      } catch {
        await route.abort("connectionrefused").catch(() => {});
      }
    });
  }

  async stop() {
    await this.browser?.close();
    if (this.host && this.host.exitCode === null) {
      this.host.stdin.end();
      const timer = setTimeout(() => this.host.kill("SIGKILL"), 20000);
      await this.exited;
      clearTimeout(timer);
    }
    if (this.dataDir) rmSync(this.dataDir, { recursive: true, force: true });
  }

  /** Queues answers of the scripted file dialogs: {path} or null (closed). */
  async queueDialog(...answers) {
    const url = new URL(this.address);
    const response = await fetch(`${url.origin}/test/dialog`, {
      method: "POST",
      headers: { "X-Tovren-Token": this.token, "Content-Type": "application/json" },
      body: JSON.stringify({ answers }),
    });
    assert.equal(response.status, 200);
  }

  /** Sends a command to the backend the way the page does; resolves with
   * the answer's envelope ({ok} or {error}). */
  async call(name, args = {}) {
    const url = new URL(this.address);
    const response = await fetch(`${url.origin}/ipc/${encodeURIComponent(name)}`, {
      method: "POST",
      headers: { "X-Tovren-Token": this.token, Origin: url.origin, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    assert.equal(response.status, 200, `${name} answered ${response.status}`);
    return response.json();
  }

  /** Waits for the page's route (its location hash) to be `expected`, a
   * text or a pattern the route matches, and answers it; fails naming the
   * route the page has. */
  async routeBecomes(expected, timeoutMs = 20000) {
    const matches = (hash) => (typeof expected === "string" ? hash === expected : expected.test(hash));
    const until = Date.now() + timeoutMs;
    for (;;) {
      const hash = await this.page.evaluate(() => window.location.hash);
      if (matches(hash)) return hash;
      if (Date.now() > until) assert.fail(`the route is ${hash}, not ${expected}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }

  /** Calls `name` again while the workspace answers WORKSPACE_BUSY (the
   * page's own reads may hold it for a moment), for up to `withinMs`. */
  async callWhenFree(name, args = {}, withinMs = 20000) {
    const until = Date.now() + withinMs;
    for (;;) {
      const envelope = await this.call(name, args);
      if (envelope?.error?.code !== "WORKSPACE_BUSY" || Date.now() > until) return envelope;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  /** A contact change made through the commands, as the contacts area
   * makes it: previewed at the contacts' revision, confirmed (shared
   * numbers agreed to), followed to its outcome and closed; answers the
   * outcome. */
  async changeContacts(action, withinMs = 60000) {
    this.contactRequests = (this.contactRequests ?? 0) + 1;
    const requestId = String(this.contactRequests).padStart(64, "0");
    const contacts = ok(await this.callWhenFree("committed_contacts_page", { filter: {}, page: { offset: 0, limit: 50 } }), "committed_contacts_page");
    const previewed = ok(await this.callWhenFree("contact_change_preview", { request: { request_id: requestId, revision: contacts.revision, action } }), "contact_change_preview");
    const confirmed = ok(
      await this.callWhenFree("contact_change_confirm", { requestId, previewHandle: previewed.preview_handle, confirmation: { allow_shared_keys: true, remove_all_phrase: null } }),
      "contact_change_confirm",
    );
    let status;
    const until = Date.now() + withinMs;
    do {
      status = ok(await this.call("contact_change_status", { handle: confirmed.handle }), "contact_change_status");
      if (status.outcome === null) await new Promise((resolve) => setTimeout(resolve, 20));
    } while (status.outcome === null && Date.now() < until);
    ok(await this.call("contact_change_close", { handle: confirmed.handle }), "contact_change_close");
    return status.outcome;
  }

  /** Answers the page's calls of `name` in the backend's place while the
   * route is set: `reply(args, route)` gives an envelope ({ok} or {error}),
   * or undefined to let the call through to the backend. */
  async answer(name, reply) {
    const pattern = `**/ipc/${encodeURIComponent(name)}`;
    await this.page.unroute(pattern);
    await this.page.route(pattern, async (route) => {
      const args = JSON.parse(route.request().postData() || "{}");
      const envelope = await reply(args, route);
      if (envelope === undefined) return route.fallback();
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(envelope) });
    });
  }

  /** Lets the page's calls of `name` reach the backend again. */
  release(name) {
    return this.page.unroute(`**/ipc/${encodeURIComponent(name)}`);
  }

  /** The commands of `probes` that still answer NOT_AVAILABLE, each asked
   * once: a [name, args] pair sends the command; a [name, check] pair runs
   * `check()`, which answers whether what `name` stands for is still
   * missing. Probes are chosen to leave the backend as they found it. */
  async missing(probes) {
    this.unavailable ??= new Map();
    const missing = [];
    for (const [name, args] of probes) {
      if (!this.unavailable.has(name)) {
        if (typeof args === "function") {
          this.unavailable.set(name, await args());
        } else {
          const envelope = await this.call(name, args);
          this.unavailable.set(name, envelope?.error?.code === "NOT_AVAILABLE");
        }
      }
      if (this.unavailable.get(name)) missing.push(name);
    }
    return missing;
  }

  /** A step that waits for backend commands: skipped, with the reason, while
   * any of `probes` answers NOT_AVAILABLE, or while `unless` gives a reason. */
  stepWith(name, probes, body, unless = () => null) {
    test(name, async (t) => {
      if (this.broken) {
        t.skip("an earlier step failed");
        return;
      }
      const unmet = unless();
      if (unmet !== null) {
        t.skip(unmet);
        return;
      }
      const missing = await this.missing(probes);
      if (missing.length > 0) {
        const reason = `waits for ${missing.join(", ")}, which the backend answers with NOT_AVAILABLE`;
        t.diagnostic(`skipped: ${reason}`);
        console.log(`skipped "${name}": ${reason}`);
        t.skip(reason);
        return;
      }
      try {
        await body(this.page);
      } catch (error) {
        this.broken = true;
        await this.page?.screenshot({ path: join(OUT, `${this.name}-failure.png`) }).catch(() => {});
        throw error;
      }
    });
  }

  /** Switches the language through the preferences panel, and waits until
   * the panel is gone: it gives the focus back to its button as it goes,
   * which would take it from a field the test fills just then. */
  async switchLanguage() {
    const english = (await this.documentDir())[1] === "en";
    await this.page.getByRole("button", { name: english ? "Preferences" : "التفضيلات" }).click();
    const toggle = this.page.getByRole("switch", { name: "English" });
    await toggle.click();
    // Escape closes the top layer first: a toast that came up meanwhile
    // takes the first press, the panel the next.
    for (let press = 0; press < 3; press += 1) {
      await this.page.keyboard.press("Escape");
      if (await toggle.waitFor({ state: "detached", timeout: 2000 }).then(() => true, () => false)) return;
    }
    await toggle.waitFor({ state: "detached" });
  }

  shot(name) {
    return this.page.screenshot({ path: join(OUT, `${this.name}-${name}.png`) });
  }

  /** A screenshot once the page's transitions have ended (endless ones,
   * such as a placeholder's pulse, are not waited for). */
  async settledShot(name) {
    await this.page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((animation) => Number.isFinite(animation.effect?.getComputedTiming().endTime))
          .map((animation) => animation.finished),
      ),
    );
    await this.shot(name);
  }

  /** The sidebar's link to an area, by the area's name: a page may link to
   * an area under the same name (the overview does, for instance). */
  areaLink(name) {
    return this.page.getByRole("navigation").filter({ has: this.page.locator("a[data-area]") }).getByRole("link", { name, exact: true });
  }

  documentDir() {
    return this.page.evaluate(() => [document.documentElement.dir, document.documentElement.lang]);
  }

  /** A test that runs only while every earlier step passed. */
  step(name, body) {
    this.stepWith(name, [], body);
  }

  /** A step that gives a folder to another user, which only a test run as
   * root can do: skipped otherwise, with the reason. */
  rootStep(name, body) {
    this.stepWith(name, [], body, () => (process.getuid() === 0 ? null : "only a test run as root can give a folder to another user"));
  }

  /** From the Arabic first-run screen to the application layout: create the
   * workspace, save the kit to `kitPath` and confirm it. */
  async createWorkspace(password, kitPath) {
    const page = this.page;
    await page.goto(this.address);
    await page.getByRole("heading", { name: "أنشئ كلمة مرور لمساحة العمل" }).waitFor(BACKEND);
    await page.getByLabel("كلمة المرور", { exact: true }).fill(password);
    await page.getByLabel("تأكيد كلمة المرور").fill(password);
    await page.getByRole("button", { name: "إنشاء مساحة العمل" }).click();
    await this.saveAndConfirmKit(kitPath);
    await page.getByRole("navigation", { name: "التنقل الرئيسي" }).waitFor(BACKEND);
  }

  /** On a kit panel: save the kit through the scripted dialog, tick, continue. */
  async saveAndConfirmKit(kitPath, scope = this.page) {
    await scope.getByRole("heading", { name: "احفظ حقيبة الاسترداد" }).waitFor(BACKEND);
    await this.queueDialog({ path: kitPath });
    await scope.getByRole("button", { name: "حفظ الحقيبة كملف…" }).click();
    await scope.locator("[data-field=kit-saved-as]").waitFor(BACKEND);
    await scope.getByRole("checkbox", { name: /حفظت مفتاح الاسترداد/ }).check();
    await scope.getByRole("button", { name: "متابعة إلى تورن" }).click();
  }
}
