/**
 * Hash routing: the parsed current route, re-read on every hash change, and
 * the two ways screens move: `navigate` (adds a history entry) and
 * `replaceRoute` (replaces the current one).
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { Area, buildRoute, parseRoute, Route } from "./route";

export interface RouterValue {
  route: Route;
  navigate: (area: Area, segments?: readonly string[]) => void;
  replaceRoute: (area: Area, segments?: readonly string[], params?: Record<string, string>) => void;
}

const RouterContext = createContext<RouterValue | null>(null);

export function RouterProvider({ children }: { children: ReactNode }) {
  const [route, setRoute] = useState(() => parseRoute(window.location.hash));
  useEffect(() => {
    const onChange = () => setRoute(parseRoute(window.location.hash));
    window.addEventListener("hashchange", onChange);
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  const navigate = useCallback((area: Area, segments: readonly string[] = []) => {
    window.location.hash = buildRoute(area, segments);
  }, []);
  const replaceRoute = useCallback((area: Area, segments: readonly string[] = [], params?: Record<string, string>) => {
    const url = new URL(window.location.href);
    url.hash = buildRoute(area, segments, params);
    window.history.replaceState(window.history.state, "", url);
    setRoute(parseRoute(url.hash));
  }, []);
  const value = useMemo(() => ({ route, navigate, replaceRoute }), [route, navigate, replaceRoute]);
  return <RouterContext.Provider value={value}>{children}</RouterContext.Provider>;
}

export function useRouter(): RouterValue {
  const value = useContext(RouterContext);
  if (!value) throw new Error("useRouter requires a RouterProvider");
  return value;
}

export function useOptionalRouter(): RouterValue | null {
  return useContext(RouterContext);
}
