/**
 * The update provider and the update dialog. The provider sits outside the
 * security gate, so updates are followed while the workspace is locked too.
 * It offers the status, whether an interface check runs, `check()`,
 * `view()` (opens the dialog) and whether the user dismissed an update in
 * this run.
 */
import { createContext, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { bridgeListen } from "../bridge/bridge";
import { invokeCommand } from "../client/invoke";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Notice } from "../components/Notice";
import { ProgressBar } from "../components/ProgressBar";
import { useTexts } from "../shell/texts";
import { updateTexts } from "./texts";
import { UpdateController, UpdateState } from "./updateController";
import { dialogButtons, downloadPercent, formatUpdateSize, releasedText, UpdateStatus } from "./updateStatus";

export interface UpdateContextValue {
  state: UpdateStatus;
  checking: boolean;
  dismissed: boolean;
  check: () => void;
  view: () => void;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

export function useOptionalUpdates(): UpdateContextValue | null {
  return useContext(UpdateContext);
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [controller] = useState(() => new UpdateController({ invoke: invokeCommand, listen: bridgeListen, now: () => Date.now() }));
  const [state, setState] = useState<UpdateState>(controller.current);
  useEffect(() => {
    const unsubscribe = controller.subscribe(setState);
    controller.start();
    return () => {
      unsubscribe();
      controller.stop();
    };
  }, [controller]);
  const value = useMemo<UpdateContextValue>(
    () => ({
      state: state.status,
      checking: state.checking,
      dismissed: state.dismissedThisRun,
      check: () => void controller.check(),
      view: () => controller.view(),
    }),
    [state, controller],
  );
  return (
    <UpdateContext.Provider value={value}>
      {children}
      <UpdateDialog state={state} controller={controller} />
    </UpdateContext.Provider>
  );
}

export function SizeText({ bytes }: { bytes: number }) {
  const { value, unit } = formatUpdateSize(bytes);
  return (
    <bdi dir="ltr" className="value-ltr">
      {value} {unit}
    </bdi>
  );
}

function UpdateDialog({ state, controller }: { state: UpdateState; controller: UpdateController }) {
  const t = useTexts(updateTexts);
  const { status } = state;
  const pending = status.phase === "installPending";
  const percent = downloadPercent(status.received, status.total);
  const labels = { later: t.later, cancelDownload: t.cancelDownload, updateNow: t.updateNow, installNow: t.installNow, tryAgain: t.tryAgain };
  const actions = {
    later: () => void controller.dismiss(),
    cancelDownload: () => void controller.cancelDownload(),
    updateNow: () => void controller.updateNow(),
    installNow: () => void controller.installNow(),
    tryAgain: () => void controller.check(),
  };
  const buttons = dialogButtons(status.phase);
  return (
    <Dialog
      open={state.open}
      closable={!pending}
      onOpenChange={(open) => {
        if (open || pending) return;
        if (status.phase === "downloading") void controller.cancelDownload();
        else void controller.dismiss();
      }}
      title={t.dialogTitle}
      footer={
        buttons.length > 0 ? (
          <>
            {buttons.map((name) => (
              <Button key={name} variant={name === "updateNow" || name === "installNow" ? "primary" : "secondary"} onClick={actions[name]}>
                {labels[name]}
              </Button>
            ))}
          </>
        ) : undefined
      }
    >
      <div className="space-y-4" data-update-phase={status.phase}>
        {status.info && (
          <div>
            <p className="text-lg font-semibold">
              {t.headlineBefore}{" "}
              <bdi dir="ltr" className="value-ltr">
                {status.info.version}
              </bdi>
              {t.headlineAfter && ` ${t.headlineAfter}`}
            </p>
            <p className="text-sm text-ink-muted">
              {status.currentVersion && (
                <>
                  {t.youHave}{" "}
                  <bdi dir="ltr" className="value-ltr">
                    {status.currentVersion}
                  </bdi>
                </>
              )}
              {status.info.pubDate && (
                <>
                  {" · "}
                  {t.released}{" "}
                  <bdi dir="ltr" className="value-ltr">
                    {releasedText(status.info.pubDate)}
                  </bdi>
                </>
              )}
            </p>
          </div>
        )}
        {status.info?.notes && (
          <div>
            <h3 className="text-sm font-semibold">{t.whatsNew}</h3>
            <div tabIndex={0} dir="auto" className="mt-1 max-h-40 overflow-y-auto whitespace-pre-line rounded-md border border-line bg-surface p-3 text-sm">
              {status.info.notes}
            </div>
          </div>
        )}
        {status.code && <Notice tone="danger" compact detail={t.messages[status.code]} />}
        {status.phase === "checking" && <p>{t.checking}</p>}
        {status.phase === "upToDate" && <p>{t.latest}</p>}
        {status.phase === "downloading" && (
          <div className="space-y-1">
            <ProgressBar label={t.downloading} done={status.received} total={status.total !== null && status.total > 0 ? status.total : 0} announce />
            <p className="text-sm text-ink-muted" data-field="download-size">
              <SizeText bytes={status.received} />
              {status.total !== null ? (
                <>
                  {" / "}
                  <SizeText bytes={status.total} />
                </>
              ) : (
                <> ({t.totalUnknown})</>
              )}
              {percent !== null && (
                <>
                  {" · "}
                  <bdi dir="ltr" className="value-ltr">
                    {percent}%
                  </bdi>
                </>
              )}
            </p>
          </div>
        )}
        {status.phase === "ready" && <p>{t.ready}</p>}
        {pending && <p role="status">{t.closing}</p>}
        {(status.phase === "ready" || status.phase === "available") && <p className="text-sm text-ink-muted">{t.installNote}</p>}
      </div>
    </Dialog>
  );
}
