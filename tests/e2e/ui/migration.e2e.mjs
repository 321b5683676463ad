// Browser test of the unlock of a workspace made by an earlier program (the
// committed views' recorded workspace, one schema version behind), in
// Chromium against `tovren-headless --serve`: while the unlock brings the
// workspace up to date the unlock screen says so, with the step, the stage
// and the transactions of the derived state counted as they are built, and
// that Tovren must stay open (and what a close would leave); then the
// application opens on the migrated workspace. Each stage is looked at in
// Arabic and in English (the unlock screen's own language switch). The host holds each progress report back a moment
// (--test-migration-delay-ms) so that the small workspace's migration shows
// as a large one's would. Every step saves a screenshot.
//
// Environment (besides the harness's): TOVREN_GOLDEN_WORKSPACE, the
// recorded workspace's application-data folder.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { BACKEND, Session, ok } from "./harness.mjs";

const PASSWORD = "a long enough password";
const GOLDEN = process.env.TOVREN_GOLDEN_WORKSPACE;
const s = new Session("migration");
// How long the host holds each progress report back.
const STAGE_MS = 1500;
let page;

const TEXTS = {
  ar: {
    unlockTitle: "افتح مساحة العمل",
    password: "كلمة المرور",
    unlock: "فتح",
    migrating: "جارٍ تحديث مساحة العمل",
    keepOpen: /أبقِ تورن مفتوحًا/,
    closing: /تبقى مساحة العمل كما كانت قبل هذا التحديث/,
    step: /^الخطوة \d+ من \d+$/,
    checkpoint: "حفظ نسخة مشفّرة من مساحة العمل أولًا",
    rows: "بناء قوائم المعاملات وإجمالياتها",
    rowsCount: /من .* معاملة/,
    opened: "لم يُؤكَّد حفظ مفتاح الاسترداد",
  },
  en: {
    unlockTitle: "Unlock your workspace",
    password: "Password",
    unlock: "Unlock",
    migrating: "Bringing your workspace up to date",
    keepOpen: /Keep Tovren open until the update finishes/,
    closing: /the workspace stays as it was before this update/,
    step: /^Step \d+ of \d+$/,
    checkpoint: "Saving an encrypted copy of the workspace first",
    rows: "Building the transaction lists and totals",
    rowsCount: /of .* transactions/,
    // The recorded workspace's kit was never confirmed: the application
    // opens on that screen.
    opened: "Recovery key not confirmed",
  },
};

const panel = () => page.locator("[data-unlock-progress]");

/** Switches the unlock screen's language to `language` (the frame's own
 * switch, which stays usable while the unlock runs). */
async function switchTo(language) {
  await page.getByRole("button", { name: language === "en" ? "Switch to English" : "التبديل إلى العربية" }).click();
  await page.getByRole("heading", { name: TEXTS[language].unlockTitle }).waitFor();
  assert.deepEqual(await s.documentDir(), language === "ar" ? ["rtl", "ar"] : ["ltr", "en"]);
}

/** The panel in `language`: its heading, what it says of closing, its step. */
async function expectPanel(language) {
  const t = TEXTS[language];
  await panel().getByText(t.migrating).waitFor();
  await panel().getByText(t.keepOpen).waitFor();
  await panel().getByText(t.closing).waitFor();
  await panel().getByText(t.step).waitFor();
}

/** The rows line in `language`, with its numbers in left-to-right runs. */
async function expectRows(language) {
  const t = TEXTS[language];
  await panel().getByRole("progressbar", { name: t.rows }).waitFor();
  const rows = page.locator("[data-migration-rows]");
  await rows.getByText(t.rowsCount).waitFor();
  assert.ok((await rows.locator('bdi[dir="ltr"]').count()) >= 2);
}

describe("the unlock of a workspace that needs migrating", () => {
  before(async () => {
    assert.ok(GOLDEN, "TOVREN_GOLDEN_WORKSPACE names the recorded workspace");
    await s.start(["--test-migration-delay-ms", String(STAGE_MS)], {}, GOLDEN);
    page = s.page;
  });
  after(() => s.stop());

  s.step("the unlock says the workspace is being brought up to date, first saving its copy", async () => {
    await page.goto(s.address);
    const t = TEXTS.ar;
    await page.getByRole("heading", { name: t.unlockTitle }).waitFor(BACKEND);
    await page.getByLabel(t.password, { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: t.unlock, exact: true }).click();
    await page.locator('[data-unlock-progress="checkpoint"]').waitFor(BACKEND);
    await expectPanel("ar");
    await panel().getByRole("progressbar", { name: t.checkpoint }).waitFor();
    await s.shot("ar-1-checkpoint");
    await switchTo("en");
    await expectPanel("en");
    await panel().getByRole("progressbar", { name: TEXTS.en.checkpoint }).waitFor();
    await s.shot("en-1-checkpoint");
    await switchTo("ar");
  });

  s.step("then counts the transactions of the derived state as it builds them", async () => {
    await page.locator("[data-migration-rows]").waitFor(BACKEND);
    await expectPanel("ar");
    await expectRows("ar");
    await s.shot("ar-2-rows");
    await switchTo("en");
    await expectPanel("en");
    await expectRows("en");
    await s.shot("en-2-rows");
  });

  s.step("and the application opens on the migrated workspace", async () => {
    await page.getByRole("heading", { name: TEXTS.en.opened }).waitFor(BACKEND);
    assert.equal(await panel().count(), 0);
    await s.shot("en-3-open");
    const counts = ok(await s.call("committed_status_counts", { filter: { accounts: [1] }, pin: {} }), "status counts");
    assert.ok(counts.counts.all > 0);
  });

  s.step("a later unlock has nothing to migrate and shows no migration's progress", async () => {
    ok(await s.call("security_lock"), "lock");
    await page.reload();
    const t = TEXTS.en;
    await page.getByRole("heading", { name: t.unlockTitle }).waitFor(BACKEND);
    await page.getByLabel(t.password, { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: t.unlock, exact: true }).click();
    await page.getByRole("heading", { name: t.opened }).waitFor(BACKEND);
    assert.equal(await panel().count(), 0);
  });
});
