import { describe, expect, it } from "vitest";
import { afterChoice, ChoiceState, megabytes, restoreAction, restoreArguments, runDeletion, securityTab } from "./logic";

describe("security tab", () => {
  it.each([
    [[], "password"],
    [["backup"], "backup"],
    [["password"], "password"],
    [["Backup"], "password"],
    [["backup", "x"], "backup"],
    [["nonsense"], "password"],
  ] as const)("%j -> %s", (segments, tab) => {
    expect(securityTab(segments)).toBe(tab);
  });
});

describe("backup size", () => {
  it.each([
    [1572864, "1.5"],
    [1048576, "1.0"],
    [0, "0.0"],
    [52428800, "50.0"],
    [1234567890, "1,177.4"],
  ])("%i bytes -> %s", (bytes, text) => {
    expect(megabytes(bytes)).toBe(text);
  });
});

/** A command stub that answers each command from a table and records the calls. */
function stub(answers: Record<string, () => unknown>) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = async (name: string, args?: Record<string, unknown>) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (!answer) throw new Error(`unexpected ${name}`);
    return answer();
  };
  return { calls, invoke };
}

const verified = { file_name: "tovren-backup.tovrenbak", size_bytes: 4096, created_at: "2025-01-31T08:00:00", verified: true };
const input = { password: "pw", phrase: " DELETE WORKSPACE ", backupTicked: true, verifiedBackup: false };

describe("deletion steps", () => {
  it("writes a verified backup first, then deletes with the phrase as typed", async () => {
    const { calls, invoke } = stub({ backup_create: () => verified, workspace_delete: () => null });
    const written: unknown[] = [];
    const outcome = await runDeletion(invoke, input, (backup) => written.push(backup));
    expect(outcome).toEqual({ kind: "deleted", incomplete: false, backup: verified });
    expect(written).toEqual([verified]);
    expect(calls).toEqual([
      ["backup_create", undefined],
      ["workspace_delete", { password: "pw", phrase: " DELETE WORKSPACE " }],
    ]);
  });

  it.each([
    ["a closed save dialog stops silently", () => null, { kind: "backup-closed" }],
    ["a failed backup stops with its note", () => Promise.reject({ code: "INTERNAL" }), { kind: "backup-failed" }],
    ["an unverified backup stops", () => ({ ...verified, verified: false }), { kind: "backup-unverified", backup: { ...verified, verified: false } }],
  ])("%s; nothing is deleted", async (_, backup, expected) => {
    const { calls, invoke } = stub({ backup_create: backup, workspace_delete: () => null });
    expect(await runDeletion(invoke, input)).toEqual(expected);
    expect(calls.map(([name]) => name)).toEqual(["backup_create"]);
  });

  it.each([
    ["the box cleared", { ...input, backupTicked: false }],
    ["a verified backup written already", { ...input, verifiedBackup: true }],
  ])("deletes without a backup with %s", async (_, given) => {
    const { calls, invoke } = stub({ workspace_delete: () => null });
    expect(await runDeletion(invoke, given)).toEqual({ kind: "deleted", incomplete: false, backup: null });
    expect(calls.map(([name]) => name)).toEqual(["workspace_delete"]);
  });

  it.each([
    [{ code: "DELETE_INCOMPLETE" }, { kind: "deleted", incomplete: true, backup: null }],
    [{ code: "WRONG_SECRET" }, { kind: "refused", error: { code: "WRONG_SECRET" }, backup: null }],
    [{ code: "PHRASE_MISMATCH" }, { kind: "refused", error: { code: "PHRASE_MISMATCH" }, backup: null }],
    ["broken", { kind: "refused", error: { code: "INTERNAL" }, backup: null }],
  ])("a deletion answering %j", async (failure, expected) => {
    const { invoke } = stub({ workspace_delete: () => Promise.reject(failure) });
    expect(await runDeletion(invoke, { ...input, backupTicked: false })).toEqual(expected);
  });
});

describe("restore form", () => {
  it.each([
    [false, "other", "verify"],
    [false, "verify", "verify"],
    [true, "other", "restore"], // Enter in a field of the confirmation restores
    [true, "verify", "verify"],
  ] as const)("confirmation %s, submitted by %s -> %s", (shown, submitter, action) => {
    expect(restoreAction(shown, submitter)).toBe(action);
  });

  it("sends the new password only with a recovery-key restore", () => {
    const base = { handle: "h", secret: "s", newPassword: "new secret" };
    expect(restoreArguments("restore", { ...base, kind: "recovery_key" })).toEqual({ handle: "h", kind: "recovery_key", secret: "s", newPassword: "new secret" });
    expect(restoreArguments("restore", { ...base, kind: "password" })).toEqual({ handle: "h", kind: "password", secret: "s" });
    expect(restoreArguments("verify", { ...base, kind: "recovery_key" })).toEqual({ handle: "h", kind: "recovery_key", secret: "s" });
  });
});

describe("a backup's choice", () => {
  const earlier = { handle: "h1", file_name: "tovren-backup.tovrenbak", created_at: "2026-12-30T10:00:00" };
  const other = { handle: "h2", file_name: "other.tovrenbak", created_at: "2026-12-30T11:00:00" };
  const verified: ChoiceState = { chosen: earlier, chooseError: null, checked: { transactions: 200, contacts: 2, imports: 2 }, confirming: false };
  const confirming: ChoiceState = { ...verified, checked: null, confirming: true };
  const refused: ChoiceState = { ...verified, checked: null, chooseError: { code: "BACKUP_INVALID" } };

  it.each([
    ["a refused file takes the earlier file's verify result away, the earlier file still chosen", verified, { kind: "refused", error: { code: "BACKUP_INVALID" } }, refused],
    ["a refused file leaves an open confirmation of the earlier file", confirming, { kind: "refused", error: { code: "BUSY" } }, { ...confirming, chooseError: { code: "BUSY" } }],
    ["a new file is chosen afresh, without the earlier verify result", verified, { kind: "chosen", backup: other }, { chosen: other, chooseError: null, checked: null, confirming: false }],
    ["a new file after a refusal clears the refusal", refused, { kind: "chosen", backup: other }, { chosen: other, chooseError: null, checked: null, confirming: false }],
    ["a closed dialog changes nothing", verified, { kind: "closed" }, verified],
    ["a first file refused", { chosen: null, chooseError: null, checked: null, confirming: false }, { kind: "refused", error: { code: "BACKUP_INVALID" } }, { chosen: null, chooseError: { code: "BACKUP_INVALID" }, checked: null, confirming: false }],
  ] as const)("%s", (_name, state, answer, expected) => {
    expect(afterChoice(state, answer)).toEqual(expected);
  });
});
