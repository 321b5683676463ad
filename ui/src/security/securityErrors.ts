/**
 * Failures of the secret-bearing commands. The backend's body carries only a
 * code (and, for THROTTLED, `retry_after_ms`; for
 * BACKUP_DESTINATION_UNSUPPORTED, a `detail` naming what the chosen name
 * lacks; for ANCHOR_ROOT_UNPROTECTED, a `detail` saying why a folder of
 * Tovren's own was not used (others may write to it, another user owns it,
 * the user may not write to it, it is a link, or a file stands where a folder
 * belongs, or a folder or a special file such as a named pipe where a file
 * belongs) and the `folder` it names: a folder, or for a link or a name of the
 * wrong kind the file itself where a file belongs; for a refused backup
 * choice, the `file_name` of the file refused); every text is the client's.
 * Any value that is not one of the seventeen codes becomes INTERNAL.
 */
import { arabicCount } from "../components/plural";
import { formatCount } from "../components/format";

export const SECURITY_CODES = [
  "WRONG_SECRET",
  "PHRASE_MISMATCH",
  "WRONG_STATE",
  "DELETE_INCOMPLETE",
  "THROTTLED",
  "PASSWORD_POLICY",
  "WORKSPACE_UNREADABLE",
  "WORKSPACE_UNSUPPORTED",
  "BACKUP_INVALID",
  "LOCKED",
  "BUSY",
  "INTERNAL",
  "RESTORE_ROLLED_BACK",
  "BACKUP_DESTINATION_EXISTS",
  "BACKUP_DESTINATION_UNSUPPORTED",
  "WORKSPACE_PATH_UNSUPPORTED",
  "ANCHOR_ROOT_UNPROTECTED",
] as const;
export type SecurityCode = (typeof SECURITY_CODES)[number];

export interface SecurityError {
  code: SecurityCode;
  retry_after_ms?: number;
  /** Why a backup's destination cannot be used (BACKUP_DESTINATION_UNSUPPORTED),
   * or why a folder of Tovren's own was not (ANCHOR_ROOT_UNPROTECTED). */
  detail?: string;
  /** The folder of Tovren's own that was not used (ANCHOR_ROOT_UNPROTECTED),
   * or the file, for a link or a name of the wrong kind where a file belongs. */
  folder?: string;
  /** The file a refusal of a chosen backup refers to. */
  file_name?: string;
}

export function normalizeSecurityError(value: unknown): SecurityError {
  if (typeof value !== "object" || value === null) return { code: "INTERNAL" };
  const body = value as Record<string, unknown>;
  const code = body.code;
  if (typeof code !== "string" || !(SECURITY_CODES as readonly string[]).includes(code)) return { code: "INTERNAL" };
  const error: SecurityError = { code: code as SecurityCode };
  const retry = body.retry_after_ms;
  if (code === "THROTTLED" && typeof retry === "number" && Number.isFinite(retry) && retry >= 0) error.retry_after_ms = retry;
  if ((code === "BACKUP_DESTINATION_UNSUPPORTED" || code === "ANCHOR_ROOT_UNPROTECTED") && typeof body.detail === "string") {
    error.detail = body.detail;
  }
  if (code === "ANCHOR_ROOT_UNPROTECTED" && typeof body.folder === "string" && body.folder !== "") error.folder = body.folder;
  if (typeof body.file_name === "string" && body.file_name !== "") error.file_name = body.file_name;
  return error;
}

/** Seconds shown for THROTTLED: at least 1, rounded up, 30 when the delay is missing. */
export function throttleSeconds(retryAfterMs: number | undefined): number {
  return Math.max(1, Math.ceil((retryAfterMs ?? 30000) / 1000));
}

const throttled: Record<"en" | "ar", (seconds: number) => string> = {
  en: (seconds) => `Too many attempts. Wait ${formatCount(seconds) ?? seconds} ${seconds === 1 ? "second" : "seconds"} and try again.`,
  ar: (seconds) => {
    const n = formatCount(seconds) ?? String(seconds);
    return `محاولات كثيرة. انتظر ${arabicCount(seconds, { zero: `${n} ثانية`, one: "ثانية واحدة", two: "ثانيتين", few: `${n} ثوانٍ`, many: `${n} ثانية`, other: `${n} ثانية` })} ثم حاول مرة أخرى.`;
  },
};

const messages: Record<"en" | "ar", Record<Exclude<SecurityCode, "THROTTLED">, string>> = {
  en: {
    WRONG_SECRET: "That did not match. Try again.",
    PASSWORD_POLICY: "The password does not meet the rules listed.",
    WORKSPACE_UNREADABLE: "The workspace file could not be read. Nothing was changed. Contact support.",
    WORKSPACE_UNSUPPORTED: "The workspace file is from a version this Tovren does not support. Nothing was changed.",
    BACKUP_INVALID: "The file is not an intact Tovren backup. Choose another file: a backup is the .tovrenbak file that “Create backup…” wrote.",
    LOCKED: "Unlock the workspace before restoring a backup.",
    BUSY: "Another task is running. Wait for it to finish, then try again.",
    INTERNAL: "Something unexpected happened. Nothing was changed. Try again.",
    RESTORE_ROLLED_BACK:
      "The restore could not finish, so your current data was put back as it was. Nothing was changed. Choose the file and try again.",
    PHRASE_MISMATCH: "Type the confirmation phrase exactly as shown.",
    WRONG_STATE: "This action is available only from the lock screen.",
    DELETE_INCOMPLETE: "The workspace was deleted. Remaining files will be cleaned up at startup.",
    BACKUP_DESTINATION_EXISTS: "A file with that name is already there. A backup never replaces a file: choose another name.",
    BACKUP_DESTINATION_UNSUPPORTED: "The chosen file name or folder cannot be used for a backup. Choose another name or folder.",
    WORKSPACE_PATH_UNSUPPORTED:
      "The folder where Tovren keeps its data lies too deep on the disk for a workspace: the paths of its files would be longer than the system allows. Nothing was changed. Move that folder nearer the top of the disk, then try again.",
    ANCHOR_ROOT_UNPROTECTED:
      "Other users of this computer can change one of the folders where Tovren keeps its data, or it belongs to another user, so Tovren did not use it. Make that folder yours alone, then try again.",
  },
  ar: {
    WRONG_SECRET: "البيانات المدخلة غير صحيحة. حاول مرة أخرى.",
    PASSWORD_POLICY: "كلمة المرور لا تستوفي الشروط المذكورة.",
    WORKSPACE_UNREADABLE: "تعذّر قراءة ملف مساحة العمل. لم يتغير أي شيء. تواصل مع الدعم.",
    WORKSPACE_UNSUPPORTED: "ملف مساحة العمل من إصدار لا يدعمه هذا الإصدار من تورن. لم يتغير أي شيء.",
    BACKUP_INVALID: "الملف ليس نسخة احتياطية سليمة من تورن. اختر ملفًا آخر: النسخة الاحتياطية هي ملف \u2066.tovrenbak\u2069 الذي كتبه «إنشاء نسخة احتياطية…».",
    LOCKED: "افتح مساحة العمل أولًا لاستعادة النسخة الاحتياطية.",
    BUSY: "عملية أخرى جارية. انتظر حتى تنتهي ثم حاول مرة أخرى.",
    INTERNAL: "حدث خطأ غير متوقع. لم يتغير أي شيء. حاول مرة أخرى.",
    RESTORE_ROLLED_BACK: "تعذّرت الاستعادة، وأُعيدت بياناتك الحالية كما كانت. لم يتغير أي شيء. اختر الملف وحاول مرة أخرى.",
    PHRASE_MISMATCH: "اكتب عبارة التأكيد كما تظهر تمامًا.",
    WRONG_STATE: "هذا الإجراء متاح من شاشة القفل فقط.",
    DELETE_INCOMPLETE: "حُذفت مساحة العمل. سيُكمل التطبيق تنظيف الملفات عند بدء التشغيل.",
    BACKUP_DESTINATION_EXISTS: "يوجد ملف بهذا الاسم هناك. النسخة الاحتياطية لا تستبدل أي ملف: اختر اسمًا آخر.",
    BACKUP_DESTINATION_UNSUPPORTED: "لا يمكن استخدام اسم الملف أو المجلد المختار للنسخة الاحتياطية. اختر اسمًا أو مجلدًا آخر.",
    WORKSPACE_PATH_UNSUPPORTED:
      "المجلد الذي يحفظ فيه تورن بياناته عميق جدًا على القرص فلا يتسع لمساحة عمل: ستكون مسارات ملفاتها أطول مما يسمح به النظام. لم يتغير أي شيء. انقل هذا المجلد إلى مكان أقرب إلى أعلى القرص ثم حاول مرة أخرى.",
    ANCHOR_ROOT_UNPROTECTED:
      "يستطيع مستخدمون آخرون على هذا الجهاز تغيير أحد المجلدات التي يحفظ فيها تورن بياناته، أو يملكه مستخدم آخر، لذلك لم يستخدمه تورن. اجعل هذا المجلد خاصًا بمستخدمك ثم حاول مرة أخرى.",
  },
};

/** BACKUP_DESTINATION_UNSUPPORTED by what the chosen name lacks; another
 * detail gets the code's own message. */
const destinationRefusals: Record<"en" | "ar", Record<string, string>> = {
  en: {
    name_too_long: "The file name is too long for the disk (at most 255 bytes, its .tovrenbak extension included). Choose a shorter name.",
    path_too_long: "The chosen folder lies too deep for a backup to be saved in it. Choose a folder nearer the top of the disk.",
    name_not_text: "The chosen file name or folder cannot be used for a backup. Choose a name written in readable characters.",
  },
  ar: {
    name_too_long: "اسم الملف أطول مما يقبله القرص (255 بايت على الأكثر مع امتداده). اختر اسمًا أقصر.",
    path_too_long: "المجلد المختار عميق جدًا فلا يمكن حفظ النسخة الاحتياطية فيه. اختر مجلدًا أقرب إلى أعلى القرص.",
    name_not_text: "لا يمكن استخدام اسم الملف أو المجلد المختار للنسخة الاحتياطية. اختر اسمًا مكتوبًا بأحرف مقروءة.",
  },
};

/** ANCHOR_ROOT_UNPROTECTED with the folder it names, by why it was not used:
 * what happened (`lead`, before the folder), what to do (`action`, before
 * the command) and the command that puts it right in a terminal. The folder
 * and the command are shown apart, left to right, each on a line of its
 * own. */
export interface FolderRefusal {
  lead: string;
  folder: string;
  action: string;
  command: string;
}

/** `text` as one word of a shell command: in single quotes, where nothing is
 * expanded, each single quote of it closed, escaped and opened again. The
 * command is pasted into a terminal, perhaps with sudo: whatever a folder's
 * name holds ($(…), `…`, quotes) stays part of the name. */
export function shellWord(text: string): string {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

/** Puts what the link `path` points to in its place. The shell reads the
 * link's target into a variable: no text of it ever stands in the command. */
function linkCommand(path: string): string {
  const word = shellWord(path);
  return `target="$(readlink -f -- ${word})" && rm -- ${word} && mv -- "$target" ${word}`;
}

/** Moves what stands at `path` out of the folder that holds it, into the
 * folder above with ".moved" after its name: Tovren reads every name in some
 * of its folders (a workspace's anchor folder, names beginning like its key
 * metadata's), where a folder or a named pipe left beside `path` would stand
 * in the way in its turn. */
function movedCommand(path: string): string {
  const slash = path.lastIndexOf("/");
  const folder = path.slice(0, slash);
  const above = folder.slice(0, Math.max(folder.lastIndexOf("/"), 0));
  return `mv -- ${shellWord(path)} ${shellWord(`${above}/${path.slice(slash + 1)}.moved`)}`;
}

const folderRefusalTexts: Record<"en" | "ar", Record<string, { lead: string; action: string; command: (folder: string) => string }>> = {
  en: {
    writable_by_others: {
      lead: "Other users of this computer can change a folder where Tovren keeps its data, or what it holds, so Tovren did not use it:",
      action: "Take their write access away, for example with this command in a terminal, then try again:",
      command: (folder) => `chmod -R go-w ${shellWord(folder)}`,
    },
    owned_by_another_user: {
      lead: "A folder where Tovren keeps its data, or something in it, belongs to another user of this computer, so Tovren did not use it:",
      action: "Give it and everything in it to your user, for example with this command in a terminal, then try again:",
      command: (folder) => `sudo chown -R "$USER" ${shellWord(folder)}`,
    },
    not_writable: {
      lead: "Tovren cannot write to the folder where it keeps its data, so it did not use it:",
      action: "Give your user write access to it, for example with this command in a terminal, then try again:",
      command: (folder) => `chmod 700 ${shellWord(folder)}`,
    },
    link: {
      lead: "A folder or file where Tovren keeps its data is a link to another place, and Tovren does not follow links it did not make, so it did not use it:",
      action: "Put what the link points to in its place, for example with this command in a terminal, then try again:",
      command: linkCommand,
    },
    wrong_kind: {
      lead: "Where Tovren keeps a folder of its data there is a file, or where it keeps a file there is a folder or something else that is not an ordinary file (a named pipe, for example), so Tovren did not use it:",
      action: "Move it out of the way, for example with this command in a terminal, then try again:",
      command: movedCommand,
    },
  },
  ar: {
    writable_by_others: {
      lead: "يستطيع مستخدمون آخرون على هذا الجهاز تغيير مجلد يحفظ فيه تورن بياناته، أو تغيير ما فيه، لذلك لم يستخدمه تورن:",
      action: "امنع عنهم الكتابة فيه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      command: (folder) => `chmod -R go-w ${shellWord(folder)}`,
    },
    owned_by_another_user: {
      lead: "يملك مستخدم آخر على هذا الجهاز مجلدًا يحفظ فيه تورن بياناته، أو شيئًا مما فيه، لذلك لم يستخدمه تورن:",
      action: "اجعله هو وكل ما فيه ملكًا لمستخدمك، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      command: (folder) => `sudo chown -R "$USER" ${shellWord(folder)}`,
    },
    not_writable: {
      lead: "لا يستطيع تورن الكتابة في المجلد الذي يحفظ فيه بياناته، لذلك لم يستخدمه:",
      action: "امنح مستخدمك حق الكتابة فيه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      command: (folder) => `chmod 700 ${shellWord(folder)}`,
    },
    link: {
      lead: "أحد المجلدات أو الملفات التي يحفظ فيها تورن بياناته رابط إلى مكان آخر، وتورن لا يتبع رابطًا لم ينشئه، لذلك لم يستخدمه:",
      action: "ضع مكان الرابط ما يشير إليه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      command: linkCommand,
    },
    wrong_kind: {
      lead: "في مكان مجلد يحفظ فيه تورن بياناته ملف، أو في مكان ملف من ملفاته مجلد أو شيء آخر ليس ملفًا عاديًا (أنبوب مسمّى مثلًا)، لذلك لم يستخدمه تورن:",
      action: "انقله من مكانه، مثلًا بهذا الأمر في الطرفية، ثم حاول مرة أخرى:",
      command: movedCommand,
    },
  },
};

/** The parts of a refusal that names a folder of Tovren's own; undefined
 * for any other error, or one without a folder or with a reason not known
 * (its code's own message then serves). */
export function folderRefusal(error: SecurityError, language: "en" | "ar"): FolderRefusal | undefined {
  if (error.code !== "ANCHOR_ROOT_UNPROTECTED" || error.folder === undefined || error.detail === undefined) return undefined;
  const texts = folderRefusalTexts[language][error.detail];
  if (texts === undefined) return undefined;
  return { lead: texts.lead, folder: error.folder, action: texts.action, command: texts.command(error.folder) };
}

/** What a form asked for, where a wrong secret needs a message that names
 * it and says what to do next. */
export type SecretContext = "unlock-password" | "unlock-key" | "backup-password" | "backup-key";

const wrongSecret: Record<"en" | "ar", Record<SecretContext, string>> = {
  en: {
    "unlock-password":
      "That is not the workspace's password. Check the keyboard's language and Caps Lock, then try again. Forgot it? “Forgot your password?” opens the workspace with the recovery key of your Recovery Kit.",
    "unlock-key": "That recovery key does not open this workspace. Type it again exactly as your Recovery Kit prints it.",
    "backup-password":
      "That is not this backup's password. A backup opens with the password the workspace had when the backup was made, or with its recovery key: choose “Recovery key” above.",
    "backup-key": "That recovery key does not open this backup. Type the key of the Recovery Kit that was current when the backup was made.",
  },
  ar: {
    "unlock-password":
      "كلمة المرور هذه ليست كلمة مرور مساحة العمل. تحقق من لغة لوحة المفاتيح ومن مفتاح Caps Lock ثم حاول مرة أخرى. نسيتها؟ «نسيت كلمة المرور؟» يفتح مساحة العمل بمفتاح الاسترداد المطبوع في حقيبة الاسترداد.",
    "unlock-key": "مفتاح الاسترداد هذا لا يفتح مساحة العمل. اكتبه مرة أخرى كما هو مطبوع في حقيبة الاسترداد.",
    "backup-password":
      "هذه ليست كلمة مرور النسخة. تُفتح النسخة بكلمة المرور التي كانت لمساحة العمل عند إنشائها، أو بمفتاح الاسترداد: اختر «مفتاح الاسترداد» أعلاه.",
    "backup-key": "مفتاح الاسترداد هذا لا يفتح النسخة. اكتب مفتاح حقيبة الاسترداد التي كانت سارية عند إنشاء النسخة.",
  },
};

export function securityMessage(error: SecurityError, language: "en" | "ar", secret?: SecretContext): string {
  if (error.code === "WRONG_SECRET" && secret) return wrongSecret[language][secret];
  const refusal = error.code === "BACKUP_DESTINATION_UNSUPPORTED" && error.detail !== undefined ? destinationRefusals[language][error.detail] : undefined;
  if (refusal !== undefined) return refusal;
  const folder = folderRefusal(error, language);
  if (folder !== undefined) {
    // As one text: the folder and the command kept left to right inside an
    // Arabic sentence.
    const ltr = (text: string) => (language === "ar" ? `\u2066${text}\u2069` : text);
    return `${folder.lead} ${ltr(folder.folder)} ${folder.action} ${ltr(folder.command)}`;
  }
  if (error.code === "THROTTLED") return throttled[language](throttleSeconds(error.retry_after_ms));
  return messages[language][error.code];
}
