// The newcomer's road of the README, walked in Chromium through the headless
// host in Arabic from an empty application-data folder, every step timed by
// the step clock (timed-steps.mjs) from its click to its next screen, a step
// over a second failing unless it shows progress: create the workspace, save
// and confirm the recovery kit, import the sample statement (samples/), look
// at its findings, acknowledge its warnings and save it, import the sample
// contacts, look at the number two cards share, acknowledge and save them,
// decide the shared number in the conflicts area, look at the overview and
// the saved transactions and one transaction's detail, export the statement from the
// import history (verified by the program), and back up under a name
// typed without the package's extension. The walk prints each step, the
// total and the slowest step (also in <out>/newcomer-steps.json); checks
// that other walks make of these screens are not repeated here.
// Screenshots go to <out>/newcomer-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, OUT, Session } from "./harness.mjs";
import { StepClock } from "./timed-steps.mjs";

const SAMPLES = process.env.TOVREN_SAMPLES;
const STATEMENT = () => join(SAMPLES, "sample-statement.xlsx");
const CONTACTS = () => join(SAMPLES, "sample-contacts.vcf");
// The number two of the sample's cards share, and the holder chosen for it.
const SHARED = "0100000131";
const HOLDER = "إياد المثال";

const s = new Session("newcomer");
let page;
let clock;

const main = () => page.getByRole("main");
const screen = (name) => page.locator(`[data-screen=${name}]`);
const heading = (name) => main().getByRole("heading", { name });
// An area's link in the main navigation (a page may link to an area too).
const area = (name) => page.getByRole("navigation", { name: "التنقل الرئيسي" }).getByRole("link", { name, exact: true });
const shot = (name) => s.shot(name);

/** The save of an import: done, or (when it met one of the page's own
 * reads) offered again, which the user then presses. */
async function saveImport(done) {
  const finished = heading(done);
  const again = main().getByRole("button", { name: "محاولة الحفظ مجددًا" });
  await clock.step("save", () => main().getByRole("button", { name: "الحفظ في مساحة العمل" }).click(), () => finished.or(again).isVisible());
  if (!(await finished.isVisible())) await clock.step("save again", () => again.click(), finished);
}

/** What the README says of the screens before the workspace is open: the
 * language is switched by «English» at the top of the window, and there is
 * no Preferences yet. */
async function languageSwitchAtTheTop() {
  await page.getByRole("banner").getByRole("button", { name: "Switch to English" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "التفضيلات" }).count(), 0, "no Preferences before the workspace is open");
}

/** Ticks the acknowledgement of the review's warnings: the save is enabled. */
function acknowledge() {
  return clock.step("acknowledge the warnings", () => main().getByRole("checkbox", { name: "فهمت وأريد المتابعة" }).check(), page.locator("[data-save-reason=ready]"));
}

/** From the wizard's choice to the file's review through the scripted dialog. */
async function chooseFile(action, path, what) {
  await page.waitForFunction((name) => [...document.querySelectorAll("button")].some((b) => b.textContent === name && !b.disabled), action, BACKEND);
  await s.queueDialog({ path });
  await clock.step(`choose ${what}: checked and reviewed`, () => main().getByRole("button", { name: action }).click(), screen("review"));
}

describe("the newcomer's road, timed", { concurrency: false }, () => {
  before(async () => {
    assert.ok(SAMPLES && existsSync(STATEMENT()) && existsSync(CONTACTS()), "TOVREN_SAMPLES names the folder of the sample files");
    await s.start();
    page = s.page;
    clock = new StepClock(page);
  });
  after(async () => {
    clock.report(join(OUT, "newcomer-steps.json"));
    await s.stop();
  });

  // The clock itself, on the empty page before the road: a step that would
  // run 3 s without a sign of progress fails, naming the step, once its
  // silence passes a second; the same kind of step passes while a progress
  // bar is shown. A step's time counts from the clock's first look for its
  // next screen, as the clock's own silence does: a loaded machine's slow
  // set-up of the step does not eat into it.
  s.step("the step clock fails a long step that shows no progress", async () => {
    const probe = new StepClock(page);
    const after = (ms) => {
      let end = null;
      return async () => {
        end ??= performance.now() + ms;
        return performance.now() > end;
      };
    };
    await assert.rejects(probe.step("a quiet step", async () => {}, after(3000)), /step "a quiet step" showed no progress/);
    await page.setContent('<div role="progressbar" style="width:100px;height:8px"></div>');
    await probe.step("a step with a progress bar", async () => {}, after(1300));
    assert.equal(probe.steps.at(-1).progress, true);
  });

  s.step("create the workspace and save its recovery kit", async () => {
    await clock.step("open Tovren: the first-run screen", () => page.goto(s.address), heading("أنشئ كلمة مرور لمساحة العمل"));
    await languageSwitchAtTheTop();
    await page.getByLabel("كلمة المرور", { exact: true }).fill("correct horse 7");
    await page.getByLabel("تأكيد كلمة المرور").fill("correct horse 7");
    await clock.step("create the workspace: the recovery kit", () => page.getByRole("button", { name: "إنشاء مساحة العمل" }).click(), page.getByRole("heading", { name: "احفظ حقيبة الاسترداد" }));
    await languageSwitchAtTheTop();
    await s.queueDialog({ path: join(s.dataDir, "tovren-recovery-kit.txt") });
    await clock.step("save the kit as a file", () => page.getByRole("button", { name: "حفظ الحقيبة كملف…" }).click(), page.locator("[data-field=kit-saved-as]"));
    await page.getByRole("checkbox", { name: /حفظت مفتاح الاسترداد/ }).check();
    await clock.step("continue to Tovren", () => page.getByRole("button", { name: "متابعة إلى تورن" }).click(), page.getByRole("navigation", { name: "التنقل الرئيسي" }));
    // Once the workspace is open, Preferences switches the language instead.
    await page.getByRole("button", { name: "التفضيلات" }).waitFor();
    assert.ok(existsSync(join(s.dataDir, "tovren-recovery-kit.txt")));
  });

  s.step("import the sample statement, review it and save it", async () => {
    await clock.step("open the imports area", () => area("الاستيراد").click(), heading("اختر ما تريد استيراده"));
    await chooseFile("اختيار ملف المعاملات (XLSX)", STATEMENT(), "the sample statement");
    await shot("01-statement-review");
    await clock.step("the findings tab", () => page.getByRole("tab", { name: "الملاحظات" }).click(), page.locator("[data-findings-list] td [data-severity]").first());
    for (const code of ["ZERO_AMOUNT", "UNRECONCILED_BALANCE", "PHONE_AMBIGUOUS"]) await page.locator(`[data-findings-panel] [data-group="${code}"]`).waitFor();
    // The README names the phone warning by its title, with its two places.
    const ambiguous = page.locator('[data-findings-panel] [data-group="PHONE_AMBIGUOUS"]');
    await ambiguous.getByText("بعض أرقام الهاتف ملتبسة").waitFor();
    await ambiguous.getByText("موضعان").waitFor();
    await shot("02-statement-findings");
    await acknowledge();
    await saveImport("تم حفظ المعاملات");
    await main().getByText("300").first().waitFor();
    await shot("03-statement-saved");
  });

  s.step("import the sample contacts, look at the shared number and save them", async () => {
    await clock.step("start another import", () => main().getByRole("button", { name: "بدء استيراد آخر" }).click(), heading("اختر ما تريد استيراده"));
    await chooseFile("اختيار ملف جهات الاتصال (VCF)", CONTACTS(), "the sample contacts");
    await clock.step("the shared numbers tab", () => page.getByRole("tab", { name: "الأرقام المشتركة" }).click(), main().getByText(SHARED).first());
    await shot("04-contacts-shared");
    await acknowledge();
    await saveImport("تم حفظ جهات الاتصال");
    await shot("05-contacts-saved");
  });

  s.step("decide the shared number in the conflicts area", async () => {
    await clock.step("open the conflicts area", () => area("التعارضات").click(), page.locator("[data-card=decision][data-count='1']"));
    const review = page.locator(`[data-key-review="${SHARED}"]`);
    await clock.step("review the shared number", () => page.getByRole("button", { name: `مراجعة الرقم ${SHARED}` }).click(), () => review.getByRole("radio", { name: HOLDER }).isVisible());
    await review.getByRole("radio", { name: HOLDER }).check();
    await clock.step("attribute it to the chosen contact", () => review.getByRole("button", { name: "نسب الرقم إلى الجهة المحددة", exact: true }).click(), review.locator("[data-confirmation=activate]"));
    await shot("06-conflict-confirm");
    // The decision takes the workspace without waiting: one that meets a read
    // of the page's own is refused with nothing changed, and confirmed again.
    const confirmation = review.locator("[data-confirmation=activate]");
    const applied = review.locator("[data-outcome=applied]");
    for (let attempt = 1; ; attempt += 1) {
      await clock.step(attempt === 1 ? "confirm the decision" : "confirm the decision again", () => confirmation.getByRole("button", { name: "تأكيد", exact: true }).click(), async () =>
        (await applied.isVisible()) || (await confirmation.getByText("مساحة العمل مشغولة. حاول بعد لحظة. لم يتغير شيء.").isVisible()));
      if (await applied.isVisible()) break;
      assert.ok(attempt < 5, "the workspace stayed busy");
    }
    await shot("07-conflict-decided");
    await page.keyboard.press("Escape");
  });

  s.step("look at the overview", async () => {
    // Every part drawn (none marked busy), the account's snapshot among them.
    const drawn = () =>
      page.evaluate(() => {
        const overview = document.querySelector("[data-page=overview]");
        return Boolean(overview?.querySelector("[data-snapshot]")) && !overview.querySelector('[aria-busy="true"]') &&
          overview.querySelector("[data-distribution-row=Matched]")?.dataset.count === "197";
      });
    await clock.step("open the overview", () => area("نظرة عامة").click(), drawn);
    // What the README says it shows: no number left to decide, the 2
    // payments whose sender cannot be matched, the last balance.
    const overview = page.locator("[data-page=overview]");
    assert.equal(await overview.locator("[data-attention=decision]").count(), 0, "no shared number waits for a decision");
    assert.equal(await overview.locator("[data-attention=notMatchable]").getAttribute("data-figure"), "2");
    await overview.locator("[data-snapshot]").getByText("4,942.50").first().waitFor();
    await shot("08-overview");
  });

  s.step("look at the saved transactions and one transaction's detail", async () => {
    // The page's rows are shown (not the placeholders of rows being loaded)
    // and every tab has its count: the statement's 300 under All.
    const shown = () =>
      page.evaluate(() => {
        const table = document.querySelector("[data-results-table] table");
        const all = document.querySelector('[data-tab="all"] [data-tab-count]')?.textContent;
        return Boolean(table?.querySelector("tbody tr button[data-number-button]")) && !table.classList.contains("opacity-60") &&
          !document.querySelector("[data-results-table] .animate-pulse") && all === "300";
      });
    await clock.step("open the transactions: the statement's rows and counts", () => area("المعاملات").click(), shown);
    await main().getByRole("heading", { name: "المعاملات", level: 1 }).waitFor();
    await page.locator("[data-statement-card]").getByText("sample-statement.xlsx").first().waitFor();
    // The counts the README gives: the shared number's payments decided.
    const counts = await page.locator("[data-tab] [data-tab-count]").evaluateAll((badges) =>
      Object.fromEntries(badges.map((badge) => [badge.closest("[data-tab]").dataset.tab, badge.textContent])));
    assert.deepEqual(
      { Incoming: counts.Incoming, Outgoing: counts.Outgoing, Matched: counts.Matched, Unmatched: counts.Unmatched, Conflict: counts.Conflict, NotMatchable: counts.NotMatchable },
      { Incoming: "288", Outgoing: "12", Matched: "197", Unmatched: "89", Conflict: "0", NotMatchable: "2" });
    await shot("09-transactions");
    const first = page.locator("[data-results-table] tbody tr button[data-number-button]").first();
    const number = await first.getAttribute("data-number-button");
    const detail = page.locator(`[data-inspector-detail="${number}"]`);
    await clock.step("open a transaction's detail", () => first.click(), () => detail.getByText("سبب النتيجة").first().isVisible());
    await shot("10-transaction-detail");
  });

  s.step("export the saved statement from the import history", async () => {
    // The wizard still shows the contacts' done screen: the area's own links lead on.
    await clock.step("open the imports area", () => area("الاستيراد").click(), main().getByRole("link", { name: "السجل" }));
    const statementLink = page.locator("[data-import-row]").getByRole("link", { name: "sample-statement.xlsx", exact: true });
    await clock.step("open the import history", () => main().getByRole("link", { name: "السجل" }).click(), statementLink);
    await clock.step("open the statement's detail", () => statementLink.click(), page.locator("[data-import-detail]"));
    const sheet = page.locator("[data-export-panel]");
    await clock.step("export: the notice", () => page.getByRole("button", { name: "تصدير", exact: true }).click(), sheet.locator("[data-count=total_rows]").getByText("300"));
    await shot("11-export-notice");
    mkdirSync(join(s.dataDir, "exports"), { recursive: true });
    const destination = join(s.dataDir, "exports", "كشف-العينة.xlsx");
    const completed = sheet.locator('[data-export-outcome="EXPORT_COMPLETED"]');
    const busy = sheet.locator('[data-export-outcome="WORKSPACE_BUSY"]');
    await s.queueDialog({ path: destination });
    for (let attempt = 1; ; attempt += 1) {
      await clock.step(attempt === 1 ? "export: save and verify" : "export: retry", () => sheet.getByRole("button", { name: attempt === 1 ? "المتابعة إلى الحفظ" : "إعادة المحاولة" }).click(), async () =>
        (await completed.isVisible()) || (await busy.isVisible()));
      if (await completed.isVisible()) break;
      assert.ok(attempt < 5, "the workspace stayed busy");
    }
    await sheet.getByText("اكتمل التصدير وتم التحقق منه.").waitFor();
    assert.ok(existsSync(destination), "the export was written");
    await shot("12-export-verified");
    await page.keyboard.press("Escape");
  });

  s.step("back up the workspace under a name typed without the extension", async () => {
    await clock.step("open the security area", () => area("الأمان").click(), page.locator("[data-tab=backup]"));
    await clock.step("the backup tab", () => page.locator("[data-tab=backup]").click(), page.getByRole("heading", { name: "إنشاء نسخة احتياطية" }));
    await s.queueDialog({ path: join(s.dataDir, "نسخة-أولى") });
    const create = page.locator("[data-section=backup-create]");
    await clock.step("create a backup", () => create.getByRole("button", { name: "إنشاء نسخة احتياطية…" }).click(), create.getByText("أُنشئت النسخة الاحتياطية وتم التحقق منها."));
    await create.getByText("نسخة-أولى.tovrenbak").waitFor();
    assert.ok(existsSync(join(s.dataDir, "نسخة-أولى.tovrenbak")));
    await shot("13-backup");
  });
});
