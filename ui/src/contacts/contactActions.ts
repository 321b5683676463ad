/**
 * The corrections the contacts area starts, as change flow actions: what a
 * quick edit stages (a rename, a replacement per changed number, an added
 * number per extra field, in that order), the removal requests of a
 * selection, what a removal's outcome leaves of the selection, and what a
 * staged sequence does when it ends.
 */
import type { SelectionState } from "../components/selection";
import type { ChangeAction, OutcomeState } from "./changes/changeClient";
import type { ContactDetail, DetailPhone } from "./contactRecords";
import { effectivePhones, removalChunks, withoutDashes } from "./contactRules";

/** A quick edit's field of one effective phone: its starting value is the
 * stored raw value without dashes. */
export interface PhoneField {
  phone: DetailPhone;
  start: string;
  value: string;
}

export function phoneFields(detail: ContactDetail): PhoneField[] {
  return effectivePhones(detail).map((phone) => {
    const start = withoutDashes(phone.raw);
    return { phone, start, value: start };
  });
}

/** The actions a quick edit stages, in order: a Rename when the trimmed name
 * is not empty and differs from the display name; a ReplacePhone for each
 * phone whose trimmed field is not empty and differs from its starting
 * value; an AddPhone for each extra field that is not empty. */
export function quickEditActions(detail: ContactDetail, name: string, fields: readonly PhoneField[], extras: readonly string[]): ChangeAction[] {
  const contact_id = detail.contact_id;
  const actions: ChangeAction[] = [];
  const trimmed = name.trim();
  if (trimmed !== "" && trimmed !== detail.display_name) actions.push({ kind: "Rename", contact_id, name: trimmed });
  for (const field of fields) {
    const value = field.value.trim();
    if (value !== "" && value !== field.start) actions.push({ kind: "ReplacePhone", contact_id, phone_ref: field.phone.phone_ref, raw_value: value });
  }
  for (const extra of extras) {
    const value = extra.trim();
    if (value !== "") actions.push({ kind: "AddPhone", contact_id, raw_value: value });
  }
  return actions;
}

/** The removal of the selected contacts: requests of at most 500 ids in
 * selection order. */
export function selectionRemoval(ids: readonly number[]): ChangeAction[] {
  return removalChunks(ids).map((contact_ids) => ({ kind: "RemoveContacts", contact_ids }));
}

export function removesContacts(action: ChangeAction): boolean {
  return action.kind === "RemoveContact" || action.kind === "RemoveContacts" || action.kind === "RemoveAll";
}

/** Which title the dialog of a sequence of `total` actions has while
 * `action` runs: a removal is named for as many contacts as it removes,
 * a lone restore as a restore, anything else as an edit. */
export function sequenceTitle(action: ChangeAction, total: number): "removeContact" | "removeContacts" | "removeAll" | "restoreContact" | "editContact" {
  switch (action.kind) {
    case "RemoveContact":
      return "removeContact";
    case "RemoveContacts":
      return action.contact_ids.length === 1 ? "removeContact" : "removeContacts";
    case "RemoveAll":
      return "removeAll";
    case "RestoreContact":
      return total === 1 ? "restoreContact" : "editContact";
    default:
      return "editContact";
  }
}

/**
 * The selection once `action` has ended in `state`: a removal that was
 * saved (Applied) or found its contacts already removed (NoChange) takes
 * them out of it, every one for RemoveAll; any other end leaves it as it
 * is (the same object).
 */
export function selectionAfter(selection: SelectionState, action: ChangeAction, state: OutcomeState): SelectionState {
  if ((state !== "Applied" && state !== "NoChange") || selection.selected.size === 0) return selection;
  let ids: readonly number[];
  switch (action.kind) {
    case "RemoveAll":
      return { selected: new Set(), anchor: null };
    case "RemoveContacts":
      ids = action.contact_ids;
      break;
    case "RemoveContact":
      ids = [action.contact_id];
      break;
    default:
      return selection;
  }
  const removed = new Set(ids.map(String));
  if (![...selection.selected].some((key) => removed.has(key))) return selection;
  const selected = new Set([...selection.selected].filter((key) => !removed.has(key)));
  return { selected, anchor: selection.anchor !== null && removed.has(selection.anchor) ? null : selection.anchor };
}

/** Whether the action changes the contact `contactId`. */
export function concerns(action: ChangeAction, contactId: number | null): boolean {
  if (contactId === null) return false;
  if (action.kind === "RemoveContacts") return action.contact_ids.includes(contactId);
  if (action.kind === "RemoveAll") return true;
  return "contact_id" in action && action.contact_id === contactId;
}

/** The contact an action belongs to (none for a new contact or removing all). */
export function contactOf(action: ChangeAction): number | null {
  return "contact_id" in action ? action.contact_id : null;
}

export interface SequenceEnd {
  refresh: boolean;
  toast: "one" | "many" | null;
  clearSelection: boolean;
  closePanel: boolean;
}

/** What the page does when a staged sequence ends: after its last step
 * (`finished`), or left before (by going back or closing it) after
 * `stepsRun` steps had ended. The deletion's toast, the cleared selection
 * and the closed panel follow only a removal that ended applied: a removal
 * that failed or changed nothing is not reported as done. */
export function sequenceEnd(
  actions: readonly ChangeAction[],
  deletions: number,
  openContact: number | null,
  finished: boolean,
  stepsRun: number,
  removalApplied: boolean,
): SequenceEnd {
  if (!finished) {
    return { refresh: stepsRun > 0 && actions.some(removesContacts), toast: null, clearSelection: false, closePanel: false };
  }
  const removed = deletions > 0 && removalApplied;
  return {
    refresh: true,
    toast: removed ? (deletions === 1 ? "one" : "many") : null,
    clearSelection: removed,
    closePanel: removed && actions.some((action) => concerns(action, openContact)),
  };
}
