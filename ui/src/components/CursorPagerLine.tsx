/**
 * The pager line of a cursor list: "Page n" (announced politely), "First
 * page" from the second page on and "Next page" while a next page exists,
 * both disabled while a page loads. There is no previous page.
 */
import { Button } from "./Button";
import { useCommonTexts } from "./commonTexts";
import { IconChevronEnd, IconFirst } from "./icons";
import { Dictionary, useTexts } from "../shell/texts";

const texts: Dictionary<{ page: string }> = {
  en: { page: "Page" },
  ar: { page: "الصفحة" },
};

export interface CursorPagerProps {
  page: number;
  hasNext: boolean;
  busy: boolean;
  onFirst: () => void;
  onNext: () => void;
}

export function CursorPagerLine({ page, hasNext, busy, onFirst, onNext }: CursorPagerProps) {
  const t = useCommonTexts();
  const p = useTexts(texts);
  return (
    <nav aria-label={t.pagination} data-cursor-pager="" className={`mt-3 flex items-center justify-end gap-2 text-sm ${busy ? "opacity-60" : ""}`}>
      <span aria-live="polite" className="text-ink-muted" data-page={page}>
        {p.page}{" "}
        <bdi dir="ltr" className="value-ltr">
          {page}
        </bdi>
      </span>
      {page > 1 && (
        <Button size="small" icon={<IconFirst />} mirrorIcon disabled={busy} onClick={onFirst}>
          {t.firstPage}
        </Button>
      )}
      {hasNext && (
        <Button size="small" icon={<IconChevronEnd />} mirrorIcon disabled={busy} onClick={onNext}>
          {t.nextPage}
        </Button>
      )}
    </nav>
  );
}
