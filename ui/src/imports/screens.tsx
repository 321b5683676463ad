/**
 * The wizard's screens that are not reviews: choose, check with its
 * progress, duplicate source, saving, done, stale preview, unknown outcome,
 * failed and cancelled, and the clean-up panel shown above any of them.
 * They read the controller's snapshot and call its operations.
 */
import type { ReactNode } from "react";
import { useOptionalCurrentAccount } from "../accounts/CurrentAccountProvider";
import { Button } from "../components/Button";
import { IconCheck, IconImport, IconUsers } from "../components/icons";
import { Notice } from "../components/Notice";
import { ProgressBar } from "../components/ProgressBar";
import { Spinner } from "../components/Spinner";
import { Count, FreeText, Timestamp } from "../components/Values";
import { unitText } from "../components/units";
import { useRuleStateWatch } from "../operations/OperationsProvider";
import { FolderRefusalNotice } from "../security/formParts";
import { useLanguage } from "../shell/LanguageProvider";
import { buildRoute } from "../shell/route";
import { checkElapsed, saveProgress } from "./importController";
import type { ImportController, ImportSnapshot } from "./importController";
import { columnLetters, failureAdvice, findingText, hasFindingText, locationText } from "./findingTexts";
import { ImportError, ImportKind, PREVIEW_STATES } from "./importTypes";
import { CloseNote, CountTiles, ImportTechnicalDetails, InlineErrorPanel, useAttemptMessage, useCountTiles } from "./parts";
import { formatElapsed, startMessage, useImportTexts } from "./texts";
import { failedPhase, importFolderRefusal, phaseStates } from "./wizardRules";

export interface ScreenProps {
  snapshot: ImportSnapshot;
  controller: ImportController;
}

function Heading({ title, hint }: { title: string; hint?: string }) {
  return (
    <div>
      <h2 className="text-xl font-bold">{title}</h2>
      {hint && <p className="mt-1 text-sm text-ink-muted">{hint}</p>}
    </div>
  );
}

function AccountsLink() {
  const t = useImportTexts();
  return (
    <a href={buildRoute("accounts")} className="text-sm font-medium text-accent hover:underline">
      {t.chooseAccountLink}
    </a>
  );
}

function KindCard({ tag, title, hint, action, icon, disabled, busy, onChoose }: { tag: string; title: string; hint: string; action: string; icon: ReactNode; disabled: boolean; busy: boolean; onChoose: () => void }) {
  return (
    <div aria-busy={busy || undefined} className={`flex flex-col gap-3 rounded-lg border border-line bg-surface-raised p-6 ${disabled && !busy ? "opacity-60" : ""}`}>
      <div className="flex items-start justify-between gap-3">
        <span className="inline-flex items-center rounded-full bg-accent-wash px-2.5 py-0.5 text-xs font-medium text-accent">{tag}</span>
        <span aria-hidden="true" className="text-ink-muted">
          {icon}
        </span>
      </div>
      <h3 className="text-lg font-semibold">{title}</h3>
      <p className="flex-1 text-sm text-ink-muted">{hint}</p>
      <Button variant="primary" onClick={onChoose} disabled={disabled} className="self-start">
        {action}
      </Button>
    </div>
  );
}

export function ChooseScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const { language } = useLanguage();
  const rules = useRuleStateWatch();
  const account = useOptionalCurrentAccount();
  const { flow, kind, choice } = snapshot;
  const required = rules.state?.reevaluation_required === true;
  const unverified = !rules.verified;
  const accountNeeded = account?.state.name === "choice-required";
  const blocked = flow.picking || required || unverified;
  const error = flow.error;
  return (
    <div className="space-y-5" data-screen="choose">
      <Heading title={t.chooseTitle} hint={t.chooseHint} />
      {required && <Notice tone="warning" detail={t.reevaluationBlocked} />}
      {accountNeeded && <Notice tone="warning" detail={t.chooseAccountFirst} actions={<AccountsLink />} />}
      {choice.inlineError !== null && error && (
        <Notice tone="danger" title={t.startFailed}>
          <div data-start-error={error.code} className="mt-1 space-y-2 text-ink">
            <p>{startMessage(error.code, language) ?? t.genericMessage}</p>
            <ImportTechnicalDetails error={error} />
            {error.code === "ACCOUNT_CHOICE_REQUIRED" && <AccountsLink />}
          </div>
        </Notice>
      )}
      <div className="grid gap-4 md:grid-cols-2">
        <KindCard
          tag={t.statementTag}
          title={t.statementTitle}
          hint={t.statementHint}
          action={flow.picking && kind === "transactions" ? t.waitingDialog : t.statementAction}
          icon={<IconImport />}
          busy={flow.picking && kind === "transactions"}
          disabled={blocked || accountNeeded}
          onChoose={() => void controller.start("transactions")}
        />
        <KindCard
          tag={t.contactsTag}
          title={t.contactsTitle}
          hint={t.contactsHint}
          action={flow.picking && kind === "contacts" ? t.waitingDialog : t.contactsAction}
          icon={<IconUsers />}
          busy={flow.picking && kind === "contacts"}
          disabled={blocked}
          onChoose={() => void controller.start("contacts")}
        />
      </div>
    </div>
  );
}

export function CheckScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const { flow, flags, kind, choice } = snapshot;
  const status = flow.status;
  const state = status?.state ?? null;
  const checked = state !== null && (PREVIEW_STATES as readonly string[]).includes(state);
  const phases = phaseStates(status?.phase ?? null, state);
  const stateWord = { done: t.phaseDone, running: t.phaseRunning, waiting: t.phaseWaiting };
  // The records the reading reached, which the status keeps through the
  // later phases (their own counts are units of their work, many per
  // record): the last count shown is the count the reading reached.
  const read = status?.records_read ?? 0;
  return (
    <div className="space-y-5" data-screen="check">
      <Heading title={flags.cancelling ? t.cancellingTitle : kind === "contacts" ? t.checkingContacts : t.checkingStatement} hint={t.checkHint} />
      {choice.inlineError !== null && flow.error && (
        <InlineErrorPanel error={flow.error} title={checked ? t.previewFailedTitle : undefined}>
          {checked && (
            <>
              <p className="text-ink">{t.previewFailedHint}</p>
              <Button size="small" onClick={() => controller.retry()} disabled={flow.busy}>
                {t.tryAgain}
              </Button>
            </>
          )}
          {!checked && (
            <Button size="small" onClick={() => controller.retry()} disabled={flow.busy}>
              {t.tryAgain}
            </Button>
          )}
        </InlineErrorPanel>
      )}
      <section className="space-y-4 rounded-lg border border-line bg-surface-raised p-6">
        <ol aria-label={t.progress} className="space-y-2">
          {phases.map(({ phase, state: phaseState }) => (
            <li key={phase} data-phase={phase} data-phase-state={phaseState} className="flex items-center gap-3">
              <span
                aria-hidden="true"
                className={`flex h-6 w-6 items-center justify-center rounded-full text-xs ${
                  phaseState === "done" ? "bg-accent text-accent-ink" : phaseState === "running" ? "border-2 border-accent" : "border border-line"
                }`}
              >
                {phaseState === "done" ? <IconCheck /> : phaseState === "running" ? <span className="h-2 w-2 animate-pulse rounded-full bg-accent" /> : null}
              </span>
              <span className={phaseState === "waiting" ? "text-ink-muted" : phaseState === "running" ? "font-medium" : ""}>{t.phases[phase as keyof typeof t.phases]}</span>
              <span className="sr-only">, {stateWord[phaseState]}</span>
            </li>
          ))}
        </ol>
        <ProgressBar label={t.progress} done={status?.done ?? 0} total={status?.total ?? 0} announce />
        {/* Without a total the bar cannot fill: the count read so far says how far it got. */}
        {read > 0 && (
          <p className="text-sm" data-read-count={read}>
            {t.recordsRead}: <Count value={read} />
          </p>
        )}
        <p className="text-sm text-ink-muted" data-elapsed="">
          {t.elapsed}{" "}
          <bdi dir="ltr" className="value-ltr">
            {formatElapsed(checkElapsed(flow))}
          </bdi>
        </p>
      </section>
      {flags.canCancel && (
        <Button onClick={() => void controller.cancel()} disabled={flow.busy || state === "committing"}>
          {t.cancelImport}
        </Button>
      )}
    </div>
  );
}

export function DuplicateScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const { flow, flags, choice } = snapshot;
  return (
    <div className="space-y-5" data-screen="duplicate">
      {choice.inlineError !== null && flow.error && <InlineErrorPanel error={flow.error} />}
      <Notice tone="warning" title={t.duplicateTitle} detail={t.duplicateText} />
      <div className="flex flex-wrap gap-3">
        <Button variant="primary" onClick={() => void controller.continueDuplicate()} disabled={flow.busy}>
          {t.continueAnyway}
        </Button>
        {flags.canCancel && (
          <Button onClick={() => void controller.cancel()} disabled={flow.busy}>
            {t.cancelImport}
          </Button>
        )}
      </div>
    </div>
  );
}

export function SavingScreen({ snapshot }: ScreenProps) {
  const t = useImportTexts();
  const { done, total } = saveProgress(snapshot.flow.status);
  return (
    <div className="space-y-5" data-screen="saving">
      <Heading title={t.savingTitle} hint={t.savingText} />
      <section className="space-y-4 rounded-lg border border-line bg-surface-raised p-6">
        <p role="status" className="flex items-center gap-3">
          <span aria-hidden="true" className="h-5 w-5 animate-spin rounded-full border-2 border-accent border-t-transparent" />
          {t.writing}
        </p>
        <ProgressBar label={t.savingBar} done={done} total={total} />
      </section>
      <CloseNote />
    </div>
  );
}

export function DoneScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const { language } = useLanguage();
  const tiles = useCountTiles();
  const { flow, contactsResolved, choice } = snapshot;
  const reply = contactsResolved ?? flow.committed;
  if (!reply) return null;
  const statement = reply.counts.new_transactions !== undefined;
  const c = reply.counts;
  return (
    <div className="space-y-5" data-screen="done">
      <div>
        <h2 className="text-xl font-bold">{statement ? t.doneStatement : t.doneContacts}</h2>
        <p className="mt-1 text-sm text-ink-muted">
          {t.doneText} {t.savedAt} <Timestamp value={reply.committed_at} />
        </p>
      </div>
      {choice.inlineError !== null && flow.error && <InlineErrorPanel error={flow.error} />}
      {statement ? (
        <CountTiles
          caption={t.doneStatement}
          hideCaption
          lead={{ key: "added", label: t.added, value: c.new_transactions }}
          unit={unitText("transaction", c.new_transactions ?? 0, language)}
          tiles={tiles.statement(c)}
        />
      ) : (
        <CountTiles
          caption={t.doneContacts}
          hideCaption
          lead={{ key: "added", label: t.addedContacts, value: c.new_cards }}
          unit={unitText("contact", c.new_cards ?? 0, language)}
          tiles={tiles.contacts(c)}
        />
      )}
      <div className="flex flex-wrap items-center gap-4">
        <a href={buildRoute(statement ? "transactions" : "contacts")} className="text-sm font-medium text-accent hover:underline">
          {statement ? t.seeTransactions : t.seeContacts}
        </a>
        <a href={buildRoute("imports", ["history"])} className="text-sm font-medium text-accent hover:underline">
          {t.openHistory}
        </a>
        <Button variant="primary" onClick={() => void controller.close()} disabled={flow.busy} aria-busy={flow.busy || undefined}>
          {flow.busy && <Spinner color="border-current" />}
          {t.startAnother}
        </Button>
      </div>
    </div>
  );
}

export function StaleScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const code = snapshot.flow.error?.code;
  const text = code === "ACCOUNT_TRANSITION_STALE" ? t.staleTransition : code === "ACCOUNT_CHOICE_REQUIRED" ? t.chooseAccountFirst : t.staleGeneric;
  return (
    <div className="space-y-5" data-screen="stale">
      <Notice tone="warning" title={t.staleTitle} detail={text} actions={code === "ACCOUNT_CHOICE_REQUIRED" ? <AccountsLink /> : undefined} />
      <Button onClick={() => void controller.cancel()} disabled={snapshot.flow.busy}>
        {t.cancelImport}
      </Button>
    </div>
  );
}

export function UnknownScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const { busy } = snapshot.flow;
  return (
    <div className="space-y-5" data-screen="unknown">
      <Notice tone="warning" title={t.unknownTitle} detail={t.unknownText} assertive />
      <Button variant="primary" onClick={() => void controller.resolveOutcome()} disabled={busy}>
        {busy ? t.checking : t.checkOutcome}
      </Button>
    </div>
  );
}

/** The finding that refused the file: its title, its detail, what to do
 * about this refusal, and where in the file it stands. */
function FailedFinding({ error, kind }: { error: ImportError; kind: ImportKind }) {
  const t = useImportTexts();
  const { language } = useLanguage();
  const text = findingText(error.code, language, false);
  const advice = failureAdvice(error.reason, language);
  const finding = error.finding;
  const column = finding?.column ?? null;
  const row = finding?.row ?? null;
  return (
    <div className="space-y-1.5 rounded-md border border-danger/40 bg-danger-wash px-4 py-3" data-failed-finding={error.code}>
      <p className="font-semibold text-danger">{text.title}</p>
      {error.code === "HEADER_MISMATCH" && column !== null && error.cause ? (
        <p data-failed-heading={columnLetters(column)}>
          {t.headerColumn(columnLetters(column))} {language === "en" ? "“" : "«"}
          <FreeText value={error.cause} />
          {language === "en" ? "”" : "»"}.
        </p>
      ) : (
        row !== null && (
          <p data-failed-where="">
            {t.failedWhere}: {locationText({ location: finding?.location ?? "row", row, column }, kind, language)}
          </p>
        )
      )}
      {/* The refusal's own advice stands in for the code's general detail. */}
      {advice ? <p data-failed-advice={error.reason}>{advice}</p> : text.detail && <p className="text-ink-muted">{text.detail}</p>}
    </div>
  );
}

export function FailedScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const message = useAttemptMessage();
  const { language } = useLanguage();
  const error: ImportError | null = snapshot.flow.error ?? snapshot.flow.status?.error ?? null;
  const own = error ? message(error.code) : null;
  const step = error?.step ?? null;
  const phase = failedPhase(step, snapshot.flow.status?.phase);
  const phaseName = phase !== null ? t.phases[phase] : t.unknownStep;
  // A code whose message is its finding's title (several accounts) says it once.
  const finding = error !== null && hasFindingText(error.code) && findingText(error.code, language).title !== own;
  // A folder of Tovren's own that could not be used is named: the file is
  // not to blame.
  const refusal = importFolderRefusal(error, language);
  // Where the refusal has its own advice, exporting the same file again
  // would not help.
  const advised = refusal !== undefined || (error !== null && failureAdvice(error.reason, language) !== null);
  return (
    <div className="space-y-4" data-screen="failed">
      <h2 className="text-xl font-bold text-danger">{t.failedTitle}</h2>
      <div role="alert" className="space-y-3">
        {own && own !== t.genericMessage && <p className="font-medium">{own}</p>}
        {finding && error && <FailedFinding error={error} kind={snapshot.kind ?? "transactions"} />}
        {refusal && <FolderRefusalNotice refusal={refusal} />}
        <p>{advised ? t.failedNothing : t.failedText}</p>
        {step !== null && (
          <p data-failed-step={step}>
            {t.failedWhile}: {phaseName}
          </p>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-4">
        <Button variant="primary" onClick={() => void controller.close()} disabled={snapshot.flow.busy}>
          {t.startAgain}
        </Button>
        {error?.code === "ACCOUNT_CHOICE_REQUIRED" && <AccountsLink />}
      </div>
      {error && <ImportTechnicalDetails error={error} />}
    </div>
  );
}

export function CancelledScreen({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  return (
    <div className="space-y-5" data-screen="cancelled">
      <Heading title={t.cancelledTitle} hint={t.cancelledText} />
      <Button variant="primary" onClick={() => void controller.close()} disabled={snapshot.flow.busy} aria-busy={snapshot.flow.busy || undefined}>
        {snapshot.flow.busy && <Spinner color="border-current" />}
        {t.startAnother}
      </Button>
    </div>
  );
}

export function CleanupPanel({ snapshot, controller }: ScreenProps) {
  const t = useImportTexts();
  const saved = snapshot.flow.committed !== null || snapshot.contactsResolved !== null;
  return (
    <Notice
      tone="warning"
      title={saved ? t.cleanupSavedTitle : t.cleanupTitle}
      detail={saved ? t.cleanupSavedText : t.cleanupText}
      actions={
        <Button size="small" onClick={() => void controller.retryCleanup()} disabled={snapshot.flow.busy}>
          {t.retryCleanup}
        </Button>
      }
    />
  );
}
