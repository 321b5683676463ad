/**
 * The reads of a sealed statement preview, each with the attempt and
 * preview handles of the review: the findings pages and groups, the
 * transaction summary, the records, group and side-by-side pages, and the
 * confirmation. All go through the general command client without the
 * busy retry; a failure is the reply's error body (or HOST_UNAVAILABLE).
 *
 * `usePreviewRead` is a screen's view of one single read: it reads when the
 * screen mounts and whenever `key` changes (a reply already shown stays
 * until the new one arrives), and applies only the reply of its latest
 * read while mounted. The read is asked for as the screen renders, so the
 * backend answers while the browser draws the screen.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { CursorLoader, previewCursorPage } from "../client/cursorList";
import { invokeCommand } from "../client/invoke";
import { FindingRow, parseFindingsPage } from "./importTypes";
import {
  ConfirmationView,
  FindingGroup,
  parseConfirmationView,
  parseFindingGroups,
  parseRecordsPage,
  parseSideBySidePage,
  parseTxnSummary,
  SideBySideRow,
  StagedRecord,
  TxnSummary,
} from "./previewTypes";
import type { RecordsQuery } from "./recordsQuery";

/** The handles every read of the review carries. */
export interface ReviewContext {
  attemptHandle: string;
  previewHandle: string;
}

const handles = (context: ReviewContext) => ({ attemptHandle: context.attemptHandle, previewHandle: context.previewHandle });

export function findingsLoader(context: ReviewContext): CursorLoader<FindingRow> {
  return (cursor) => invokeCommand("import_findings_page", { ...handles(context), cursorHandle: cursor }).then((reply) => previewCursorPage(parseFindingsPage(reply)));
}

export function readFindingGroups(context: ReviewContext): Promise<FindingGroup[]> {
  return invokeCommand("import_findings_summary", handles(context)).then(parseFindingGroups);
}

export function readTxnSummary(context: ReviewContext): Promise<TxnSummary> {
  return invokeCommand("import_txn_summary", handles(context)).then(parseTxnSummary);
}

export function readConfirmation(context: ReviewContext): Promise<ConfirmationView> {
  return invokeCommand("import_txn_confirmation", handles(context)).then(parseConfirmationView);
}

export function recordsLoader(context: ReviewContext, query: RecordsQuery): CursorLoader<StagedRecord> {
  return (cursor) =>
    invokeCommand("import_txn_records_page", { ...handles(context), filter: query.filter, sort: query.sort, cursorHandle: cursor }).then(parseRecordsPage);
}

export type GroupBasis = "raw" | "value";

export function groupLoader(context: ReviewContext, sourceRow: number, basis: GroupBasis): CursorLoader<StagedRecord> {
  return (cursor) =>
    invokeCommand("import_txn_group_page", { ...handles(context), selector: { source_row: sourceRow, basis }, cursorHandle: cursor }).then(parseRecordsPage);
}

export function sideBySideLoader(context: ReviewContext, sourceRow: number): CursorLoader<SideBySideRow> {
  return (cursor) => invokeCommand("import_txn_side_by_side_page", { ...handles(context), sourceRow, cursorHandle: cursor }).then(parseSideBySidePage);
}

export type ReadState<T> = { status: "loading" } | { status: "ready"; data: T } | { status: "error"; error: unknown };

export function usePreviewRead<T>(read: () => Promise<T>, key: unknown): ReadState<T> & { reload: () => void } {
  const [state, setState] = useState<ReadState<T>>({ status: "loading" });
  const [round, setRound] = useState(0);
  const readRef = useRef(read);
  readRef.current = read;
  const keyText = JSON.stringify(key ?? null);
  // The read of this key and round, asked for on the render that first
  // sees them; the effect below takes its reply.
  const asked = useRef<{ token: string; reply: Promise<T> } | null>(null);
  const token = `${round}:${keyText}`;
  if (asked.current?.token !== token) {
    let reply: Promise<T>;
    try {
      reply = readRef.current();
    } catch (failure) {
      reply = Promise.reject(failure);
    }
    reply.catch(() => {});
    asked.current = { token, reply };
  }
  useEffect(() => {
    let live = true;
    setState((shown) => (shown.status === "ready" ? shown : { status: "loading" }));
    asked.current!.reply.then(
      (data) => live && setState({ status: "ready", data }),
      (error: unknown) => live && setState({ status: "error", error: error ?? { code: "HOST_UNAVAILABLE" } }),
    );
    return () => {
      live = false;
    };
  }, [keyText, round]);
  const reload = useCallback(() => setRound((n) => n + 1), []);
  return { ...state, reload };
}
