/**
 * The match-status badge: a glyph drawn on a 14 by 14 grid in its status
 * colour and the label. On a conflict resolved by the user's decision the
 * decided mark (a badge with a check) stands in the glyph's place, unless
 * the caller turns it off: one mark beside the label, never a check on
 * each side of it. A caller may give the label in place of the status's own
 * (the glyph and colour stay).
 */
import type { ReactNode } from "react";
import { Dictionary, useTexts } from "../../shell/texts";
import { BadgeGlyph, BadgeLabel, BadgeRole, badgeLook, MatchStatus } from "./matchStatus";

const labels: Dictionary<Record<BadgeLabel, string> & { outgoingShort: string; outgoingNote: string; decided: string }> = {
  en: {
    notCurrent: "Not current",
    matched: "Matched",
    unmatched: "Unmatched",
    needsReview: "Needs re-confirmation",
    conflict: "Conflict",
    notMatchable: "Not matchable",
    notApplicable: "No matching needed",
    outgoing: "Outgoing transaction — no matching needed",
    outgoingShort: "Outgoing",
    outgoingNote: "An outgoing transaction from the merchant account (administrative fees or a payment to a business merchant); it is not matched with contacts.",
    decided: "Resolved by your decision",
  },
  ar: {
    notCurrent: "غير محدّث",
    matched: "مطابق",
    unmatched: "غير مطابق",
    needsReview: "يحتاج إعادة تأكيد",
    conflict: "تعارض",
    notMatchable: "غير قابل للمطابقة",
    notApplicable: "لا تحتاج مطابقة",
    outgoing: "حركة صادرة — لا تحتاج مطابقة",
    outgoingShort: "صادرة",
    outgoingNote: "حركة صادرة من حساب التاجر (رسوم إدارية أو دفع لتاجر للأعمال)؛ لا تُطابَق مع جهات الاتصال.",
    decided: "حُسم بقرارك",
  },
};

const roleColour: Record<BadgeRole, string> = {
  matched: "text-status-matched",
  unmatched: "text-status-unmatched",
  conflict: "text-status-conflict",
  "not-matchable": "text-status-not-matchable",
  "not-applicable": "text-status-not-applicable",
};

const glyphs: Record<BadgeGlyph, ReactNode> = {
  "dotted-ring": <circle cx="7" cy="7" r="5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeDasharray="0.1 2.4" strokeLinecap="round" />,
  "check-disc": (
    <>
      <circle cx="7" cy="7" r="6" fill="currentColor" />
      <path d="M4.2 7.2l2 2 3.6-4" fill="none" stroke="white" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </>
  ),
  ring: <circle cx="7" cy="7" r="5" fill="none" stroke="currentColor" strokeWidth="1.5" />,
  "ring-bars": (
    <>
      <circle cx="7" cy="7" r="5.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M5.5 4.8v4.4M8.5 4.8v4.4" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
    </>
  ),
  "two-rings": (
    <>
      <circle cx="5" cy="7" r="3.6" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <circle cx="9" cy="7" r="3.6" fill="none" stroke="currentColor" strokeWidth="1.3" />
    </>
  ),
  "dashed-ring": <circle cx="7" cy="7" r="5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeDasharray="2.2 1.6" />,
  dash: <path d="M4 7h6" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />,
};

/** The decided mark: the badge outline filled, with a check, at the
 * glyph's size. */
function DecidedGlyph({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="2 2 20 20" aria-hidden="true">
      <path
        d="M12 3l2.4 1.8 3-.2.9 2.9 2.4 1.8-1 2.8 1 2.8-2.4 1.8-.9 2.9-3-.2L12 21l-2.4-1.8-3 .2-.9-2.9-2.4-1.8 1-2.8-1-2.8 2.4-1.8.9-2.9 3 .2z"
        fill="currentColor"
        stroke="currentColor"
        strokeWidth="1.8"
        strokeLinejoin="round"
      />
      <path d="M8.8 12.2l2.2 2.2 4.2-4.6" fill="none" stroke="white" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** The status's glyph alone, in its status colour. */
export function MatchStatusGlyph({ status, size = 14 }: { status: MatchStatus; size?: number }) {
  const look = badgeLook(status);
  return (
    <svg width={size} height={size} viewBox="0 0 14 14" aria-hidden="true" className={roleColour[look.role]}>
      {glyphs[look.glyph]}
    </svg>
  );
}

export interface MatchStatusBadgeProps {
  status: MatchStatus;
  /** The transaction's direction: an outgoing one needs no matching. */
  direction?: string | null;
  compact?: boolean;
  showDecided?: boolean;
  size?: number;
  /** Shown in place of the status's own label (a resolution state's name). */
  label?: ReactNode;
  /** The label may break between its words (a narrow column). */
  wrap?: boolean;
}

export function MatchStatusBadge({ status, direction, compact = false, showDecided = true, size = 14, label: shownLabel, wrap = false }: MatchStatusBadgeProps) {
  const t = useTexts(labels);
  const look = badgeLook(status, direction);
  const outgoing = look.label === "outgoing";
  const label = t[look.label];
  const shown = outgoing && compact ? t.outgoingShort : label;
  const hover = outgoing ? (compact ? label : t.outgoingNote) : undefined;
  return (
    <span className={`inline-flex items-center gap-1.5 text-sm ${wrap ? "" : "whitespace-nowrap"}`} data-match-status={look.label} title={hover} aria-label={outgoing && compact ? label : undefined}>
      {look.decided && showDecided ? (
        <span role="img" aria-label={t.decided} title={t.decided} className={`inline-flex ${roleColour[look.role]}`} data-decided-mark="">
          <DecidedGlyph size={size} />
        </span>
      ) : (
        <MatchStatusGlyph status={status} size={size} />
      )}
      <span>{shownLabel ?? shown}</span>
    </span>
  );
}
