/**
 * The application layout: the skip button, the sidebar (a rail of icons
 * below 1280 px, full with labels from 1280 px) with the quick search, the
 * navigation and, at its foot, the operations indicator, the preferences
 * and the help menu; the banner strip, the not-found notice for an unknown
 * route, and the main region, a focusable landmark named after the current
 * area that shows the page the registry gives for the route, and holds the
 * panels kept for the whole session (the re-evaluation controls, shown by
 * the maintenance page); beside them the export sheet and the
 * close-blocked dialog. Focus moves to the main region when the area
 * changes.
 */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { CloseBlockedDialog } from "../chrome/CloseBlockedDialog";
import { HelpMenu } from "../chrome/HelpMenu";
import { OperationsIndicator } from "../chrome/OperationsIndicator";
import { QuickSearch } from "../chrome/QuickSearch";
import { ExportSheet } from "../export/ExportPanel";
import { IconHome, IconImport, IconList, IconShield, IconSplit, IconTools, IconUsers, IconWallet, ProductMark } from "../components/icons";
import { Notice } from "../components/Notice";
import { Tooltip } from "../components/Tooltip";
import { REEVALUATION_PANEL, ReevaluationControls } from "../maintenance/ReevaluationControls";
import { AREA_NAMES } from "./areas";
import { BannerStrip } from "./BannerStrip";
import { pageFor } from "./pages";
import { HeldPanel, PanelDockProvider, PanelHolder } from "./PanelHolder";
import { useLanguage } from "./LanguageProvider";
import { Area, AREAS, buildRoute } from "./route";
import { useRouter } from "./RouterProvider";
import { PreferencesButton } from "./PreferencesPanel";
import { useCompact } from "./windowWidth";
import { Dictionary, useTexts } from "./texts";
import { useOptionalSecurity } from "../security/SecurityProvider";

const layoutTexts: Dictionary<{ skip: string; navigation: string; notFound: string; lockedReviewTitle: string; lockedReview: string }> = {
  ar: {
    skip: "انتقل إلى المحتوى",
    navigation: "التنقل الرئيسي",
    notFound: "هذه الصفحة غير موجودة. تُعرض النظرة العامة.",
    lockedReviewTitle: "قُفلت مساحة العمل أثناء مراجعة تغيير",
    lockedReview: "لم يُحفظ شيء من التغيير الذي كان قيد المراجعة. افتحه مجددًا إن أردت إكماله.",
  },
  en: {
    skip: "Skip to content",
    navigation: "Main navigation",
    notFound: "That page does not exist. Showing the overview.",
    lockedReviewTitle: "The workspace was locked during a review",
    lockedReview: "Nothing of the change that was at its review was saved. Open it again to go on with it.",
  },
};

const AREA_ICONS: Record<Area, () => ReactNode> = {
  overview: IconHome,
  transactions: IconList,
  conflicts: IconSplit,
  imports: IconImport,
  contacts: IconUsers,
  accounts: IconWallet,
  maintenance: IconTools,
  security: IconShield,
};

export function AppLayout({ children }: { children?: ReactNode }) {
  const t = useTexts(layoutTexts);
  const security = useOptionalSecurity();
  const names = useTexts(AREA_NAMES);
  const { base } = useLanguage();
  const { route } = useRouter();
  const compact = useCompact();
  const mainRef = useRef<HTMLElement>(null);
  const navRef = useRef<HTMLUListElement>(null);
  const shownArea = useRef<Area | null>(null);
  const [highlight, setHighlight] = useState<{ top: number; height: number } | null>(null);
  const { entry, params, rest } = pageFor(route);
  const Page = entry.page;

  // The highlight slides behind the current link; it is measured after
  // layout so it follows both the area and the sidebar form.
  useLayoutEffect(() => {
    const link = navRef.current?.querySelector<HTMLElement>(`[data-area="${route.area}"]`);
    setHighlight(link ? { top: link.offsetTop, height: link.offsetHeight } : null);
  }, [route.area, compact]);

  useEffect(() => {
    if (shownArea.current !== null && shownArea.current !== route.area) mainRef.current?.focus();
    shownArea.current = route.area;
  }, [route.area]);

  return (
    <PanelDockProvider>
      <div className="flex h-full" data-compact={compact || undefined}>
        <button type="button" className="sr-only-focusable fixed start-2 top-2 z-50 rounded bg-accent px-3 py-2 text-accent-ink" onClick={() => mainRef.current?.focus()}>
          {t.skip}
        </button>
        <aside className={`flex shrink-0 flex-col border-e border-line bg-surface-raised ${compact ? "w-16 items-center" : "w-60"}`}>
          <div className={`flex items-center gap-2 py-4 ${compact ? "justify-center" : "px-4"}`}>
            <ProductMark />
            {!compact && <span className="text-lg font-bold">{base.appName}</span>}
          </div>
          <div className={`pb-3 ${compact ? "flex justify-center" : "px-2"}`}>
            <QuickSearch compact={compact} />
          </div>
          <nav aria-label={t.navigation} className="flex-1 px-2">
            <ul ref={navRef} className="relative space-y-1">
              {highlight && (
                <li
                  aria-hidden="true"
                  className={`pointer-events-none absolute rounded-md bg-accent-wash transition-[top] duration-base ${compact ? "start-0 w-12" : "inset-x-0"}`}
                  style={{ top: highlight.top, height: highlight.height }}
                />
              )}
              {AREAS.map((area) => {
                const Icon = AREA_ICONS[area];
                const current = route.area === area;
                const link = (
                  <a
                    href={buildRoute(area)}
                    aria-current={current ? "page" : undefined}
                    aria-label={compact ? names[area] : undefined}
                    data-area={area}
                    className={`relative flex h-10 items-center gap-3 rounded-md transition-colors duration-fast ${compact ? "w-12 justify-center" : "px-3"} ${current ? "font-medium text-accent" : "text-ink hover:bg-surface-sunken/70"}`}
                  >
                    <Icon />
                    {!compact && <span>{names[area]}</span>}
                  </a>
                );
                return (
                  <li key={area}>
                    {compact ? (
                      <Tooltip label={names[area]} side="inline-end">
                        {link}
                      </Tooltip>
                    ) : (
                      link
                    )}
                  </li>
                );
              })}
            </ul>
          </nav>
          <div className={`space-y-1 border-t border-line px-2 py-3 ${compact ? "flex flex-col items-center" : ""}`}>
            <OperationsIndicator compact={compact} />
            <PreferencesButton compact={compact} />
            <HelpMenu compact={compact} />
          </div>
        </aside>
        <div className="flex min-w-0 flex-1 flex-col">
          <BannerStrip />
          {security?.interruptedReview && (
            <div className="px-8 pt-4" data-locked-review="">
              <Notice tone="warning" title={t.lockedReviewTitle} detail={t.lockedReview} onDismiss={security.clearInterruptedReview} />
            </div>
          )}
          {!route.known && (
            <div className="px-8 pt-4">
              <Notice tone="info" compact detail={t.notFound} />
            </div>
          )}
          {/* The main region is the page's scroll container and the containing
              block of everything positioned inside it (the visually hidden
              table captions among them): positioned against the window
              instead, such an element lower down a long page made the
              document itself taller than the window, which then scrolled the
              whole shell, sidebar and all, out of view. */}
          <main ref={mainRef} tabIndex={-1} aria-label={names[route.area]} className="relative min-h-0 flex-1 overflow-y-auto outline-none">
            <Page key={route.area} route={route} params={params} rest={rest} />
            <PanelHolder />
            <HeldPanel id={REEVALUATION_PANEL}>
              <ReevaluationControls />
            </HeldPanel>
          </main>
          {children}
        </div>
        <ExportSheet />
        <CloseBlockedDialog />
      </div>
    </PanelDockProvider>
  );
}
