/**
 * The contact review's tabs, "Preview details": the cards (filter buttons,
 * the name search and the card sheet), the shared numbers (three sections
 * and the holders sheet), the effect on matching, and the findings. Only
 * the chosen tab's content exists; each list is a cursor list whose
 * failure shows the preview error panel with "Try again".
 */
import { useMemo, useState } from "react";
import type { FormEvent, ReactNode } from "react";
import { Button } from "../components/Button";
import { CursorPagerLine } from "../components/CursorPagerLine";
import { SideSheet } from "../components/Dialog";
import { UnavailableValue } from "../components/kit/ViewBits";
import { Column, Table } from "../components/Table";
import { ContactName, Count, FreeText, Identifier, Phone } from "../components/Values";
import { formatCount } from "../components/format";
import { CursorLoader, eagerFirstPage } from "../client/cursorList";
import { useCursorList } from "../client/useCursorList";
import { useLanguage } from "../shell/LanguageProvider";
import {
  AccountEffect,
  CARD_FILTERS,
  CardFilter,
  CardPhone,
  CardProperty,
  CardRow,
  cardPhonesLoader,
  cardPropertiesLoader,
  cardResultName,
  CardsQuery,
  cardsLoader,
  decidedLoader,
  DecidedNumber,
  decisionConflict,
  decisionName,
  effectLoader,
  holderKindName,
  KeyHolder,
  keyHoldersLoader,
  SHARED_SECTIONS,
  SharedKey,
  SharedSection,
  sharedKeysLoader,
} from "./contactReview";
import { useContactTexts } from "./contactTexts";
import { FindingsList, FindingsPanel } from "./FindingsPanel";
import type { AckState } from "./importTypes";
import { phoneReasonName, phoneStateName } from "./phoneNames";
import { PreviewErrorPanel } from "./PreviewError";
import type { ReadState, ReviewContext } from "./previewReads";
import type { FindingGroup } from "./previewTypes";
import { Tabs } from "./StatementTabs";

/** A cursor list as a table with its pager line; `name` tells the walks
 * which list it is. */
export function CursorTable<Row>({ loader, caption, columns, empty, name, rowKey }: { loader: CursorLoader<Row>; caption: string; columns: Column<Row>[]; empty: string; name: string; rowKey: (row: Row) => string }) {
  const list = useCursorList(loader);
  if (list.error) {
    return (
      <div data-list={name} data-list-state="error">
        <PreviewErrorPanel error={list.error} retry={list.firstPage} />
      </div>
    );
  }
  return (
    <div data-list={name} data-list-state={list.loading ? "loading" : list.busy ? "busy" : "ready"}>
      <div className="overflow-x-auto">
        <Table caption={caption} columns={columns} rows={list.rows} rowKey={rowKey} loading={list.loading} placeholderRows={4} dimmed={list.busy} emptyText={empty} />
      </div>
      {!list.loading && (list.page > 1 || list.next !== null) && <CursorPagerLine page={list.page} hasNext={list.next !== null} busy={list.busy} onFirst={list.firstPage} onNext={list.nextPage} />}
    </div>
  );
}

function Num({ value }: { value: number }) {
  return <Count value={value} />;
}

function Fact({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-wrap gap-x-2 text-sm">
      <dt className="text-ink-muted">{label}</dt>
      <dd className="font-medium">{children}</dd>
    </div>
  );
}

function Heading({ id, children }: { id: string; children: ReactNode }) {
  return (
    <h3 id={id} className="mb-2 font-semibold">
      {children}
    </h3>
  );
}

// ----- cards -----

/** A card's phones and properties: read only while the sheet shows the card. */
function CardLists({ ordinal, context }: { ordinal: number; context: ReviewContext }) {
  const c = useContactTexts();
  const { language } = useLanguage();
  const phones = useMemo(() => eagerFirstPage(cardPhonesLoader(context, ordinal)), [context.attemptHandle, context.previewHandle, ordinal]);
  const properties = useMemo(() => eagerFirstPage(cardPropertiesLoader(context, ordinal)), [context.attemptHandle, context.previewHandle, ordinal]);
  const phoneColumns: Column<CardPhone>[] = useMemo(
    () => [
      // What the file holds, exactly; the cleaned number stands beside it.
      { key: "raw", header: c.asWritten, cell: (row) => <Identifier value={row.raw_value} /> },
      { key: "state", header: c.status, cell: (row) => phoneStateName(row.state, language) },
      { key: "reason", header: c.reason, cell: (row) => phoneReasonName(row.reason, language) },
      { key: "key", header: c.cleaned, cell: (row) => (row.normalized_key === null ? <UnavailableValue /> : <Phone value={row.normalized_key} />) },
    ],
    [c, language],
  );
  const propertyColumns: Column<CardProperty>[] = useMemo(
    () => [
      { key: "name", header: c.property, cell: (row) => <FreeText value={row.name_raw} /> },
      { key: "value", header: c.decoded, cell: (row) => (row.decoded_value === null ? <UnavailableValue /> : <FreeText value={row.decoded_value} />) },
    ],
    [c],
  );
  return (
    <>
      <section aria-labelledby="card-phones">
        <Heading id="card-phones">{c.phonesOnCard}</Heading>
        <CursorTable loader={phones} caption={c.phonesOnCard} columns={phoneColumns} empty="—" name="card-phones" rowKey={(row) => String(row.property_ordinal)} />
      </section>
      <section aria-labelledby="card-properties">
        <Heading id="card-properties">{c.cardProperties}</Heading>
        <CursorTable loader={properties} caption={c.cardProperties} columns={propertyColumns} empty="—" name="card-properties" rowKey={(row) => String(row.property_ordinal)} />
      </section>
    </>
  );
}

function CardSheet({ card, context, onClose }: { card: CardRow | null; context: ReviewContext; onClose: () => void }) {
  const c = useContactTexts();
  const { language } = useLanguage();
  return (
    <SideSheet open={card !== null} onOpenChange={(open) => !open && onClose()} title={c.cardDetails} wide>
      {card && (
        <div className="space-y-6" data-card-sheet={card.card_ordinal}>
          <dl className="space-y-1.5">
            <Fact label={c.card}>
              <Num value={card.card_ordinal} />
            </Fact>
            <Fact label={c.name}>{card.display_name === "" ? <span className="text-ink-muted">{c.noName}</span> : <FreeText value={card.display_name} />}</Fact>
            <Fact label={c.result}>{cardResultName(card.classification, language)}</Fact>
            {card.linked_contact_id !== null && (
              <Fact label={c.linkedAs}>
                <FreeText value={card.linked_display_name ?? ""} />
              </Fact>
            )}
            {card.same_name_count > 0 && <Fact label={c.sameName}>{c.sameNameCount(formatCount(card.same_name_count) ?? "", card.same_name_count)}</Fact>}
          </dl>
          {card.identical_groups.length > 0 && (
            <section aria-labelledby="card-identical">
              <Heading id="card-identical">{c.identical}</Heading>
              <ul className="space-y-1 text-sm">
                {card.identical_groups.map((group) => (
                  <li key={`${group.key}-${group.lowest_card_ordinal}`}>
                    <Phone value={group.key} /> · {c.card} <Num value={group.lowest_card_ordinal} />
                  </li>
                ))}
              </ul>
            </section>
          )}
          <CardLists ordinal={card.card_ordinal} context={context} />
        </div>
      )}
    </SideSheet>
  );
}

const control = "h-9 rounded-md border border-line bg-surface px-2 text-sm text-ink";

function CardsTab({ context }: { context: ReviewContext }) {
  const c = useContactTexts();
  const { language } = useLanguage();
  const [filter, setFilter] = useState<CardFilter>(null);
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState<string | null>(null);
  const [open, setOpen] = useState<CardRow | null>(null);
  const query: CardsQuery = search !== null ? { search } : { classification: filter };
  const queryText = JSON.stringify(query);
  const loader = useMemo(() => eagerFirstPage(cardsLoader(context, query)), [context.attemptHandle, context.previewHandle, queryText]);
  const columns: Column<CardRow>[] = useMemo(
    () => [
      { key: "card", header: c.card, align: "end", cell: (row) => <Num value={row.card_ordinal} /> },
      { key: "name", header: c.name, cell: (row) => (row.display_name === "" ? <span className="text-ink-muted">{c.noName}</span> : <ContactName value={row.display_name} />) },
      { key: "result", header: c.result, cell: (row) => <span data-card-result={row.classification}>{cardResultName(row.classification, language)}</span> },
      { key: "phones", header: c.phones, align: "end", cell: (row) => <Num value={row.phone_count} /> },
      { key: "properties", header: c.properties, align: "end", cell: (row) => <Num value={row.property_count} /> },
      { key: "existing", header: c.existing, cell: (row) => (row.linked_contact_id === null ? <span aria-hidden="true">—</span> : <FreeText value={row.linked_display_name ?? ""} />) },
      { key: "same", header: c.sameName, align: "end", cell: (row) => <Num value={row.same_name_count} /> },
      {
        key: "open",
        header: <span className="sr-only">{c.open}</span>,
        align: "end",
        cell: (row) => (
          <Button size="small" variant="ghost" aria-label={c.openCard(row.card_ordinal)} onClick={() => setOpen(row)}>
            {c.open}
          </Button>
        ),
      },
    ],
    [c, language],
  );
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = typed.trim();
    if (trimmed !== "") setSearch(trimmed);
  };
  const choose = (value: CardFilter) => {
    setSearch(null);
    setTyped("");
    setFilter(value);
  };
  return (
    <div className="space-y-4">
      <div role="group" aria-label={c.filtersLabel} className="flex flex-wrap gap-1">
        {[null, ...CARD_FILTERS].map((value) => {
          const pressed = search === null && filter === value;
          return (
            <Button key={value ?? "all"} size="small" variant={pressed ? "primary" : "secondary"} aria-pressed={pressed} onClick={() => choose(value)}>
              {value === null ? c.filterAll : c.filterNames[value]}
            </Button>
          );
        })}
      </div>
      <form role="search" onSubmit={submit} className="flex flex-wrap items-end gap-2">
        <div className="flex flex-col gap-1 text-sm">
          <label htmlFor="cards-search" className="font-medium text-ink-muted">
            {c.searchLabel}
          </label>
          <input id="cards-search" dir="auto" className={`${control} w-72`} aria-describedby="cards-search-hint" value={typed} onChange={(event) => setTyped(event.target.value)} />
          <p id="cards-search-hint" className="text-xs text-ink-muted">
            {c.searchHint}
          </p>
        </div>
        <div className="flex gap-2 pb-5">
          <Button type="submit" disabled={typed.trim() === ""}>
            {c.search}
          </Button>
          {search !== null && (
            <Button
              variant="ghost"
              onClick={() => {
                setTyped("");
                setSearch(null);
              }}
            >
              {c.clearSearch}
            </Button>
          )}
        </div>
      </form>
      <section aria-labelledby="cards-caption">
        <Heading id="cards-caption">{c.cardsCaption}</Heading>
        <CursorTable loader={loader} caption={c.cardsCaption} columns={columns} empty={c.noCards} name="cards" rowKey={(row) => String(row.card_ordinal)} />
      </section>
      <CardSheet key={open?.card_ordinal ?? "none"} card={open} context={context} onClose={() => setOpen(null)} />
    </div>
  );
}

// ----- shared numbers -----

/** The holders of a number: read only while the sheet shows the number. */
function HoldersList({ numberKey, context }: { numberKey: string; context: ReviewContext }) {
  const c = useContactTexts();
  const { language } = useLanguage();
  const key = numberKey;
  const loader = useMemo(() => eagerFirstPage(keyHoldersLoader(context, key)), [context.attemptHandle, context.previewHandle, key]);
  const columns: Column<KeyHolder>[] = useMemo(
    () => [
      {
        key: "contact",
        header: c.contact,
        cell: (row) => (
          <span className="inline-flex flex-wrap items-center gap-2">
            <ContactName value={row.display_name} />
            {row.is_additional && <span className="rounded-full bg-warning-wash px-2 py-0.5 text-xs font-medium text-warning">{c.addedSince}</span>}
          </span>
        ),
      },
      { key: "where", header: c.where, cell: (row) => <span data-holder-kind={row.kind}>{holderKindName(row.kind, language)}</span> },
    ],
    [c, language],
  );
  return <CursorTable loader={loader} caption={c.holdersCaption} columns={columns} empty="—" name="holders" rowKey={(row) => `${row.kind}-${row.id}`} />;
}

function HoldersSheet({ shared, context, onClose }: { shared: SharedKey | null; context: ReviewContext; onClose: () => void }) {
  const c = useContactTexts();
  return (
    <SideSheet open={shared !== null} onOpenChange={(open) => !open && onClose()} title={c.holdersTitle}>
      {shared && (
        <div className="space-y-4" data-holders-sheet="">
          <p className="text-lg font-semibold">
            <Phone value={shared.key} />
          </p>
          <HoldersList numberKey={shared.key} context={context} />
        </div>
      )}
    </SideSheet>
  );
}

function SharedTab({ context }: { context: ReviewContext }) {
  const c = useContactTexts();
  const [section, setSection] = useState<SharedSection>("in_file");
  const [open, setOpen] = useState<SharedKey | null>(null);
  const loader = useMemo(() => eagerFirstPage(sharedKeysLoader(context, section)), [context.attemptHandle, context.previewHandle, section]);
  const columns: Column<SharedKey>[] = useMemo(
    () => [
      { key: "number", header: c.number, cell: (row) => <Phone value={row.key} /> },
      { key: "staged", header: c.cardsInFile, align: "end", cell: (row) => <Num value={row.staged_card_count} /> },
      { key: "saved", header: c.savedContacts, align: "end", cell: (row) => <Num value={row.committed_contact_count} /> },
      {
        key: "show",
        header: <span className="sr-only">{c.showContacts}</span>,
        align: "end",
        cell: (row) => (
          <Button size="small" variant="ghost" onClick={() => setOpen(row)}>
            {c.showContacts}
          </Button>
        ),
      },
    ],
    [c],
  );
  return (
    <div className="space-y-4">
      <div>
        <h3 className="font-semibold">{c.sharedTitle}</h3>
        <p className="mt-1 text-sm text-ink-muted">{c.sharedText}</p>
      </div>
      <div role="group" aria-label={c.sectionsLabel} className="flex flex-wrap gap-1">
        {SHARED_SECTIONS.map((value) => (
          <Button key={value} size="small" variant={section === value ? "primary" : "secondary"} aria-pressed={section === value} onClick={() => setSection(value)}>
            {c.sections[value]}
          </Button>
        ))}
      </div>
      <CursorTable loader={loader} caption={c.sharedCaption} columns={columns} empty={c.noShared} name={`shared-${section}`} rowKey={(row) => row.key} />
      <HoldersSheet key={open?.key ?? "none"} shared={open} context={context} onClose={() => setOpen(null)} />
    </div>
  );
}

// ----- effect on matching -----

function DecisionLabel({ state }: { state: string }) {
  const { language } = useLanguage();
  const conflict = decisionConflict(state);
  const tone = conflict === "Resolved" ? "bg-status-matched" : conflict === "NeedsReview" ? "bg-warning" : "bg-danger";
  return (
    <span className="inline-flex items-center gap-1.5 whitespace-nowrap" data-decision={state}>
      <span aria-hidden="true" className={`h-2.5 w-2.5 rounded-full ${tone}`} />
      {decisionName(state, language)}
    </span>
  );
}

function EffectTab({ context }: { context: ReviewContext }) {
  const c = useContactTexts();
  const effects = useMemo(() => eagerFirstPage(effectLoader(context)), [context.attemptHandle, context.previewHandle]);
  const decided = useMemo(() => eagerFirstPage(decidedLoader(context)), [context.attemptHandle, context.previewHandle]);
  const effectColumns: Column<AccountEffect>[] = useMemo(
    () => [
      { key: "account", header: c.account, cell: (row) => <FreeText value={row.account_label} /> },
      { key: "um", header: c.unmatchedToMatched, align: "end", cell: (row) => <Num value={row.unmatched_to_matched} /> },
      { key: "uc", header: c.unmatchedToConflict, align: "end", cell: (row) => <Num value={row.unmatched_to_conflict} /> },
      { key: "mc", header: c.matchedToConflict, align: "end", cell: (row) => <Num value={row.matched_to_conflict} /> },
      { key: "mr", header: c.matchedToResolved, align: "end", cell: (row) => <Num value={row.matched_to_resolved} /> },
      { key: "ra", header: c.resolvedAdditional, align: "end", cell: (row) => <Num value={row.resolved_additional} /> },
    ],
    [c],
  );
  const decidedColumns: Column<DecidedNumber>[] = useMemo(
    () => [
      { key: "number", header: c.number, cell: (row) => <Phone value={row.key} /> },
      { key: "decision", header: c.decision, cell: (row) => <DecisionLabel state={row.resolution_state} /> },
      { key: "now", header: c.contactsNow, align: "end", cell: (row) => <Num value={row.holder_count} /> },
      { key: "added", header: c.addedSinceDecision, align: "end", cell: (row) => <Num value={row.additional_count} /> },
    ],
    [c],
  );
  return (
    <div className="space-y-6">
      <section aria-labelledby="effect-title" className="space-y-2">
        <div>
          <h3 id="effect-title" className="font-semibold">
            {c.effectTitle}
          </h3>
          <p className="mt-1 text-sm text-ink-muted">{c.effectText}</p>
        </div>
        <CursorTable loader={effects} caption={c.effectCaption} columns={effectColumns} empty={c.noEffect} name="effect" rowKey={(row) => row.account_label} />
      </section>
      <section aria-labelledby="decided-title" className="space-y-2">
        <h3 id="decided-title" className="font-semibold">
          {c.decidedTitle}
        </h3>
        <CursorTable loader={decided} caption={c.decidedCaption} columns={decidedColumns} empty={c.noDecided} name="decided" rowKey={(row) => row.key} />
      </section>
    </div>
  );
}

export type ContactTab = "cards" | "shared" | "effect" | "findings";

export function ContactTabs({
  context,
  acks,
  groups,
  tab,
  onTab,
}: {
  context: ReviewContext;
  acks: AckState;
  groups: ReadState<FindingGroup[]> & { reload: () => void };
  tab: ContactTab;
  onTab: (tab: ContactTab) => void;
}) {
  const c = useContactTexts();
  const setTab = onTab;
  const tabs = [
    { id: "cards" as const, text: c.tabCards },
    { id: "shared" as const, text: c.tabShared },
    { id: "effect" as const, text: c.tabEffect },
    { id: "findings" as const, text: c.tabFindings },
  ];
  return (
    <Tabs label={c.tabsLabel} tabs={tabs} current={tab} onChange={setTab}>
      {tab === "cards" && <CardsTab context={context} />}
      {tab === "shared" && <SharedTab context={context} />}
      {tab === "effect" && <EffectTab context={context} />}
      {tab === "findings" && (
        <div className="space-y-6">
          <FindingsPanel groups={groups} context={context} acks={acks} kind="contacts" />
          <FindingsList context={context} kind="contacts" />
        </div>
      )}
    </Tabs>
  );
}
