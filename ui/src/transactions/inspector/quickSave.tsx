/**
 * Where the quick save of a transaction's number as a contact plugs into
 * the inspector: the flow is the contact change flow's, opened with the
 * account, the transaction number, its normalized key (shown, not sent)
 * and the detail's revision. `onDone` reloads the transaction and the page;
 * `onBack` returns to the detail.
 */

export interface QuickSaveFlowProps {
  accountId: number;
  transactionNumber: string;
  normalizedKey: string | null;
  revision: string;
  onDone: () => void;
  onBack: () => void;
}

/** Whether the flow is there to open; until it is, the inspector and the
 * row menus offer no quick save. */
export const QUICK_SAVE_AVAILABLE = false;

export function QuickSaveFlow(_props: QuickSaveFlowProps) {
  return null;
}
