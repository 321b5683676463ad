// Browser test of the security page in Chromium against the headless host:
// the password tab (a wrong current password, a new password past the
// longest taken marked before it is sent, a plain change, a change with
// a new data key, a new recovery kit), the backup tab (create, choose,
// verify with a wrong and the right password, a file that is not a backup
// refused by its name, another refused without the earlier verify result
// beside it and apart from the earlier file's box, restore in place of the current
// data), the page in English, and deleting the workspace from the
// danger zone with a backup first. Arabic texts, right-to-left layout and
// the error messages are checked on the way (a backup folder of 1,000 bytes
// of Arabic names taken, one too deep refused in words); every step saves a screenshot
// under <out>/security-*.png.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BACKEND, Session, deepFolder, focusBecomes } from "./harness.mjs";

const FIRST = "correct horse 7";
const SECOND = "battery staple 8";
const THIRD = "third password 9";
// The longest password taken is 4,096 bytes of UTF-8: 2,048 Arabic letters.
const AT_LIMIT = "ب".repeat(2048);
const PAST_LIMIT = "ب".repeat(2049);
const WRONG_SECRET_AR = "البيانات المدخلة غير صحيحة. حاول مرة أخرى.";
// A file the user picks that is not a backup, named as users name files.
const NOT_BACKUP = "كشف آذار 2024 (نسخة).tovrenbak";

const s = new Session("security");
let page;

/** The back-off a wrong secret arms (250 ms) must pass before the next try. */
const backOff = () => page.waitForTimeout(600);

/** Holds the page's answer of `command` for a while after the backend gave
 * it: the stages it told meanwhile stay on screen, the last one shown. */
async function holdAnswer(command, ms = 1500) {
  await s.answer(command, async (_args, route) => {
    const answer = await (await route.fetch()).json();
    await new Promise((resolve) => setTimeout(resolve, ms));
    return answer;
  });
}
const section = (id) => page.locator(`[data-section=${id}]`);

describe("the security page in the browser", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
  });
  after(() => s.stop());

  s.step("the security area opens on the password tab, in Arabic, right to left", async () => {
    await s.createWorkspace(FIRST, join(s.dataDir, "kit-1.txt"));
    await page.getByRole("link", { name: "الأمان" }).click();
    await page.getByRole("main", { name: "الأمان" }).waitFor();
    assert.deepEqual(await s.documentDir(), ["rtl", "ar"]);
    await page.getByRole("heading", { name: "الأمان", level: 1 }).waitFor();
    assert.equal(await page.locator("[data-tab=password]").getAttribute("aria-current"), "page");
    for (const title of ["كلمة المرور", "مفتاح الاسترداد", "قفل مساحة العمل", "حذف مساحة العمل"]) {
      await page.getByRole("heading", { name: title, exact: true }).first().waitFor();
    }
    await page.getByText("منطقة الخطر").waitFor();
    // The new-kit section lies on the inline start side of the change form's
    // column in right-to-left order: the change form is to its right.
    const change = await section("password-change").boundingBox();
    const kit = await section("new-kit").boundingBox();
    assert.ok(change.x > kit.x, "the first column is on the right in Arabic");
    await s.shot("01-password-tab");
    // A segment that is not a tab shows the password tab.
    await page.evaluate(() => (window.location.hash = "#/security/nonsense"));
    await section("password-change").waitFor();
  });

  s.step("a wrong current password is refused with its message and the field marked", async () => {
    const form = section("password-change");
    await form.getByLabel("كلمة المرور الحالية").fill("not the password");
    await form.getByLabel("كلمة المرور الجديدة", { exact: true }).fill(SECOND);
    await form.getByLabel("تأكيد كلمة المرور الجديدة").fill(SECOND);
    await form.getByRole("button", { name: "تغيير كلمة المرور" }).click();
    await form.getByText(WRONG_SECRET_AR).waitFor(BACKEND);
    assert.equal(await form.getByLabel("كلمة المرور الحالية").getAttribute("aria-invalid"), "true");
    assert.equal(await form.getByLabel("كلمة المرور الحالية").inputValue(), "");
    assert.equal(await form.getByLabel("كلمة المرور الجديدة", { exact: true }).inputValue(), "");
    await focusBecomes(page, () => document.activeElement?.id, "change-current");
    await s.shot("02-wrong-current-password");
  });

  s.step("a new password past the limit is marked before it is sent, in Arabic and in English", async () => {
    const form = section("password-change");
    const limit = form.locator("[data-rule=limit]");
    const changes = [];
    const noteChange = (request) => {
      if (request.url().includes("/ipc/security_change_password")) changes.push(request.url());
    };
    page.on("request", noteChange);
    await form.getByLabel("كلمة المرور الحالية").fill(FIRST);
    await form.getByLabel("كلمة المرور الجديدة", { exact: true }).fill(PAST_LIMIT);
    await form.getByLabel("تأكيد كلمة المرور الجديدة").fill(PAST_LIMIT);
    await limit.getByText("4,096 بايت على الأكثر: 2,048 حرفًا عربيًا، أو 4,096 من الحروف اللاتينية والأرقام", { exact: true }).waitFor();
    assert.equal(await limit.getAttribute("data-met"), "false");
    assert.match(await limit.getAttribute("class"), /text-danger/);
    assert.equal(await form.getByRole("button", { name: "تغيير كلمة المرور" }).isDisabled(), true);
    await form.getByLabel("تأكيد كلمة المرور الجديدة").press("Enter");
    await s.shot("02a-new-password-past-the-limit");
    await s.switchLanguage();
    await limit.getByText("At most 4,096 bytes: 2,048 Arabic letters, or 4,096 Latin letters and digits", { exact: true }).waitFor();
    assert.equal(await form.getByLabel("New password", { exact: true }).inputValue(), PAST_LIMIT);
    assert.equal(await limit.getAttribute("data-met"), "false");
    assert.equal(await form.getByRole("button", { name: "Change password" }).isDisabled(), true);
    await s.shot("02b-new-password-past-the-limit-english");
    // One Arabic letter fewer is within it.
    await form.getByLabel("New password", { exact: true }).fill(AT_LIMIT);
    await form.getByLabel("Confirm new password").fill(AT_LIMIT);
    assert.equal(await limit.getAttribute("data-met"), "true");
    assert.equal(await form.getByRole("button", { name: "Change password" }).isEnabled(), true);
    await s.shot("02c-new-password-at-the-limit-english");
    page.off("request", noteChange);
    assert.deepEqual(changes, [], "the page sent no password past the limit");
    // Sent anyway, the backend refuses it as breaking the rule.
    await backOff();
    assert.deepEqual(await s.call("security_change_password", { currentPassword: FIRST, newPassword: PAST_LIMIT, rotateKey: false }), { error: { code: "PASSWORD_POLICY" } });
    for (const label of ["Current password", "New password", "Confirm new password"]) await form.getByLabel(label, { exact: true }).fill("");
    await s.switchLanguage();
    await form.getByLabel("كلمة المرور الحالية").waitFor();
  });

  s.step("a plain password change issues a new kit, then shows the changed note", async () => {
    await backOff();
    const form = section("password-change");
    await form.getByLabel("كلمة المرور الحالية").fill(FIRST);
    await form.getByLabel("كلمة المرور الجديدة", { exact: true }).fill(SECOND);
    await form.getByLabel("تأكيد كلمة المرور الجديدة").fill(SECOND);
    await form.getByRole("button", { name: "تغيير كلمة المرور" }).click();
    await form.getByText("الخطوة 2 من 2").waitFor(BACKEND);
    await s.shot("03-change-kit");
    await s.saveAndConfirmKit(join(s.dataDir, "kit-2.txt"), form);
    await form.getByText("تم تغيير كلمة المرور، وأُنشئت حقيبة استرداد جديدة. احفظها الآن. الحقيبة القديمة لم تعد تعمل.").waitFor(BACKEND);
    await s.shot("04-changed-note");
    // The note goes at the next keystroke.
    await form.getByLabel("كلمة المرور الحالية").pressSequentially("x");
    assert.equal(await form.getByText("تم تغيير كلمة المرور").count(), 0);
    await form.getByLabel("كلمة المرور الحالية").fill("");
  });

  s.step("a change with a new encryption key unticks the box afterwards", async () => {
    const form = section("password-change");
    const box = form.getByRole("checkbox", { name: /استبدل مفتاح التشفير أيضًا/ });
    await form.getByLabel("كلمة المرور الحالية").fill(SECOND);
    await form.getByLabel("كلمة المرور الجديدة", { exact: true }).fill(THIRD);
    await form.getByLabel("تأكيد كلمة المرور الجديدة").fill(THIRD);
    await box.check();
    await form.getByRole("button", { name: "تغيير كلمة المرور" }).click();
    await s.saveAndConfirmKit(join(s.dataDir, "kit-3.txt"), form);
    await form.getByText("تم تغيير كلمة المرور").waitFor(BACKEND);
    assert.equal(await box.isChecked(), false);
  });

  s.step("a new recovery kit is issued for the current password", async () => {
    const kit = section("new-kit");
    await kit.getByLabel("كلمة المرور الحالية").fill(THIRD);
    await kit.getByRole("button", { name: "إصدار مفتاح استرداد جديد" }).click();
    await kit.getByRole("heading", { name: "احفظ حقيبة الاسترداد" }).waitFor(BACKEND);
    assert.equal(await kit.getByText("الخطوة 2 من 2").count(), 0, "not shown as a step");
    await s.shot("05-new-kit");
    const kitPath = join(s.dataDir, "kit-4.txt");
    await s.saveAndConfirmKit(kitPath, kit);
    await kit.getByRole("button", { name: "إصدار مفتاح استرداد جديد" }).waitFor(BACKEND);
    assert.equal(readFileSync(kitPath, "utf8").split("\n").length, 17);
  });

  s.step("a backup is created and verified", async () => {
    await page.locator("[data-tab=backup]").click();
    await page.getByRole("heading", { name: "إنشاء نسخة احتياطية" }).waitFor();
    const backupPath = join(s.dataDir, "tovren-backup.tovrenbak");
    await s.queueDialog({ path: backupPath });
    const create = section("backup-create");
    await holdAnswer("backup_create");
    await create.getByRole("button", { name: "إنشاء نسخة احتياطية…" }).click();
    // While it runs, a bar with what it is doing: its stages one by one.
    const progress = create.locator("[data-backup-progress]");
    await progress.getByRole("progressbar", { name: "جارٍ إنشاء النسخة الاحتياطية" }).waitFor(BACKEND);
    await create.locator('[data-backup-progress="reading-back"][data-backup-step="5"]').getByText("جارٍ قراءة الملف للتحقق منه · الخطوة 5 من 5").waitFor(BACKEND);
    await s.shot("06a-backup-progress");
    await create.getByText("أُنشئت النسخة الاحتياطية وتم التحقق منها.").waitFor(BACKEND);
    await s.release("backup_create");
    assert.equal(await progress.count(), 0, "the bar goes with the task");
    assert.ok(existsSync(backupPath));
    const expectedSize = (statSync(backupPath).size / 1048576).toFixed(1);
    await create.getByText("tovren-backup.tovrenbak").waitFor();
    await create.getByText(expectedSize, { exact: true }).waitFor();
    await create.getByText("ميغابايت").waitFor();
    await s.shot("06-backup-created");
  });

  s.step("a file that is not a backup is refused, naming it and saying which file to choose", async () => {
    const restore = section("backup-restore");
    writeFileSync(join(s.dataDir, NOT_BACKUP), "not a backup at all");
    await s.queueDialog({ path: join(s.dataDir, NOT_BACKUP) });
    await restore.getByRole("button", { name: "اختيار ملف نسخة احتياطية…" }).click();
    await restore.getByText(/^الملف ليس نسخة احتياطية سليمة من تورن\. اختر ملفًا آخر: النسخة الاحتياطية هي ملف .*\.tovrenbak.* الذي كتبه «إنشاء نسخة احتياطية…»\.$/).waitFor(BACKEND);
    const refusal = restore.locator("[data-refused-choice]");
    assert.equal(await refusal.getAttribute("data-refused-choice"), NOT_BACKUP);
    await refusal.getByText("الملف المرفوض:").waitFor();
    assert.equal(await refusal.locator("[data-file-name]").innerText(), NOT_BACKUP);
    assert.equal(await refusal.getByText("ما زال الملف الذي اخترته قبله هو المختار.").count(), 0, "no file was chosen before it");
    await s.shot("06b-not-a-backup");
  });

  s.step("a backup named as one that exists (typed without the extension) is refused with the message saying so, and the file kept", async () => {
    const backupPath = join(s.dataDir, "tovren-backup.tovrenbak");
    const before = readFileSync(backupPath);
    await s.queueDialog({ path: join(s.dataDir, "tovren-backup") });
    const create = section("backup-create");
    await create.getByRole("button", { name: "إنشاء نسخة احتياطية…" }).click();
    await create.getByText("يوجد ملف بهذا الاسم هناك. النسخة الاحتياطية لا تستبدل أي ملف: اختر اسمًا آخر.").waitFor(BACKEND);
    assert.ok(readFileSync(backupPath).equals(before), "the existing backup is kept");
    assert.ok(!existsSync(join(s.dataDir, "tovren-backup")));
    await s.shot("06-backup-exists");
  });

  s.step("a backup name too long for the disk (250 bytes typed, 260 with the extension) is refused saying so, and nothing is written", async () => {
    const before = readdirSync(s.dataDir).sort();
    await s.queueDialog({ path: join(s.dataDir, "n".repeat(250)) });
    const create = section("backup-create");
    await create.getByRole("button", { name: "إنشاء نسخة احتياطية…" }).click();
    await create.getByText("اسم الملف أطول مما يقبله القرص (255 بايت على الأكثر مع امتداده). اختر اسمًا أقصر.", { exact: true }).waitFor(BACKEND);
    assert.equal(await create.getByText("حدث خطأ غير متوقع", { exact: false }).count(), 0);
    assert.deepEqual(readdirSync(s.dataDir).sort(), before, "nothing is written beside the other files");
    await s.shot("06c-backup-name-too-long");
  });

  s.step("a backup into a folder 1,000 bytes deep of Arabic names is created and verified; one too deep for a backup's making is refused saying so, and nothing is written there", async () => {
    const create = section("backup-create");
    const deep = deepFolder(join(s.dataDir, "deep"), 1000);
    await s.queueDialog({ path: join(deep, "نسخة") });
    await create.getByRole("button", { name: "إنشاء نسخة احتياطية…" }).click();
    await create.getByText("نسخة.tovrenbak").waitFor(BACKEND);
    await create.getByText("أُنشئت النسخة الاحتياطية وتم التحقق منها.").waitFor(BACKEND);
    assert.ok(existsSync(join(deep, "نسخة.tovrenbak")));
    await s.shot("06d-backup-deep-folder");
    // One byte deeper than the deepest folder whose package's working paths
    // stay below the kernel's 4,096 bytes.
    const tooDeep = deepFolder(join(s.dataDir, "deeper"), 3979);
    await s.queueDialog({ path: join(tooDeep, "نسخة") });
    await create.getByRole("button", { name: "إنشاء نسخة احتياطية…" }).click();
    await create.getByText("المجلد المختار عميق جدًا فلا يمكن حفظ النسخة الاحتياطية فيه. اختر مجلدًا أقرب إلى أعلى القرص.", { exact: true }).waitFor(BACKEND);
    assert.equal(await create.getByText("حدث خطأ غير متوقع", { exact: false }).count(), 0);
    assert.deepEqual(readdirSync(tooDeep), [], "nothing is written in the folder");
    await s.shot("06e-backup-folder-too-deep");
  });

  s.step("choosing the backup and verifying it with a wrong and with the right password", async () => {
    const restore = section("backup-restore");
    await s.queueDialog({ path: join(s.dataDir, "tovren-backup.tovrenbak") });
    await restore.getByRole("button", { name: "اختيار ملف نسخة احتياطية…" }).click();
    await restore.locator("[data-field=chosen-backup]").getByText("tovren-backup.tovrenbak").waitFor(BACKEND);
    await restore.getByLabel("كلمة مرور النسخة").fill("wrong password");
    await restore.getByRole("button", { name: "التحقق فقط" }).click();
    // It names the backup's password and points to its recovery key.
    await restore.getByText("هذه ليست كلمة مرور النسخة. تُفتح النسخة بكلمة المرور التي كانت لمساحة العمل عند إنشائها، أو بمفتاح الاسترداد: اختر «مفتاح الاسترداد» أعلاه.").waitFor(BACKEND);
    assert.equal(await restore.getByLabel("كلمة مرور النسخة").getAttribute("aria-invalid"), "true");
    await s.shot("07-verify-wrong-password");
    await backOff();
    await restore.getByLabel("كلمة مرور النسخة").fill(THIRD);
    await holdAnswer("backup_verify");
    await restore.getByLabel("كلمة مرور النسخة").press("Enter"); // Enter verifies while no confirmation is open
    await restore.locator('[data-backup-progress="checking-again"][data-backup-step="4"]').getByText("جارٍ فحص البيانات مرة ثانية · الخطوة 4 من 4").waitFor(BACKEND);
    await restore.getByRole("progressbar", { name: "جارٍ التحقق من النسخة الاحتياطية" }).waitFor();
    await s.shot("07b-verify-progress");
    await restore.getByText("النسخة سليمة ويمكن استعادتها.").waitFor(BACKEND);
    await s.release("backup_verify");
    assert.equal(await restore.getByLabel("كلمة مرور النسخة").inputValue(), "");
    await s.shot("08-verified");
  });

  s.step("another file that is not a backup is refused without the earlier file's verify result beside it, named apart from the earlier file's box, its extension drawn left to right", async () => {
    const restore = section("backup-restore");
    await s.queueDialog({ path: join(s.dataDir, NOT_BACKUP) });
    await restore.getByRole("button", { name: "اختيار ملف آخر" }).click();
    const refusal = restore.getByRole("alert").filter({ hasText: "الملف ليس نسخة احتياطية سليمة من تورن." });
    await refusal.waitFor(BACKEND);
    assert.equal(await restore.getByText("النسخة سليمة ويمكن استعادتها.").count(), 0, "the earlier file's verify result is gone");
    await restore.locator("[data-field=chosen-backup]").getByText("tovren-backup.tovrenbak").waitFor();
    // The refusal names the file refused and says the earlier one is still
    // chosen; it stands outside the box headed «الملف المختار» over the
    // earlier file, above it.
    await refusal.getByText("الملف المرفوض:").waitFor();
    assert.equal(await refusal.locator("[data-file-name]").innerText(), NOT_BACKUP);
    await refusal.getByText("ما زال الملف الذي اخترته قبله هو المختار.").waitFor();
    const chosenBox = restore.locator("div.rounded-md", { has: page.locator("[data-field=chosen-backup]") });
    await chosenBox.getByText("الملف المختار", { exact: true }).waitFor();
    assert.equal(await chosenBox.getByRole("alert").count(), 0, "no refusal inside the earlier file's box");
    assert.ok((await refusal.boundingBox()).y + (await refusal.boundingBox()).height <= (await chosenBox.boundingBox()).y, "the refusal stands above the box");
    // ".tovrenbak" of the message reads left to right inside its
    // right-to-left line: its dot stands left of its "t", on the same line.
    // (The refused file's name, the first, reads as its user named it: an
    // Arabic name runs right to left and ends on the left.)
    const drawn = await refusal.evaluate((node) => {
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      const found = [];
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        const at = text.textContent.indexOf(".tovrenbak");
        if (at < 0) continue;
        const box = (index) => {
          const range = document.createRange();
          range.setStart(text, at + index);
          range.setEnd(text, at + index + 1);
          const { left, right, top } = range.getBoundingClientRect();
          return { left, right, top };
        };
        found.push({ name: text.parentElement.closest("[data-file-name]") !== null, dot: box(0), t: box(1) });
      }
      return found;
    });
    assert.deepEqual(drawn.map((at) => at.name), [true, false], JSON.stringify(drawn));
    const message = drawn[1];
    assert.ok(message.dot.left < message.t.left && message.dot.top === message.t.top, `the dot of .tovrenbak is drawn at ${JSON.stringify(message)}`);
    await s.shot("08b-another-not-a-backup");
    // The earlier file is still the chosen one: verifying it again leaves
    // the refusal of the other file behind.
    await restore.getByLabel("كلمة مرور النسخة").fill(THIRD);
    await restore.getByRole("button", { name: "التحقق فقط" }).click();
    await restore.getByText("النسخة سليمة ويمكن استعادتها.").waitFor(BACKEND);
    assert.equal(await refusal.count(), 0, "the refusal of the other file is gone");
  });

  s.step("restoring in place of the current data rebuilds the application on the restored panel", async () => {
    const restore = section("backup-restore");
    // The press that opens the confirmation restores nothing, also with the
    // password typed: the replacing button drawn in its place waits for its
    // own press.
    const restores = [];
    const noteRestore = (request) => {
      if (request.url().includes("/ipc/backup_restore_current")) restores.push(request.url());
    };
    page.on("request", noteRestore);
    await restore.getByLabel("كلمة مرور النسخة").fill(THIRD);
    await restore.getByRole("button", { name: "استعادة مكان البيانات الحالية…" }).click();
    await restore.getByText("ستُستبدل كل بيانات مساحة العمل الحالية ببيانات النسخة").waitFor();
    await page.waitForTimeout(500);
    page.off("request", noteRestore);
    assert.deepEqual(restores, [], "opening the confirmation sent no restore");
    assert.equal(await restore.getByLabel("كلمة مرور النسخة").inputValue(), THIRD, "the password is still there to confirm with");
    const replace = restore.getByRole("button", { name: "استبدال البيانات الحالية" });
    assert.equal(await replace.isDisabled(), false);
    await restore.getByLabel("كلمة مرور النسخة").fill("");
    assert.equal(await replace.isDisabled(), true, "no restore without a password");
    assert.equal(await restore.getByText("النسخة سليمة ويمكن استعادتها.").count(), 0, "the verify result is hidden");
    await restore.getByText("بعد الاستعادة تُفتح مساحة العمل بكلمة مرور النسخة الاحتياطية.").waitFor();
    // The recovery key brings the new-password fields; back to the password.
    await restore.getByRole("radio", { name: "مفتاح الاسترداد" }).check();
    await restore.getByLabel("كلمة المرور الجديدة", { exact: true }).waitFor();
    await s.shot("09-restore-confirmation-recovery-key");
    await restore.getByRole("radio", { name: "كلمة المرور" }).check();
    await restore.getByLabel("كلمة مرور النسخة").fill(THIRD);
    await holdAnswer("backup_restore_current");
    await restore.getByLabel("كلمة مرور النسخة").press("Enter"); // Enter restores while the confirmation is open
    await restore.locator('[data-backup-progress="opening-restored"][data-backup-step="7"]').getByText("جارٍ فتح مساحة العمل المستعادة · الخطوة 7 من 7").waitFor(BACKEND);
    await s.shot("09b-restore-progress");
    await page.getByText("استُعيدت النسخة. مساحة العمل تعرض الآن بيانات النسخة.").waitFor(BACKEND);
    await s.release("backup_restore_current");
    const panel = page.getByRole("status").filter({ hasText: "استُعيدت النسخة" });
    await panel.getByText("نسخة الأمان من البيانات السابقة").waitFor();
    await panel.getByText(/^tovren-before-restore-.*\.tovrenbak$/).waitFor();
    await panel.getByText("كلمة مرور مساحة العمل الآن هي كلمة مرور النسخة الاحتياطية.").waitFor();
    const safety = readdirSync(join(s.dataDir, "appdata", "Tovren", "workspace", "..", "Tovren Safety Backups")).filter((name) => name.endsWith(".tovrenbak"));
    assert.equal(safety.length, 1);
    await s.shot("10-restored");
  });

  s.step("the page in English, left to right, through the preferences", async () => {
    await page.getByRole("button", { name: "التفضيلات" }).click();
    await page.getByRole("switch", { name: "English" }).click();
    await page.keyboard.press("Escape");
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    await page.getByRole("heading", { name: "Restore or verify" }).waitFor();
    await page.getByText("Backup restored. The workspace now shows the backup's data.").waitFor();
    await s.shot("11-backup-tab-english");
    // A file that is not a backup, and a wrong backup password, in English.
    const restore = section("backup-restore");
    await s.queueDialog({ path: join(s.dataDir, NOT_BACKUP) });
    await restore.getByRole("button", { name: "Choose a backup file…" }).click();
    await restore.getByText("The file is not an intact Tovren backup. Choose another file: a backup is the .tovrenbak file that “Create backup…” wrote.").waitFor(BACKEND);
    const refused = restore.locator("[data-refused-choice]");
    await refused.getByText("Refused file:").waitFor();
    assert.equal(await refused.locator("[data-file-name]").innerText(), NOT_BACKUP);
    await s.shot("11-not-a-backup-english");
    await s.queueDialog({ path: join(s.dataDir, "tovren-backup.tovrenbak") });
    await restore.getByRole("button", { name: "Choose a backup file…" }).click();
    await restore.locator("[data-field=chosen-backup]").getByText("tovren-backup.tovrenbak").waitFor(BACKEND);
    await restore.getByLabel("Backup password").fill("wrong password");
    await holdAnswer("backup_verify");
    await restore.getByRole("button", { name: "Verify only" }).click();
    // Its stages in English, up to the one the wrong password stopped at.
    await restore.locator('[data-backup-progress="opening"][data-backup-step="2"]').getByText("Opening the backup with its key · Step 2 of 4").waitFor(BACKEND);
    await restore.getByRole("progressbar", { name: "Checking the backup" }).waitFor();
    await s.shot("11a-verify-progress-english");
    await restore.getByText("That is not this backup's password. A backup opens with the password the workspace had when the backup was made, or with its recovery key: choose “Recovery key” above.").waitFor(BACKEND);
    await s.shot("11b-verify-wrong-password-english");
    await s.release("backup_verify");
    // The refusal emptied the field: a second press would send no password.
    assert.equal(await restore.getByLabel("Backup password").inputValue(), "");
    assert.equal(await restore.getByRole("button", { name: "Verify only" }).isDisabled(), true, "no second try with an empty field");
    await backOff();
    await s.queueDialog({ path: join(s.dataDir, "tovren-backup.tovrenbak") });
    await section("backup-create").getByRole("button", { name: "Create backup…" }).click();
    await section("backup-create")
      .getByText("A file with that name is already there. A backup never replaces a file: choose another name.")
      .waitFor(BACKEND);
    await s.shot("11-backup-exists-english");
    await s.queueDialog({ path: join(s.dataDir, "n".repeat(250)) });
    await section("backup-create").getByRole("button", { name: "Create backup…" }).click();
    await section("backup-create")
      .getByText("The file name is too long for the disk (at most 255 bytes, its .tovrenbak extension included). Choose a shorter name.", { exact: true })
      .waitFor(BACKEND);
    await s.shot("11c-backup-name-too-long-english");
    await s.queueDialog({ path: join(deepFolder(join(s.dataDir, "deeper-english"), 3979), "backup") });
    await section("backup-create").getByRole("button", { name: "Create backup…" }).click();
    await section("backup-create")
      .getByText("The chosen folder lies too deep for a backup to be saved in it. Choose a folder nearer the top of the disk.", { exact: true })
      .waitFor(BACKEND);
    await s.shot("11d-backup-folder-too-deep-english");
    await page.locator("[data-tab=password]").click();
    await page.getByRole("heading", { name: "Lock the workspace" }).waitFor();
    await s.shot("12-password-tab-english");
    await page.getByRole("button", { name: "Preferences" }).click();
    await page.getByRole("switch", { name: "English" }).click();
    await page.keyboard.press("Escape");
    assert.deepEqual(await s.documentDir(), ["rtl", "ar"]);
  });

  s.step("deleting with a backup first: a closed save dialog deletes nothing", async () => {
    await page.getByRole("button", { name: "حذف مساحة العمل…" }).click();
    const dialog = page.getByRole("dialog", { name: "حذف مساحة العمل هذه؟" });
    await dialog.getByText("سيُحذف نهائيًا").waitFor(BACKEND);
    const submit = dialog.getByRole("button", { name: "حذف مساحة العمل", exact: true });
    assert.equal(await dialog.getByRole("checkbox", { name: /احفظ نسخة احتياطية مشفّرة أولًا/ }).isChecked(), true);
    assert.equal(await submit.isDisabled(), true);
    await dialog.getByLabel("كلمة مرور مساحة العمل").fill(THIRD);
    await dialog.getByLabel("عبارة التأكيد").fill("  احذف مساحة العمل  ");
    assert.equal(await submit.isEnabled(), true);
    await s.shot("13-delete-dialog");
    await s.queueDialog(null);
    await submit.click();
    await dialog.getByLabel("كلمة مرور مساحة العمل").waitFor();
    await page.waitForFunction(() => document.querySelector("#delete-password")?.value === "");
    assert.equal(await dialog.getByRole("alert").count(), 0, "no error and no backup note");
  });

  s.step("a wrong password after a verified backup: the backup stays, nothing is deleted", async () => {
    const dialog = page.getByRole("dialog", { name: "حذف مساحة العمل هذه؟" });
    await s.queueDialog({ path: join(s.dataDir, "before-delete.tovrenbak") });
    await dialog.getByLabel("كلمة مرور مساحة العمل").fill("wrong password");
    await dialog.getByRole("button", { name: "حذف مساحة العمل", exact: true }).click();
    await dialog.getByText(WRONG_SECRET_AR).waitFor(BACKEND);
    await dialog.getByText("حُفظت النسخة الاحتياطية المشفّرة").waitFor();
    assert.ok(existsSync(join(s.dataDir, "before-delete.tovrenbak")));
    assert.equal(await dialog.getByRole("checkbox", { name: /احفظ نسخة احتياطية مشفّرة أولًا/ }).isDisabled(), true);
    assert.equal(await dialog.getByLabel("كلمة مرور مساحة العمل").getAttribute("aria-invalid"), "true");
    await s.shot("14-delete-wrong-password");
  });

  s.step("the right password deletes the workspace and the start screen follows", async () => {
    await backOff();
    const dialog = page.getByRole("dialog", { name: "حذف مساحة العمل هذه؟" });
    await dialog.getByLabel("كلمة مرور مساحة العمل").fill(THIRD);
    await dialog.getByRole("button", { name: "حذف مساحة العمل", exact: true }).click();
    await page.getByRole("heading", { name: "أنشئ كلمة مرور لمساحة العمل" }).waitFor(BACKEND);
    assert.equal(existsSync(join(s.dataDir, "appdata", "Tovren", "workspace", "workspace.db")), false);
    assert.deepEqual(await s.documentDir(), ["rtl", "ar"]);
    await s.shot("15-deleted-start-screen");
    assert.deepEqual(s.pageErrors, []);
  });

  s.step("on the start screen, a file that is not a backup chosen after a backup is refused by its name, apart from the chosen backup's box", async () => {
    await page.getByRole("button", { name: "لديك نسخة احتياطية؟ استعدها بدل البدء من جديد" }).click();
    await page.getByRole("heading", { name: "الاستعادة من نسخة احتياطية" }).waitFor();
    await s.queueDialog({ path: join(s.dataDir, "tovren-backup.tovrenbak") });
    await page.getByRole("button", { name: "اختيار ملف نسخة احتياطية…" }).click();
    await page.locator("[data-field=chosen-backup]").getByText("tovren-backup.tovrenbak").waitFor(BACKEND);
    await s.queueDialog({ path: join(s.dataDir, NOT_BACKUP) });
    await page.getByRole("button", { name: "اختيار ملف آخر" }).click();
    const refusal = page.locator("[data-refused-choice]");
    await refusal.getByText("الملف ليس نسخة احتياطية سليمة من تورن.", { exact: false }).waitFor(BACKEND);
    await refusal.getByText("الملف المرفوض:").waitFor();
    assert.equal(await refusal.locator("[data-file-name]").innerText(), NOT_BACKUP);
    await refusal.getByText("ما زال الملف الذي اخترته قبله هو المختار.").waitFor();
    const chosenBox = page.locator("div.rounded-md", { has: page.locator("[data-field=chosen-backup]") });
    await chosenBox.getByText("tovren-backup.tovrenbak").waitFor();
    assert.equal(await chosenBox.getByRole("alert").count(), 0, "no refusal inside the chosen backup's box");
    assert.ok((await refusal.boundingBox()).y + (await refusal.boundingBox()).height <= (await chosenBox.boundingBox()).y, "the refusal stands above the box");
    await s.shot("16-first-run-not-a-backup");
    assert.deepEqual(s.pageErrors, []);
  });
});
