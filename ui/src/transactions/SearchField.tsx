/**
 * The transactions page's search field: the three search families as a
 * radio group (arrow keys move and select, mirrored right to left; Home and
 * End), the kind of the family when it has two, the input (at most 128
 * characters, counted as code points as the backend's filter counts them;
 * a "/" key hint while empty), and the suggestion of another family for a
 * term that looks like one. Typing commits the term 400 ms after the last
 * keystroke; Enter and leaving the field commit at once.
 */
import { forwardRef, useEffect, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import { LinkButton } from "../components/Button";
import { latinDigits } from "../components/format";
import { useDelayedCall } from "../components/useDelayedCall";
import { useLanguage } from "../shell/LanguageProvider";
import type { SearchKind } from "../shell/preferences";
import { capCodePoints, defaultKind, detectFamily, FAMILIES, FAMILY_KINDS, familyOf, SearchFamily } from "./filterState";
import { useTransactionTexts } from "./texts";

export const SEARCH_DELAY_MS = 400;

export interface SearchFieldProps {
  kind: SearchKind;
  term: string;
  /** A committed term and kind (the kind changes only with the user's
   * choice, which the page stores). */
  onCommit: (kind: SearchKind, term: string) => void;
}

const control = "h-9 rounded-md border border-line bg-surface px-2 text-sm text-ink";

export const SearchField = forwardRef<HTMLInputElement, SearchFieldProps>(function SearchField({ kind, term, onCommit }, inputRef) {
  const t = useTransactionTexts();
  const { dir } = useLanguage();
  const [typed, setTyped] = useState(term);
  const [accepted, setAccepted] = useState<{ family: SearchFamily; term: string } | null>(null);
  const delayed = useDelayedCall();
  const family = familyOf(kind);
  const radios = useRef(new Map<SearchFamily, HTMLButtonElement>());

  // A term set from outside (a linked search, "Clear filters") replaces
  // what is typed.
  useEffect(() => setTyped(term), [term]);

  const commit = (nextKind: SearchKind, text: string) => {
    delayed.cancel();
    onCommit(nextKind, text);
  };
  const type = (value: string) => {
    // Numbers typed on an Arabic keyboard read, and show, as 0-9; a name is
    // kept as typed.
    const text = capCodePoints(family === "contact" ? value : latinDigits(value));
    setTyped(text);
    delayed.schedule(() => commit(kind, text), SEARCH_DELAY_MS);
  };
  const chooseFamily = (next: SearchFamily) => {
    if (next !== family) commit(defaultKind(next), typed);
  };

  const onRadioKey = (event: KeyboardEvent) => {
    const index = FAMILIES.indexOf(family);
    const forward = dir === "rtl" ? "ArrowLeft" : "ArrowRight";
    const backward = dir === "rtl" ? "ArrowRight" : "ArrowLeft";
    let target: number | null = null;
    if (event.key === forward || event.key === "ArrowDown") target = (index + 1) % FAMILIES.length;
    else if (event.key === backward || event.key === "ArrowUp") target = (index + FAMILIES.length - 1) % FAMILIES.length;
    else if (event.key === "Home") target = 0;
    else if (event.key === "End") target = FAMILIES.length - 1;
    if (target === null) return;
    event.preventDefault();
    const next = FAMILIES[target] as SearchFamily;
    chooseFamily(next);
    radios.current.get(next)?.focus();
  };

  const detected = detectFamily(typed);
  const suggest = detected !== null && detected !== family && !(accepted !== null && accepted.family === detected && accepted.term === typed.trim()) ? detected : null;
  const kinds = FAMILY_KINDS[family];

  return (
    <div className="flex min-w-0 flex-col gap-1.5" data-search-field="">
      <div className="flex flex-wrap items-center gap-2">
        <div role="radiogroup" aria-label={t.searchFamily} className="inline-flex rounded-md border border-line p-0.5" onKeyDown={onRadioKey}>
          {FAMILIES.map((name) => (
            <button
              key={name}
              ref={(element) => {
                if (element) radios.current.set(name, element);
                else radios.current.delete(name);
              }}
              type="button"
              role="radio"
              aria-checked={name === family}
              tabIndex={name === family ? 0 : -1}
              onClick={() => chooseFamily(name)}
              className={`h-8 rounded px-2.5 text-sm ${name === family ? "bg-accent-wash font-medium text-accent" : "text-ink hover:bg-surface-sunken"}`}
            >
              {t.families[name]}
            </button>
          ))}
        </div>
        {kinds.length > 1 && (
          <label className="flex items-center gap-1.5 text-sm text-ink-muted">
            {t.kindLabel}
            <select className={`${control} min-w-[8rem]`} value={kind} onChange={(event) => commit(event.target.value as SearchKind, typed)}>
              {kinds.map((option) => (
                <option key={option} value={option}>
                  {t.kinds[option]}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="relative min-w-[14rem] flex-1">
          <input
            ref={inputRef}
            type="search"
            aria-label={t.searchLabel}
            placeholder={t.placeholders[family]}
            value={typed}
            dir={typed === "" ? undefined : "auto"}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => type(event.target.value)}
            onBlur={() => typed !== term && commit(kind, typed)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                commit(kind, typed);
              }
            }}
            className={`${control} w-full pe-8`}
          />
          {typed === "" && (
            <kbd aria-hidden="true" className="pointer-events-none absolute end-2 top-1/2 -translate-y-1/2 rounded border border-line px-1.5 text-xs text-ink-muted">
              /
            </kbd>
          )}
        </div>
      </div>
      {suggest !== null && (
        <p className="flex flex-wrap items-center gap-2 text-sm text-ink-muted" data-suggestion={suggest}>
          {t.suggestion[suggest].prompt}
          <LinkButton
            onClick={() => {
              setAccepted({ family: suggest, term: typed.trim() });
              commit(defaultKind(suggest), typed);
            }}
          >
            {t.suggestion[suggest].action}
          </LinkButton>
        </p>
      )}
    </div>
  );
});
