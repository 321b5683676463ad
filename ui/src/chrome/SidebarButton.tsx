/**
 * A button of the sidebar's foot and head: an icon with its label in the
 * full sidebar, the icon alone (the label as accessible name and tooltip)
 * in the rail. Extra content (a badge) sits at the inline end.
 */
import { forwardRef } from "react";
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { closedTooltip } from "../components/Button";

export interface SidebarButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  compact: boolean;
  icon: ReactNode;
  label: string;
  /** The accessible name when it differs from the label. */
  accessibleLabel?: string;
  extra?: ReactNode;
}

export const SidebarButton = forwardRef<HTMLButtonElement, SidebarButtonProps>(function SidebarButton(
  { compact, icon, label, accessibleLabel, extra, className = "", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      aria-label={accessibleLabel ?? (compact ? label : undefined)}
      title={compact ? closedTooltip(label, rest["aria-expanded"]) : undefined}
      className={`relative flex h-10 items-center gap-3 rounded-md text-ink hover:bg-surface-sunken/70 ${compact ? "w-12 justify-center" : "w-full px-3"} ${className}`}
      {...rest}
    >
      {icon}
      {!compact && <span className="min-w-0 flex-1 truncate text-start">{label}</span>}
      {extra}
    </button>
  );
});
