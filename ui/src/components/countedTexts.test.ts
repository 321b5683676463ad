/// <reference types="vite/client" />
/**
 * Every counted text of the interface, walked with 0, 1, 2, 3, 11, 100, 103,
 * 111 and 1,000 in both languages, and a scan of the sources for a count
 * written straight before an Arabic word.
 *
 * Arabic takes one of six forms by the count (components/plural.ts): one
 * and two are said by the noun alone (no digit), 3 to 10 take the plural
 * after the number, 11 to 99 the accusative singular (with its tanween
 * alif where the noun takes one, «11 رقمًا») and 100 to 102 the genitive
 * singular («100 رقم»), by the last two digits (103 as 3, 111 as 11, 1,000
 * as 100); 0 reads as 100 does. The walk does not restate the words of each
 * text: it checks that the count is written where it must be and nowhere
 * else, that no digit stands before the words of one or two, that the
 * counts of a form read alike and the forms unlike, that no tanween alif
 * follows a count whose last two digits are 00 to 02, and that 11 reads as
 * 100 but for the tanween alif (spelled «ًا», the fathatan before the alif). A unit (the words beside a figure shown
 * on its own in large type) never writes the count, and its one and two
 * say the count alone (the figure is then left out); its forms follow the
 * same rule. English tells one from every other count.
 *
 * The walk covers the texts listed here; the scan keeps new ones from
 * bypassing the forms: outside `arabicCount`, a placeholder or a formatted
 * count followed by an Arabic word is a count written before a noun in a
 * single form, unless the word is one that does not change with the count.
 */
import { createElement, Fragment } from "react";
import type { ReactNode } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

const shown = vi.hoisted(() => ({ language: "ar" as "ar" | "en" }));

vi.mock("../shell/LanguageProvider", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../shell/LanguageProvider")>()),
  useLanguage: () => ({ language: shown.language, dir: shown.language === "ar" ? "rtl" : "ltr", setLanguage: () => undefined, base: {} }),
}));

import { useAccountTexts } from "../accounts/texts";
import { useActivityTexts } from "../activity/activityTexts";
import { useChromeTexts } from "../chrome/chromeTexts";
import { holderPhrase, sameNamePhrase } from "../conflicts/keyReview";
import { useChangeTexts } from "../contacts/changes/changeTexts";
import { nameTooLongText } from "../contacts/changes/NameLimit";
import { useContactTexts } from "../contacts/texts";
import { contactReviewTexts } from "../imports/ContactScreens";
import { useContactTexts as useCardTexts } from "../imports/contactTexts";
import { placesText } from "../imports/findingTexts";
import { HiddenCount } from "../imports/history/DeletionDialog";
import { useHistoryTexts } from "../imports/history/historyTexts";
import { useReviewTexts } from "../imports/reviewTexts";
import { CountTiles } from "../imports/parts";
import { AttentionCard } from "../overview/OverviewPage";
import { importBadge } from "../overview/overviewRules";
import { useOverviewTexts } from "../overview/texts";
import { securityMessage } from "../security/securityErrors";
import { securityTexts } from "../security/texts";
import { moreNoticesText } from "../shell/banners";
import type { Language } from "../shell/preferences";
import { fill, useTexts } from "../shell/texts";
import { useStatementTexts } from "../statements/texts";
import { useTransactionTexts } from "../transactions/texts";
import { formatCount } from "./format";
import { unitText } from "./units";

// ----- the walk -----

const COUNTS = [0, 1, 2, 3, 11, 100, 103, 111, 1000] as const;
type Walked = (typeof COUNTS)[number];

/** A counted text as the page shows it, for a count in a language. */
type Render = (count: number, language: Language) => ReactNode;

interface Counted {
  area: string;
  name: string;
  render: Render;
  /** The words beside a figure: they never write the count. */
  unit?: boolean;
  /** Never shown for 0 (its count is at least one). */
  noZero?: boolean;
}

const n = (count: number) => formatCount(count) ?? String(count);

/** Reads texts in a language, as the screens' hooks do. */
function inLanguage<T>(language: Language, read: () => T): T {
  shown.language = language;
  return read();
}

/** The text a node shows, without the isolates around its numbers. */
function plain(node: ReactNode): string {
  const html = typeof node === "string" ? node : renderToStaticMarkup(createElement(Fragment, null, node));
  return html
    .replace(/<[^>]*>/g, "")
    .replace(/&amp;/g, "&")
    .replace(/[\u2066-\u2069\u200e\u200f\u061c]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

const COUNTED: Counted[] = [
  { area: "accounts", name: "movements", render: (c, l) => fill(inLanguage(l, useAccountTexts).movements(c), { count: n(c) }) },
  { area: "activity", name: "members", render: (c, l) => inLanguage(l, useActivityTexts).members(c) },
  { area: "chrome", name: "phones", render: (c, l) => inLanguage(l, useChromeTexts).phones(c) },
  { area: "conflicts", name: "holderPhrase", render: (c, l) => holderPhrase(c, l) },
  { area: "conflicts", name: "sameNamePhrase", render: (c, l) => sameNamePhrase(c, l) },
  { area: "contacts", name: "listCount", render: (c, l) => fill(inLanguage(l, useContactTexts).listCount(c), { n: n(c) }) },
  { area: "contacts", name: "selectionCount", render: (c, l) => fill(inLanguage(l, useContactTexts).selectionCount(c), { n: n(c) }) },
  { area: "contacts", name: "numbersCount", render: (c, l) => fill(inLanguage(l, useContactTexts).numbersCount(c), { n: n(c) }) },
  { area: "contacts", name: "holders", render: (c, l) => fill(inLanguage(l, useContactTexts).holders(c), { n: n(c) }) },
  { area: "contacts", name: "sharedHolders", render: (c, l) => fill(inLanguage(l, useChangeTexts).sharedHolders(c), { count: n(c) }) },
  { area: "contacts", name: "linkedOne", render: (c, l) => fill(inLanguage(l, useChangeTexts).linkedOne(c), { transactions: n(c) }) },
  { area: "contacts", name: "linkedMany contacts", render: (c, l) => fill(inLanguage(l, useChangeTexts).linkedMany(c, 5), { contacts: n(c), transactions: "5" }) },
  { area: "contacts", name: "linkedMany transactions", render: (c, l) => fill(inLanguage(l, useChangeTexts).linkedMany(5, c), { contacts: "5", transactions: n(c) }) },
  { area: "contacts", name: "name length", render: (c, l) => nameTooLongText(l, c, 500) },
  { area: "contacts", name: "name limit", render: (c, l) => nameTooLongText(l, 700, c) },
  { area: "imports", name: "findingsCount", render: (c, l) => inLanguage(l, useReviewTexts).findingsCount(c, n(c)) },
  { area: "imports", name: "shortfall", render: (c, l) => inLanguage(l, useReviewTexts).shortfall("7", c, n(c)) },
  { area: "imports", name: "placesText", render: (c, l) => placesText(c, l) },
  { area: "imports", name: "sameNameCount", render: (c, l) => inLanguage(l, useCardTexts).sameNameCount(n(c), c) },
  { area: "imports", name: "removed contacts", render: (c, l) => fill(inLanguage(l, () => useTexts(contactReviewTexts)).removed(c), { n: n(c) }) },
  { area: "imports", name: "contact review unit", unit: true, render: (c, l) => inLanguage(l, () => useTexts(contactReviewTexts)).unit(c) },
  { area: "imports", name: "history imports", render: (c, l) => inLanguage(l, useHistoryTexts).imports(c) },
  { area: "imports", name: "history findingCount", render: (c, l) => inLanguage(l, useHistoryTexts).findingCount(c) },
  { area: "imports", name: "deletion leave", unit: true, render: (c, l) => inLanguage(l, useHistoryTexts).leave(c) },
  { area: "imports", name: "deletion stay", render: (c, l) => fill(inLanguage(l, useHistoryTexts).stay(c), { n: n(c) }) },
  { area: "imports", name: "deletion notes", render: (c, l) => fill(inLanguage(l, useHistoryTexts).notes(c), { n: n(c) }) },
  { area: "imports", name: "deletion decisions", render: (c, l) => fill(inLanguage(l, useHistoryTexts).decisions(c), { n: n(c) }) },
  { area: "imports", name: "deletion kept more", noZero: true, render: (c, l) => fill(inLanguage(l, useHistoryTexts).keptMore(c), { n: n(c) }) },
  { area: "imports", name: "history repeated", noZero: true, render: (c, l) => inLanguage(l, useHistoryTexts).repeated(c) },
  { area: "overview", name: "movements", render: (c, l) => fill(inLanguage(l, useOverviewTexts).movements(c), { count: n(c) }) },
  { area: "overview", name: "trendNote", render: (c, l) => fill(inLanguage(l, useOverviewTexts).trendNote(c), { n: n(c), date: "DD/MM/YYYY" }) },
  ...(["number", "transaction", "contact"] as const).map((kind): Counted => ({ area: "components", name: `${kind} unit`, unit: true, render: (c, l) => unitText(kind, c, l) })),
  ...(["TransactionsXlsx", "ContactsVcf"] as const).map(
    (source_kind): Counted => ({
      area: "overview",
      name: `importBadge ${source_kind}`,
      noZero: true,
      render: (c, l) => {
        const row = { import_id: 1, file_name: "f", source_kind, committed_at: "", new_transactions: c, new_contacts: c };
        const badge = importBadge(row, l);
        return badge.kind === "added" ? [badge.count, badge.word].filter((part) => part !== null).join(" ") : "";
      },
    }),
  ),
  { area: "security", name: "THROTTLED", noZero: true, render: (c, l) => securityMessage({ code: "THROTTLED", retry_after_ms: c * 1000 }, l) },
  { area: "security", name: "migrationRowsCount", render: (c, l) => fill(securityTexts[l].migrationRowsCount(c), { done: "7", total: n(c) }) },
  { area: "shell", name: "moreNoticesText", render: (c, l) => moreNoticesText(l, c) },
  { area: "statements", name: "transactions", render: (c, l) => inLanguage(l, useStatementTexts).transactions(c) },
  { area: "statements", name: "present", render: (c, l) => inLanguage(l, useStatementTexts).present(c) },
  { area: "transactions", name: "bulkSummary", render: (c, l) => inLanguage(l, useTransactionTexts).bulkSummary(n(c), c) },
  { area: "transactions", name: "bulkDone", render: (c, l) => inLanguage(l, useTransactionTexts).bulkDone(n(c), c) },
];

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
/** The count as a number of its own in the text (not a part of another). */
const countToken = (count: number) => new RegExp(`(?<![\\d,.])${escapeRegExp(n(count))}(?![\\d,.])`, "g");
const writes = (text: string, count: number) => countToken(count).test(text);
/** The text with its count replaced by "#": the form, whatever the count. */
const form = (text: string, count: number) => text.replace(countToken(count), "#");

/** A tanween alif, as written after the letter it follows or before it. */
const TANWEEN_ALIF = /\u064B\u0627|\u0627\u064B/;
const WORD = /[\u0621-\u0652\u0670-\u06D3]+/gu;
/** The two words after each "#" of a form: the counted noun and the
 * adjective that agrees with it. */
const countedWords = (shown: string) => [...shown.matchAll(/#\s*([^#]*)/g)].flatMap((m) => (m[1] ?? "").match(WORD)?.slice(0, 2) ?? []);
/** A form with the tanween alif of its counted words dropped. */
const withoutTanween = (shown: string) =>
  shown.replace(/#(\s*)([^#]*)/g, (_, space: string, rest: string) => {
    let left = 2;
    return `#${space}${rest.replace(WORD, (word) => (left-- > 0 ? word.replace(new RegExp(TANWEEN_ALIF.source, "g"), "") : word))}`;
  });
/** A digit, then "واحد"/"واحدة", alone or after the noun. */
const DIGIT_BEFORE_ONE = /\d[\s\u00a0]*(?:[\u0621-\u0652]+\s+)?واحد/u;

describe("every counted text takes the form of its count", () => {
  it.each(COUNTED.map((entry) => [`${entry.area}: ${entry.name}`, entry] as const))("%s", (_, { render, unit, noZero }) => {
    const walked = (counts: readonly Walked[]) => counts.filter((c) => !(noZero && c === 0));
    const ar = Object.fromEntries(walked(COUNTS).map((c) => [c, plain(render(c, "ar"))])) as Record<Walked, string>;
    const en = Object.fromEntries(walked(COUNTS).map((c) => [c, plain(render(c, "en"))])) as Record<Walked, string>;
    const arForm = (c: Walked) => form(ar[c], c);
    const enForm = (c: Walked) => form(en[c], c);

    // One and two are said by the words alone, and no digit stands before
    // them; a unit never writes its count.
    for (const c of walked(unit ? COUNTS : [1, 2])) expect(writes(ar[c], c), `Arabic for ${c}: ${ar[c]}`).toBe(false);
    if (!unit) for (const c of walked([0, 3, 11, 100, 103, 111, 1000])) expect(writes(ar[c], c), `Arabic for ${c}: ${ar[c]}`).toBe(true);
    for (const c of walked(COUNTS)) expect(ar[c], `Arabic for ${c}`).not.toMatch(DIGIT_BEFORE_ONE);
    // The counts of one form read alike: 103 as 3, 111 as 11, 1,000 and 0 as 100.
    expect(arForm(103), "Arabic for 103 and for 3").toBe(arForm(3));
    expect(arForm(111), "Arabic for 111 and for 11").toBe(arForm(11));
    expect(arForm(1000), "Arabic for 1,000 and for 100").toBe(arForm(100));
    if (!noZero) expect(arForm(0), "Arabic for 0 and for 100").toBe(arForm(100));
    // After 100 (and 0, 1,000) the genitive: no tanween alif on the counted
    // noun; after 11 the accusative, which differs from it by that alif only.
    for (const c of walked([0, 100, 1000])) {
      const words = unit ? (ar[c].match(WORD)?.slice(0, 2) ?? []) : countedWords(arForm(c));
      for (const word of words) expect(word, `Arabic for ${c}: ${ar[c]}`).not.toMatch(TANWEEN_ALIF);
    }
    const lead = (text: string) => (unit ? `# ${text}` : text);
    expect(withoutTanween(lead(arForm(11))), `Arabic for 11 (${ar[11]}) and for 100 (${ar[100]})`).toBe(lead(arForm(100)));
    // The accusative's tanween alif is spelled one way: the fathatan on the
    // letter before the alif («رقمًا»), never on the alif after it (as the
    // check of every source below holds for every text).
    for (const word of countedWords(lead(arForm(11)))) expect(word, `Arabic for 11: ${ar[11]}`).not.toMatch(/\u0627\u064B/);
    // One, two, the plural and the accusative are each a form of their own.
    const forms = [ar[1], ar[2], arForm(3), arForm(11)];
    expect(new Set(forms).size, `Arabic forms: ${forms.join(" | ")}`).toBe(4);

    // English: one, and every other count alike.
    if (!unit) for (const c of walked([0, 2, 3, 11, 100, 103, 111, 1000])) expect(writes(en[c], c), `English for ${c}: ${en[c]}`).toBe(true);
    for (const c of walked([0, 3, 11, 100, 103, 111, 1000])) expect(enForm(c), `English for ${c} and for 2`).toBe(enForm(2));
    expect(enForm(1), "English for 1 and for 2").not.toBe(enForm(2));
  });
});

// ----- figures beside their units -----

/** The places that show a figure on its own in large type beside its unit. */
const FIGURES: { name: string; render: Render }[] = [
  ...(["decision", "notMatchable"] as const).map((id) => ({
    name: `overview attention card ${id}`,
    render: (c: number, l: Language) => inLanguage(l, () => createElement(AttentionCard, { item: { id, figure: c, actionable: false } })),
  })),
  ...(
    [
      ["statement review and import done", (l: Language) => (c: number) => unitText("transaction", c, l)],
      ["contact review", (l: Language) => inLanguage(l, () => useTexts(contactReviewTexts)).unit],
      ["contacts import done", (l: Language) => (c: number) => unitText("contact", c, l)],
    ] as const
  ).map(([name, unitOf]) => ({
    name: `${name} tiles`,
    render: (c: number, l: Language) => inLanguage(l, () => createElement(CountTiles, { caption: "", lead: { key: "added", label: "", value: c }, unit: unitOf(l)(c), tiles: [] })),
  })),
  { name: "deletion's hidden transactions", render: (c, l) => inLanguage(l, () => createElement(HiddenCount, { count: c })) },
];

describe("a figure beside its unit", () => {
  it.each(FIGURES.map((entry) => [entry.name, entry] as const))("%s leaves out the figure of one and two in Arabic", (_, { render }) => {
    for (const c of [1, 2] as const) expect(writes(plain(render(c, "ar")), c), `Arabic for ${c}: ${plain(render(c, "ar"))}`).toBe(false);
    for (const c of [0, 3, 11, 100, 1000] as const) expect(writes(plain(render(c, "ar")), c), `Arabic for ${c}`).toBe(true);
    for (const c of [1, 2, 3, 100] as const) expect(writes(plain(render(c, "en")), c), `English for ${c}`).toBe(true);
  });
});

// ----- the tanween alif -----

/** Every source of the interface, its tests among them (they hold its
 * texts as the screens show them). */
const EVERY_SOURCE = import.meta.glob(["../**/*.ts", "../**/*.tsx"], { query: "?raw", import: "default", eager: true }) as Record<string, string>;

/** The fathatan written on the alif after the letter that bears it. */
const FATHATAN_ON_ALIF = /\u0627\u064B/;

describe("the tanween alif", () => {
  // One spelling throughout, the counted texts' own: the fathatan on the
  // letter before the alif («مجددًا», «أولًا», «كشفًا»).
  it("is written with the fathatan before the alif in every text", () => {
    expect(Object.keys(EVERY_SOURCE).length).toBeGreaterThan(100);
    const found = Object.entries(EVERY_SOURCE).flatMap(([path, source]) =>
      source.split("\n").flatMap((line, index) => (FATHATAN_ON_ALIF.test(line) ? [`${path}:${index + 1}: ${line.trim()}`] : [])),
    );
    expect(found).toEqual([]);
  });
});

// ----- the scan -----

const SOURCES = import.meta.glob(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx", "!./plural.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

/** Words after a count that do not change with it: particles ("3 من 5", "… إلى",
 * "… على الأكثر", "… في", "… مع"), "كذلك" ("… كذلك إلى مراجعة"), participles standing
 * for the counted thing ("3 محددة"), and "بايت", a unit symbol written alike
 * after every number. */
const STEADY_WORDS = new Set(["من", "على", "إلى", "في", "مع", "كذلك", "محددة", "مفعّلة", "بايت"]);

/** Texts that come after a formatted count without being counted nouns:
 * the byte unit and the kinds of unusable phones ("3 غير صالحة"). */
const STEADY_FOLLOWERS = new Set(["t.bytes", "h.bytes", "t.phoneKinds"]);

/** The source with comments blanked, and each `arabicCount(…)` call too:
 * the forms inside are the walk's to check. Lines keep their places. */
function scannable(source: string): string {
  const text = source.split("");
  const blank = (from: number, to: number) => {
    for (let i = from; i < to; i += 1) if (text[i] !== "\n") text[i] = " ";
  };
  // Modes: a template's text ("`"), or code: the top level, or inside
  // a template's ${…} ("$"), or a brace within that ("{").
  const modes: string[] = [];
  const calls: number[] = [];
  let depth = 0;
  let callStart = -1;
  let callDepth = 0;
  for (let i = 0; i < source.length; i += 1) {
    const c = source[i];
    const top = modes[modes.length - 1];
    if (top === "`") {
      if (c === "\\") i += 1;
      else if (c === "`") modes.pop();
      else if (c === "$" && source[i + 1] === "{") {
        modes.push("$");
        i += 1;
      }
      continue;
    }
    if (c === "/" && source[i + 1] === "/") {
      const end = source.indexOf("\n", i);
      const stop = end === -1 ? source.length : end;
      blank(i, stop);
      i = stop - 1;
    } else if (c === "/" && source[i + 1] === "*") {
      const stop = source.indexOf("*/", i + 2) + 2;
      blank(i, stop);
      i = stop - 1;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < source.length && source[j] !== c && source[j] !== "\n") j += source[j] === "\\" ? 2 : 1;
      i = j;
    } else if (c === "`") modes.push("`");
    else if (c === "{" && (top === "$" || top === "{")) modes.push("{");
    else if (c === "}" && (top === "$" || top === "{")) modes.pop();
    else if (c === "(") {
      depth += 1;
      if (callStart === -1 && /arabicCount\s*(<[^()]*>)?\s*$/.test(source.slice(Math.max(0, i - 40), i))) {
        callStart = i;
        callDepth = depth;
      }
    } else if (c === ")") {
      if (callStart !== -1 && depth === callDepth) {
        calls.push(callStart, i + 1);
        callStart = -1;
      }
      depth -= 1;
    }
  }
  for (let k = 0; k < calls.length; k += 2) blank(calls[k] ?? 0, calls[k + 1] ?? 0);
  return text.join("");
}

const ARABIC_WORD = "[\\u0621-\\u064A\\u0670-\\u06D3][\\u0621-\\u0652\\u0670-\\u06D3]*";
/** A count: a {placeholder}, a ${…} interpolation or a <Count …/> element. */
const COUNT = "\\$\\{(?:[^{}]|\\{[^{}]*\\})*\\}|\\{\\w+\\}|<Count\\b[^>]*\\/>";
/** A count, then an Arabic word, or an interpolation choosing among texts. */
const WRITTEN_BEFORE = new RegExp(`(${COUNT})(?:[ \\u00a0]|\\{" "\\})*(?:(${ARABIC_WORD})|\\$?\\{((?:[^{}]|\\{[^{}]*\\})*)\\})`, "gu");
/** A formatted count, then a text from elsewhere. */
const FORMATTED_BEFORE = /(?:\$\{(?:formatCount|countText|n)\([^{}]*\)[^{}]*\}|<Count\b[^>]*\/>)(?:\s|\{" "\})*\$?\{((?:[^{}]|\{[^{}]*\})*)\}/g;
/** A choice between two words written right there: the rule above reads them. */
const LITERAL_CHOICE = /\?\s*(["'`])[^"'`]*\1\s*:\s*(["'`])[^"'`]*\2\s*$/;

/** Placeholders that hold no count (a name, a number that identifies). */
const NOT_COUNTS = /^(\$\{|\{)\s*(number|contact|name|term|key|label|raw|holders|row|column|date|reason|finished|file)\b/;

function findings(path: string, source: string): string[] {
  const code = scannable(source);
  const found: string[] = [];
  const line = (index: number) => code.slice(0, index).split("\n").length;
  for (const match of code.matchAll(WRITTEN_BEFORE)) {
    const [whole, count = "", word, chosen] = match;
    // An interpolated arabicCount call is a phrase in its form already.
    if (NOT_COUNTS.test(count) || /^\$\{\s*arabicCount\b/.test(count)) continue;
    const words = word !== undefined ? [word] : [...(chosen ?? "").matchAll(new RegExp(`["'\`](${ARABIC_WORD})`, "gu"))].map((m) => m[1] ?? "");
    const counted = words.filter((w) => !STEADY_WORDS.has(w));
    if (counted.length > 0) found.push(`${path}:${line(match.index)}: ${whole.trim()}`);
  }
  for (const match of code.matchAll(FORMATTED_BEFORE)) {
    const follower = (match[1] ?? "").trim();
    if (LITERAL_CHOICE.test(follower)) continue;
    if (!STEADY_FOLLOWERS.has(follower.replace(/[^\w.].*$/s, ""))) found.push(`${path}:${line(match.index)}: ${match[0].trim()}`);
  }
  return found;
}

/** The removal warnings of the contact change flow are being rewritten in
 * their own change; they are listed here until then. */
describe("the sources write no count before an Arabic word outside the forms", () => {
  it("reads every source of the interface", () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(100);
  });

  it("finds none", () => {
    const all = Object.entries(SOURCES).flatMap(([path, source]) => findings(path, source));
    expect(all).toEqual([]);
  });

  it.each([
    ["a template before a noun", 'const t = { movements: "{count} حركة" };', 1],
    ["an interpolation before a noun", "const f = (n: number) => `${n} ملف`;", 1],
    ["a formatted count before a unit from elsewhere", 'const f = (c: number) => `${formatCount(c)} ${unitText("transaction", c)}`;', 1],
    ["an English choice of words after a count", 'const f = (c: number) => `${formatCount(c)} ${c === 1 ? "file" : "files"}`;', 0],
    ["a count element before a text key", "const e = <p><Count value={3} /> {h.notes}</p>;", 1],
    ["a choice of words after a count", 'const f = (p: boolean) => `{n} ${p ? "من الحركات" : "حركة"}`;', 1],
    ["the forms of arabicCount", 'const f = (c: number) => arabicCount(c, { one: "ملف واحد", two: "ملفان", few: `${c} ملفات`, other: `${c} ملفًا` });', 0],
    ["a count of a steady word", "const f = (c: string) => `${c} محددة`;", 0],
    ["a name before a word", "const f = (name: string) => `${name} بقرارك`;", 0],
    ["a commented example", "// {n} حركة\nconst x = 1;", 0],
  ])("catches %s as it should", (_, source, expected) => {
    expect(findings("example.tsx", source)).toHaveLength(expected);
  });
});
