/**
 * The findings tab: the finding groups in three sections (block saving,
 * warnings, notes), each group opening to the places of its findings,
 * which it collects by walking the findings pages only as far as needed;
 * and under them the findings list, a cursor list of every finding.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { Button, LinkButton } from "../components/Button";
import { CursorPagerLine } from "../components/CursorPagerLine";
import { IconAlert, IconChevronEnd, IconInfo, IconWarning } from "../components/icons";
import { TechnicalDetails } from "../components/kit/ErrorPanel";
import { useViewTexts } from "../components/kit/viewTexts";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { Column, Table } from "../components/Table";
import { formatCount } from "../components/format";
import { eagerFirstPage } from "../client/cursorList";
import { useCursorList } from "../client/useCursorList";
import { useLanguage } from "../shell/LanguageProvider";
import { groupKey, groupSections, walkGroup } from "./findingGroups";
import { findingText, locationText, placesText, severityClass, SeverityClass, severityName } from "./findingTexts";
import type { AckState, FindingRow, ImportKind } from "./importTypes";
import { PreviewErrorPanel } from "./PreviewError";
import { findingsLoader, ReadState, ReviewContext } from "./previewReads";
import type { FindingGroup } from "./previewTypes";
import { useReviewTexts } from "./reviewTexts";

const SHOWN_STEP = 25;

export function SeverityMark({ severity }: { severity: SeverityClass }) {
  const look = { blocking: ["text-danger", <IconAlert key="a" />], warning: ["text-warning", <IconWarning key="w" />], info: ["text-info", <IconInfo key="i" />] } as const;
  const [colour, icon] = look[severity];
  return (
    <span aria-hidden="true" className={`inline-flex shrink-0 ${colour}`} data-severity-mark={severity}>
      {icon}
    </span>
  );
}

type Walk = { state: "walking" | "done" | "error"; rows: FindingRow[]; complete: boolean; error?: unknown };

function GroupRow({ group, context, acks, kind }: { group: FindingGroup; context: ReviewContext; acks: AckState; kind: ImportKind }) {
  const { language } = useLanguage();
  const r = useReviewTexts();
  const view = useViewTexts();
  const [open, setOpen] = useState(false);
  const [walk, setWalk] = useState<Walk | null>(null);
  const [shown, setShown] = useState(SHOWN_STEP);
  const round = useRef(0);
  const severity = severityClass(group.severity);
  const required = group.severity === "Warning" && acks.required.includes(group.code);
  const text = findingText(group.code, language, required);
  const acknowledged = acks.acknowledged.includes(group.code);

  const start = () => {
    const mine = ++round.current;
    setShown(SHOWN_STEP);
    setWalk({ state: "walking", rows: [], complete: false });
    walkGroup(findingsLoader(context), group, (rows) => mine === round.current && setWalk({ state: "walking", rows, complete: false }), () => mine !== round.current).then(
      (result) => mine === round.current && setWalk({ state: "done", rows: result.rows, complete: result.complete }),
      (error: unknown) => mine === round.current && setWalk({ state: "error", rows: [], complete: false, error }),
    );
  };
  // Closing forgets the rows; a closed group stops its walk.
  useEffect(
    () => () => {
      round.current += 1;
    },
    [],
  );
  const toggle = () => {
    if (open) {
      round.current += 1;
      setWalk(null);
      setOpen(false);
    } else {
      setOpen(true);
      start();
    }
  };
  const id = `group-${groupKey(group).replace(/\W/g, "-")}`;
  return (
    <li className="rounded-md border border-line" data-group={group.code} data-group-severity={group.severity}>
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 px-4 py-3">
        <button type="button" onClick={toggle} aria-expanded={open} aria-controls={id} className="flex min-w-0 flex-1 items-center gap-2 text-start">
          <span aria-hidden="true" className={`inline-flex transition-transform duration-fast ${open ? "rotate-90" : "rtl:-scale-x-100"}`}>
            <IconChevronEnd />
          </span>
          <SeverityMark severity={severity} />
          <span className="font-medium">{text.title}</span>
          <span className="text-sm text-ink-muted">· {placesText(group.items, language)}</span>
        </button>
        <LinkButton onClick={toggle} aria-expanded={open} aria-controls={id}>
          {open ? r.hide : r.showWhere}
        </LinkButton>
        {required && (
          <span className={`rounded-full px-2 py-0.5 text-xs font-medium ${acknowledged ? "bg-accent-wash text-accent" : "bg-warning-wash text-warning"}`} data-group-ack={acknowledged ? "done" : "pending"}>
            {acknowledged ? r.groupAcknowledged : r.groupNeedsAck}
          </span>
        )}
      </div>
      <div className="space-y-1 px-4 pb-3 text-sm">
        {text.detail && <p className="text-ink-muted">{text.detail}</p>}
        <TechnicalDetails code={group.code} />
      </div>
      {open && walk && (
        <div id={id} className="space-y-2 border-t border-line px-4 py-3 text-sm" data-group-places={group.code}>
          {walk.state === "error" ? (
            <PreviewErrorPanel error={walk.error} retry={start} />
          ) : (
            <>
              {walk.state === "walking" && (
                <div role="status" className="space-y-1">
                  <p className="text-ink-muted">{r.readingGroup}</p>
                  <Placeholder className="h-4 w-2/3" />
                </div>
              )}
              {walk.rows.length > 0 && (
                <>
                  <p className="font-medium" data-group-count={walk.rows.length}>
                    {r.findingsCount(walk.rows.length, formatCount(walk.rows.length) ?? "")}
                  </p>
                  <ul className="grid grid-cols-2 gap-x-6 gap-y-0.5 sm:grid-cols-4" data-group-rows="">
                    {walk.rows.slice(0, shown).map((row, index) => (
                      <li key={index}>
                        {locationText(row, kind, language)}
                        {row.count > 1 && <span className="text-ink-muted"> · {placesText(row.count, language)}</span>}
                      </li>
                    ))}
                  </ul>
                  {walk.rows.length > shown && (
                    <Button size="small" onClick={() => setShown((n) => n + SHOWN_STEP)}>
                      {view.showMore}
                    </Button>
                  )}
                </>
              )}
              {walk.state === "done" && !walk.complete && (
                <Notice
                  tone="warning"
                  compact
                  detail={r.shortfall(formatCount(walk.rows.length) ?? "0", group.findings, formatCount(group.findings) ?? "0")}
                  actions={
                    <Button size="small" onClick={start}>
                      {r.tryAgain}
                    </Button>
                  }
                />
              )}
            </>
          )}
        </div>
      )}
    </li>
  );
}

/** The finding groups of the preview, read once by the review. */
export function FindingsPanel({ groups, context, acks, kind }: { groups: ReadState<FindingGroup[]> & { reload: () => void }; context: ReviewContext; acks: AckState; kind: ImportKind }) {
  const r = useReviewTexts();
  if (groups.status === "loading") {
    return (
      <div role="status" aria-busy="true" className="space-y-3">
        <Placeholder className="h-16 w-full" />
        <Placeholder className="h-16 w-full" />
      </div>
    );
  }
  if (groups.status === "error") return <PreviewErrorPanel error={groups.error} retry={groups.reload} />;
  if (groups.data.length === 0) return <Notice tone="info" detail={r.nothingFound} />;
  return (
    <div className="space-y-5" data-findings-panel="">
      {groupSections(groups.data).map(({ section, groups: members }) => (
        <section key={section} aria-labelledby={`findings-${section}`} data-section={section}>
          <h3 id={`findings-${section}`} className="mb-2 flex items-center gap-2 font-semibold">
            <SeverityMark severity={section} />
            {r.sections[section]}{" "}
            <span className="text-ink-muted">
              (
              <bdi dir="ltr" className="value-ltr">
                {members.length}
              </bdi>
              )
            </span>
          </h3>
          <ul className="space-y-2">
            {members.map((group) => (
              <GroupRow key={groupKey(group)} group={group} context={context} acks={acks} kind={kind} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

/** Every finding of the preview, a page at a time. */
export function FindingsList({ context, kind }: { context: ReviewContext; kind: ImportKind }) {
  const { language } = useLanguage();
  const r = useReviewTexts();
  const loader = useMemo(() => eagerFirstPage(findingsLoader(context)), [context.attemptHandle, context.previewHandle]);
  const list = useCursorList(loader);
  // One array per language, so a page shown again is not drawn again.
  const columns: Column<FindingRow>[] = useMemo(
    () => [
      {
        key: "severity",
        header: r.severity,
        cell: (row) => (
          <span className="inline-flex items-center gap-1.5 whitespace-nowrap" data-severity={row.severity}>
            <SeverityMark severity={severityClass(row.severity)} />
            {severityName(row.severity, language)}
          </span>
        ),
      },
      { key: "finding", header: r.finding, cell: (row) => findingText(row.code, language).title },
      { key: "where", header: r.where, cell: (row) => locationText(row, kind, language) },
      { key: "places", header: r.places, align: "end", cell: (row) => placesText(Math.max(1, row.count), language) },
    ],
    [r, language, kind],
  );
  return (
    <section aria-labelledby="findings-list-title" data-findings-list="">
      <h3 id="findings-list-title" className="mb-2 font-semibold">
        {r.allFindings}
      </h3>
      {list.error ? (
        <PreviewErrorPanel error={list.error} retry={list.firstPage} />
      ) : (
        <>
          <Table
            caption={r.allFindings}
            rows={list.rows}
            rowKey={(row) => `${list.page}-${list.rows.indexOf(row)}`}
            loading={list.loading}
            placeholderRows={5}
            dimmed={list.busy}
            placeKeyed
            columns={columns}
          />
          {!list.loading && <CursorPagerLine page={list.page} hasNext={list.next !== null} busy={list.busy} onFirst={list.firstPage} onNext={list.nextPage} />}
        </>
      )}
    </section>
  );
}
