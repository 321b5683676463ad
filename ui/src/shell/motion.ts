/**
 * The motion profile: "lite" on small devices (at most 4 GB of memory, or
 * between 1 and 4 processor threads), else "full". Written to the document
 * root while the open application is shown; the previous value comes back
 * when it goes.
 */
import { useEffect } from "react";

export type MotionProfile = "full" | "lite";

export function motionProfile(deviceMemory: number | undefined, threads: number | undefined): MotionProfile {
  if (deviceMemory !== undefined && deviceMemory <= 4) return "lite";
  if (threads !== undefined && threads >= 1 && threads <= 4) return "lite";
  return "full";
}

export const MOTION_DURATIONS: Record<MotionProfile, { instant: number; fast: number; base: number; slow: number; exit: number }> = {
  full: { instant: 90, fast: 150, base: 200, slow: 260, exit: 140 },
  lite: { instant: 60, fast: 100, base: 130, slow: 170, exit: 100 },
};

export function useMotionProfile(): void {
  useEffect(() => {
    const nav = navigator as Navigator & { deviceMemory?: number };
    const profile = motionProfile(nav.deviceMemory, nav.hardwareConcurrency);
    const root = document.documentElement;
    const previous = root.dataset.motion;
    root.dataset.motion = profile;
    return () => {
      if (previous === undefined) delete root.dataset.motion;
      else root.dataset.motion = previous;
    };
  }, []);
}
