/**
 * How values are written for display: counts, amounts, phone numbers,
 * timestamps, hidden characters, file names with a Latin extension, and the
 * reading and writing of typed dates. Pure functions; digits are always Latin.
 */

const countFormat = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

/** A count with en-US grouping; null for a missing value (shown as a dash). */
export function formatCount(value: number | null | undefined): string | null {
  if (value === null || value === undefined || !Number.isFinite(value)) return null;
  return countFormat.format(value);
}

const AMOUNT = /^([+-]?)([\d,]+)(?:\.(\d+))?$/;

/** Pads the fraction to at least two digits when the text is a plain amount,
 * and groups an ungrouped integer part the en-US way ("125215.2" gives
 * "125,215.20"), so that every amount reads alike; any other text is
 * returned as given. */
export function normalizeAmount(text: string): string {
  const trimmed = text.trim();
  const match = AMOUNT.exec(trimmed);
  if (!match || !/\d/.test(match[2] ?? "")) return text;
  const [, sign = "", integer = "", fraction = ""] = match;
  const grouped = /^\d+$/.test(integer) ? integer.replace(/\B(?=(\d{3})+(?!\d))/g, ",") : integer;
  return `${sign}${grouped}.${fraction.padEnd(2, "0")}`;
}

/** An amount stored as a decimal text of minor units (two decimals), as
 * the amount text of the display: "123456" gives "1,234.56", "-5" gives
 * "-0.05". Any other text is returned as given. */
export function minorUnitsAmount(minor: string): string {
  const match = /^(-?)(\d+)$/.exec(minor);
  if (!match) return minor;
  const [, sign = "", digits = ""] = match;
  const padded = digits.replace(/^0+(?=\d)/, "").padStart(3, "0");
  const integer = padded.slice(0, -2).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return `${sign}${integer}.${padded.slice(-2)}`;
}

/** Parts of the large-figure form, or null when the normalised text is not
 * an optional minus, digits and commas, a point and at least two digits. */
export function largeAmountParts(normalized: string): { integer: string; fraction: string } | null {
  const match = /^(-?[\d,]+)\.(\d{2,})$/.exec(normalized);
  return match ? { integer: match[1] ?? "", fraction: match[2] ?? "" } : null;
}

const PHONE_PREFIXES = ["+970", "+972", "00970", "00972", "970", "972", "0"];

/** "0" and nine digits for a local number written with any usual prefix or
 * punctuation; otherwise the original text unchanged. */
export function normalizePhone(text: string): string {
  const compact = text.replace(/[\s()\-./]/g, "");
  for (const prefix of PHONE_PREFIXES) {
    if (compact.startsWith(prefix)) {
      const rest = compact.slice(prefix.length);
      if (/^\d{9}$/.test(rest)) return `0${rest}`;
    }
  }
  return text;
}

const TIMESTAMP = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::\d{2}(?:[.,]\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?$/;

/** "DD/MM/YYYY HH:MM" for a timestamp text (the offset is not applied);
 * any other text as given. */
export function convertTimestamp(text: string): string {
  const match = TIMESTAMP.exec(text.trim());
  if (!match) return text;
  const [, year, month, day, hour, minute] = match as unknown as [string, string, string, string, string, string];
  const m = Number(month);
  const d = Number(day);
  if (m < 1 || m > 12 || d < 1 || d > 31 || Number(hour) > 23 || Number(minute) > 59) return text;
  return `${day}/${month}/${year} ${hour}:${minute}`;
}

export function isHiddenCodePoint(cp: number): boolean {
  return (
    (cp >= 0x0000 && cp <= 0x0008) ||
    cp === 0x000b ||
    cp === 0x000c ||
    (cp >= 0x000e && cp <= 0x001f) ||
    (cp >= 0x007f && cp <= 0x009f) ||
    cp === 0x00ad ||
    cp === 0x061c ||
    (cp >= 0x200b && cp <= 0x200f) ||
    (cp >= 0x202a && cp <= 0x202e) ||
    (cp >= 0x2060 && cp <= 0x2064) ||
    (cp >= 0x2066 && cp <= 0x2069) ||
    cp === 0xfeff
  );
}

export type TextPiece = { kind: "text"; text: string } | { kind: "hidden"; token: string };

export function hiddenToken(cp: number): string {
  return `⟦U+${cp.toString(16).toUpperCase().padStart(4, "0")}⟧`;
}

/** Splits a text into plain runs and one token per hidden character. */
export function markHidden(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let run = "";
  for (const char of text) {
    const cp = char.codePointAt(0) ?? 0;
    if (isHiddenCodePoint(cp)) {
      if (run) pieces.push({ kind: "text", text: run });
      run = "";
      pieces.push({ kind: "hidden", token: hiddenToken(cp) });
    } else {
      run += char;
    }
  }
  if (run) pieces.push({ kind: "text", text: run });
  return pieces;
}

const RTL_LETTER = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/;
const LATIN_TAIL = /[\w.()\- ]*\.[A-Za-z0-9]+$/;
const EXTENSION = /^\.[A-Za-z0-9]+$/;

/** A file name whose right-to-left part is followed by a Latin tail ending in
 * an extension ("كشف المحفظة آذار 2024.xlsx", "كشف_أيار_final.xlsx") is split
 * so the tail can be isolated left to right and read as written. The blanks,
 * underscores and hyphens that join the tail to the head stay in the head,
 * where they keep their place between the two. A tail that is the extension
 * alone is not split off: the name's own direction keeps it, point and all,
 * at the name's end. A bracket the head opens stays with it: the split moves
 * past the bracket that closes it ("كشف (نسخة).xlsx" keeps "(نسخة)" whole),
 * since a pair cut in two is drawn mirrored and apart. */
export function splitFileName(name: string): { head: string; tail: string | null } {
  if (!RTL_LETTER.test(name)) return { head: name, tail: null };
  const match = LATIN_TAIL.exec(name);
  if (!match || match.index === 0) return { head: name, tail: null };
  let split = match.index;
  let open = 0;
  for (const char of name.slice(0, split)) {
    if (char === "(") open += 1;
    else if (char === ")" && open > 0) open -= 1;
  }
  for (let index = split; open > 0 && index < name.length; index += 1) {
    const char = name[index];
    if (char === "(") open += 1;
    else if (char === ")") {
      open -= 1;
      if (open === 0) split = index + 1;
    }
  }
  if (open > 0) return { head: name, tail: null };
  // The joining characters stay in the head.
  while (split < name.length && /[\s_\-]/.test(name[split] ?? "")) split += 1;
  const tail = name.slice(split);
  if (tail === "" || EXTENSION.test(tail) || !/^[\w.()\- ]*\.[A-Za-z0-9]+$/.test(tail)) return { head: name, tail: null };
  return { head: name.slice(0, split), tail };
}

export interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

export function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

export function isValidDate(date: CalendarDate): boolean {
  return (
    Number.isInteger(date.year) &&
    date.year >= 1 &&
    date.month >= 1 &&
    date.month <= 12 &&
    date.day >= 1 &&
    date.day <= daysInMonth(date.year, date.month)
  );
}

/** Reads a typed date: Arabic-Indic digits become Latin; the text must begin
 * with DD/MM/YYYY or YYYY-MM-DD and name a day that exists. */
export function parseTypedDate(text: string): CalendarDate | null {
  const latin = latinDigits(text.trim());
  let match = /^(\d{2})\/(\d{2})\/(\d{4})/.exec(latin);
  let date: CalendarDate | null = null;
  if (match) date = { day: Number(match[1]), month: Number(match[2]), year: Number(match[3]) };
  else if ((match = /^(\d{4})-(\d{2})-(\d{2})/.exec(latin))) date = { year: Number(match[1]), month: Number(match[2]), day: Number(match[3]) };
  return date && isValidDate(date) ? date : null;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatDate(date: CalendarDate, format: "display" | "iso" = "display", bound?: "start" | "end"): string {
  const text =
    format === "iso"
      ? `${String(date.year).padStart(4, "0")}-${pad2(date.month)}-${pad2(date.day)}`
      : `${pad2(date.day)}/${pad2(date.month)}/${String(date.year).padStart(4, "0")}`;
  if (bound === "start") return `${text} 00:00`;
  if (bound === "end") return `${text} 23:59`;
  return text;
}

/** Arabic-Indic (U+0660 to U+0669) and Eastern Arabic-Indic (U+06F0 to
 * U+06F9) digits as Latin digits, as an Arabic keyboard types them; every
 * other character is kept. */
export function latinDigits(text: string): string {
  return text.replace(/[\u0660-\u0669\u06F0-\u06F9]/g, (digit) => {
    const code = digit.codePointAt(0) ?? 0x0660;
    return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660);
  });
}

/** A phone the rules cannot use, for display: its raw text with only the
 * dashes removed, never turned into a local number (which would contradict
 * the reason it cannot be used). */
export function unusablePhone(text: string): string {
  return text.replace(/[-\u2010-\u2015\u2212]/g, "");
}
