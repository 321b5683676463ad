/**
 * Approving a transaction as a completed instant sale, or revoking that
 * approval, in one change review panel. One request id is made per flow, so
 * a repeated confirmation is the same request. Approval starts with the
 * backend's summary of the single transaction at the detail's revision;
 * revocation starts at its review. Once the confirmation started, late
 * replies of the summary are ignored. Every ending offers "Done".
 */
import { useEffect, useRef, useState } from "react";
import { normalizeChangeError } from "../../client/errors";
import { invokeCommand } from "../../client/invoke";
import { useQueryCache } from "../../client/QueryCacheProvider";
import { newInstantSaleId } from "../../client/randomId";
import { Button } from "../../components/Button";
import { useCommonTexts } from "../../components/commonTexts";
import { formatCount, minorUnitsAmount, normalizeAmount } from "../../components/format";
import { ChangeReviewPanel, ReviewPhase } from "../../components/review/ChangeReviewPanel";
import { useLanguage } from "../../shell/LanguageProvider";
import { flowMessage, outcomeUnknown } from "../flowMessages";
import { checkBulkSummary, checkReviewReply, TransactionDetail } from "../replies";
import { useTransactionTexts } from "../texts";
import { unsignedAmount } from "./verdict";

export type SaleMode = "approve" | "revoke";

/** A number between first-strong isolate marks, for a sentence of either
 * direction. */
export const isolate = (text: string) => `\u2068${text}\u2069`;

export const shekel = (amount: string) => `₪ ${normalizeAmount(amount)}`;

export interface InstantSaleFlowProps {
  mode: SaleMode;
  detail: TransactionDetail;
  accountId: number;
  /** The flow ended with "Done"; `revision` is the workspace's after a
   * saved change. */
  onDone: (revision: string | null) => void;
  onBack: () => void;
}

export function InstantSaleFlow({ mode, detail, accountId, onDone, onBack }: InstantSaleFlowProps) {
  const t = useTransactionTexts();
  const c = useCommonTexts();
  const { language } = useLanguage();
  const cache = useQueryCache();
  const [requestId] = useState(() => newInstantSaleId());
  const [phase, setPhase] = useState<ReviewPhase>(mode === "approve" ? { phase: "preparing" } : { phase: "review" });
  const [summary, setSummary] = useState<{ count: number; amount: string } | null>(mode === "revoke" ? { count: 1, amount: shekel(unsignedAmount(detail.interpreted.amount)) } : null);
  const confirming = useRef(false);
  const live = useRef(true);
  const [attempt, setAttempt] = useState(0);

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    if (mode !== "approve") return;
    let current = true;
    setPhase({ phase: "preparing" });
    invokeCommand("instant_sale_bulk_summary", { accountId, transactionIds: [detail.transaction_id], revision: detail.revision })
      .then(checkBulkSummary)
      .then(
        (reply) => {
          if (!current || confirming.current) return;
          if (reply.eligible) {
            setSummary({ count: reply.count, amount: shekel(minorUnitsAmount(reply.total_amount_minor)) });
            setPhase({ phase: "review" });
            return;
          }
          const code = reply.ineligible.already_approved > 0 ? "INSTANT_SALE_ALREADY_APPROVED" : reply.ineligible.stale > 0 ? "MATCH_STATE_NOT_CURRENT" : "INSTANT_SALE_NOT_ELIGIBLE";
          setPhase({ phase: "unavailable", message: flowMessage(code, language) });
        },
        (failure: unknown) => {
          if (!current || confirming.current) return;
          setPhase({ phase: "unavailable", message: flowMessage(normalizeChangeError(failure), language), retry: () => setAttempt((n) => n + 1) });
        },
      );
    return () => {
      current = false;
    };
    // The language only words the message; a change of it does not ask again.
  }, [mode, accountId, detail.transaction_id, detail.revision, attempt]);

  const finish = (revision: string | null) => (
    <Button variant="primary" onClick={() => onDone(revision)}>
      {t.done}
    </Button>
  );

  const confirm = () => {
    confirming.current = true;
    setPhase({ phase: "running", label: t.saving });
    const command = mode === "approve" ? "instant_sale_approve" : "instant_sale_revoke";
    cache
      .mutate("instant-sale", () => invokeCommand(command, { accountId, transactionId: detail.transaction_id, revision: detail.revision, requestId }))
      .then((reply) => checkReviewReply(reply, mode === "approve" ? "Approved" : "Revoked"))
      .then(
        (outcome) => {
          if (!live.current) return;
          setPhase({ phase: "result", outcome: "applied", title: mode === "approve" ? t.approvedDone : t.revokedDone, actions: finish(outcome.revision) });
        },
        (failure: unknown) => {
          if (!live.current) return;
          const code = normalizeChangeError(failure);
          const unknown = outcomeUnknown(code);
          if (unknown) cache.invalidateFor("instant-sale");
          setPhase({ phase: "result", outcome: unknown ? "unknown" : "failed", title: flowMessage(code, language), actions: finish(null) });
        },
      );
  };

  const number = isolate(detail.transaction_number);
  const count = summary ? (formatCount(summary.count) ?? "1") : "1";
  return (
    <ChangeReviewPanel
      state={phase}
      review={{
        summary: mode === "approve" ? t.approveSummary(number) : t.revokeSummary(number),
        impact: [
          { id: "transactions", label: t.transactions, value: <bdi dir="ltr">{count}</bdi>, tone: mode === "approve" ? "teal" : "amber" },
          { id: "amount", label: t.amount, value: <bdi dir="ltr">{summary?.amount ?? ""}</bdi> },
        ],
        details: <p className="text-sm text-ink-muted">{mode === "approve" ? t.approveDetail : t.revokeDetail}</p>,
        confirmLabel: mode === "approve" ? t.approve : t.revoke,
        tone: mode === "revoke" ? "danger" : "default",
        // Beside "إلغاء اعتماد البيع الفوري" a second "إلغاء" would read as the
        // same act: the revocation's way out is "رجوع" / "Back".
        backLabel: mode === "revoke" ? c.back : t.cancel,
        onConfirm: confirm,
        onBack,
        requestKey: `${mode}|${requestId}`,
      }}
    />
  );
}
