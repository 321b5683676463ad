/** The progress bar: determinate with a total above 0, else indeterminate. */
import { useEffect, useRef, useState } from "react";
import { AnnouncementThrottle, announcementText, progressFraction, progressPercent } from "./progress";

export function ProgressBar({ label, done, total, announce = false }: { label: string; done: number; total: number; announce?: boolean }) {
  const fraction = progressFraction(done, total);
  const percent = progressPercent(done, total);
  const throttle = useRef(new AnnouncementThrottle());
  const [spoken, setSpoken] = useState("");
  const wanted = announcementText(label, done, total);
  useEffect(() => {
    if (!announce) return;
    const offered = throttle.current.offer(wanted, Date.now());
    if (offered !== null) {
      setSpoken(offered);
      return;
    }
    const timer = setTimeout(() => {
      const later = throttle.current.offer(wanted, Date.now());
      if (later !== null) setSpoken(later);
    }, 2000);
    return () => clearTimeout(timer);
  }, [announce, wanted]);
  return (
    <div>
      <div className="mb-1 flex justify-between text-sm">
        <span>{label}</span>
        {percent !== null && <bdi dir="ltr" className="value-ltr">{percent}%</bdi>}
      </div>
      <div
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        className="relative h-2 overflow-hidden rounded-full bg-surface-sunken"
      >
        {fraction === null ? (
          <div className="progress-indeterminate absolute inset-y-0 w-2/5 rounded-full bg-accent" />
        ) : (
          <div className="h-full rounded-full bg-accent transition-[width] duration-base" style={{ width: `${fraction * 100}%` }} />
        )}
      </div>
      {announce && (
        <span className="sr-only" aria-live="polite">
          {spoken}
        </span>
      )}
    </div>
  );
}

export function Placeholder({ className = "h-4 w-full", label }: { className?: string; label?: string }) {
  return <div aria-label={label} className={`animate-pulse rounded bg-surface-sunken ${className}`} />;
}
