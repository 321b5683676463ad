/**
 * Buttons in four variants and three sizes. An icon-only button carries its
 * label as accessible name and tooltip (but while the menu or popup it
 * opens is open: the tooltip would stand over its first item); an icon may
 * be mirrored right to left.
 */
import { forwardRef } from "react";
import type { ButtonHTMLAttributes, ReactNode } from "react";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "small" | "medium" | "large";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: ReactNode;
  mirrorIcon?: boolean;
  iconOnly?: boolean;
  label?: string;
}

const variants: Record<ButtonVariant, string> = {
  primary: "bg-accent text-accent-ink hover:bg-accent/90 border-transparent",
  secondary: "bg-surface-raised text-ink border-line hover:bg-surface-sunken",
  ghost: "bg-transparent text-ink border-transparent hover:bg-surface-sunken",
  danger: "bg-danger text-ink-inverse border-transparent hover:bg-danger/90",
};
const sizes: Record<ButtonSize, string> = {
  small: "h-8 px-3 text-sm gap-1.5",
  medium: "h-10 px-4 text-sm gap-2",
  large: "h-12 px-6 text-base gap-2",
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "medium", icon, mirrorIcon = false, iconOnly = false, label, className = "", children, type = "button", ...rest },
  ref,
) {
  const iconNode = icon ? (
    <span aria-hidden="true" className={`inline-flex ${mirrorIcon ? "rtl:-scale-x-100" : ""}`}>
      {icon}
    </span>
  ) : null;
  return (
    <button
      ref={ref}
      type={type}
      aria-label={iconOnly ? label : undefined}
      title={iconOnly ? closedTooltip(label, rest["aria-expanded"]) : undefined}
      className={`inline-flex items-center justify-center rounded-md border font-medium transition-colors duration-fast focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent disabled:cursor-not-allowed disabled:opacity-50 ${variants[variant]} ${iconOnly ? sizes[size].replace(/px-\d+/, "w-10 px-0") : sizes[size]} ${className}`}
      {...rest}
    >
      {iconNode}
      {!iconOnly && children}
    </button>
  );
});

/** The hover text of a button that names itself by `label` only: none while
 * the popup it controls is open (`aria-expanded`). */
export function closedTooltip(label: string | undefined, expanded: ButtonHTMLAttributes<HTMLButtonElement>["aria-expanded"]): string | undefined {
  return expanded === true || expanded === "true" ? undefined : label;
}

export function LinkButton({ className = "", type = "button", ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type={type}
      className={`text-sm font-medium text-accent underline-offset-4 hover:underline disabled:cursor-not-allowed disabled:opacity-50 ${className}`}
      {...rest}
    />
  );
}
