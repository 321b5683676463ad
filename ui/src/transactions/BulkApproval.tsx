/**
 * The bulk approval of instant sales over the rows selected on the page's
 * pages: a side sheet with one change review panel. It asks the backend's
 * summary of the selection at the displayed page's revision and confirms
 * against exactly that summary (its membership digest and revision). The
 * batch id is made once when the sheet opens, so a repeated confirmation
 * (a double click, a retry) is the same request and applies once.
 */
import { useEffect, useRef, useState } from "react";
import { normalizeChangeError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import { useQueryCache } from "../client/QueryCacheProvider";
import { newInstantSaleId } from "../client/randomId";
import { Button } from "../components/Button";
import { SideSheet } from "../components/Dialog";
import { formatCount, minorUnitsAmount } from "../components/format";
import { Notice } from "../components/Notice";
import { ChangeReviewPanel, ImpactRow, ReviewPhase } from "../components/review/ChangeReviewPanel";
import { useLanguage } from "../shell/LanguageProvider";
import { flowMessage, outcomeUnknown } from "./flowMessages";
import { shekel } from "./inspector/InstantSaleFlow";
import { BulkSummary, checkBulkConfirmation, checkBulkSummary } from "./replies";
import { useTransactionTexts } from "./texts";

export interface BulkApprovalProps {
  accountId: number;
  transactionIds: number[];
  /** The displayed page's revision. */
  revision: string;
  /** The sheet closed; `reload` after an approval that was (or may have
   * been) saved, with the workspace's revision when it is known. */
  onClose: (reload: boolean, revision: string | null) => void;
}

export function BulkApproval({ accountId, transactionIds, revision, onClose }: BulkApprovalProps) {
  const t = useTransactionTexts();
  const { language } = useLanguage();
  const cache = useQueryCache();
  const [batchId] = useState(() => newInstantSaleId());
  const [phase, setPhase] = useState<ReviewPhase>({ phase: "preparing" });
  const [summary, setSummary] = useState<BulkSummary | null>(null);
  const [attempt, setAttempt] = useState(0);
  const confirming = useRef(false);
  const live = useRef(true);
  const ending = useRef<{ reload: boolean; revision: string | null }>({ reload: false, revision: null });

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    let current = true;
    setPhase({ phase: "preparing" });
    invokeCommand("instant_sale_bulk_summary", { accountId, transactionIds, revision })
      .then(checkBulkSummary)
      .then(
        (reply) => {
          if (!current || confirming.current) return;
          setSummary(reply);
          setPhase({ phase: "review" });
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
  }, [accountId, transactionIds, revision, attempt]);

  const close = () => onClose(ending.current.reload, ending.current.revision);
  const done = (reload: boolean, saved: string | null) => {
    ending.current = { reload, revision: saved };
    return (
      <Button variant="primary" onClick={() => onClose(reload, saved)}>
        {t.done}
      </Button>
    );
  };

  const confirm = () => {
    if (!summary || confirming.current) return;
    confirming.current = true;
    setPhase({ phase: "running", label: t.saving });
    cache
      .mutate("instant-sale", () =>
        invokeCommand("instant_sale_bulk_confirm", { accountId, transactionIds, batchId, membershipDigest: summary.membership_digest, revision: summary.revision }),
      )
      .then(checkBulkConfirmation)
      .then(
        (reply) => {
          if (!live.current) return;
          setPhase({
            phase: "result",
            outcome: "applied",
            title: t.bulkDone(formatCount(reply.approved.length) ?? String(reply.approved.length), reply.approved.length),
            ...(reply.already_applied ? { body: t.bulkAlreadyApplied } : {}),
            actions: done(true, reply.revision),
          });
        },
        (failure: unknown) => {
          if (!live.current) return;
          const code = normalizeChangeError(failure);
          const unknown = outcomeUnknown(code);
          if (unknown) cache.invalidateFor("instant-sale");
          setPhase({ phase: "result", outcome: unknown ? "unknown" : "failed", title: flowMessage(code, language), actions: done(unknown, null) });
        },
      );
  };

  const impact: ImpactRow[] = [];
  if (summary) {
    const count = (value: number) => <bdi dir="ltr">{formatCount(value)}</bdi>;
    impact.push({ id: "transactions", label: t.transactions, value: count(summary.count), tone: "teal" });
    impact.push({ id: "amount", label: t.totalAmount, value: <bdi dir="ltr">{shekel(minorUnitsAmount(summary.total_amount_minor))}</bdi> });
    const ineligible: Array<[string, string, number]> = [
      ["not-eligible", t.notEligible, summary.ineligible.not_eligible],
      ["already-approved", t.alreadyApproved, summary.ineligible.already_approved],
      ["stale", t.changed, summary.ineligible.stale],
      ["unknown", t.unknownTransaction, summary.ineligible.unknown_transaction],
    ];
    for (const [id, label, value] of ineligible) if (value > 0) impact.push({ id, label, value: count(value), tone: "red" });
  }

  return (
    <SideSheet open onOpenChange={(open) => !open && close()} title={t.bulkTitle}>
      <div data-bulk-approval="">
        <ChangeReviewPanel
          state={phase}
          review={{
            summary: t.bulkSummary(formatCount(summary?.count ?? 0) ?? "0", summary?.count ?? 0),
            notices: summary && !summary.eligible ? <Notice tone="warning" compact detail={t.bulkIneligible} /> : undefined,
            impact,
            details: <p className="text-sm text-ink-muted">{t.approveDetail}</p>,
            confirmLabel: t.approveSelected,
            confirmDisabled: !summary?.eligible,
            backLabel: t.cancel,
            onConfirm: confirm,
            onBack: close,
            requestKey: batchId,
          }}
        />
      </div>
    </SideSheet>
  );
}
