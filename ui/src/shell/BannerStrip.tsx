/**
 * The banner strip above every page: database health, a failed update of
 * the matching results (with its retry), the notice of an import discarded
 * at the last close, an unverified rule state, and the automatic
 * re-evaluation while it runs. The first banner shows; a toggle opens the
 * others. Health and notices are read once, when the strip appears.
 */
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Notice } from "../components/Notice";
import { formatCount } from "../components/format";
import { invokeCommand } from "../client/invoke";
import { useOperationStore, useRuleStateWatch } from "../operations/OperationsProvider";
import { Banner, collectBanners, HealthState, moreNoticesText, retryReevaluation } from "./banners";
import { useLanguage } from "./LanguageProvider";
import { Dictionary, useTexts } from "./texts";

const texts: Dictionary<{
  unhealthy: string;
  healthUnchecked: string;
  reevaluationFailed: string;
  retry: string;
  discardedImport: string;
  ruleStateUnverified: string;
  automaticReevaluation: string;
  showFewer: string;
}> = {
  en: {
    unhealthy: "The application database could not be opened. Close any other copy of Tovren and open it again.",
    healthUnchecked: "The application database could not be checked. Your workspace may not be loaded.",
    reevaluationFailed: "Matching results could not be updated.",
    retry: "Retry",
    discardedImport: "An unfinished import was discarded when the app last closed.",
    ruleStateUnverified: "Rule state could not be verified. Retry before relying on phone classifications.",
    automaticReevaluation: "Updating matching results automatically…",
    showFewer: "Show fewer",
  },
  ar: {
    unhealthy: "تعذّر فتح قاعدة بيانات التطبيق. أغلق أي نسخة أخرى من تورن ثم افتحه من جديد.",
    healthUnchecked: "تعذّر فحص قاعدة البيانات، وقد لا تكون مساحة العمل محمّلة.",
    reevaluationFailed: "تعذّر تحديث نتائج المطابقة.",
    retry: "إعادة المحاولة",
    discardedImport: "حُذف استيراد غير مكتمل عند آخر إغلاق للتطبيق.",
    ruleStateUnverified: "تعذّر التحقق من حالة القواعد. أعد المحاولة قبل الاعتماد على تصنيفات الهواتف.",
    automaticReevaluation: "جارٍ تحديث نتائج المطابقة تلقائيًا…",
    showFewer: "إظهار إشعارات أقل",
  },
};

function readNoticeIds(reply: unknown): string[] {
  if (!Array.isArray(reply)) return [];
  return reply.flatMap((item) => (typeof item === "object" && item !== null && typeof (item as { id?: unknown }).id === "string" ? [(item as { id: string }).id] : []));
}

export function BannerStrip() {
  const t = useTexts(texts);
  const { language, base } = useLanguage();
  const operations = useOperationStore();
  const ruleState = useRuleStateWatch();
  const [health, setHealth] = useState<HealthState>("pending");
  const [notices, setNotices] = useState<string[]>([]);
  const [retryFailed, setRetryFailed] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    let live = true;
    invokeCommand("get_health_status").then(
      (reply) => {
        if (!live) return;
        const healthy = typeof reply === "object" && reply !== null ? (reply as { is_healthy?: unknown }).is_healthy : undefined;
        setHealth(healthy === true ? "healthy" : healthy === false ? "unhealthy" : "failed");
      },
      () => live && setHealth("failed"),
    );
    invokeCommand("notices_read").then(
      (reply) => live && setNotices(readNoticeIds(reply)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const retry = async () => {
    if (retrying) return;
    setRetryFailed(false);
    setRetrying(true);
    const succeeded = await retryReevaluation(operations.store, invokeCommand);
    setRetryFailed(!succeeded);
    setRetrying(false);
  };

  const dismiss = (id: string) => {
    setOpen(false);
    invokeCommand("notices_dismiss", { id }).then(
      () => setNotices((current) => current.filter((notice) => notice !== id)),
      () => {},
    );
  };

  const banners = collectBanners({ health, operations, ruleState, retryFailed, notices });
  // Once no banner stands behind the first, the opened list closes: the
  // next ones to come are folded again.
  const folded = banners.length <= 1;
  useEffect(() => {
    if (folded) setOpen(false);
  }, [folded]);
  if (banners.length === 0) return null;

  const render = (banner: Banner, index: number) => {
    const key = `${banner.kind}-${index}`;
    switch (banner.kind) {
      case "health-unhealthy":
        return <Notice key={key} tone="danger" compact detail={t.unhealthy} />;
      case "health-failed":
        return <Notice key={key} tone="danger" compact detail={t.healthUnchecked} />;
      case "reevaluation-failed":
        return (
          <Notice
            key={key}
            tone="danger"
            compact
            detail={t.reevaluationFailed}
            actions={
              <Button size="small" disabled={retrying} onClick={() => void retry()}>
                {t.retry}
              </Button>
            }
          />
        );
      case "notice":
        return <Notice key={key} tone="info" compact detail={t.discardedImport} onDismiss={() => dismiss(banner.id)} />;
      case "rule-state-unverified":
        return (
          <div key={key} data-banner="rule-state-unverified">
            <Notice
              tone="info"
              compact
              detail={t.ruleStateUnverified}
              actions={
                <Button size="small" onClick={() => ruleState.refresh()}>
                  {t.retry}
                </Button>
              }
            />
          </div>
        );
      case "automatic-reevaluation":
        return (
          <div key={key} role="status" data-banner="automatic-reevaluation" className="flex items-center gap-2 rounded-md border border-line bg-surface-sunken px-3 py-2 text-sm">
            <span className="h-3 w-3 shrink-0 animate-spin rounded-full border-2 border-accent border-t-transparent" aria-hidden="true" />
            <span>{t.automaticReevaluation}</span>
            {banner.progress && (
              <bdi dir="ltr" className="value-ltr" data-field="reevaluation-progress">
                {formatCount(banner.progress.done)} / {formatCount(banner.progress.total)}
              </bdi>
            )}
          </div>
        );
    }
  };

  const [first, ...others] = banners;
  return (
    <section aria-label={base.appName} className="space-y-2 px-8 pt-4" data-banner-strip="">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">{first && render(first, 0)}</div>
        {others.length > 0 && (
          <Button size="small" variant="ghost" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
            {open ? t.showFewer : moreNoticesText(language, others.length)}
          </Button>
        )}
      </div>
      {open && others.map((banner, index) => render(banner, index + 1))}
    </section>
  );
}
