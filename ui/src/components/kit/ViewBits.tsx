/**
 * Small displays of the committed views: the unavailable value, the
 * figure-scope pill, the empty state and the feature card.
 */
import type { ReactNode } from "react";
import { IconArrowForward, IconClock, IconFilter } from "../icons";
import { Dictionary, useTexts } from "../../shell/texts";
import { useViewTexts } from "./viewTexts";

export function UnavailableValue() {
  const t = useViewTexts();
  return (
    <span>
      <span aria-hidden="true">—</span>
      <span className="sr-only">{t.unavailable}</span>
    </span>
  );
}

export type FigureScope = "filtered" | "whole" | "historical" | "current";

const scopeTexts: Dictionary<Record<FigureScope, { pill: string; hint: string }>> = {
  en: {
    filtered: { pill: "Filtered", hint: "These figures follow the filters above." },
    whole: { pill: "Whole history", hint: "These figures cover the account's whole history. Filters do not change them." },
    historical: { pill: "Historical", hint: "A snapshot taken when this was saved. It is not today's matching state." },
    current: { pill: "Current", hint: "Matches the workspace now." },
  },
  ar: {
    filtered: { pill: "حسب المرشح", hint: "هذه الأرقام تتبع المرشحات أعلاه." },
    whole: { pill: "كامل التاريخ", hint: "هذه الأرقام تشمل كامل تاريخ الحساب ولا تتأثر بالمرشحات." },
    historical: { pill: "تاريخي", hint: "لقطة أُخذت وقت الحفظ، وليست حالة المطابقة اليوم." },
    current: { pill: "حالي", hint: "تطابق مساحة العمل الآن." },
  },
};

export function ScopePill({ scope }: { scope: FigureScope }) {
  const text = useTexts(scopeTexts)[scope];
  const tone = scope === "filtered" ? "bg-warning-wash text-warning" : "bg-accent-wash text-accent";
  return (
    <span title={text.hint} data-scope={scope} className={`inline-flex items-center gap-1 rounded-full px-2.5 py-0.5 text-xs font-medium ${tone}`}>
      {scope === "filtered" && <IconFilter />}
      {scope === "historical" && <IconClock />}
      {text.pill}
    </span>
  );
}

export function EmptyState({ icon, title, description, action }: { icon?: ReactNode; title: ReactNode; description?: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-3 px-6 py-12 text-center">
      {icon && <div className="flex h-14 w-14 items-center justify-center rounded-full bg-accent-wash text-accent">{icon}</div>}
      <h2 className="text-lg font-semibold">{title}</h2>
      {description && <p className="max-w-md text-sm text-ink-muted">{description}</p>}
      {action && <div className="mt-1">{action}</div>}
    </div>
  );
}

export type FeatureTone = "amber" | "teal" | "ink" | "red";

const featureTones: Record<FeatureTone, { pill: string; dot: string }> = {
  amber: { pill: "bg-warning-wash text-warning", dot: "bg-warning" },
  teal: { pill: "bg-accent-wash text-accent", dot: "bg-accent" },
  ink: { pill: "bg-surface-sunken text-ink", dot: "bg-ink" },
  red: { pill: "bg-danger-wash text-danger", dot: "bg-danger" },
};

export interface FeatureCardProps {
  tone: FeatureTone;
  picture?: ReactNode;
  pill: ReactNode;
  title: ReactNode;
  unit?: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  href?: string;
  onPress?: () => void;
  disabled?: boolean;
  /** For a card that selects what a page shows: announced as pressed and
   * drawn with a ring while selected. */
  pressed?: boolean;
}

export function FeatureCard({ tone, picture, pill, title, unit, description, action, href, onPress, disabled, pressed }: FeatureCardProps) {
  const colours = featureTones[tone];
  const interactive = (href !== undefined || onPress !== undefined) && !disabled;
  const body = (
    <>
      {picture && (
        <span aria-hidden="true" className="pointer-events-none absolute end-3 top-3 opacity-80">
          {picture}
        </span>
      )}
      <span className={`inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-medium ${colours.pill}`}>
        <span className={`h-1.5 w-1.5 rounded-full ${colours.dot}`} />
        {pill}
      </span>
      <span className="mt-3 flex items-baseline gap-1.5">
        <span className="text-3xl font-bold tabular-nums">{title}</span>
        {unit && <span className="text-sm text-ink-muted">{unit}</span>}
      </span>
      {description && <span className="mt-1 block max-w-[28ch] text-sm text-ink-muted">{description}</span>}
      {action && (
        <span className="mt-3 inline-flex items-center gap-1 text-sm font-medium text-accent">
          {action}
          <span aria-hidden="true" className="inline-flex rtl:-scale-x-100">
            <IconArrowForward />
          </span>
        </span>
      )}
    </>
  );
  const ring = pressed ? "border-accent ring-2 ring-accent/40" : "border-line";
  const className = `relative flex flex-col items-start rounded-lg border ${ring} bg-surface-raised p-5 text-start transition-transform duration-fast ${interactive ? "hover:-translate-y-0.5 hover:shadow-md" : ""}`;
  if (href !== undefined) {
    return (
      <a href={href} className={className}>
        {body}
      </a>
    );
  }
  if (onPress !== undefined) {
    return (
      <button type="button" onClick={onPress} disabled={disabled} aria-pressed={pressed} className={`${className} disabled:opacity-60`}>
        {body}
      </button>
    );
  }
  return <div className={className}>{body}</div>;
}
