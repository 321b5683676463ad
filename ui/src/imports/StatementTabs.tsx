/**
 * The statement review's tabs, "Preview details": findings (first),
 * summary, records and what you confirm. Only the chosen tab's content
 * exists, so showing a tab again reads its data again; the chosen tab and
 * the records query belong to the review.
 */
import { useRef } from "react";
import type { KeyboardEvent, ReactNode } from "react";
import { useLanguage } from "../shell/LanguageProvider";
import type { AckState } from "./importTypes";
import { ConfirmationTab } from "./ConfirmationTab";
import { FindingsList, FindingsPanel } from "./FindingsPanel";
import type { ReadState, ReviewContext } from "./previewReads";
import type { FindingGroup } from "./previewTypes";
import { RecordsTab } from "./RecordsTab";
import type { Drill, RecordsQuery } from "./recordsQuery";
import { useReviewTexts } from "./reviewTexts";
import { SummaryTab } from "./SummaryTab";

export const STATEMENT_TABS = ["findings", "summary", "records", "confirm"] as const;
export type StatementTab = (typeof STATEMENT_TABS)[number];

export function Tabs<T extends string>({ label, tabs, current, onChange, children }: { label: string; tabs: ReadonlyArray<{ id: T; text: string }>; current: T; onChange: (tab: T) => void; children: ReactNode }) {
  const { dir } = useLanguage();
  const refs = useRef(new Map<T, HTMLButtonElement>());
  const keyDown = (event: KeyboardEvent) => {
    const index = tabs.findIndex((tab) => tab.id === current);
    const forward = dir === "rtl" ? "ArrowLeft" : "ArrowRight";
    const backward = dir === "rtl" ? "ArrowRight" : "ArrowLeft";
    let next = index;
    if (event.key === forward) next = (index + 1) % tabs.length;
    else if (event.key === backward) next = (index - 1 + tabs.length) % tabs.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = tabs.length - 1;
    else return;
    event.preventDefault();
    const tab = tabs[next]!;
    onChange(tab.id);
    refs.current.get(tab.id)?.focus();
  };
  return (
    <section className="space-y-4" data-preview-tabs={current}>
      <div role="tablist" aria-label={label} className="flex flex-wrap gap-1 border-b border-line" onKeyDown={keyDown}>
        {tabs.map((tab) => {
          const selected = tab.id === current;
          return (
            <button
              key={tab.id}
              ref={(element) => {
                if (element) refs.current.set(tab.id, element);
                else refs.current.delete(tab.id);
              }}
              type="button"
              role="tab"
              id={`tab-${tab.id}`}
              aria-selected={selected}
              aria-controls={`tabpanel-${tab.id}`}
              tabIndex={selected ? 0 : -1}
              onClick={() => onChange(tab.id)}
              className={`-mb-px border-b-2 px-4 py-2 text-sm font-medium transition-colors duration-fast ${selected ? "border-accent text-accent" : "border-transparent text-ink-muted hover:text-ink"}`}
            >
              {tab.text}
            </button>
          );
        })}
      </div>
      <div role="tabpanel" id={`tabpanel-${current}`} aria-labelledby={`tab-${current}`} tabIndex={0} className="focus-visible:outline-none">
        {children}
      </div>
    </section>
  );
}

export interface StatementTabsProps {
  context: ReviewContext;
  tab: StatementTab;
  onTab: (tab: StatementTab) => void;
  acks: AckState;
  groups: ReadState<FindingGroup[]> & { reload: () => void };
  query: RecordsQuery;
  onQuery: (query: RecordsQuery) => void;
  onDrill: (drill: Drill) => void;
}

export function StatementTabs({ context, tab, onTab, acks, groups, query, onQuery, onDrill }: StatementTabsProps) {
  const r = useReviewTexts();
  const tabs = [
    { id: "findings" as const, text: r.tabFindings },
    { id: "summary" as const, text: r.tabSummary },
    { id: "records" as const, text: r.tabRecords },
    { id: "confirm" as const, text: r.tabConfirm },
  ];
  return (
    <Tabs label={r.tabsLabel} tabs={tabs} current={tab} onChange={onTab}>
      {tab === "findings" && (
        <div className="space-y-6">
          <FindingsPanel groups={groups} context={context} acks={acks} kind="transactions" />
          <FindingsList context={context} kind="transactions" />
        </div>
      )}
      {tab === "summary" && <SummaryTab context={context} onDrill={onDrill} />}
      {tab === "records" && <RecordsTab context={context} query={query} onQuery={onQuery} />}
      {tab === "confirm" && <ConfirmationTab context={context} acks={acks} />}
    </Tabs>
  );
}
