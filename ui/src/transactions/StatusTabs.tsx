/**
 * The status tabs of the transactions page, each with its count (a dash
 * while unavailable) and, for the match statuses, the status glyph; under
 * the Conflict tab, the row of conflict sub-tabs. A strip too narrow for
 * its tabs (beside the docked details, or with five-digit counts) wraps
 * them onto another line: no tab is ever cut.
 */
import { MatchStatusGlyph } from "../components/kit/MatchStatusBadge";
import type { MatchStatus } from "../components/kit/matchStatus";
import { Count } from "../components/Values";
import { CONFLICT_SUBTABS, ConflictSubTab, STATUS_TABS, StatusTab } from "./filterState";
import type { TabCounts } from "./replies";
import { useTransactionTexts } from "./texts";

const TAB_GLYPHS: Partial<Record<StatusTab, MatchStatus>> = {
  Matched: { kind: "status", status: "Matched", conflict: null },
  Unmatched: { kind: "status", status: "Unmatched", conflict: null },
  Conflict: { kind: "status", status: "Conflict", conflict: null },
  NotMatchable: { kind: "status", status: "NotMatchable", conflict: null },
};

const SUB_GLYPHS: Record<ConflictSubTab, MatchStatus> = {
  all: { kind: "status", status: "Conflict", conflict: null },
  Unresolved: { kind: "status", status: "Conflict", conflict: "Unresolved" },
  NeedsReview: { kind: "status", status: "Conflict", conflict: "NeedsReview" },
  Resolved: { kind: "status", status: "Conflict", conflict: "Resolved" },
};

const SUB_COUNTS: Record<ConflictSubTab, keyof TabCounts> = { all: "Conflict", Unresolved: "Unresolved", NeedsReview: "NeedsReview", Resolved: "Resolved" };

function tabClass(selected: boolean): string {
  return `inline-flex shrink-0 items-center gap-1.5 whitespace-nowrap border-b-2 px-3 py-2 text-sm ${selected ? "border-accent font-semibold text-accent" : "border-transparent text-ink-muted hover:text-ink"}`;
}

function badgeClass(loading: boolean): string {
  return `rounded-full bg-surface-sunken px-1.5 text-xs font-medium text-ink ${loading ? "animate-pulse" : ""}`;
}

export function StatusTabs({
  tab,
  subTab,
  counts,
  loading = false,
  onTab,
  onSubTab,
}: {
  tab: StatusTab;
  subTab: ConflictSubTab;
  counts: TabCounts;
  /** The counts are being read: each badge pulses until they come. */
  loading?: boolean;
  onTab: (tab: StatusTab) => void;
  onSubTab: (subTab: ConflictSubTab) => void;
}) {
  const t = useTransactionTexts();
  return (
    <div className="space-y-1">
      <div role="tablist" aria-label={t.tabsLabel} aria-busy={loading || undefined} className="flex flex-wrap border-b border-line" data-status-tabs="">
        {STATUS_TABS.map((name) => {
          const glyph = TAB_GLYPHS[name];
          const selected = name === tab;
          return (
            <button key={name} type="button" role="tab" aria-selected={selected} data-tab={name} onClick={() => onTab(name)} className={tabClass(selected)}>
              {glyph && <MatchStatusGlyph status={glyph} />}
              <span>{t.tabs[name]}</span>
              <span className={badgeClass(loading)} data-tab-count="">
                <Count value={counts[name]} />
              </span>
            </button>
          );
        })}
      </div>
      {tab === "Conflict" && (
        <div role="tablist" aria-label={t.tabs.Conflict} className="flex flex-wrap" data-conflict-tabs="">
          {CONFLICT_SUBTABS.map((name) => {
            const selected = name === subTab;
            return (
              <button key={name} type="button" role="tab" aria-selected={selected} data-subtab={name} onClick={() => onSubTab(name)} className={tabClass(selected)}>
                <MatchStatusGlyph status={SUB_GLYPHS[name]} />
                <span>{t.subTabs[name]}</span>
                <span className={badgeClass(loading)} data-tab-count="">
                  <Count value={counts[SUB_COUNTS[name]]} />
                </span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
