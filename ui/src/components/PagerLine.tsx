/**
 * The pager line under a paged table: the restart notice, a failed later
 * page with its retry, the range of rows shown (and the total when known),
 * and the first, previous and next buttons, mirrored right to left.
 */
import type { PagerApi } from "../client/usePager";
import { Button } from "./Button";
import { useCommonTexts } from "./commonTexts";
import { formatCount } from "./format";
import { IconChevronEnd, IconChevronStart, IconFirst } from "./icons";
import { Notice } from "./Notice";
import { pageRange, pagerHidden } from "./pagerLine";

export interface PagerLineProps {
  offset: number;
  shown: number;
  total?: number | null;
  loading: boolean;
  error: string | null;
  restarted: boolean;
  canFirst: boolean;
  canPrevious: boolean;
  canNext: boolean;
  onFirst: () => void;
  onPrevious: () => void;
  onNext: () => void;
  onRetry: () => void;
  onDismissRestart: () => void;
}

/** What a pager line takes from a pager: all but the rows shown and the total. */
export function pagerLineControls<Row>(pager: PagerApi<Row>): Omit<PagerLineProps, "shown" | "total"> {
  return {
    offset: pager.offset,
    loading: pager.loading,
    error: pager.error,
    restarted: pager.restarted,
    canFirst: pager.canFirst,
    canPrevious: pager.canPrevious,
    canNext: pager.canNext,
    onFirst: pager.first,
    onPrevious: pager.previous,
    onNext: pager.next,
    onRetry: pager.retry,
    onDismissRestart: pager.dismissRestart,
  };
}

export function PagerLine(props: PagerLineProps) {
  const t = useCommonTexts();
  const { first, last } = pageRange(props.offset, props.shown);
  const hidden = pagerHidden(props.offset, props.shown, props.total);
  return (
    <div className="mt-3 space-y-2">
      {props.restarted && <Notice tone="info" compact detail={t.restarted} onDismiss={props.onDismissRestart} />}
      {props.error !== null && props.shown > 0 && (
        <Notice
          tone="danger"
          compact
          detail={props.error === "WORKSPACE_BUSY" ? t.pageBusy : t.pageFailed}
          actions={
            <Button size="small" onClick={props.onRetry}>
              {t.retry}
            </Button>
          }
        />
      )}
      {!hidden && (
        <nav aria-label={t.pagination} className={`flex items-center justify-end gap-2 text-sm ${props.loading ? "opacity-60" : ""}`}>
          <span className="text-ink-muted">
            <bdi dir="ltr" className="value-ltr">
              {t.range(formatCount(first) ?? "0", formatCount(last) ?? "0")}
            </bdi>
            {props.total !== null && props.total !== undefined && (
              <>
                {" "}
                {t.of}{" "}
                <bdi dir="ltr" className="value-ltr">
                  {formatCount(props.total)}
                </bdi>
              </>
            )}
          </span>
          <Button size="small" iconOnly label={t.firstPage} icon={<IconFirst />} mirrorIcon disabled={!props.canFirst} onClick={props.onFirst} />
          <Button size="small" icon={<IconChevronStart />} mirrorIcon disabled={!props.canPrevious} onClick={props.onPrevious} aria-label={t.previousPage}>
            {t.previousShort}
          </Button>
          <Button size="small" icon={<IconChevronEnd />} mirrorIcon disabled={!props.canNext} onClick={props.onNext} aria-label={t.nextPage}>
            {t.nextShort}
          </Button>
        </nav>
      )}
    </div>
  );
}
