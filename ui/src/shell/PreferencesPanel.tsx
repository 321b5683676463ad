/**
 * The preferences button at the foot of the sidebar (with the update dot)
 * and its panel: the theme switch, the language switch and the updates card.
 * Both switches are laid out left to right in either language.
 */
import * as Popover from "@radix-ui/react-popover";
import type { MouseEvent } from "react";
import { useTexts } from "./texts";
import type { Dictionary } from "./texts";
import { useLanguage } from "./LanguageProvider";
import { useTheme } from "./ThemeProvider";
import { updateTexts } from "../updates/texts";
import { UpdatesCard } from "../updates/UpdatesCard";
import { useOptionalUpdates } from "../updates/UpdateProvider";
import { showUpdateDot } from "../updates/updateStatus";

const texts: Dictionary<{ preferences: string; appearance: string; language: string; dark: string; english: string }> = {
  en: { preferences: "Preferences", appearance: "Appearance", language: "Language", dark: "Dark", english: "English" },
  ar: { preferences: "التفضيلات", appearance: "المظهر", language: "اللغة", dark: "داكن", english: "English" },
};

function Switch({ label, on, onToggle, ends }: { label: string; on: boolean; onToggle: (event: MouseEvent<HTMLButtonElement>) => void; ends?: [string, string] }) {
  return (
    <div dir="ltr" className="flex items-center gap-2">
      {ends && <span className="text-xs text-ink-muted">{ends[0]}</span>}
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        onClick={onToggle}
        className={`relative h-6 w-11 rounded-full transition-colors duration-fast ${on ? "bg-accent" : "bg-surface-sunken border border-line"}`}
      >
        <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-surface-raised shadow transition-[left] duration-fast ${on ? "left-[1.35rem]" : "left-0.5"}`} />
      </button>
      {ends && <span className="text-xs text-ink-muted">{ends[1]}</span>}
    </div>
  );
}

function IconSettings() {
  return (
    <svg aria-hidden="true" viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
    </svg>
  );
}

export function PreferencesButton({ compact }: { compact: boolean }) {
  const t = useTexts(texts);
  const u = useTexts(updateTexts);
  const { language, setLanguage, dir } = useLanguage();
  const { resolved, setPreference } = useTheme();
  const updates = useOptionalUpdates();
  const dot = updates ? showUpdateDot(updates.state, updates.dismissed) : false;
  return (
    <Popover.Root>
      <Popover.Trigger
        aria-label={compact ? t.preferences : undefined}
        className={`relative flex h-10 items-center gap-3 rounded-md text-ink hover:bg-surface-sunken/70 ${compact ? "w-12 justify-center" : "w-full px-3"}`}
      >
        <IconSettings />
        {!compact && <span>{t.preferences}</span>}
        {dot && (
          <span className="absolute end-2 top-2 h-2.5 w-2.5 rounded-full bg-accent" data-update-dot="">
            <span className="sr-only">{u.dot}</span>
          </span>
        )}
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content side={dir === "rtl" ? "left" : "right"} align="end" sideOffset={8} className="z-50 w-80 space-y-4 rounded-lg border border-line bg-surface-raised p-4 shadow-xl">
          <h2 className="text-base font-semibold">{t.preferences}</h2>
          <div className="flex items-center justify-between">
            <span className="text-sm">{t.appearance}</span>
            <Switch
              label={t.dark}
              on={resolved === "dark"}
              onToggle={(event) => {
                const box = event.currentTarget.getBoundingClientRect();
                setPreference(resolved === "dark" ? "light" : "dark", { x: box.left + box.width / 2, y: box.top + box.height / 2 });
              }}
            />
          </div>
          <div className="flex items-center justify-between">
            <span className="text-sm">{t.language}</span>
            <Switch label={t.english} on={language === "en"} onToggle={() => setLanguage(language === "en" ? "ar" : "en")} ends={["ع", "EN"]} />
          </div>
          <UpdatesCard />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
