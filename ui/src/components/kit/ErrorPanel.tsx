/**
 * The error panel of a view: a danger alert announced at once, titled with
 * the common message of the failure's code (or the generic error), with
 * "Try again" when the owner can retry, and the code under "Technical
 * details". The error is a failure value or, from a pager, a code text.
 */
import { Button } from "../Button";
import { IconAlert } from "../icons";
import { useLanguage } from "../../shell/LanguageProvider";
import { errorCode, useViewTexts, viewMessage } from "./viewTexts";

export function TechnicalDetails({ code }: { code: string }) {
  const t = useViewTexts();
  return (
    <details className="group text-sm">
      <summary className="cursor-pointer select-none text-ink-muted hover:text-ink">{t.technical}</summary>
      <dl className="mt-1 flex gap-2">
        <dt className="text-ink-muted">{t.technicalCode}</dt>
        <dd>
          <bdi dir="ltr" className="value-ltr font-mono" data-field="error-code">
            {code}
          </bdi>
        </dd>
      </dl>
    </details>
  );
}

export function ErrorPanel({ error, retry }: { error: unknown; retry?: () => void }) {
  const t = useViewTexts();
  const { language } = useLanguage();
  const code = errorCode(error);
  return (
    <div role="alert" data-error-panel={code} className="flex items-start gap-3 rounded-md border border-danger/40 bg-danger-wash px-4 py-3">
      <span className="mt-0.5 shrink-0 text-danger">
        <IconAlert />
      </span>
      <div className="min-w-0 flex-1 space-y-2">
        <p className="font-semibold text-danger">{viewMessage(code, language) ?? t.genericError}</p>
        <TechnicalDetails code={code} />
      </div>
      {retry && (
        <Button size="small" onClick={retry} className="shrink-0">
          {t.retry}
        </Button>
      )}
    </div>
  );
}
