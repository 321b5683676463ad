/**
 * One contact beside the list: its state and origin, its name as a heading
 * that takes focus once read, where it came from (added in Tovren, or the
 * contact file and the time of the import that introduced it), its phones
 * (the key of a usable phone, else the raw value without dashes; why a
 * phone is not usable; a shared number with its holders and the link to
 * its decision), its change history and, for an imported contact, the
 * card's evidence. The detail is read through the query cache and again
 * whenever the rule state's revision changes after its first value; keys
 * are shown only while the contact's phones are current.
 *
 * The corrections are started here through `actions`: the panel offers
 * them, its owner runs the change flow (shown by the owner in place of the
 * detail).
 */
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { IconMenu, IconPhone, IconUsers } from "../components/icons";
import { ErrorPanel } from "../components/kit/ErrorPanel";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { ContactName, Count, FileName, Phone, Timestamp } from "../components/Values";
import { invokeCommand } from "../client/invoke";
import { useCachedQuery } from "../client/QueryCacheProvider";
import { ImportDetail, parseImportDetail } from "../imports/history/historyRules";
import type { RuleStateValue } from "../operations/OperationsProvider";
import { buildRoute } from "../shell/route";
import { useRouter } from "../shell/RouterProvider";
import { CardEvidence } from "./CardEvidence";
import { ChangeHistory } from "./ChangeHistory";
import type { ContactDetail, DetailPhone } from "./contactRecords";
import { detailKey, detailRevision, loadDetail, useRevisionChanges } from "./contactReads";
import { detailPhonesCurrent, phoneChip, sharedEntryOf, shownPhone, usablePhone } from "./contactRules";
import { Counted } from "./Counted";
import { useContactTexts } from "./texts";

const menuItem = "flex cursor-pointer select-none items-center rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-surface-sunken data-[disabled]:opacity-50";

/** The corrections the panel offers; its owner starts the change flow. */
export interface PanelActions {
  rename: (detail: ContactDetail) => void;
  addPhone: (detail: ContactDetail) => void;
  remove: (detail: ContactDetail) => void;
  restore: (detail: ContactDetail) => void;
  replacePhone: (detail: ContactDetail, phone: DetailPhone) => void;
  removePhone: (detail: ContactDetail, phone: DetailPhone) => void;
}

export interface ContactDetailPanelProps {
  contactId: number;
  rules: RuleStateValue;
  actions?: PanelActions;
  /** The page is locked: no correction can start. */
  locked?: boolean;
  historyOpen: boolean;
  onHistoryOpenChange: (open: boolean) => void;
  /** Raised by the page when a change ended (the history reads again). */
  refresh: number;
  actionName: (kind: string) => string;
  /** The phone's reason, written for the user. */
  reasonText?: (reason: string) => string;
}

function Chip({ tone, children }: { tone: "teal" | "amber" | "neutral"; children: ReactNode }) {
  const colours = tone === "teal" ? "bg-accent-wash text-accent" : tone === "amber" ? "bg-warning-wash text-warning" : "bg-surface-sunken text-ink";
  return <span className={`inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-medium ${colours}`}>{children}</span>;
}

function ImportedLine({ detail }: { detail: ContactDetail & { provenance: { kind: "VcfImport" } } }) {
  const t = useContactTexts();
  const { navigate } = useRouter();
  const importId = detail.provenance.introduced_import_id;
  const imported = useCachedQuery<ImportDetail>(
    { command: "history_import_detail", filter: { importId } },
    () => invokeCommand("history_import_detail", { importId }).then(parseImportDetail),
    { revisionOf: (data) => (data as ImportDetail).revision },
  );
  const committedAt = imported.status === "ready" && imported.data.committed_at !== "" ? imported.data.committed_at : null;
  return (
    <p className="flex flex-wrap items-center gap-x-1.5 text-sm text-ink-muted" data-provenance="VcfImport">
      <span>{t.from}</span>
      <FileName value={detail.provenance.introducing_file_name} />
      {committedAt !== null && (
        <span>
          {" · "}
          {t.importedAt} <Timestamp value={committedAt} />
        </span>
      )}
      <a
        href={buildRoute("imports", ["history", String(importId)])}
        onClick={(event) => {
          event.preventDefault();
          navigate("imports", ["history", String(importId)]);
        }}
        className="ms-1 font-medium text-accent hover:underline"
      >
        {t.openImport}
      </a>
    </p>
  );
}

function PhoneItem({ detail, phone, phonesCurrent, actions, locked, reasonText }: { detail: ContactDetail; phone: DetailPhone; phonesCurrent: boolean; actions?: PanelActions; locked: boolean; reasonText?: (reason: string) => string }) {
  const t = useContactTexts();
  const { navigate } = useRouter();
  const usable = usablePhone(phonesCurrent, phone);
  const shared = sharedEntryOf(detail, phonesCurrent, phone);
  const chip = phoneChip(phonesCurrent, phone);
  const disc = shared ? "bg-warning-wash text-warning" : usable ? "bg-accent-wash text-accent" : "bg-surface-sunken text-ink-muted";
  return (
    <li className="flex items-start gap-3 py-3" data-phone={`${phone.phone_ref.kind}:${phone.phone_ref.id}`} data-phone-usable={usable}>
      <span aria-hidden="true" className={`mt-0.5 flex h-8 w-8 shrink-0 items-center justify-center rounded-full ${disc}`}>
        {shared ? <IconUsers /> : <IconPhone />}
      </span>
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-medium" data-phone-shown="">
          {/* A phone the rules cannot use shows as written, dashes aside: its
              local form would contradict the reason it cannot be used. */}
          <Phone value={shownPhone(phone.raw, phone.key, usable)} unusable={!usable || phone.key === null} />
        </p>
        <div className="flex flex-wrap items-center gap-1.5">
          {chip !== null && <Chip tone={chip === "notUsable" ? "amber" : "neutral"}>{chip === "notUsable" ? t.notUsable : t.notClassified}</Chip>}
          {shared && <Chip tone="amber">{t.sharedNumber}</Chip>}
          {detail.origin === "VcfImport" && phone.phone_ref.kind === "App" && <Chip tone="neutral">{t.addedInTovren}</Chip>}
        </div>
        {chip !== null && reasonText && <p className="text-sm text-ink-muted" data-phone-reason={phone.reason}>{reasonText(phone.reason)}</p>}
        {shared && (
          <p className="flex flex-wrap items-center gap-x-2 text-sm text-ink-muted" data-shared-holders={shared.holder_count}>
            <Counted template={t.holders(shared.holder_count)} n={shared.holder_count} />
            <a
              href={buildRoute("conflicts", [shared.key])}
              onClick={(event) => {
                event.preventDefault();
                navigate("conflicts", [shared.key]);
              }}
              className="font-medium text-accent hover:underline"
            >
              {t.openDecision}
            </a>
          </p>
        )}
      </div>
      {actions && !detail.removed && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <Button size="small" variant="ghost" iconOnly label={t.phoneActions} icon={<IconMenu />} disabled={locked} />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-44 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
              <DropdownMenu.Item className={menuItem} onSelect={() => actions.replacePhone(detail, phone)}>
                {t.replacePhone}
              </DropdownMenu.Item>
              <DropdownMenu.Item className={`${menuItem} text-danger`} onSelect={() => actions.removePhone(detail, phone)}>
                {t.removePhone}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      )}
    </li>
  );
}

function Actions({ detail, actions, locked }: { detail: ContactDetail; actions: PanelActions; locked: boolean }) {
  const t = useContactTexts();
  if (detail.removed) {
    return (
      <div className="flex flex-wrap gap-2">
        <Button size="small" variant="primary" disabled={locked} onClick={() => actions.restore(detail)}>
          {t.restoreContact}
        </Button>
      </div>
    );
  }
  return (
    <div className="flex flex-wrap gap-2">
      <Button size="small" disabled={locked} onClick={() => actions.rename(detail)}>
        {t.renameContact}
      </Button>
      <Button size="small" disabled={locked} onClick={() => actions.addPhone(detail)}>
        {t.addPhone}
      </Button>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <Button size="small" variant="ghost" iconOnly label={t.contactActions} icon={<IconMenu />} disabled={locked} />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-44 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
            <DropdownMenu.Item className={`${menuItem} text-danger`} onSelect={() => actions.remove(detail)}>
              {t.removeContact}
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}

function DetailBody({ detail, stale, props }: { detail: ContactDetail; stale: boolean; props: ContactDetailPanelProps }) {
  const t = useContactTexts();
  const { rules, actions, locked = false } = props;
  const heading = useRef<HTMLHeadingElement>(null);
  const phonesCurrent = detailPhonesCurrent(detail, rules, stale);
  // The heading takes the focus when a contact is shown, unless a dialog
  // the panel is not part of is open over the page (the quick search): its
  // focus stays where the user is typing.
  useEffect(() => {
    const own = heading.current;
    if (!own) return;
    const dialogs = Array.from(document.querySelectorAll('[role="dialog"][aria-modal="true"]'));
    if (dialogs.some((dialog) => !dialog.contains(own))) return;
    own.focus();
  }, [detail.contact_id]);
  const name = <ContactName value={detail.display_name} />;
  return (
    <div className="space-y-5" data-contact-detail={detail.contact_id} data-removed={detail.removed} data-phones-current={phonesCurrent}>
      <header className="space-y-2">
        <div className="flex flex-wrap items-center gap-1.5">
          <Chip tone={detail.removed ? "neutral" : "teal"}>{detail.removed ? t.removed : t.active}</Chip>
          <Chip tone="neutral">{detail.origin === "Manual" ? t.addedManually : t.imported}</Chip>
        </div>
        <h3 ref={heading} tabIndex={-1} className="text-xl font-bold outline-none" data-contact-name="">
          {name}
        </h3>
        {detail.provenance?.kind === "Manual" && (
          <p className="text-sm text-ink-muted" data-provenance="Manual">
            {t.addedManually} · <Timestamp value={detail.provenance.created_at} />
          </p>
        )}
        {detail.provenance?.kind === "VcfImport" && <ImportedLine detail={detail as ContactDetail & { provenance: { kind: "VcfImport" } }} />}
      </header>
      {actions && <Actions detail={detail} actions={actions} locked={locked} />}
      {/* Phones shown without their keys say why: the rule state's read
          failed, or the matching data is out of date; nothing while the
          first read is awaited. */}
      {!phonesCurrent && (rules.failed || rules.verified) && <Notice tone="info" compact detail={rules.failed ? t.ruleUnverified : t.staleContact} />}
      <section className="space-y-1" aria-labelledby={`phones-${detail.contact_id}`} data-phones="">
        <h4 id={`phones-${detail.contact_id}`} className="flex items-center gap-2 font-semibold">
          {t.phoneNumbers}
          <span className="rounded-full bg-surface-sunken px-2 text-sm font-medium text-ink-muted">
            <Count value={detail.phones.length} />
          </span>
        </h4>
        {detail.phones.length === 0 ? (
          <p className="text-sm text-ink-muted">{t.noPhones}</p>
        ) : (
          <ul className="divide-y divide-line">
            {detail.phones.map((phone) => (
              <PhoneItem
                key={`${phone.phone_ref.kind}:${phone.phone_ref.id}`}
                detail={detail}
                phone={phone}
                phonesCurrent={phonesCurrent}
                locked={locked}
                {...(actions ? { actions } : {})}
                {...(props.reasonText ? { reasonText: props.reasonText } : {})}
              />
            ))}
          </ul>
        )}
        {detail.phones_truncated && <Notice tone="info" compact detail={t.phonesTruncated} />}
        {phonesCurrent && detail.shared_keys_truncated && <Notice tone="info" compact detail={t.sharedTruncated} />}
      </section>
      <ChangeHistory contactId={detail.contact_id} open={props.historyOpen} onOpenChange={props.onHistoryOpenChange} refresh={props.refresh} actionName={props.actionName} />
      {detail.origin === "VcfImport" && <CardEvidence detail={detail} />}
    </div>
  );
}

export function ContactDetailPanel(props: ContactDetailPanelProps) {
  const t = useContactTexts();
  const { contactId, rules } = props;
  const query = useCachedQuery<ContactDetail>(detailKey(contactId), () => loadDetail(contactId), { revisionOf: detailRevision });
  const changes = useRevisionChanges(rules.state?.revision);
  const { refetch } = query;
  useEffect(() => {
    if (changes > 0) refetch();
  }, [changes, refetch]);
  if (query.status === "error") return <ErrorPanel error={query.error} retry={query.refetch} />;
  if (query.status !== "ready") {
    return (
      <div role="status" aria-label={t.contactDetails} aria-busy="true" className="space-y-3">
        {[0, 1, 2, 3, 4].map((n) => (
          <Placeholder key={n} className="h-6 w-full" />
        ))}
      </div>
    );
  }
  return <DetailBody detail={query.data} stale={query.stale} props={props} />;
}
