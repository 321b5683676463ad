/**
 * The screens of a contact attempt: the restoration choice for contacts an
 * earlier import removed, and the review as far as saving needs it (the
 * file card, the inline error, what saving would add, the blocked and
 * acknowledgement panels, and the action bar, whose save goes through
 * `import_contacts_confirm` and the controller's save hooks).
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../components/Button";
import { arabicCount } from "../components/plural";
import { Count } from "../components/Values";
import { normalizeGeneralError } from "../client/errors";
import { invokeCommand } from "../client/invoke";
import { fillNodes, useTexts } from "../shell/texts";
import type { ImportController, ImportSnapshot } from "./importController";
import { ActionBar, CountTiles, InlineErrorPanel, ReviewHead, RolledBackPanel, useCountTiles } from "./parts";
import { contactReviewBusy } from "./contactReview";
import { ContactTab, ContactTabs } from "./ContactTabs";
import { AckState, parseAckState } from "./importTypes";
import { findingsLoader, readFindingGroups, ReviewContext, usePreviewRead } from "./previewReads";
import { saveReason } from "./wizardRules";
import { AcknowledgementPanel, BlockedPanel } from "./ReviewPanels";
import { useImportTexts } from "./texts";

export const contactReviewTexts = {
  en: {
    caption: "What saving would do with the cards",
    lead: "New cards",
    unit: (count: number) => (count === 1 ? "contact will be added" : "contacts will be added"),
    restoreTitle: "Contacts removed earlier need your decision",
    restoreText: "This contacts file contains contacts an earlier import removed. Choose what this import does with them; nothing is added before you confirm your choice.",
    removed: (count: number) => (count === 1 ? "{n} contact an earlier import removed:" : "{n} contacts an earlier import removed:"),
    group: "What should happen to the removed contacts",
    restore: "Restore them",
    restoreHint: "The contacts come back with this import, exactly as they were in your workspace.",
    keep: "Keep them removed",
    keepHint: "The file adds nothing; your workspace stays as it is.",
    never: "Tovren never chooses for you; the import keeps waiting until you decide.",
    continue: "Continue",
    applying: "Applying…",
  },
  ar: {
    caption: "ما الذي سيفعله الحفظ بالبطاقات",
    lead: "بطاقات جديدة",
    unit: (count: number) => arabicCount(count, { zero: "جهة اتصال ستُضاف", one: "جهة اتصال واحدة ستُضاف", two: "جهتا اتصال ستُضافان", few: "جهات اتصال ستُضاف", many: "جهة اتصال ستُضاف", other: "جهة اتصال ستُضاف" }),
    restoreTitle: "جهات اتصال حُذفت سابقًا تحتاج قرارك",
    restoreText: "يحتوي ملف جهات الاتصال هذا على جهات اتصال حذفها استيراد سابق. اختر ماذا يفعل هذا الاستيراد بها؛ لا شيء يُضاف قبل أن تؤكد اختيارك.",
    removed: (count: number) =>
      arabicCount(count, { zero: "{n} جهة اتصال حذفها استيراد سابق:", one: "جهة اتصال واحدة حذفها استيراد سابق:", two: "جهتا اتصال حذفهما استيراد سابق:", few: "{n} جهات اتصال حذفها استيراد سابق:", many: "{n} جهة اتصال حذفها استيراد سابق:", other: "{n} جهة اتصال حذفها استيراد سابق:" }),
    group: "ماذا يحدث لجهات الاتصال المحذوفة",
    restore: "استعادتها",
    restoreHint: "تُعاد جهات الاتصال مع هذا الاستيراد كما كانت في مساحة عملك تمامًا.",
    keep: "إبقاؤها محذوفة",
    keepHint: "لا يضيف الملف شيئًا؛ وتبقى مساحة عملك كما هي.",
    never: "لا يختار تورن بدلًا منك؛ يبقى الاستيراد منتظرًا حتى تحسم اختيارك.",
    continue: "متابعة",
    applying: "جارٍ التطبيق…",
  },
};

export function RestorationScreen({ snapshot, controller }: { snapshot: ImportSnapshot; controller: ImportController }) {
  const t = useImportTexts();
  const r = useTexts(contactReviewTexts);
  const [choice, setChoice] = useState<"RestoreAll" | "KeepRemoved" | null>(null);
  const options = snapshot.restorationOptions!;
  const { flow, flags } = snapshot;
  const inline = snapshot.choice.inlineError !== null ? flow.error : null;
  const option = (value: "RestoreAll" | "KeepRemoved", label: string, hint: string, enabled: boolean) => (
    <label className={`flex items-start gap-3 rounded-md border border-line p-3 ${enabled ? "cursor-pointer" : "opacity-60"}`}>
      <input type="radio" name="restoration" className="mt-1" checked={choice === value} disabled={!enabled} onChange={() => setChoice(value)} />
      <span>
        <span className="block font-medium">{label}</span>
        <span className="block text-sm text-ink-muted">{hint}</span>
      </span>
    </label>
  );
  return (
    <div className="space-y-5" data-screen="restoration">
      <div>
        <h2 className="text-xl font-bold">{r.restoreTitle}</h2>
        <p className="mt-1 text-sm text-ink-muted">
          {r.restoreText}{" "}
          {fillNodes(r.removed(options.candidate_count), {
            n: (
              <strong>
                <Count value={options.candidate_count} />
              </strong>
            ),
          })}
        </p>
      </div>
      {inline && <InlineErrorPanel error={inline} />}
      <div role="radiogroup" aria-label={r.group} className="space-y-2">
        {option("RestoreAll", r.restore, r.restoreHint, options.restore_all_within_limit)}
        {option("KeepRemoved", r.keep, r.keepHint, options.keep_removed_within_limit)}
      </div>
      <p className="text-sm text-ink-muted">{r.never}</p>
      <div className="flex flex-wrap gap-3">
        {flags.canCancel && (
          <Button onClick={() => void controller.cancel()} disabled={flow.busy}>
            {t.cancelImport}
          </Button>
        )}
        <Button variant="primary" disabled={flow.busy || choice === null} onClick={() => choice && void controller.chooseRestoration(choice)}>
          {flow.busy ? r.applying : r.continue}
        </Button>
      </div>
    </div>
  );
}

export function ContactReview({ snapshot, controller }: { snapshot: ImportSnapshot; controller: ImportController }) {
  const r = useTexts(contactReviewTexts);
  const tiles = useCountTiles();
  const { flow, flags, choice } = snapshot;
  const summary = snapshot.contactsSummary!;
  const attempt = flow.attempt!;
  const context: ReviewContext = useMemo(() => ({ attemptHandle: attempt, previewHandle: summary.preview_handle }), [attempt, summary.preview_handle]);
  // The acknowledgement state: the summary's, replaced by the state read
  // once when the review is shown (a failed read keeps the summary's) and
  // by every acknowledgement's reply (which the controller puts in the
  // summary).
  const [read, setRead] = useState<{ handle: string; acks: AckState } | null>(null);
  const [acknowledging, setAcknowledging] = useState(false);
  useEffect(() => {
    let live = true;
    invokeCommand("import_ack_state", { attemptHandle: attempt, previewHandle: summary.preview_handle }).then(
      (reply) => {
        if (!live) return;
        try {
          setRead({ handle: summary.preview_handle, acks: parseAckState(reply) });
        } catch {
          // A malformed reply is ignored like a failed read.
        }
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [attempt, summary.preview_handle]);
  // An acknowledgement's reply is newer than the read.
  const firstAcks = useRef(summary.acks);
  useEffect(() => {
    if (summary.acks !== firstAcks.current) setRead(null);
  }, [summary.acks]);
  const acks = read !== null && read.handle === summary.preview_handle ? read.acks : summary.acks;
  const groups = usePreviewRead(() => readFindingGroups(context), [context.previewHandle]);
  const firstFindings = usePreviewRead(() => findingsLoader(context)(null), [context.previewHandle]);
  const findingRows = firstFindings.status === "ready" ? firstFindings.data.rows : [];
  const busy = contactReviewBusy({
    flowBusy: flow.busy || snapshot.saving,
    acknowledging,
    cancelling: flags.cancelling,
    stale: flags.stale,
    unknown: flags.unknown,
    state: flow.status?.state ?? null,
    errorCode: flow.error?.code ?? null,
  });
  const reason = saveReason({ eligible: summary.commit_eligible, acks, busy, commitAllowed: true });
  const acknowledge = async (code: string) => {
    setAcknowledging(true);
    try {
      await controller.acknowledge(code);
    } finally {
      setAcknowledging(false);
    }
  };
  const save = async () => {
    if (reason !== null || !controller.beginSave()) return;
    try {
      controller.endSave(await invokeCommand("import_contacts_confirm", { attemptHandle: attempt, previewHandle: summary.preview_handle }));
    } catch (failure) {
      controller.failSave(normalizeGeneralError(failure));
    }
  };
  const [tab, setTab] = useState<ContactTab>("cards");
  const tabsRef = useRef<HTMLDivElement>(null);
  const seeAllFindings = () => {
    setTab("findings");
    tabsRef.current?.scrollIntoView({ block: "start", behavior: "smooth" });
  };
  const c = summary.counts;
  return (
    <div className="space-y-5" data-screen="review" data-review-kind="contacts">
      <ReviewHead source={summary.source} kind="contacts" />
      {flags.rolledBack && flow.error && <RolledBackPanel error={flow.error} />}
      {!flags.rolledBack && choice.inlineError !== null && flow.error && <InlineErrorPanel error={flow.error} />}
      <CountTiles
        caption={r.caption}
        lead={{ key: "new_cards", label: r.lead, value: c.new_cards }}
        unit={r.unit(c.new_cards)}
        tiles={tiles.contacts(c)}
      />
      {!summary.commit_eligible && <BlockedPanel rows={findingRows} kind="contacts" onSeeAll={seeAllFindings} />}
      {acks.required.length > 0 && (
        <AcknowledgementPanel
          acks={acks}
          rows={findingRows}
          groups={groups.status === "ready" ? groups.data : []}
          kind="contacts"
          disabled={busy}
          onAcknowledge={acknowledge}
          onSeeAll={seeAllFindings}
        />
      )}
      <div ref={tabsRef} className="scroll-mt-4">
        <ContactTabs context={context} acks={acks} groups={groups} tab={tab} onTab={setTab} />
      </div>
      <ActionBar reason={reason} newRecords={c.new_cards} canCancel={flags.canCancel} cancelling={flags.cancelling} busy={busy} rolledBack={flags.rolledBack} onCancel={() => void controller.cancel()} onSave={() => void save()} />
    </div>
  );
}
