/**
 * One month as six weeks of seven days, with keyboard moves on the focused
 * day, a mark on today, highlighted selection and range, and an optional
 * hover preview of a range's end. It opens on the selection (or the range's
 * start, else today); `month` names a day whose month to show instead, and
 * the calendar moves there whenever that day changes (a date being typed).
 */
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../shell/LanguageProvider";
import { useCommonTexts } from "./commonTexts";
import type { CalendarDate } from "./format";
import { IconChevronEnd, IconChevronStart } from "./icons";
import {
  ARABIC_DAYS_FULL,
  ARABIC_DAYS_SHORT,
  ARABIC_MONTHS,
  compareDates,
  ENGLISH_DAYS_FULL,
  ENGLISH_DAYS_SHORT,
  ENGLISH_MONTHS,
  monthGrid,
  moveByKey,
  sameDay,
} from "./calendarLogic";

export interface CalendarProps {
  selected?: CalendarDate | null;
  rangeStart?: CalendarDate | null;
  rangeEnd?: CalendarDate | null;
  onSelect: (date: CalendarDate) => void;
  onHover?: (date: CalendarDate | null) => void;
  today?: CalendarDate;
  /** A day to show the month of, followed as it changes. */
  month?: CalendarDate | null;
}

function todayDate(): CalendarDate {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

export function Calendar({ selected, rangeStart, rangeEnd, onSelect, onHover, today = todayDate(), month }: CalendarProps) {
  const { language, dir } = useLanguage();
  const t = useCommonTexts();
  const rtl = dir === "rtl";
  const weekStart = language === "ar" ? 6 : 0;
  const [focused, setFocused] = useState<CalendarDate>(month ?? selected ?? rangeStart ?? today);
  const [shown, setShown] = useState({ year: focused.year, month: focused.month });
  const wanted = month ? `${month.year}-${month.month}-${month.day}` : null;
  useEffect(() => {
    if (!month) return;
    setFocused(month);
    setShown({ year: month.year, month: month.month });
  }, [wanted]);
  const [moveFocus, setMoveFocus] = useState(false);
  const grid = monthGrid(shown.year, shown.month, weekStart);
  const gridRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!moveFocus) return;
    gridRef.current?.querySelector<HTMLButtonElement>("[data-focused='true']")?.focus();
    setMoveFocus(false);
  }, [moveFocus, focused]);

  const months = language === "ar" ? ARABIC_MONTHS : ENGLISH_MONTHS;
  const shortDays = language === "ar" ? ARABIC_DAYS_SHORT : ENGLISH_DAYS_SHORT;
  const fullDays = language === "ar" ? ARABIC_DAYS_FULL : ENGLISH_DAYS_FULL;
  const headings = Array.from({ length: 7 }, (_, i) => (weekStart + i) % 7);

  const changeMonth = (delta: number) => {
    const index = shown.year * 12 + shown.month - 1 + delta;
    setShown({ year: Math.floor(index / 12), month: (index % 12) + 1 });
  };

  const inRange = (date: CalendarDate) =>
    !!rangeStart && !!rangeEnd && compareDates(date, rangeStart) >= 0 && compareDates(date, rangeEnd) <= 0;

  return (
    <div className="w-72 select-none">
      <div className="mb-2 flex items-center justify-between">
        <button type="button" aria-label={t.previousMonth} title={t.previousMonth} className="rounded p-1 hover:bg-surface-sunken" onClick={() => changeMonth(-1)}>
          <span className="inline-flex rtl:-scale-x-100">
            <IconChevronStart />
          </span>
        </button>
        <span className="font-medium" aria-live="polite" data-calendar-month={`${shown.year}-${shown.month}`}>
          {months[shown.month - 1]} <bdi className="value-ltr">{shown.year}</bdi>
        </span>
        <button type="button" aria-label={t.nextMonth} title={t.nextMonth} className="rounded p-1 hover:bg-surface-sunken" onClick={() => changeMonth(1)}>
          <span className="inline-flex rtl:-scale-x-100">
            <IconChevronEnd />
          </span>
        </button>
      </div>
      <div role="grid" ref={gridRef} className="grid grid-cols-7 gap-0.5 text-center text-sm" onMouseLeave={() => onHover?.(null)}>
        {headings.map((day) => (
          <div key={day} role="columnheader" aria-label={fullDays[day]} className="py-1 text-xs text-ink-muted">
            {shortDays[day]}
          </div>
        ))}
        {grid.map((date) => {
          const isFocused = sameDay(date, focused);
          const isToday = sameDay(date, today);
          const isSelected = sameDay(date, selected) || sameDay(date, rangeStart) || sameDay(date, rangeEnd);
          const outside = date.month !== shown.month;
          const label = `${fullDays[new Date(Date.UTC(date.year, date.month - 1, date.day)).getUTCDay()]} ${date.day} ${months[date.month - 1]} ${date.year}${isToday ? ` (${t.today})` : ""}`;
          return (
            <button
              key={`${date.year}-${date.month}-${date.day}`}
              type="button"
              role="gridcell"
              aria-label={label}
              aria-selected={isSelected}
              data-focused={isFocused}
              tabIndex={isFocused ? 0 : -1}
              onClick={() => {
                setFocused(date);
                onSelect(date);
              }}
              onMouseEnter={() => onHover?.(date)}
              onKeyDown={(event) => {
                const next = moveByKey(focused, event.key, event.shiftKey, rtl, weekStart);
                if (!next) return;
                event.preventDefault();
                setFocused(next);
                setShown({ year: next.year, month: next.month });
                setMoveFocus(true);
              }}
              className={`value-ltr h-9 rounded ${outside ? "text-ink-muted/60" : ""} ${isSelected ? "bg-accent text-accent-ink" : inRange(date) ? "bg-accent-wash" : "hover:bg-surface-sunken"} ${isToday ? "font-bold underline underline-offset-4" : ""}`}
            >
              {date.day}
            </button>
          );
        })}
      </div>
    </div>
  );
}
