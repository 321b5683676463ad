/**
 * The security gate: nothing of the workspace is shown until it is open and
 * its recovery kit confirmed. The children (the whole application) are
 * mounted only in that state and rebuilt from scratch whenever the
 * provider's epoch changes.
 */
import { Fragment, useEffect, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { Notice } from "../components/Notice";
import { Placeholder } from "../components/ProgressBar";
import { useLanguage } from "../shell/LanguageProvider";
import { CreateScreen, RestoreScreen } from "./FirstRunScreens";
import { FolderRefusalNotice, SecurityFrame, useSecurityTexts } from "./formParts";
import { gateView } from "./gate";
import { KitPanel, RecoveryKitView } from "./KitScreen";
import { folderRefusal } from "./securityErrors";
import { useSecurity } from "./SecurityProvider";
import { UnconfirmedKitScreen } from "./UnconfirmedKitScreen";
import { DeleteForgottenScreen, PasswordUnlockScreen, RecoveryUnlockScreen } from "./UnlockScreens";

export function SecurityGate({ children }: { children: ReactNode }) {
  const t = useSecurityTexts();
  const { language } = useLanguage();
  const security = useSecurity();
  const [kit, setKit] = useState<RecoveryKitView | null>(null);
  const [firstRun, setFirstRun] = useState<"create" | "restore">("create");
  const [unlock, setUnlock] = useState<"password" | "recovery" | "delete">("password");
  const view = gateView(kit !== null, security.status, security.error !== null);

  // Each visit to a group of screens starts on its first screen.
  useEffect(() => {
    if (view !== "first-run") setFirstRun("create");
    if (view !== "unlock") setUnlock("password");
  }, [view]);

  switch (view) {
    case "kit":
      return (
        <SecurityFrame wide>
          <KitPanel
            kit={kit as RecoveryKitView}
            step={2}
            onConfirmed={() => {
              // The kit stays on screen until the state is read again, so the
              // stale state (first run, or an unconfirmed kit) never flashes up.
              void security.refresh().finally(() => setKit(null));
            }}
          />
        </SecurityFrame>
      );
    case "read-error": {
      const retry = (
        <Button size="small" onClick={() => void security.refresh()}>
          {t.retry}
        </Button>
      );
      // A folder of Tovren's own that kept the state from being read is
      // named with what to do, and Retry reads it again once that is done.
      const refusal = security.error ? folderRefusal(security.error, language) : undefined;
      return (
        <SecurityFrame>
          {refusal ? <FolderRefusalNotice refusal={refusal} title={t.readFailed} actions={retry} /> : <Notice tone="danger" detail={t.readFailed} actions={retry} />}
        </SecurityFrame>
      );
    }
    case "reading":
      return (
        <SecurityFrame>
          <div role="status" aria-label={t.reading} className="space-y-3">
            <Placeholder className="h-8 w-2/3" />
            <Placeholder className="h-4 w-full" />
            <Placeholder className="h-10 w-full" />
          </div>
        </SecurityFrame>
      );
    case "first-run":
      return firstRun === "create" ? (
        <CreateScreen onCreated={setKit} onRestore={() => setFirstRun("restore")} />
      ) : (
        <RestoreScreen onCreate={() => setFirstRun("create")} />
      );
    case "unlock":
      if (unlock === "recovery") return <RecoveryUnlockScreen onPassword={() => setUnlock("password")} onDelete={() => setUnlock("delete")} />;
      if (unlock === "delete") return <DeleteForgottenScreen onRecovery={() => setUnlock("recovery")} />;
      return <PasswordUnlockScreen onForgot={() => setUnlock("recovery")} />;
    case "unconfirmed-kit":
      return <UnconfirmedKitScreen onKit={setKit} />;
    case "application":
      return <Fragment key={security.epoch}>{children}</Fragment>;
  }
}

