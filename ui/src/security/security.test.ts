import { describe, expect, it } from "vitest";
import { deferred } from "../testing/fakes";
import { parseBackupProgress } from "./BackupProgress";
import { submitSecurityForm, SubmissionStep } from "./formSubmission";
import { gateView } from "./gate";
import { passwordRules, utf8Length } from "./passwordRules";
import { phraseMatches } from "./phrase";
import { folderRefusal, normalizeSecurityError, securityMessage, shellWord, throttleSeconds } from "./securityErrors";
import { parseUnlockProgress } from "./UnlockProgress";

describe("password rules", () => {
  it.each([
    ["", "", { length: false, limit: true, touched: false, mismatch: false, ok: false }],
    ["abcde", "abcde", { length: false, limit: true, touched: true, mismatch: false, ok: false }],
    ["abcdef", "", { length: true, limit: true, touched: true, mismatch: false, ok: false }],
    ["abcdef", "abcdef", { length: true, limit: true, touched: true, mismatch: false, ok: true }],
    ["abcdef", "abcdeg", { length: true, limit: true, touched: true, mismatch: true, ok: false }],
    // five letters and one character outside the BMP: six code points
    ["abcde\u{1F600}", "abcde\u{1F600}", { length: true, limit: true, touched: true, mismatch: false, ok: true }],
    // three BMP letters and one astral character: four code points, five UTF-16 units
    ["abc\u{1F600}", "abc\u{1F600}", { length: false, limit: true, touched: true, mismatch: false, ok: false }],
    // a confirmation typed before the password shows the mismatch at once
    ["", "x", { length: false, limit: true, touched: false, mismatch: true, ok: false }],
  ])("%j / %j", (password, confirmation, expected) => {
    expect(passwordRules(password, confirmation)).toEqual(expected);
  });

  // The limit is the backend's, 4,096 bytes of UTF-8: 4,096 Latin letters,
  // 2,048 Arabic ones (two bytes each), 1,024 characters outside the BMP.
  it.each([
    ["4,096 Latin letters", true, "a".repeat(4096)],
    ["4,097 Latin letters", false, "a".repeat(4097)],
    ["2,048 Arabic letters", true, "ب".repeat(2048)],
    ["2,049 Arabic letters", false, "ب".repeat(2049)],
    ["2,047 Arabic letters and 2 Latin ones", true, "ب".repeat(2047) + "ab"],
    ["2,047 Arabic letters and 3 Latin ones", false, "ب".repeat(2047) + "abc"],
    ["1,024 characters outside the BMP", true, "\u{1F600}".repeat(1024)],
    ["1,024 characters outside the BMP and a letter", false, "\u{1F600}".repeat(1024) + "a"],
    ["1,365 characters of three bytes and a letter", true, "\u20AC".repeat(1365) + "a"],
    ["1,365 characters of three bytes and two letters", false, "\u20AC".repeat(1365) + "ab"],
  ])("%s: within the limit %s", (_label, within, password) => {
    const rules = passwordRules(password, password);
    expect(rules.limit).toBe(within);
    expect(rules.ok).toBe(within);
  });

  it("counts the bytes of the UTF-8 form the text is sent as", () => {
    for (const text of ["", "abc", "كلمة مرور", "\u20AC\u{1F600}x", "a\uD800b", "\uDC00"]) {
      expect(utf8Length(text), JSON.stringify(text)).toBe(new TextEncoder().encode(text).length);
    }
  });
});

describe("security errors", () => {
  it.each([
    [{ code: "THROTTLED", retry_after_ms: 1 }, 1],
    [{ code: "THROTTLED", retry_after_ms: 2500 }, 3],
    [{ code: "THROTTLED", retry_after_ms: 0 }, 1],
    [{ code: "THROTTLED" }, 30],
    [{ code: "THROTTLED", retry_after_ms: -5 }, 30],
  ])("THROTTLED %j waits %i seconds", (body, seconds) => {
    const error = normalizeSecurityError(body);
    expect(throttleSeconds(error.retry_after_ms)).toBe(seconds);
    expect(securityMessage(error, "en")).toBe(`Too many attempts. Wait ${seconds} ${seconds === 1 ? "second" : "seconds"} and try again.`);
  });

  it.each([[{ code: "NOPE" }], [{ code: 3 }], ["WRONG_SECRET"], [null], [new Error("x")]])("%j becomes INTERNAL", (body) => {
    expect(normalizeSecurityError(body)).toEqual({ code: "INTERNAL" });
  });

  it("keeps a known code and drops retry_after_ms from other codes", () => {
    expect(normalizeSecurityError({ code: "WRONG_SECRET", retry_after_ms: 5 })).toEqual({ code: "WRONG_SECRET" });
    expect(securityMessage({ code: "WRONG_SECRET" }, "ar")).toBe("البيانات المدخلة غير صحيحة. حاول مرة أخرى.");
    // A backup's existing destination has its own message, not INTERNAL's "try again".
    expect(normalizeSecurityError({ code: "BACKUP_DESTINATION_EXISTS" })).toEqual({ code: "BACKUP_DESTINATION_EXISTS" });
    expect(securityMessage({ code: "BACKUP_DESTINATION_EXISTS" }, "en")).toContain("choose another name");
  });

  it("keeps the name of a refused backup file, and no empty or other name", () => {
    expect(normalizeSecurityError({ code: "BACKUP_INVALID", file_name: "كشف آذار.xlsx" })).toEqual({ code: "BACKUP_INVALID", file_name: "كشف آذار.xlsx" });
    expect(normalizeSecurityError({ code: "BACKUP_INVALID", file_name: "" })).toEqual({ code: "BACKUP_INVALID" });
    expect(normalizeSecurityError({ code: "BACKUP_INVALID", file_name: 7 })).toEqual({ code: "BACKUP_INVALID" });
  });

  // A backup's destination the disk cannot take says why, by its detail, in
  // both languages; a detail of no other code, or one not known, is dropped
  // to the code's own message.
  it.each([
    ["name_too_long", "en", /^The file name is too long for the disk \(at most 255 bytes, its \.tovrenbak extension included\)\. Choose a shorter name\.$/],
    ["name_too_long", "ar", /^اسم الملف أطول مما يقبله القرص \(255 بايت على الأكثر مع امتداده\)\. اختر اسمًا أقصر\.$/],
    ["path_too_long", "en", /^The chosen folder lies too deep for a backup/],
    ["path_too_long", "ar", /^المجلد المختار عميق جدًا فلا يمكن حفظ النسخة الاحتياطية فيه\./],
    ["name_not_text", "en", /readable characters\.$/],
    ["name_not_text", "ar", /بأحرف مقروءة\.$/],
    ["something new", "en", /^The chosen file name or folder cannot be used for a backup\. Choose another name or folder\.$/],
    ["something new", "ar", /^لا يمكن استخدام اسم الملف أو المجلد المختار للنسخة الاحتياطية\. اختر اسمًا أو مجلدًا آخر\.$/],
  ] as const)("BACKUP_DESTINATION_UNSUPPORTED %s in %s names what the name lacks", (detail, language, expected) => {
    const error = normalizeSecurityError({ code: "BACKUP_DESTINATION_UNSUPPORTED", detail });
    expect(error).toEqual({ code: "BACKUP_DESTINATION_UNSUPPORTED", detail });
    expect(securityMessage(error, language)).toMatch(expected);
    expect(securityMessage(error, language)).not.toBe(securityMessage({ code: "INTERNAL" }, language));
  });

  // A workspace folder too deep for the workspace's files is told in words in
  // both languages, with its detail or without, never as the unexpected error.
  it.each([
    ["en", /^The folder where Tovren keeps its data lies too deep on the disk for a workspace: .* Nothing was changed\. Move that folder nearer the top of the disk, then try again\.$/],
    ["ar", /^المجلد الذي يحفظ فيه تورن بياناته عميق جدًا على القرص فلا يتسع لمساحة عمل: .* لم يتغير أي شيء\. انقل هذا المجلد إلى مكان أقرب إلى أعلى القرص ثم حاول مرة أخرى\.$/],
  ] as const)("WORKSPACE_PATH_UNSUPPORTED in %s says the folder lies too deep", (language, expected) => {
    const error = normalizeSecurityError({ code: "WORKSPACE_PATH_UNSUPPORTED", detail: "path_too_long" });
    expect(error.code).toBe("WORKSPACE_PATH_UNSUPPORTED");
    expect(securityMessage(error, language)).toMatch(expected);
    expect(securityMessage({ code: "WORKSPACE_PATH_UNSUPPORTED" }, language)).toBe(securityMessage(error, language));
  });

  // A folder of Tovren's own that was not used is named, with why and the
  // command that puts it right, in both languages; as one text the folder
  // and the command read left to right inside the Arabic sentence.
  it.each([
    [
      "writable_by_others",
      "en",
      "Other users of this computer can change a folder where Tovren keeps its data, or what it holds, so Tovren did not use it:",
      "Take their write access away, for example with this command in a terminal, then try again:",
      "chmod -R go-w '/home/سارة/.local/share/Tovren/anchors'",
    ],
    [
      "owned_by_another_user",
      "en",
      "A folder where Tovren keeps its data, or something in it, belongs to another user of this computer, so Tovren did not use it:",
      "Give it and everything in it to your user, for example with this command in a terminal, then try again:",
      `sudo chown -R "$USER" '/home/سارة/.local/share/Tovren/anchors'`,
    ],
    [
      "writable_by_others",
      "ar",
      "يستطيع مستخدمون آخرون على هذا الجهاز تغيير مجلد يحفظ فيه تورن بياناته، أو تغيير ما فيه، لذلك لم يستخدمه تورن:",
      "امنع عنهم الكتابة فيه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      "chmod -R go-w '/home/سارة/.local/share/Tovren/anchors'",
    ],
    [
      "owned_by_another_user",
      "ar",
      "يملك مستخدم آخر على هذا الجهاز مجلدًا يحفظ فيه تورن بياناته، أو شيئًا مما فيه، لذلك لم يستخدمه تورن:",
      "اجعله هو وكل ما فيه ملكًا لمستخدمك، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      `sudo chown -R "$USER" '/home/سارة/.local/share/Tovren/anchors'`,
    ],
    [
      "not_writable",
      "en",
      "Tovren cannot write to the folder where it keeps its data, so it did not use it:",
      "Give your user write access to it, for example with this command in a terminal, then try again:",
      "chmod 700 '/home/سارة/.local/share/Tovren/anchors'",
    ],
    [
      "not_writable",
      "ar",
      "لا يستطيع تورن الكتابة في المجلد الذي يحفظ فيه بياناته، لذلك لم يستخدمه:",
      "امنح مستخدمك حق الكتابة فيه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      "chmod 700 '/home/سارة/.local/share/Tovren/anchors'",
    ],
    [
      "link",
      "en",
      "A folder or file where Tovren keeps its data is a link to another place, and Tovren does not follow links it did not make, so it did not use it:",
      "Put what the link points to in its place, for example with this command in a terminal, then try again:",
      `target="$(readlink -f -- '/home/سارة/.local/share/Tovren/anchors')" && rm -- '/home/سارة/.local/share/Tovren/anchors' && mv -- "$target" '/home/سارة/.local/share/Tovren/anchors'`,
    ],
    [
      "link",
      "ar",
      "أحد المجلدات أو الملفات التي يحفظ فيها تورن بياناته رابط إلى مكان آخر، وتورن لا يتبع رابطًا لم ينشئه، لذلك لم يستخدمه:",
      "ضع مكان الرابط ما يشير إليه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      `target="$(readlink -f -- '/home/سارة/.local/share/Tovren/anchors')" && rm -- '/home/سارة/.local/share/Tovren/anchors' && mv -- "$target" '/home/سارة/.local/share/Tovren/anchors'`,
    ],
    [
      "wrong_kind",
      "en",
      "Where Tovren keeps a folder of its data there is a file, or where it keeps a file there is a folder or something else that is not an ordinary file (a named pipe, for example), so Tovren did not use it:",
      "Move it out of the way, for example with this command in a terminal, then try again:",
      "mv -- '/home/سارة/.local/share/Tovren/anchors' '/home/سارة/.local/share/anchors.moved'",
    ],
    [
      "wrong_kind",
      "ar",
      "في مكان مجلد يحفظ فيه تورن بياناته ملف، أو في مكان ملف من ملفاته مجلد أو شيء آخر ليس ملفًا عاديًا (أنبوب مسمّى مثلًا)، لذلك لم يستخدمه تورن:",
      "انقله من مكانه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      "mv -- '/home/سارة/.local/share/Tovren/anchors' '/home/سارة/.local/share/anchors.moved'",
    ],
  ] as const)("ANCHOR_ROOT_UNPROTECTED %s in %s names the folder and what to do", (detail, language, lead, action, command) => {
    const folder = "/home/سارة/.local/share/Tovren/anchors";
    const error = normalizeSecurityError({ code: "ANCHOR_ROOT_UNPROTECTED", detail, folder });
    expect(error).toEqual({ code: "ANCHOR_ROOT_UNPROTECTED", detail, folder });
    expect(folderRefusal(error, language)).toEqual({ lead, folder, action, command });
    const ltr = (text: string) => (language === "ar" ? `\u2066${text}\u2069` : text);
    expect(securityMessage(error, language)).toBe(`${lead} ${ltr(folder)} ${action} ${ltr(command)}`);
    // Without the folder, or for a reason not known, the code's own words,
    // never the unexpected error's.
    for (const partial of [{ code: "ANCHOR_ROOT_UNPROTECTED", detail }, { code: "ANCHOR_ROOT_UNPROTECTED", detail: "new", folder }]) {
      const refusal = normalizeSecurityError(partial);
      expect(folderRefusal(refusal, language)).toBeUndefined();
      expect(securityMessage(refusal, language)).toBe(securityMessage({ code: "ANCHOR_ROOT_UNPROTECTED" }, language));
      expect(securityMessage(refusal, language)).not.toBe(securityMessage({ code: "INTERNAL" }, language));
    }
  });

  it.each([
    ["link", "en", "folder or file", `target="$(readlink -f -- '/home/سارة/.local/share/Tovren/workspace/workspace.db')" && rm -- '/home/سارة/.local/share/Tovren/workspace/workspace.db' && mv -- "$target" '/home/سارة/.local/share/Tovren/workspace/workspace.db'`],
    ["link", "ar", "الملفات", `target="$(readlink -f -- '/home/سارة/.local/share/Tovren/workspace/workspace.db')" && rm -- '/home/سارة/.local/share/Tovren/workspace/workspace.db' && mv -- "$target" '/home/سارة/.local/share/Tovren/workspace/workspace.db'`],
    ["wrong_kind", "en", "named pipe", "mv -- '/home/سارة/.local/share/Tovren/workspace/workspace.keymeta' '/home/سارة/.local/share/Tovren/workspace.keymeta.moved'"],
    ["wrong_kind", "ar", "أنبوب مسمّى", "mv -- '/home/سارة/.local/share/Tovren/workspace/workspace.keymeta' '/home/سارة/.local/share/Tovren/workspace.keymeta.moved'"],
  ] as const)("ANCHOR_ROOT_UNPROTECTED %s in %s names a file of Tovren's own as a file", (detail, language, words, command) => {
    // A link, a folder or a named pipe where a file belongs: the refusal
    // names the file itself and says that a file belongs there; what stands
    // there is moved out of the workspace folder, where a name beginning as
    // the key metadata's would stand in the way in its turn.
    const file = `/home/سارة/.local/share/Tovren/workspace/${detail === "link" ? "workspace.db" : "workspace.keymeta"}`;
    const refusal = folderRefusal(normalizeSecurityError({ code: "ANCHOR_ROOT_UNPROTECTED", detail, folder: file }), language);
    expect(refusal?.folder).toBe(file);
    expect(refusal?.lead).toContain(words);
    expect(refusal?.command).toBe(command);
  });

  it("quotes the folder in its command as one word the shell expands nothing of", () => {
    const folder = `/home/o'brien/$(rm -rf ~)/\`id\`/"Tovren"/anchors`;
    const refusal = folderRefusal({ code: "ANCHOR_ROOT_UNPROTECTED", detail: "owned_by_another_user", folder }, "en");
    expect(refusal?.folder).toBe(folder);
    expect(refusal?.command).toBe(`sudo chown -R "$USER" '/home/o'\\''brien/$(rm -rf ~)/\`id\`/"Tovren"/anchors'`);
    // A link's target is read by the shell into a variable: the link itself
    // is the only text of the disk in the command, each time one word.
    const word = `'/home/o'\\''brien/$(rm -rf ~)/\`id\`/"Tovren"/anchors'`;
    expect(folderRefusal({ code: "ANCHOR_ROOT_UNPROTECTED", detail: "link", folder }, "en")?.command).toBe(
      `target="$(readlink -f -- ${word})" && rm -- ${word} && mv -- "$target" ${word}`,
    );
    expect(folderRefusal({ code: "ANCHOR_ROOT_UNPROTECTED", detail: "wrong_kind", folder }, "en")?.command).toBe(
      `mv -- ${word} '/home/o'\\''brien/$(rm -rf ~)/\`id\`/anchors.moved'`,
    );
    expect(shellWord("")).toBe("''");
    expect(shellWord("it's")).toBe(`'it'\\''s'`);
  });

  it("reads a folder only where a refusal names one", () => {
    expect(normalizeSecurityError({ code: "INTERNAL", folder: "/x" })).toEqual({ code: "INTERNAL" });
    expect(normalizeSecurityError({ code: "ANCHOR_ROOT_UNPROTECTED", folder: 7 })).toEqual({ code: "ANCHOR_ROOT_UNPROTECTED" });
    expect(normalizeSecurityError({ code: "ANCHOR_ROOT_UNPROTECTED", folder: "" })).toEqual({ code: "ANCHOR_ROOT_UNPROTECTED" });
  });

  it("reads a detail only where it means something", () => {
    expect(normalizeSecurityError({ code: "BACKUP_DESTINATION_UNSUPPORTED", detail: 7 })).toEqual({ code: "BACKUP_DESTINATION_UNSUPPORTED" });
    expect(normalizeSecurityError({ code: "INTERNAL", detail: "name_too_long" })).toEqual({ code: "INTERNAL" });
    expect(securityMessage({ code: "INTERNAL", detail: "name_too_long" }, "en")).toBe(securityMessage({ code: "INTERNAL" }, "en"));
  });

  // A wrong secret names what was asked for and the way on; other codes
  // keep their message whatever the form.
  it.each([
    ["unlock-password", "en", /^That is not the workspace's password\..*“Forgot your password\?”.*recovery key/],
    ["unlock-password", "ar", /^كلمة المرور هذه ليست كلمة مرور مساحة العمل\..*«نسيت كلمة المرور؟».*مفتاح الاسترداد/],
    ["unlock-key", "en", /^That recovery key does not open this workspace\./],
    ["backup-password", "en", /^That is not this backup's password\..*“Recovery key”/],
    ["backup-password", "ar", /^هذه ليست كلمة مرور النسخة\..*«مفتاح الاسترداد»/],
    ["backup-key", "ar", /^مفتاح الاسترداد هذا لا يفتح النسخة\./],
  ] as const)("WRONG_SECRET in %s (%s)", (secret, language, expected) => {
    expect(securityMessage({ code: "WRONG_SECRET" }, language, secret)).toMatch(expected);
    expect(securityMessage({ code: "BUSY" }, language, secret)).toBe(securityMessage({ code: "BUSY" }, language));
  });

  it("says which file a backup is when a file is not one", () => {
    expect(securityMessage({ code: "BACKUP_INVALID" }, "en")).toBe("The file is not an intact Tovren backup. Choose another file: a backup is the .tovrenbak file that “Create backup…” wrote.");
    expect(securityMessage({ code: "BACKUP_INVALID" }, "ar", "backup-password")).toMatch(/^الملف ليس نسخة احتياطية سليمة من تورن\. اختر ملفًا آخر/);
  });
});

describe("backup progress", () => {
  it.each([
    [{ operation: "create", stage: "copying", step: 2, steps: 5 }, { operation: "create", stage: "copying", step: 2, steps: 5 }],
    [{ operation: "restore", stage: "opening-restored", step: 7, steps: 7 }, { operation: "restore", stage: "opening-restored", step: 7, steps: 7 }],
    [{ operation: "delete", stage: "copying", step: 1, steps: 5 }, null],
    [{ operation: "verify", stage: "opening", step: 0, steps: 4 }, null],
    [{ operation: "verify", stage: "opening", step: 5, steps: 4 }, null],
    [{ operation: "verify", step: 1, steps: 4 }, null],
    ["create", null],
  ])("%j reads as %j", (payload, expected) => {
    expect(parseBackupProgress(payload)).toEqual(expected);
  });
});

describe("deletion phrase", () => {
  it.each([
    ["DELETE WORKSPACE", true],
    ["  احذف مساحة العمل  ", true],
    ["delete workspace", false],
    ["DELETE  WORKSPACE", false],
    ["", false],
  ])("%j matches: %s", (typed, expected) => {
    expect(phraseMatches(typed)).toBe(expected);
  });
});

describe("gate decision", () => {
  it.each([
    [true, { workspace: "unlocked", recovery_kit_confirmed: false }, false, "kit"],
    [false, null, true, "read-error"],
    [false, null, false, "reading"],
    [false, { workspace: "uninitialized", recovery_kit_confirmed: false }, true, "first-run"],
    [false, { workspace: "locked", recovery_kit_confirmed: true }, false, "unlock"],
    [false, { workspace: "unlocked", recovery_kit_confirmed: true }, false, "application"],
    [false, { workspace: "unlocked", recovery_kit_confirmed: false }, false, "unconfirmed-kit"],
  ] as const)("kit %s, state %j, error %s -> %s", (kit, status, error, view) => {
    expect(gateView(kit, status, error)).toBe(view);
  });
});

describe("unlock progress", () => {
  const good = { step: 2, steps: 2, version: 13, stage: "migration", done: 25000, total: 100000 };
  it.each([
    [good, good],
    [{ ...good, stage: "checkpoint", done: 0, total: 0 }, { ...good, stage: "checkpoint", done: 0, total: 0 }],
    [{ ...good, stage: "verification" }, { ...good, stage: "verification" }],
    [{ ...good, stage: "copying" }, null],
    [{ ...good, step: 0 }, null],
    [{ ...good, step: 3 }, null],
    [{ ...good, done: -1 }, null],
    [{ ...good, total: 1.5 }, null],
    [{ ...good, total: "100000" }, null],
    [{ step: 1, steps: 1, stage: "migration", done: 0, total: 0 }, null],
    [null, null],
    [[good], null],
  ])("%j", (payload, expected) => {
    expect(parseUnlockProgress(payload)).toEqual(expected);
  });

  const parts = [
    { part: "pages", done: 40, total: 54366 },
    { part: "indexes", done: 0, total: 1200000 },
    { part: "rows", done: 90000, total: 900000 },
    { part: "derived", done: 0, total: 100000 },
  ];
  const check = { stage: "check", done: 90040, total: 2254366, parts };
  it.each([
    [{ stage: "key" }, { stage: "key" }],
    [{ stage: "key", done: 0 }, null],
    [check, check],
    [{ ...check, parts: [] }, { ...check, parts: [] }],
    [{ ...check, done: 2254367 }, null],
    [{ ...check, total: -1 }, null],
    [{ ...check, parts: [...parts, { part: "pages", done: 2, total: 1 }] }, null],
    [{ ...check, parts: [{ part: "files", done: 0, total: 1 }] }, null],
    [{ ...check, parts: [{ part: "rows", done: 0 }] }, null],
    [{ ...check, parts: {} }, null],
    [{ stage: "check", done: 0, total: 0 }, null],
  ])("check %j", (payload, expected) => {
    expect(parseUnlockProgress(payload)).toEqual(expected);
  });
});

describe("a security form's submission", () => {
  /** One submission with the screen's handler `onSuccess`; `steps` records
   * what the form shows, `screen` what the gate shows (the form leaves the
   * screen once the gate shows anything else). */
  function submission<R>(run: () => Promise<R>, onSuccess: (reply: R) => void | PromiseLike<unknown>) {
    const steps: string[] = [];
    let screen = "unlock";
    const show = (step: SubmissionStep) => steps.push(step.kind === "running" ? "running" : `settled${step.error ? ` ${step.error.code}` : ""}`);
    const done = submitSecurityForm({ run, onSuccess, mounted: () => screen === "unlock", show });
    return { steps, done, leave: (to: string) => (screen = to) };
  }

  it("an unlock goes from its check to the workspace without the empty form: busy until the state read after it has moved the gate on", async () => {
    const unlock = deferred<null>();
    const status = deferred<void>();
    const form = submission(
      () => unlock.promise,
      () => status.promise,
    );
    expect(form.steps).toEqual(["running"]);
    unlock.resolve(null); // the check is over
    await Promise.resolve();
    await Promise.resolve();
    expect(form.steps).toEqual(["running"]); // still busy: the state is being read
    form.leave("application"); // the state read says unlocked
    status.resolve();
    await form.done;
    expect(form.steps).toEqual(["running"]);
  });

  it.each([
    ["a refused unlock settles with its error", () => Promise.reject({ code: "WRONG_SECRET" }), () => {}, ["running", "settled WRONG_SECRET"]],
    ["a success whose screen goes on at once settles at once", () => Promise.resolve("kit"), () => {}, ["running", "settled"]],
    ["a success whose next step failed still settles", () => Promise.resolve(null), () => Promise.reject(new Error("x")), ["running", "settled"]],
  ] as const)("%s", async (_, run, onSuccess, expected) => {
    const form = submission<unknown>(run, onSuccess);
    await form.done;
    expect(form.steps).toEqual(expected);
  });
});
