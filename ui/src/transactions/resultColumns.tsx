/**
 * The columns of the transactions table: contact (or recipient), amount,
 * phone, status, time, the transaction number (the button that opens the
 * inspector) and each row's actions menu. Outgoing rows show what the
 * statement says of the recipient; other rows show the match result while
 * it is current, else a dash.
 */
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useState } from "react";
import type { KeyboardEvent } from "react";
import { closedTooltip } from "../components/Button";
import { IconBadge, IconMenu } from "../components/icons";
import { MatchStatusBadge } from "../components/kit/MatchStatusBadge";
import { isOutgoing, matchStatusOf } from "../components/kit/matchStatus";
import { UnavailableValue } from "../components/kit/ViewBits";
import type { Column } from "../components/Table";
import { Amount, FreeText, Identifier, Phone, Timestamp } from "../components/Values";
import { normalizeAmount } from "../components/format";
import { buildRoute } from "../shell/route";
import { isApprovable, ResultRow, StatusTab } from "./filterState";
import type { FlowKind } from "./inspector/TransactionInspector";
import type { TransactionTexts } from "./texts";

export interface ColumnActions {
  /** Opens the inspector on the row. */
  open: (row: ResultRow) => void;
  /** The number button: opens the inspector, or closes it on its own row. */
  toggle: (row: ResultRow) => void;
  flow: (row: ResultRow, kind: FlowKind) => void;
  navigate: (hash: string) => void;
}

/** Up and Down on a number button move to the previous or next row's. */
function moveFocus(event: KeyboardEvent<HTMLButtonElement>) {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const table = event.currentTarget.closest("table");
  if (!table) return;
  const buttons = [...table.querySelectorAll<HTMLButtonElement>("button[data-number-button]")];
  const index = buttons.indexOf(event.currentTarget);
  const target = buttons[index + (event.key === "ArrowDown" ? 1 : -1)];
  if (!target) return;
  event.preventDefault();
  target.focus();
}

const menuButton =
  "inline-flex h-7 w-7 items-center justify-center rounded-md text-ink-muted hover:bg-surface-sunken hover:text-ink focus-visible:outline focus-visible:outline-2 focus-visible:outline-accent";

/** A row's actions menu. Until it is first used the row holds only its
 * button (a page of menus costs the first frame of every page); the menu
 * is made, already open, when the button is pressed. */
function RowMenu({ row, t, actions }: { row: ResultRow; t: TransactionTexts; actions: ColumnActions }) {
  const [made, setMade] = useState(false);
  const label = t.actionsFor(row.transaction_number);
  if (!made) {
    return (
      <button
        type="button"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        className={menuButton}
        onPointerDown={(event) => {
          if (event.button === 0) setMade(true);
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " " || event.key === "ArrowDown") {
            event.preventDefault();
            setMade(true);
          }
        }}
      >
        <IconMenu />
      </button>
    );
  }
  return <RowMenuOpen row={row} t={t} actions={actions} label={label} />;
}

function RowMenuOpen({ row, t, actions, label }: { row: ResultRow; t: TransactionTexts; actions: ColumnActions; label: string }) {
  const item = "cursor-pointer rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-surface-sunken";
  const conflictHref = row.phone_key ? buildRoute("conflicts", [row.phone_key]) : buildRoute("conflicts");
  const [open, setOpen] = useState(true);
  // Closing the menu returns focus to this button (the menu's own rule).
  // While the menu is open the button has no hover text, which would stand
  // over the menu's first item.
  return (
    <DropdownMenu.Root open={open} onOpenChange={setOpen}>
      <DropdownMenu.Trigger asChild>
        <button type="button" aria-label={label} title={closedTooltip(label, open)} className={menuButton}>
          <IconMenu />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-48 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
          <DropdownMenu.Item className={item} onSelect={() => actions.open(row)}>
            {t.openDetails}
          </DropdownMenu.Item>
          {row.current && row.save_contact.eligible && (
            <DropdownMenu.Item className={item} onSelect={() => actions.flow(row, "quickSave")}>
              {t.saveContact}
            </DropdownMenu.Item>
          )}
          {row.current && isApprovable(row) && (
            <DropdownMenu.Item className={item} onSelect={() => actions.flow(row, "approve")}>
              {t.approve}
            </DropdownMenu.Item>
          )}
          {row.current && row.review_state === "Approved" && (
            <DropdownMenu.Item className={item} onSelect={() => actions.flow(row, "revoke")}>
              {t.revoke}
            </DropdownMenu.Item>
          )}
          {row.current && row.status === "Conflict" && (
            <DropdownMenu.Item className={item} onSelect={() => actions.navigate(conflictHref)}>
              {t.reviewConflict}
            </DropdownMenu.Item>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

/** A name cut to the cell's width (shorter beside the docked details), whole
 * in its hover text. */
function Name({ value, title, narrow = false }: { value: string; title?: string; narrow?: boolean }) {
  return (
    <span className={`block truncate ${narrow ? "max-w-[5rem]" : "max-w-[9rem]"}`} title={title ? `${title}: ${value}` : value}>
      <FreeText value={value} />
    </span>
  );
}

function ContactCell({ row, t, narrow }: { row: ResultRow; t: TransactionTexts; narrow: boolean }) {
  if (isOutgoing(row.direction)) {
    const source = row.source_name?.trim() ?? "";
    if (row.current && row.attributed_contact) {
      return (
        <div className="min-w-0">
          <Name value={row.attributed_contact} narrow={narrow} />
          {source !== "" && source !== row.attributed_contact && (
            <span className="text-xs text-ink-muted">
              <Name value={source} title={t.recipientFromStatement} narrow={narrow} />
            </span>
          )}
        </div>
      );
    }
    if (source !== "") return <Name value={source} title={t.recipientFromStatement} narrow={narrow} />;
    return <UnavailableValue />;
  }
  return row.current && row.attributed_contact ? <Name value={row.attributed_contact} narrow={narrow} /> : <UnavailableValue />;
}

function PhoneCell({ row, t }: { row: ResultRow; t: TransactionTexts }) {
  if (isOutgoing(row.direction)) {
    return row.source_phone ? (
      <span title={t.recipientPhoneFromStatement} className="whitespace-nowrap">
        <Phone value={row.source_phone} />
      </span>
    ) : (
      <UnavailableValue />
    );
  }
  return row.current && row.phone_key ? (
    <span className="whitespace-nowrap">
      <Phone value={row.phone_key} />
    </span>
  ) : (
    <UnavailableValue />
  );
}

function StatusCell({ row, t }: { row: ResultRow; t: TransactionTexts }) {
  const status = matchStatusOf(row);
  if (!status) return <UnavailableValue />;
  const approvedMark =
    row.review_state === "Approved" && row.current && status.kind === "status" && status.status !== "Matched" && !(status.status === "Conflict" && status.conflict === "Resolved");
  return (
    <span className="inline-flex items-center gap-1.5">
      <MatchStatusBadge status={status} direction={row.direction} compact showDecided={false} />
      {approvedMark && (
        <span role="img" aria-label={t.approvedMark} title={t.approvedMark} className="inline-flex scale-75 text-accent" data-approved-mark="">
          <IconBadge />
        </span>
      )}
    </span>
  );
}

/** `narrow`: the table shares the page with the docked inspector: the time
 * goes under the date, a name is cut shorter and a row's menu stands beside
 * its number; a status's words and a transaction's number never break. */
export function resultColumns(tab: StatusTab, t: TransactionTexts, actions: ColumnActions, narrow = false): Column<ResultRow>[] {
  const outgoingTab = tab === "Outgoing";
  return [
    { key: "contact", header: outgoingTab ? t.recipient : t.contact, cell: (row) => <ContactCell row={row} t={t} narrow={narrow} /> },
    {
      key: "amount",
      header: t.amount,
      align: "end",
      cell: (row) => (
        <span title={`₪ ${normalizeAmount(row.amount)}`} className="whitespace-nowrap">
          <Amount value={row.amount} />
        </span>
      ),
    },
    { key: "phone", header: outgoingTab ? t.recipientPhone : tab === "all" ? t.phone : t.senderPhone, cell: (row) => <PhoneCell row={row} t={t} /> },
    { key: "status", header: t.status, cell: (row) => <StatusCell row={row} t={t} /> },
    { key: "time", header: t.time, cell: (row) => <Timestamp value={row.timestamp} stacked={narrow} /> },
    {
      key: "number",
      header: t.number,
      cell: (row) => {
        const number = (
          <button
            type="button"
            data-number-button={row.transaction_number}
            aria-label={t.viewDetails(row.transaction_number)}
            onClick={() => actions.toggle(row)}
            onKeyDown={moveFocus}
            className="whitespace-nowrap rounded px-1 font-medium text-accent hover:underline focus-visible:outline focus-visible:outline-2 focus-visible:outline-accent"
          >
            <Identifier value={row.transaction_number} />
          </button>
        );
        // Beside the docked details the menu goes with the number, in one
        // column: the ledger keeps to the width the details leave it. The
        // number's button stays the same element either way, so the focus
        // it holds outlives the details' opening and closing.
        return (
          <span className="inline-flex items-center gap-0.5">
            {number}
            {narrow && <RowMenu row={row} t={t} actions={actions} />}
          </span>
        );
      },
    },
    ...(narrow
      ? []
      : [
          {
            key: "actions",
            header: <span className="sr-only">{t.actions}</span>,
            cell: (row: ResultRow) => <RowMenu row={row} t={t} actions={actions} />,
          },
        ]),
  ];
}
