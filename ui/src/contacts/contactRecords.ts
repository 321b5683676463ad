/**
 * The replies of the committed contact reads as the contacts area reads
 * them: a list row of `committed_contacts_page`, the detail of
 * `committed_contact_detail`, a card property row and a change history
 * row. A reader checks the fields the screens rely on (a phone reference
 * is sent back in a change, so it must be whole) and refuses anything else
 * with `MalformedContactReply`, which has no code: a screen shows it like
 * a failure of the host and never draws half a reply.
 */

export class MalformedContactReply extends Error {
  constructor(what: string) {
    super(`malformed ${what}`);
    this.name = "MalformedContactReply";
  }
}

type Fields = Record<string, unknown>;

function object(value: unknown, what: string): Fields {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new MalformedContactReply(what);
  return value as Fields;
}

function text(value: unknown, what: string): string {
  if (typeof value !== "string") throw new MalformedContactReply(what);
  return value;
}

function optionalText(value: unknown, what: string): string | null {
  return value === null || value === undefined ? null : text(value, what);
}

function integer(value: unknown, what: string): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 0) throw new MalformedContactReply(what);
  return value;
}

function optionalInteger(value: unknown, what: string): number | null {
  return value === null || value === undefined ? null : integer(value, what);
}

function flag(value: unknown, what: string): boolean {
  if (typeof value !== "boolean") throw new MalformedContactReply(what);
  return value;
}

function list<T>(value: unknown, what: string, item: (entry: unknown) => T): T[] {
  if (!Array.isArray(value)) throw new MalformedContactReply(what);
  return value.map(item);
}

/** The workspace revision of a reply, as decimal text. */
function revisionText(value: unknown, what: string): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isSafeInteger(value)) return String(value);
  throw new MalformedContactReply(what);
}

// ----- pages -----

export interface ContactPage<Row> {
  rows: Row[];
  next_offset: number | null;
  revision: string;
  count?: number;
}

export function parseContactPage<Row>(value: unknown, row: (entry: unknown) => Row): ContactPage<Row> {
  const fields = object(value, "page");
  const page: ContactPage<Row> = {
    rows: list(fields.rows, "page rows", row),
    next_offset: optionalInteger(fields.next_offset, "next offset"),
    revision: revisionText(fields.revision, "page revision"),
  };
  if (fields.count !== undefined && fields.count !== null) page.count = integer(fields.count, "page count");
  return page;
}

// ----- phones -----

export type PhoneRefKind = "App" | "Imported";
export interface ContactPhoneRef {
  kind: PhoneRefKind;
  id: number;
}

function parsePhoneRef(value: unknown): ContactPhoneRef {
  const fields = object(value, "phone reference");
  const kind = fields.kind;
  if (kind !== "App" && kind !== "Imported") throw new MalformedContactReply("phone reference kind");
  const id = integer(fields.id, "phone reference id");
  if (id < 1) throw new MalformedContactReply("phone reference id");
  return { kind, id };
}

/** A representative phone of a list row. */
export interface PhoneSample {
  raw: string;
  key: string | null;
  state: string;
  current: boolean;
}

function parseSample(value: unknown): PhoneSample | null {
  if (value === null || value === undefined) return null;
  const fields = object(value, "phone sample");
  return {
    raw: text(fields.raw, "sample raw value"),
    key: optionalText(fields.key, "sample key"),
    state: text(fields.state, "sample state"),
    current: flag(fields.current, "sample current"),
  };
}

// ----- list rows -----

export interface ContactRow {
  contact_id: number;
  display_name: string;
  removed: boolean;
  phone_count: number;
  phone_flag: string;
  ordinary_phone: PhoneSample | null;
  shared_phone: PhoneSample | null;
}

export function parseContactRow(value: unknown): ContactRow {
  const fields = object(value, "contact row");
  const id = integer(fields.contact_id, "contact id");
  if (id < 1) throw new MalformedContactReply("contact id");
  return {
    contact_id: id,
    display_name: text(fields.display_name, "display name"),
    removed: flag(fields.removed, "removed"),
    phone_count: integer(fields.phone_count, "phone count"),
    phone_flag: text(fields.phone_flag, "phone flag"),
    ordinary_phone: parseSample(fields.ordinary_phone),
    shared_phone: parseSample(fields.shared_phone),
  };
}

// ----- the detail -----

export interface DetailPhone {
  phone_ref: ContactPhoneRef;
  raw: string;
  parameters: string;
  state: string;
  reason: string;
  key: string | null;
  current: boolean;
  effective: boolean;
}

export interface SharedKey {
  key: string;
  holder_count: number;
}

export type Provenance =
  | { kind: "Manual"; created_at: string }
  | { kind: "VcfImport"; introducing_file_name: string; introduced_import_id: number };

export interface CardOccurrence {
  occurrence_id: number;
  file_name: string;
  import_id: number;
  position: number;
  physical_line_start: number | null;
  property_count: number | null;
  classification: string;
}

export interface ContactDetail {
  contact_id: number;
  display_name: string;
  removed: boolean;
  origin: string;
  revision: string;
  phones_current: boolean;
  phones: DetailPhone[];
  phones_truncated: boolean;
  shared_keys: SharedKey[];
  shared_keys_truncated: boolean;
  provenance: Provenance | null;
  occurrences: CardOccurrence[];
  occurrences_truncated: boolean;
}

function parseDetailPhone(value: unknown): DetailPhone {
  const fields = object(value, "phone");
  return {
    phone_ref: parsePhoneRef(fields.phone_ref),
    raw: text(fields.raw, "raw value"),
    parameters: optionalText(fields.parameters, "parameters") ?? "",
    state: text(fields.state, "phone state"),
    reason: text(fields.reason, "phone reason"),
    key: optionalText(fields.key, "phone key"),
    current: flag(fields.current, "phone current"),
    // Only an explicit false makes a phone not effective.
    effective: fields.effective !== false,
  };
}

function parseProvenance(value: unknown): Provenance | null {
  if (value === null || value === undefined) return null;
  const fields = object(value, "provenance");
  if (fields.kind === "Manual") return { kind: "Manual", created_at: text(fields.created_at, "creation time") };
  if (fields.kind === "VcfImport") {
    return {
      kind: "VcfImport",
      introducing_file_name: text(fields.introducing_file_name, "introducing file"),
      introduced_import_id: integer(fields.introduced_import_id, "introducing import"),
    };
  }
  throw new MalformedContactReply("provenance kind");
}

function parseOccurrence(value: unknown): CardOccurrence {
  const fields = object(value, "card occurrence");
  return {
    occurrence_id: integer(fields.occurrence_id, "occurrence id"),
    file_name: text(fields.file_name, "occurrence file"),
    import_id: integer(fields.import_id, "occurrence import"),
    position: integer(fields.position, "occurrence position"),
    physical_line_start: optionalInteger(fields.physical_line_start, "first line"),
    property_count: optionalInteger(fields.property_count, "property count"),
    classification: text(fields.classification, "occurrence result"),
  };
}

export function parseContactDetail(value: unknown): ContactDetail {
  const fields = object(value, "contact detail");
  return {
    contact_id: integer(fields.contact_id, "contact id"),
    display_name: text(fields.display_name, "display name"),
    removed: flag(fields.removed, "removed"),
    origin: text(fields.origin, "origin"),
    revision: revisionText(fields.revision, "detail revision"),
    phones_current: flag(fields.phones_current, "phones current"),
    phones: list(fields.phones, "phones", parseDetailPhone),
    phones_truncated: flag(fields.phones_truncated, "phones truncated"),
    shared_keys: list(fields.shared_keys, "shared keys", (entry) => {
      const key = object(entry, "shared key");
      return { key: text(key.key, "shared key"), holder_count: integer(key.holder_count, "holder count") };
    }),
    shared_keys_truncated: flag(fields.shared_keys_truncated, "shared keys truncated"),
    provenance: parseProvenance(fields.provenance),
    occurrences: list(fields.occurrences, "occurrences", parseOccurrence),
    occurrences_truncated: flag(fields.occurrences_truncated, "occurrences truncated"),
  };
}

// ----- card properties -----

export interface PropertyRow {
  ordinal: number;
  name_raw: string;
  recognized_name: string;
  parameters_raw: string;
  omitted: boolean;
  value_bytes: number;
  decoded_value: string | null;
  logical_line_raw: string | null;
}

export function parsePropertyRow(value: unknown): PropertyRow {
  const fields = object(value, "card property");
  return {
    ordinal: integer(fields.ordinal, "property ordinal"),
    name_raw: text(fields.name_raw, "property name"),
    recognized_name: optionalText(fields.recognized_name, "recognized name") ?? "",
    parameters_raw: optionalText(fields.parameters_raw, "parameters") ?? "",
    omitted: flag(fields.omitted, "omitted"),
    value_bytes: integer(fields.value_bytes, "value bytes"),
    decoded_value: optionalText(fields.decoded_value, "decoded value"),
    logical_line_raw: optionalText(fields.logical_line_raw, "original line"),
  };
}

// ----- the change history -----

export interface ChangeHistoryRow {
  event_id: number;
  batch_id: number;
  kind: string;
  display_name: string;
  occurred_at: string;
}

export function parseChangeHistoryRow(value: unknown): ChangeHistoryRow {
  const fields = object(value, "change history row");
  return {
    event_id: integer(fields.event_id, "event id"),
    batch_id: integer(fields.batch_id, "batch id"),
    kind: text(fields.kind, "change kind"),
    display_name: text(fields.display_name, "name"),
    occurred_at: text(fields.occurred_at, "change time"),
  };
}
