/**
 * Value displays. Every value is shown in its own bidirectionally isolated
 * run (left to right with tabular figures, except file names and free text,
 * whose direction follows their content), with hidden characters marked.
 * Counts, amounts, phones, timestamps and identifiers never wrap; a hash
 * breaks anywhere; free text and file names break inside a word only where
 * the word alone does not fit its line.
 */
import type { ReactNode } from "react";
import { convertTimestamp, formatCount, largeAmountParts, markHidden, normalizeAmount, normalizePhone, splitFileName, unusablePhone } from "./format";
import { useCommonTexts } from "./commonTexts";
import { useLanguage } from "../shell/LanguageProvider";

export function Marked({ text }: { text: string }) {
  return (
    <>
      {markHidden(text).map((piece, index) =>
        piece.kind === "text" ? (
          <span key={index}>{piece.text}</span>
        ) : (
          <span key={index} className="hidden-char" data-hidden-char="">
            {piece.token}
          </span>
        ),
      )}
    </>
  );
}

function Ltr({ children, title, className = "" }: { children: ReactNode; title?: string | undefined; className?: string }) {
  return (
    <bdi dir="ltr" className={`value-ltr ${className}`} title={title}>
      {children}
    </bdi>
  );
}

export function Count({ value }: { value: number | null | undefined }) {
  const t = useCommonTexts();
  const text = formatCount(value);
  if (text === null) {
    return (
      <Ltr>
        <span aria-hidden="true">—</span>
        <span className="sr-only">{t.unavailable}</span>
      </Ltr>
    );
  }
  return <Ltr>{text}</Ltr>;
}

export function Identifier({ value }: { value: string }) {
  return (
    <Ltr>
      <Marked text={value} />
    </Ltr>
  );
}

export function Amount({ value, currency = "ILS", large = false }: { value: string; currency?: string; large?: boolean }) {
  const normalized = normalizeAmount(value);
  const symbol = currency === "ILS" ? "₪" : null;
  const parts = large ? largeAmountParts(normalized) : null;
  if (parts) {
    return (
      <Ltr className="whitespace-nowrap">
        {symbol && <span className="text-[0.6em] me-1">{symbol}</span>}
        <span>{parts.integer}</span>
        <span className="text-[0.6em]">.{parts.fraction}</span>
      </Ltr>
    );
  }
  return <Ltr className="whitespace-nowrap">{symbol ? `${symbol} ${normalized}` : normalized}</Ltr>;
}

/** A phone number in its local form; one the rules cannot use (`unusable`)
 * is shown as it was written, with only its dashes removed. */
export function Phone({ value, unusable = false }: { value: string; unusable?: boolean }) {
  return (
    <Ltr>
      <Marked text={unusable ? unusablePhone(value) : normalizePhone(value)} />
    </Ltr>
  );
}

/** A date and time; `stacked` puts the time under the date (each still
 * whole), for narrow columns. */
export function Timestamp({ value, stacked = false }: { value: string; stacked?: boolean }) {
  const shown = convertTimestamp(value);
  const title = shown !== value ? value : undefined;
  const space = stacked ? shown.indexOf(" ") : -1;
  if (space < 0) return <Ltr title={title}>{shown}</Ltr>;
  return (
    <span className="inline-flex flex-col" title={title}>
      <Ltr>{shown.slice(0, space)}</Ltr>{" "}
      <Ltr className="text-ink-muted">{shown.slice(space + 1)}</Ltr>
    </span>
  );
}

export function Hash({ value }: { value: string }) {
  return <Ltr className="wrap-anywhere font-mono">{value}</Ltr>;
}

/** A file name, read as its user named it with its extension at its end: in
 * Arabic screens its direction follows its content (an Arabic name runs
 * right to left and ends on the left); in English screens it runs left to
 * right, so an Arabic name's extension still ends it on the right. Its
 * whole name is the browser's tooltip; inside a link that leads elsewhere,
 * `tooltip` false leaves that to the link's own Tooltip. */
export function FileName({ value, tooltip = true }: { value: string; tooltip?: boolean }) {
  const { head, tail } = splitFileName(value);
  const { language } = useLanguage();
  return (
    <bdi dir={language === "en" ? "ltr" : "auto"} className="value-auto wrap-words" title={tooltip ? value : undefined} data-file-name="">
      <Marked text={head} />
      {tail !== null && (
        <bdi dir="ltr">
          <Marked text={tail} />
        </bdi>
      )}
    </bdi>
  );
}

export function FreeText({ value }: { value: string }) {
  return (
    <bdi dir="auto" className="value-auto wrap-words">
      <Marked text={value} />
    </bdi>
  );
}

/** The name a contact card without one is stored under. */
export const NO_NAME = "No name";

/** A contact's display name as free text; a card stored without a name (or
 * a blank name) reads "(no name)" / "(بلا اسم)" in the screen's language. */
export function ContactName({ value }: { value: string | null | undefined }) {
  const t = useCommonTexts();
  if (value === null || value === undefined || value.trim() === "" || value === NO_NAME) {
    return (
      <span className="text-ink-muted" data-unnamed="">
        {t.unnamed}
      </span>
    );
  }
  return <FreeText value={value} />;
}
