/**
 * The shared parts of every security form: the screen frame with the
 * language button, the secret field, the password rules list, the submit
 * button, the error line and the refusal of a chosen backup file.
 */
import { forwardRef, Fragment, useState } from "react";
import type { FormEventHandler, ReactNode } from "react";
import { Button } from "../components/Button";
import { IconCheck, IconDot, IconEye, IconEyeOff, ProductMark } from "../components/icons";
import { Notice } from "../components/Notice";
import { FileName } from "../components/Values";
import { useLanguage } from "../shell/LanguageProvider";
import { useTexts } from "../shell/texts";
import type { PasswordRules } from "./passwordRules";
import { DELETE_PHRASES } from "./phrase";
import { folderRefusal, FolderRefusal, SecretContext, securityMessage, SecurityError } from "./securityErrors";
import { securityTexts } from "./texts";

export function useSecurityTexts() {
  return useTexts(securityTexts);
}

export function SecurityFrame({ children, wide = false }: { children: ReactNode; wide?: boolean }) {
  const t = useSecurityTexts();
  const { language, setLanguage } = useLanguage();
  return (
    <div className="min-h-full bg-surface">
      <header className="flex items-center justify-between px-6 py-4">
        <div className="flex items-center gap-2">
          <ProductMark />
          <span className="text-lg font-bold">{t.productName}</span>
        </div>
        <Button
          variant="ghost"
          size="small"
          aria-label={t.languageButtonLabel}
          lang={language === "ar" ? "en" : "ar"}
          onClick={() => setLanguage(language === "ar" ? "en" : "ar")}
        >
          {t.languageButton}
        </Button>
      </header>
      <main className={`mx-auto px-6 pb-12 pt-6 ${wide ? "max-w-2xl" : "max-w-md"}`}>{children}</main>
    </div>
  );
}

export function ScreenHeading({ eyebrow, title, lead }: { eyebrow?: string | undefined; title: string; lead: string }) {
  return (
    <div className="mb-6">
      {eyebrow && <p className="mb-1 text-sm font-medium text-accent">{eyebrow}</p>}
      <h1 className="text-2xl font-bold">{title}</h1>
      <p className="mt-2 text-ink-muted">{lead}</p>
    </div>
  );
}

export interface SecretFieldProps {
  id: string;
  name: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  autoComplete: "current-password" | "new-password" | "off";
  hint?: string;
  invalid?: boolean;
  autoFocus?: boolean;
  disabled?: boolean;
}

export const SecretField = forwardRef<HTMLInputElement, SecretFieldProps>(function SecretField(
  { id, name, label, value, onChange, autoComplete, hint, invalid, autoFocus, disabled },
  ref,
) {
  const t = useSecurityTexts();
  const [visible, setVisible] = useState(false);
  const hintId = hint ? `${id}-hint` : undefined;
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="block text-sm font-medium">
        {label}
      </label>
      <div className={`flex items-center rounded-md border bg-surface-raised focus-within:ring-2 focus-within:ring-accent/40 ${invalid ? "border-danger" : "border-line"}`}>
        <input
          ref={ref}
          id={id}
          name={name}
          type={visible ? "text" : "password"}
          dir="ltr"
          value={value}
          onChange={(event) => onChange(event.target.value)}
          autoComplete={autoComplete}
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          aria-invalid={invalid || undefined}
          aria-describedby={hintId}
          autoFocus={autoFocus}
          disabled={disabled}
          className="h-10 min-w-0 flex-1 rounded-md bg-transparent px-3 outline-none"
        />
        <button
          type="button"
          aria-pressed={visible}
          aria-label={visible ? t.hide : t.show}
          title={visible ? t.hide : t.show}
          onClick={() => setVisible((shown) => !shown)}
          className="me-1 rounded p-2 text-ink-muted hover:bg-surface-sunken"
        >
          {visible ? <IconEyeOff /> : <IconEye />}
        </button>
      </div>
      {hint && (
        <p id={hintId} className="text-xs text-ink-muted">
          {hint}
        </p>
      )}
    </div>
  );
});

export function RulesList({ rules }: { rules: PasswordRules }) {
  const t = useSecurityTexts();
  return (
    <div className="rounded-md bg-surface-sunken px-3 py-2 text-sm">
      <p className="font-medium">{t.rulesTitle}</p>
      <ul className="mt-1">
        <li data-rule="length" data-met={rules.length} className={`flex items-center gap-2 ${rules.length ? "text-success" : "text-ink-muted"}`}>
          {rules.length ? <IconCheck /> : <IconDot />}
          <span>{t.ruleLength}</span>
          <span className="sr-only">{rules.length ? t.met : t.notMet}</span>
        </li>
        {/* Met once something within it is typed; a password past it is
            marked at once, before anything is sent. */}
        <li
          data-rule="limit"
          data-met={rules.touched && rules.limit}
          className={`flex items-center gap-2 ${!rules.limit ? "text-danger" : rules.touched ? "text-success" : "text-ink-muted"}`}
        >
          {rules.touched && rules.limit ? <IconCheck /> : <IconDot />}
          <span>{t.ruleLimit}</span>
          <span className="sr-only">{rules.touched && rules.limit ? t.met : t.notMet}</span>
        </li>
      </ul>
    </div>
  );
}

export function MismatchLine({ show }: { show: boolean }) {
  const t = useSecurityTexts();
  if (!show) return null;
  return (
    <p role="alert" className="text-sm text-danger">
      {t.mismatch}
    </p>
  );
}

export function SubmitButton({ busy, disabled, children, variant = "primary", busyText, size = "large" }: { busy: boolean; disabled?: boolean; children: ReactNode; variant?: "primary" | "danger"; busyText?: string; size?: "medium" | "large" }) {
  const t = useSecurityTexts();
  return (
    <Button type="submit" variant={variant} size={size} disabled={busy || disabled} aria-busy={busy || undefined} className="relative w-full">
      <span className={busy ? "invisible" : ""}>{children}</span>
      {busy && <span className="absolute inset-0 flex items-center justify-center">{busyText ?? t.working}</span>}
    </Button>
  );
}

/** The last failure's message; `secret` names what the form asked for, so a
 * wrong one says which it was and what to do next. */
export function ErrorLine({ error, secret }: { error: SecurityError | null; secret?: SecretContext }) {
  const { language } = useLanguage();
  if (!error) return null;
  const folder = folderRefusal(error, language);
  if (folder !== undefined) return <FolderRefusalNotice refusal={folder} />;
  return <Notice tone="danger" compact detail={securityMessage(error, language, secret)} />;
}

/** A folder of Tovren's own that was not used: what happened, the folder,
 * what to do and the command that does it, the folder and the command left
 * to right on lines of their own (a path is one long word: it breaks where
 * it must), each folder name of a path isolated, so that one in Arabic keeps
 * its place between its slashes. `title` and `actions` serve a screen that
 * shows it in place of what it could not read. */
export function FolderRefusalNotice({ refusal, title, actions }: { refusal: FolderRefusal; title?: ReactNode; actions?: ReactNode }) {
  const code = "mt-1 mb-2 block rounded bg-surface-raised/70 px-2 py-1 font-mono text-xs text-ink wrap-anywhere";
  return (
    <Notice
      tone="danger"
      compact
      title={title}
      actions={actions}
      detail={
        <>
          <span className="block">{refusal.lead}</span>
          <bdi dir="ltr" className={code} data-field="refused-folder">
            <PathText text={refusal.folder} />
          </bdi>
          <span className="block">{refusal.action}</span>
          <bdi dir="ltr" className={`${code} select-all`} data-field="refused-folder-command">
            <PathText text={refusal.command} />
          </bdi>
        </>
      }
    />
  );
}

/** A path, or a command holding paths, inside a left-to-right box: each
 * part between two slashes in an isolate of its own, whose direction its
 * own letters decide, so that the bidirectional algorithm never moves a part
 * across a slash. Adds no character: what is copied is the text itself. */
export function PathText({ text }: { text: string }) {
  return (
    <>
      {text.split("/").map((part, index) => (
        <Fragment key={index}>
          {index > 0 && "/"}
          {part !== "" && <bdi>{part}</bdi>}
        </Fragment>
      ))}
    </>
  );
}

/** The refusal of a backup file just chosen: it names that file (when the
 * backend could) and, while a file chosen before stays chosen (`kept`),
 * says so; it stands apart from that file's box, so it is never read as a
 * refusal of the file chosen before. */
export function RefusedChoice({ error, kept }: { error: SecurityError | null; kept: boolean }) {
  const t = useSecurityTexts();
  const { language } = useLanguage();
  if (!error) return null;
  return (
    <div data-refused-choice={error.file_name ?? ""}>
      <Notice
        tone="danger"
        compact
        title={
          error.file_name !== undefined ? (
            <>
              {t.refusedFile}: <FileName value={error.file_name} />
            </>
          ) : undefined
        }
        detail={securityMessage(error, language)}
      >
        {kept && <p className="mt-1 text-ink">{t.keptChoice}</p>}
      </Notice>
    </div>
  );
}

export function SecurityForm({ onSubmit, children }: { onSubmit: () => void; children: ReactNode }) {
  const handle: FormEventHandler = (event) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form noValidate onSubmit={handle} className="space-y-4">
      {children}
    </form>
  );
}

/** The confirmation phrase: the label names the phrase of the current
 * language in bold, selectable text; either phrase is accepted. */
export const PhraseField = forwardRef<HTMLInputElement, { id: string; value: string; onChange: (value: string) => void; invalid?: boolean; autoFocus?: boolean; disabled?: boolean }>(
  function PhraseField({ id, value, onChange, invalid, autoFocus, disabled }, ref) {
    const t = useSecurityTexts();
    const { language } = useLanguage();
    return (
      <div className="space-y-1.5">
        <label htmlFor={id} className="block text-sm font-medium">
          <span className="sr-only">{t.phraseInput}: </span>
          {t.phraseLabel} <strong className="select-text">{DELETE_PHRASES[language]}</strong>
        </label>
        <input
          ref={ref}
          id={id}
          aria-label={t.phraseInput}
          value={value}
          onChange={(event) => onChange(event.target.value)}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          autoFocus={autoFocus}
          disabled={disabled}
          aria-invalid={invalid || undefined}
          className={`h-10 w-full rounded-md border bg-surface-raised px-3 outline-none focus:ring-2 focus:ring-accent/40 ${invalid ? "border-danger" : "border-line"}`}
        />
      </div>
    );
  },
);
