/**
 * The dialog that explains a refused window close. It follows
 * "workspace-close-blocked" while the application is shown and keeps the
 * last payload; "Keep open" or closing the dialog forgets it. For kept
 * leftovers "Close" acknowledges them and asks the window to close again;
 * for a save whose outcome is in doubt "Check the outcome" locks the
 * workspace, whose next unlock settles the outcome; for a clean-up that did
 * not finish "Go to Imports" leads to the import area, where the import's
 * clean-up is retried.
 */
import { useEffect, useRef, useState } from "react";
import { bridgeCloseWindow, bridgeListen } from "../bridge/bridge";
import { invokeCommand } from "../client/invoke";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Notice } from "../components/Notice";
import { useSecurity } from "../security/SecurityProvider";
import { useRouter } from "../shell/RouterProvider";
import { useChromeTexts } from "./chromeTexts";
import { CloseBlocked, closeBlockedState, parseCloseBlocked } from "./closeBlocked";

export const CLOSE_BLOCKED_EVENT = "workspace-close-blocked";

export function CloseBlockedDialog() {
  const t = useChromeTexts();
  const { refresh } = useSecurity();
  const { navigate } = useRouter();
  const [event, setEvent] = useState<CloseBlocked | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // Raised by every event, so that an answer never forgets a later event.
  const received = useRef(0);
  useEffect(
    () =>
      bridgeListen(CLOSE_BLOCKED_EVENT, (payload) => {
        received.current += 1;
        setEvent(parseCloseBlocked(payload));
        setFailure(null);
      }),
    [],
  );
  const state = closeBlockedState(event);
  const forget = () => {
    if (busy) return;
    setEvent(null);
    setFailure(null);
  };
  const closeAnyway = async () => {
    setBusy(true);
    setFailure(null);
    const seen = received.current;
    try {
      await invokeCommand("acknowledge_preserved_leftovers");
      await bridgeCloseWindow();
      if (received.current === seen) setEvent(null);
    } catch {
      setFailure(t.closeFailed);
    } finally {
      setBusy(false);
    }
  };
  const checkOutcome = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await invokeCommand("security_lock");
      setEvent(null);
      void refresh();
    } catch {
      setFailure(t.checkFailed);
    } finally {
      setBusy(false);
    }
  };
  const text = state === "cleanup" ? t.cleanupText : state === "in-doubt" ? t.inDoubtText : t.leftoversText;
  return (
    <Dialog
      open={state !== "nothing"}
      onOpenChange={(open) => {
        if (!open) forget();
      }}
      closable={!busy}
      title={t.closeBlocked}
      footer={
        <>
          <Button disabled={busy} onClick={forget} data-close-action="keep">
            {t.keepOpen}
          </Button>
          {state === "leftovers" && (
            <Button variant="danger" disabled={busy} onClick={() => void closeAnyway()} data-close-action="close">
              {t.closeAnyway}
            </Button>
          )}
          {state === "cleanup" && (
            <Button
              variant="primary"
              disabled={busy}
              onClick={() => {
                forget();
                navigate("imports", []);
              }}
              data-close-action="imports"
            >
              {t.openImports}
            </Button>
          )}
          {state === "in-doubt" && (
            <Button variant="primary" disabled={busy} onClick={() => void checkOutcome()} data-close-action="check">
              {t.checkOutcome}
            </Button>
          )}
        </>
      }
    >
      <div className="space-y-3 text-sm" data-close-blocked={state}>
        <p>{text}</p>
        {failure && <Notice tone="danger" compact detail={failure} />}
      </div>
    </Dialog>
  );
}
