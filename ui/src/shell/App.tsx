/**
 * The application's providers, outermost first. Everything below the
 * security gate exists only while the workspace is open with its recovery
 * kit confirmed, and is rebuilt when the gate's epoch changes.
 */
import * as Tooltip from "@radix-ui/react-tooltip";
import type { ReactNode } from "react";
import { CurrentAccountProvider } from "../accounts/CurrentAccountProvider";
import { QueryCacheProvider } from "../client/QueryCacheProvider";
import { ToastHost } from "../components/Toasts";
import { SecurityGate } from "../security/SecurityGate";
import { OperationsProvider } from "../operations/OperationsProvider";
import { SecurityProvider } from "../security/SecurityProvider";
import { UpdateProvider } from "../updates/UpdateProvider";
import { AppLayout } from "./AppLayout";
import { LanguageProvider } from "./LanguageProvider";
import { useMotionProfile } from "./motion";
import { RouterProvider } from "./RouterProvider";
import { ThemeProvider } from "./ThemeProvider";

function MotionProfile({ children }: { children: ReactNode }) {
  useMotionProfile();
  return <>{children}</>;
}

export function App({ children }: { children?: ReactNode }) {
  return (
    <LanguageProvider>
      <ThemeProvider>
        <Tooltip.Provider delayDuration={300}>
          <ToastHost>
            <UpdateProvider>
              <RouterProvider>
                <SecurityProvider>
                  <SecurityGate>
                    <QueryCacheProvider>
                      <CurrentAccountProvider>
                        <OperationsProvider>
                          <MotionProfile>
                            <AppLayout>{children}</AppLayout>
                          </MotionProfile>
                        </OperationsProvider>
                      </CurrentAccountProvider>
                    </QueryCacheProvider>
                  </SecurityGate>
                </SecurityProvider>
              </RouterProvider>
            </UpdateProvider>
          </ToastHost>
        </Tooltip.Provider>
      </ThemeProvider>
    </LanguageProvider>
  );
}
