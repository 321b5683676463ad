// Browser test of the account scope and the committed-view error panel, in
// Chromium against the headless host. The states of the current account
// that a new workspace cannot reach (an account that cannot be read, a
// workspace that must choose its current account, previous accounts) are
// given by answering `current_account`, `accounts_catalog_page`,
// `account_choose_current` and `account_label_set` in the backend's place,
// and the account's own reads (`accounts_page`, `accounts_chain_page`,
// `statement_financial_summary`) at
// the substituted revision; everything else is the real program. Walked in Arabic, then in English:
// the account error and its retry, the choice screen with a stale choice
// and a successful one, the error panel of an account link whose catalog
// cannot be read, a previous account behind its banner, a broken link
// returning with the notice, and the label dialog's refusals, failure,
// saving and clearing. Every step saves a screenshot under
// <out>/account-scope-*.png. The previous account also shows under the
// current one, with its older activation periods (none but the latest);
// the current account, which has no statement, is shown across all
// statements with the latest statement's choice disabled.
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { BACKEND, Session, focusBecomes } from "./harness.mjs";

/** The name of the focused control (its label), or the focused element's
 * tag ("BODY" when the focus fell to the page's body). */
const actionsFocus = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent?.trim() ?? document.activeElement?.tagName;

const s = new Session("account-scope");
let page;

const FIRST = 3;
const SECOND = 8;
const summary = (id, role, change = {}) => ({
  account_id: id,
  account: `ACC-${id}`,
  label: null,
  role,
  latest_balance: { available: true, amount: "123456", raw: "1234.56", transaction_number: `410000${id}`, timestamp: "2024-03-05 09:07" },
  transaction_history: { first_timestamp: "2024-03-01 08:00", last_timestamp: "2024-03-05 09:07" },
  latest_activation_period: {
    activation_id: 1,
    account_id: id,
    previous_activation_id: null,
    kind: "FirstImport",
    import_id: 1,
    activated_at: "2024-03-05T09:10:00.000+02:00",
    ended_at: null,
    reconstructed: false,
  },
  ...change,
});
// The second account's balance cell was empty in its file.
const noBalance = { available: false, amount: null, raw: "؟", transaction_number: "4100099", timestamp: "2024-02-01 10:00" };
const view = (revision, head, choiceRequired = false) => ({ ok: { revision, choice_required: choiceRequired, head, legacy_choice: null } });
const viewError = (code) => ({ error: { code, message: "The workspace query could not be completed." } });
const page0 = (revision, rows) => ({ ok: { rows, count: rows.length, revision, next_offset: null } });

// What the substituted commands answer now, and what the page asked of them.
const backend = { account: viewError("WORKSPACE_BUSY"), catalog: null, choose: null, label: null };
const asked = { account: 0, choose: [], label: [], periods: [] };

const main = () => page.getByRole("main");
const accountCard = () => page.locator("[data-account]");
const openHistory = () => accountCard().locator("[data-disclosure=history] summary").click();

/** The accounts page of the substituted current account, at its view's revision. */
function accountsPage() {
  const view = backend.account?.ok;
  if (!view?.head) return undefined;
  const figures = { count: 0, amount: "0", total: "0", total_present: 0, fee: "0", fee_present: 0 };
  const row = { ...view.head, credit: figures, debit: figures, chain: { entries: 0, breaks: 0 } };
  return { ok: { rows: [row], count: 1, cross_account: false, cross_account_totals: null, has_stale: false, revision: view.revision, next_offset: null } };
}

/** The statement summary of the substituted current account, which has no
 * statement yet, at the view's revision. */
function statementSummary() {
  const view = backend.account?.ok;
  if (!view?.head) return undefined;
  const none = { amount: null, present: 0 };
  return {
    ok: {
      revision: view.revision, cumulative: false, latest_statement: null, statement: null,
      incoming: { count: 0, amount: "0" }, outgoing: { count: 0, amount: "0" },
      opening_balance: null, closing_balance: null, fees: none, commissions: [none, none, none, none],
      commission_total: null, balance_evidence_complete: true,
    },
  };
}

/** The (empty) chain of any substituted account, at the view's revision. */
function chainPage(args) {
  const view = backend.account?.ok;
  const row = (backend.catalog?.ok?.rows ?? []).find((candidate) => candidate.account_id === args.accountId);
  if (!view || !row) return undefined;
  return { ok: { account_id: row.account_id, account: row.account, label: row.label, rows: [], count: 0, entries: 0, breaks: 0, breaks_only: args.breaksOnly, revision: view.revision, next_offset: null } };
}

describe("the account scope in the browser", { concurrency: false }, () => {
  before(async () => {
    await s.start();
    page = s.page;
    await s.answer("current_account", () => {
      asked.account += 1;
      return backend.account;
    });
    await s.answer("accounts_catalog_page", () => backend.catalog);
    await s.answer("account_choose_current", (args) => {
      asked.choose.push(args);
      return backend.choose;
    });
    await s.answer("account_label_set", (args) => {
      asked.label.push(args);
      return backend.label;
    });
    await s.answer("accounts_page", () => accountsPage());
    await s.answer("statement_financial_summary", () => statementSummary());
    await s.answer("accounts_chain_page", (args) => chainPage(args));
    await s.answer("account_activation_periods_page", (args) => {
      asked.periods.push(args);
      const row = (backend.catalog?.ok?.rows ?? []).find((candidate) => candidate.account_id === args.accountId);
      return { ok: { account_id: args.accountId, rows: [row.latest_activation_period], count: 1, revision: backend.catalog.ok.revision, next_offset: null } };
    });
  });
  after(() => s.stop());

  s.step("an account that cannot be read shows the account error with the busy message; Retry reads it again", async () => {
    await s.createWorkspace("correct horse 7", join(s.dataDir, "kit.txt"));
    await s.areaLink("الحسابات").click();
    await main().getByText("تعذّر تحميل الحساب. أعد المحاولة قبل عرض البيانات المالية.").waitFor(BACKEND);
    await main().getByText("مساحة العمل مشغولة بعملية أخرى. حاول مجددًا بعد لحظة.").waitFor();
    assert.equal(asked.account, 4, "the read was retried three times while busy");
    await s.shot("01-account-error");
    backend.account = view("3", null, true);
    backend.catalog = page0("3", [summary(FIRST, "Legacy"), summary(SECOND, "Legacy", { latest_balance: noBalance, label: "المحل" })]);
    await main().getByRole("button", { name: "إعادة المحاولة" }).click();
    await main().getByRole("heading", { name: "اختر الحساب الحالي" }).waitFor();
  });

  s.step("the choice screen lists every account with its balance and history", async () => {
    await main().getByText("اختر الحساب الذي تعمل به الآن. الحسابات الأخرى تبقى سجلًا ولا تُحذف.").waitFor();
    assert.equal(await main().getByRole("radio").count(), 2);
    await main().getByRole("radio", { name: "المحل" }).waitFor();
    await main().getByText("₪ 1,234.56").waitFor();
    await main().getByText("غير متاح: كانت خلية الرصيد في الملف المصدر فارغة.").waitFor();
    await main().getByText("خلية المصدر:").waitFor();
    assert.equal(await main().getByRole("button", { name: "اعتماد الحساب الحالي" }).isDisabled(), true);
    await s.shot("02-choice");
  });

  s.step("a stale choice says the workspace changed; Try again reads the account again", async () => {
    backend.choose = viewError("ACCOUNT_CHOICE_STALE");
    await main().getByRole("radio", { name: `ACC-${FIRST}` }).check();
    await main().getByRole("button", { name: "اعتماد الحساب الحالي" }).click();
    await main().getByText("تغيّرت بيانات مساحة العمل. راجع الحسابات ثم اختر من جديد.").waitFor();
    assert.deepEqual(asked.choose, [{ accountId: FIRST, expectedRevision: "3" }]);
    await s.shot("03-choice-stale");
    backend.account = view("4", null, true);
    backend.catalog = page0("4", [summary(FIRST, "Legacy"), summary(SECOND, "Legacy", { latest_balance: noBalance, label: "المحل" })]);
    const before = asked.account;
    await main().getByRole("button", { name: "حاول مجددًا" }).click();
    await main().getByRole("radio", { name: "المحل" }).waitFor();
    assert.equal(asked.account, before + 1);
    assert.equal(await main().getByText("تغيّرت بيانات مساحة العمل").count(), 0);
  });

  s.step("a choice that holds reads the current account again and shows it", async () => {
    backend.choose = { ok: { account_id: SECOND, activation_id: 1, activated_at: "2024-03-06T10:00:00.000+02:00", revision: "5", already_chosen: false } };
    backend.account = view("5", summary(SECOND, "Current", { latest_balance: noBalance, label: "المحل" }));
    // The catalog at the new revision, as the backend would give it.
    backend.catalog = page0("5", [summary(FIRST, "Previous"), summary(SECOND, "Current", { latest_balance: noBalance, label: "المحل" })]);
    const before = asked.account;
    await main().getByRole("radio", { name: "المحل" }).check();
    await main().getByRole("button", { name: "اعتماد الحساب الحالي" }).click();
    await accountCard().getByRole("heading", { name: "المحل" }).waitFor();
    assert.deepEqual(asked.choose[1], { accountId: SECOND, expectedRevision: "4" });
    assert.equal(asked.account, before + 1);
    await accountCard().getByText("حالي", { exact: true }).waitFor();
    await openHistory();
    await accountCard().getByText("فترة كونه الحساب الحالي").waitFor();
    await accountCard().getByText("05/03/2024 09:10").waitFor();
    await accountCard().getByText("مستمرة").waitFor();
    await accountCard().getByText("سجل الحركات").waitFor();
    // Without a statement the page is on the account across all statements.
    assert.equal(await main().getByRole("button", { name: "آخر كشف مستورد" }).isDisabled(), true);
    assert.equal(await main().getByRole("button", { name: "إجمالي الحساب عبر جميع الكشوف" }).getAttribute("aria-pressed"), "true");
    assert.equal(await main().locator("[data-statement-card]").count(), 0);
    await s.shot("04-current-account");
  });

  s.step("a link whose catalog cannot be read shows the error panel on the Account page; Try again shows the previous account", async () => {
    backend.catalog = viewError("PERSISTENCE_UNAVAILABLE");
    await page.evaluate((id) => (window.location.hash = `#/accounts/${id}`), FIRST);
    await main().getByRole("heading", { name: "الحساب", level: 1 }).waitFor();
    const panel = main().locator("[data-error-panel]");
    await panel.getByText("تعذّر التحميل. حاول مجددًا، وأعد تشغيل التطبيق إن تكرر ذلك.").waitFor(BACKEND);
    assert.equal(await panel.getAttribute("role"), "alert");
    await panel.getByText("تفاصيل تقنية").click();
    await panel.getByText("الرمز").waitFor();
    assert.equal(await panel.locator("[data-field=error-code]").textContent(), "PERSISTENCE_UNAVAILABLE");
    await s.shot("05-error-panel");
    backend.catalog = page0("5", [summary(FIRST, "Previous"), summary(SECOND, "Current", { latest_balance: noBalance, label: "المحل" })]);
    await panel.getByRole("button", { name: "حاول مجددًا" }).click();
    await main().getByText("تعرض حركات حساب سابق").waitFor();
    await main().getByRole("heading", { name: `تسلسل الرصيد · ACC-${FIRST}`, level: 1 }).waitFor();
    assert.equal(await main().getByRole("button", { name: "خيارات الحساب" }).count(), 0, "only the current account is named");
    await s.shot("06-previous-account");
  });

  s.step("a link that names no previous account returns to the current account with the notice", async () => {
    await page.evaluate(() => (window.location.hash = "#/accounts/007"));
    await main().getByText("هذا الرابط لا يشير إلى حساب سابق صالح. تم الرجوع إلى الحساب الحالي.").waitFor();
    await s.routeBecomes("#/accounts");
    await accountCard().getByRole("heading", { name: "المحل" }).waitFor();
    await s.shot("07-invalid-link");
    // The previous account under the current one: its only period is the
    // latest, so its older periods are none.
    await main().locator("[data-previous-accounts] summary").click();
    const earlier = main().locator(`[data-earlier-account="${FIRST}"]`);
    await earlier.getByText("سابق", { exact: true }).waitFor();
    await earlier.getByRole("button", { name: "فترات أقدم" }).click();
    await earlier.locator(`[data-older-periods="${FIRST}"]`).getByText("—", { exact: true }).waitFor();
    assert.deepEqual(asked.periods, [{ accountId: FIRST, page: { offset: 0, limit: 10, revision: "5" } }]);
    assert.equal(await earlier.getByRole("link", { name: `ACC-${FIRST} (سجل الحركات)` }).getAttribute("href"), `#/transactions?account=${FIRST}`);
    await s.shot("07b-previous-accounts");
    await main().getByRole("button", { name: "تجاهل" }).click();
    assert.equal(await main().getByText("هذا الرابط لا يشير").count(), 0);
    // The current account's own id shows its chain, without a notice.
    await page.evaluate((id) => (window.location.hash = `#/accounts/${id}`), SECOND);
    await main().getByRole("heading", { name: "تسلسل الرصيد · المحل", level: 1 }).waitFor();
    await s.routeBecomes(`#/accounts/${SECOND}`);
    assert.equal(await main().getByText("هذا الرابط لا يشير").count(), 0);
    await main().getByRole("link", { name: "العودة إلى الحسابات" }).click();
    await accountCard().getByRole("heading", { name: "المحل" }).waitFor();
  });

  s.step("the label dialog refuses 65 characters and a blank name with its text and sends nothing", async () => {
    await main().getByRole("button", { name: "خيارات الحساب" }).click();
    await page.getByRole("menuitem", { name: "تسمية" }).click();
    const dialog = page.getByRole("dialog", { name: "سمِّ هذا الحساب" });
    await dialog.getByText("اسم للعرض فقط. تبقى الملفات والصادرات والمطابقة على الاسم المستورد.").waitFor();
    const field = dialog.getByLabel("الاسم المعروض");
    assert.equal(await field.inputValue(), "المحل");
    await field.fill("ب".repeat(65));
    await dialog.getByRole("button", { name: "حفظ" }).click();
    await dialog.getByText("استخدم من حرف إلى 64 حرفًا.").waitFor();
    await s.shot("08-label-too-long");
    await field.fill("    ");
    assert.equal(await dialog.getByText("استخدم من حرف إلى 64 حرفًا.").count(), 0, "typing clears the message");
    await field.press("Enter");
    await dialog.getByText("استخدم من حرف إلى 64 حرفًا.").waitFor();
    assert.deepEqual(asked.label, []);
  });

  s.step("a busy workspace keeps the dialog with its message; a saved name and a cleared one show on the account", async () => {
    const dialog = page.getByRole("dialog", { name: "سمِّ هذا الحساب" });
    const field = dialog.getByLabel("الاسم المعروض");
    backend.label = viewError("WORKSPACE_BUSY");
    await field.fill("  الادخار ");
    await dialog.getByRole("button", { name: "حفظ" }).click();
    await dialog.getByText("مساحة العمل مشغولة بعملية أخرى. حاول مجددًا بعد لحظة.").waitFor();
    assert.deepEqual(asked.label, [{ accountId: SECOND, label: "  الادخار " }], "the text is sent as typed");
    await s.shot("09-label-busy");

    backend.label = { ok: { account_id: SECOND, label: "الادخار" } };
    backend.account = view("6", summary(SECOND, "Current", { latest_balance: noBalance, label: "الادخار" }));
    await dialog.getByRole("button", { name: "حفظ" }).click();
    await dialog.waitFor({ state: "detached" });
    await accountCard().getByRole("heading", { name: "الادخار" }).waitFor();
    // The menu's item that opened the dialog is gone: the focus is back on
    // the menu's button, not on the page's body.
    await focusBecomes(page, actionsFocus, "خيارات الحساب", "the focus after the rename");
    await s.shot("10-labelled");

    backend.label = { ok: { account_id: SECOND, label: null } };
    backend.account = view("7", summary(SECOND, "Current", { latest_balance: noBalance }));
    await main().getByRole("button", { name: "خيارات الحساب" }).click();
    await page.getByRole("menuitem", { name: "تسمية" }).click();
    await dialog.getByText("الادخار", { exact: true }).waitFor(); // the current label above the field
    await dialog.getByRole("button", { name: "مسح الاسم" }).click();
    await dialog.waitFor({ state: "detached" });
    await focusBecomes(page, actionsFocus, "خيارات الحساب", "the focus after clearing the name");
    assert.deepEqual(asked.label.at(-1), { accountId: SECOND, label: null });
    await accountCard().getByRole("heading", { name: `ACC-${SECOND}` }).waitFor();
  });

  s.step("in English, left to right: the account error, the choice, the error panel and the label dialog", async () => {
    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["ltr", "en"]);
    backend.account = viewError("WORKSPACE_BUSY");
    await page.evaluate(() => (window.location.hash = "#/accounts"));
    await page.reload();
    await main().getByText("The account could not be loaded. Retry before viewing financial data.").waitFor(BACKEND);
    await main().getByText("The workspace is busy with another operation. Try again in a moment.").waitFor();
    await s.shot("11-en-account-error");

    backend.account = view("7", null, true);
    backend.catalog = page0("7", [summary(FIRST, "Legacy"), summary(SECOND, "Legacy", { latest_balance: noBalance })]);
    await main().getByRole("button", { name: "Retry" }).click();
    await main().getByRole("heading", { name: "Choose the current account" }).waitFor();
    await main().getByText("Unavailable: the balance cell in the source file was empty.").waitFor();
    await s.shot("12-en-choice");

    backend.choose = { ok: { account_id: SECOND, activation_id: 1, activated_at: "2024-03-06T10:00:00.000+02:00", revision: "8", already_chosen: false } };
    backend.account = view("8", summary(SECOND, "Current", { latest_balance: noBalance }));
    await main().getByRole("radio", { name: `ACC-${SECOND}` }).check();
    await main().getByRole("button", { name: "Confirm current account" }).click();
    await accountCard().getByText("Last recorded balance").waitFor();
    await openHistory();
    await accountCard().getByText("Period as current account").waitFor();
    await s.shot("13-en-current-account");

    await main().getByRole("button", { name: "Account actions" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const dialog = page.getByRole("dialog", { name: "Name this account" });
    await dialog.getByLabel("Display name").fill("x".repeat(65));
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByText("Use 1 to 64 characters.").waitFor();
    await dialog.getByText("Up to 64 characters.").waitFor();
    await s.shot("14-en-label-too-long");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await focusBecomes(page, actionsFocus, "Account actions", "the focus after the rename dialog");

    backend.catalog = viewError("RESPONSE_TOO_LARGE");
    await page.evaluate((id) => (window.location.hash = `#/accounts/${id}`), FIRST);
    const panel = main().locator("[data-error-panel]");
    await panel.getByText("There are too many results to show. Narrow the scope and try again.").waitFor();
    await panel.getByText("Technical details").click();
    assert.equal(await panel.locator("[data-field=error-code]").textContent(), "RESPONSE_TOO_LARGE");
    await main().getByRole("heading", { name: "Account", level: 1 }).waitFor();
    await s.shot("15-en-error-panel");

    await s.switchLanguage();
    assert.deepEqual(await s.documentDir(), ["rtl", "ar"]);
    assert.deepEqual(s.pageErrors, []);
  });
});
