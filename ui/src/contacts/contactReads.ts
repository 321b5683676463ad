/**
 * The reads of the contacts area: the list page (not cached: the offset
 * pager reads every page afresh), the contact's detail and the introducing
 * import's detail (through the query cache), the card properties and the
 * change history (paged), and a hook that counts how often the rule
 * state's revision changed after its first value.
 */
import { useState } from "react";
import { invokeCommand } from "../client/invoke";
import type { PageRequest } from "../client/pager";
import type { QueryKey } from "../client/queryKey";
import { rememberRevision, RememberedRevision } from "../maintenance/reevaluationRules";
import { ContactDetail, ContactPage, ContactRow, parseContactDetail, parseContactPage, parseContactRow, parsePropertyRow, parseChangeHistoryRow, PropertyRow, ChangeHistoryRow } from "./contactRecords";

export function pageArgument(request: PageRequest): Record<string, unknown> {
  const page: Record<string, unknown> = { offset: request.offset, limit: request.limit };
  if (request.revision !== null) page.revision = request.revision;
  return page;
}

export function loadContacts(filter: Record<string, unknown>, request: PageRequest): Promise<ContactPage<ContactRow>> {
  return invokeCommand("committed_contacts_page", { filter, page: pageArgument(request) }).then((reply) => parseContactPage(reply, parseContactRow));
}

export const detailKey = (contactId: number): QueryKey => ({ command: "committed_contact_detail", filter: { contactId } });

export function loadDetail(contactId: number): Promise<ContactDetail> {
  return invokeCommand("committed_contact_detail", { contactId }).then(parseContactDetail);
}

export const detailRevision = (data: unknown) => (data as ContactDetail).revision;

export function loadProperties(contactId: number, request: PageRequest): Promise<ContactPage<PropertyRow>> {
  return invokeCommand("committed_contact_properties_page", { contactId, page: pageArgument(request) }).then((reply) => parseContactPage(reply, parsePropertyRow));
}

export function loadChangeHistory(contactId: number, request: PageRequest): Promise<ContactPage<ChangeHistoryRow>> {
  return invokeCommand("committed_contact_changes_page", { contactId, page: pageArgument(request) }).then((reply) => parseContactPage(reply, parseChangeHistoryRow));
}

/** How often `revision` changed since its first non-empty value. */
export function useRevisionChanges(revision: string | null | undefined): number {
  const [remembered, setRemembered] = useState<RememberedRevision>({ revision: null, changes: 0 });
  const next = rememberRevision(remembered, revision);
  if (next !== remembered) setRemembered(next);
  return next.changes;
}
