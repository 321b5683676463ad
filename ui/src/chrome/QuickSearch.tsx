/**
 * The quick search: the sidebar's search button and the dialog it opens
 * (also Ctrl+K or Command+K anywhere, which toggles it). The dialog lists
 * the transactions and contacts the typed text finds; arrows move the
 * active row, Enter or a click opens it, and opening or closing empties
 * everything.
 */
import * as RadixDialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useCurrentAccount } from "../accounts/CurrentAccountProvider";
import { invokeCommand } from "../client/invoke";
import { IconPhone, IconSearch, IconUsers, IconList } from "../components/icons";
import { Placeholder } from "../components/ProgressBar";
import { Amount, FreeText, Identifier, NO_NAME, Timestamp } from "../components/Values";
import { useChromeTexts } from "./chromeTexts";
import { highlightParts, QuickSearchController, SearchHit } from "./quickSearch";
import { SidebarButton } from "./SidebarButton";

function HitRow({ hit, term, active, onOpen, onHover }: { hit: SearchHit; term: string; active: boolean; onOpen: () => void; onHover: () => void }) {
  const t = useChromeTexts();
  const ref = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (active) ref.current?.scrollIntoView({ block: "nearest" });
  }, [active]);
  let body;
  if (hit.group === "transactions") {
    body = (
      <>
        <span aria-hidden="true" className="text-ink-muted">
          {hit.byPhone ? <IconPhone /> : <IconList />}
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate font-medium">{hit.contact ? <FreeText value={hit.contact} /> : <span className="text-ink-muted">{t.noContact}</span>}</span>
          <span className="block text-xs text-ink-muted">
            <bdi dir="ltr" className="value-ltr" data-field="hit-number">
              {(hit.byPhone ? [{ text: hit.transactionNumber, match: false }] : highlightParts(hit.transactionNumber, term)).map((part, index) =>
                part.match ? (
                  <mark key={index} className="rounded bg-accent-wash px-0.5 text-accent">
                    {part.text}
                  </mark>
                ) : (
                  <span key={index}>{part.text}</span>
                ),
              )}
            </bdi>
            {hit.timestamp && (
              <>
                {" · "}
                <Timestamp value={hit.timestamp} />
              </>
            )}
          </span>
        </span>
        {hit.amount && (
          <span className="shrink-0 text-sm">
            <Amount value={hit.amount} />
          </span>
        )}
      </>
    );
  } else if (hit.group === "contacts") {
    body = (
      <>
        <span aria-hidden="true" className="text-ink-muted">
          <IconUsers />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate font-medium">{hit.name && hit.name !== NO_NAME ? <FreeText value={hit.name} /> : <span className="text-ink-muted">{t.noName}</span>}</span>
          <span className="block text-xs text-ink-muted">
            {hit.phone ? (
              <Identifier value={hit.phone} />
            ) : (
              <bdi>{t.phones(hit.phoneCount)}</bdi>
            )}
          </span>
        </span>
      </>
    );
  } else {
    body = <span className="flex-1 font-medium text-accent">{t.seeAll}</span>;
  }
  return (
    <li
      ref={ref}
      role="option"
      aria-selected={active}
      data-hit={hit.group}
      onMouseMove={onHover}
      onMouseDown={(event) => event.preventDefault()}
      onClick={onOpen}
      className={`flex cursor-pointer items-center gap-3 rounded-md px-3 py-2 ${active ? "bg-surface-sunken" : ""}`}
    >
      {body}
    </li>
  );
}

function Key({ children }: { children: string }) {
  return (
    <kbd dir="ltr" className="rounded border border-line bg-surface px-1.5 py-0.5 font-mono text-[0.7rem]">
      {children}
    </kbd>
  );
}

export function QuickSearch({ compact }: { compact: boolean }) {
  const t = useChromeTexts();
  const { state } = useCurrentAccount();
  const accountRef = useRef<number | null>(null);
  accountRef.current = state.name === "ready" ? state.head.account_id : null;
  const [controller] = useState(() => new QuickSearchController(invokeCommand, () => accountRef.current));
  const [open, setOpen] = useState(false);
  const snapshot = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.snapshot,
  );
  useEffect(() => () => controller.dispose(), [controller]);

  const change = (next: boolean) => {
    setOpen(next);
    if (!next) controller.clear();
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      if (event.key.toLowerCase() !== "k" && event.code !== "KeyK") return;
      event.preventDefault();
      setOpen((shown) => {
        if (shown) controller.clear();
        return !shown;
      });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [controller]);

  const openHit = (hit: SearchHit | undefined) => {
    if (!hit) return;
    change(false);
    window.location.hash = hit.link;
  };

  const { text, status, hits, active, search } = snapshot;
  const transactions = hits.filter((hit) => hit.group === "transactions");
  const contacts = hits.filter((hit) => hit.group === "contacts");
  const more = hits.filter((hit) => hit.group === "more");
  const groups = (search?.kind === "name" ? [[t.contacts, contacts], [t.transactions, transactions]] : [[t.transactions, transactions], [t.contacts, contacts]]) as Array<[string, SearchHit[]]>;
  const term = search?.compact ?? "";
  const row = (hit: SearchHit) => {
    const index = hits.indexOf(hit);
    return <HitRow key={hit.key} hit={hit} term={term} active={index === active} onOpen={() => openHit(hit)} onHover={() => controller.activate(index)} />;
  };

  let content;
  if (text.trim() === "") content = <p className="px-3 py-6 text-center text-sm text-ink-muted">{t.searchHint}</p>;
  else if (status === "failed") content = <p role="alert" className="px-3 py-6 text-center text-sm text-danger">{t.searchFailed}</p>;
  else if (status === "loading" && hits.length === 0)
    content = (
      <div role="status" aria-busy="true" className="space-y-2 p-3">
        {[0, 1, 2].map((n) => (
          <Placeholder key={n} className="h-10 w-full" />
        ))}
      </div>
    );
  else if (hits.length === 0) content = <p className="px-3 py-6 text-center text-sm text-ink-muted">{t.noResults(search?.trimmed ?? text.trim())}</p>;
  else
    content = (
      <div role="listbox" aria-label={t.quickSearch} className="space-y-3 p-2" data-quick-results="">
        {groups.map(([title, members]) =>
          members.length === 0 ? null : (
            <section key={title} aria-label={title}>
              <h3 className="px-3 pb-1 text-xs font-semibold text-ink-muted">{title}</h3>
              <ul className="space-y-0.5">{members.map(row)}</ul>
            </section>
          ),
        )}
        {more.length > 0 && <ul className="border-t border-line pt-2">{more.map(row)}</ul>}
      </div>
    );

  return (
    <RadixDialog.Root open={open} onOpenChange={change}>
      <RadixDialog.Trigger asChild>
        <SidebarButton compact={compact} icon={<IconSearch />} label={t.search} accessibleLabel={`${t.quickSearch} (Ctrl+K)`} />
      </RadixDialog.Trigger>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <RadixDialog.Content
          aria-describedby={undefined}
          className="fixed left-1/2 top-[12vh] z-50 flex max-h-[70vh] w-[calc(100vw-2rem)] max-w-[40rem] -translate-x-1/2 flex-col overflow-hidden rounded-lg border border-line bg-surface-raised shadow-xl"
          data-quick-search=""
        >
          <RadixDialog.Title className="sr-only">{t.quickSearch}</RadixDialog.Title>
          <div className="flex items-center gap-2 border-b border-line px-4">
            <span aria-hidden="true" className="text-ink-muted">
              <IconSearch />
            </span>
            <input
              autoFocus
              value={text}
              aria-label={t.quickSearch}
              placeholder={t.searchPlaceholder}
              // Empty, it keeps the page's direction, so the placeholder
              // reads from the start of the line; typed text sets its own.
              dir={text === "" ? undefined : "auto"}
              className="h-12 min-w-0 flex-1 bg-transparent text-base outline-none"
              onChange={(event) => controller.setText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                  event.preventDefault();
                  controller.move(event.key === "ArrowDown" ? 1 : -1);
                } else if (event.key === "Enter") {
                  event.preventDefault();
                  openHit(hits[active]);
                }
              }}
            />
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto">{content}</div>
          <div className="flex items-center gap-4 border-t border-line px-4 py-2 text-xs text-ink-muted">
            <span className="flex items-center gap-1">
              <Key>↑</Key>
              <Key>↓</Key> {t.move}
            </span>
            <span className="flex items-center gap-1">
              <Key>Enter</Key> {t.open}
            </span>
            <span className="flex items-center gap-1">
              <Key>Esc</Key> {t.close}
            </span>
          </div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
