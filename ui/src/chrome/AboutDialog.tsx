/**
 * The about dialog: the product and its version (from the health read,
 * left out when that read fails), what the product does, the updates card
 * without the current-version line, and the security and privacy facts.
 */
import { useEffect, useState } from "react";
import { invokeCommand } from "../client/invoke";
import { Dialog } from "../components/Dialog";
import { ProductMark } from "../components/icons";
import { UpdatesCard } from "../updates/UpdatesCard";
import { useLanguage } from "../shell/LanguageProvider";
import { useChromeTexts } from "./chromeTexts";

/** `returnTo` is the control the focus goes back to on closing (the help
 * menu's button: the menu item that opened the dialog is gone by then). */
export function AboutDialog({ open, onOpenChange, returnTo }: { open: boolean; onOpenChange: (open: boolean) => void; returnTo?: { current: HTMLElement | null } }) {
  const t = useChromeTexts();
  const { base } = useLanguage();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    invokeCommand("get_health_status").then(
      (reply) => {
        const value = typeof reply === "object" && reply !== null ? (reply as { version?: unknown }).version : undefined;
        if (live) setVersion(typeof value === "string" && value !== "" ? value : null);
      },
      () => live && setVersion(null),
    );
    return () => {
      live = false;
    };
  }, [open]);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t.about}
      {...(returnTo
        ? {
            onCloseAutoFocus: (event: Event) => {
              event.preventDefault();
              returnTo.current?.focus();
            },
          }
        : {})}
    >
      <div className="space-y-4 text-sm" data-about-dialog="">
        <div className="flex items-center gap-3">
          <ProductMark size={40} />
          <div>
            <p className="text-lg font-bold">{base.appName}</p>
            {version !== null && (
              <p className="text-ink-muted" data-field="about-version">
                {t.version}{" "}
                <bdi dir="ltr" className="value-ltr">
                  {version}
                </bdi>
              </p>
            )}
          </div>
        </div>
        <p>{t.aboutSentence}</p>
        <UpdatesCard showCurrentVersion={false} />
        <section aria-labelledby="about-security" className="space-y-2">
          <h3 id="about-security" className="font-semibold">
            {t.securityPrivacy}
          </h3>
          <ul className="list-disc space-y-1 ps-5">
            <li>{t.factEncrypted}</li>
            <li>{t.factSecret}</li>
            <li className="text-warning">{t.factExports}</li>
          </ul>
        </section>
      </div>
    </Dialog>
  );
}
