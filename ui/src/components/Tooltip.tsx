/**
 * The interface's tooltip: a short label beside its control, shown on hover
 * and on keyboard focus, drawn by the page itself. It closes when the
 * control is pressed or activated, when the focus or the pointer leaves it
 * and on Escape, and it goes with its control: a link that leads to another
 * page takes its tooltip with it. A control leading elsewhere takes this
 * tooltip, not the browser's own `title` one, which the desktop window keeps
 * drawn where it was until the pointer moves, over the page the link opened.
 */
import * as RadixTooltip from "@radix-ui/react-tooltip";
import type { ReactElement, ReactNode } from "react";
import { useLanguage } from "../shell/LanguageProvider";

export function Tooltip({ label, side, children }: { label: ReactNode; side?: "inline-end" | "block-end"; children: ReactElement }) {
  const { dir } = useLanguage();
  const placement = side === "inline-end" ? (dir === "rtl" ? "left" : "right") : "bottom";
  return (
    <RadixTooltip.Root>
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content side={placement} sideOffset={6} className="z-50 max-w-sm rounded bg-ink px-2 py-1 text-xs text-ink-inverse" data-tooltip="">
          {label}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}
