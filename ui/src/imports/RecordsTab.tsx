/**
 * The records tab: the filter form of the records query, the staged
 * records of the query as a cursor list, and the record sheet of the
 * record opened. The query itself belongs to the review, so it outlives
 * the tab; the form is built afresh from it whenever it changes.
 */
import { useMemo, useState } from "react";
import type { FormEvent, ReactNode } from "react";
import { Button } from "../components/Button";
import { eagerFirstPage } from "../client/cursorList";
import { FreeText } from "../components/Values";
import { useLanguage } from "../shell/LanguageProvider";
import { PHONE_FILTER_STATES, PHONE_REASONS, phoneReasonName, phoneStateName } from "./phoneNames";
import { FILTER_VALUES, valueName, ValueKind } from "./previewNames";
import { recordsLoader, ReviewContext } from "./previewReads";
import type { StagedRecord } from "./previewTypes";
import { RecordsList } from "./RecordsList";
import { RecordSheet } from "./RecordSheet";
import { applyForm, editFilter, FilterKey, INITIAL_QUERY, RecordFilter, RecordSort, RecordsQuery, sortLocked } from "./recordsQuery";
import { useReviewTexts } from "./reviewTexts";

function Field({ label, children, hint, id }: { label: string; children: ReactNode; hint?: string; id: string }) {
  return (
    <div className="flex min-w-0 flex-col gap-1 text-sm">
      <label htmlFor={id} className="font-medium text-ink-muted">
        {label}
      </label>
      {children}
      {hint && (
        <p id={`${id}-hint`} className="text-xs text-ink-muted">
          {hint}
        </p>
      )}
    </div>
  );
}

const control = "h-9 rounded-md border border-line bg-surface px-2 text-sm text-ink disabled:opacity-60";

function FilterForm({ query, onQuery }: { query: RecordsQuery; onQuery: (query: RecordsQuery) => void }) {
  const r = useReviewTexts();
  const { language } = useLanguage();
  const [filter, setFilter] = useState<RecordFilter>(query.filter);
  const [sort, setSort] = useState<RecordSort>(query.sort);
  const locked = sortLocked(filter);
  const edit = (key: FilterKey, value: string) => setFilter((current) => editFilter(current, key, value));
  const select = (key: FilterKey, label: string, values: readonly string[], name: (value: string) => string) => (
    <Field label={label} id={`records-${key}`}>
      <select id={`records-${key}`} className={control} value={filter[key] ?? ""} onChange={(event) => edit(key, event.target.value)}>
        <option value="">{r.all}</option>
        {values.map((value) => (
          <option key={value} value={value}>
            {name(value)}
          </option>
        ))}
      </select>
    </Field>
  );
  const named = (kind: ValueKind) => (value: string) => valueName(kind, value, language);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onQuery(applyForm(filter, sort));
  };
  return (
    <form onSubmit={submit} aria-labelledby="records-filter-title" data-records-filter="" className="space-y-3 rounded-lg border border-line bg-surface-raised p-4">
      <h3 id="records-filter-title" className="font-semibold">
        {r.filterTitle}
      </h3>
      <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
        {select("classification", r.result, FILTER_VALUES.classification, named("result"))}
        {select("transaction_type", r.transactionType, FILTER_VALUES.transaction_type, named("type"))}
        {select("direction", r.direction, FILTER_VALUES.direction, named("direction"))}
        {select("currency", r.currency, FILTER_VALUES.currency, named("currency"))}
        {select("match_status", r.matchingResult, FILTER_VALUES.match_status, named("match"))}
        {select("conflict_state", r.sharedState, FILTER_VALUES.conflict_state, named("conflict"))}
        {select("phone_state", r.phoneNumber, PHONE_FILTER_STATES, (value) => phoneStateName(value, language))}
        {select("phone_reason", r.phoneReasonField, PHONE_REASONS, (value) => phoneReasonName(value, language))}
      </div>
      {(filter.unknown_type_label !== undefined || filter.currency_label !== undefined) && (
        <div className="space-y-1 text-sm" data-filter-labels="">
          {filter.unknown_type_label !== undefined && (
            <p>
              <span className="text-ink-muted">{r.unknownTypes}:</span> <FreeText value={filter.unknown_type_label} />
            </p>
          )}
          {filter.currency_label !== undefined && (
            <p>
              <span className="text-ink-muted">{r.otherCurrencies}:</span> <FreeText value={filter.currency_label} />
            </p>
          )}
        </div>
      )}
      <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
        <Field label={r.accountExact} id="records-account">
          <input id="records-account" dir="auto" className={control} value={filter.account ?? ""} onChange={(event) => edit("account", event.target.value)} />
        </Field>
        <Field label={r.numberExact} id="records-number" hint={r.numberHint}>
          <input
            id="records-number"
            dir="ltr"
            className={control}
            aria-describedby="records-number-hint"
            value={filter.number ?? ""}
            onChange={(event) => edit("number", event.target.value)}
          />
        </Field>
        <Field label={r.sortBy} id="records-sort">
          <select id="records-sort" className={control} value={locked ? "row" : sort} disabled={locked} onChange={(event) => setSort(event.target.value as RecordSort)}>
            <option value="row">{r.sortRow}</option>
            <option value="time">{r.sortTime}</option>
          </select>
        </Field>
      </div>
      <div className="flex flex-wrap gap-2">
        <Button type="submit" variant="primary">
          {r.apply}
        </Button>
        <Button onClick={() => onQuery(INITIAL_QUERY)}>{r.clear}</Button>
      </div>
    </form>
  );
}

export function RecordsTab({ context, query, onQuery }: { context: ReviewContext; query: RecordsQuery; onQuery: (query: RecordsQuery) => void }) {
  const r = useReviewTexts();
  const [open, setOpen] = useState<StagedRecord | null>(null);
  // Every apply and clear builds the form afresh, also when the query
  // stays the same.
  const [round, setRound] = useState(0);
  const queryText = JSON.stringify(query);
  const apply = (next: RecordsQuery) => {
    setRound((n) => n + 1);
    onQuery(next);
  };
  const loader = useMemo(() => eagerFirstPage(recordsLoader(context, query)), [context.attemptHandle, context.previewHandle, queryText]);
  return (
    <div className="space-y-4">
      <FilterForm key={`${queryText}#${round}`} query={query} onQuery={apply} />
      <section aria-labelledby="records-caption">
        <h3 id="records-caption" className="mb-2 font-semibold">
          {r.recordsCaption}
        </h3>
        <RecordsList loader={loader} caption={r.recordsCaption} query={queryText} onOpen={setOpen} />
      </section>
      <RecordSheet key={open?.source_row ?? "none"} record={open} context={context} onClose={() => setOpen(null)} />
    </div>
  );
}
