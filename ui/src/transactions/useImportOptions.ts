/**
 * The statement imports offered by the page's "Import file" filter: every
 * page of the saved statement imports, read one after another with the
 * first reply's revision pinned on the later pages. VIEW_STALE or
 * MATCH_STATE_NOT_CURRENT starts the walk again from the first page; any
 * other failure stops it with what was read. The walk ends when the page
 * is left. Deleted statements are not offered: they have no transactions
 * left to show; nor are the statements of other accounts, which have none
 * of this account's.
 */
import { useEffect, useState } from "react";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";

export interface ImportOption {
  import_id: number;
  file_name: string;
}

export const OPTIONS_PAGE = 100;
const MAX_RESTARTS = 10;

function parsePage(value: unknown): { rows: ImportOption[]; next: number | null; revision: string } | null {
  if (typeof value !== "object" || value === null) return null;
  const reply = value as Record<string, unknown>;
  if (!Array.isArray(reply.rows) || typeof reply.revision !== "string") return null;
  const next = reply.next_offset;
  if (next !== null && !(Number.isSafeInteger(next) && (next as number) >= 0)) return null;
  const rows: ImportOption[] = [];
  for (const row of reply.rows) {
    const item = row as Record<string, unknown>;
    if (typeof item !== "object" || item === null || !Number.isSafeInteger(item.import_id) || typeof item.file_name !== "string") return null;
    rows.push({ import_id: item.import_id as number, file_name: item.file_name });
  }
  return { rows, next: next as number | null, revision: reply.revision };
}

export function useImportOptions(accountId: number): ImportOption[] {
  const [options, setOptions] = useState<ImportOption[]>([]);
  useEffect(() => {
    let live = true;
    const walk = async () => {
      for (let restart = 0; restart <= MAX_RESTARTS && live; restart += 1) {
        const rows: ImportOption[] = [];
        let revision: string | null = null;
        let offset = 0;
        try {
          for (;;) {
            const page: Record<string, unknown> = { offset, limit: OPTIONS_PAGE };
            if (revision !== null) page.revision = revision;
            const parsed = parsePage(await invokeCommand("history_imports_page", { filter: { source_kind: "TransactionsXlsx", include_voided: false, account_id: accountId }, page }));
            if (!live) return;
            if (!parsed || (parsed.next !== null && parsed.next <= offset)) return;
            revision ??= parsed.revision;
            rows.push(...parsed.rows);
            setOptions([...rows]);
            if (parsed.next === null) return;
            offset = parsed.next;
          }
        } catch (failure) {
          const code = normalizeGeneralError(failure).code;
          if (code !== "VIEW_STALE" && code !== "MATCH_STATE_NOT_CURRENT") return;
        }
      }
    };
    setOptions([]);
    void walk();
    return () => {
      live = false;
    };
  }, [accountId]);
  return options;
}
