/**
 * The preview error panel: a failed read of the import preview shown in
 * place of what it should have shown, with the message of its code, the
 * code under "Technical details", and "Try again" where the owner offers a
 * retry. A failed read never ends the attempt or changes the wizard's
 * screen.
 */
import { Button } from "../components/Button";
import { IconAlert } from "../components/icons";
import { TechnicalDetails } from "../components/kit/ErrorPanel";
import { errorCode, useViewTexts } from "../components/kit/viewTexts";
import { useLanguage } from "../shell/LanguageProvider";
import type { Language } from "../shell/preferences";

const MESSAGES: Record<string, Record<Language, string>> = {
  CURSOR_MISMATCH: { en: "This page no longer matches the filter you chose.", ar: "هذه الصفحة لم تعد تطابق المرشح الذي اخترته." },
  CURSOR_NOT_FOUND: { en: "This page is no longer available. Go back to the first page.", ar: "هذه الصفحة لم تعد متاحة. ارجع إلى الصفحة الأولى." },
  INVALID_FILTER: { en: "The filter is not valid.", ar: "المرشح غير صالح." },
  ATTEMPT_NOT_FOUND: { en: "This import is no longer open.", ar: "هذا الاستيراد لم يعد مفتوحًا." },
  PREVIEW_NOT_FOUND: { en: "This preview is no longer current.", ar: "هذه المعاينة لم تعد حالية." },
  STALE_PREVIEW: { en: "The workspace changed. Cancel this import and start again.", ar: "تغيّرت مساحة العمل. ألغِ هذا الاستيراد وابدأ من جديد." },
  RESPONSE_TOO_LARGE: { en: "This page is too large to show.", ar: "هذه الصفحة أكبر من أن تُعرض." },
  PREVIEW_UNAVAILABLE: { en: "The preview data is unavailable.", ar: "بيانات المعاينة غير متاحة." },
  HOST_BUSY: { en: "Tovren is busy. Try again.", ar: "تورن مشغول. حاول مجددًا." },
  NOT_SEALED: { en: "The preview is not ready yet.", ar: "المعاينة ليست جاهزة بعد." },
};

const GENERIC: Record<Language, string> = {
  en: "This part of the preview could not be loaded.",
  ar: "تعذر تحميل هذا الجزء من المعاينة.",
};

export function previewMessage(code: string, language: Language): string {
  return MESSAGES[code]?.[language] ?? GENERIC[language];
}

export function PreviewErrorPanel({ error, retry }: { error: unknown; retry?: () => void }) {
  const { language } = useLanguage();
  const view = useViewTexts();
  const code = errorCode(error);
  return (
    <div role="alert" data-preview-error={code} className="flex items-start gap-3 rounded-md border border-danger/40 bg-danger-wash px-4 py-3">
      <span className="mt-0.5 shrink-0 text-danger">
        <IconAlert />
      </span>
      <div className="min-w-0 flex-1 space-y-2">
        <p className="font-semibold text-danger">{previewMessage(code, language)}</p>
        <TechnicalDetails code={code} />
      </div>
      {retry && (
        <Button size="small" onClick={retry} className="shrink-0">
          {view.retry}
        </Button>
      )}
    </div>
  );
}
