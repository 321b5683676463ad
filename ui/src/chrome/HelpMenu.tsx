/**
 * The help menu at the sidebar's foot: the about dialog, the update check
 * (which opens the about dialog too, when the update service is present),
 * and the support card whose button copies the support number as
 * configured ("Copied", or "Couldn't copy" when the clipboard is missing or
 * refuses; back to its first label after 2 s, announced).
 */
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useRef, useState } from "react";
import { IconHelp } from "../components/icons";
import { Phone } from "../components/Values";
import { useOptionalUpdates } from "../updates/UpdateProvider";
import { useLanguage } from "../shell/LanguageProvider";
import { AboutDialog } from "./AboutDialog";
import { useChromeTexts } from "./chromeTexts";
import { SidebarButton } from "./SidebarButton";
import { SUPPORT_PHONE } from "./supportPhone";

type CopyState = "idle" | "copied" | "failed";

export async function copyText(text: string, clipboard: Pick<Clipboard, "writeText"> | undefined): Promise<boolean> {
  if (!clipboard) return false;
  try {
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function HelpMenu({ compact }: { compact: boolean }) {
  const t = useChromeTexts();
  const { dir } = useLanguage();
  const updates = useOptionalUpdates();
  const [about, setAbout] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const [copy, setCopy] = useState<CopyState>("idle");
  useEffect(() => {
    if (copy === "idle") return;
    const timer = setTimeout(() => setCopy("idle"), 2000);
    return () => clearTimeout(timer);
  }, [copy]);
  const item = "cursor-pointer rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-surface-sunken";
  const copyLabel = copy === "copied" ? t.copied : copy === "failed" ? t.copyFailed : t.copySupport;
  return (
    <>
      <DropdownMenu.Root dir={dir}>
        <DropdownMenu.Trigger asChild>
          <SidebarButton ref={trigger} compact={compact} icon={<IconHelp />} label={t.help} data-help-menu="" />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content side={dir === "rtl" ? "left" : "right"} align="end" sideOffset={8} className="z-50 w-72 rounded-md border border-line bg-surface-raised p-1 shadow-lg">
            <DropdownMenu.Item className={item} onSelect={() => setAbout(true)}>
              {t.about}
            </DropdownMenu.Item>
            {updates && (
              <DropdownMenu.Item
                className={item}
                onSelect={() => {
                  setAbout(true);
                  updates.check();
                }}
              >
                {t.checkUpdates}
              </DropdownMenu.Item>
            )}
            <DropdownMenu.Separator className="my-1 h-px bg-line" />
            <div className="space-y-2 px-3 py-2 text-sm" data-support-card="">
              <p className="text-ink-muted">{t.support}</p>
              <p className="font-medium">
                <Phone value={SUPPORT_PHONE} />
              </p>
              <DropdownMenu.Item
                className={`${item} border border-line text-center`}
                onSelect={(event) => {
                  event.preventDefault();
                  void copyText(SUPPORT_PHONE, navigator.clipboard).then((copied) => setCopy(copied ? "copied" : "failed"));
                }}
              >
                {copyLabel}
              </DropdownMenu.Item>
              <span className="sr-only" aria-live="polite">
                {copy === "idle" ? "" : copyLabel}
              </span>
            </div>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <AboutDialog open={about} onOpenChange={setAbout} returnTo={trigger} />
    </>
  );
}
