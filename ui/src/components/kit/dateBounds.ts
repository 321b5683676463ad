/**
 * Date bounds of committed-data filters. A bound travels as the text
 * "DD/MM/YYYY HH:MM", or empty for no bound. Typed input is read day-first
 * (DD/MM/YYYY with an optional time) or ISO (YYYY-MM-DD with an optional
 * time and seconds, which are dropped), Arabic-Indic digits included; a
 * bound without a time takes 00:00 as a start and 23:59 as an end.
 */
import { addDays } from "../calendarLogic";
import { CalendarDate, daysInMonth, formatDate, isValidDate, latinDigits } from "../format";

export type BoundSide = "from" | "to";

export interface BoundParts extends CalendarDate {
  hour: number;
  minute: number;
}

export type EncodedBound = { kind: "empty"; text: "" } | { kind: "valid"; text: string; parts: BoundParts } | { kind: "invalid" };

const pad2 = (n: number) => String(n).padStart(2, "0");


function build(date: CalendarDate, hour: number | null, minute: number | null, side: BoundSide): EncodedBound {
  if (!isValidDate(date)) return { kind: "invalid" };
  const h = hour ?? (side === "from" ? 0 : 23);
  const m = minute ?? (side === "from" ? 0 : 59);
  if (h > 23 || m > 59) return { kind: "invalid" };
  const parts = { ...date, hour: h, minute: m };
  return { kind: "valid", text: `${formatDate(date)} ${pad2(h)}:${pad2(m)}`, parts };
}

const num = (text: string | undefined) => (text === undefined ? null : Number(text));

export function encodeBound(text: string, side: BoundSide): EncodedBound {
  const value = latinDigits(text.trim());
  if (value === "") return { kind: "empty", text: "" };
  let match = /^(\d{2})\/(\d{2})\/(\d{4})(?: ?(\d{2}):(\d{2}))?$/.exec(value);
  if (match) return build({ day: Number(match[1]), month: Number(match[2]), year: Number(match[3]) }, num(match[4]), num(match[5]), side);
  match = /^(\d{4})-(\d{2})-(\d{2})(?:[T ]?(\d{2}):(\d{2})(?::(\d{2}))?)?$/.exec(value);
  if (match) {
    if (match[6] !== undefined && Number(match[6]) > 59) return { kind: "invalid" };
    return build({ year: Number(match[1]), month: Number(match[2]), day: Number(match[3]) }, num(match[4]), num(match[5]), side);
  }
  return { kind: "invalid" };
}

export type RangeError = "from invalid" | "to invalid" | "range";

function compareParts(a: BoundParts, b: BoundParts): number {
  return a.year - b.year || a.month - b.month || a.day - b.day || a.hour - b.hour || a.minute - b.minute;
}

/** The first error of a pair of bounds, or null when the range is valid. */
export function rangeError(from: string, to: string): RangeError | null {
  const start = encodeBound(from, "from");
  if (start.kind === "invalid") return "from invalid";
  const end = encodeBound(to, "to");
  if (end.kind === "invalid") return "to invalid";
  if (start.kind === "valid" && end.kind === "valid" && compareParts(start.parts, end.parts) > 0) return "range";
  return null;
}

export type PresetName = "today" | "last7" | "thisMonth" | "lastMonth" | "any";
export const PRESETS: readonly PresetName[] = ["today", "last7", "thisMonth", "lastMonth", "any"];

/** The days a preset covers; null ends for "any date". */
export function presetDays(name: PresetName, today: CalendarDate): { from: CalendarDate | null; to: CalendarDate | null } {
  switch (name) {
    case "today":
      return { from: today, to: today };
    case "last7":
      return { from: addDays(today, -6), to: today };
    case "thisMonth":
      return { from: { ...today, day: 1 }, to: { ...today, day: daysInMonth(today.year, today.month) } };
    case "lastMonth": {
      const year = today.month === 1 ? today.year - 1 : today.year;
      const month = today.month === 1 ? 12 : today.month - 1;
      return { from: { year, month, day: 1 }, to: { year, month, day: daysInMonth(year, month) } };
    }
    case "any":
      return { from: null, to: null };
  }
}

export type DateFormat = "display" | "iso";

/** A picked day as the field sends it: day-first or ISO, with the bound's
 * time when the field carries times. */
export function pickedBound(date: CalendarDate | null, side: BoundSide, format: DateFormat, withTime: boolean): string {
  if (date === null) return "";
  return formatDate(date, format === "iso" ? "iso" : "display", withTime ? (side === "from" ? "start" : "end") : undefined);
}

/** The calendar day a bound text names, or null. */
export function boundDay(text: string, side: BoundSide): CalendarDate | null {
  const encoded = encodeBound(text, side);
  return encoded.kind === "valid" ? { year: encoded.parts.year, month: encoded.parts.month, day: encoded.parts.day } : null;
}
