/**
 * The review of a sealed statement attempt: the file card, the rolled-back
 * panel or the inline error, what saving would do, the blocked and
 * acknowledgement panels, the account check, the preview tabs, and the
 * action bar. The finding groups and the account check are read once per
 * preview; the tabs read their own data. Saving reads the confirmation
 * afresh; a statement of another account asks for the replacement first,
 * and the replacement dialog cancels the whole attempt on any close but
 * "Replace account".
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Notice } from "../components/Notice";
import { unitText } from "../components/units";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import { AccountCheckPanel, AccountSide } from "./AccountCheckPanel";
import type { ImportSnapshot, ImportController } from "./importController";
import { AccountCheck, ImportError, parseTxnConfirmation, TxnConfirmation } from "./importTypes";
import { ActionBar, CountTiles, InlineErrorPanel, ReviewHead, RolledBackPanel, useCountTiles } from "./parts";
import { readConfirmation, readFindingGroups, readTxnSummary, ReviewContext, usePreviewRead } from "./previewReads";
import { drillQuery, INITIAL_QUERY, RecordsQuery } from "./recordsQuery";
import { StatementTab, StatementTabs } from "./StatementTabs";
import { saveReason } from "./wizardRules";
import { AcknowledgementPanel, BlockedPanel } from "./ReviewPanels";
import { useLanguage } from "../shell/LanguageProvider";
import { useTexts } from "../shell/texts";
import { useImportTexts } from "./texts";

export const statementReviewTexts = {
  en: {
    caption: "What saving would do",
    willBeAdded: "Will be added",
  },
  ar: {
    caption: "ما الذي سيفعله الحفظ",
    willBeAdded: "ستُضاف",
  },
};

export function ReplacementDialog({ check, busy, onReplace, onClose }: { check: AccountCheck | null; busy: boolean; onReplace: (check: AccountCheck) => void; onClose: () => void }) {
  const t = useImportTexts();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const ready = check !== null && check.kind === "Replace" && check.head_activation_id !== null && check.incoming_raw_d !== null;
  return (
    <Dialog
      open={check !== null}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      title={t.replaceTitle}
      description={t.replaceText}
      onOpenAutoFocus={(event) => {
        event.preventDefault();
        setTimeout(() => cancelRef.current?.focus(), 50);
      }}
      footer={
        <>
          <Button ref={cancelRef} onClick={onClose} disabled={busy}>
            {t.cancel}
          </Button>
          <Button variant="primary" disabled={!ready || busy} onClick={() => check && onReplace(check)}>
            {t.replaceAccount}
          </Button>
        </>
      }
    >
      {check && (
        <div className="space-y-4">
          <Notice tone="info" compact detail={t.replaceKeeps} />
          <div className="flex flex-col gap-3 sm:flex-row">
            <AccountSide title={t.currentAccount} side={check.current} />
            <AccountSide title={t.incomingAccount} side={check.incoming} raw={check.incoming_raw_d} />
          </div>
        </div>
      )}
    </Dialog>
  );
}

export function StatementReview({ snapshot, controller }: { snapshot: ImportSnapshot; controller: ImportController }) {
  const tiles = useCountTiles();
  const { flow, flags, choice, consentAttempt } = snapshot;
  const preview = flow.preview!;
  const attempt = flow.attempt!;
  const r = useTexts(statementReviewTexts);
  const { language } = useLanguage();
  const [saveError, setSaveError] = useState<ImportError | null>(null);
  const [reading, setReading] = useState(false);
  const [confirmation, setConfirmation] = useState<TxnConfirmation | null>(null);
  const [dialog, setDialog] = useState<AccountCheck | null>(null);
  const [tab, setTab] = useState<StatementTab>("findings");
  const [query, setQuery] = useState<RecordsQuery>(INITIAL_QUERY);
  const context: ReviewContext = useMemo(() => ({ attemptHandle: attempt, previewHandle: preview.preview_handle }), [attempt, preview.preview_handle]);
  const groups = usePreviewRead(() => readFindingGroups(context), [context.previewHandle]);
  const accountCheck = usePreviewRead(() => readConfirmation(context), [context.previewHandle]);
  // The backend makes a preview's summary in one pass over every staged row
  // the first time it is asked and answers a copy after that; asking once
  // here, behind the first reads of the review, spares the first showing of
  // the summary and records tabs that pass. The answer is not needed.
  useEffect(() => {
    readTxnSummary(context).catch(() => undefined);
  }, [context]);
  const tabsRef = useRef<HTMLDivElement>(null);
  const seeAllFindings = () => {
    setTab("findings");
    tabsRef.current?.scrollIntoView({ block: "start", behavior: "smooth" });
  };
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A refusal that asks for the replacement opens the dialog once per
  // error, when the confirmation shown (the save's read, else the account
  // check's) says the account is replaced.
  const answered = useRef<ImportError | null>(null);
  const shown = confirmation ?? (accountCheck.status === "ready" ? accountCheck.data.confirmation : null);
  useEffect(() => {
    const error = flow.error;
    if (!error || error.code !== "ACCOUNT_TRANSITION_REQUIRED" || answered.current === error) return;
    answered.current = error;
    if (shown?.account_check.kind === "Replace") setDialog(shown.account_check);
  }, [flow.error, shown]);

  const save = async () => {
    setSaveError(null);
    setReading(true);
    let read: TxnConfirmation;
    try {
      read = parseTxnConfirmation(await invokeCommand("import_txn_confirmation", { attemptHandle: attempt, previewHandle: preview.preview_handle }));
    } catch (failure) {
      if (mounted.current) {
        setReading(false);
        setSaveError(normalizeGeneralError(failure) as ImportError);
      }
      return;
    }
    if (!mounted.current) return;
    setReading(false);
    setConfirmation(read);
    const check = read.account_check;
    if (check.kind !== "Replace" || (flags.rolledBack && consentAttempt === attempt)) {
      void controller.confirm();
      return;
    }
    setDialog(check);
  };

  const acks = preview.acks;
  const rows = flow.page?.rows ?? [];
  const busy = flow.busy || reading;
  const reason = saveReason({
    eligible: preview.commit_eligible,
    acks,
    busy,
    commitAllowed: flags.commitAllowed,
  });
  const counts = preview.counts;
  const inline = saveError ?? (choice.inlineError !== null ? flow.error : null);
  return (
    <div className="space-y-5" data-screen="review">
      <ReviewHead source={preview.source} kind="transactions" />
      {flags.rolledBack && flow.error && <RolledBackPanel error={flow.error} />}
      {inline && !flags.rolledBack && <InlineErrorPanel error={inline} />}
      <CountTiles
        caption={r.caption}
        lead={{ key: "new_transactions", label: r.willBeAdded, value: counts.new_transactions }}
        unit={unitText("transaction", counts.new_transactions, language)}
        tiles={tiles.statement(counts)}
      />
      {!preview.commit_eligible && <BlockedPanel rows={rows} kind="transactions" onSeeAll={seeAllFindings} />}
      {acks.required.length > 0 && (
        <AcknowledgementPanel
          acks={acks}
          rows={rows}
          groups={groups.status === "ready" ? groups.data : []}
          kind="transactions"
          disabled={flow.busy || flags.cancelling}
          onAcknowledge={(code) => controller.acknowledge(code)}
          onSeeAll={seeAllFindings}
        />
      )}
      <AccountCheckPanel confirmation={accountCheck} />
      <div ref={tabsRef} className="scroll-mt-4">
        <StatementTabs
          context={context}
          tab={tab}
          onTab={setTab}
          acks={acks}
          groups={groups}
          query={query}
          onQuery={setQuery}
          onDrill={(drill) => {
            setQuery(drillQuery(drill));
            setTab("records");
          }}
        />
      </div>
      <ActionBar
        reason={reason}
        newRecords={counts.new_transactions}
        canCancel={flags.canCancel}
        cancelling={flags.cancelling}
        busy={busy}
        rolledBack={flags.rolledBack}
        onCancel={() => void controller.cancel()}
        onSave={() => void save()}
      />
      <ReplacementDialog
        check={dialog}
        busy={flow.busy}
        onReplace={(check) => {
          setDialog(null);
          void controller.confirm({ kind: "Replace", head_activation_id: check.head_activation_id!, incoming_raw_d: check.incoming_raw_d! });
        }}
        onClose={() => {
          setDialog(null);
          void controller.cancel();
        }}
      />
    </div>
  );
}
