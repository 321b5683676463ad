/**
 * The contacts area: the list (ContactList) with its search, filters,
 * selection and bulk removal, "Add contact" in the header, the danger
 * zone's "Remove all contacts" at the foot, and, with a contact id in the
 * route (#/contacts/<id>), the contact's panel: docked beside the list from
 * a window width of 1280 px, otherwise a sheet from the end edge.
 *
 * Every correction runs through the contact change flow: one flow in the
 * panel (in place of the detail; for a new contact or removing all, the
 * panel opens for it), a staged sequence in a dialog for the quick edit's
 * changes, a selection's removal and a list row's removal or restore. The
 * page holds at most one of each. While a flow is busy (preparing, running,
 * or its outcome uncertain) the page is locked: the list's buttons,
 * selection and bulk actions are disabled and the panel cannot be closed.
 * A removal takes its contacts out of the selection as soon as its outcome
 * says they are removed, whichever flow ran it and however it is left.
 */
import { useCallback, useRef, useState } from "react";
import { Button } from "../components/Button";
import { useCommonTexts } from "../components/commonTexts";
import { SideSheet } from "../components/Dialog";
import { IconClose } from "../components/icons";
import { PageFrame } from "../components/kit/PageFrame";
import type { SelectionState } from "../components/selection";
import { useNotify } from "../components/Toasts";
import { useRuleStateWatch } from "../operations/OperationsProvider";
import { useLanguage } from "../shell/LanguageProvider";
import { useMediaQuery } from "../shell/mediaQuery";
import type { PageProps } from "../shell/pages";
import { useRouter } from "../shell/RouterProvider";
import type { ChangeAction, ChangeOutcome } from "./changes/changeClient";
import { ChangeSubject, ContactChangeFlow } from "./changes/ContactChangeFlow";
import { phoneReasonText, useChangeTexts } from "./changes/changeTexts";
import { contactOf, selectionAfter, selectionRemoval, sequenceEnd } from "./contactActions";
import { ContactDetailPanel, PanelActions } from "./ContactDetailPanel";
import { ContactList } from "./ContactList";
import { ContactQuickEdit } from "./ContactQuickEdit";
import type { ContactRow } from "./contactRecords";
import { contactIdOf, DOCKED_MIN_WIDTH } from "./contactRules";
import { StagedChangeSequence, StagedSequence } from "./StagedChangeSequence";
import { contactTextsFor, useContactTexts } from "./texts";

const EMPTY_SELECTION: SelectionState = { selected: new Set(), anchor: null };

/** The flow shown in the panel: its action, the request revision and the
 * subject under its heading. */
interface PanelFlow {
  id: number;
  action: ChangeAction;
  /** The detail's revision, or the rule state's as it is read ("rules"). */
  revision: string | "rules";
  subject?: ChangeSubject;
}

export function ContactsPage({ params }: PageProps) {
  const t = useContactTexts();
  const change = useChangeTexts();
  const common = useCommonTexts();
  const { language } = useLanguage();
  const notify = useNotify();
  const { navigate } = useRouter();
  const rules = useRuleStateWatch();
  const openId = contactIdOf(params.contactId);
  const docked = useMediaQuery(`(min-width: ${DOCKED_MIN_WIDTH}px)`);

  const [refresh, setRefresh] = useState(0);
  const [selection, setSelection] = useState<SelectionState>(EMPTY_SELECTION);
  const [locked, setLocked] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [flow, setFlow] = useState<PanelFlow | null>(null);
  const [quickEdit, setQuickEdit] = useState<ContactRow | null>(null);
  const [sequence, setSequence] = useState<StagedSequence | null>(null);
  const ids = useRef(0);
  const opener = useRef<HTMLElement | null>(null);
  const addButton = useRef<HTMLButtonElement>(null);

  // When the route's contact changes, a flow that belongs to another
  // contact is dropped.
  const [routeContact, setRouteContact] = useState(openId);
  if (routeContact !== openId) {
    setRouteContact(openId);
    if (flow !== null && contactOf(flow.action) !== openId) {
      setFlow(null);
      setLocked(false);
    }
  }

  const outcomeOf = (action: ChangeAction, outcome: ChangeOutcome) => setSelection((current) => selectionAfter(current, action, outcome.state));

  const startFlow = (action: ChangeAction, revision: string | "rules", subject?: ChangeSubject) => {
    ids.current += 1;
    setFlow({ id: ids.current, action, revision, ...(subject ? { subject } : {}) });
  };
  const startSequence = (actions: ChangeAction[], deletions: number, subject?: ChangeSubject) => {
    ids.current += 1;
    setSequence({ id: ids.current, actions, deletions, ...(subject ? { subject } : {}) });
  };

  const onOpen = useCallback(
    (row: ContactRow, element: HTMLElement) => {
      opener.current = element;
      navigate("contacts", [String(row.contact_id)]);
    },
    [navigate],
  );
  const closePanel = useCallback(() => {
    if (locked) return;
    const closedId = openId;
    setFlow(null);
    navigate("contacts");
    setTimeout(() => {
      const named = closedId === null ? null : document.querySelector<HTMLElement>(`[data-contact-button="${closedId}"]`);
      const back = opener.current && opener.current.isConnected ? opener.current : named;
      (back ?? addButton.current)?.focus();
      opener.current = null;
    }, 0);
  }, [locked, navigate, openId]);

  const flowEnded = (contactId: number | null) => {
    setFlow(null);
    setLocked(false);
    setRefresh((n) => n + 1);
    setHistoryOpen(true);
    if (contactId !== null) navigate("contacts", [String(contactId)]);
  };
  const flowBack = () => {
    setFlow(null);
    setLocked(false);
  };

  const sequenceEnded = (finished: boolean, stepsRun: number, removalApplied: boolean) => {
    const current = sequence;
    setSequence(null);
    setLocked(false);
    if (!current) return;
    const end = sequenceEnd(current.actions, current.deletions, openId, finished, stepsRun, removalApplied);
    if (end.refresh) setRefresh((n) => n + 1);
    if (end.toast) {
      const texts = contactTextsFor(language);
      notify({ title: end.toast === "one" ? texts.deletedOne : texts.deletedMany, tone: "success" });
    }
    if (end.clearSelection) setSelection(EMPTY_SELECTION);
    if (end.closePanel) navigate("contacts");
  };

  const panelActions: PanelActions = {
    rename: (detail) => startFlow({ kind: "Rename", contact_id: detail.contact_id, name: detail.display_name }, detail.revision, { name: detail.display_name }),
    addPhone: (detail) => startFlow({ kind: "AddPhone", contact_id: detail.contact_id, raw_value: "" }, detail.revision, { name: detail.display_name }),
    remove: (detail) => startFlow({ kind: "RemoveContact", contact_id: detail.contact_id }, detail.revision, { name: detail.display_name }),
    restore: (detail) => startFlow({ kind: "RestoreContact", contact_id: detail.contact_id }, detail.revision, { name: detail.display_name }),
    replacePhone: (detail, phone) =>
      startFlow({ kind: "ReplacePhone", contact_id: detail.contact_id, phone_ref: phone.phone_ref, raw_value: phone.raw }, detail.revision, { name: detail.display_name, phone: phone.raw }),
    removePhone: (detail, phone) => startFlow({ kind: "RemovePhone", contact_id: detail.contact_id, phone_ref: phone.phone_ref }, detail.revision, { name: detail.display_name, phone: phone.raw }),
  };
  const ruleRevision = rules.state?.revision ?? null;

  const flowView = flow && (
    <ContactChangeFlow
      key={flow.id}
      action={flow.action}
      revision={flow.revision === "rules" ? (ruleRevision ?? "") : flow.revision}
      {...(flow.subject ? { subject: flow.subject } : {})}
      onBack={flowBack}
      onDone={flowEnded}
      onBusy={setLocked}
      onOutcome={(outcome) => outcomeOf(flow.action, outcome)}
    />
  );
  const panelOpen = openId !== null || flow !== null;
  const panel = flowView ? (
    <div data-panel-flow={flow?.action.kind}>{flowView}</div>
  ) : (
    openId !== null && (
      <ContactDetailPanel
        key={openId}
        contactId={openId}
        rules={rules}
        actions={panelActions}
        locked={locked}
        historyOpen={historyOpen}
        onHistoryOpenChange={setHistoryOpen}
        refresh={refresh}
        actionName={(kind) => (kind in change.actions ? change.actions[kind as keyof typeof change.actions] : kind)}
        reasonText={(reason) => phoneReasonText(change, reason)}
      />
    )
  );

  return (
    <PageFrame
      title={t.title}
      subtitle={t.subtitle}
      actions={
        <Button ref={addButton} variant="primary" disabled={locked} onClick={() => startFlow({ kind: "CreateManual", name: "", phones: [""] }, "rules")}>
          {t.addContact}
        </Button>
      }
    >
      <div className={docked && panelOpen ? "flex items-start gap-6" : ""}>
        <ContactList
          rules={rules}
          openId={openId}
          locked={locked}
          refresh={refresh}
          selection={selection}
          onSelection={setSelection}
          onOpen={onOpen}
          onQuickEdit={setQuickEdit}
          onRemove={(row) => startSequence([{ kind: "RemoveContact", contact_id: row.contact_id }], 1, { name: row.display_name })}
          onRestore={(row) => {
            if (sequence === null) startSequence([{ kind: "RestoreContact", contact_id: row.contact_id }], 0, { name: row.display_name });
          }}
          narrow={docked && panelOpen}
          onDeleteSelected={() => {
            const chosen = [...selection.selected].map(Number);
            if (chosen.length > 0) startSequence(selectionRemoval(chosen), chosen.length);
          }}
        />
        {docked && panelOpen && (
          <aside
            aria-label={t.contactDetails}
            data-contact-dock=""
            className="sticky top-6 max-h-[calc(100vh-3rem)] w-[30rem] shrink-0 overflow-y-auto rounded-lg border border-line bg-surface-raised"
            onKeyDown={(event) => {
              if (event.key !== "Escape" || event.defaultPrevented || flow !== null) return;
              event.preventDefault();
              closePanel();
            }}
          >
            <div className="sticky top-0 z-10 flex items-center gap-3 border-b border-line bg-surface-raised px-5 py-3">
              <h2 className="min-w-0 flex-1 font-semibold">{t.contactDetails}</h2>
              <Button size="small" variant="ghost" iconOnly label={common.close} icon={<IconClose />} disabled={locked} onClick={closePanel} />
            </div>
            <div className="px-5 py-4">{panel}</div>
          </aside>
        )}
      </div>
      <section className="mt-10 space-y-3 rounded-lg border border-danger/40 px-5 py-4" aria-labelledby="contacts-danger-zone" data-danger-zone="">
        <div>
          <h2 id="contacts-danger-zone" className="font-semibold text-danger">
            {t.dangerTitle}
          </h2>
          <p className="text-sm text-ink-muted">{t.dangerHint}</p>
        </div>
        <Button variant="danger" disabled={locked} onClick={() => startFlow({ kind: "RemoveAll" }, "rules")}>
          {t.removeAll}
        </Button>
      </section>
      {!docked && (
        <SideSheet
          open={panelOpen}
          onOpenChange={(next) => {
            if (!next) closePanel();
          }}
          title={t.contactDetails}
          wide
          onEscapeKeyDown={(event) => {
            if (locked) event.preventDefault();
          }}
          onCloseAutoFocus={(event) => event.preventDefault()}
        >
          {panel}
        </SideSheet>
      )}
      {quickEdit && (
        <ContactQuickEdit
          key={quickEdit.contact_id}
          row={quickEdit}
          onClose={() => setQuickEdit(null)}
          onStage={(actions) => {
            setQuickEdit(null);
            startSequence(actions, 0, { name: quickEdit.display_name });
          }}
        />
      )}
      {sequence && <StagedChangeSequence key={sequence.id} sequence={sequence} onBusy={setLocked} onEnd={sequenceEnded} onOutcome={outcomeOf} />}
    </PageFrame>
  );
}
