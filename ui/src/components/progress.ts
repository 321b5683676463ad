/**
 * Progress figures: the fraction and percentage of a determinate bar, and a
 * throttle that lets the screen-reader announcement change at most once
 * every 2 s.
 */

export function progressFraction(done: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(1, Math.max(0, done / total));
}

export function progressPercent(done: number, total: number): number | null {
  const fraction = progressFraction(done, total);
  return fraction === null ? null : Math.floor(fraction * 100);
}

export function announcementText(label: string, done: number, total: number): string {
  const percent = progressPercent(done, total);
  return percent === null ? label : `${label} ${percent}%`;
}

export const ANNOUNCE_INTERVAL_MS = 2000;

/** Decides whether a new announcement may replace the last one at `now`. */
export class AnnouncementThrottle {
  private lastAt = Number.NEGATIVE_INFINITY;
  private lastText: string | null = null;

  offer(text: string, now: number): string | null {
    if (text === this.lastText) return null;
    if (now - this.lastAt < ANNOUNCE_INTERVAL_MS) return null;
    this.lastAt = now;
    this.lastText = text;
    return text;
  }
}
