/**
 * The frame of a page over committed data: an optional back link, the
 * header with the title, the "About this page" help popover, the subtitle
 * on one line and the actions at the header's end, then the content.
 * A page that opens in place of another of its area, after the control that
 * had the focus went with the page before (a link in a list's row, the back
 * link), gives the focus to its heading, so that it does not fall to the
 * document and the next Tab goes on from the page's start.
 */
import * as Popover from "@radix-ui/react-popover";
import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import { focusReturnWatched } from "../returnFocus";
import { IconArrowBack, IconHelp } from "../icons";
import { Area, buildRoute } from "../../shell/route";
import { useRouter } from "../../shell/RouterProvider";
import { useViewTexts } from "./viewTexts";

export function BackLink({ area, segments = [], text }: { area: Area; segments?: readonly string[]; text?: string }) {
  const t = useViewTexts();
  const { navigate } = useRouter();
  return (
    <a
      href={buildRoute(area, segments)}
      onClick={(event) => {
        event.preventDefault();
        navigate(area, segments);
      }}
      className="inline-flex items-center gap-1.5 text-sm font-medium text-accent hover:underline"
    >
      <span aria-hidden="true" className="inline-flex rtl:-scale-x-100">
        <IconArrowBack />
      </span>
      {text ?? t.back}
    </a>
  );
}

export interface PageFrameProps {
  title: ReactNode;
  subtitle?: ReactNode;
  help?: ReactNode;
  actions?: ReactNode;
  back?: ReactNode;
  children?: ReactNode;
}

// Set once the first page has been shown: the page the program opens on
// leaves the focus where the document starts.
let pageShown = false;

function focusFellToDocument(): boolean {
  const active = document.activeElement;
  return (active === null || active === document.body) && document.querySelector("[role='dialog']") === null;
}

export function PageFrame({ title, subtitle, help, actions, back, children }: PageFrameProps) {
  const t = useViewTexts();
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (pageShown && focusFellToDocument() && !focusReturnWatched()) heading.current?.focus();
    pageShown = true;
  }, []);
  return (
    <div className="space-y-6 px-8 py-6">
      {back && <div>{back}</div>}
      <header className="flex items-start gap-4">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h1 ref={heading} tabIndex={-1} className="text-2xl font-bold outline-none">
              {title}
            </h1>
            {help && (
              <Popover.Root>
                <Popover.Trigger aria-label={t.aboutPage} title={t.aboutPage} className="rounded p-1 text-ink-muted hover:bg-surface-sunken hover:text-ink">
                  <IconHelp />
                </Popover.Trigger>
                <Popover.Portal>
                  <Popover.Content sideOffset={6} className="z-50 max-w-sm rounded-md border border-line bg-surface-raised p-4 text-sm shadow-lg">
                    {help}
                  </Popover.Content>
                </Popover.Portal>
              </Popover.Root>
            )}
          </div>
          {subtitle && <p className="mt-1 max-w-[72ch] truncate text-sm text-ink-muted">{subtitle}</p>}
        </div>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </header>
      {children}
    </div>
  );
}
