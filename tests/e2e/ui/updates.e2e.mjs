// Browser test of the updates interface in Chromium, with the headless host
// pointed at a local update server (tovren-e2e-update-server) and a key of
// its own: a check the server cannot answer, an offered update whose
// download fails its signature, a retry that downloads it with progress,
// and "Install now", which closes the program and hands the package to the
// install command at exit. Every step saves a screenshot under
// <out>/updates-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, OUT, Session } from "./harness.mjs";

const SERVER = process.env.TOVREN_E2E_UPDATE_SERVER;
const s = new Session("updates");
let page;
let server;
let served;
let marker;
let installDir;

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(SERVER, [], { stdio: ["pipe", "pipe", "inherit"] });
    const timer = setTimeout(() => reject(new Error("the update server printed nothing within 10 s")), 10000);
    server.stdout.once("data", (chunk) => {
      clearTimeout(timer);
      resolve(JSON.parse(chunk.toString().split("\n")[0]));
    });
    server.once("exit", (code) => reject(new Error(`the update server exited with ${code}`)));
  });
}

/** Switches what the server serves and waits for its "ok". */
function serve(command) {
  return new Promise((resolve) => {
    server.stdout.once("data", () => resolve());
    server.stdin.write(`${command}\n`);
  });
}

const card = () => page.locator("[data-updates-card]");
const dialog = () => page.getByRole("dialog", { name: "تحديث تورن" });

describe("the updates interface in the browser", { concurrency: false }, () => {
  before(async () => {
    assert.ok(SERVER, "TOVREN_E2E_UPDATE_SERVER names the update server program");
    served = await startServer();
    mkdirSync(OUT, { recursive: true });
    installDir = mkdtempSync(join(OUT, "updates-install-"));
    marker = join(installDir, "installed");
    const script = join(installDir, "install.sh");
    writeFileSync(script, `#!/bin/sh\ncp "$1" '${marker}.tmp' && mv '${marker}.tmp' '${marker}'\n`);
    chmodSync(script, 0o700);
    await s.start(["--update-endpoint", served.endpoint, "--update-public-key", served.public_key, "--update-install-command", script]);
    page = s.page;
  });
  after(async () => {
    await s.stop();
    server?.stdin.end();
    if (installDir) rmSync(installDir, { recursive: true, force: true });
  });

  s.step("a check the server cannot answer shows the card's failure in Arabic", async () => {
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    await serve("manifest broken");
    await page.getByRole("button", { name: "التفضيلات" }).click();
    await card().getByText("لم يُتحقق بعد").waitFor();
    await card().getByText("1.0.0").waitFor();
    await card().getByRole("button", { name: "التحقق من التحديثات" }).click();
    await card().getByText("تعذّر التحقق من التحديثات").waitFor(BACKEND);
    await card().getByText("تعذّر قراءة معلومات التحديث. أعد المحاولة لاحقًا.").waitFor();
    assert.equal(await dialog().count(), 0, "a failed check opens no dialog");
    assert.deepEqual(await s.documentDir(), ["rtl", "ar"]);
    await s.shot("01-check-failed");
  });

  s.step("a check that finds 1.2.0 opens the update dialog", async () => {
    await serve("manifest good");
    await serve("package corrupt");
    await card().getByRole("button", { name: "التحقق من التحديثات" }).click();
    await dialog().waitFor(BACKEND);
    await dialog().getByText("يتوفر تورن").waitFor();
    await dialog().getByText("1.2.0", { exact: true }).waitFor();
    await dialog().getByText("ما الجديد").waitFor();
    await dialog().getByText(/Faster statement imports\./).waitFor();
    await dialog().getByText("صدر في").waitFor();
    await dialog().getByText("2025-01-31 8:00:00.0 +00:00:00").waitFor();
    await s.shot("02-update-available");
  });

  s.step("a package whose signature does not verify is rejected with its message", async () => {
    await dialog().getByRole("button", { name: "تحديث الآن" }).click();
    await dialog().getByText("رُفض التنزيل لحمايتك لأن توقيعه غير صالح. لم يُثبَّت شيء. أعد المحاولة لاحقًا.").waitFor(BACKEND);
    await dialog().getByRole("button", { name: "إعادة المحاولة" }).waitFor();
    await s.shot("03-signature-rejected");
  });

  s.step("trying again downloads the package with progress until it is ready", async () => {
    await serve("package good");
    await dialog().getByRole("button", { name: "إعادة المحاولة" }).click();
    await dialog().getByRole("button", { name: "تحديث الآن" }).click();
    await dialog().getByRole("progressbar", { name: "جارٍ تنزيل التحديث…" }).waitFor(BACKEND);
    await dialog().locator("[data-field=download-size]").getByText("600 KB").waitFor();
    await s.shot("04-downloading");
    await dialog().getByText("التحديث جاهز للتثبيت.").waitFor(BACKEND);
    await dialog().getByRole("button", { name: "تثبيت الآن" }).waitFor();
    await s.shot("05-ready");
  });

  s.step("install now closes the program and hands the verified package to the install command", async () => {
    await dialog().getByRole("button", { name: "تثبيت الآن" }).click();
    await dialog().getByText("جارٍ إغلاق تورن بأمان…").waitFor(BACKEND);
    await s.shot("06-install-pending");
    let timer;
    const code = await Promise.race([s.exited, new Promise((resolve) => (timer = setTimeout(() => resolve("still running"), 60000)))]);
    // A pending timer would keep the test's process alive until it fires.
    clearTimeout(timer);
    assert.equal(code, 0, "the host closed its window and exited");
    for (let i = 0; i < 200 && !existsSync(marker); ++i) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(existsSync(marker), "the install command received the package");
    assert.equal(createHash("sha256").update(readFileSync(marker)).digest("hex"), served.package_sha256);
    assert.deepEqual(s.pageErrors.filter((text) => !/Failed to load resource|ERR_CONNECTION_REFUSED|EventSource/.test(text)), []);
  });
});
