/**
 * The quick edit of a list row: the contact's name and one field per
 * effective phone (starting with its raw value without dashes, its state
 * as the hint), and further empty fields for more numbers. "Preview
 * change" stages what the form would change (see `quickEditActions`) and
 * hands it to a staged sequence; it is enabled once the detail is read and
 * the form would stage at least one action.
 */
import { useId, useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { ErrorPanel } from "../components/kit/ErrorPanel";
import { Placeholder } from "../components/ProgressBar";
import { ContactName, Count } from "../components/Values";
import { useCachedQuery } from "../client/QueryCacheProvider";
import type { ChangeAction } from "./changes/changeClient";
import { FIELD_LIMIT } from "./changes/ContactChangeFlow";
import { NameLimit, nameFits } from "./changes/NameLimit";
import { latinDigits } from "../components/format";
import { changeTextsFor, phoneStateText } from "./changes/changeTexts";
import { useLanguage } from "../shell/LanguageProvider";
import { PhoneField, phoneFields, quickEditActions } from "./contactActions";
import type { ContactDetail, ContactRow } from "./contactRecords";
import { detailKey, detailRevision, loadDetail } from "./contactReads";
import { useContactTexts } from "./texts";

const input = "block w-full rounded-md border border-line bg-surface px-3 py-2";

function QuickEditForm({ detail, onCancel, onStage }: { detail: ContactDetail; onCancel: () => void; onStage: (actions: ChangeAction[]) => void }) {
  const t = useContactTexts();
  const { language } = useLanguage();
  const change = changeTextsFor(language);
  const id = useId();
  // The stored name starts the field whole; left untouched it is no rename,
  // and a changed name longer than the limit is refused, never cut.
  const startName = detail.display_name;
  const [name, setName] = useState(startName);
  const nameRefused = name !== startName && !nameFits(name);
  const [fields, setFields] = useState<PhoneField[]>(() => phoneFields(detail));
  const [extras, setExtras] = useState<string[]>([]);
  const actions = quickEditActions(detail, name === startName ? detail.display_name : name, fields, extras);
  return (
    <form
      className="space-y-4"
      data-quick-edit={detail.contact_id}
      onSubmit={(event) => {
        event.preventDefault();
        if (actions.length > 0 && !nameRefused) onStage(actions);
      }}
    >
      <div className="space-y-1.5">
        <label htmlFor={`${id}-name`} className="text-sm font-medium">
          {t.contactName}
        </label>
        <input
          id={`${id}-name`}
          className={input}
          dir="auto"
          autoComplete="off"
          aria-invalid={nameRefused || undefined}
          aria-describedby={`${id}-name-too-long`}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <NameLimit id={`${id}-name`} name={name} />
      </div>
      <fieldset className="space-y-3">
        <legend className="flex items-center gap-2 text-sm font-semibold">
          {t.phoneNumbers}
          <span className="rounded-full bg-surface-sunken px-2 text-xs font-medium text-ink-muted">
            <Count value={fields.length} />
          </span>
        </legend>
        {fields.map((field, index) => (
          <div key={`${field.phone.phone_ref.kind}:${field.phone.phone_ref.id}`} className="space-y-1">
            <label htmlFor={`${id}-phone-${index}`} className="text-sm font-medium">
              {t.phoneField} <Count value={index + 1} />
            </label>
            <input
              id={`${id}-phone-${index}`}
              className={`${input} text-left`}
              type="tel"
              dir="ltr"
              autoComplete="off"
              maxLength={FIELD_LIMIT}
              aria-describedby={`${id}-hint-${index}`}
              value={field.value}
              onChange={(event) => {
                const value = latinDigits(event.target.value);
                setFields((current) => current.map((entry, at) => (at === index ? { ...entry, value } : entry)));
              }}
            />
            <p id={`${id}-hint-${index}`} className="text-xs text-ink-muted">
              {phoneStateText(change, field.phone.state)}
            </p>
          </div>
        ))}
        {extras.map((extra, index) => {
          const position = fields.length + index + 1;
          return (
            <div key={`extra-${index}`} className="space-y-1">
              <label htmlFor={`${id}-extra-${index}`} className="text-sm font-medium">
                {t.phoneField} <Count value={position} />
              </label>
              <input
                id={`${id}-extra-${index}`}
                className={`${input} text-left`}
                type="tel"
                dir="ltr"
                autoComplete="off"
                maxLength={FIELD_LIMIT}
                value={extra}
                onChange={(event) => {
                  const value = latinDigits(event.target.value);
                  setExtras((current) => current.map((entry, at) => (at === index ? value : entry)));
                }}
              />
            </div>
          );
        })}
        <Button size="small" onClick={() => setExtras((current) => [...current, ""])}>
          {t.anotherNumber}
        </Button>
      </fieldset>
      <div className="flex justify-end gap-2 border-t border-line pt-3">
        <Button variant="ghost" onClick={onCancel}>
          {t.cancel}
        </Button>
        <Button type="submit" variant="primary" disabled={actions.length === 0 || nameRefused}>
          {t.previewChange}
        </Button>
      </div>
    </form>
  );
}

export function ContactQuickEdit({ row, onClose, onStage }: { row: ContactRow; onClose: () => void; onStage: (actions: ChangeAction[]) => void }) {
  const t = useContactTexts();
  const query = useCachedQuery<ContactDetail>(detailKey(row.contact_id), () => loadDetail(row.contact_id), { revisionOf: detailRevision });
  const loading = query.status !== "ready" && query.status !== "error";
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title={t.editContact}
      description={<ContactName value={row.display_name} />}
      footer={
        query.status === "error" ? (
          <div className="w-full">
            <ErrorPanel error={query.error} retry={query.refetch} />
          </div>
        ) : undefined
      }
    >
      {query.status === "ready" ? (
        <QuickEditForm key={query.data.revision} detail={query.data} onCancel={onClose} onStage={onStage} />
      ) : loading ? (
        <div role="status" aria-busy="true" aria-label={t.editContact} className="space-y-3">
          {[0, 1, 2].map((n) => (
            <Placeholder key={n} className="h-9 w-full" />
          ))}
        </div>
      ) : null}
    </Dialog>
  );
}
