/**
 * Notices in five tones. Danger notices (and notices marked assertive) are
 * announced as alerts, the others as status.
 */
import type { ReactNode } from "react";
import { useCommonTexts } from "./commonTexts";
import { IconClose } from "./icons";

export type NoticeTone = "danger" | "warning" | "info" | "success" | "neutral";

const tones: Record<NoticeTone, string> = {
  danger: "border-danger/40 bg-danger-wash text-danger",
  warning: "border-warning/40 bg-warning-wash text-warning",
  info: "border-info/40 bg-info-wash text-info",
  success: "border-success/40 bg-success-wash text-success",
  neutral: "border-line bg-surface-sunken text-ink",
};

export interface NoticeProps {
  tone: NoticeTone;
  title?: ReactNode;
  detail?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  onDismiss?: () => void;
  assertive?: boolean;
  compact?: boolean;
  className?: string;
}

export function Notice({ tone, title, detail, children, actions, onDismiss, assertive, compact, className = "" }: NoticeProps) {
  const t = useCommonTexts();
  const alert = tone === "danger" || assertive;
  return (
    <div
      role={alert ? "alert" : "status"}
      data-tone={tone}
      className={`flex items-start gap-3 rounded-md border ${compact ? "px-3 py-2 text-sm" : "px-4 py-3"} ${tones[tone]} ${className}`}
    >
      <div className="min-w-0 flex-1">
        {title && <p className="font-semibold">{title}</p>}
        {detail && <p className={title ? "mt-1 text-ink" : ""}>{detail}</p>}
        {children}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      {onDismiss && (
        <button type="button" onClick={onDismiss} aria-label={t.dismiss} title={t.dismiss} className="shrink-0 rounded p-1 hover:bg-surface-raised/60">
          <IconClose />
        </button>
      )}
    </div>
  );
}

/** The short form: a tone (info by default) and one text. */
export function ShortNotice({ tone = "info", text }: { tone?: NoticeTone; text: ReactNode }) {
  return <Notice tone={tone} detail={text} compact />;
}
