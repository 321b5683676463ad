/**
 * A page for the browser tests only: it runs one contact change flow for
 * the action given in the route (`#/contacts/change-test?action=JSON`,
 * optionally `subject=JSON` and `automatic=1`) with the rule state's
 * revision, until the contacts pages give the flow its screens. It exists
 * only where the page is served by the headless test host; in the desktop
 * window the route shows the area's empty page.
 *
 * The flow is offered only once the rule state has been read: until then
 * the start reads "Loading" and is disabled.
 */
import { useState } from "react";
import { Button } from "../../components/Button";
import { PageFrame } from "../../components/kit/PageFrame";
import { bridgeIsTestHost } from "../../bridge/bridge";
import { useRuleStateWatch } from "../../operations/OperationsProvider";
import { EmptyPage } from "../../pages/EmptyPage";
import type { PageProps } from "../../shell/pages";
import type { ChangeAction } from "./changeClient";
import { ChangeSubject, ContactChangeFlow } from "./ContactChangeFlow";
import { useChangeTexts } from "./changeTexts";

function parsed<T>(text: string | null): T | null {
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

function FlowHost({ action, subject, automatic }: { action: ChangeAction; subject?: ChangeSubject; automatic: boolean }) {
  const t = useChangeTexts();
  const rules = useRuleStateWatch();
  const revision = rules.state?.revision ?? null;
  const [open, setOpen] = useState(0);
  const [ended, setEnded] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const name = t.actions[action.kind];
  return (
    <div className="mx-auto max-w-2xl space-y-4" data-change-test="" data-flow-busy={busy} data-flow-ended={ended ?? undefined}>
      {open === 0 ? (
        <Button variant="primary" disabled={revision === null} aria-busy={revision === null || undefined} onClick={() => setOpen((n) => n + 1)}>
          {revision === null ? t.loading : name}
        </Button>
      ) : (
        <div className="rounded-lg border border-line bg-surface-raised p-5">
          <ContactChangeFlow
            key={open}
            action={action}
            revision={revision}
            subject={subject}
            automatic={automatic}
            onBusy={setBusy}
            onBack={() => {
              setEnded("back");
              setOpen(0);
            }}
            onDone={(contactId) => {
              setEnded(`done:${contactId ?? ""}`);
              setOpen(0);
            }}
          />
        </div>
      )}
    </div>
  );
}

export function ChangeFlowTestPage(props: PageProps) {
  const t = useChangeTexts();
  const action = parsed<ChangeAction>(props.route.search.get("action"));
  if (!bridgeIsTestHost() || action === null || typeof action.kind !== "string" || !(action.kind in t.actions)) return <EmptyPage {...props} />;
  const subject = parsed<ChangeSubject>(props.route.search.get("subject")) ?? undefined;
  return (
    <PageFrame title={t.actions[action.kind]}>
      <FlowHost key={props.route.search.toString()} action={action} subject={subject} automatic={props.route.search.get("automatic") === "1"} />
    </PageFrame>
  );
}
