/**
 * The review's panels about findings: the blocked panel of a file that
 * cannot be saved, and the acknowledgement panel with its one tick that
 * acknowledges, one after another, every required warning not yet
 * acknowledged. Both read the rows of the first findings page; the
 * acknowledgement panel also the finding groups, for its counts.
 */
import { useState } from "react";
import { LinkButton } from "../components/Button";
import { IconCheck } from "../components/icons";
import { TechnicalDetails } from "../components/kit/ErrorPanel";
import { Notice } from "../components/Notice";
import { Spinner } from "../components/Spinner";
import { formatCount } from "../components/format";
import { useLanguage } from "../shell/LanguageProvider";
import { findingText, locationText, placesText, severityClass } from "./findingTexts";
import type { AckState, FindingRow, ImportKind } from "./importTypes";
import type { FindingGroup } from "./previewTypes";
import { useReviewTexts } from "./reviewTexts";
import { acknowledgementLines, AckLine, examplePlaces, examplesText } from "./wizardRules";

const panelTexts = {
  en: {
    blockedTitle: "This file cannot be saved",
    blockedText: "Tovren found problems that block saving. No record can be left out, so fix the file at its source and import it again.",
    blockingList: "Problems that block saving",
    ackTitle: "Warnings to acknowledge",
    ackText: "Review the warnings below, then tick once to continue. Saving stays disabled until you do.",
    phoneLine: "Phone numbers that cannot be used for matching",
    phoneKinds: { PHONE_INVALID: "invalid", PHONE_UNSUPPORTED: "unsupported format", PHONE_AMBIGUOUS: "ambiguous" } as Record<string, string>,
    understand: "I understand, continue",
    acknowledging: "Saving the acknowledgement…",
  },
  ar: {
    blockedTitle: "لا يمكن حفظ هذا الملف",
    blockedText: "وجد تورن مشكلات تمنع الحفظ. لا يمكن استبعاد أي سجل، فأصلح الملف من مصدره واستورده مجددًا.",
    blockingList: "المشكلات التي تمنع الحفظ",
    ackTitle: "تحذيرات تحتاج إقرارك",
    ackText: "راجع التحذيرات أدناه ثم ضع علامة مرة واحدة للمتابعة. يبقى الحفظ معطلًا حتى تفعل.",
    phoneLine: "أرقام هاتف لا تصلح للمطابقة",
    phoneKinds: { PHONE_INVALID: "غير صالحة", PHONE_UNSUPPORTED: "بصيغة غير مدعومة", PHONE_AMBIGUOUS: "ملتبسة" } as Record<string, string>,
    understand: "فهمت وأريد المتابعة",
    acknowledging: "جارٍ تسجيل الإقرار…",
  },
};

export function BlockedPanel({ rows, kind, onSeeAll }: { rows: readonly FindingRow[]; kind: ImportKind; onSeeAll?: () => void }) {
  const { language } = useLanguage();
  const t = panelTexts[language];
  const r = useReviewTexts();
  const blocking = rows.filter((row) => severityClass(row.severity) === "blocking");
  return (
    <Notice
      tone="danger"
      title={t.blockedTitle}
      actions={
        onSeeAll && (
          <LinkButton onClick={onSeeAll} className="text-danger">
            {r.seeAllFindings}
          </LinkButton>
        )
      }
    >
      <div data-panel="blocked" className="mt-1 space-y-2 text-ink">
        <p>{t.blockedText}</p>
        {blocking.length > 0 && (
          <>
            <p className="font-medium">{t.blockingList}</p>
            <ul className="list-disc space-y-2 ps-5">
              {blocking.map((row, index) => {
                const text = findingText(row.code, language, false);
                return (
                  <li key={index} data-finding={row.code}>
                    {text.title} · {locationText(row, kind, language)}
                    {row.count > 1 && ` · ${placesText(row.count, language)}`}
                    {text.detail && <span className="block text-sm text-ink-muted">{text.detail}</span>}
                    <TechnicalDetails code={row.code} />
                  </li>
                );
              })}
            </ul>
          </>
        )}
      </div>
    </Notice>
  );
}

function AckExamples({ line, rows, kind, onSeeAll }: { line: AckLine; rows: readonly FindingRow[]; kind: ImportKind; onSeeAll?: () => void }) {
  const { language } = useLanguage();
  const r = useReviewTexts();
  const examples = examplePlaces(line.codes, rows, (row) => locationText(row, kind, language));
  const detail = line.key === "phones" ? undefined : findingText(line.codes[0] ?? "", language).detail;
  return (
    <div className="mt-2 space-y-1.5 rounded-md bg-surface-sunken px-3 py-2 text-sm" data-ack-examples={line.key}>
      {detail && <p>{detail}</p>}
      {examples ? (
        <p>
          <span className="font-medium">{r.whereItAppears}</span>: {examplesText(examples)}
        </p>
      ) : (
        <p className="text-ink-muted">
          {r.noExamples}{" "}
          {onSeeAll && <LinkButton onClick={onSeeAll}>{r.seeAllFindings}</LinkButton>}
        </p>
      )}
      {line.codes.map((code) => (
        <TechnicalDetails key={code} code={code} />
      ))}
    </div>
  );
}

export function AcknowledgementPanel({
  acks,
  rows,
  groups = [],
  kind = "transactions",
  disabled,
  onAcknowledge,
  onSeeAll,
}: {
  acks: AckState;
  rows: readonly FindingRow[];
  groups?: readonly FindingGroup[];
  kind?: ImportKind;
  disabled: boolean;
  onAcknowledge: (code: string) => Promise<void>;
  onSeeAll?: () => void;
}) {
  const { language } = useLanguage();
  const t = panelTexts[language];
  const r = useReviewTexts();
  const [acknowledging, setAcknowledging] = useState(false);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const lines = acknowledgementLines(acks, rows, groups, (code) => findingText(code, language).title, t.phoneLine);
  const all = acks.required.every((code) => acks.acknowledged.includes(code));
  const tick = async () => {
    setAcknowledging(true);
    try {
      // One after another, in the order of the required codes; a failure
      // becomes the flow's error and the next code is still sent.
      for (const code of acks.required.filter((required) => !acks.acknowledged.includes(required))) await onAcknowledge(code);
    } finally {
      setAcknowledging(false);
    }
  };
  const toggle = (key: string) =>
    setOpen((shown) => {
      const next = new Set(shown);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  return (
    <section aria-labelledby="ack-panel-title" aria-busy={acknowledging || undefined} data-panel="acknowledgements" className="space-y-3 rounded-lg border border-warning/40 bg-surface-raised p-5">
      <div>
        <h2 id="ack-panel-title" className="font-semibold">
          {t.ackTitle}
        </h2>
        <p className="mt-1 text-sm text-ink-muted">{t.ackText}</p>
      </div>
      <ul className="space-y-2">
        {lines.map((line) => (
          <li key={line.key} data-ack-line={line.key} data-acknowledged={line.acknowledged || undefined} className="flex items-start gap-3">
            <span aria-hidden="true" className={`mt-1.5 h-2.5 w-2.5 shrink-0 rounded-full ${line.acknowledged ? "bg-accent" : "bg-warning"}`} />
            <div className="min-w-0 flex-1">
              <p className="flex flex-wrap items-baseline gap-x-2">
                <span className="font-medium">{line.title}</span>
                <span className="text-ink-muted">· {placesText(line.count, language)}</span>
                <LinkButton onClick={() => toggle(line.key)} aria-expanded={open.has(line.key)} className="ms-auto">
                  {open.has(line.key) ? r.hideExamples : r.showExamples}
                </LinkButton>
              </p>
              {line.breakdown.length > 0 && (
                <p className="text-sm text-ink-muted">{line.breakdown.map((part) => `${formatCount(part.count)} ${t.phoneKinds[part.code]}`).join(" · ")}</p>
              )}
              {open.has(line.key) && <AckExamples line={line} rows={rows} kind={kind} {...(onSeeAll ? { onSeeAll } : {})} />}
            </div>
          </li>
        ))}
      </ul>
      <label className={`flex items-center gap-2 border-t border-line pt-3 font-medium ${all ? "text-accent" : ""}`}>
        <input type="checkbox" checked={all || acknowledging} disabled={all || disabled || acknowledging} onChange={() => void tick()} className="h-4 w-4 accent-[rgb(var(--c-accent))]" />
        {all && (
          <span aria-hidden="true">
            <IconCheck />
          </span>
        )}
        {t.understand}
      </label>
      {acknowledging && (
        // Each warning is acknowledged by a call of its own: on a busy
        // machine the tick takes a moment before saving opens.
        <p role="status" aria-label={t.acknowledging} data-acknowledging="" className="flex items-center gap-2 text-sm text-ink-muted">
          <Spinner />
          {t.acknowledging}
        </p>
      )}
    </section>
  );
}
