/**
 * The maintenance area: whether matching results are current, what each
 * re-evaluation changed, and the job running now. The page holds the slot
 * into which the layout moves the re-evaluation controls it keeps for the
 * whole session, and two collapsible sections, the re-evaluation history
 * and the recent activity: closed at first, each made when first opened
 * and then kept (hidden and inert) while closed. The route #/maintenance/
 * activity (the overview's link to the workspace's audit history) opens the
 * recent activity and brings it into view.
 */
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { ActivityFeed } from "../activity/ActivityFeed";
import { PageFrame } from "../components/kit/PageFrame";
import { IconChevronEnd } from "../components/icons";
import { PanelSlot } from "../shell/PanelHolder";
import type { PageProps } from "../shell/pages";
import { REEVALUATION_PANEL } from "./ReevaluationControls";
import { ReevaluationHistory } from "./ReevaluationHistory";
import { useMaintenanceTexts } from "./texts";

function Section({ name, title, wanted = false, children }: { name: string; title: string; wanted?: boolean; children: () => ReactNode }) {
  const [open, setOpen] = useState(wanted);
  const [made, setMade] = useState(wanted);
  const toggle = useRef<HTMLButtonElement>(null);
  const id = `maintenance-section-${name}`;
  // Asked for by the route: opened, and on the next frame (after the layout
  // focused its main region) in view with its title focused.
  useEffect(() => {
    if (!wanted) return;
    setMade(true);
    setOpen(true);
    const frame = requestAnimationFrame(() => {
      toggle.current?.scrollIntoView({ block: "start" });
      toggle.current?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [wanted]);
  return (
    <section className="rounded-lg border border-line" data-section={name} aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>
        <button
          ref={toggle}
          type="button"
          aria-expanded={open}
          aria-controls={id}
          onClick={() => {
            setMade(true);
            setOpen((shown) => !shown);
          }}
          className="flex w-full items-center gap-2 px-5 py-3 text-start text-lg font-semibold"
        >
          <span aria-hidden="true" className={`inline-flex transition-transform duration-fast ${open ? "rotate-90" : "rtl:-scale-x-100"}`}>
            <IconChevronEnd />
          </span>
          {title}
        </button>
      </h2>
      <div id={id} hidden={!open} inert={!open} className="border-t border-line px-5 py-4">
        {made && children()}
      </div>
    </section>
  );
}

export function MaintenancePage({ rest }: PageProps) {
  const t = useMaintenanceTexts();
  return (
    <PageFrame title={t.title}>
      <p className="-mt-4 max-w-3xl text-sm text-ink-muted">{t.description}</p>
      <PanelSlot id={REEVALUATION_PANEL} />
      <Section name="history" title={t.historySection}>
        {() => <ReevaluationHistory />}
      </Section>
      <Section name="activity" title={t.activitySection} wanted={rest[0] === "activity"}>
        {() => <ActivityFeed />}
      </Section>
    </PageFrame>
  );
}
