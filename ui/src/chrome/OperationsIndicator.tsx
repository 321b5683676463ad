/**
 * The operations indicator at the sidebar's foot: the running import,
 * export and re-evaluation with their phase and progress, each leading to
 * its screen. The button spins while an entry runs and counts the entries
 * (in the warning colour when one waits or needs attention); its summary is
 * announced at most once every 2 s.
 */
import * as Popover from "@radix-ui/react-popover";
import { useEffect, useRef, useState } from "react";
import { formatCount } from "../components/format";
import { IconActivity } from "../components/icons";
import { AnnouncementThrottle } from "../components/progress";
import { ProgressBar } from "../components/ProgressBar";
import { useExportSession } from "../export/ExportSessionProvider";
import type { OperationEntry } from "../operations/operationEffects";
import { useOperationEntries } from "../operations/OperationsProvider";
import { useLanguage } from "../shell/LanguageProvider";
import { buildRoute } from "../shell/route";
import { useRouter } from "../shell/RouterProvider";
import { useChromeTexts } from "./chromeTexts";
import { SidebarButton } from "./SidebarButton";

function Spinner() {
  return <span aria-hidden="true" className="inline-block h-3 w-3 shrink-0 animate-spin rounded-full border-2 border-accent border-t-transparent" />;
}

/** The accessible label of the indicator's button. */
export function indicatorLabel(texts: { noOperations: string; operations: string; summary: (count: string) => string }, entries: readonly OperationEntry[]): string {
  return entries.length === 0 ? texts.noOperations : `${texts.operations}: ${texts.summary(formatCount(entries.length) ?? "0")}`;
}

function EntryRow({ entry, onOpen }: { entry: OperationEntry; onOpen: () => void }) {
  const t = useChromeTexts();
  const running = entry.phase === "running";
  return (
    <li className="space-y-2 rounded-md border border-line p-3" data-operation={entry.kind} data-phase={entry.phase}>
      <div className="flex items-center gap-2">
        {running && <Spinner />}
        <span className="flex-1 font-medium">{t.kinds[entry.kind]}</span>
        <a
          href={buildRoute(entry.area)}
          onClick={(event) => {
            event.preventDefault();
            onOpen();
          }}
          className="text-sm font-medium text-accent hover:underline"
        >
          {t.open}
        </a>
      </div>
      <p className={`text-sm ${entry.phase === "attention" ? "text-warning" : "text-ink-muted"}`}>{t.phases[entry.phase]}</p>
      {running && entry.progress && <ProgressBar label={t.kinds[entry.kind]} done={entry.progress.done} total={entry.progress.total ?? 0} />}
    </li>
  );
}

export function OperationsIndicator({ compact }: { compact: boolean }) {
  const t = useChromeTexts();
  const { dir } = useLanguage();
  const { navigate } = useRouter();
  const exports = useExportSession();
  const entries = useOperationEntries();
  const [open, setOpen] = useState(false);
  const label = indicatorLabel(t, entries);
  const spinning = entries.some((entry) => entry.phase === "running");
  const needsUser = entries.some((entry) => entry.phase !== "running");

  // The summary for screen readers changes at most once every 2 s.
  const throttle = useRef(new AnnouncementThrottle());
  const [spoken, setSpoken] = useState("");
  useEffect(() => {
    const offered = throttle.current.offer(label, Date.now());
    if (offered !== null) {
      setSpoken(offered);
      return;
    }
    const timer = setTimeout(() => {
      const later = throttle.current.offer(label, Date.now());
      if (later !== null) setSpoken(later);
    }, 2000);
    return () => clearTimeout(timer);
  }, [label]);

  const openEntry = (entry: OperationEntry) => {
    setOpen(false);
    navigate(entry.area, []);
    // The export's screen is its panel, wherever the user is.
    if (entry.kind === "export") exports.session.show();
  };

  const badge =
    entries.length > 0 ? (
      <span
        data-operations-count={entries.length}
        className={`${compact ? "absolute end-0.5 top-0.5" : ""} inline-flex h-5 min-w-5 items-center justify-center rounded-full px-1 text-xs font-semibold ${needsUser ? "bg-warning text-ink-inverse" : "bg-accent text-accent-ink"}`}
      >
        <bdi dir="ltr">{formatCount(entries.length)}</bdi>
      </span>
    ) : null;

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <SidebarButton
          compact={compact}
          icon={
            <span aria-hidden="true" className={`inline-flex ${spinning ? "animate-spin" : ""}`}>
              <IconActivity />
            </span>
          }
          label={t.operations}
          accessibleLabel={label}
          extra={badge}
          data-operations-indicator=""
        />
      </Popover.Trigger>
      <span className="sr-only" aria-live="polite">
        {spoken}
      </span>
      <Popover.Portal>
        <Popover.Content side={dir === "rtl" ? "left" : "right"} align="end" sideOffset={8} className="z-50 w-80 space-y-3 rounded-lg border border-line bg-surface-raised p-4 shadow-xl" data-operations-popover="">
          <h2 className="text-base font-semibold">{t.operations}</h2>
          {entries.length === 0 ? (
            <p className="text-sm text-ink-muted">{t.noOperations}</p>
          ) : (
            <ul className="space-y-2">
              {entries.map((entry) => (
                <EntryRow key={entry.kind} entry={entry} onOpen={() => openEntry(entry)} />
              ))}
            </ul>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
