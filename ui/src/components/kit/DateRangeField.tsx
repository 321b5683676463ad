/**
 * The date-range field of the committed-data filters: a button that shows
 * the range and opens a popup with quick ranges (on wide screens), two
 * typed bounds and a calendar on which two picks make the range. The popup
 * works on its own copy of the bounds, taken when it opens; a typed bound is
 * sent when its input is left or on Enter, with the other bound as it was.
 * The caller's message about the bounds (an invalid date, a reversed range)
 * also stands inside the open popup, which covers the caller's own copy of
 * it under the field.
 */
import * as Popover from "@radix-ui/react-popover";
import { useEffect, useId, useRef, useState } from "react";
import { Calendar } from "../Calendar";
import { compareDates, sameDay } from "../calendarLogic";
import { CalendarDate, formatDate } from "../format";
import { IconCalendar, IconClose } from "../icons";
import { Dictionary, useTexts } from "../../shell/texts";
import { boundDay, DateFormat, pickedBound, PresetName, PRESETS, presetDays } from "./dateBounds";

const texts: Dictionary<{
  from: string;
  to: string;
  anyDate: string;
  dates: string;
  clear: string;
  quickRanges: string;
  fromDate: string;
  toDate: string;
  pickFirst: string;
  pickLast: string;
  presets: Record<PresetName, string>;
}> = {
  en: {
    from: "From",
    to: "To",
    anyDate: "Any date",
    dates: "Dates",
    clear: "Clear dates",
    quickRanges: "Quick ranges",
    fromDate: "From date",
    toDate: "To date",
    pickFirst: "Pick the first day",
    pickLast: "Pick the last day",
    presets: { today: "Today", last7: "Last 7 days", thisMonth: "This month", lastMonth: "Last month", any: "Any date" },
  },
  ar: {
    from: "من",
    to: "إلى",
    anyDate: "كل التواريخ",
    dates: "الفترة",
    clear: "مسح الفترة",
    quickRanges: "فترات جاهزة",
    fromDate: "من تاريخ",
    toDate: "إلى تاريخ",
    pickFirst: "اختر يوم البداية",
    pickLast: "اختر يوم النهاية",
    presets: { today: "اليوم", last7: "آخر 7 أيام", thisMonth: "هذا الشهر", lastMonth: "الشهر الماضي", any: "كل التواريخ" },
  },
};

export const RANGE_APPLY_DELAY_MS = 280;

export interface DateRangeFieldProps {
  from: string;
  to: string;
  onChange: (from: string, to: string) => void;
  withTime?: boolean;
  format?: DateFormat;
  label?: string;
  fromLabel?: string;
  toLabel?: string;
  invalid?: boolean;
  /** The id of a hint that describes the field. */
  describedBy?: string;
  /** What is wrong with the bounds sent, shown in the open popup too. The
   * caller announces it (its own copy is the alert): the popup's copy only
   * describes the inputs. */
  problem?: string | null;
}

function todayDate(): CalendarDate {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

export function DateRangeField({ from, to, onChange, withTime = false, format = "display", label, fromLabel, toLabel, invalid = false, describedBy, problem = null }: DateRangeFieldProps) {
  const t = useTexts(texts);
  const problemId = useId();
  const [open, setOpen] = useState(false);
  const [typedFrom, setTypedFrom] = useState(from);
  const [typedTo, setTypedTo] = useState(to);
  const [pickStart, setPickStart] = useState<CalendarDate | null>(null);
  const [hover, setHover] = useState<CalendarDate | null>(null);
  // The two picked days, shown until the range is applied.
  const [preview, setPreview] = useState<[CalendarDate, CalendarDate] | null>(null);
  const applyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (applyTimer.current !== null) clearTimeout(applyTimer.current);
  }, []);

  const fromDay = boundDay(from, "from");
  const toDay = boundDay(to, "to");
  // The calendar shows the month of the dates typed in its fields (the
  // start's, else the end's), as soon as one reads as a date.
  const typedDay = boundDay(typedFrom, "from") ?? boundDay(typedTo, "to");
  const shown = (text: string, day: CalendarDate | null) => (day ? formatDate(day) : text);
  const summary =
    from && to ? `${shown(from, fromDay)} – ${shown(to, toDay)}` : from ? `${t.from} ${shown(from, fromDay)}` : to ? `${t.to} ${shown(to, toDay)}` : t.anyDate;
  const fieldLabel = label ?? t.dates;
  const today = todayDate();
  const placeholder = format === "iso" ? "YYYY-MM-DD" : withTime ? "DD/MM/YYYY HH:MM" : "DD/MM/YYYY";

  const openChange = (next: boolean) => {
    if (next) {
      setTypedFrom(from);
      setTypedTo(to);
      setPickStart(null);
      setHover(null);
      setPreview(null);
    }
    setOpen(next);
  };

  const applyDays = (start: CalendarDate | null, end: CalendarDate | null) => {
    onChange(pickedBound(start, "from", format, withTime), pickedBound(end, "to", format, withTime));
  };

  const pick = (date: CalendarDate) => {
    if (pickStart === null) {
      setPickStart(date);
      return;
    }
    const [start, end] = compareDates(date, pickStart) < 0 ? [date, pickStart] : [pickStart, date];
    setPickStart(null);
    if (applyTimer.current !== null) clearTimeout(applyTimer.current);
    applyTimer.current = setTimeout(() => {
      applyTimer.current = null;
      applyDays(start, end);
      setOpen(false);
    }, RANGE_APPLY_DELAY_MS);
    setPreview([start, end]);
  };

  // While one day is picked, hovering another previews the range between them.
  let [rangeStart, rangeEnd] = [fromDay, toDay];
  if (preview) [rangeStart, rangeEnd] = preview;
  else if (pickStart) {
    const other = hover ?? pickStart;
    [rangeStart, rangeEnd] = compareDates(other, pickStart) < 0 ? [other, pickStart] : [pickStart, other];
  }

  const presetActive = (name: PresetName) => {
    const days = presetDays(name, today);
    if (name === "any") return from === "" && to === "";
    return sameDay(days.from, fromDay) && sameDay(days.to, toDay);
  };

  const sendTyped = (side: "from" | "to") => {
    if (side === "from" && typedFrom !== from) onChange(typedFrom, to);
    if (side === "to" && typedTo !== to) onChange(from, typedTo);
  };

  return (
    <div className="inline-flex items-center gap-1">
      <Popover.Root open={open} onOpenChange={openChange}>
        <Popover.Trigger
          aria-label={`${fieldLabel}: ${summary}`}
          aria-invalid={invalid || undefined}
          aria-describedby={describedBy}
          className={`inline-flex h-8 items-center gap-2 rounded-md border px-3 text-sm ${invalid ? "border-danger text-danger" : "border-line bg-surface-raised hover:bg-surface-sunken"}`}
        >
          <IconCalendar />
          <bdi dir="auto">{summary}</bdi>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content align="start" sideOffset={6} className="z-50 flex gap-4 rounded-md border border-line bg-surface-raised p-4 shadow-lg">
            <div className="hidden w-36 flex-col gap-1 md:flex">
              <p className="mb-1 text-xs font-medium text-ink-muted">{t.quickRanges}</p>
              {PRESETS.map((name) => (
                <button
                  key={name}
                  type="button"
                  aria-pressed={presetActive(name)}
                  onClick={() => {
                    const days = presetDays(name, today);
                    applyDays(days.from, days.to);
                    setOpen(false);
                  }}
                  className={`rounded px-2 py-1 text-start text-sm ${presetActive(name) ? "bg-accent-wash font-medium text-accent" : "hover:bg-surface-sunken"}`}
                >
                  {t.presets[name]}
                </button>
              ))}
            </div>
            <div className="space-y-3">
              <div className="flex gap-2">
                {(["from", "to"] as const).map((side) => (
                  <label key={side} className="flex-1 text-xs text-ink-muted">
                    {side === "from" ? (fromLabel ?? t.fromDate) : (toLabel ?? t.toDate)}
                    <input
                      dir="ltr"
                      inputMode="numeric"
                      aria-invalid={problem !== null || undefined}
                      aria-describedby={problem !== null ? problemId : undefined}
                      placeholder={placeholder}
                      value={side === "from" ? typedFrom : typedTo}
                      onChange={(event) => (side === "from" ? setTypedFrom(event.target.value) : setTypedTo(event.target.value))}
                      onBlur={() => sendTyped(side)}
                      onKeyDown={(event) => {
                        if (event.key === "Enter") {
                          event.preventDefault();
                          sendTyped(side);
                        }
                      }}
                      className="mt-1 block w-40 rounded-md border border-line bg-surface px-2 py-1.5 text-sm text-ink"
                    />
                  </label>
                ))}
              </div>
              {problem !== null && (
                <p id={problemId} className="max-w-[20.5rem] text-xs text-danger" data-date-problem="">
                  {problem}
                </p>
              )}
              <Calendar rangeStart={rangeStart} rangeEnd={rangeEnd} onSelect={pick} onHover={setHover} today={today} month={typedDay} />
              <p className="text-xs text-ink-muted" aria-live="polite">
                {pickStart === null ? t.pickFirst : t.pickLast}
              </p>
            </div>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {(from !== "" || to !== "") && (
        <button type="button" aria-label={t.clear} title={t.clear} onClick={() => onChange("", "")} className="rounded p-1 text-ink-muted hover:bg-surface-sunken">
          <IconClose />
        </button>
      )}
    </div>
  );
}
