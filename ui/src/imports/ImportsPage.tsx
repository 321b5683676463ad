/**
 * The imports area: its header with the "Imports sections" navigation, and
 * the import wizard (the stepper, the clean-up panel whenever clean-up is
 * pending, then the screen the controller's state chooses). The history
 * pages sit under the segment "history".
 */
import type { ReactNode } from "react";
import { PageFrame } from "../components/kit/PageFrame";
import { IconCheck, IconWarning } from "../components/icons";
import { buildRoute } from "../shell/route";
import type { PageProps } from "../shell/pages";
import { ContactReview, RestorationScreen } from "./ContactScreens";
import { ImportSnapshot, ImportController, WIZARD_STEPS } from "./importController";
import {
  CancelledScreen,
  CheckScreen,
  ChooseScreen,
  CleanupPanel,
  DoneScreen,
  DuplicateScreen,
  FailedScreen,
  SavingScreen,
  StaleScreen,
  UnknownScreen,
} from "./screens";
import { StatementReview } from "./StatementReview";
import { useImportTexts } from "./texts";
import { useImportController } from "./useImportController";

function SectionsNav({ current }: { current: "import" | "history" }) {
  const t = useImportTexts();
  const link = (name: "import" | "history", href: string, text: string) => (
    <a
      href={href}
      aria-current={current === name ? "page" : undefined}
      className={`rounded-md px-3 py-1.5 text-sm font-medium ${current === name ? "bg-accent-wash text-accent" : "text-ink-muted hover:bg-surface-sunken hover:text-ink"}`}
    >
      {text}
    </a>
  );
  return (
    <nav aria-label={t.sections} className="flex gap-1">
      {link("import", buildRoute("imports"), t.importLink)}
      {link("history", buildRoute("imports", ["history"]), t.historyLink)}
    </nav>
  );
}

/** The frame of both imports pages. */
export function ImportsFrame({ current, title, help, children }: { current: "import" | "history"; title: ReactNode; help?: ReactNode; children?: ReactNode }) {
  return (
    <PageFrame title={title} help={help} actions={<SectionsNav current={current} />}>
      {children}
    </PageFrame>
  );
}

function Stepper({ snapshot }: { snapshot: ImportSnapshot }) {
  const t = useImportTexts();
  const { step, attention } = snapshot.choice;
  const currentIndex = WIZARD_STEPS.indexOf(step);
  return (
    <ol aria-label={t.steps} className="flex items-center" data-stepper="">
      {WIZARD_STEPS.map((name, index) => {
        const state = index < currentIndex ? "done" : index === currentIndex ? (attention ? "attention" : "current") : "upcoming";
        const word = { done: t.stepCompleted, current: t.stepCurrent, attention: t.stepAttention, upcoming: t.stepUpcoming }[state];
        const mark =
          state === "done" ? (
            <IconCheck />
          ) : state === "attention" ? (
            <IconWarning />
          ) : (
            <bdi dir="ltr" className="value-ltr">
              {index + 1}
            </bdi>
          );
        const tone =
          state === "done"
            ? "bg-accent text-accent-ink"
            : state === "current"
              ? "border-2 border-accent text-accent"
              : state === "attention"
                ? "bg-warning-wash text-warning border-2 border-warning"
                : "border border-line text-ink-muted";
        return (
          <li key={name} data-step={name} data-step-state={state} aria-current={index === currentIndex ? "step" : undefined} className="flex flex-1 items-center last:flex-none">
            <span className="flex items-center gap-2">
              <span aria-hidden="true" className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-full text-sm font-semibold ${tone}`}>
                {mark}
              </span>
              <span className={`text-sm ${state === "upcoming" ? "text-ink-muted" : "font-medium"}`}>{t.stepNames[name]}</span>
              <span className="sr-only">
                , {t.stepOf(index + 1)}, {word}
              </span>
            </span>
            {index < WIZARD_STEPS.length - 1 && <span aria-hidden="true" className={`mx-3 h-0.5 flex-1 rounded ${index < currentIndex ? "bg-accent" : "bg-line"}`} />}
          </li>
        );
      })}
    </ol>
  );
}

function Screen({ snapshot, controller }: { snapshot: ImportSnapshot; controller: ImportController }) {
  const props = { snapshot, controller };
  switch (snapshot.choice.screen) {
    case "picking":
    case "choose":
      return <ChooseScreen {...props} />;
    case "check":
      return <CheckScreen {...props} />;
    case "duplicate":
      return <DuplicateScreen {...props} />;
    case "restoration":
      return <RestorationScreen {...props} />;
    case "review":
      return snapshot.kind === "contacts" ? <ContactReview {...props} /> : <StatementReview {...props} />;
    case "saving":
      return <SavingScreen {...props} />;
    case "done":
      return <DoneScreen {...props} />;
    case "stale":
      return <StaleScreen {...props} />;
    case "unknown":
      return <UnknownScreen {...props} />;
    case "failed":
      return <FailedScreen {...props} />;
    case "cancelled":
      return <CancelledScreen {...props} />;
  }
}

export function ImportWizard() {
  const { controller, snapshot } = useImportController();
  return (
    <div className="space-y-6" data-wizard={snapshot.choice.screen}>
      <Stepper snapshot={snapshot} />
      {snapshot.flags.cleanupPending && <CleanupPanel snapshot={snapshot} controller={controller} />}
      <Screen snapshot={snapshot} controller={controller} />
    </div>
  );
}

export function ImportsPage(_: PageProps) {
  const t = useImportTexts();
  return (
    <ImportsFrame
      current="import"
      title={t.title}
      help={
        <>
          <p>{t.help1}</p>
          <p className="mt-2">{t.help2}</p>
        </>
      }
    >
      <ImportWizard />
    </ImportsFrame>
  );
}
