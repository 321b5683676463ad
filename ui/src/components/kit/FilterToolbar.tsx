/**
 * The filter toolbar of a list: a search region holding the search slot
 * and the filters, the "More filters" popover with its own "Clear all", a
 * "Clear all" beside the toolbar while filters are active, and the
 * actions at the end.
 */
import * as Popover from "@radix-ui/react-popover";
import type { ReactNode } from "react";
import { Button } from "../Button";
import { IconSliders } from "../icons";
import { formatCount } from "../format";
import { useViewTexts } from "./viewTexts";

export interface FilterToolbarProps {
  search?: ReactNode;
  filters?: ReactNode;
  more?: ReactNode;
  actions?: ReactNode;
  activeCount?: number;
  onClear?: () => void;
  label?: string;
}

export function FilterToolbar({ search, filters, more, actions, activeCount = 0, onClear, label }: FilterToolbarProps) {
  const t = useViewTexts();
  const count = formatCount(activeCount) ?? "0";
  return (
    <div className="flex flex-wrap items-center gap-3">
      <div role="search" aria-label={label ?? t.filtersLabel} className="flex min-w-0 flex-1 flex-wrap items-center gap-2">
        {search}
        {filters}
        {more !== undefined && (
          <Popover.Root>
            <Popover.Trigger asChild>
              <Button size="small" icon={<IconSliders />} aria-label={activeCount > 0 ? t.moreFiltersActive(count) : t.moreFilters}>
                {t.moreFilters}
                {activeCount > 0 && (
                  <span className="ms-1 rounded-full bg-accent px-1.5 text-xs text-accent-ink">
                    <bdi dir="ltr">{count}</bdi>
                  </span>
                )}
              </Button>
            </Popover.Trigger>
            <Popover.Portal>
              <Popover.Content align="start" sideOffset={6} className="z-50 w-80 space-y-3 rounded-md border border-line bg-surface-raised p-4 shadow-lg">
                {more}
                <div className="flex justify-end border-t border-line pt-3">
                  <Button size="small" variant="ghost" disabled={activeCount === 0} onClick={onClear}>
                    {t.clearAll}
                  </Button>
                </div>
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
        )}
      </div>
      {activeCount > 0 && onClear && (
        <Button size="small" variant="ghost" onClick={onClear}>
          {t.clearAll}
        </Button>
      )}
      {actions && <div className="flex items-center gap-2">{actions}</div>}
    </div>
  );
}
